#pragma once

// Runs the real executable's report as its users run it (`pelorin --report --format=json`,
// as whoever runs the test) and reads the JSON it writes: its hops, end, exit status and reason.
// The caller defines PELORIN_EXE, the executable's path.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ReportRun {

struct Hop {
    int hop = 0;
    std::string outcome, address, name, reporter;
};

struct Traced {
    int status = -1;
    long long ms = 0;
    std::string out, err;
    std::vector<Hop> hops;
    std::string end, reason;
    std::string namesFailure;  // the JSON's names_failure; empty for null
    int exitStatus = -1;
};

// A JSON string or null, as the report writes it: the text, or "" for null.
inline std::string Unquoted(const std::string& value) {
    return value == "null" ? "" : value.substr(1, value.size() - 2);
}

// Reads the report's hops and end; the report writes one hop a line.
inline void Parse(Traced& t) {
    static const std::regex hop(
        R"re(^\s*\{"hop": (\d+), "outcome": "([a-z_]+)", "rtt_ms": [^,]+, "address": (null|"[^"]*"), "name": (null|"(?:[^"\\]|\\.)*"), .*"reporter": (null|"[^"]*"), "line")re");
    static const std::regex end(R"re(^  "end": "([a-z_]+)")re");
    static const std::regex exitStatus(R"re(^  "exit_status": (\d+))re");
    static const std::regex reason(R"re(^  "reason": (null|".*"),?$)re");
    static const std::regex namesFailure(R"re(^  "names_failure": (null|".*"),?$)re");
    std::istringstream in(t.out);
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, hop)) {
            t.hops.push_back(
                {std::stoi(m[1]), m[2], Unquoted(m[3]), Unquoted(m[4]), Unquoted(m[5])});
        } else if (std::regex_search(line, m, end)) {
            t.end = m[1];
        } else if (std::regex_search(line, m, exitStatus)) {
            t.exitStatus = std::stoi(m[1]);
        } else if (std::regex_search(line, m, reason)) {
            t.reason = Unquoted(m[1]);
        } else if (std::regex_search(line, m, namesFailure)) {
            t.namesFailure = Unquoted(m[1]);
        }
    }
}

// Runs the report on `target` with `options` before it, bounded at two minutes, and reads it.
// `before` runs in the child just before the program starts (a limit to set, say).
inline Traced Trace(const std::string& target, const std::vector<std::string>& options = {},
                    void (*before)() = nullptr) {
    using Clock = std::chrono::steady_clock;
    Traced t;
    // Standard output and error go to files in memory, read once the program has ended.
    const int out = memfd_create("report-out", MFD_CLOEXEC);
    const int err = memfd_create("report-err", MFD_CLOEXEC);
    if (out < 0 || err < 0) {
        ADD_FAILURE() << "memfd_create failed";
        return t;
    }
    std::vector<std::string> words{PELORIN_EXE, "--report", "--format=json"};
    words.insert(words.end(), options.begin(), options.end());
    words.push_back(target);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        setenv("LC_ALL", "fr_FR.UTF-8", 1);
        if (before != nullptr) {
            before();
        }
        execv(PELORIN_EXE, argv.data());
        _exit(126);
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() - start > std::chrono::seconds(120)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the trace of " << target << " took more than two minutes";
            break;
        }
        usleep(2000);
    }
    t.ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (const auto& [fd, text] : {std::pair{out, &t.out}, std::pair{err, &t.err}}) {
        char buffer[4096];
        for (ssize_t n;
             (n = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text->size()))) > 0;) {
            text->append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
    }
    Parse(t);
    // 126 and up: the program could not be started (a test's own limit, say), so no JSON.
    if (t.status < 126) {
        EXPECT_EQ(t.exitStatus, t.status) << "the JSON's exit_status is not the process's";
    }
    return t;
}

// The lines, one a hop, for the failure messages: "3 timeout", "4 error 198.18.2.99 by
// 198.18.1.2", "2 router 198.18.1.2 r2.pelorin.lab".
inline std::string Shown(const Traced& t) {
    std::string text = "\n";
    for (const Hop& h : t.hops) {
        text += std::to_string(h.hop) + " " + h.outcome +
                (h.address.empty() ? "" : " " + h.address) + (h.name.empty() ? "" : " " + h.name) +
                (h.reporter.empty() || h.reporter == h.address ? "" : " by " + h.reporter) + "\n";
    }
    return text + "end " + t.end + ", exit " + std::to_string(t.status) + ", " +
           std::to_string(t.ms) + " ms, reason: " + t.reason + "\n" + t.err;
}

}  // namespace ReportRun
