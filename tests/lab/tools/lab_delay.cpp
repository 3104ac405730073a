// Holds every packet queued to one NFQUEUE (0 unless --queue says) in each given namespace for a
// fixed time, then lets it go: the lab's per-hop delay (this kernel has no netem). One delay for
// all, so each queue is a FIFO and nothing is reordered; nothing is dropped while the process
// keeps up. With --spread-us S each packet waits N plus a random 0..S microseconds instead (a
// fixed seed), so packets may leave in another order than they came.
//
//   lab_delay --delay-us N [--spread-us S] [--queue Q] [--lifetime S] [--parent PID]
//             [--ready FILE] NETNS...
//
// The lab queues with iptables' NFQUEUE --queue-bypass, so packets pass undelayed before this
// process binds and after it ends. It speaks nfnetlink directly, which is short enough not to
// need a library.

// glibc's network headers before the kernel's, which then leave out what glibc defined.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <fcntl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_queue.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tool.h"

namespace {

constexpr const char* Usage =
    "usage: lab_delay --delay-us N [--spread-us S] [--queue Q] [--lifetime S] [--parent PID]\n"
    "                 [--ready FILE] NETNS...";
std::uint16_t QueueNumber = 0;
constexpr std::uint32_t QueueLength = 65536;  // packets the kernel may hold for one queue
constexpr int ReceiveBuffer = 8 << 20;        // room for bursts between two reads
constexpr int MaxMessagesPerRead = 4096;      // bounded reading per wake-up
constexpr std::size_t MaxNamespaces = 256;

struct Queue {
    std::string netns;
    int fd = -1;
    std::multimap<Lab::Clock::time_point, std::uint32_t> held;  // due -> packet id
    std::uint32_t sequence = 0;
};

// One nfnetlink message with attributes, built in place.
class Message {
  public:
    Message(std::uint16_t type, std::uint16_t flags, std::uint32_t seq) {
        nlmsghdr header{};
        header.nlmsg_type = static_cast<std::uint16_t>(NFNL_SUBSYS_QUEUE << 8 | type);
        header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
        header.nlmsg_seq = seq;
        Append(&header, sizeof header);
        nfgenmsg gen{};
        gen.nfgen_family = AF_UNSPEC;
        gen.version = NFNETLINK_V0;
        gen.res_id = htons(QueueNumber);
        Append(&gen, sizeof gen);
    }
    void Attribute(std::uint16_t type, const void* data, std::size_t size) {
        nlattr attr{};
        attr.nla_len = static_cast<std::uint16_t>(NLA_HDRLEN + size);
        attr.nla_type = type;
        Append(&attr, sizeof attr);
        Append(data, size);
        bytes_.resize(NLMSG_ALIGN(bytes_.size()));
    }
    const std::vector<std::uint8_t>& Bytes() {
        const auto length = static_cast<std::uint32_t>(bytes_.size());
        std::memcpy(bytes_.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
        return bytes_;
    }

  private:
    void Append(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    std::vector<std::uint8_t> bytes_;
};

bool SendToKernel(int fd, const std::vector<std::uint8_t>& bytes) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(bytes.size());
}

// The kernel's acknowledgement of one configuration message.
bool Acknowledged(Queue& queue, std::string& error) {
    std::array<std::uint8_t, 4096> buffer{};
    pollfd p{queue.fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) {
        error = "no answer from nfnetlink";
        return false;
    }
    const ssize_t got = recv(queue.fd, buffer.data(), buffer.size(), 0);
    if (got < static_cast<ssize_t>(NLMSG_HDRLEN)) {
        error = got < 0 ? std::strerror(errno) : "short answer from nfnetlink";
        return false;
    }
    const auto* header = reinterpret_cast<const nlmsghdr*>(buffer.data());
    if (header->nlmsg_type != NLMSG_ERROR) {
        error = "unexpected answer from nfnetlink";
        return false;
    }
    const auto* answer = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    if (answer->error != 0) {
        error = std::strerror(-answer->error);
        return false;
    }
    return true;
}

// Opens the queue inside the namespace; the socket stays there after we return to ours.
bool Open(Queue& queue, std::string& error) {
    const std::string path = "/var/run/netns/" + queue.netns;
    const int ns = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
        error = path + ": " + std::strerror(errno);
        if (ns >= 0) {
            close(ns);
        }
        return false;
    }
    close(ns);
    queue.fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_NETFILTER);
    if (queue.fd < 0) {
        error = std::string("netlink socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (bind(queue.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        error = std::string("netlink bind: ") + std::strerror(errno);
        return false;
    }
    setsockopt(queue.fd, SOL_SOCKET, SO_RCVBUFFORCE, &ReceiveBuffer, sizeof ReceiveBuffer);

    const auto step = [&](auto&& fill) {
        Message message(NFQNL_MSG_CONFIG, NLM_F_ACK, ++queue.sequence);
        fill(message);
        if (!SendToKernel(queue.fd, message.Bytes())) {
            error = std::strerror(errno);
            return false;
        }
        return Acknowledged(queue, error);
    };
    const bool bound = step([](Message& m) {
        nfqnl_msg_config_cmd command{};
        command.command = NFQNL_CFG_CMD_BIND;
        m.Attribute(NFQA_CFG_CMD, &command, sizeof command);
    });
    // Metadata only: the packet's id is all a verdict needs.
    const bool set = bound && step([](Message& m) {
                         nfqnl_msg_config_params params{};
                         params.copy_mode = NFQNL_COPY_META;
                         m.Attribute(NFQA_CFG_PARAMS, &params, sizeof params);
                         const std::uint32_t length = htonl(QueueLength);
                         m.Attribute(NFQA_CFG_QUEUE_MAXLEN, &length, sizeof length);
                     });
    if (!set) {
        error = queue.netns + ": " + error;
    }
    return set;
}

// Takes every packet the kernel has queued so far.
struct Hold {
    std::chrono::microseconds delay;
    std::chrono::microseconds spread;
    std::mt19937 random{20261226};
    Lab::Clock::time_point Due() {
        auto due = Lab::Clock::now() + delay;
        if (spread.count() > 0) {
            due += std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, spread.count())(random));
        }
        return due;
    }
};

void Take(Queue& queue, Hold& hold, std::vector<std::uint8_t>& buffer) {
    for (int n = 0; n < MaxMessagesPerRead; ++n) {
        const ssize_t got = recv(queue.fd, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == ENOBUFS) {
                std::fprintf(stderr, "lab_delay: %s: packets lost to a full socket buffer\n",
                             queue.netns.c_str());
                continue;
            }
            return;  // EAGAIN: all read
        }
        auto left = static_cast<int>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (e->error != 0) {
                    std::fprintf(stderr, "lab_delay: %s: verdict refused: %s\n",
                                 queue.netns.c_str(), std::strerror(-e->error));
                }
                continue;
            }
            if ((h->nlmsg_type & 0xff) != NFQNL_MSG_PACKET) {
                continue;
            }
            const auto* attrs = static_cast<std::uint8_t*>(NLMSG_DATA(h)) + sizeof(nfgenmsg);
            auto room = static_cast<int>(h->nlmsg_len - NLMSG_HDRLEN - sizeof(nfgenmsg));
            for (auto* a = reinterpret_cast<const nlattr*>(attrs);
                 room >= static_cast<int>(sizeof(nlattr)) && a->nla_len >= sizeof(nlattr) &&
                 a->nla_len <= room;) {
                if ((a->nla_type & NLA_TYPE_MASK) == NFQA_PACKET_HDR &&
                    a->nla_len >= NLA_HDRLEN + sizeof(nfqnl_msg_packet_hdr)) {
                    nfqnl_msg_packet_hdr packet{};
                    std::memcpy(&packet, reinterpret_cast<const std::uint8_t*>(a) + NLA_HDRLEN,
                                sizeof packet);
                    queue.held.emplace(hold.Due(), ntohl(packet.packet_id));
                    break;
                }
                const int step = NLA_ALIGN(a->nla_len);
                room -= step;
                a = reinterpret_cast<const nlattr*>(reinterpret_cast<const std::uint8_t*>(a) +
                                                    step);
            }
        }
    }
}

// Lets go of every packet whose time has come, in the order they came.
void Release(Queue& queue) {
    const auto now = Lab::Clock::now();
    std::vector<std::uint8_t> batch;
    while (!queue.held.empty() && queue.held.begin()->first <= now) {
        Message verdict(NFQNL_MSG_VERDICT, 0, ++queue.sequence);
        nfqnl_msg_verdict_hdr header{};
        header.verdict = htonl(NF_ACCEPT);
        header.id = htonl(queue.held.begin()->second);
        verdict.Attribute(NFQA_VERDICT_HDR, &header, sizeof header);
        const auto& bytes = verdict.Bytes();
        batch.insert(batch.end(), bytes.begin(), bytes.end());
        queue.held.erase(queue.held.begin());
        if (batch.size() > 32768) {
            SendToKernel(queue.fd, batch);
            batch.clear();
        }
    }
    if (!batch.empty() && !SendToKernel(queue.fd, batch)) {
        std::fprintf(stderr, "lab_delay: %s: verdicts not sent: %s\n", queue.netns.c_str(),
                     std::strerror(errno));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Lab::Args args(argc, argv, Usage);
    Lab::Life life;
    long delayMicros = -1, spreadMicros = 0;
    std::vector<Queue> queues;
    while (args.Next()) {
        if (args.Common(life)) {
            continue;
        }
        if (args.Flag() == "--delay-us") {
            delayMicros = args.Number(0, 10'000'000);
        } else if (args.Flag() == "--spread-us") {
            spreadMicros = args.Number(0, 10'000'000);
        } else if (args.Flag() == "--queue") {
            QueueNumber = static_cast<std::uint16_t>(args.Number(0, 65535));
        } else if (args.Flag().starts_with("-")) {
            args.Fail("unknown option " + std::string(args.Flag()));
        } else if (queues.size() < MaxNamespaces) {
            queues.emplace_back().netns = args.Flag();
        } else {
            args.Fail("at most 256 namespaces");
        }
    }
    if (delayMicros < 0 || queues.empty()) {
        args.Fail("a delay and at least one namespace are needed");
    }
    Lab::Begin(life, "lab_delay");
    // Wake-ups on time: the default slack of 50 us, paid at each of 100 nodes, is 5 ms more.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    for (Queue& queue : queues) {
        std::string error;
        if (!Open(queue, error)) {
            std::fprintf(stderr, "lab_delay: %s\n", error.c_str());
            return 1;
        }
    }
    if (home >= 0) {
        setns(home, CLONE_NEWNET);
        close(home);
    }
    Lab::Ready(life);

    Hold hold{std::chrono::microseconds(delayMicros), std::chrono::microseconds(spreadMicros)};
    std::vector<std::uint8_t> buffer(65536);
    std::vector<pollfd> fds;
    for (const Queue& queue : queues) {
        fds.push_back({queue.fd, POLLIN, 0});
    }
    while (!Lab::Ending()) {
        auto next = Lab::Clock::time_point::max();
        for (const Queue& queue : queues) {
            if (!queue.held.empty()) {
                next = std::min(next, queue.held.begin()->first);
            }
        }
        if (Lab::PollUntil(fds.data(), fds.size(), next) > 0) {
            for (std::size_t i = 0; i < queues.size(); ++i) {
                if (fds[i].revents & POLLIN) {
                    Take(queues[i], hold, buffer);
                }
            }
        }
        for (Queue& queue : queues) {
            Release(queue);
        }
    }
    for (Queue& queue : queues) {
        close(queue.fd);
    }
    return 0;
}
