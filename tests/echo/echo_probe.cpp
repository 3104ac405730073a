// One or more echo exchanges from the command line, for tests that run them as another user
// or in another process:
//   echo_probe [--repeat N] ADDRESS TTL TIMEOUT [SIZE]
// Prints "socket=datagram|raw|none", "reason=...", one line per exchange
//   "result=R hop=DOTTED timeout=T micros=U"
// and last, after a line "hint:", the hint for the user (empty when a socket was opened).

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "probe/icmp_access.h"
#include "probe/icmp_echo.h"
#include "probe/pinger.h"

namespace {

constexpr int MaxRepeat = 10000;

std::string Dotted(Pinger::HostAddress address) {
    in_addr bytes{};
    bytes.s_addr = static_cast<in_addr_t>(address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &bytes, text, sizeof text);
    return text;
}

int Usage() {
    std::fprintf(stderr, "usage: echo_probe [--repeat N] ADDRESS TTL TIMEOUT [SIZE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    int repeat = 1;
    if (argc > 2 && std::string(argv[1]) == "--repeat") {
        repeat = std::atoi(argv[2]);
        first = 3;
    }
    if (argc - first < 3 || argc - first > 4 || repeat < 1 || repeat > MaxRepeat) {
        return Usage();
    }
    in_addr target{};
    if (inet_pton(AF_INET, argv[first], &target) != 1) {
        return Usage();
    }
    const auto address = static_cast<Pinger::HostAddress>(target.s_addr);
    const int ttl = std::atoi(argv[first + 1]);
    const int timeout = std::atoi(argv[first + 2]);
    const std::string data = argc - first == 4
                                 ? std::string(std::strtoul(argv[first + 3], nullptr, 10), 'A')
                                 : std::string(Pinger::EchoPayload);

    std::string refusal;
    {
        const auto service = Pinger::Icmp::IcmpEcho::Open(Pinger::Family::IPv4, &refusal);
        const char* kind = !service                                           ? "none"
                           : service->Kind() == Pinger::Icmp::SocketKind::Raw ? "raw"
                                                                              : "datagram";
        std::printf("socket=%s\nreason=%s\n", kind, refusal.c_str());
    }
    for (int i = 0; i < repeat; ++i) {
        std::int32_t wait = timeout;
        Pinger::HostAddress hop = 0;
        const auto start = std::chrono::steady_clock::now();
        const Pinger::ProbeResult result = Pinger::SendEcho(address, wait, ttl, data, hop);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        std::printf("result=%d hop=%s timeout=%d micros=%lld\n", result, Dotted(hop).c_str(), wait,
                    static_cast<long long>(micros));
    }
    std::printf("hint:\n%s", Pinger::IcmpPermissionHint(refusal).c_str());
    std::fflush(stdout);
    return 0;
}
