#include "tool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Lab {

namespace {

volatile sig_atomic_t stopSignal = 0;
Clock::time_point lifeEnd = Clock::time_point::max();

void OnStop(int) {
    stopSignal = 1;
}

}  // namespace

Args::Args(int argc, char** argv, std::string usage) : words_(argv + 1, argv + argc) {
    usage_ = std::move(usage);
}

bool Args::Next() {
    if (at_ >= words_.size()) {
        return false;
    }
    flag_ = words_[at_++];
    if (flag_ == "--help") {
        std::printf("%s\n", usage_.c_str());
        std::exit(0);
    }
    return true;
}

std::string Args::Text() {
    if (at_ >= words_.size()) {
        Fail(flag_ + " needs a value");
    }
    return words_[at_++];
}

long Args::Number(long lowest, long highest) {
    const std::string text = Text();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || value < lowest || value > highest) {
        Fail(flag_ + " takes " + std::to_string(lowest) + " to " + std::to_string(highest));
    }
    return value;
}

in_addr Args::Address() {
    const std::string text = Text();
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
        Fail(flag_ + ": '" + text + "' is not a dotted IPv4 address");
    }
    if (!LabAddress(address.s_addr)) {
        Fail(flag_ + ": " + text + " is outside the lab (198.18.0.0/15, loopback)");
    }
    return address;
}

in6_addr Args::Address6() {
    const std::string text = Text();
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1) {
        Fail(flag_ + ": '" + text + "' is not an IPv6 address");
    }
    if (!LabAddress6(address)) {
        Fail(flag_ + ": " + text + " is outside the lab (2001:2::/48, loopback)");
    }
    return address;
}

bool Args::NextIsIpv6() const {
    return at_ < words_.size() && words_[at_].find(':') != std::string::npos;
}

bool Args::Common(Life& life) {
    if (flag_ == "--lifetime") {
        life.lifetimeSeconds = static_cast<int>(Number(1, 86400));
    } else if (flag_ == "--parent") {
        life.parent = Number(1, 1L << 30);
    } else if (flag_ == "--ready") {
        life.readyFile = Text();
    } else {
        return false;
    }
    return true;
}

void Args::Fail(const std::string& why) const {
    std::fprintf(stderr, "%s\n%s\n", why.c_str(), usage_.c_str());
    std::exit(2);
}

void Begin(const Life& life, const char* name) {
    // Killed with the lab, even by SIGKILL: the kernel signals us when the parent ends. A parent
    // that ended before this call is seen by the check that follows.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (life.parent != 0 && getppid() != life.parent) {
        std::fprintf(stderr, "%s: the lab (process %ld) is gone\n", name, life.parent);
        std::exit(1);
    }
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    lifeEnd = Clock::now() + std::chrono::seconds(life.lifetimeSeconds);
}

bool Ending() {
    return stopSignal != 0 || Clock::now() >= lifeEnd;
}

int PollUntil(pollfd* fds, std::size_t count, Clock::time_point due) {
    const auto now = Clock::now();
    const auto until = std::min({due, lifeEnd, now + LongestWait});
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::max(until - now, Clock::duration::zero()));
    const timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000),
                      static_cast<long>(wait.count() % 1'000'000'000)};
    return ppoll(fds, count, &ts, nullptr);
}

void Ready(const Life& life) {
    if (life.readyFile.empty()) {
        return;
    }
    const int fd = open(life.readyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "cannot create %s: %s\n", life.readyFile.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    close(fd);
}

std::uint16_t Checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    }
    if (bytes.size() % 2) {
        sum += static_cast<std::uint32_t>(bytes.back() << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return htons(static_cast<std::uint16_t>(~sum));
}

std::string Dotted(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

bool LabAddress(in_addr_t address) {
    const std::uint32_t host = ntohl(address);
    return (host & 0xfffe0000u) == 0xc6120000u || (host >> 24) == 127;
}

bool LabAddress6(const in6_addr& address) {
    constexpr std::uint8_t Lab48[] = {0x20, 0x01, 0x00, 0x02, 0x00, 0x00};
    return std::equal(std::begin(Lab48), std::end(Lab48), address.s6_addr) ||
           IN6_IS_ADDR_LOOPBACK(&address);
}

}  // namespace Lab
