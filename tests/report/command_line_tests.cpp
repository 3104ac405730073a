// The pelorin executable's headless modes, run as a child process with no display.
// The *Lab suites run inside the network lab (see CMakeLists.txt); the others anywhere.
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
    bool runningAfterWatchedLines = false;  // still running once `watchLines` lines were out
};

struct Options {
    bool asOrdinaryUser = false;
    int watchLines = 0;
    const char* stdoutPath = nullptr;  // instead of the pipe
};

// Runs pelorin with `args` in a clean environment: no display, French locale, UTC. Bounded:
// the child is killed after a minute.
Outcome RunPelorin(const std::vector<std::string>& args, Options options = {}) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        if (options.stdoutPath != nullptr) {
            freopen(options.stdoutPath, "w", stdout);
        }
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANG",
                                 "LANGUAGE", "LC_TIME", "XDG_RUNTIME_DIR"}) {
            unsetenv(name);
        }
        setenv("LC_ALL", "fr_FR.UTF-8", 1);
        setenv("TZ", "UTC0", 1);
        if (options.asOrdinaryUser && geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) {
                _exit(125);
            }
        }
        std::vector<char*> argv{const_cast<char*>(PELORIN_EXE)};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(PELORIN_EXE, argv.data());
        _exit(126);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    Outcome outcome;
    const auto deadline = steady_clock::now() + 60s;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool watched = false;
    while (open > 0 && steady_clock::now() < deadline) {
        if (poll(fds, 2, 1000) <= 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? outcome.out : outcome.err).append(buffer, static_cast<std::size_t>(n));
        }
        if (!watched && options.watchLines > 0) {
            std::size_t lines = 0;
            for (std::size_t at = 0; (at = outcome.out.find("\r\n", at)) != std::string::npos;
                 at += 2) {
                ++lines;
            }
            if (lines >= static_cast<std::size_t>(options.watchLines)) {
                watched = true;
                int status;
                outcome.runningAfterWatchedLines = waitpid(pid, &status, WNOHANG) == 0;
            }
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) {
            close(fd.fd);
        }
    }
    if (open > 0) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << "pelorin did not finish within a minute";
    }
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

std::vector<std::string> SplitCrLf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the output does not end with CR LF";
    return lines;
}

// ---- Arguments ----

TEST(CommandLine, VersionAndHelp) {
    const Outcome version = RunPelorin({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Pelorin 1.00.0004\n");
    EXPECT_EQ(version.err, "");

    const Outcome help = RunPelorin({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(
        help.out.starts_with("Utilisation : pelorin [--report CIBLE | --version | --help]\n"))
        << help.out;
    EXPECT_NE(help.out.find("--report CIBLE"), std::string::npos);
    EXPECT_EQ(help.err, "");
}

TEST(CommandLine, BadArgumentsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},   {"--report"}, {"--report", "a", "b"}, {"--version", "x"},      {"-v"},
        {"localhost"}, {""},         {"--REPORT", "x"},      {"--help", "--version"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& arg : args) {
            shown += "[" + arg + "]";
        }
        SCOPED_TRACE(shown);
        const Outcome outcome = RunPelorin(args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_TRUE(outcome.err.starts_with("pelorin : ")) << outcome.err;
        EXPECT_NE(outcome.err.find("Utilisation : pelorin"), std::string::npos) << outcome.err;
    }
}

TEST(CommandLine, AnOutputThatCannotBeWrittenIsAFailure) {
    // Fails on the first header line, before anything is sent.
    const Outcome outcome = RunPelorin({"--report", "127.0.0.1"}, {.stdoutPath = "/dev/full"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "pelorin : écriture impossible sur la sortie standard : No space left on device\n");
}

// ---- Reports in the lab ----

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

std::string Padded(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.append(width - text.size(), ' ');
    }
    return text;
}

// A hop line: hop number, a round trip "N ms" (any N), address and name, in their columns.
void ExpectHopLine(const std::string& line, int hop, const std::string& address,
                   const std::string& name) {
    SCOPED_TRACE("hop " + std::to_string(hop) + ": '" + line + "'");
    ASSERT_GE(line.size(), 28u);
    EXPECT_EQ(line.substr(0, 4), Padded(std::to_string(hop), 4));
    EXPECT_TRUE(std::regex_match(line.substr(4, 8), std::regex("[0-9]+ ms *")));
    EXPECT_EQ(line.substr(12, 16), Padded(address, 16));
    EXPECT_EQ(line.substr(28), name);
}

const char* const kRule = "-----------------------------------------------------------------";

// Lines 1 to 7 but the date exactly, the date by its shape and the moment it names.
void ExpectHeader(const std::vector<std::string>& lines, const std::string& name,
                  system_clock::time_point before, system_clock::time_point after) {
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], kRule);
    EXPECT_EQ(lines[1], "Pelorin Version 1.0 - par l'équipe Pelorin");
    EXPECT_EQ(lines[2], "Projet Pelorin : le chemin des paquets, routeur par routeur");
    EXPECT_EQ(lines[3], "Traceroute de  : " + name + "         ");
    std::smatch date;
    ASSERT_TRUE(std::regex_match(
        lines[4], date,
        std::regex("Effectué le    : (lundi|mardi|mercredi|jeudi|vendredi|samedi|dimanche) "
                   "[1-9][0-9]? (janvier|février|mars|avril|mai|juin|juillet|août|septembre|"
                   "octobre|novembre|décembre) 2[0-9]{3} ([0-9]{2}:[0-9]{2}:[0-9]{2})")))
        << lines[4];
    std::set<std::string> seconds;
    for (auto t = floor<std::chrono::seconds>(before); t <= after; t += 1s) {
        const std::time_t at = system_clock::to_time_t(t);
        std::tm utc{};
        gmtime_r(&at, &utc);
        char text[16];
        std::strftime(text, sizeof text, "%H:%M:%S", &utc);
        seconds.insert(text);
    }
    EXPECT_TRUE(seconds.count(date[3].str())) << "the time is not the run's: " << lines[4];
    EXPECT_EQ(lines[5], kRule);
    EXPECT_EQ(lines[6], "");
}

class HeadlessLab : public testing::Test {
  protected:
    void SetUp() override {
        if (Env("PELORIN_LAB_TARGET").empty()) {
            GTEST_SKIP() << "runs inside the network lab only";
        }
        routers_ = Words(Env("PELORIN_LAB_ROUTERS"));
        routerNames_ = Words(Env("PELORIN_LAB_ROUTER_NAMES"));
        target_ = Env("PELORIN_LAB_TARGET");
        targetName_ = Env("PELORIN_LAB_TARGET_NAME");
    }

    std::vector<std::string> routers_, routerNames_;
    std::string target_, targetName_;
};

// Three routers, all answering: by name and by address, the same report.
TEST_F(HeadlessLab, ReportIsWhatSauvegarderWrites) {
    ASSERT_EQ(routers_.size(), 3u);
    ASSERT_EQ(routerNames_.size(), 3u);
    for (const std::string& target : {targetName_, target_}) {
        SCOPED_TRACE("pelorin --report " + target);
        const auto before = system_clock::now();
        const Outcome outcome = RunPelorin({"--report", target});
        const auto after = system_clock::now();
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        const std::vector<std::string> lines = SplitCrLf(outcome.out);
        ASSERT_EQ(lines.size(), 7u + 4u) << outcome.out;
        ExpectHeader(lines, targetName_, before, after);
        for (int hop = 1; hop <= 3; ++hop) {
            ExpectHopLine(lines[6 + hop], hop, routers_[hop - 1], routerNames_[hop - 1]);
        }
        ExpectHopLine(lines[10], 4, target_, targetName_);
    }
}

// Router 2 is silent: the first hop is out while the second still waits for its timeout.
TEST_F(HeadlessLab, EachHopLineLeavesAsSoonAsTraced) {
    ASSERT_EQ(routers_.size(), 3u);
    const Outcome outcome = RunPelorin({"--report", targetName_}, {.watchLines = 8});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.runningAfterWatchedLines)
        << "the header and hop 1 came out only when the trace ended";
    const std::vector<std::string> lines = SplitCrLf(outcome.out);
    ASSERT_EQ(lines.size(), 7u + 4u) << outcome.out;
    ExpectHopLine(lines[7], 1, routers_[0], routerNames_[0]);
    EXPECT_EQ(lines[8], "2   Timeout                 ");
    ExpectHopLine(lines[9], 3, routers_[2], routerNames_[2]);
    ExpectHopLine(lines[10], 4, target_, targetName_);
}

// Ping sockets refused and no raw socket: the report is still written, then the hint, status 1.
TEST_F(HeadlessLab, NoIcmpStillReportsThenHints) {
    const Outcome outcome = RunPelorin({"--report", targetName_}, {.asOrdinaryUser = true});
    EXPECT_EQ(outcome.status, 1);
    const std::vector<std::string> lines = SplitCrLf(outcome.out);
    ASSERT_EQ(lines.size(), 7u + 1u) << outcome.out;
    EXPECT_EQ(lines[3], "Traceroute de  : " + targetName_ + "         ");
    EXPECT_EQ(lines[7], "1   Err!    " + Padded(target_, 16) + targetName_);
    EXPECT_TRUE(outcome.err.starts_with("Pelorin ne peut pas envoyer de requêtes ICMP"))
        << outcome.err;
    EXPECT_NE(outcome.err.find("ping_group_range"), std::string::npos) << outcome.err;
}

}  // namespace
