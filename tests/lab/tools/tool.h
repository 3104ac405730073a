// What the lab's tools share: a bounded life (a lifetime, the lab's death, a stop signal), a
// file that tells the lab they are ready, command-line reading and the Internet checksum.
// The tools run as root inside lab namespaces and send only to the lab's own addresses.
#pragma once

#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Lab {

using Clock = std::chrono::steady_clock;

// The longest any wait may last, so that a stop signal or the lifetime's end is seen soon.
constexpr std::chrono::milliseconds LongestWait{100};

// The options every tool takes: --lifetime S (default 3600), --parent PID (exit when that process
// is no longer the parent), --ready FILE (created once the tool serves).
struct Life {
    int lifetimeSeconds = 3600;
    long parent = 0;
    std::string readyFile;
};

// Reads a command line: flags with values, in any order.
class Args {
  public:
    Args(int argc, char** argv, std::string usage);
    bool Next();  // moves to the next flag; false at the end
    std::string_view Flag() const { return flag_; }
    std::string Text();                      // the flag's value
    long Number(long lowest, long highest);  // the flag's value, in range
    in_addr Address();                       // a dotted IPv4 value
    in6_addr Address6();                     // an IPv6 value
    bool NextIsIpv6() const;                 // the flag's value is written as an IPv6 address
    bool Common(Life& life);                 // takes --lifetime, --parent, --ready
    [[noreturn]] void Fail(const std::string& why) const;

  private:
    std::vector<std::string> words_;
    std::size_t at_ = 0;
    std::string flag_;
    std::string usage_;
};

// Sets the parent-death signal, the stop signals and the deadline. Exits at once when the
// parent is already gone.
void Begin(const Life& life, const char* name);
// True once a stop signal came or the lifetime is over.
bool Ending();
// Waits for the descriptors until `due`, at most LongestWait and never past the lifetime.
// Returns poll's count (0: nothing came).
int PollUntil(pollfd* fds, std::size_t count, Clock::time_point due);
// Creates the ready file (empty when not asked for).
void Ready(const Life& life);

// One's-complement sum of the bytes, folded: the checksum of ICMP and IP headers.
std::uint16_t Checksum(std::span<const std::uint8_t> bytes);

std::string Dotted(in_addr address);

// The only addresses a lab tool may send to or listen on: 198.18.0.0/15 and loopback.
bool LabAddress(in_addr_t address);
// And for IPv6: 2001:2::/48 and loopback.
bool LabAddress6(const in6_addr& address);

}  // namespace Lab
