// Stops a process for a while and lets it go on, as Ctrl+Z then fg, a suspend or a stalled
// machine would: lab_pause --pid PID --after MS --for MS. The process gets SIGSTOP MS after
// the start and SIGCONT the given time later, also when lab_pause itself is told to end.
// Both times are bounded, so a test or benchmark cannot leave a process stopped for long.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tool.h"

namespace {

volatile sig_atomic_t paused = 0;

void OnEnd(int) {
    if (paused != 0) {
        kill(static_cast<pid_t>(paused), SIGCONT);
    }
    _exit(1);
}

// Sleeps in short steps, ending early once the process is gone.
bool SleepWhileAlive(pid_t pid, std::chrono::milliseconds length) {
    const auto until = Lab::Clock::now() + length;
    while (Lab::Clock::now() < until) {
        if (kill(pid, 0) != 0) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<Lab::Clock::duration>(Lab::LongestWait, until - Lab::Clock::now()));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Lab::Args args(argc, argv, "lab_pause --pid PID --after MS --for MS");
    long pid = 0, after = -1, length = -1;
    while (args.Next()) {
        const auto flag = args.Flag();
        if (flag == "--pid") {
            pid = args.Number(2, 1L << 30);
        } else if (flag == "--after") {
            after = args.Number(0, 60'000);
        } else if (flag == "--for") {
            length = args.Number(1, 60'000);
        } else {
            args.Fail("unknown option " + std::string(flag));
        }
    }
    if (pid == 0 || after < 0 || length < 0) {
        args.Fail("--pid, --after and --for are all needed");
    }
    const auto target = static_cast<pid_t>(pid);
    for (const int end : {SIGTERM, SIGINT, SIGHUP}) {
        signal(end, OnEnd);
    }
    if (!SleepWhileAlive(target, std::chrono::milliseconds(after))) {
        return 0;
    }
    paused = target;
    if (kill(target, SIGSTOP) != 0) {
        std::perror("lab_pause: SIGSTOP");
        return 1;
    }
    SleepWhileAlive(target, std::chrono::milliseconds(length));
    kill(target, SIGCONT);
    paused = 0;
    return 0;
}
