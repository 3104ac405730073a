#include "probe/icmp_echo.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "probe/error_text.h"
#include "probe/icmp6_decode.h"
#include "probe/small_files.h"
#include "probe/socket_address.h"

namespace Pinger::Icmp {

namespace {

// Bounds on every loop of an exchange; waits end at their deadline, however much comes.
constexpr int MaxReadsPerWake = 256;  // messages read before the clock is looked at again
constexpr int MaxSendAttempts = 4;    // sends interrupted by a signal or by a pending error
// Large enough for any IPv4 packet or ICMPv6 message, so that no message is ever cut.
constexpr std::size_t BufferSize = 65536;
constexpr std::size_t IcmpHeaderSize = 8;

std::string ErrorText(int error) {
    return Pinger::SystemErrorText(error);
}

std::string PingGroupRange() {
    const std::vector<std::string> range =
        Words(ReadSmallFile("/proc/sys/net/ipv4/ping_group_range"));
    if (range.size() < 2) {
        return "?";
    }
    return range[0] + " " + range[1];
}

std::string DatagramRefusal(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            // The user's groups all lie outside net.ipv4.ping_group_range (root included).
            return "les sockets ICMP « ping » sont refusés au groupe de l'utilisateur (gid " +
                   std::to_string(getegid()) + ", net.ipv4.ping_group_range = « " +
                   PingGroupRange() + " »)";
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT:
        case EAFNOSUPPORT:
            // Kernels built without ping sockets, and some containers.
            return "le système n'offre pas de sockets ICMP « ping » (" + ErrorText(error) + ")";
        default:
            return "socket ICMP « ping » impossible (" + ErrorText(error) + ")";
    }
}

std::string RawRefusal(int error) {
    switch (error) {
        case EPERM:
        case EACCES:
            return "le programme n'a pas la capacité CAP_NET_RAW qu'exige un socket ICMP brut";
        default:
            return "socket ICMP brut impossible (" + ErrorText(error) + ")";
    }
}

std::uint16_t Checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
    }
    if (bytes.size() % 2 != 0) {
        sum += static_cast<std::uint32_t>(bytes.back() << 8);
    }
    while (sum >> 16 != 0) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

void PutBe16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

struct StartValues {
    std::uint16_t identifier;
    std::uint16_t sequence;
};

// Both from one getrandom call: a std::random_device per value cost more than the socket.
StartValues RandomStart() {
    std::array<std::uint8_t, 4> bytes{};
    if (getrandom(bytes.data(), bytes.size(), GRND_NONBLOCK) !=
        static_cast<ssize_t>(bytes.size())) {
        // No entropy yet (early boot) or no getrandom: the values need only differ between
        // the handles of this host, so mix time, process and a counter.
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t mixed = static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()) ^
                              (static_cast<std::uint64_t>(getpid()) << 32) ^
                              counter.fetch_add(0x9e3779b97f4a7c15U, std::memory_order_relaxed);
        mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9U;
        mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebU;
        mixed ^= mixed >> 31;
        std::memcpy(bytes.data(), &mixed, bytes.size());
    }
    return {static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]),
            static_cast<std::uint16_t>((bytes[2] << 8) | bytes[3])};
}

void AllowFragments(int socket) {
    // Requests go out as IP fragments when they exceed the path MTU (no DF flag).
    const int value = IP_PMTUDISC_DONT;
    setsockopt(socket, IPPROTO_IP, IP_MTU_DISCOVER, &value, sizeof value);
}

int OpenDatagram(Family family) {
    const bool v6 = family == Family::IPv6;
    const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC,
                          v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
    if (fd < 0) {
        return -1;
    }
    // Without IP_RECVERR a ping socket never reports time-exceeded nor most unreachables.
    const int on = 1;
    if (setsockopt(fd, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_RECVERR : IP_RECVERR, &on,
                   sizeof on) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // IPv6 routers never fragment: a request larger than the path gets packet-too-big.
    if (!v6) {
        AllowFragments(fd);
    }
    return fd;
}

int OpenRaw(Family family) {
    if (family == Family::IPv6) {
        const int fd = socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        if (fd < 0) {
            return -1;
        }
        // As for ICMP: only the kinds that can answer an echo request; neighbour discovery,
        // router advertisements, redirects and multicast listener messages never come here.
        icmp6_filter filter{};
        ICMP6_FILTER_SETBLOCKALL(&filter);
        for (const int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG,
                               ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB}) {
            ICMP6_FILTER_SETPASS(type, &filter);
        }
        setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        return fd;
    }
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        return -1;
    }
    // A raw socket sees every ICMP message of the host: let through only the kinds that can
    // answer an echo request.
    icmp_filter filter{};
    filter.data = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) |
                    (1U << ICMP_TIME_EXCEEDED) | (1U << ICMP_PARAMETERPROB));
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    AllowFragments(fd);
    return fd;
}

// Socket filter instructions: a jump on equality, and a statement.
sock_filter jump(std::uint32_t value, std::uint8_t ifTrue, std::uint8_t ifFalse) {
    return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, ifTrue, ifFalse, value};
}

sock_filter statement(std::uint16_t code, std::uint32_t value) {
    return sock_filter{code, 0, 0, value};
}

// On a raw socket, lets the kernel drop what is not ours before it wakes us: only echo replies
// with our identifier, and errors quoting an echo request with our identifier, get through. A
// flood of foreign ICMP then costs the trace nothing.
void KeepOnlyOurIdentifier(int fd, std::uint16_t identifier) {
    std::array<sock_filter, 17> code{{
        statement(BPF_LDX | BPF_B | BPF_MSH, 0),     // 0: X = IP header length
        statement(BPF_LD | BPF_B | BPF_IND, 0),      // 1: A = ICMP type
        jump(ICMP_ECHOREPLY, 0, 2),                  // 2
        statement(BPF_LD | BPF_H | BPF_IND, 4),      // 3: A = echo identifier
        jump(identifier, 10, 11),                    // 4: keep / drop
        jump(ICMP_DEST_UNREACH, 2, 0),               // 5
        jump(ICMP_TIME_EXCEEDED, 1, 0),              // 6
        jump(ICMP_PARAMETERPROB, 0, 8),              // 7
        statement(BPF_LD | BPF_B | BPF_IND, 8),      // 8: quoted IP header's first byte
        statement(BPF_ALU | BPF_AND | BPF_K, 0x0f),  // 9
        statement(BPF_ALU | BPF_LSH | BPF_K, 2),     // 10: its length
        statement(BPF_ALU | BPF_ADD | BPF_X, 0),     // 11
        statement(BPF_MISC | BPF_TAX, 0),            // 12: X = both headers
        statement(BPF_LD | BPF_H | BPF_IND, 12),     // 13: the quoted echo's identifier
        jump(identifier, 0, 1),                      // 14
        statement(BPF_RET | BPF_K, 0xffff),          // 15: keep the whole packet
        statement(BPF_RET | BPF_K, 0),               // 16: drop
    }};
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    // Without the filter every message is still checked here, only at a higher cost.
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

// The same for a raw ICMPv6 socket, which reads messages without their IPv6 header: an error
// quotes the 40-byte IPv6 header of our request, then our echo header. ICMP6_FILTER has let
// through only echo replies and errors.
void KeepOnlyOurIdentifier6(int fd, std::uint16_t identifier) {
    // A load past the message's end drops it: a cut message is never ours.
    std::array<sock_filter, 8> code{{
        statement(BPF_LD | BPF_B | BPF_ABS, 0),   // 0: A = ICMPv6 type
        jump(ICMP6_ECHO_REPLY, 0, 2),             // 1
        statement(BPF_LD | BPF_H | BPF_ABS, 4),   // 2: A = echo identifier
        jump(identifier, 2, 3),                   // 3: keep / drop
        statement(BPF_LD | BPF_H | BPF_ABS, 52),  // 4: the quoted echo's identifier
        jump(identifier, 0, 1),                   // 5
        statement(BPF_RET | BPF_K, 0xffff),       // 6: keep the whole message
        statement(BPF_RET | BPF_K, 0),            // 7: drop
    }};
    const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
    setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

}  // namespace

// Room for one message of recvmsg: the packet into the socket's buffer, its sender and its
// ancillary data (an error queue's record, the arrival stamp).
struct IcmpEcho::Received {
    alignas(cmsghdr) std::array<char, 512> control{};
    sockaddr_storage from{};
    iovec io;
    msghdr message{};

    explicit Received(std::uint8_t* buffer) : io{buffer, BufferSize} {
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
    }
    Received(const Received&) = delete;
    Received& operator=(const Received&) = delete;
};

namespace {

void StampArrivals(int socket) {
    // Answers are judged by when they reached the host, not by when the trace read them.
    const int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// When the message reached the host, from the kernel's stamp on the message; now without one.
// The stamp is on the realtime clock: the distance back from now carries over.
Clock::time_point ArrivalTime(msghdr& message) {
    const auto now = Clock::now();
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS &&
            header->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
            const auto stamped = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds{stamp.tv_sec} + std::chrono::nanoseconds{stamp.tv_nsec}));
            const auto ago = std::chrono::system_clock::now() - stamped;
            return ago > std::chrono::system_clock::duration::zero()
                       ? now - std::chrono::duration_cast<Clock::duration>(ago)
                       : now;
        }
    }
    return now;
}

EchoReply Failure(std::uint32_t status) {
    return EchoReply{0, status, 0};
}

// The IPv4 address in a socket address of that family.
std::optional<HostAddress> Ipv4Of(const sockaddr_storage& address, socklen_t length) {
    if (length < sizeof(sockaddr_in) || address.ss_family != AF_INET) {
        return std::nullopt;
    }
    sockaddr_in v4{};
    std::memcpy(&v4, &address, sizeof v4);
    return static_cast<HostAddress>(v4.sin_addr.s_addr);
}

std::optional<Ipv6Bytes> Ipv6Of(const sockaddr_storage& address, socklen_t length) {
    if (length < sizeof(sockaddr_in6) || address.ss_family != AF_INET6) {
        return std::nullopt;
    }
    sockaddr_in6 v6{};
    std::memcpy(&v6, &address, sizeof v6);
    Ipv6Bytes bytes{};
    std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
    return bytes;
}

// An ICMPv6 match as the trace carries it; a link-local sender is in the destination's zone.
Arrival Arrival6(const Icmp6::Matched& matched, const IpAddress& destination,
                 Clock::time_point at) {
    const Ipv6Bytes& from = matched.answer.address;
    const bool none = std::all_of(from.begin(), from.end(), [](std::uint8_t b) { return b == 0; });
    return {
        matched.sequence,
        Answer{matched.answer.status,
               none ? IpAddress{} : IpAddress::V6(from, NeedsZone(from) ? destination.scope : 0)},
        at};
}

}  // namespace

std::unique_ptr<IcmpEcho> IcmpEcho::Open(Family family, std::string* refusal) {
    int fd = OpenDatagram(family);
    if (fd >= 0) {
        return std::unique_ptr<IcmpEcho>(new IcmpEcho(fd, SocketKind::Datagram, family));
    }
    const int datagramError = errno;
    fd = OpenRaw(family);
    if (fd >= 0) {
        return std::unique_ptr<IcmpEcho>(new IcmpEcho(fd, SocketKind::Raw, family));
    }
    const int rawError = errno;
    if (refusal != nullptr) {
        *refusal = DatagramRefusal(datagramError) + " ; " + RawRefusal(rawError);
    }
    return nullptr;
}

IcmpEcho::IcmpEcho(int socket, SocketKind kind, Family family)
    : socket_(socket),
      kind_(kind),
      family_(family),
      // Left unfilled: only the bytes a receive call reports are ever read.
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(BufferSize)) {
    const StartValues start = RandomStart();
    identifier_ = start.identifier;
    firstSequence_ = start.sequence;
    sequence_ = start.sequence;
    StampArrivals(socket_);
    if (kind_ == SocketKind::Raw) {
        identified_ = true;
        if (family_ == Family::IPv6) {
            KeepOnlyOurIdentifier6(socket_, identifier_);
        } else {
            KeepOnlyOurIdentifier(socket_, identifier_);
        }
    }
}

IcmpEcho::~IcmpEcho() {
    close(socket_);
}

void IcmpEcho::ClearSocketError() {
    // A raw socket takes errors quoting any ICMP packet of the host, even before its first
    // send; a pending one would fail the next send.
    int pending = 0;
    socklen_t length = sizeof pending;
    getsockopt(socket_, SOL_SOCKET, SO_ERROR, &pending, &length);
}

std::uint16_t IcmpEcho::Identifier() {
    // A ping socket is bound on its first send; its port is the identifier the kernel put in
    // our requests, and only answers carrying it are delivered here.
    if (!identified_ && sent_) {
        // sin_port and sin6_port lie at the same place.
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        sockaddr_in port{};
        if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            std::memcpy(&port, &local, sizeof port);
        }
        if (port.sin_port != 0) {
            identifier_ = ntohs(port.sin_port);
            identified_ = true;
        }
    }
    return identifier_;
}

template <typename Take>
int IcmpEcho::ReadQueue(int flags, Clock::time_point& last, Take take) {
    int read = 0;
    for (; read < MaxReadsPerWake; ++read) {
        Received received(buffer_.get());
        const ssize_t length = recvmsg(socket_, &received.message, flags | MSG_DONTWAIT);
        if (length < 0) {
            break;
        }
        last = ArrivalTime(received.message);
        take(received,
             std::span<const std::uint8_t>(buffer_.get(), static_cast<std::size_t>(length)), last);
    }
    return read;
}

int IcmpEcho::ReadErrors(const IpAddress& destination, std::vector<Arrival>& into,
                         Clock::time_point& last) {
    const bool v6 = family_ == Family::IPv6;
    return ReadQueue(
        MSG_ERRQUEUE, last,
        [&](Received& received, std::span<const std::uint8_t> quoted, Clock::time_point at) {
            const socklen_t named = received.message.msg_namelen;
            for (cmsghdr* header = CMSG_FIRSTHDR(&received.message); header != nullptr;
                 header = CMSG_NXTHDR(&received.message, header)) {
                if (header->cmsg_level != (v6 ? SOL_IPV6 : SOL_IP) ||
                    header->cmsg_type != (v6 ? IPV6_RECVERR : IP_RECVERR)) {
                    continue;
                }
                const std::span<const std::uint8_t> error(
                    reinterpret_cast<std::uint8_t*>(CMSG_DATA(header)),
                    header->cmsg_len - CMSG_LEN(0));
                if (v6) {
                    if (const auto matched = Icmp6::MatchErrorQueueMessage(
                            error, quoted, Ipv6Of(received.from, named), destination.bytes,
                            Identifier())) {
                        into.push_back(Arrival6(*matched, destination, at));
                        return;
                    }
                } else if (const auto matched =
                               MatchErrorQueueMessage(error, quoted, Ipv4Of(received.from, named),
                                                      destination.Host(), Identifier())) {
                    into.push_back({matched->sequence, matched->answer, at});
                    return;
                }
            }
        });
}

int IcmpEcho::ReadMessages(const IpAddress& destination, std::vector<Arrival>& into,
                           Clock::time_point& last) {
    return ReadQueue(
        0, last,
        [&](Received& received, std::span<const std::uint8_t> bytes, Clock::time_point at) {
            const socklen_t named = received.message.msg_namelen;
            if (family_ == Family::IPv6) {
                const auto from = Ipv6Of(received.from, named);
                if (!from) {
                    return;
                }
                const auto matched =
                    kind_ == SocketKind::Raw
                        ? Icmp6::MatchRawMessage(bytes, *from, destination.bytes, identifier_)
                        : Icmp6::MatchDatagramMessage(bytes, *from, destination.bytes,
                                                      Identifier());
                if (matched) {
                    into.push_back(Arrival6(*matched, destination, at));
                }
                return;
            }
            const auto matched =
                kind_ == SocketKind::Raw
                    ? MatchRawPacket(bytes, destination.Host(), identifier_)
                    : MatchDatagramMessage(bytes, Ipv4Of(received.from, named).value_or(0),
                                           destination.Host(), Identifier());
            if (matched) {
                into.push_back({matched->sequence, matched->answer, at});
            }
        });
}

Clock::time_point IcmpEcho::Drain(const IpAddress& destination, std::vector<Arrival>& into) {
    auto readUpTo = Clock::now();
    Clock::time_point last;
    if (kind_ == SocketKind::Datagram) {
        if (ReadErrors(destination, into, last) >= MaxReadsPerWake) {
            readUpTo = std::min(readUpTo, last);
        }
    } else {
        // A raw socket flags some ICMP errors as a socket error too; the message itself
        // still arrives in the receive queue.
        ClearSocketError();
    }
    if (ReadMessages(destination, into, last) >= MaxReadsPerWake) {
        readUpTo = std::min(readUpTo, last);
    }
    return readUpTo;
}

Sent IcmpEcho::Send(const IpAddress& destination, std::int32_t ttl, std::uint16_t sequence,
                    std::string_view data, std::vector<Arrival>& early) {
    if (ttl < 1 || ttl > 255) {
        return {IpStatus::BadOption, Clock::now()};
    }
    if (data.size() > MaxRequestData) {
        return {IpStatus::BadReq, Clock::now()};
    }
    // Errors already queued answer earlier requests: read them now, since one left unread
    // would fail this send.
    Clock::time_point last;
    if (kind_ == SocketKind::Datagram && sent_) {
        ReadErrors(destination, early, last);
    }
    ClearSocketError();
    const bool v6 = family_ == Family::IPv6;
    if (destination.family != family_) {
        return {IpStatus::BadDestination, Clock::now()};
    }
    const int value = ttl;
    if (setsockopt(socket_, v6 ? IPPROTO_IPV6 : IPPROTO_IP, v6 ? IPV6_UNICAST_HOPS : IP_TTL, &value,
                   sizeof value) != 0) {
        return {IpStatus::BadOption, Clock::now()};
    }

    std::vector<std::uint8_t> packet(IcmpHeaderSize + data.size());
    packet[0] = v6 ? ICMP6_ECHO_REQUEST : ICMP_ECHO;
    PutBe16(packet, 4, identifier_);  // replaced by the kernel's on a ping socket
    PutBe16(packet, 6, sequence);
    std::memcpy(packet.data() + IcmpHeaderSize, data.data(), data.size());
    // The kernel sums ICMPv6 itself: its checksum covers the addresses it chooses.
    if (!v6) {
        PutBe16(packet, 2, Checksum(packet));
    }

    sockaddr_storage to{};
    const socklen_t toLength = ToSocketAddress(destination, to);

    int error = 0;
    for (int attempt = 0; attempt < MaxSendAttempts; ++attempt) {
        const auto at = Clock::now();
        sent_ = true;
        if (sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   toLength) >= 0) {
            return {IpStatus::Success, at};
        }
        error = errno;
        if (error == EINTR) {
            continue;
        }
        // An error that came in since the queue was read fails one send: take it, try again.
        // A failure of our own (no route, message too long) fails every attempt.
        if (kind_ == SocketKind::Datagram) {
            ReadErrors(destination, early, last);
        }
        ClearSocketError();
    }
    return {error == EINTR ? IpStatus::GeneralFailure : StatusOfSendError(error), Clock::now()};
}

std::vector<Arrival> IcmpEcho::Receive(const IpAddress& destination, Clock::time_point until,
                                       std::span<const int> alsoWatch) {
    std::vector<Arrival> arrivals;
    std::array<pollfd, 4> watched{};
    const std::size_t count = 1 + std::min(alsoWatch.size(), watched.size() - 1);
    watched[0] = {socket_, POLLIN, 0};
    for (std::size_t i = 1; i < count; ++i) {
        watched[i] = {alsoWatch[i - 1], POLLIN, 0};
    }
    for (;;) {
        const auto now = Clock::now();
        if (now >= until) {
            return arrivals;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        const int ready = poll(watched.data(), count, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return arrivals;
        }
        Drain(destination, arrivals);
        if (!arrivals.empty()) {
            return arrivals;
        }
        for (std::size_t i = 1; i < count; ++i) {
            if (watched[i].revents != 0) {
                return arrivals;
            }
        }
    }
}

EchoReply IcmpEcho::SendAndWait(const EchoRequest& request) {
    const auto timeout = std::clamp(request.timeout, std::chrono::milliseconds{0}, MaxTimeout);
    const std::uint16_t sequence = ++sequence_;
    // Send reads what is already queued into `arrivals`: answers to earlier requests, which
    // the loop below drops.
    std::vector<Arrival> arrivals;
    const Sent sent = Send(request.address, request.ttl, sequence, request.data, arrivals);
    if (sent.status != IpStatus::Success) {
        return Failure(sent.status);
    }
    const auto deadline = sent.at + timeout;
    // Bounded by the deadline: Receive comes back empty only once it has passed.
    for (arrivals.clear(); Clock::now() < deadline; arrivals.clear()) {
        arrivals = Receive(request.address, deadline, {});
        for (const Arrival& arrival : arrivals) {
            // A local error names no request; it can only be this one's.
            if (!arrival.sequence || *arrival.sequence == sequence) {
                const auto elapsed =
                    std::chrono::floor<std::chrono::milliseconds>(arrival.at - sent.at);
                return EchoReply{
                    arrival.answer.address, arrival.answer.status,
                    static_cast<std::uint32_t>(std::max<std::int64_t>(0, elapsed.count()))};
            }
        }
        if (arrivals.empty()) {
            break;
        }
    }
    return Failure(IpStatus::ReqTimedOut);
}

}  // namespace Pinger::Icmp
