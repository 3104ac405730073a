#include "probe/icmp_echo.h"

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

#include "probe/icmp_access.h"
#include "probe/icmp_decode.h"
#include "probe/socket_address.h"

namespace Pinger::Icmp {

namespace {

// Bounds on every loop of an exchange; waits end at their deadline, however much comes.
constexpr int MaxReadsPerWake = 256;  // messages read before the clock is looked at again
constexpr int MaxSendAttempts = 4;    // sends interrupted by a signal or by a pending error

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

EchoReply Failure(std::uint32_t status) {
    return EchoReply{0, status, 0};
}

// A decoded answer as the trace carries it: when it arrived, and a link-local sender in the
// destination's zone (the decoders see no zone).
ProbeAnswer Arrived(ProbeAnswer answer, const IpAddress& destination, Clock::time_point at) {
    IpAddress& from = answer.answer.address;
    if (from.IsV6() && NeedsZone(from.bytes)) {
        from.scope = destination.scope;
    }
    answer.at = at;
    return answer;
}

}  // namespace

std::unique_ptr<IcmpEcho> IcmpEcho::Open(Family family, std::string* refusal) {
    const IcmpFamily& rules = IcmpFamilyOf(family);
    int fd = OpenDatagramSocket(rules);
    if (fd >= 0) {
        return std::unique_ptr<IcmpEcho>(new IcmpEcho(fd, SocketKind::Datagram, rules));
    }
    const int datagramError = errno;
    fd = OpenRawSocket(rules);
    if (fd >= 0) {
        return std::unique_ptr<IcmpEcho>(new IcmpEcho(fd, SocketKind::Raw, rules));
    }
    if (refusal != nullptr) {
        *refusal = IcmpSocketRefusal(datagramError, errno);
    }
    return nullptr;
}

IcmpEcho::IcmpEcho(int socket, SocketKind kind, const IcmpFamily& family)
    : socket_(socket),
      kind_(kind),
      family_(family),
      // Left unfilled: only the bytes a receive call reports are ever read.
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(MessageRoom)) {
    const StartValues start = RandomStart();
    identifier_ = start.identifier;
    firstSequence_ = start.sequence;
    sequence_ = start.sequence;
    StampArrivals(socket_);
    if (kind_ == SocketKind::Raw) {
        identified_ = true;
        family_.keepOnlyIdentifier(socket_, identifier_);
    }
}

IcmpEcho::~IcmpEcho() {
    close(socket_);
}

std::uint16_t IcmpEcho::Identifier() {
    // A ping socket is bound on its first send; only answers carrying its identifier are
    // delivered here.
    if (!identified_ && sent_) {
        if (const auto bound = BoundIdentifier(socket_)) {
            identifier_ = *bound;
            identified_ = true;
        }
    }
    return identifier_;
}

template <typename Take>
int IcmpEcho::ReadQueue(int flags, Clock::time_point& last, Take take) {
    ArrivalClock& clock = flags == MSG_ERRQUEUE ? errorsArrive_ : messagesArrive_;
    int read = 0;
    for (; read < MaxReadsPerWake; ++read) {
        ReceivedMessage received(buffer_.get());
        // Sampled before the read: what it finds arrived after, and when it finds nothing,
        // nothing read later arrived before.
        const auto now = Clock::now();
        const auto wall = ArrivalClock::Wall::now();
        const ssize_t length = recvmsg(socket_, &received.message, flags | MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                clock.Drained(now, wall);
            }
            break;
        }
        last = ArrivalTime(received.message, clock, Clock::now(), ArrivalClock::Wall::now());
        take(received,
             std::span<const std::uint8_t>(buffer_.get(), static_cast<std::size_t>(length)), last);
    }
    return read;
}

int IcmpEcho::ReadErrors(const IpAddress& destination, std::vector<ProbeAnswer>& into,
                         Clock::time_point& last) {
    return ReadQueue(
        MSG_ERRQUEUE, last,
        [&](ReceivedMessage& received, std::span<const std::uint8_t> quoted, Clock::time_point at) {
            const socklen_t named = received.message.msg_namelen;
            for (cmsghdr* header = CMSG_FIRSTHDR(&received.message); header != nullptr;
                 header = CMSG_NXTHDR(&received.message, header)) {
                if (header->cmsg_level != family_.level ||
                    header->cmsg_type != family_.receiveErrors) {
                    continue;
                }
                const std::span<const std::uint8_t> error(
                    reinterpret_cast<std::uint8_t*>(CMSG_DATA(header)),
                    header->cmsg_len - CMSG_LEN(0));
                if (const auto matched = family_.matchError(error, quoted, received.from, named,
                                                            destination, Identifier())) {
                    into.push_back(Arrived(*matched, destination, at));
                    return;
                }
            }
        });
}

int IcmpEcho::ReadMessages(const IpAddress& destination, std::vector<ProbeAnswer>& into,
                           Clock::time_point& last) {
    const MatchMessage match = kind_ == SocketKind::Raw ? family_.matchRaw : family_.matchDatagram;
    return ReadQueue(
        0, last,
        [&](ReceivedMessage& received, std::span<const std::uint8_t> bytes, Clock::time_point at) {
            if (const auto matched = match(bytes, received.from, received.message.msg_namelen,
                                           destination, Identifier())) {
                into.push_back(Arrived(*matched, destination, at));
            }
        });
}

Clock::time_point IcmpEcho::Drain(const IpAddress& destination, std::vector<ProbeAnswer>& into) {
    auto readUpTo = Clock::now();
    Clock::time_point last;
    if (kind_ == SocketKind::Datagram) {
        if (ReadErrors(destination, into, last) >= MaxReadsPerWake) {
            readUpTo = std::min(readUpTo, last);
        }
    } else {
        // A raw socket flags some ICMP errors as a socket error too; the message itself
        // still arrives in the receive queue.
        ClearSocketError(socket_);
    }
    if (ReadMessages(destination, into, last) >= MaxReadsPerWake) {
        readUpTo = std::min(readUpTo, last);
    }
    return readUpTo;
}

ProbeSent IcmpEcho::Send(const IpAddress& destination, std::int32_t ttl, std::uint16_t sequence,
                         std::string_view data, std::vector<ProbeAnswer>& early) {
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
    // A raw socket takes errors quoting any ICMP packet of the host, even before its first
    // send; a pending one would fail this send.
    ClearSocketError(socket_);
    if (destination.family != family_.family) {
        return {IpStatus::BadDestination, Clock::now()};
    }
    const int value = ttl;
    if (setsockopt(socket_, family_.level, family_.hopLimit, &value, sizeof value) != 0) {
        return {IpStatus::BadOption, Clock::now()};
    }

    // The identifier is replaced by the kernel's on a ping socket.
    const std::vector<std::uint8_t> packet = family_.request(identifier_, sequence, data);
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
        ClearSocketError(socket_);
    }
    if (error == EINTR) {
        return {IpStatus::GeneralFailure, Clock::now()};
    }
    return {StatusOfSendError(error), Clock::now(), CauseOfSendError(error)};
}

std::vector<ProbeAnswer> IcmpEcho::Receive(const IpAddress& destination, Clock::time_point until,
                                           Clock::time_point& readUpTo) {
    std::vector<ProbeAnswer> arrivals;
    pollfd watched{socket_, POLLIN, 0};
    for (;;) {
        const auto now = Clock::now();
        if (now >= until) {
            // Past the deadline, what came before it may still wait unread behind a flood.
            if (readUpTo >= until) {
                return arrivals;
            }
        } else {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
            const int ready = poll(&watched, 1, static_cast<int>(wait.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return arrivals;
            }
        }
        readUpTo = Drain(destination, arrivals);
        if (!arrivals.empty()) {
            return arrivals;
        }
    }
}

EchoReply IcmpEcho::SendAndWait(const EchoRequest& request) {
    const auto timeout = std::clamp(request.timeout, std::chrono::milliseconds{0}, MaxTimeout);
    const std::uint16_t sequence = ++sequence_;
    // Send reads what is already queued into `arrivals`: answers to earlier requests, which
    // the loop below drops.
    std::vector<ProbeAnswer> arrivals;
    const ProbeSent sent = Send(request.address, request.ttl, sequence, request.data, arrivals);
    if (sent.status != IpStatus::Success) {
        return Failure(sent.status);
    }
    const auto deadline = sent.at + timeout;
    // Bounded by the deadline: Receive comes back empty only once it has passed and everything
    // that arrived before it has been read.
    for (auto readUpTo = Clock::time_point::min();;) {
        arrivals = Receive(request.address, deadline, readUpTo);
        for (const ProbeAnswer& arrival : arrivals) {
            // A local error names no request; it can only be this one's. Judged by when it
            // arrived, not by when it was read.
            if ((!arrival.sequence || *arrival.sequence == sequence) && arrival.at < deadline) {
                const auto elapsed =
                    std::chrono::floor<std::chrono::milliseconds>(arrival.at - sent.at);
                return EchoReply{
                    arrival.answer.address, arrival.answer.status,
                    static_cast<std::uint32_t>(std::max<std::int64_t>(0, elapsed.count()))};
            }
        }
        if (arrivals.empty() || readUpTo >= deadline) {
            break;
        }
    }
    return Failure(IpStatus::ReqTimedOut);
}

}  // namespace Pinger::Icmp
