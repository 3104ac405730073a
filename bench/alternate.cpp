// Times whole commands, taking turns between them so that a noisy moment of the machine hits
// every command alike, and prints one Markdown row per command.
//
//   bench_alternate RUNS TIMEOUT_S OUTDIR SUMMARY -- LABEL CMD ARGS... ::: LABEL CMD ARGS...
//
// The first command is the reference: each other row also gets the ratio reference/command,
// taken per round (the two runs of a round are neighbours in time). The last run's output of
// each command is kept in OUTDIR/N.out; SUMMARY gets "LABEL<TAB>median_ms<TAB>failures<TAB>
// median ratio" lines appended (the ratio is 1 for the reference).
// Commands are executed directly (no shell), so their start-up is all that is timed.
// BENCH_NO_WARMUP=1 skips the warm-up round; BENCH_GAP_MS=N pauses N ms, untimed, before each run.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string label;
    std::vector<std::string> argv;
    std::vector<double> ms;  // one per round
    int failures = 0;
    int lastStatus = 0;
};

struct Outcome {
    double ms;
    int status;  // exit code, 128 + signal, or -1 when it could not start
};

Outcome RunOnce(const Command& command, const std::string& outFile, int timeoutSeconds) {
    std::vector<char*> argv;
    for (const auto& a : command.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    // The child gets the ordinary signal mask back (SIGCHLD is blocked here).
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return {0.0, -1};
    }
    // Bounded: a command that hangs is killed at its deadline. SIGCHLD is blocked in main, so
    // waiting for it wakes exactly when the child ends, with no polling cost in the figure.
    const auto deadline = start + std::chrono::seconds(timeoutSeconds);
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    int wstatus = 0;
    for (;;) {
        if (waitpid(pid, &wstatus, WNOHANG) == pid) {
            break;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds(0)) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            break;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)};
        sigtimedwait(&chld, nullptr, &wait);
    }
    const auto end = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(end - start).count();
    int status = 0;
    if (WIFEXITED(wstatus)) {
        status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        status = 128 + WTERMSIG(wstatus);
    }
    return {ms, status};
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

std::string Ms(double ms) {
    char buf[32];
    if (ms >= 1000.0) {
        std::snprintf(buf, sizeof buf, "%.0f", ms);
    } else if (ms >= 10.0) {
        std::snprintf(buf, sizeof buf, "%.1f", ms);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f", ms);
    }
    return buf;
}

std::string Ratio(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, r >= 100 ? "%.0f" : (r >= 0.1 ? "%.2f" : "%.4f"), r);
    return buf;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 7 || std::strcmp(argv[5], "--") != 0) {
        std::fprintf(stderr,
                     "usage: %s RUNS TIMEOUT_S OUTDIR SUMMARY -- LABEL CMD... ::: LABEL CMD...\n",
                     argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const int timeoutSeconds = std::atoi(argv[2]);
    const std::string outDir = argv[3];
    const std::string summary = argv[4];
    if (runs < 1 || runs > 1000 || timeoutSeconds < 1) {
        std::fprintf(stderr, "bench_alternate: RUNS 1..1000, TIMEOUT_S >= 1\n");
        return 2;
    }

    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, nullptr);

    std::vector<Command> commands;
    for (int i = 6; i < argc; ++i) {
        if (std::strcmp(argv[i], ":::") == 0 || commands.empty()) {
            if (std::strcmp(argv[i], ":::") == 0) {
                ++i;
            }
            if (i >= argc) {
                break;
            }
            commands.push_back({argv[i], {}, {}});
            continue;
        }
        commands.back().argv.push_back(argv[i]);
    }
    for (const auto& c : commands) {
        if (c.argv.empty()) {
            std::fprintf(stderr, "bench_alternate: '%s' has no command\n", c.label.c_str());
            return 2;
        }
    }

    // One untimed warm-up of each, so that the first round does not pay for cold caches
    // (BENCH_NO_WARMUP=1 skips it, for runs that take seconds anyway).
    const char* noWarmup = std::getenv("BENCH_NO_WARMUP");
    const bool warmup = noWarmup == nullptr || std::strcmp(noWarmup, "1") != 0;
    for (size_t i = 0; warmup && i < commands.size(); ++i) {
        RunOnce(commands[i], outDir + "/" + std::to_string(i) + ".out", timeoutSeconds);
    }
    // BENCH_GAP_MS: an untimed pause before each run, so that a lab whose routers rate-limit
    // their ICMP errors has its allowance back for every command alike.
    const char* gapText = std::getenv("BENCH_GAP_MS");
    const auto gap = std::chrono::milliseconds(gapText != nullptr ? std::atol(gapText) : 0);
    for (int r = 0; r < runs; ++r) {
        // The order turns round every round: no command always runs first.
        for (size_t k = 0; k < commands.size(); ++k) {
            const size_t i = (k + static_cast<size_t>(r)) % commands.size();
            if (gap.count() > 0) {
                std::this_thread::sleep_for(gap);
            }
            const Outcome o =
                RunOnce(commands[i], outDir + "/" + std::to_string(i) + ".out", timeoutSeconds);
            commands[i].ms.push_back(o.ms);
            commands[i].lastStatus = o.status;
            if (o.status != 0) {
                ++commands[i].failures;
            }
        }
    }

    std::ofstream sum(summary, std::ios::app);
    std::printf(
        "| command | median ms | min ms | max ms | runs | ratio %s/command: median "
        "(min-max) |\n",
        commands[0].label.c_str());
    std::printf("|---|---:|---:|---:|---:|---|\n");
    const Command& ref = commands[0];
    for (size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        const double med = Median(c.ms);
        const auto [lo, hi] = std::minmax_element(c.ms.begin(), c.ms.end());
        std::string ratio = "reference";
        double ratioMedian = 1.0;
        if (i > 0) {
            std::vector<double> ratios;
            for (int r = 0; r < runs; ++r) {
                if (c.ms[r] > 0) {
                    ratios.push_back(ref.ms[r] / c.ms[r]);
                }
            }
            const auto [rlo, rhi] = std::minmax_element(ratios.begin(), ratios.end());
            ratioMedian = Median(ratios);
            ratio = Ratio(ratioMedian) + " (" + Ratio(*rlo) + "-" + Ratio(*rhi) + ")";
        }
        std::string note;
        if (c.failures) {
            note = " (" + std::to_string(c.failures) + " failed, last exit " +
                   std::to_string(c.lastStatus) + ")";
        }
        std::printf("| `%s` | %s | %s | %s | %d%s | %s |\n", c.label.c_str(), Ms(med).c_str(),
                    Ms(*lo).c_str(), Ms(*hi).c_str(), runs, note.c_str(), ratio.c_str());
        sum << c.label << '\t' << med << '\t' << c.failures << '\t' << ratioMedian << '\n';
    }
    return 0;
}
