// A router's extra ICMP, for the answers a trace must see through:
//   --flood ADDR PPS      about PPS forged ICMP messages a second to ADDR (the client), none of
//                         which matches a probe: echo replies and quoted echo requests carry
//                         only identifiers that no echo request passing here has used
//   --forge-echo-reply    for each echo request this router forwards, an echo reply from the
//                         router itself with the request's identifier, sequence and data
//   --source-quench       for each echo request this router forwards, a source quench quoting it
// The router still forwards every request. Requests are seen on IFACE, the router's link
// towards the client, before the router handles them.
//
//   lab_icmp --if IFACE [--flood ADDR PPS] [--forge-echo-reply] [--source-quench] [--seed N]
//            [--lifetime S] [--parent PID] [--ready FILE]

// glibc's network headers before the kernel's, which then leave out what glibc defined.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <ifaddrs.h>
#include <linux/icmp.h>
#include <linux/if_ether.h>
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
    "usage: lab_icmp --if IFACE [--flood ADDR PPS] [--forge-echo-reply] [--source-quench]\n"
    "                [--seed N] [--lifetime S] [--parent PID] [--ready FILE]";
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
    long pps = 0, seed = 1;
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
    if (interface.empty() || (pps == 0 && !forge && !quench)) {
        args.Fail("--if and at least one of --flood, --forge-echo-reply, --source-quench");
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
    Lab::Ready(life);

    Router router(raw, static_cast<std::uint32_t>(seed));
    std::array<std::uint8_t, 65536> frame{};
    const auto start = Lab::Clock::now();
    long long sent = 0;
    auto tick = start;
    while (!Lab::Ending()) {
        pollfd p{sniff, POLLIN, 0};
        if (Lab::PollUntil(&p, 1, pps > 0 ? tick : Lab::Clock::time_point::max()) > 0) {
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
                    Bytes rest(4, 0);
                    rest.insert(rest.end(), frame.begin(),
                                frame.begin() + static_cast<long>(header + QuotedData));
                    router.Send(from, Icmp(SourceQuench, 0, rest));
                }
            }
        }
        if (pps > 0 && Lab::Clock::now() >= tick) {
            const double elapsed = std::chrono::duration<double>(Lab::Clock::now() - start).count();
            const auto due = static_cast<long long>(elapsed * static_cast<double>(pps));
            for (long n = 0; sent < due && n < MaxPerTick; ++n, ++sent) {
                router.Send(floodTo.s_addr, router.Forged(floodTo.s_addr));
            }
            sent = std::max(sent, due - MaxPerTick);  // a stall is not made up in one burst
            tick += FloodTick;
            tick = std::max(tick, Lab::Clock::now());
        }
    }
    close(sniff);
    close(raw);
    return 0;
}
