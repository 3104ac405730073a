// The pelorin executable's headless modes, run as a child process with no display.
// The *Lab suites run inside the network lab (see tests/lab_suites.cmake); the others anywhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"
#include "tests/support/lab_env.h"

namespace {

using LabEnv::Env;
using LabEnv::Words;

using namespace std::chrono;

struct Outcome {
    int status = -1;  // exit status, or -1 when it did not exit normally
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
    bool runningAfterWatchedLines = false;  // still running once `watchLines` lines were out
    steady_clock::duration elapsed{};
};

struct Options {
    bool asOrdinaryUser = false;
    int watchLines = 0;
    const char* stdoutPath = nullptr;  // instead of the pipe
    bool readerGone = false;           // standard output is a pipe nobody reads any more
    bool ignoreSigpipe = false;
    milliseconds interruptAfter{0};  // SIGINT then, as Ctrl+C would
    std::vector<int> closed = {};    // descriptors among 0, 1, 2 closed before the start
    std::string executable = PELORIN_EXE;
    rlim_t addressSpace = 0;  // RLIMIT_AS in bytes; 0: unlimited
};

// Runs pelorin with `args` in a clean environment: no display, French locale, UTC. Bounded:
// the child is killed after a minute.
Outcome RunPelorin(const std::vector<std::string>& args, Options options = {}) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    int gonePipe[2] = {-1, -1};
    if (options.readerGone && pipe(gonePipe) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    // The reader is gone before the child starts: a write then always finds no reader, however
    // soon after the start it comes.
    if (options.readerGone) {
        close(gonePipe[0]);
    }
    const auto start = steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        if (options.stdoutPath != nullptr) {
            freopen(options.stdoutPath, "w", stdout);
        }
        if (options.readerGone) {
            dup2(gonePipe[1], 1);
            close(gonePipe[1]);
        }
        // Inherited through exec, as from a shell that ignores it.
        signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        for (const int fd : options.closed) {
            close(fd);
        }
        if (options.addressSpace != 0) {
            const rlimit limit{options.addressSpace, options.addressSpace};
            setrlimit(RLIMIT_AS, &limit);
        }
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
        std::vector<char*> argv{options.executable.data()};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(options.executable.c_str(), argv.data());
        _exit(126);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (options.readerGone) {
        close(gonePipe[1]);
    }

    Outcome outcome;
    const auto deadline = steady_clock::now() + 60s;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    bool watched = false;
    bool interrupted = false;
    while (open > 0 && steady_clock::now() < deadline) {
        if (!interrupted && options.interruptAfter > 0ms &&
            steady_clock::now() - start >= options.interruptAfter) {
            kill(pid, SIGINT);
            interrupted = true;
        }
        if (poll(fds, 2, options.interruptAfter > 0ms ? 10 : 1000) <= 0) {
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
    outcome.elapsed = steady_clock::now() - start;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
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

// The output of a --format=json run, checked against the schema by a real validator (strict
// RFC 8259 too), then read back with jq.
class JsonDocument {
  public:
    explicit JsonDocument(const std::string& json) {
        char name[] = "/tmp/pelorin-report-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) {
            ADD_FAILURE() << "mkstemp failed";
            return;
        }
        path_ = name;
        const bool written =
            write(fd, json.data(), json.size()) == static_cast<ssize_t>(json.size());
        close(fd);
        EXPECT_TRUE(written);
        const Command check =
            Run(std::string(PELORIN_VALIDATOR) + " " + PELORIN_SCHEMA + " " + path_);
        valid_ = check.status == 0;
        EXPECT_TRUE(valid_) << check.out << "\n" << json;
    }
    ~JsonDocument() {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    bool Valid() const { return valid_; }
    // What `jq -r FILTER` prints, without its last line feed.
    std::string Jq(const std::string& filter) const {
        const Command jq = Run("jq -r '" + filter + "' " + path_);
        EXPECT_EQ(jq.status, 0) << filter;
        std::string out = jq.out;
        if (out.ends_with('\n')) {
            out.pop_back();
        }
        return out;
    }

  private:
    struct Command {
        int status = -1;
        std::string out;
    };
    static Command Run(const std::string& command) {
        Command result;
        FILE* pipe = popen((command + " 2>&1").c_str(), "r");
        if (pipe == nullptr) {
            return result;
        }
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            result.out.append(buffer, n);
        }
        const int status = pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    std::string path_;
    bool valid_ = false;
};

// ---- Arguments ----

std::string Shown(const std::vector<std::string>& args) {
    std::string shown;
    for (const auto& arg : args) {
        shown += "[" + arg + "]";
    }
    return shown;
}

// What each command line asks for and every usage error's text are read in-process
// (command_line_parse_tests.cpp); here, what the program does with them.
TEST(CommandLine, VersionAndHelp) {
    const Outcome version = RunPelorin({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, Pelorin::VersionText());
    EXPECT_EQ(version.err, "");

    const Outcome help = RunPelorin({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, Pelorin::HelpText());
    EXPECT_EQ(help.err, "");
}

// A bad command line: status 2, nothing on standard output, one French line saying what is
// wrong, then the usage; a bad value is refused before anything is looked up or sent.
TEST(CommandLine, UsageErrorsEndWithStatusTwo) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus"},
                                                 {"--report", "-m", "0", "198.18.0.1"},
                                                 {"localhost"}}) {
        SCOPED_TRACE(Shown(args));
        const Outcome outcome = RunPelorin(args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        std::vector<const char*> argv{"pelorin"};
        for (const std::string& arg : args) {
            argv.push_back(arg.c_str());
        }
        const Pelorin::Command command =
            Pelorin::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(std::holds_alternative<Pelorin::UsageError>(command));
        EXPECT_EQ(outcome.err, Pelorin::UsageErrorText(std::get<Pelorin::UsageError>(command)));
    }
}

// The options as read reach the report: the JSON one reads them back. A loopback trace: one
// hop, or no ICMP where this machine refuses it; the options are the same either way.
TEST(CommandLine, TheReportHoldsTheOptionsAsRead) {
    const Outcome outcome =
        RunPelorin({"--report", "--format=json", "-m", "007", "-w", "0,1005", "-n", "127.0.0.1"});
    EXPECT_TRUE(outcome.status == 0 || outcome.status == 1) << outcome.err;
    const JsonDocument json(outcome.out);
    ASSERT_TRUE(json.Valid());
    EXPECT_EQ(json.Jq(".options | [.max_hops, .wait_ms, .numeric] | @tsv"), "7\t101\ttrue");
    EXPECT_EQ(json.Jq(".exit_status"), std::to_string(outcome.status));
}

TEST(CommandLine, AnOutputThatCannotBeWrittenIsAFailure) {
    // The text report fails on its first header line, before anything is sent; the JSON one
    // once the trace has ended, on its one write.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--report", "127.0.0.1"},
                                                 {"--report", "--format=json", "127.0.0.1"},
                                                 {"--version"},
                                                 {"--help"}}) {
        SCOPED_TRACE(Shown(args));
        const Outcome outcome = RunPelorin(args, {.stdoutPath = "/dev/full"});
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err,
                  "pelorin : écriture impossible sur la sortie standard : plus d'espace "
                  "disponible sur le périphérique\n");
    }
}

// A reader that has gone: SIGPIPE ends the program as it ends any filter; where SIGPIPE is
// ignored, the failed write is reported and the status is 1.
TEST(CommandLine, AReaderThatHasGone) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version"},
          {"--help"},
          {"--report", "--format=json", "-w", "0,2", "127.0.0.1"}}) {
        SCOPED_TRACE(Shown(args));
        const Outcome killed = RunPelorin(args, {.readerGone = true});
        EXPECT_EQ(killed.signal, SIGPIPE);
        EXPECT_EQ(killed.err, "");

        const Outcome told = RunPelorin(args, {.readerGone = true, .ignoreSigpipe = true});
        EXPECT_EQ(told.status, 1);
        EXPECT_EQ(told.err,
                  "pelorin : écriture impossible sur la sortie standard : le lecteur a fermé le "
                  "tube\n");
    }
}

// ---- Reports in the lab ----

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

// Without arguments the program loads its window module from beside itself: a copy of it with
// no module there, with a library that lacks the entry point, or with a file that is no library,
// says so in French and ends with status 1, before any display is needed.
TEST(CommandLine, AWindowModuleThatCannotRunIsSaidSo) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("pelorin-module-" + std::to_string(getpid()));
    std::filesystem::create_directory(folder);
    const std::filesystem::path copy = folder / "pelorin";
    const std::filesystem::path module = folder / "pelorin-window.so";
    std::filesystem::copy_file(PELORIN_EXE, copy);
    const auto run = [&] { return RunPelorin({}, {.executable = copy.string()}); };

    const Outcome missing = run();
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "pelorin : module de la fenêtre pelorin-window.so introuvable.\n");

    std::filesystem::copy_file(PELORIN_MODULE_WITHOUT_ENTRY, module);
    const Outcome noEntry = run();
    EXPECT_EQ(noEntry.status, 1);
    EXPECT_EQ(noEntry.signal, 0);
    EXPECT_EQ(noEntry.err,
              "pelorin : " + module.string() + " n'a pas de point d'entrée PelorinRunWindow.\n");

    std::filesystem::remove(module);
    std::ofstream(module) << "not a library\n";
    const Outcome notALibrary = run();
    EXPECT_EQ(notALibrary.status, 1);
    EXPECT_TRUE(notALibrary.err.starts_with("pelorin : la fenêtre ne peut pas être chargée : "))
        << notALibrary.err;
    std::filesystem::remove_all(folder);
}

// Under an address space too small for it, each headless mode either works or ends with
// « mémoire insuffisante » and status 1: never the runtime's English message, an abort or a
// core. Every size from the least the dynamic loader can start the program in (below it, the
// loader's own message) to the first that is enough, page by page. Loopback only, no names.
TEST(CommandLine, OutOfMemoryIsSaidInFrenchWithoutACore) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under a small address space";
#else
    constexpr rlim_t Page = 4096;
    constexpr rlim_t Largest = rlim_t{64} << 20;
    const struct {
        std::vector<std::string> args;
        int status;  // once there is enough memory
    } modes[] = {
        {{"--version"}, 0},
        {{"--help"}, 0},
        {{"--no-such-option"}, 2},
        {{"--report", "-n", "-m", "1", "127.0.0.1"}, 0},
        {{"--report", "-n", "-m", "1", "--format=json", "127.0.0.1"}, 0},
        {{"--report", "-n", "-m", "1", "-c", "2", "-i", "0.1", "127.0.0.1"}, 0},
        {{"--report", "-n", "-m", "1", "--format=csv", "127.0.0.1"}, 0},
    };
    for (const auto& [args, enough] : modes) {
        SCOPED_TRACE(Shown(args));
        // The loader needs this much before any code of the program runs; far below it, the
        // kernel's exec itself may crash, at a size that moves with the program's own.
        rlim_t size = rlim_t{2} << 20;
        while (size < Largest && RunPelorin(args, {.addressSpace = size}).status == 127) {
            size += 16 * Page;
        }
        size -= 16 * Page;
        int refused = 0;
        for (; size < Largest; size += Page) {
            const Outcome outcome = RunPelorin(args, {.addressSpace = size});
            if (outcome.status == enough && !outcome.err.ends_with("mémoire insuffisante\n")) {
                break;
            }
            if (outcome.status == 127 && !outcome.err.starts_with("pelorin")) {
                EXPECT_EQ(refused, 0) << "the loader refused a size above one the program ran in";
                continue;
            }
            ++refused;
            EXPECT_EQ(outcome.signal, 0) << size << " bytes";
            EXPECT_EQ(outcome.status, 1) << size << " bytes";
            EXPECT_EQ(outcome.err, "pelorin : mémoire insuffisante\n") << size << " bytes";
        }
        EXPECT_LT(size, Largest) << "never ran";
        EXPECT_GT(refused, 0) << "no size was too small for the program itself";
    }
#endif
}

// The window under an address space too small for it: its module's libraries, which run
// initialisers of their own under the shared C++ runtime as the module loads, may fail to map
// or to allocate; either is said in French, status 1, never an abort or a core, until the
// module runs and finds no display. Every size page by page where the loading ends.
TEST(CommandLine, TheWindowOutOfMemoryIsSaidInFrenchWithoutACore) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under a small address space";
#else
    constexpr rlim_t Page = 4096;
    constexpr rlim_t Step = 64 * Page;
    constexpr rlim_t Largest = rlim_t{512} << 20;
    const std::string noDisplay = "pelorin : aucun affichage";
    const auto expectFrench = [](const Outcome& outcome, rlim_t size) {
        EXPECT_EQ(outcome.signal, 0) << size << " bytes: " << outcome.err;
        EXPECT_EQ(outcome.status, 1) << size << " bytes: " << outcome.err;
        EXPECT_TRUE(outcome.err == "pelorin : mémoire insuffisante\n" ||
                    outcome.err.starts_with("pelorin : la fenêtre ne peut pas être chargée : ") ||
                    outcome.err.starts_with("pelorin : aucun affichage"))
            << size << " bytes: " << outcome.err;
    };
    // Far below what the loader needs, the kernel's exec itself may crash, at a size that moves
    // with the program's own: from 2 MiB, as for the headless modes.
    rlim_t loaded = rlim_t{2} << 20;
    for (; loaded < Largest; loaded += Step) {
        const Outcome outcome = RunPelorin({}, {.addressSpace = loaded});
        if (outcome.status == 127 && !outcome.err.starts_with("pelorin")) {
            continue;  // the dynamic loader's own refusal, before any code of the program
        }
        expectFrench(outcome, loaded);
        if (outcome.err.starts_with(noDisplay)) {
            break;
        }
    }
    ASSERT_LT(loaded, Largest) << "the module never loaded";
    int memory = 0;
    for (rlim_t size = loaded - 2 * Step; size < loaded; size += Page) {
        const Outcome outcome = RunPelorin({}, {.addressSpace = size});
        expectFrench(outcome, size);
        memory += outcome.err == "pelorin : mémoire insuffisante\n" ? 1 : 0;
    }
    // The last sizes before the module loads fail while its libraries initialise.
    EXPECT_GT(memory, 0);
#endif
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

// The same path in JSON: every field of every line, and the lines the text report writes.
TEST_F(HeadlessLab, JsonReportHoldsEveryLine) {
    ASSERT_EQ(routers_.size(), 3u);
    const Outcome text = RunPelorin({"--report", targetName_});
    const Outcome outcome = RunPelorin({"--report", "--format=json", targetName_});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    const JsonDocument json(outcome.out);
    ASSERT_TRUE(json.Valid());
    EXPECT_EQ(json.Jq("[.target, .address, .name, .end, .exit_status, .reason] | @tsv"),
              targetName_ + "\t" + target_ + "\t" + targetName_ + "\treached\t0\t");
    EXPECT_TRUE(std::regex_match(json.Jq(".started"),
                                 std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-9]{2}:[0-9]{2}:"
                                            "[0-9]{2}\\+00:00")))
        << json.Jq(".started");
    EXPECT_EQ(json.Jq(".options | [.max_hops, .wait_ms, .numeric] | @tsv"), "50\t2500\tfalse");
    const std::string fields =
        ".hops[] | [.hop, .outcome, (.rtt_ms | type), .address, .name, .status, .reason, "
        ".reporter] | @tsv";
    std::string expected;
    for (int hop = 1; hop <= 3; ++hop) {
        const std::string& router = routers_[static_cast<std::size_t>(hop - 1)];
        expected += std::to_string(hop) + "\trouter\tnumber\t" + router + "\t" +
                    routerNames_[static_cast<std::size_t>(hop - 1)] + "\t11013\t\t" + router + "\n";
    }
    expected += "4\treply\tnumber\t" + target_ + "\t" + targetName_ + "\t0\t\t" + target_;
    EXPECT_EQ(json.Jq(fields), expected);
    const std::vector<std::string> lines = SplitCrLf(text.out);
    ASSERT_EQ(lines.size(), 7u + 4u);
    std::string textLines;
    for (std::size_t i = 7; i < lines.size(); ++i) {
        textLines += (i == 7 ? "" : "\n") + lines[i].substr(0, 12) + lines[i].substr(28);
    }
    // The times may differ between the two runs: hop and word columns, then the name.
    EXPECT_EQ(json.Jq(".hops[].line | .[0:12] + .[28:]"), textLines);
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

    // Interrupted while hop 2 waits: the text report keeps the lines so far, the JSON one
    // writes nothing at all rather than half a document.
    const Outcome text = RunPelorin({"--report", targetName_}, {.interruptAfter = 1000ms});
    EXPECT_EQ(text.signal, SIGINT);
    EXPECT_EQ(SplitCrLf(text.out).size(), 7u + 1u) << text.out;
    const Outcome json =
        RunPelorin({"--report", "--format=json", targetName_}, {.interruptAfter = 1000ms});
    EXPECT_EQ(json.signal, SIGINT);
    EXPECT_EQ(json.out, "");
}

// The same path with a wait of 0,2 s: the silent hop's line comes after that wait, not 2,5 s.
TEST_F(HeadlessLab, WaitSetsEachProbesDeadline) {
    ASSERT_EQ(routers_.size(), 3u);
    const Outcome outcome = RunPelorin({"--report", "-w", "0,2", target_});
    EXPECT_EQ(outcome.status, 0);
    const std::vector<std::string> lines = SplitCrLf(outcome.out);
    ASSERT_EQ(lines.size(), 7u + 4u) << outcome.out;
    EXPECT_EQ(lines[8], "2   Timeout                 ");
    EXPECT_GE(outcome.elapsed, 200ms);
    EXPECT_LT(outcome.elapsed, 2000ms) << "the default wait was used";

    // In JSON the silent hop has neither time nor address, and says how long it waited.
    const Outcome json = RunPelorin({"--report", "-w", "0,2", "--format=json", target_});
    EXPECT_EQ(json.status, 0);
    const JsonDocument document(json.out);
    ASSERT_TRUE(document.Valid());
    EXPECT_EQ(document.Jq(".hops[1] | [.outcome, .rtt_ms, .address, .status, .reason, "
                          ".reporter, .line] | map(tostring) | join(\"|\")"),
              "timeout|null|null|11010|aucune réponse en 0,2 s|null|2   Timeout                 ");
}

// One row per command line on the three-router path: status, the one line on standard error,
// and the report (header name, hop lines; names empty with -n).
TEST_F(HeadlessLab, StatusesAndReasons) {
    ASSERT_EQ(routers_.size(), 3u);
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
        std::string headerName;
        int hops;    // lines that answered, in order along the path
        bool names;  // column 4 filled
    } cases[] = {
        {{"--report", "-m4", target_}, 0, "", targetName_, 4, true},
        {{"--report", "-m", "2", target_},
         3,
         "pelorin : cible non atteinte en 2 sauts\n",
         targetName_,
         2,
         true},
        {{"--report", "--max-hops=1", targetName_},
         3,
         "pelorin : cible non atteinte en 1 saut\n",
         targetName_,
         1,
         true},
        {{"-n", "--report", "TARGET.pelorin.lab"}, 0, "", "TARGET.pelorin.lab", 4, false},
        {{"--report", "--numeric", "-w", "0,5", target_}, 0, "", target_, 4, false},
        {{"--report", "--wait=1.5", "--", targetName_}, 0, "", targetName_, 4, true},
        {{"--report", "--max-hops", "3", "-n", target_},
         3,
         "pelorin : cible non atteinte en 3 sauts\n",
         target_,
         3,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Shown(c.args));
        const Outcome outcome = RunPelorin(c.args);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.err, c.err);
        const std::vector<std::string> lines = SplitCrLf(outcome.out);
        ASSERT_EQ(lines.size(), 7u + c.hops) << outcome.out;
        EXPECT_EQ(lines[3], "Traceroute de  : " + c.headerName + "         ");
        for (int hop = 1; hop <= c.hops; ++hop) {
            const bool router = hop <= 3;
            ExpectHopLine(lines[6 + hop], hop, router ? routers_[hop - 1] : target_,
                          !c.names ? ""
                          : router ? routerNames_[hop - 1]
                                   : targetName_);
        }

        // The same in JSON: status and standard error unchanged, the reason in the document.
        std::vector<std::string> jsonArgs = c.args;
        jsonArgs.insert(jsonArgs.begin() + 1, "--format=json");
        const Outcome json = RunPelorin(jsonArgs);
        EXPECT_EQ(json.status, c.status);
        EXPECT_EQ(json.err, c.err);
        const JsonDocument document(json.out);
        ASSERT_TRUE(document.Valid());
        const std::string reason = c.err.empty() ? "null" : c.err.substr(10, c.err.size() - 11);
        EXPECT_EQ(document.Jq("[.exit_status, .reason, (.hops | length), .options.numeric, "
                              "([.hops[].name | select(. != null)] | length)] | "
                              "map(tostring) | join(\"|\")"),
                  std::to_string(c.status) + "|" + reason + "|" + std::to_string(c.hops) + "|" +
                      (c.names ? "false|" + std::to_string(c.hops) : "true|0"));
        EXPECT_EQ(document.Jq(".end"), c.status == 0 ? "reached" : "max_hops");
    }
}

// A name without an address: nothing could be traced. The report still shows what the window
// would, one "Err!" line.
TEST_F(HeadlessLab, AnUnknownNameIsAFailure) {
    const Outcome outcome = RunPelorin({"--report", "nowhere.pelorin.lab"});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err,
              "pelorin : la cible « nowhere.pelorin.lab » ne se résout en aucune adresse IPv4\n");
    const std::vector<std::string> lines = SplitCrLf(outcome.out);
    ASSERT_EQ(lines.size(), 7u + 1u) << outcome.out;
    EXPECT_EQ(lines[3], "Traceroute de  :          ");
    EXPECT_EQ(lines[7], "1   Err!    0.0.0.0         ");

    const Outcome json = RunPelorin({"--report", "--format=json", "nowhere.pelorin.lab"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, outcome.err);
    const JsonDocument document(json.out);
    ASSERT_TRUE(document.Valid());
    EXPECT_EQ(document.Jq("[.end, .address, .name, (.hops | length), .hops[0].outcome, "
                          ".hops[0].address, .hops[0].reason] | map(tostring) | join(\"|\")"),
              "unresolved|null|null|1|error|0.0.0.0|la cible ne se résout en aucune adresse IPv4");
}

// Router 2 answers host-unreachable: the trace ends on that line, and says who refused.
TEST_F(HeadlessLab, AnUnreachableAnswerNamesItsRouter) {
    ASSERT_EQ(routers_.size(), 3u);
    const Outcome outcome = RunPelorin({"--report", targetName_});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.err, "pelorin : hôte inaccessible, signalé par " + routers_[1] + "\n");
    const std::vector<std::string> lines = SplitCrLf(outcome.out);
    ASSERT_EQ(lines.size(), 7u + 2u) << outcome.out;
    ExpectHopLine(lines[7], 1, routers_[0], routerNames_[0]);
    EXPECT_EQ(lines[8], "2   Err!    " + Padded(target_, 16) + targetName_);

    const Outcome json = RunPelorin({"--report", targetName_, "--format", "json"});
    EXPECT_EQ(json.status, 3);
    EXPECT_EQ(json.err, outcome.err);
    const JsonDocument document(json.out);
    ASSERT_TRUE(document.Valid());
    EXPECT_EQ(document.Jq("[.end, .reason, .hops[1].outcome, .hops[1].rtt_ms, .hops[1].address, "
                          ".hops[1].status, .hops[1].reason, .hops[1].reporter] | "
                          "map(tostring) | join(\"|\")"),
              "error_line|hôte inaccessible, signalé par " + routers_[1] + "|error|null|" +
                  target_ + "|11003|hôte inaccessible, signalé par " + routers_[1] + "|" +
                  routers_[1]);
}

// A name server that never answers, on the lab's resolver address, counting what it is asked:
// without -n every line asks it a name and waits; with -n it hears nothing at all.
TEST_F(HeadlessLab, NumericMakesNoLookupAtAll) {
    ASSERT_TRUE(routerNames_.empty()) << "this lab has no hosts-file names";
    const int dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(dns, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(dns, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const auto questions = [dns] {
        int count = 0;
        char buffer[512];
        while (count < 10000 && recv(dns, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
            ++count;
        }
        return count;
    };

    const Outcome numeric = RunPelorin({"--report", "-n", target_});
    EXPECT_EQ(questions(), 0);
    EXPECT_EQ(numeric.status, 0);
    std::vector<std::string> lines = SplitCrLf(numeric.out);
    ASSERT_EQ(lines.size(), 7u + 4u) << numeric.out;
    EXPECT_EQ(lines[3], "Traceroute de  : " + target_ + "         ");
    ExpectHopLine(lines[10], 4, target_, "");

    // The same trace with names: the target's name and hop 1's are asked for.
    const Outcome named = RunPelorin({"--report", "-m", "1", target_});
    EXPECT_GE(questions(), 2);
    EXPECT_EQ(named.status, 3);
    close(dns);
}

// Names holding an escape sequence, C1 controls and bytes that are not UTF-8, from the hosts
// file: each such character reaches the report as U+FFFD; nothing raw is written.
TEST_F(HeadlessLab, HostileNamesAreWrittenSafely) {
    ASSERT_EQ(routers_.size(), 1u);
    {
        std::ofstream hosts(Env("PELORIN_LAB_HOSTS"), std::ios::app | std::ios::binary);
        hosts << routers_[0] << "\tr1\x1B]0;owned\x07.lab\n"
              << target_
              << "\tt\xC2\x9B"
                 "31m\xFF\xFE.lab\n";
        ASSERT_TRUE(hosts.good());
    }
    const std::string R = "\xEF\xBF\xBD";
    const Outcome outcome = RunPelorin({"--report", target_});
    EXPECT_EQ(outcome.status, 0);
    const std::vector<std::string> lines = SplitCrLf(outcome.out);
    ASSERT_EQ(lines.size(), 7u + 2u) << outcome.out;
    EXPECT_EQ(lines[3], "Traceroute de  : t" + R + "31m" + R + R + ".lab         ");
    ExpectHopLine(lines[7], 1, routers_[0], "r1" + R + "]0;owned" + R + ".lab");
    ExpectHopLine(lines[8], 2, target_, "t" + R + "31m" + R + R + ".lab");

    const Outcome json = RunPelorin({"--report", "--format=json", target_});
    const JsonDocument document(json.out);
    ASSERT_TRUE(document.Valid());
    EXPECT_EQ(json.out.find('\x1B'), std::string::npos);
    EXPECT_EQ(document.Jq("[.name, .hops[0].name, .hops[1].name] | join(\"|\")"),
              "t" + R + "31m" + R + R + ".lab|r1" + R + "]0;owned" + R + ".lab|t" + R + "31m" + R +
                  R + ".lab");
}

// A typed target holding an escape sequence and a backslash, without names: the header names the
// target as typed, its control character replaced, standard error likewise, and the JSON is
// valid with the same text.
TEST_F(HeadlessLab, HostileTargetTextIsWrittenSafely) {
    const std::string R = "\xEF\xBF\xBD";
    const std::string typed =
        "a\\q\x1B"
        "1m.lab";
    const Outcome outcome = RunPelorin({"--report", "-n", typed});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "pelorin : la cible « a\\q" + R +
                               "1m.lab » ne se résout en aucune "
                               "adresse IPv4\n");
    const std::vector<std::string> lines = SplitCrLf(outcome.out);
    ASSERT_EQ(lines.size(), 7u + 1u) << outcome.out;
    EXPECT_EQ(lines[3], "Traceroute de  : a\\q" + R + "1m.lab         ");
    EXPECT_EQ(outcome.out.find('\x1B'), std::string::npos);

    const Outcome json = RunPelorin({"--report", "-n", "--format=json", typed});
    EXPECT_EQ(json.status, 1);
    const JsonDocument document(json.out);
    ASSERT_TRUE(document.Valid()) << json.out;
    EXPECT_EQ(document.Jq(".target"), "a\\q" + R + "1m.lab");
}

// Started with standard descriptors closed, as a daemon or a cron job may start it (lab: --dns):
// no socket takes their place, so nothing meant for them leaves as a datagram. Asked for a
// report with standard output closed, it sends nothing at all and says so; with standard error
// closed it traces, its messages lost. Over both families, once and in rounds, as root and as
// an ordinary user.
TEST_F(HeadlessLab, ClosedStandardDescriptorsSendNothingAnywhere) {
    const std::string log = Env("PELORIN_LAB_DNS_LOG");
    ASSERT_FALSE(log.empty()) << "needs the lab's name server (--dns)";
    const auto logLines = [&log] {
        std::ifstream in(log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    };
    const std::string closedOutput =
        "pelorin : écriture impossible sur la sortie standard : descripteur de fichier fermé ou "
        "invalide\n";
    const struct {
        const char* shell;  // what a shell would write
        std::vector<int> closed;
        std::vector<std::string> args;
        int status;
        bool reportOut;   // the report on standard output
        std::string err;  // when standard error is open
    } cases[] = {
        {"<&- >&-", {0, 1}, {"--report", targetName_}, 1, false, closedOutput},
        {">&-", {1}, {"--report", "--format=json", targetName_}, 1, false, closedOutput},
        {">&-", {1}, {"--version"}, 1, false, closedOutput},
        {"<&-", {0}, {"--report", targetName_}, 0, true, ""},
        {"<&- 2>&-", {0, 2}, {"--report", targetName_}, 0, true, ""},
        {"2>&-", {2}, {"--report", "nowhere.pelorin.lab"}, 1, true, ""},
        // IPv6 and rounds: other sockets, the same descriptors.
        {"<&- >&-", {0, 1}, {"--report", "-6", targetName_}, 1, false, closedOutput},
        {">&-", {1}, {"--report", "-c", "2", "--format=csv", targetName_}, 1, false, closedOutput},
        {"<&- 2>&-", {0, 2}, {"--report", "-6", "-c", "2", "-i", "0.2", targetName_}, 0, true, ""},
    };
    for (const bool ordinary : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(ordinary ? "nobody: " : "root: ") + Shown(c.args) + " " +
                         c.shell);
            const std::size_t before = logLines().size();
            const Outcome outcome =
                RunPelorin(c.args, {.asOrdinaryUser = ordinary, .closed = c.closed});
            EXPECT_EQ(outcome.status, c.status);
            EXPECT_EQ(outcome.err, c.err);
            if (c.reportOut) {
                const std::vector<std::string> lines = SplitCrLf(outcome.out);
                ASSERT_GE(lines.size(), 8u) << outcome.out;
                EXPECT_EQ(lines[0], std::string(65, '-'));
            } else {
                EXPECT_EQ(outcome.out, "");
            }
            const std::vector<std::string> all = logLines();
            const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
            if (!c.reportOut) {
                EXPECT_TRUE(sent.empty()) << testing::PrintToString(sent);
            } else {
                EXPECT_FALSE(sent.empty()) << "no lookup reached the name server";
            }
            for (const std::string& line : sent) {
                EXPECT_EQ(line.find(" ? "), std::string::npos) << "not a query: " << line;
                EXPECT_EQ(line.find("notimp"), std::string::npos) << "not a query: " << line;
            }
        }
    }
}

// Router 2 refuses the target with an IPv4 administrative prohibition (lab: --prohibited 2 CODE,
// CODE in PELORIN_TEST_CODE): the line reads as IPv6's, « communication interdite par
// l'administrateur », on standard error and in the JSON, whose status stays the design's
// (network 11002 for code 9, host 11003 for 10 and 13). As root and as an ordinary user.
TEST_F(HeadlessLab, AnAdministrativeProhibitionSaysSo) {
    const std::string code = Env("PELORIN_TEST_CODE");
    const std::string status = code == "net-prohibited" ? "11002" : "11003";
    ASSERT_FALSE(code.empty());
    const std::string reason =
        "communication interdite par l'administrateur, signalé par " + routers_[1];
    for (const bool ordinary : {false, true}) {
        SCOPED_TRACE(ordinary ? "nobody" : "root");
        const Outcome text = RunPelorin({"--report", "-n", target_}, {.asOrdinaryUser = ordinary});
        EXPECT_EQ(text.status, 3);
        EXPECT_EQ(text.err, "pelorin : " + reason + "\n");
        const Outcome json =
            RunPelorin({"--report", "-n", "--format=json", target_}, {.asOrdinaryUser = ordinary});
        const JsonDocument document(json.out);
        ASSERT_TRUE(document.Valid()) << json.out;
        EXPECT_EQ(document.Jq("[.hops[-1].status, .hops[-1].reason, .reason] | map(tostring) | "
                              "join(\"|\")"),
                  status + "|" + reason + "|" + reason);
    }
}

// Failures of this host's own: a blackhole, a prohibit or an unreachable route for the target,
// a firewall that refuses the probe, over both families, as root (raw socket where ping sockets
// are refused: lab --ping-group "1 0") and as an ordinary user. Each reads what it is, on
// standard error and in the JSON; the statuses stay the design's.
TEST_F(HeadlessLab, LocalFailuresSayWhatTheyAre) {
    const std::string nbsp = "\u00a0";
    const std::string blackhole = "route \u00ab" + nbsp + "blackhole" + nbsp +
                                  "\u00bb sur cette machine" + nbsp +
                                  ": la requête est jetée sans partir";
    const std::string prohibit = "envoi interdit par cette machine (route \u00ab" + nbsp +
                                 "prohibit" + nbsp + "\u00bb ou adresse de diffusion)";
    const std::string noRoute = "aucune route vers la destination depuis cette machine";
    const std::string firewall = "envoi refusé par le pare-feu de cette machine";
    for (const char* setUp :
         {"ip route add blackhole 198.18.99.0/24", "ip route add prohibit 198.18.98.0/24",
          "ip route add unreachable 198.18.97.0/24", "ip -6 route add blackhole 2001:2:99::/48",
          "ip -6 route add prohibit 2001:2:98::/48", "ip -6 route add unreachable 2001:2:97::/48",
          "nft add table ip local_refusal",
          "nft add chain ip local_refusal out '{ type filter hook output priority 0; }'",
          "nft add rule ip local_refusal out ip daddr 198.18.96.1 drop"}) {
        ASSERT_EQ(std::system(setUp), 0) << setUp;
    }
    const struct {
        const char* target;
        const char* status;
        std::string reason;
    } cases[] = {
        {"198.18.99.1", "11050", blackhole},  {"198.18.98.1", "11050", prohibit},
        {"198.18.0.255", "11050", prohibit},  // the client's own link's broadcast address
        {"198.18.97.1", "11003", noRoute},    {"198.18.96.1", "11050", firewall},
        {"2001:2:99::1", "11050", blackhole}, {"2001:2:98::1", "11050", prohibit},
        {"2001:2:97::1", "11003", noRoute},
    };
    // Where ping sockets are refused (PELORIN_TEST_RAW set), only root has a socket: the raw one.
    std::vector<bool> users = {false};
    if (Env("PELORIN_TEST_RAW").empty()) {
        users.push_back(true);
    }
    for (const bool ordinary : users) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(ordinary ? "nobody: " : "root: ") + c.target);
            const Outcome text =
                RunPelorin({"--report", "-n", "-m", "2", c.target}, {.asOrdinaryUser = ordinary});
            EXPECT_EQ(text.status, 3);
            EXPECT_EQ(text.err, "pelorin : " + c.reason + "\n");
            const std::vector<std::string> lines = SplitCrLf(text.out);
            ASSERT_EQ(lines.size(), 8u) << text.out;
            EXPECT_TRUE(lines[7].starts_with("1   Err!    " + std::string(c.target) + " "))
                << lines[7];
            const Outcome json =
                RunPelorin({"--report", "-n", "-m", "2", "--format=json", c.target},
                           {.asOrdinaryUser = ordinary});
            const JsonDocument document(json.out);
            ASSERT_TRUE(document.Valid()) << json.out;
            EXPECT_EQ(document.Jq("[.hops[0].status, .hops[0].reason, .hops[0].reporter, .reason] "
                                  "| map(tostring) | join(\"|\")"),
                      std::string(c.status) + "|" + c.reason + "|null|" + c.reason);
        }
    }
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

    const Outcome json =
        RunPelorin({"--report", "--format=json", targetName_}, {.asOrdinaryUser = true});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.err, outcome.err);
    const JsonDocument document(json.out);
    ASSERT_TRUE(document.Valid());
    EXPECT_EQ(document.Jq("[.end, (.hops | length), .hops[0].outcome] | join(\"|\")"),
              "no_icmp|1|error");
    EXPECT_TRUE(document.Jq(".reason").starts_with("Pelorin ne peut pas envoyer de requêtes ICMP"));
    EXPECT_TRUE(document.Jq(".hops[0].reason").starts_with("aucune requête ICMP n'a pu partir"));
}

// The family options, in the three-router lab whose names have both families; only6 has an
// IPv6 address only, only4 an IPv4 one only.
// Literals, text and JSON: one that holds dots is still the IPv6 address typed (2001:2::0.0.0.2
// is router 1's 2001:2::2, not 0.0.0.2) under the default family and -6, and none under -4; an
// IPv4-mapped one is its IPv4 address; an IPv4 address in brackets is refused with its reason.
TEST_F(HeadlessLab, LiteralsAreTheAddressesTyped) {
    const std::vector<std::string> routers6 = Words(Env("PELORIN_LAB_ROUTERS6"));
    ASSERT_EQ(routers6.size(), 3u);
    ASSERT_EQ(routers6[0], "2001:2::2");
    ASSERT_EQ(routers_[0], "198.18.0.2");
    const std::string nbsp = "\u00a0";
    const std::string bracketReason =
        "une adresse IPv4 s'écrit sans crochets (\u00ab" + nbsp + "198.18.0.2" + nbsp + "\u00bb)";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string address;  // the line's and the JSON's; empty: none
        std::string err;      // the reason on standard error, without "pelorin : "
        std::string hopReason;
    } cases[] = {
        {{"2001:2::0.0.0.2"}, 0, "2001:2::2", "", ""},
        {{"-6", "2001:2::0.0.0.2"}, 0, "2001:2::2", "", ""},
        {{"-4", "2001:2::0.0.0.2"},
         1,
         "",
         "la cible « 2001:2::0.0.0.2 » ne se résout en aucune adresse IPv4",
         "la cible ne se résout en aucune adresse IPv4"},
        {{"[::ffff:198.18.0.2]"}, 0, "198.18.0.2", "", ""},
        {{"-4", "::ffff:198.18.0.2"}, 0, "198.18.0.2", "", ""},
        {{"[198.18.0.2]"},
         1,
         "",
         "la cible \u00ab" + nbsp + "[198.18.0.2]" + nbsp + "\u00bb est refusée" + nbsp + ": " +
             bracketReason,
         bracketReason},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--report", "-m", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(Shown(args));
        const Outcome text = RunPelorin(args);
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(text.err, c.err.empty() ? "" : "pelorin : " + c.err + "\n");
        const std::vector<std::string> lines = SplitCrLf(text.out);
        ASSERT_EQ(lines.size(), 8u) << text.out;
        if (c.address.empty()) {
            EXPECT_EQ(lines[7], "1   Err!    0.0.0.0         ");
        } else {
            EXPECT_TRUE(std::regex_match(
                lines[7], std::regex("1   [0-9]+ ms *" +
                                     std::regex_replace(c.address, std::regex("\\."), "\\.") +
                                     " +r1\\.pelorin\\.lab")))
                << lines[7];
        }

        args.push_back("--format=json");
        const Outcome json = RunPelorin(args);
        EXPECT_EQ(json.status, c.status);
        const JsonDocument document(json.out);
        ASSERT_TRUE(document.Valid()) << json.out;
        EXPECT_EQ(document.Jq("[.address, .end, .reason, .hops[0].reason] | map(tostring) | "
                              "join(\"|\")"),
                  (c.address.empty() ? "null" : c.address) + "|" +
                      (c.status == 0 ? "reached" : "unresolved") + "|" +
                      (c.err.empty() ? "null" : c.err) + "|" +
                      (c.hopReason.empty() ? "null" : c.hopReason));
    }
}

TEST_F(HeadlessLab, FamilyOptionsChooseTheAddress) {
    const std::vector<std::string> routers6 = Words(Env("PELORIN_LAB_ROUTERS6"));
    const std::string target6 = Env("PELORIN_LAB_TARGET6");
    ASSERT_EQ(routers6.size(), 3u);
    // IPv6 lines: the address column is 40 wide.
    const auto expectLines6 = [&](const std::vector<std::string>& lines) {
        ASSERT_EQ(lines.size(), 7u + 4u);
        for (int hop = 1; hop <= 4; ++hop) {
            const std::string& line = lines[static_cast<std::size_t>(6 + hop)];
            SCOPED_TRACE(line);
            ASSERT_GE(line.size(), 52u);
            EXPECT_EQ(line.substr(0, 4), Padded(std::to_string(hop), 4));
            EXPECT_TRUE(std::regex_match(line.substr(4, 8), std::regex("[0-9]+ ms *")));
            EXPECT_EQ(line.substr(12, 40),
                      Padded(hop <= 3 ? routers6[static_cast<std::size_t>(hop - 1)] : target6, 40));
            EXPECT_EQ(line.substr(52),
                      hop <= 3 ? routerNames_[static_cast<std::size_t>(hop - 1)] : targetName_);
        }
    };
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--report", "-6", targetName_},
          std::vector<std::string>{"--report", "--ipv6", "only6.pelorin.lab"},
          std::vector<std::string>{"--report", target6},
          std::vector<std::string>{"--report", "[" + target6 + "]"}}) {
        SCOPED_TRACE(Shown(args));
        const Outcome outcome = RunPelorin(args);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, "");
        const std::vector<std::string> lines = SplitCrLf(outcome.out);
        expectLines6(lines);
        EXPECT_EQ(lines[3], "Traceroute de  : " + targetName_ + "         ");
    }
    // IPv4 first, and -4 as today.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--report", targetName_},
          std::vector<std::string>{"--report", "-4", targetName_},
          std::vector<std::string>{"--report", "only4.pelorin.lab"}}) {
        SCOPED_TRACE(Shown(args));
        const Outcome outcome = RunPelorin(args);
        EXPECT_EQ(outcome.status, 0);
        const std::vector<std::string> lines = SplitCrLf(outcome.out);
        ASSERT_EQ(lines.size(), 7u + 4u) << outcome.out;
        ExpectHopLine(lines[10], 4, target_, targetName_);
    }
    const struct {
        std::vector<std::string> args;
        std::string err;
    } none[] = {
        {{"--report", "-4", "only6.pelorin.lab"},
         "pelorin : la cible « only6.pelorin.lab » ne se résout en aucune adresse IPv4\n"},
        {{"--report", "-4", target6},
         "pelorin : la cible « " + target6 + " » ne se résout en aucune adresse IPv4\n"},
        {{"--report", "-6", "only4.pelorin.lab"},
         "pelorin : la cible « only4.pelorin.lab » ne se résout en aucune adresse IPv6\n"},
        {{"--report", "-6", target_},
         "pelorin : la cible « " + target_ + " » ne se résout en aucune adresse IPv6\n"},
    };
    for (const auto& c : none) {
        SCOPED_TRACE(Shown(c.args));
        const Outcome outcome = RunPelorin(c.args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, c.err);
        const std::vector<std::string> lines = SplitCrLf(outcome.out);
        ASSERT_EQ(lines.size(), 7u + 1u) << outcome.out;
        EXPECT_EQ(lines[7], "1   Err!    0.0.0.0         ");
    }

    // JSON: the addresses in their RFC 5952 form, valid against the schema.
    const Outcome outcome = RunPelorin({"--report", "--format=json", "-6", targetName_});
    EXPECT_EQ(outcome.status, 0);
    const JsonDocument json(outcome.out);
    ASSERT_TRUE(json.Valid());
    EXPECT_EQ(json.Jq("[.address, .name, .end] | @tsv"),
              target6 + "\t" + targetName_ + "\treached");
    EXPECT_EQ(json.Jq("[.hops[] | .address] | join(\" \")"),
              routers6[0] + " " + routers6[1] + " " + routers6[2] + " " + target6);
    EXPECT_EQ(json.Jq(".hops[1].reporter"), routers6[1]);
}

// ---- Rounds ----

// One round is the single trace: the same report, line for line but the date and the times.
TEST_F(HeadlessLab, OneRoundIsTheSingleTrace) {
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--format=json"}}) {
        std::vector<std::string> single = {"--report", "-n", targetName_};
        std::vector<std::string> rounds = {"--report", "-n", "-c", "1", "-i", "5", targetName_};
        single.insert(single.end(), extra.begin(), extra.end());
        rounds.insert(rounds.end(), extra.begin(), extra.end());
        const Outcome one = RunPelorin(single);
        const Outcome other = RunPelorin(rounds);
        EXPECT_EQ(one.status, 0);
        EXPECT_EQ(other.status, 0);
        // Round trips and moments differ between runs: digits aside, the same bytes.
        const std::regex digits("[0-9]+");
        EXPECT_EQ(std::regex_replace(other.out, digits, "0"),
                  std::regex_replace(one.out, digits, "0"))
            << other.out;
    }
}

class RoundsLab : public HeadlessLab {
  protected:
    struct Family {
        std::string option;  // -4 or -6
        std::string target;
        std::vector<std::string> routers;
    };
    std::vector<Family> Families() const {
        return {{"-4", target_, routers_},
                {"-6", Env("PELORIN_LAB_TARGET6"), Words(Env("PELORIN_LAB_ROUTERS6"))}};
    }
    // `rounds` rounds `interval` apart (empty: the default), each probe waited 1 s, to the
    // target's name in one family, as an ordinary user.
    Outcome Rounds(int rounds, const std::string& format, const std::string& family,
                   const std::string& interval = "0,1") {
        std::vector<std::string> args = {
            "--report",           family,     "-c", std::to_string(rounds), "-w", "1",
            "--format=" + format, targetName_};
        if (!interval.empty()) {
            args.insert(args.begin() + 4, {"-i", interval});
        }
        return RunPelorin(args, {.asOrdinaryUser = true});
    }
    // The routers the lab makes lossy, from its "K:PCT K:PCT".
    static std::vector<int> Lossy(const char* variable) {
        std::vector<int> routers;
        for (const std::string& entry : Words(Env(variable))) {
            routers.push_back(std::stoi(entry.substr(0, entry.find(':'))));
        }
        return routers;
    }
};

// Routers that drop about 30 % of their own time-exceeded messages (forwarding everything) and
// routers that drop about 30 % of what they forward, wherever the lab puts them: over 80 rounds
// the intervals exclude the wrong reading, so each of the former carries the mark of a router
// that limits its answers, the hop after each of the latter the mark of loss on the path from
// there, and no other hop a mark. Both families, as an ordinary user.
TEST_F(RoundsLab, EachLossIsMarkedForWhatItIs) {
    const std::vector<int> answers = Lossy("PELORIN_LAB_ANSWER_LOSS");
    const std::vector<int> forwards = Lossy("PELORIN_LAB_FORWARD_LOSS");
    ASSERT_FALSE(answers.empty() && forwards.empty()) << "needs --answer-loss or --forward-loss";
    const std::size_t hops = routers_.size() + 1;
    std::vector<std::string> marks(hops);
    for (const int k : answers) {
        marks[static_cast<std::size_t>(k - 1)] = "limits_answers";
    }
    for (const int k : forwards) {
        marks[static_cast<std::size_t>(k)] = "path_loss_from_here";
    }
    const int firstLoss =
        std::min(answers.empty() ? 99 : *std::min_element(answers.begin(), answers.end()),
                 forwards.empty() ? 99 : *std::min_element(forwards.begin(), forwards.end()) + 1);
    std::string expected;
    for (std::size_t i = 0; i < hops; ++i) {
        expected += (i == 0 ? "" : "\t") + marks[i];
    }
    constexpr int Count = 80;
    for (const Family& family : Families()) {
        SCOPED_TRACE(family.option);
        ASSERT_EQ(family.routers.size(), routers_.size());
        const Outcome outcome = Rounds(Count, "json", family.option);
        EXPECT_EQ(outcome.err.find("tour 1 sur"), std::string::npos);  // no progress: no terminal
        const JsonDocument json(outcome.out);
        ASSERT_TRUE(json.Valid());
        EXPECT_EQ(json.Jq("[.format_version, .rounds_ended, .options.rounds, "
                          ".options.interval_ms, .exit_status == " +
                          std::to_string(outcome.status) + "] | @tsv"),
                  "5\t" + std::to_string(Count) + "\t" + std::to_string(Count) + "\t100\ttrue");
        EXPECT_EQ(json.Jq("[.statistics[] | .sent == " + std::to_string(Count) + "] | all"),
                  "true");
        EXPECT_EQ(json.Jq("[.statistics[] | .marks | join(\"+\")] | @tsv"), expected);
        for (const int k : answers) {
            SCOPED_TRACE("answer loss at " + std::to_string(k));
            EXPECT_EQ(json.Jq(".statistics[" + std::to_string(k - 1) +
                              "] | [.loss_interval[0] > .forwarded_loss_interval[1], "
                              ".responders[0].address] | @tsv"),
                      "true\t" + family.routers[static_cast<std::size_t>(k - 1)]);
        }
        for (const int k : forwards) {
            SCOPED_TRACE("forward loss at " + std::to_string(k));
            // What router K forwards is lost from the hop after it to the target.
            EXPECT_EQ(json.Jq("[.statistics[" + std::to_string(k - 1) + "].forwarded_loss == 0, " +
                              ".statistics[" + std::to_string(k) +
                              "].forwarded_loss_interval[0] > 0.05, .statistics[-1].loss > 0.1] " +
                              "| @tsv"),
                      "true\ttrue\ttrue");
        }
        // Nothing is lost before the first lossy hop, and the last row is the target's.
        EXPECT_EQ(json.Jq("[.statistics[:" + std::to_string(firstLoss - 1) +
                          "] | .[] | .loss == 0] | all"),
                  "true");
        EXPECT_EQ(json.Jq(".statistics[-1].responders[0].address"), family.target);
        if (forwards.empty()) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(json.Jq(".end"), "reached");
        }
    }

    // The text table says it in French, with the legend of the marks it shows.
    const Outcome text = Rounds(Count, "text", "-4");
    const bool limits = text.out.find(
                            "* le routeur limite ses réponses\u00a0; les paquets "
                            "passent\r\n") != std::string::npos;
    const bool pathLoss =
        text.out.find("! perte sur le chemin à partir de ce saut\r\n") != std::string::npos;
    EXPECT_EQ(limits, !answers.empty()) << text.out;
    EXPECT_EQ(pathLoss, !forwards.empty()) << text.out;

    // The CSV read back by Python's csv module: one row per hop, the responders in IPv6.
    const Outcome csv = Rounds(20, "csv", "-6");
    char name[] = "/tmp/pelorin-rounds-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, csv.out.data(), csv.out.size()), static_cast<ssize_t>(csv.out.size()));
    close(fd);
    const std::string check =
        std::string(
            "python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], "
            "newline=\"\", encoding=\"utf-8\"), strict=True)); n=int(sys.argv[2]); "
            "assert len(rows)==n+1 and all(len(r)==19 for r in rows), rows; "
            "assert [r[0] for r in rows[1:]]==[str(h) for h in range(1, n+1)], rows; "
            "assert rows[1][1]==sys.argv[3] and rows[n][1]==sys.argv[4], rows; "
            "assert all(r[10]==\"20\" for r in rows[1:]), rows' ") +
        name + " " + std::to_string(hops) + " " + Families()[1].routers[0] + " " +
        Families()[1].target;
    EXPECT_EQ(std::system(check.c_str()), 0) << csv.out;
    unlink(name);
}

// Routers with the kernel's own ICMP rate limit (a burst of 6, then one a second to one peer):
// rounds a second apart, as by default, lose nothing, and rounds 0.1 s apart, as asked, find
// every router limiting its answers while the target answers every probe: no loss on the path.
TEST_F(RoundsLab, TheKernelsRateLimitIsARouterLimitingItsAnswers) {
    ASSERT_EQ(Env("PELORIN_LAB_KERNEL_RATELIMIT"), "1") << "needs --kernel-ratelimit";
    const std::size_t hops = routers_.size() + 1;
    {
        const Outcome outcome = Rounds(12, "json", "-4", "");
        const JsonDocument json(outcome.out);
        ASSERT_TRUE(json.Valid());
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(json.Jq("[.statistics[] | .received == 12 and .marks == []] | all"), "true")
            << outcome.out;
    }
    std::string limited;
    for (std::size_t i = 0; i + 1 < hops; ++i) {
        limited += "limits_answers\t";
    }
    for (const Family& family : Families()) {
        SCOPED_TRACE(family.option);
        const Outcome outcome = Rounds(40, "json", family.option);
        const JsonDocument json(outcome.out);
        ASSERT_TRUE(json.Valid());
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(json.Jq("[.statistics[] | .marks | join(\"+\")] | @tsv"), limited);
        EXPECT_EQ(json.Jq("[.statistics[:-1] | .[] | .loss > 0.5] | all"), "true");
        EXPECT_EQ(json.Jq("[.statistics[-1] | .loss, .forwarded_loss] | @tsv"), "0\t0");
    }
}

}  // namespace
