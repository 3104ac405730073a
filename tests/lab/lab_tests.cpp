// The lab's features as the trace tests rely on them, seen from the client namespace with a
// raw ICMP socket and the system resolver. Each suite runs in the lab its CMake entry builds.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/lab_env.h"

namespace {

using LabEnv::Env;
using LabEnv::Words;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::uint8_t EchoReply = 0, SourceQuench = 4, EchoRequest = 8, TimeExceeded = 11;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

std::string Dotted(in_addr_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr bytes{address};
    inet_ntop(AF_INET, &bytes, text, sizeof text);
    return text;
}

// One ICMP message received, with the echo header it carries or quotes.
struct Message {
    std::string from;
    std::uint8_t type = 0, code = 0;
    int id = -1, seq = -1;  // the echo's, or the quoted echo request's
    std::string quotedTo;   // the quoted datagram's destination
    std::string data;       // an echo's data
    Clock::time_point at;
};

// A raw ICMP socket: sends echo requests, and sees every ICMP message the client gets.
class Icmp {
  public:
    Icmp() : fd_(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP)) {
        EXPECT_GE(fd_, 0) << "raw ICMP socket: " << std::strerror(errno);
        const int buffer = 4 << 20;
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    }
    ~Icmp() { close(fd_); }
    Icmp(const Icmp&) = delete;
    Icmp& operator=(const Icmp&) = delete;

    void Send(const std::string& to, int ttl, std::uint16_t id, std::uint16_t seq,
              const std::string& data = "pelorin lab probe") {
        std::vector<std::uint8_t> packet{EchoRequest,
                                         0,
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(id >> 8),
                                         static_cast<std::uint8_t>(id),
                                         static_cast<std::uint8_t>(seq >> 8),
                                         static_cast<std::uint8_t>(seq)};
        packet.insert(packet.end(), data.begin(), data.end());
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < packet.size(); i += 2) {
            sum += static_cast<std::uint32_t>(packet[i] << 8 |
                                              (i + 1 < packet.size() ? packet[i + 1] : 0));
        }
        while (sum >> 16) {
            sum = (sum & 0xffff) + (sum >> 16);
        }
        packet[2] = static_cast<std::uint8_t>(~sum >> 8);
        packet[3] = static_cast<std::uint8_t>(~sum);
        setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, to.c_str(), &address.sin_addr);
        ASSERT_EQ(sendto(fd_, packet.data(), packet.size(), 0,
                         reinterpret_cast<sockaddr*>(&address), sizeof address),
                  static_cast<ssize_t>(packet.size()))
            << std::strerror(errno);
    }

    // The next message before the deadline, other than our own requests.
    std::optional<Message> Receive(Clock::time_point deadline) {
        std::array<std::uint8_t, 2048> buffer{};
        for (int n = 0; n < 1'000'000; ++n) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() < 0 || poll(&p, 1, static_cast<int>(left.count())) != 1) {
                return std::nullopt;
            }
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got = recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&from), &size);
            const std::size_t ip = (buffer[0] & 0x0f) * 4u;
            if (got < static_cast<ssize_t>(ip + 8)) {
                continue;
            }
            const std::uint8_t* icmp = buffer.data() + ip;
            const auto end = buffer.data() + got;
            Message m;
            m.at = Clock::now();
            m.from = Dotted(from.sin_addr.s_addr);
            m.type = icmp[0];
            m.code = icmp[1];
            if (m.type == EchoRequest) {
                continue;
            }
            const std::uint8_t* echo = icmp;
            if (m.type != EchoReply) {
                // An error: the datagram it quotes follows the error's first 8 bytes.
                const std::uint8_t* quoted = icmp + 8;
                const std::size_t quotedIp = end > quoted ? (quoted[0] & 0x0f) * 4u : 0;
                echo = nullptr;
                if (quotedIp >= 20 && quoted + quotedIp + 8 <= end) {
                    in_addr_t to = 0;
                    std::memcpy(&to, quoted + 16, 4);
                    m.quotedTo = Dotted(to);
                    if (quoted[9] == IPPROTO_ICMP && quoted[quotedIp] == EchoRequest) {
                        echo = quoted + quotedIp;
                    }
                }
            } else {
                m.data.assign(reinterpret_cast<const char*>(icmp + 8), end - (icmp + 8));
            }
            if (echo != nullptr) {
                m.id = echo[4] << 8 | echo[5];
                m.seq = echo[6] << 8 | echo[7];
            }
            return m;
        }
        return std::nullopt;
    }

    // Everything until the deadline.
    std::vector<Message> ReceiveAll(Clock::time_point deadline) {
        std::vector<Message> out;
        while (auto m = Receive(deadline)) {
            out.push_back(*m);
        }
        return out;
    }

  private:
    int fd_;
};

// An identifier for our requests, unlike any other process's here.
std::uint16_t OwnId() {
    return static_cast<std::uint16_t>(getpid() ^ 0x5a5a);
}

struct Lab {
    std::vector<std::string> routers = Words(Env("PELORIN_LAB_ROUTERS"));
    std::vector<std::string> names = Words(Env("PELORIN_LAB_ROUTER_NAMES"));
    std::string target = Env("PELORIN_LAB_TARGET");
    std::string targetName = Env("PELORIN_LAB_TARGET_NAME");
    // Hop k's address: router k, or the target one hop past the last router.
    std::string Hop(std::size_t k) const { return k <= routers.size() ? routers[k - 1] : target; }
};

// ---- Hop delay -----------------------------------------------------------------------------

long long HopDelay() {
    return std::atoll(Env("PELORIN_LAB_HOP_DELAY_MS").c_str());
}

TEST(HopDelay, EachHopIsOneDelayFartherThanTheOneBefore) {
    const Lab lab;
    const long long ms = HopDelay();
    ASSERT_GE(ms, 50) << "this suite needs a lab with --hop-delay 50 or more";
    Icmp icmp;
    std::uint16_t seq = 0;
    for (std::size_t k = 1; k <= lab.routers.size() + 1; ++k) {
        std::vector<long long> rtts;
        for (int i = 0; i < 3; ++i) {
            const auto sent = Clock::now();
            icmp.Send(lab.target, static_cast<int>(k), OwnId(), ++seq);
            const auto m = icmp.Receive(sent + milliseconds(ms * static_cast<long long>(k) + 3000));
            ASSERT_TRUE(m) << "no answer from hop " << k;
            EXPECT_EQ(m->from, lab.Hop(k));
            EXPECT_EQ(m->type, k <= lab.routers.size() ? TimeExceeded : EchoReply);
            EXPECT_EQ(m->seq, seq);
            rtts.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(m->at - sent).count());
        }
        std::sort(rtts.begin(), rtts.end());
        const long long median = rtts[1] / 1000;
        const long long want = ms * static_cast<long long>(k);
        // No packet leaves early; late only by what a busy machine adds, the median says.
        EXPECT_GE(rtts[0] / 1000, want - 1) << "hop " << k;
        EXPECT_LT(median, want + ms) << "hop " << k;
    }
}

TEST(HopDelay, ManyInFlightAreNeitherReorderedNorLost) {
    const Lab lab;
    const long long ms = HopDelay();
    ASSERT_GE(ms, 50);
    const std::size_t hops = lab.routers.size() + 1;
    constexpr int Probes = 48;
    Icmp icmp;
    const auto sent = Clock::now();
    for (int seq = 0; seq < Probes; ++seq) {
        icmp.Send(lab.target, 1 + seq % static_cast<int>(hops), OwnId(),
                  static_cast<std::uint16_t>(seq));
    }
    std::vector<Message> got;
    for (const Message& m :
         icmp.ReceiveAll(sent + milliseconds(ms * static_cast<long long>(hops) + 2000))) {
        if (m.id == OwnId()) {
            got.push_back(m);
        }
    }
    ASSERT_EQ(got.size(), static_cast<std::size_t>(Probes));
    // Hop by hop, 'ms' apart, and within a hop in the order sent.
    std::vector<std::pair<int, int>> order, want;
    for (const Message& m : got) {
        const int hop = 1 + m.seq % static_cast<int>(hops);
        order.emplace_back(hop, m.seq);
        EXPECT_EQ(m.from, lab.Hop(static_cast<std::size_t>(hop))) << "seq " << m.seq;
        EXPECT_GE(std::chrono::duration_cast<milliseconds>(m.at - sent).count(), hop * ms - 1)
            << "seq " << m.seq;
    }
    want = order;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(order, want);
}

// ---- Names from the lab's name server -------------------------------------------------------

std::vector<std::string> Forward(const std::string& name, int* error = nullptr) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (error) {
        *error = rc;
    }
    std::vector<std::string> out;
    for (const addrinfo* a = rc == 0 ? list : nullptr; a; a = a->ai_next) {
        out.push_back(Dotted(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    }
    if (list) {
        freeaddrinfo(list);
    }
    return out;
}

// The name of an address, or "" with the resolver's error.
std::string Reverse(const std::string& dotted, int* error = nullptr) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, dotted.c_str(), &address.sin_addr);
    char host[NI_MAXHOST] = {};
    const int rc = getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host,
                               sizeof host, nullptr, 0, NI_NAMEREQD);
    if (error) {
        *error = rc;
    }
    return rc == 0 ? host : "";
}

std::string ReverseName(const std::string& dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
    return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
           std::to_string(b[0]) + ".in-addr.arpa";
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The name server's log lines, without their times.
std::vector<std::string> DnsLog() {
    std::vector<std::string> out;
    std::istringstream in(Slurp(Env("PELORIN_LAB_DNS_LOG")));
    for (std::string line; std::getline(in, line);) {
        out.push_back(line.substr(line.find(' ') + 1));
    }
    return out;
}

bool Logged(const std::string& line) {
    const auto log = DnsLog();
    return std::find(log.begin(), log.end(), line) != log.end();
}

TEST(Dns, NamesAndAddressesComeFromTheNameServer) {
    const Lab lab;
    ASSERT_EQ(lab.routers.size(), 3u);
    ASSERT_FALSE(Env("PELORIN_LAB_DNS_LOG").empty()) << "this suite needs a lab with --dns";
    const std::string hosts = Slurp("/etc/hosts");
    EXPECT_EQ(hosts.find(lab.target), std::string::npos) << hosts;
    EXPECT_EQ(hosts.find("r1.pelorin.lab"), std::string::npos) << hosts;

    std::vector<std::pair<std::string, std::string>> named;
    for (std::size_t k = 0; k < lab.routers.size(); ++k) {
        named.emplace_back(lab.routers[k], lab.names[k]);
    }
    named.emplace_back(lab.target, lab.targetName);
    for (const auto& [address, name] : named) {
        EXPECT_EQ(Forward(name), std::vector<std::string>{address}) << name;
        EXPECT_TRUE(Logged("A " + name + " answer " + address)) << name;
        if (address != lab.routers[1]) {  // router 2's reverse name is silent here
            EXPECT_EQ(Reverse(address), name);
            EXPECT_TRUE(Logged("PTR " + ReverseName(address) + " answer " + name));
        }
    }
}

TEST(Dns, UnknownNamesAreNxdomainAndTheHostsFileStillComesFirst) {
    int error = 0;
    EXPECT_TRUE(Forward("nowhere.pelorin.lab", &error).empty());
    EXPECT_EQ(error, EAI_NONAME);
    EXPECT_TRUE(Logged("A nowhere.pelorin.lab nxdomain"));
    EXPECT_EQ(Reverse("198.18.77.7", &error), "");
    EXPECT_EQ(error, EAI_NONAME);
    EXPECT_TRUE(Logged("PTR 7.77.18.198.in-addr.arpa nxdomain"));

    // A --host line: answered by the hosts file, never asked of the server.
    EXPECT_EQ(Forward("hosts.pelorin.lab"), std::vector<std::string>{"198.18.9.9"});
    for (const std::string& line : DnsLog()) {
        EXPECT_EQ(line.find("A hosts.pelorin.lab"), std::string::npos) << line;
    }
}

TEST(Dns, SilentRouterReverseNameIsNeverAnswered) {
    const Lab lab;
    ASSERT_GE(lab.routers.size(), 2u);
    int error = 0;
    const auto start = Clock::now();
    EXPECT_EQ(Reverse(lab.routers[1], &error), "");
    // No answer at all: the resolver gave up after its timeout (timeout:1 attempts:1).
    EXPECT_GE(MsSince(start), 950);
    EXPECT_NE(error, 0);
    EXPECT_TRUE(Logged("PTR " + ReverseName(lab.routers[1]) + " silent"));
    // Its forward name is answered as usual.
    EXPECT_EQ(Forward(lab.names[1]), std::vector<std::string>{lab.routers[1]});
}

TEST(Dns, RoundRobinNameTakesTurnsBetweenTwoTargetsOnTwoPaths) {
    const Lab lab;
    const std::string name = Env("PELORIN_LAB_RR_NAME");
    const auto addresses = Words(Env("PELORIN_LAB_RR_ADDRS"));
    ASSERT_EQ(name, "rr.pelorin.lab") << "this suite needs a lab with --round-robin";
    ASSERT_EQ(addresses.size(), 2u);
    EXPECT_EQ(addresses[0], lab.target);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Forward(name), std::vector<std::string>{addresses[i % 2]}) << "lookup " << i;
    }
    EXPECT_EQ(Reverse(addresses[1]), "target2.pelorin.lab");

    // The second target is 3 hops away, behind router 2; the first is one hop past router 3.
    Icmp icmp;
    const auto answer = [&](const std::string& to, int ttl) {
        icmp.Send(to, ttl, OwnId(), static_cast<std::uint16_t>(ttl));
        const auto m = icmp.Receive(Clock::now() + milliseconds(2000));
        return m ? m->from + (m->type == EchoReply ? " reply" : " error") : "nothing";
    };
    EXPECT_EQ(answer(addresses[1], 2), lab.routers[1] + " error");
    EXPECT_EQ(answer(addresses[1], 3), addresses[1] + " reply");
    EXPECT_EQ(answer(addresses[0], 3), lab.routers[2] + " error");
    EXPECT_EQ(answer(addresses[0], 4), addresses[0] + " reply");
}

TEST(DnsDelay, EveryAnswerIsLateAndNoneWaitsForAnother) {
    const Lab lab;
    const long long ms = std::atoll(Env("PELORIN_LAB_DNS_DELAY_MS").c_str());
    ASSERT_GE(ms, 100) << "this suite needs a lab with --dns-delay 100 or more";
    std::vector<std::pair<std::string, std::string>> named;
    for (std::size_t k = 0; k < lab.routers.size(); ++k) {
        named.emplace_back(lab.routers[k], lab.names[k]);
    }
    named.emplace_back(lab.target, lab.targetName);

    constexpr int Lookups = 16;
    std::array<std::string, Lookups> got;
    std::array<long long, Lookups> took{};
    const auto start = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < Lookups; ++i) {
            threads.emplace_back([&, i] {
                const auto begin = Clock::now();
                got[i] = Reverse(named[i % named.size()].first);
                took[i] = MsSince(begin);
            });
        }
    }
    const long long all = MsSince(start);
    for (int i = 0; i < Lookups; ++i) {
        EXPECT_EQ(got[i], named[i % named.size()].second) << "lookup " << i;
        EXPECT_GE(took[i], ms - 1) << "lookup " << i;
    }
    // One after the other they would take Lookups x ms.
    EXPECT_LT(all, Lookups * ms / 2);
}

// The first query for each name is lost, the resolver's second try answered, and so on in
// turn: each lookup of the name meets one loss.
TEST(DnsDropFirst, QueriesForANameAreLostAndAnsweredInTurn) {
    const Lab lab;
    ASSERT_GE(lab.routers.size(), 2u);
    for (int lookup = 0; lookup < 2; ++lookup) {
        const auto start = Clock::now();
        EXPECT_EQ(Reverse(lab.routers[1]), lab.names.at(1));
        EXPECT_GE(MsSince(start), 950) << "lookup " << lookup;
        EXPECT_LT(MsSince(start), 1900) << "lookup " << lookup;
    }
    const std::string ptr = "PTR " + ReverseName(lab.routers[1]);
    const std::vector<std::string> log = DnsLog();
    ASSERT_EQ(log.size(), 4u);
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i], ptr + (i % 2 == 0 ? " dropped" : " answer " + lab.names[1])) << i;
    }
}

// A first name server that never answers costs its timeout (2 s), then the second one answers.
TEST(DnsDeadFirst, TheSecondServerAnswersAfterTheFirstOnesTimeout) {
    const Lab lab;
    ASSERT_FALSE(lab.routers.empty());
    const auto start = Clock::now();
    EXPECT_EQ(Reverse(lab.routers[0]), lab.names.at(0));
    EXPECT_GE(MsSince(start), 1900);
    EXPECT_LT(MsSince(start), 2900);
    EXPECT_TRUE(Logged("PTR " + ReverseName(lab.routers[0]) + " answer " + lab.names[0]));
    const std::string dead = Slurp(Env("PELORIN_LAB_DNS_DEAD_LOG"));
    EXPECT_NE(dead.find("PTR " + ReverseName(lab.routers[0]) + " silent"), std::string::npos)
        << dead;
}

// Router K's address has two PTR records; the system resolver shows the first.
TEST(DnsTwoPtr, BothNamesComeTheFirstOneFirst) {
    const Lab lab;
    ASSERT_GE(lab.routers.size(), 2u);
    EXPECT_EQ(Reverse(lab.routers[1]), lab.names.at(1));
    EXPECT_TRUE(
        Logged("PTR " + ReverseName(lab.routers[1]) + " answer r2.pelorin.lab,r2-b.pelorin.lab"));
}

TEST(DnsSilentAll, NoQueryIsEverAnswered) {
    const Lab lab;
    int error = 0;
    auto start = Clock::now();
    EXPECT_TRUE(Forward(lab.targetName, &error).empty());
    EXPECT_GE(MsSince(start), 950);
    EXPECT_NE(error, 0);
    start = Clock::now();
    EXPECT_EQ(Reverse(lab.routers.at(0), &error), "");
    EXPECT_GE(MsSince(start), 950);
    EXPECT_TRUE(Logged("A " + lab.targetName + " silent"));
    EXPECT_TRUE(Logged("PTR " + ReverseName(lab.routers[0]) + " silent"));
    for (const std::string& line : DnsLog()) {
        EXPECT_TRUE(line.ends_with(" silent")) << line;
    }
}

// ---- Forged ICMP from routers ---------------------------------------------------------------

TEST(Flood, RouterSendsThousandsOfForeignMessagesASecondNoneOfThemOurs) {
    const Lab lab;
    ASSERT_EQ(lab.routers.size(), 3u);
    const std::string flooder = lab.routers[2];
    Icmp icmp;
    // Our identifier passes router 3 first, as a trace's would.
    for (std::uint16_t seq = 0; seq < 3; ++seq) {
        icmp.Send(lab.target, 64, OwnId(), seq);
    }
    icmp.ReceiveAll(Clock::now() + milliseconds(200));

    std::map<int, int> types;
    int fromFlooder = 0, ours = 0, answered = 0;
    const auto start = Clock::now();
    for (std::uint16_t seq = 10; seq < 20; ++seq) {
        // A probe every 100 ms: the path still works under the flood.
        icmp.Send(lab.target, 64, OwnId(), seq);
        for (const Message& m : icmp.ReceiveAll(start + milliseconds(100 * (seq - 9)))) {
            if (m.from == lab.target && m.type == EchoReply && m.id == OwnId() && m.seq == seq) {
                ++answered;
            } else if (m.from == flooder) {
                ++fromFlooder;
                ++types[m.type];
                ours += m.id == OwnId();
            }
        }
    }
    const long long ms = MsSince(start);
    EXPECT_GE(fromFlooder, 2500) << "in " << ms << " ms";
    EXPECT_GE(types.size(), 5u);
    EXPECT_EQ(ours, 0) << "forged messages carried our identifier";
    EXPECT_GE(answered, 9);
}

TEST(Forged, ForwardedRequestsGetAnEchoReplyFromRouterTwoAndAQuenchFromRouterThree) {
    const Lab lab;
    ASSERT_EQ(lab.routers.size(), 3u);
    Icmp icmp;
    const std::string data = "forged lab echo 0123456789";
    icmp.Send(lab.target, 64, OwnId(), 7, data);
    bool forged = false, quenched = false, replied = false;
    for (const Message& m : icmp.ReceiveAll(Clock::now() + milliseconds(1000))) {
        if (m.id != OwnId() || m.seq != 7) {
            continue;
        }
        if (m.from == lab.routers[1] && m.type == EchoReply) {
            EXPECT_EQ(m.data, data);
            forged = true;
        } else if (m.from == lab.routers[2] && m.type == SourceQuench) {
            EXPECT_EQ(m.quotedTo, lab.target);
            quenched = true;
        } else if (m.from == lab.target && m.type == EchoReply) {
            replied = true;
        } else {
            ADD_FAILURE() << "type " << int(m.type) << " from " << m.from;
        }
    }
    EXPECT_TRUE(forged);
    EXPECT_TRUE(quenched);
    EXPECT_TRUE(replied);
}

TEST(Forged, RequestsThatExpireAtTheRouterGetOnlyTheTimeExceeded) {
    const Lab lab;
    Icmp icmp;
    for (const int ttl : {2, 3}) {
        const auto seq = static_cast<std::uint16_t>(100 + ttl);
        icmp.Send(lab.target, ttl, OwnId(), seq);
        std::vector<std::string> seen;
        for (const Message& m : icmp.ReceiveAll(Clock::now() + milliseconds(500))) {
            if (m.id == OwnId() && m.seq == seq) {
                seen.push_back(m.from + " " + std::to_string(m.type));
            }
        }
        std::sort(seen.begin(), seen.end());
        const std::string expired = lab.Hop(static_cast<std::size_t>(ttl)) + " 11";
        if (ttl == 2) {  // router 2 does not forward it: no forged reply
            EXPECT_EQ(seen, std::vector<std::string>{expired});
        } else {  // router 2 forwards it, router 3 does not: no quench
            EXPECT_EQ(seen, (std::vector<std::string>{lab.routers[1] + " 0", expired}));
        }
    }
}

// ---- A switched-off host, rate limits, a routing loop -----------------------------------------

constexpr std::uint8_t Unreachable = 3, HostUnreachable = 1;

// Echoes at once to the address no node holds: each gets a host-unreachable from its
// neighbour about 3 s after the first, or none where the neighbour's rate limit says so.
std::vector<Message> AskAbsent(int probes, std::uint16_t firstSeq) {
    const std::string absent = Env("PELORIN_LAB_ABSENT");
    EXPECT_FALSE(absent.empty()) << "this suite needs a lab with --absent K";
    Icmp icmp;
    for (int i = 0; i < probes; ++i) {
        icmp.Send(absent, 64, OwnId(), static_cast<std::uint16_t>(firstSeq + i));
    }
    std::vector<Message> got;
    for (const Message& m : icmp.ReceiveAll(Clock::now() + milliseconds(4500))) {
        if (m.id == OwnId()) {
            EXPECT_EQ(m.type, Unreachable);
            EXPECT_EQ(m.code, HostUnreachable);
            EXPECT_EQ(m.quotedTo, absent);
            got.push_back(m);
        }
    }
    return got;
}

void ExpectAboutThreeSecondsLate(const std::vector<Message>& got, Clock::time_point sent) {
    for (const Message& m : got) {
        const auto ms = std::chrono::duration_cast<milliseconds>(m.at - sent).count();
        EXPECT_GE(ms, 2800) << "seq " << m.seq;
        EXPECT_LT(ms, 4000) << "seq " << m.seq;
    }
}

TEST(AbsentNeighbour, TheClientItselfSaysHostUnreachableForEachQueuedProbeAfterAboutThreeSeconds) {
    const auto sent = Clock::now();
    const std::vector<Message> got = AskAbsent(10, 200);
    ASSERT_EQ(got.size(), 10u);
    for (const Message& m : got) {
        EXPECT_EQ(m.from, Env("PELORIN_LAB_CLIENT_ADDR"));
    }
    ExpectAboutThreeSecondsLate(got, sent);
}

// Behind router K (198.18.K.99): with the kernel's rate limit it reports only the first few
// queued probes.
TEST(AbsentBehindRouter, RouterKSaysHostUnreachableAfterAboutThreeSeconds) {
    const Lab lab;
    const std::string absent = Env("PELORIN_LAB_ABSENT");
    const std::size_t k = std::stoul(absent.substr(7, absent.rfind('.') - 7));
    ASSERT_GE(k, 1u);
    ASSERT_LE(k, lab.routers.size());
    const bool limited = Env("PELORIN_LAB_KERNEL_RATELIMIT") == "1";
    const auto sent = Clock::now();
    const std::vector<Message> got = AskAbsent(12, 300);
    for (const Message& m : got) {
        EXPECT_EQ(m.from, lab.routers[k - 1]);
    }
    if (limited) {
        EXPECT_GE(got.size(), 1u);
        EXPECT_LE(got.size(), 7u);
    } else {
        EXPECT_EQ(got.size(), 12u);
    }
    ExpectAboutThreeSecondsLate(got, sent);
}

TEST(RoutingLoop, RoutersTakeTurnsAndTheirRateLimitLeavesHoles) {
    const Lab lab;
    const std::string loop = Env("PELORIN_LAB_LOOP");
    ASSERT_FALSE(loop.empty()) << "this suite needs a lab with --loop 2";
    ASSERT_GE(lab.routers.size(), 3u);
    Icmp icmp;
    // TTL 2 to 31 at once: router 2 and router 3 in turn, a few answers each.
    for (int ttl = 2; ttl <= 31; ++ttl) {
        icmp.Send(loop, ttl, OwnId(), static_cast<std::uint16_t>(400 + ttl));
    }
    std::map<int, std::string> from;
    for (const Message& m : icmp.ReceiveAll(Clock::now() + milliseconds(1000))) {
        if (m.id == OwnId()) {
            EXPECT_EQ(m.type, TimeExceeded);
            EXPECT_EQ(m.quotedTo, loop);
            from[m.seq - 400] = m.from;
        }
    }
    ASSERT_GE(from.size(), 4u);
    for (const auto& [ttl, router] : from) {
        EXPECT_EQ(router, lab.routers[ttl % 2 == 0 ? 1 : 2]) << "ttl " << ttl;
    }
    // The kernel's limit: about 6 errors each at once, then one a second.
    EXPECT_LE(from.size(), 16u);
}

TEST(RoutingLoop3, ThreeRoutersTakeTurns) {
    const Lab lab;
    const std::string loop = Env("PELORIN_LAB_LOOP");
    const std::vector<std::string> members = Words(Env("PELORIN_LAB_LOOP_ROUTERS"));
    ASSERT_EQ(members.size(), 3u) << "this suite needs a lab with --loop3 K";
    const int first = std::stoi(members[0]);
    Icmp icmp;
    // One at a time, so that no rate limit can leave a hole: hop first + i is router
    // first + i % 3.
    for (int i = 0; i < 9; ++i) {
        const int ttl = first + i;
        icmp.Send(loop, ttl, OwnId(), static_cast<std::uint16_t>(500 + ttl));
        std::optional<Message> answer;
        while ((answer = icmp.Receive(Clock::now() + milliseconds(1000))) &&
               answer->id != OwnId()) {
        }
        ASSERT_TRUE(answer) << "ttl " << ttl;
        EXPECT_EQ(answer->type, TimeExceeded);
        EXPECT_EQ(answer->seq, 500 + ttl);
        EXPECT_EQ(answer->from, lab.routers[static_cast<std::size_t>(first - 1 + i % 3)])
            << "ttl " << ttl;
    }
}

// ---- Late ICMP errors and late echo replies -----------------------------------------------------

// The first answer of ours to an echo sent now, and how long it took.
std::pair<std::optional<Message>, long long> AskOnce(Icmp& icmp, const std::string& to, int ttl,
                                                     std::uint16_t seq) {
    const auto sent = Clock::now();
    icmp.Send(to, ttl, OwnId(), seq);
    std::optional<Message> answer;
    while ((answer = icmp.Receive(sent + milliseconds(5000))) && answer->id != OwnId()) {
    }
    return {answer, MsSince(sent)};
}

// Router K's own errors are held; what it forwards and what the others say is not.
TEST(SlowErrors, OnlyTheRoutersOwnErrorsAreLate) {
    const Lab lab;
    const std::vector<std::string> slow = Words(Env("PELORIN_LAB_SLOW_ERRORS"));
    ASSERT_EQ(slow.size(), 1u) << "this suite needs a lab with one --slow-errors K MS";
    const std::size_t k = std::stoul(slow[0]);
    const long long ms = std::stoll(slow[0].substr(slow[0].find(':') + 1));
    ASSERT_LT(k, lab.routers.size() + 1);
    Icmp icmp;
    for (std::size_t hop = 1; hop <= lab.routers.size() + 1; ++hop) {
        const auto [answer, took] =
            AskOnce(icmp, lab.target, static_cast<int>(hop), static_cast<std::uint16_t>(600 + hop));
        ASSERT_TRUE(answer) << "hop " << hop;
        EXPECT_EQ(answer->from, lab.Hop(hop));
        EXPECT_EQ(answer->type, hop <= lab.routers.size() ? TimeExceeded : EchoReply);
        if (hop == k) {
            EXPECT_GE(took, ms - 50) << "hop " << hop;
            EXPECT_LT(took, ms + 1000) << "hop " << hop;
        } else {
            EXPECT_LT(took, 500) << "hop " << hop;
        }
    }
}

// Each echo reply leaves MIN to MAX ms late, not all at the same lateness.
TEST(SlowTarget, EchoRepliesComeLateWithinTheRange) {
    const Lab lab;
    const std::vector<std::string> range = Words(Env("PELORIN_LAB_SLOW_TARGET"));
    ASSERT_EQ(range.size(), 2u) << "this suite needs a lab with --slow-target MIN MAX";
    const long long low = std::stoll(range[0]), high = std::stoll(range[1]);
    Icmp icmp;
    std::map<int, Clock::time_point> sent;
    for (int i = 0; i < 12; ++i) {
        sent[700 + i] = Clock::now();
        icmp.Send(lab.target, 64, OwnId(), static_cast<std::uint16_t>(700 + i));
        std::this_thread::sleep_for(milliseconds(5));
    }
    std::set<long long> lateness;
    for (const Message& m : icmp.ReceiveAll(Clock::now() + milliseconds(high + 1500))) {
        if (m.id == OwnId() && sent.count(m.seq)) {
            EXPECT_EQ(m.type, EchoReply);
            const auto ms = std::chrono::duration_cast<milliseconds>(m.at - sent[m.seq]).count();
            EXPECT_GE(ms, low - 5) << "seq " << m.seq;
            EXPECT_LT(ms, high + 500) << "seq " << m.seq;
            lateness.insert(ms / 20);
            sent.erase(m.seq);
        }
    }
    EXPECT_TRUE(sent.empty()) << sent.size() << " replies never came";
    EXPECT_GE(lateness.size(), 3u) << "every reply equally late: no spread";
    // A router's answer is not held.
    const auto [answer, took] = AskOnce(icmp, lab.target, 1, 799);
    ASSERT_TRUE(answer);
    EXPECT_LT(took, 500);
}

// lab_pause stops this very process: a clock read in a loop sees the gap.
TEST(Pause, StopsTheProcessForTheTimeAskedThenLetsItGoOn) {
    const std::string bin = Env("PELORIN_LAB_BIN");
    ASSERT_FALSE(bin.empty());
    const std::string command =
        bin + "/lab_pause --pid " + std::to_string(getpid()) + " --after 200 --for 1500 &";
    const auto start = Clock::now();
    ASSERT_EQ(std::system(command.c_str()), 0);
    long long longest = 0;
    auto last = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(4)) {
        std::this_thread::sleep_for(milliseconds(5));
        const auto now = Clock::now();
        longest = std::max<long long>(longest,
                                      std::chrono::duration_cast<milliseconds>(now - last).count());
        last = now;
    }
    EXPECT_GE(longest, 1400);
    EXPECT_LT(longest, 2500);
}

}  // namespace

namespace {

// ---- Truncated reverse names, TCP to the name server dropped ----------------------------------

// A PTR query for `dotted` over UDP to the lab's name server; the answer's flags, or -1.
int PtrFlags(const std::string& dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted.c_str(), &address);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&address.s_addr);
    std::vector<std::uint8_t> query{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 3; i >= 0; --i) {
        const std::string label = std::to_string(b[i]);
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
    }
    for (const std::string label : {"in-addr", "arpa"}) {
        query.push_back(static_cast<std::uint8_t>(label.size()));
        query.insert(query.end(), label.begin(), label.end());
    }
    query.insert(query.end(), {0, 0, 12, 0, 1});
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server);
    pollfd p{fd, POLLIN, 0};
    std::array<std::uint8_t, 512> answer{};
    int flags = -1;
    if (poll(&p, 1, 2000) == 1 && recv(fd, answer.data(), answer.size(), 0) >= 12) {
        flags = answer[2] << 8 | answer[3];
    }
    close(fd);
    return flags;
}

TEST(DnsTruncated, ReverseNamesAreTruncatedAndTcpToTheServerIsLost) {
    const Lab lab;
    ASSERT_FALSE(lab.routers.empty());
    const int flags = PtrFlags(lab.routers[0]);
    ASSERT_GE(flags, 0) << "no answer over UDP";
    EXPECT_TRUE(flags & 0x0200) << "not truncated";
    EXPECT_TRUE(Logged("PTR 2.0.18.198.in-addr.arpa truncated"));
    // A connect to the name server over TCP neither completes nor is refused.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(53);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), -1);
    EXPECT_EQ(errno, EINPROGRESS);
    pollfd p{fd, POLLOUT, 0};
    EXPECT_EQ(poll(&p, 1, 1500), 0) << "the connect ended: TCP to port 53 is not dropped";
    close(fd);
}

}  // namespace
