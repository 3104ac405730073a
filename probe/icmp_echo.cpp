#include "probe/icmp_echo.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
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
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include "probe/error_text.h"
#include "probe/icmp_access.h"

namespace Pinger::Icmp {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds on every loop of an exchange.
constexpr int MaxMessagesPerExchange = 4096;  // foreign messages read before giving up
constexpr int MaxDrained = 64;                // stale errors dropped before a send
constexpr int MaxSendAttempts = 4;            // sends interrupted by a signal
// Large enough for any IPv4 packet, so that no message is ever cut.
constexpr std::size_t BufferSize = 65536;
constexpr std::size_t IcmpHeaderSize = 8;

std::string ErrorText(int error) {
    return Pinger::SystemErrorText(error);
}

std::string PingGroupRange() {
    std::ifstream file("/proc/sys/net/ipv4/ping_group_range");
    std::string low;
    std::string high;
    if (!(file >> low >> high)) {
        return "?";
    }
    return low + " " + high;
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

int OpenDatagram() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        return -1;
    }
    // Without IP_RECVERR a ping socket never reports time-exceeded nor most unreachables.
    const int on = 1;
    if (setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    AllowFragments(fd);
    return fd;
}

int OpenRaw() {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        return -1;
    }
    // A raw socket sees every ICMP message of the host: let through only the kinds that can
    // answer an echo request.
    icmp_filter filter{};
    filter.data =
        ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_SOURCE_QUENCH) |
          (1U << ICMP_TIME_EXCEEDED) | (1U << ICMP_PARAMETERPROB));
    setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    AllowFragments(fd);
    return fd;
}

EchoReply Failure(std::uint32_t status) {
    return EchoReply{0, status, 0};
}

}  // namespace

std::unique_ptr<IcmpEcho> IcmpEcho::Open() {
    int fd = OpenDatagram();
    if (fd >= 0) {
        RecordIcmpAccess({});
        return std::unique_ptr<IcmpEcho>(new IcmpEcho(fd, SocketKind::Datagram));
    }
    const int datagramError = errno;
    fd = OpenRaw();
    if (fd >= 0) {
        RecordIcmpAccess({});
        return std::unique_ptr<IcmpEcho>(new IcmpEcho(fd, SocketKind::Raw));
    }
    const int rawError = errno;
    RecordIcmpAccess(DatagramRefusal(datagramError) + " ; " + RawRefusal(rawError));
    return nullptr;
}

IcmpEcho::IcmpEcho(int socket, SocketKind kind)
    : socket_(socket),
      kind_(kind),
      // Left unfilled: only the bytes a receive call reports are ever read.
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(BufferSize)) {
    const StartValues start = RandomStart();
    identifier_ = start.identifier;
    sequence_ = start.sequence;
}

IcmpEcho::~IcmpEcho() {
    close(socket_);
}

void IcmpEcho::DrainPending() {
    // An error left in the queue would make the next send fail. A ping socket that has sent
    // nothing has no port yet, so no error can have reached it: skip the calls then.
    if (kind_ == SocketKind::Datagram && !sent_) {
        return;
    }
    if (kind_ == SocketKind::Datagram) {
        std::array<std::uint8_t, 512> data{};
        std::array<char, 512> control{};
        for (int i = 0; i < MaxDrained; ++i) {
            iovec io{data.data(), data.size()};
            msghdr message{};
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control.data();
            message.msg_controllen = control.size();
            if (recvmsg(socket_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
                break;
            }
        }
    }
    // Clear the socket error too: a raw socket takes errors quoting any ICMP packet of the
    // host, even before its first send.
    int pending = 0;
    socklen_t length = sizeof pending;
    getsockopt(socket_, SOL_SOCKET, SO_ERROR, &pending, &length);
}

std::uint16_t IcmpEcho::BoundIdentifier() const {
    // A ping socket is bound on its first send; its port is the identifier the kernel put in
    // our request, and only answers carrying it are delivered here.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

bool IcmpEcho::ReadError(const ProbeKey& probe, Answer& answer) {
    std::array<char, 512> control{};
    sockaddr_in from{};
    iovec io{buffer_.get(), BufferSize};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    const ssize_t length = recvmsg(socket_, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (length < 0) {
        return false;
    }
    std::optional<HostAddress> destination;
    if (message.msg_namelen >= sizeof from && from.sin_family == AF_INET) {
        destination = static_cast<HostAddress>(from.sin_addr.s_addr);
    }
    const std::span<const std::uint8_t> quoted(buffer_.get(), static_cast<std::size_t>(length));
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_IP || header->cmsg_type != IP_RECVERR) {
            continue;
        }
        const std::span<const std::uint8_t> error(
            reinterpret_cast<std::uint8_t*>(CMSG_DATA(header)), header->cmsg_len - CMSG_LEN(0));
        if (auto decoded = DecodeErrorQueueMessage(error, quoted, destination, probe)) {
            answer = *decoded;
            return true;
        }
    }
    return false;
}

bool IcmpEcho::ReadMessage(const ProbeKey& probe, Answer& answer) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t length = recvfrom(socket_, buffer_.get(), BufferSize, MSG_DONTWAIT,
                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (length < 0) {
        return false;
    }
    const std::span<const std::uint8_t> bytes(buffer_.get(), static_cast<std::size_t>(length));
    const auto decoded =
        kind_ == SocketKind::Raw
            ? DecodeRawPacket(bytes, probe)
            : DecodeDatagramMessage(bytes, static_cast<HostAddress>(from.sin_addr.s_addr), probe);
    if (!decoded) {
        return false;
    }
    answer = *decoded;
    return true;
}

EchoReply IcmpEcho::SendAndWait(const EchoRequest& request) {
    if (request.ttl < 1 || request.ttl > 255) {
        return Failure(IpStatus::BadOption);
    }
    if (request.data.size() > MaxRequestData) {
        return Failure(IpStatus::BadReq);
    }
    const auto timeout = std::clamp(request.timeout, std::chrono::milliseconds{0}, MaxTimeout);

    DrainPending();
    const int ttl = request.ttl;
    if (setsockopt(socket_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        return Failure(IpStatus::BadOption);
    }

    ++sequence_;
    std::vector<std::uint8_t> packet(IcmpHeaderSize + request.data.size());
    packet[0] = ICMP_ECHO;
    PutBe16(packet, 4, identifier_);  // replaced by the kernel's on a ping socket
    PutBe16(packet, 6, sequence_);
    std::memcpy(packet.data() + IcmpHeaderSize, request.data.data(), request.data.size());
    PutBe16(packet, 2, Checksum(packet));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = static_cast<in_addr_t>(request.address);

    const auto start = Clock::now();
    sent_ = true;
    ssize_t sent = -1;
    for (int attempt = 0; attempt < MaxSendAttempts && sent < 0; ++attempt) {
        sent = sendto(socket_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to);
        if (sent < 0 && errno != EINTR) {
            return Failure(StatusOfSendError(errno));
        }
    }
    if (sent < 0) {
        return Failure(IpStatus::GeneralFailure);
    }

    const ProbeKey probe{request.address,
                         kind_ == SocketKind::Datagram ? BoundIdentifier() : identifier_,
                         sequence_};
    const auto deadline = start + timeout;
    for (int read = 0; read < MaxMessagesPerExchange; ++read) {
        const auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd watched{socket_, POLLIN, 0};
        const int ready = poll(&watched, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return Failure(IpStatus::GeneralFailure);
        }
        if (ready == 0) {
            break;
        }
        Answer answer;
        bool answered = false;
        if ((watched.revents & POLLERR) != 0) {
            if (kind_ == SocketKind::Datagram) {
                answered = ReadError(probe, answer);
            } else {
                // A raw socket flags some ICMP errors as a socket error too; the message
                // itself still arrives in the receive queue.
                int pending = 0;
                socklen_t length = sizeof pending;
                getsockopt(socket_, SOL_SOCKET, SO_ERROR, &pending, &length);
            }
        }
        if (!answered && (watched.revents & POLLIN) != 0) {
            answered = ReadMessage(probe, answer);
        }
        if (answered) {
            const auto elapsed =
                std::chrono::floor<std::chrono::milliseconds>(Clock::now() - start);
            return EchoReply{
                answer.address, answer.status,
                static_cast<std::uint32_t>(std::max<std::int64_t>(0, elapsed.count()))};
        }
    }
    return Failure(IpStatus::ReqTimedOut);
}

}  // namespace Pinger::Icmp
