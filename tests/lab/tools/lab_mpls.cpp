// A router that answers like one inside an MPLS network: each echo request that expires here
// (IPv4 TTL or IPv6 hop limit 1 on arrival) gets a time exceeded of this tool's making, its
// quoted datagram padded to 128 bytes and followed by an ICMP extension structure (RFC 4884)
// holding the label stack the request came with (RFC 4950). The lab drops the kernel's own time
// exceeded on this router (its own sends carry the mark 0x4d50), so that the client sees only
// this one.
//
//   --labels L[:TC[:TTL]],...  the stack, top first (default 16004; TC 0, TTL 1); the last entry
//                              is the bottom of the stack
//   --interface                add an RFC 5837 incoming interface object for IFACE (index,
//                              address, name, MTU), as a router whose kernel adds them would
//   --fields LIST              (with --interface) only these of them, a comma-separated subset
//                              of index, address, name, mtu, or none: the C-Type says which
//   --kind KIND                what the structure is like:
//       good            (default) as above
//       unannounced     as good, but the length field is 0, as routers before RFC 4884 sent it
//       long-quote      as good, the quoted datagram padded to 136 bytes instead of 128
//       bad-checksum    the checksum is off by one
//       bad-version     version 1, checksum right
//       past-end        the MPLS object's length runs 4 bytes past the message's end
//       no-add-up       4 bytes after the last object, too few for another one
//       bad-interface   (with --interface) the interface object's C-Type announces an MTU it
//                       has no room for
//
//   lab_mpls --if IFACE [--labels LIST] [--interface [--fields LIST]] [--kind KIND] [--lifetime S]
//            [--parent PID] [--ready FILE]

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
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tool.h"

namespace {

constexpr const char* Usage =
    "usage: lab_mpls --if IFACE [--labels L[:TC[:TTL]],...] [--interface [--fields LIST]]\n"
    "                [--kind KIND]\n"
    "                [--lifetime S] [--parent PID] [--ready FILE]";
constexpr int MaxFramesPerWake = 4096;
constexpr std::size_t QuotedDatagram = 128;
constexpr std::size_t LongQuotedDatagram = 136;

using Bytes = std::vector<std::uint8_t>;

struct Label {
    std::uint32_t value = 16004;
    std::uint32_t trafficClass = 0;
    std::uint32_t ttl = 1;
};

// The C-Type bits of an interface object's fields (RFC 5837).
constexpr std::uint8_t IndexBit = 0x08, AddressBit = 0x04, NameBit = 0x02, MtuBit = 0x01;

// What the interface object tells of IFACE, and which of it (the C-Type's field bits).
struct Interface {
    std::uint32_t index = 0;
    in_addr address{};
    in6_addr address6{};
    std::string name;
    std::uint32_t mtu = 0;
    std::uint8_t fields = IndexBit | AddressBit | NameBit | MtuBit;
};

std::uint8_t ReadFields(const std::string& text, Lab::Args& args) {
    if (text == "none") {
        return 0;
    }
    std::uint8_t fields = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string field = text.substr(at, comma - at);
        if (field == "index") {
            fields |= IndexBit;
        } else if (field == "address") {
            fields |= AddressBit;
        } else if (field == "name") {
            fields |= NameBit;
        } else if (field == "mtu") {
            fields |= MtuBit;
        } else {
            args.Fail("--fields: unknown field '" + field + "'");
        }
        at = comma + 1;
    }
    return fields;
}

void Put16(Bytes& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 8);
    out[at + 1] = static_cast<std::uint8_t>(value);
}

void Append32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

std::vector<Label> ReadLabels(const std::string& text, const Lab::Args& args) {
    std::vector<Label> labels;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        Label label;
        unsigned value = 0, tc = 0, ttl = 1;
        const std::string one = text.substr(at, comma - at);
        const int read = std::sscanf(one.c_str(), "%u:%u:%u", &value, &tc, &ttl);
        if (read < 1 || value >= (1U << 20) || tc > 7 || ttl > 255) {
            args.Fail("--labels: bad entry '" + one + "'");
        }
        label.value = value;
        label.trafficClass = read >= 2 ? tc : 0;
        label.ttl = read >= 3 ? ttl : 1;
        labels.push_back(label);
        at = comma + 1;
    }
    if (labels.empty() || labels.size() > 16) {
        args.Fail("--labels: 1 to 16 entries");
    }
    return labels;
}

// One object: its header (length, class, C-Type), then its payload.
Bytes Object(std::uint8_t classNum, std::uint8_t cType, const Bytes& payload) {
    Bytes out(4, 0);
    Put16(out, 0, static_cast<std::uint16_t>(4 + payload.size()));
    out[2] = classNum;
    out[3] = cType;
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes InterfaceObject(const Interface& i, bool v6, bool cutShort) {
    Bytes payload;
    if (i.fields & IndexBit) {
        Append32(payload, i.index);
    }
    if (i.fields & AddressBit) {
        payload.push_back(0);
        payload.push_back(v6 ? 2 : 1);  // the address family (AFI)
        payload.push_back(0);
        payload.push_back(0);
        const auto* address = v6 ? reinterpret_cast<const std::uint8_t*>(&i.address6)
                                 : reinterpret_cast<const std::uint8_t*>(&i.address);
        payload.insert(payload.end(), address, address + (v6 ? 16 : 4));
    }
    if (i.fields & NameBit) {
        // The name with its length octet, padded with NULs to a multiple of 4.
        const std::size_t field = std::min<std::size_t>(64, (1 + i.name.size() + 3) / 4 * 4);
        Bytes name(field, 0);
        name[0] = static_cast<std::uint8_t>(field);
        std::copy_n(i.name.begin(), std::min(i.name.size(), field - 1), name.begin() + 1);
        payload.insert(payload.end(), name.begin(), name.end());
    }
    // Cut short: the C-Type announces an MTU that is not there.
    if ((i.fields & MtuBit) && !cutShort) {
        Append32(payload, i.mtu);
    }
    // The incoming interface (role 0) and the fields present.
    return Object(2, cutShort ? std::uint8_t(i.fields | MtuBit) : i.fields, payload);
}

// The extension structure, with its checksum, made as KIND asks.
Bytes Structure(const std::vector<Label>& labels, const Interface* interface, bool v6,
                const std::string& kind) {
    Bytes stack;
    for (std::size_t n = 0; n < labels.size(); ++n) {
        const bool bottom = n + 1 == labels.size();
        Append32(stack, labels[n].value << 12 | labels[n].trafficClass << 9 |
                            (bottom ? 1U : 0U) << 8 | labels[n].ttl);
    }
    Bytes out{kind == "bad-version" ? std::uint8_t{0x10} : std::uint8_t{0x20}, 0, 0, 0};
    if (interface != nullptr) {
        const Bytes object = InterfaceObject(*interface, v6, kind == "bad-interface");
        out.insert(out.end(), object.begin(), object.end());
    }
    Bytes mpls = Object(1, 1, stack);
    if (kind == "past-end") {
        Put16(mpls, 0, static_cast<std::uint16_t>(mpls.size() + 4));
    }
    out.insert(out.end(), mpls.begin(), mpls.end());
    if (kind == "no-add-up") {
        out.insert(out.end(), {0, 0});  // not even an object header's worth after it
    }
    std::uint16_t sum = Lab::Checksum(out);
    if (kind == "bad-checksum") {
        sum = static_cast<std::uint16_t>(sum ^ 0x0100);
    }
    std::memcpy(out.data() + 2, &sum, 2);
    return out;
}

// The time exceeded's body after its type, code and checksum: the length word, the request as
// it arrived (with its TTL of 1) padded to 128 bytes, the structure.
Bytes Body(std::span<const std::uint8_t> request, bool v6, bool announce, std::size_t padded,
           const Bytes& structure) {
    Bytes out(4, 0);
    if (announce) {
        // IPv4: 32-bit words in the second byte after the checksum; IPv6: 64-bit words in the
        // first.
        if (v6) {
            out[0] = static_cast<std::uint8_t>(padded / 8);
        } else {
            out[1] = static_cast<std::uint8_t>(padded / 4);
        }
    }
    Bytes quoted(request.begin(),
                 request.begin() + static_cast<long>(std::min(request.size(), padded)));
    quoted.resize(padded, 0);
    out.insert(out.end(), quoted.begin(), quoted.end());
    out.insert(out.end(), structure.begin(), structure.end());
    return out;
}

Interface Describe(const std::string& name) {
    Interface i;
    i.name = name;
    i.index = if_nametoindex(name.c_str());
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr || name != a->ifa_name) {
                continue;
            }
            if (a->ifa_addr->sa_family == AF_INET) {
                i.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr;
            } else if (a->ifa_addr->sa_family == AF_INET6) {
                const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr;
                if (!IN6_IS_ADDR_LINKLOCAL(&six)) {
                    i.address6 = six;
                }
            }
        }
        freeifaddrs(list);
    }
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
    if (probe >= 0 && ioctl(probe, SIOCGIFMTU, &request) == 0) {
        i.mtu = static_cast<std::uint32_t>(request.ifr_mtu);
    }
    if (probe >= 0) {
        close(probe);
    }
    return i;
}

}  // namespace

int main(int argc, char** argv) {
    Lab::Args args(argc, argv, Usage);
    Lab::Life life;
    std::string interfaceName, kind = "good";
    std::vector<Label> labels{Label{}};
    bool withInterface = false;
    std::optional<std::uint8_t> fields;
    while (args.Next()) {
        if (args.Common(life)) {
            continue;
        }
        const std::string_view flag = args.Flag();
        if (flag == "--if") {
            interfaceName = args.Text();
        } else if (flag == "--labels") {
            labels = ReadLabels(args.Text(), args);
        } else if (flag == "--interface") {
            withInterface = true;
        } else if (flag == "--fields") {
            fields = ReadFields(args.Text(), args);
        } else if (flag == "--kind") {
            kind = args.Text();
            constexpr std::array<const char*, 8> kinds = {
                "good",        "unannounced", "long-quote", "bad-checksum",
                "bad-version", "past-end",    "no-add-up",  "bad-interface"};
            if (std::find_if(kinds.begin(), kinds.end(),
                             [&](const char* k) { return kind == k; }) == kinds.end()) {
                args.Fail("--kind: unknown kind '" + kind + "'");
            }
        } else {
            args.Fail("unknown option " + std::string(flag));
        }
    }
    if (interfaceName.empty()) {
        args.Fail("--if is needed");
    }
    if (kind == "bad-interface" && !withInterface) {
        args.Fail("--kind bad-interface needs --interface");
    }
    if (fields && !withInterface) {
        args.Fail("--fields needs --interface");
    }
    Lab::Begin(life, "lab_mpls");

    const unsigned index = if_nametoindex(interfaceName.c_str());
    const int sniff = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IP));
    const int sniff6 =
        socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IPV6));
    const int raw = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    const int raw6 = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMPV6);
    if (index == 0 || sniff < 0 || sniff6 < 0 || raw < 0 || raw6 < 0) {
        std::fprintf(stderr, "lab_mpls: %s: %s\n", interfaceName.c_str(),
                     index == 0 ? "no such interface" : std::strerror(errno));
        return 1;
    }
    const int on = 1;
    for (const auto& [fd, protocol] : {std::pair{sniff, ETH_P_IP}, std::pair{sniff6, ETH_P_IPV6}}) {
        sockaddr_ll link{};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(static_cast<std::uint16_t>(protocol));
        link.sll_ifindex = static_cast<int>(index);
        setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &on, sizeof on);
        if (bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
            std::fprintf(stderr, "lab_mpls: bind to %s: %s\n", interfaceName.c_str(),
                         std::strerror(errno));
            return 1;
        }
    }
    // The lab drops every time exceeded this router sends but those with this mark.
    const int mark = 0x4d50;
    setsockopt(raw, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    setsockopt(raw6, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    // The raw sockets only send.
    const icmp_filter none{~0u};
    setsockopt(raw, SOL_RAW, ICMP_FILTER, &none, sizeof none);
    icmp6_filter none6{};
    ICMP6_FILTER_SETBLOCKALL(&none6);
    setsockopt(raw6, IPPROTO_ICMPV6, ICMP6_FILTER, &none6, sizeof none6);
    Interface described = Describe(interfaceName);
    described.fields = fields.value_or(described.fields);
    const Interface* interface = withInterface ? &described : nullptr;
    const Bytes structure4 = Structure(labels, interface, false, kind);
    const Bytes structure6 = Structure(labels, interface, true, kind);
    const bool announce = kind != "unannounced";
    const std::size_t padded = kind == "long-quote" ? LongQuotedDatagram : QuotedDatagram;
    Lab::Ready(life);

    std::array<std::uint8_t, 65536> frame{};
    while (!Lab::Ending()) {
        std::array<pollfd, 2> p{{{sniff, POLLIN, 0}, {sniff6, POLLIN, 0}}};
        if (Lab::PollUntil(p.data(), p.size(), Lab::Clock::time_point::max()) <= 0) {
            continue;
        }
        for (int n = 0; n < MaxFramesPerWake; ++n) {
            const ssize_t got = recv(sniff, frame.data(), frame.size(), 0);
            if (got < 0) {
                break;
            }
            const auto size = static_cast<std::size_t>(got);
            const std::size_t header = (frame[0] & 0x0f) * 4u;
            if (size < 20 || frame[0] >> 4 != 4 || frame[9] != IPPROTO_ICMP || frame[8] != 1 ||
                size < header + 8 || frame[header] != ICMP_ECHO) {
                continue;
            }
            in_addr_t from = 0;
            std::memcpy(&from, frame.data() + 12, 4);
            const std::size_t end =
                std::min<std::size_t>(size, static_cast<std::size_t>(frame[2] << 8 | frame[3]));
            if (!Lab::LabAddress(from) || end < header + 8) {
                continue;
            }
            Bytes message{ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0, 0};
            const Bytes body =
                Body(std::span(frame.data(), end), false, announce, padded, structure4);
            message.insert(message.end(), body.begin(), body.end());
            const std::uint16_t sum = Lab::Checksum(message);
            std::memcpy(message.data() + 2, &sum, 2);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = from;
            if (sendto(raw, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) < 0 &&
                errno != ENOBUFS && errno != EAGAIN) {
                std::fprintf(stderr, "lab_mpls: send: %s\n", std::strerror(errno));
            }
        }
        for (int n = 0; n < MaxFramesPerWake; ++n) {
            const ssize_t got = recv(sniff6, frame.data(), frame.size(), 0);
            if (got < 0) {
                break;
            }
            const auto size = static_cast<std::size_t>(got);
            // Our requests carry no extension header: ICMPv6 right after the 40 bytes.
            if (size < 48 || frame[0] >> 4 != 6 || frame[6] != IPPROTO_ICMPV6 || frame[7] != 1 ||
                frame[40] != ICMP6_ECHO_REQUEST) {
                continue;
            }
            in6_addr from{};
            std::memcpy(&from, frame.data() + 8, 16);
            const std::size_t end = std::min<std::size_t>(size, 40 + (frame[4] << 8 | frame[5]));
            if (!Lab::LabAddress6(from)) {
                continue;
            }
            // The kernel sums what a raw ICMPv6 socket sends.
            Bytes message{ICMP6_TIME_EXCEEDED, ICMP6_TIME_EXCEED_TRANSIT, 0, 0};
            const Bytes body =
                Body(std::span(frame.data(), end), true, announce, padded, structure6);
            message.insert(message.end(), body.begin(), body.end());
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = from;
            if (sendto(raw6, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to) < 0 &&
                errno != ENOBUFS && errno != EAGAIN) {
                std::fprintf(stderr, "lab_mpls: send6: %s\n", std::strerror(errno));
            }
        }
    }
    close(sniff);
    close(sniff6);
    close(raw);
    close(raw6);
    return 0;
}
