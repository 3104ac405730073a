#include "probe/name_lookups.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include "probe/resolver.h"
#include "probe/socket_address.h"

namespace Pinger {

namespace {

std::once_flag libraryReady;

}  // namespace

struct NameLookups::Channel {
    ares_channel channel = nullptr;
    int limit;
    int outstanding = 0;
    bool starting = false;  // inside Pump: an answer given at once must not start more
    bool closing = false;   // answers from ares_destroy are dropped
    // A reverse lookup of `address`, or, with a `text` name, that name's TXT record.
    struct Asked {
        std::int32_t key;
        IpAddress address;
        std::string text;
    };
    std::deque<Asked> queued;
    std::vector<std::pair<std::int32_t, std::string>> done;
    std::vector<std::pair<std::int32_t, std::string>> texts;

    struct Query {
        Channel* owner;
        std::int32_t key;
    };

    static void Answered(void* arg, int status, int /*timeouts*/, char* node, char* /*service*/) {
        const std::unique_ptr<Query> query(static_cast<Query*>(arg));
        Channel& self = *query->owner;
        --self.outstanding;
        if (self.closing) {
            return;
        }
        self.done.emplace_back(query->key, status == ARES_SUCCESS && node != nullptr
                                               ? Resolver::ShownName(node)
                                               : std::string());
        self.Pump();
    }

    static void TextAnswered(void* arg, int status, int /*timeouts*/, unsigned char* answer,
                             int length) {
        const std::unique_ptr<Query> query(static_cast<Query*>(arg));
        Channel& self = *query->owner;
        --self.outstanding;
        if (self.closing) {
            return;
        }
        std::string text;
        ares_txt_reply* reply = nullptr;
        if (status == ARES_SUCCESS &&
            ares_parse_txt_reply(answer, length, &reply) == ARES_SUCCESS) {
            if (reply != nullptr && reply->txt != nullptr) {
                text.assign(reinterpret_cast<const char*>(reply->txt), reply->length);
            }
            ares_free_data(reply);
        }
        self.texts.emplace_back(query->key, std::move(text));
        self.Pump();
    }

    // Hands queued lookups to the resolver while fewer than the limit are out.
    void Pump() {
        if (starting) {
            return;
        }
        starting = true;
        while (!queued.empty() && outstanding < limit) {
            const Asked asked = std::move(queued.front());
            queued.pop_front();
            const auto& [key, address, text] = asked;
            if (channel == nullptr) {
                (text.empty() ? done : texts).emplace_back(key, std::string());
                continue;
            }
            if (!text.empty()) {
                ++outstanding;
                ares_query(channel, text.c_str(), ns_c_in, ns_t_txt, &Channel::TextAnswered,
                           new Query{this, key});
                continue;
            }
            sockaddr_storage socketAddress{};
            const socklen_t length = ToSocketAddress(address, socketAddress);
            ++outstanding;
            // A name from the hosts file is answered within this call; an IPv6 one is asked
            // under ip6.arpa.
            ares_getnameinfo(channel, reinterpret_cast<const sockaddr*>(&socketAddress), length,
                             ARES_NI_LOOKUPHOST | ARES_NI_NAMEREQD, &Channel::Answered,
                             new Query{this, key});
        }
        starting = false;
    }
};

NameLookups::NameLookups(int concurrency, const Source& source)
    : channel_(std::make_unique<Channel>()) {
    channel_->limit = std::max(concurrency, 1);
    std::call_once(libraryReady, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    ares_options options{};
    int mask = 0;
    std::string lookups = "b";
    if (!source.onlyServer.empty()) {
        options.lookups = lookups.data();
        mask |= ARES_OPT_LOOKUPS;
    }
    if (ares_init_options(&channel_->channel, &options, mask) != ARES_SUCCESS) {
        channel_->channel = nullptr;  // every lookup then ends at once, without a name
        return;
    }
    if (!source.onlyServer.empty()) {
        ares_set_servers_ports_csv(channel_->channel, source.onlyServer.c_str());
    }
}

NameLookups::~NameLookups() {
    channel_->closing = true;
    if (channel_->channel != nullptr) {
        ares_destroy(channel_->channel);
    }
}

void NameLookups::Start(std::int32_t key, const IpAddress& address) {
    channel_->queued.push_back({key, address, {}});
    channel_->Pump();
}

void NameLookups::StartText(std::int32_t key, const std::string& name) {
    channel_->queued.push_back({key, {}, name.empty() ? std::string(".") : name});
    channel_->Pump();
}

std::vector<std::pair<std::int32_t, std::string>> NameLookups::TakeTexts() {
    return std::exchange(channel_->texts, {});
}

std::vector<std::pair<std::int32_t, std::string>> NameLookups::TakeDone() {
    return std::exchange(channel_->done, {});
}

void NameLookups::Watch(std::vector<pollfd>& into) const {
    if (channel_->channel == nullptr || channel_->outstanding == 0) {
        return;
    }
    std::array<ares_socket_t, ARES_GETSOCK_MAXNUM> sockets{};
    const int bits = ares_getsock(channel_->channel, sockets.data(), ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
        short events = 0;
        if (ARES_GETSOCK_READABLE(bits, i)) {
            events |= POLLIN;
        }
        if (ARES_GETSOCK_WRITABLE(bits, i)) {
            events |= POLLOUT;
        }
        if (events != 0) {
            into.push_back({sockets[static_cast<std::size_t>(i)], events, 0});
        }
    }
}

std::optional<Clock::time_point> NameLookups::NextTimeout() const {
    if (channel_->channel == nullptr || channel_->outstanding == 0) {
        return std::nullopt;
    }
    timeval left{};
    if (ares_timeout(channel_->channel, nullptr, &left) == nullptr) {
        return std::nullopt;
    }
    return Clock::now() + std::chrono::seconds{left.tv_sec} +
           std::chrono::microseconds{left.tv_usec};
}

void NameLookups::Process(std::span<const pollfd> polled) {
    if (channel_->channel == nullptr || channel_->outstanding == 0) {
        return;
    }
    bool any = false;
    for (const pollfd& entry : polled) {
        const bool readable = (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        const bool writable = (entry.revents & POLLOUT) != 0;
        if (readable || writable) {
            any = true;
            ares_process_fd(channel_->channel, readable ? entry.fd : ARES_SOCKET_BAD,
                            writable ? entry.fd : ARES_SOCKET_BAD);
        }
    }
    if (!any) {
        // Timeouts and retries only.
        ares_process_fd(channel_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    }
}

int NameLookups::Outstanding() const {
    return channel_->outstanding;
}

}  // namespace Pinger
