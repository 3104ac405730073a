// A router's extra ICMP, for the answers a trace must see through:
//   --flood ADDR PPS      about PPS forged ICMP messages a second to ADDR (the client), none of
//                         which matches a probe: echo replies and quoted echo requests carry
//                         only identifiers that no echo request passing here has used
//   --forge-echo-reply    for each echo request this router forwards, an echo reply from the
//                         router itself with the request's identifier, sequence and data
//   --source-quench       for each echo request this router forwards, a source quench quoting it
//   --flood6 ADDR PPS     as --flood, ICMPv6 to an IPv6 ADDR: echo replies, time exceeded and
//                         unreachables that match no probe
// --forge-echo-reply acts on ICMPv6 echo requests too (IPv6 has no source quench).
// The router still forwards every request. Requests are seen on IFACE, the router's link
// towards the client, before the router handles them.
//
//   lab_icmp --if IFACE [--flood ADDR PPS] [--flood6 ADDR PPS] [--forge-echo-reply]
//            [--source-quench] [--seed N] [--lifetime S] [--parent PID] [--ready FILE]

// glibc's network headers before the kernel's, which then leave out what glibc defined.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <ifaddrs.h>
#include <linux/icmp.h>
#include <linux/if_ether.h>
#include <netinet/icmp6.h>
#include <netpacket/packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tool.h"

namespace {

constexpr const char* Usage =
    "usage: lab_icmp --if IFACE [--flood ADDR PPS] [--flood6 ADDR PPS] [--forge-echo-reply]\n"
    "                [--source-quench] [--seed N] [--lifetime S] [--parent PID] [--ready FILE]";
constexpr auto FloodTick = std::chrono::milliseconds(1);
constexpr long MaxPerTick = 1000;          // a late tick never sends more than this
constexpr int MaxFramesPerWake = 4096;     // bounded reading per wake-up
constexpr std::size_t RememberedIds = 64;  // identifiers of the latest echo requests seen
constexpr std::size_t QuotedData = 8;      // bytes of the quoted datagram past its IP header
constexpr std::uint8_t EchoReply = 0, EchoRequest = 8, SourceQuench = 4, Unreachable = 3,
                       TimeExceeded = 11, ParameterProblem = 12;
// Types the client's kernel neither answers nor acts on (no requests, no redirects).
constexpr std::array<std::uint8_t, 9> OddTypes = {9, 14, 16, 18, 30, 37, 43, 200, 255};
// Quoted datagrams go to and from lab addresses that no node has.
const in_addr_t Nowhere = inet_addr("198.18.255.254");
const in_addr_t Elsewhere = inet_addr("198.18.254.1");

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

// An ICMP message with its checksum.
Bytes Icmp(std::uint8_t type, std::uint8_t code, const Bytes& rest) {
    Bytes out{type, code, 0, 0};
    out.insert(out.end(), rest.begin(), rest.end());
    const std::uint16_t sum = Lab::Checksum(out);
    std::memcpy(out.data() + 2, &sum, 2);
    return out;
}

// An IPv4 header (20 bytes) followed by `payload`, as an error would quote it.
Bytes Datagram(in_addr_t from, in_addr_t to, std::uint8_t protocol, const Bytes& payload) {
    Bytes out(20, 0);
    out[0] = 0x45;
    Put16(out, 2, static_cast<std::uint16_t>(20 + payload.size()));
    out[8] = 1;  // the time to live it had when it expired
    out[9] = protocol;
    std::memcpy(out.data() + 12, &from, 4);
    std::memcpy(out.data() + 16, &to, 4);
    const std::uint16_t sum = Lab::Checksum(std::span(out.data(), 20));
    std::memcpy(out.data() + 10, &sum, 2);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

class Router {
  public:
    Router(int raw, std::uint32_t seed) : raw_(raw), random_(seed) {}

    void Seen(std::uint16_t id) {
        if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) {
            ids_[next_++ % ids_.size()] = id;
        }
    }

    void Send(in_addr_t to, const Bytes& icmp) {
        if (!Lab::LabAddress(to)) {
            return;  // a request from outside the lab gets nothing from us
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = to;
        if (sendto(raw_, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address) < 0 &&
            errno != ENOBUFS && errno != EAGAIN) {
            std::fprintf(stderr, "lab_icmp: send: %s\n", std::strerror(errno));
        }
    }

    // One forged message of the flood, of the next kind in turn.
    Bytes Forged(in_addr_t client) {
        const std::uint16_t seq = Random16();
        switch (kind_++ % 6) {
            case 0:  // an echo reply for nobody here
                return Icmp(EchoReply, 0, Echo(FreshId(), seq, 16));
            case 1:  // a probe expired, but another program's
                return Icmp(TimeExceeded, 0,
                            Quote(Datagram(client, Nowhere, IPPROTO_ICMP,
                                           Icmp(EchoRequest, 0, Echo(FreshId(), seq, 0)))));
            case 2: {  // a UDP datagram refused
                Bytes udp(8, 0);
                Put16(udp, 0, Random16());
                Put16(udp, 2, static_cast<std::uint16_t>(33434 + seq % 100));
                Put16(udp, 4, 8);
                return Icmp(Unreachable, 3, Quote(Datagram(client, Nowhere, IPPROTO_UDP, udp)));
            }
            case 3:  // an echo request from another host, unreachable
                return Icmp(Unreachable, 1,
                            Quote(Datagram(Elsewhere, Nowhere, IPPROTO_ICMP,
                                           Icmp(EchoRequest, 0, Echo(FreshId(), seq, 0)))));
            case 4: {  // a TCP segment with a bad header
                Bytes tcp(8, 0);
                Put16(tcp, 0, Random16());
                Put16(tcp, 2, 80);
                Bytes rest{20, 0, 0, 0};
                const Bytes quoted = Datagram(client, Nowhere, IPPROTO_TCP, tcp);
                rest.insert(rest.end(), quoted.begin(), quoted.end());
                return Icmp(ParameterProblem, 0, rest);
            }
            default: {  // a type the client has no use for
                Bytes rest(4 + seq % 21);
                for (auto& b : rest) {
                    b = static_cast<std::uint8_t>(random_());
                }
                return Icmp(OddTypes[seq % OddTypes.size()], static_cast<std::uint8_t>(seq >> 8),
                            rest);
            }
        }
    }

  private:
    std::uint16_t Random16() { return static_cast<std::uint16_t>(random_()); }

    std::uint16_t FreshId() {
        for (int tries = 0; tries < 64; ++tries) {
            const std::uint16_t id = Random16();
            if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) {
                return id;
            }
        }
        return static_cast<std::uint16_t>(ids_[0] ^ 0x8000);  // never reached in practice
    }

    Bytes Echo(std::uint16_t id, std::uint16_t seq, std::size_t size) {
        Bytes out(4 + size, 0);
        Put16(out, 0, id);
        Put16(out, 2, seq);
        for (std::size_t i = 4; i < out.size(); ++i) {
            out[i] = static_cast<std::uint8_t>(random_());
        }
        return out;
    }

    // The unused word of an error, then what it quotes.
    static Bytes Quote(const Bytes& datagram) {
        Bytes out(4, 0);
        out.insert(out.end(), datagram.begin(), datagram.end());
        return out;
    }

    int raw_;
    std::mt19937 random_;
    std::array<std::uint16_t, RememberedIds> ids_{};
    std::size_t next_ = 0;
    unsigned kind_ = 0;
};

// ICMPv6: the kernel sums the messages a raw ICMPv6 socket sends.
Bytes Icmp6(std::uint8_t type, std::uint8_t code, const Bytes& rest) {
    Bytes out(4 + rest.size(), 0);
    out[0] = type;
    out[1] = code;
    std::copy(rest.begin(), rest.end(), out.begin() + 4);
    return out;
}

// An IPv6 header (40 bytes) followed by `payload`, as an error would quote it.
Bytes Datagram6(const in6_addr& from, const in6_addr& to, std::uint8_t next, const Bytes& payload) {
    Bytes out(40, 0);
    out[0] = 0x60;
    Put16(out, 4, static_cast<std::uint16_t>(payload.size()));
    out[6] = next;
    out[7] = 1;  // the hop limit it had when it expired
    std::memcpy(out.data() + 8, &from, 16);
    std::memcpy(out.data() + 24, &to, 16);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The IPv6 side: echo requests seen, replies forged, a flood of messages for nobody.
class Router6 {
  public:
    Router6(int raw, std::uint32_t seed) : raw_(raw), random_(seed) {}

    void Seen(std::uint16_t id) {
        if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) {
            ids_[next_++ % ids_.size()] = id;
        }
    }

    void Send(const in6_addr& to, const Bytes& icmp) {
        if (!Lab::LabAddress6(to)) {
            return;
        }
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = to;
        if (sendto(raw_, icmp.data(), icmp.size(), 0, reinterpret_cast<sockaddr*>(&address),
                   sizeof address) < 0 &&
            errno != ENOBUFS && errno != EAGAIN) {
            std::fprintf(stderr, "lab_icmp: send6: %s\n", std::strerror(errno));
        }
    }

    Bytes Forged(const in6_addr& client) {
        const std::uint16_t seq = static_cast<std::uint16_t>(random_());
        Bytes echo(4 + 16, 0);
        Put16(echo, 0, FreshId());
        Put16(echo, 2, seq);
        in6_addr nowhere{};
        inet_pton(AF_INET6, "2001:2:ffff::1", &nowhere);
        switch (kind_++ % 3) {
            case 0:  // an echo reply for nobody here
                return Icmp6(ICMP6_ECHO_REPLY, 0, echo);
            case 1: {  // another program's probe expired
                Bytes rest(4, 0);
                const Bytes quoted =
                    Datagram6(client, nowhere, IPPROTO_ICMPV6, Icmp6(ICMP6_ECHO_REQUEST, 0, echo));
                rest.insert(rest.end(), quoted.begin(), quoted.end());
                return Icmp6(ICMP6_TIME_EXCEEDED, 0, rest);
            }
            default: {  // a UDP datagram refused
                Bytes udp(8, 0);
                Put16(udp, 0, static_cast<std::uint16_t>(random_()));
                Put16(udp, 2, static_cast<std::uint16_t>(33434 + seq % 100));
                Bytes rest(4, 0);
                const Bytes quoted = Datagram6(client, nowhere, IPPROTO_UDP, udp);
                rest.insert(rest.end(), quoted.begin(), quoted.end());
                return Icmp6(ICMP6_DST_UNREACH, ICMP6_DST_UNREACH_NOPORT, rest);
            }
        }
    }

  private:
    std::uint16_t FreshId() {
        for (int tries = 0; tries < 64; ++tries) {
            const auto id = static_cast<std::uint16_t>(random_());
            if (std::find(ids_.begin(), ids_.end(), id) == ids_.end()) {
                return id;
            }
        }
        return static_cast<std::uint16_t>(ids_[0] ^ 0x8000);
    }

    int raw_;
    std::mt19937 random_;
    std::array<std::uint16_t, RememberedIds> ids_{};
    std::size_t next_ = 0;
    unsigned kind_ = 0;
};

std::set<std::string> LocalAddresses6() {
    std::set<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            out.insert(std::string(reinterpret_cast<const char*>(&address->sin6_addr), 16));
        }
    }
    freeifaddrs(list);
    return out;
}

std::set<in_addr_t> LocalAddresses() {
    std::set<in_addr_t> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
            out.insert(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        }
    }
    freeifaddrs(list);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    Lab::Args args(argc, argv, Usage);
    Lab::Life life;
    std::string interface;
    in_addr floodTo{};
    in6_addr floodTo6{};
    long pps = 0, pps6 = 0, seed = 1;
    bool forge = false, quench = false;
    while (args.Next()) {
        if (args.Common(life)) {
            continue;
        }
        const std::string_view flag = args.Flag();
        if (flag == "--if") {
            interface = args.Text();
        } else if (flag == "--flood") {
            floodTo = args.Address();
            pps = args.Number(1, 200'000);
        } else if (flag == "--flood6") {
            floodTo6 = args.Address6();
            pps6 = args.Number(1, 200'000);
        } else if (flag == "--forge-echo-reply") {
            forge = true;
        } else if (flag == "--source-quench") {
            quench = true;
        } else if (flag == "--seed") {
            seed = args.Number(0, 1L << 31);
        } else {
            args.Fail("unknown option " + std::string(flag));
        }
    }
    if (interface.empty() || (pps == 0 && pps6 == 0 && !forge && !quench)) {
        args.Fail(
            "--if and at least one of --flood, --flood6, --forge-echo-reply, --source-quench");
    }
    Lab::Begin(life, "lab_icmp");

    const unsigned index = if_nametoindex(interface.c_str());
    const int sniff = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IP));
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (index == 0 || sniff < 0 || raw < 0) {
        std::fprintf(stderr, "lab_icmp: %s: %s\n", interface.c_str(),
                     index == 0 ? "no such interface" : std::strerror(errno));
        return 1;
    }
    sockaddr_ll link{};
    link.sll_family = AF_PACKET;
    link.sll_protocol = htons(ETH_P_IP);
    link.sll_ifindex = static_cast<int>(index);
    const int on = 1;
    setsockopt(sniff, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    if (bind(sniff, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
        std::fprintf(stderr, "lab_icmp: bind to %s: %s\n", interface.c_str(), std::strerror(errno));
        return 1;
    }
    // The raw socket only sends: let the kernel keep every ICMP message away from it.
    const icmp_filter none{~0u};
    setsockopt(raw, SOL_RAW, ICMP_FILTER, &none, sizeof none);
    const std::set<in_addr_t> own = LocalAddresses();
    // IPv6: its own frames, and a raw socket that only sends.
    const int sniff6 =
        socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IPV6));
    const int raw6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMPV6);
    sockaddr_ll link6 = link;
    link6.sll_protocol = htons(ETH_P_IPV6);
    if (sniff6 < 0 || raw6 < 0 ||
        bind(sniff6, reinterpret_cast<sockaddr*>(&link6), sizeof link6) != 0) {
        std::fprintf(stderr, "lab_icmp: IPv6 on %s: %s\n", interface.c_str(), std::strerror(errno));
        return 1;
    }
    setsockopt(sniff6, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
    icmp6_filter none6{};
    ICMP6_FILTER_SETBLOCKALL(&none6);
    setsockopt(raw6, IPPROTO_ICMPV6, ICMP6_FILTER, &none6, sizeof none6);
    const std::set<std::string> own6 = LocalAddresses6();
    Lab::Ready(life);

    Router router(raw, static_cast<std::uint32_t>(seed));
    Router6 router6(raw6, static_cast<std::uint32_t>(seed + 1));
    std::array<std::uint8_t, 65536> frame{};
    const auto start = Lab::Clock::now();
    long long sent = 0;
    auto tick = start;
    long long sent6 = 0;
    while (!Lab::Ending()) {
        std::array<pollfd, 2> p{{{sniff, POLLIN, 0}, {sniff6, POLLIN, 0}}};
        const bool flooding = pps > 0 || pps6 > 0;
        if (Lab::PollUntil(p.data(), p.size(), flooding ? tick : Lab::Clock::time_point::max()) >
            0) {
            for (int n = 0; n < MaxFramesPerWake; ++n) {
                const ssize_t got = recv(sniff6, frame.data(), frame.size(), 0);
                if (got < 0) {
                    break;
                }
                const auto size = static_cast<std::size_t>(got);
                // Our requests carry no extension header: ICMPv6 right after the 40 bytes.
                if (size < 48 || frame[0] >> 4 != 6 || frame[6] != IPPROTO_ICMPV6 ||
                    frame[40] != ICMP6_ECHO_REQUEST) {
                    continue;
                }
                router6.Seen(static_cast<std::uint16_t>(frame[44] << 8 | frame[45]));
                const std::string to(reinterpret_cast<const char*>(frame.data() + 24), 16);
                const std::size_t end =
                    std::min<std::size_t>(size, 40 + (frame[4] << 8 | frame[5]));
                if (!forge || own6.count(to) || frame[7] <= 1 || end < 48) {
                    continue;
                }
                in6_addr from{};
                std::memcpy(&from, frame.data() + 8, 16);
                router6.Send(
                    from, Icmp6(ICMP6_ECHO_REPLY, 0,
                                Bytes(frame.begin() + 44, frame.begin() + static_cast<long>(end))));
            }
            for (int n = 0; n < MaxFramesPerWake; ++n) {
                const ssize_t got = recv(sniff, frame.data(), frame.size(), 0);
                if (got < 0) {
                    break;
                }
                const auto size = static_cast<std::size_t>(got);
                const std::size_t header = (frame[0] & 0x0f) * 4u;
                if (size < 20 || frame[0] >> 4 != 4 || frame[9] != IPPROTO_ICMP ||
                    size < header + 8 || frame[header] != EchoRequest) {
                    continue;
                }
                router.Seen(static_cast<std::uint16_t>(frame[header + 4] << 8 | frame[header + 5]));
                in_addr_t from = 0, to = 0;
                std::memcpy(&from, frame.data() + 12, 4);
                std::memcpy(&to, frame.data() + 16, 4);
                const std::uint16_t total = static_cast<std::uint16_t>(frame[2] << 8 | frame[3]);
                const std::size_t end = std::min<std::size_t>(size, total);
                // Forwarded: not for this router, and not expiring here.
                if (own.count(to) || frame[8] <= 1 || end < header + 8) {
                    continue;
                }
                if (forge) {
                    router.Send(from, Icmp(EchoReply, 0,
                                           Bytes(frame.begin() + static_cast<long>(header) + 4,
                                                 frame.begin() + static_cast<long>(end))));
                }
                if (quench) {
                    // The unused word, then the request's header and its first 8 bytes.
                    Bytes rest(4 + header + QuotedData, 0);
                    std::copy_n(frame.begin(), header + QuotedData, rest.begin() + 4);
                    router.Send(from, Icmp(SourceQuench, 0, rest));
                }
            }
        }
        if (flooding && Lab::Clock::now() >= tick) {
            const double elapsed = std::chrono::duration<double>(Lab::Clock::now() - start).count();
            const auto due = static_cast<long long>(elapsed * static_cast<double>(pps));
            for (long n = 0; sent < due && n < MaxPerTick; ++n, ++sent) {
                router.Send(floodTo.s_addr, router.Forged(floodTo.s_addr));
            }
            sent = std::max(sent, due - MaxPerTick);  // a stall is not made up in one burst
            const auto due6 = static_cast<long long>(elapsed * static_cast<double>(pps6));
            for (long n = 0; sent6 < due6 && n < MaxPerTick; ++n, ++sent6) {
                router6.Send(floodTo6, router6.Forged(floodTo6));
            }
            sent6 = std::max(sent6, due6 - MaxPerTick);
            tick += FloodTick;
            tick = std::max(tick, Lab::Clock::now());
        }
    }
    close(sniff);
    close(raw);
    close(sniff6);
    close(raw6);
    return 0;
}
