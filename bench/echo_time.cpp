// The physical limit of a lab path: how long one echo request takes to be answered (an echo
// reply, a time-exceeded or an unreachable quoting it), over a raw socket as root.
//
//   bench_echo_time ADDRESS TTL WAIT_MS    prints the milliseconds, or exits 1 without an answer
//
// Only the lab's addresses (198.18.0.0/15, 2001:2::/48): this sends nowhere else.

#include <arpa/inet.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

bool LabAddress(const in_addr& a) {
    return (ntohl(a.s_addr) & 0xfffe0000u) == 0xc6120000u;
}

bool LabAddress6(const in6_addr& a) {
    static constexpr std::array<std::uint8_t, 6> Prefix{0x20, 0x01, 0x00, 0x02, 0x00, 0x00};
    return std::memcmp(a.s6_addr, Prefix.data(), Prefix.size()) == 0;
}

std::uint16_t Checksum(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < size; i += 2) {
        sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < size ? bytes[i + 1] : 0));
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_echo_time ADDRESS TTL WAIT_MS\n");
        return 2;
    }
    in_addr v4{};
    in6_addr v6{};
    const bool six = inet_pton(AF_INET6, argv[1], &v6) == 1;
    if (!six && (inet_pton(AF_INET, argv[1], &v4) != 1 || !LabAddress(v4))) {
        std::fprintf(stderr, "bench_echo_time: %s is not a lab address\n", argv[1]);
        return 2;
    }
    if (six && !LabAddress6(v6)) {
        std::fprintf(stderr, "bench_echo_time: %s is not a lab address\n", argv[1]);
        return 2;
    }
    const int ttl = std::atoi(argv[2]);
    const int waitMs = std::atoi(argv[3]);
    const int fd = six ? socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6)
                       : socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        std::perror("bench_echo_time: raw socket");
        return 2;
    }
    const auto id = static_cast<std::uint16_t>(getpid());
    std::array<std::uint8_t, 24> request{static_cast<std::uint8_t>(six ? 128 : 8),
                                         0,
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(id >> 8),
                                         static_cast<std::uint8_t>(id),
                                         0,
                                         1};
    sockaddr_storage to{};
    socklen_t toSize = 0;
    if (six) {
        setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl);
        auto* a = reinterpret_cast<sockaddr_in6*>(&to);
        a->sin6_family = AF_INET6;
        a->sin6_addr = v6;
        toSize = sizeof *a;
    } else {
        setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
        const std::uint16_t sum = Checksum(request.data(), request.size());
        request[2] = static_cast<std::uint8_t>(sum >> 8);
        request[3] = static_cast<std::uint8_t>(sum);
        auto* a = reinterpret_cast<sockaddr_in*>(&to);
        a->sin_family = AF_INET;
        a->sin_addr = v4;
        toSize = sizeof *a;
    }
    const auto sent = Clock::now();
    if (sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), toSize) <
        0) {
        std::perror("bench_echo_time: sendto");
        return 2;
    }
    const auto deadline = sent + std::chrono::milliseconds(waitMs);
    std::array<std::uint8_t, 2048> buffer{};
    for (int n = 0; n < 100000 && Clock::now() < deadline; ++n) {
        pollfd p{fd, POLLIN, 0};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (poll(&p, 1, static_cast<int>(left.count()) + 1) != 1) {
            continue;
        }
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        const auto at = Clock::now();
        // IPv4 raw sockets read the IP header; IPv6 ones do not.
        const std::size_t ip = six ? 0 : (buffer[0] & 0x0f) * 4u;
        if (got < static_cast<ssize_t>(ip + 8)) {
            continue;
        }
        const std::uint8_t* icmp = buffer.data() + ip;
        const bool reply = icmp[0] == (six ? 129 : 0);
        const std::uint8_t* echo = icmp;
        if (!reply) {
            // An error quotes the request: its IP header (40 bytes for IPv6), then the echo.
            const std::size_t quoted = six ? 48 : 8 + (icmp[8] & 0x0f) * 4u;
            if (got < static_cast<ssize_t>(ip + quoted + 8) || icmp[quoted] != request[0]) {
                continue;
            }
            echo = icmp + quoted;
        }
        if ((echo[4] << 8 | echo[5]) == id) {
            std::printf("%.3f\n", std::chrono::duration<double, std::milli>(at - sent).count());
            return 0;
        }
    }
    return 1;
}
