#pragma once

// The ICMP echo service: one socket of one family, many echo requests in flight on it, told
// apart by their sequence numbers; or one exchange at a time (SendAndWait), one reply record
// per request. The sockets themselves are in icmp_socket.h, the bytes in icmp_request.h and the
// decoders.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "probe/arrival_clock.h"
#include "probe/clock.h"
#include "probe/icmp_socket.h"
#include "probe/ip_address.h"
#include "probe/ip_status.h"
#include "probe/probe_answer.h"

namespace Pinger::Icmp {

// Longest data an echo request may carry.
inline constexpr std::size_t MaxRequestData = 32767;
// Longest wait for one reply.
inline constexpr std::chrono::milliseconds MaxTimeout{32767};

struct EchoRequest {
    IpAddress address;
    std::int32_t ttl = 0;
    std::string_view data;
    std::chrono::milliseconds timeout{0};
};

struct EchoReply {
    IpAddress Address;  // the node that answered, as it lies on the wire
    std::uint32_t Status = IpStatus::Success;
    std::uint32_t RoundTripTime = 0;  // whole milliseconds
};

// What the echo exchange needs of the service; the real one is IcmpEcho.
class EchoService {
  public:
    virtual ~EchoService() = default;
    // Sends one echo request and waits up to its timeout for the answer to it.
    virtual EchoReply SendAndWait(const EchoRequest& request) = 0;
};

enum class SocketKind { Datagram, Raw };

class IcmpEcho final : public EchoService {
  public:
    // An ICMP datagram ("ping") socket where the user's group may open one, else a raw ICMP
    // socket where the process has CAP_NET_RAW, else nullptr, and then `refusal` (when given)
    // says why, in French (IcmpPermissionHint). For IPv6, ICMPv6 sockets: the same
    // ping_group_range admits them. The socket sends to and hears from addresses of that one
    // family.
    static std::unique_ptr<IcmpEcho> Open(Pinger::Family family = Pinger::Family::IPv4,
                                          std::string* refusal = nullptr);

    ~IcmpEcho() override;
    IcmpEcho(const IcmpEcho&) = delete;
    IcmpEcho& operator=(const IcmpEcho&) = delete;

    SocketKind Kind() const { return kind_; }
    Pinger::Family AddressFamily() const { return family_.family; }
    EchoReply SendAndWait(const EchoRequest& request) override;

    // Several requests in flight on the one socket, told apart by their sequence numbers.
    // Answers already queued are handed to `early` before the send, so that none is lost.
    // Sends one echo request without waiting for its answer.
    ProbeSent Send(const IpAddress& destination, std::int32_t ttl, std::uint16_t sequence,
                   std::string_view data, std::vector<ProbeAnswer>& early);
    // Reads, without waiting, every answer to this socket's requests towards `destination`
    // already queued, each with the time it reached the host (the kernel's stamp). Returns a
    // time before which every message that arrived has been read.
    Clock::time_point Drain(const IpAddress& destination, std::vector<ProbeAnswer>& into);
    // Readable (or in error) when a message waits.
    int Fd() const { return socket_; }
    // A random first sequence, so that answers to an earlier socket's requests never match.
    std::uint16_t FirstSequence() const { return firstSequence_; }

  private:
    IcmpEcho(int socket, SocketKind kind, const IcmpFamily& family);
    // Waits until `until` for answers to this socket's requests towards `destination`. Returns
    // at once with whatever answers came; messages that answer none of ours are read and
    // dropped, however many arrive. Past `until` it reads on until everything that arrived
    // before `until` is read, as `readUpTo` (kept between calls) says.
    std::vector<ProbeAnswer> Receive(const IpAddress& destination, Clock::time_point until,
                                     Clock::time_point& readUpTo);
    // Reads the queue `flags` names, handing each message to `take`, at most MaxReadsPerWake.
    template <typename Take>
    int ReadQueue(int flags, Clock::time_point& last, Take take);
    std::uint16_t Identifier();
    // Each returns how many messages it read, of at most MaxReadsPerWake; `last` is when the
    // last of them arrived.
    int ReadErrors(const IpAddress& destination, std::vector<ProbeAnswer>& into,
                   Clock::time_point& last);
    int ReadMessages(const IpAddress& destination, std::vector<ProbeAnswer>& into,
                     Clock::time_point& last);

    int socket_;
    SocketKind kind_;
    const IcmpFamily& family_;
    std::uint16_t identifier_ = 0;  // chosen here on the raw socket; the kernel's on ping sockets
    bool identified_ = false;       // identifier_ is known (raw: always; ping: after a send)
    std::uint16_t firstSequence_ = 0;
    std::uint16_t sequence_ = 0;
    bool sent_ = false;                       // a request went out (or was tried) on this socket
    std::unique_ptr<std::uint8_t[]> buffer_;  // room for any packet
    // Where the wall clock's stamps fall on the monotonic clock, for each queue.
    ArrivalClock errorsArrive_;
    ArrivalClock messagesArrive_;
};

}  // namespace Pinger::Icmp
