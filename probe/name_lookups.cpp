#include "probe/name_lookups.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <mutex>

#include "probe/error_text.h"
#include "probe/resolver.h"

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

    int attempts = 1;  // rounds over the name servers, each a lookup of its own
    std::string failure;

    // No descriptor left: lookups cannot run, which the trace must say rather than show
    // lines without names as if none had been found.
    void Failed(int error) {
        if ((error == EMFILE || error == ENFILE) && failure.empty()) {
            failure =
                "noms non résolus : plus aucun descripteur de fichier libre pour le "
                "résolveur (" +
                SystemErrorText(error) + ")";
        }
    }

    // The resolver's sockets as c-ares would open them, but an open that fails is seen.
    // c-ares leaves sockets of its user's as they come: non-blocking here, or a read of a
    // server that sent nothing more would wait for ever.
    static ares_socket_t OpenSocket(int family, int type, int protocol, void* self) {
        const int fd = socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
        if (fd < 0) {
            static_cast<Channel*>(self)->Failed(errno);
            return ARES_SOCKET_BAD;
        }
        return fd;
    }
    static int CloseSocket(ares_socket_t fd, void* /*self*/) { return close(fd); }
    static int Connect(ares_socket_t fd, const sockaddr* to, ares_socklen_t size, void* /*self*/) {
        return connect(fd, to, size);
    }
    static ares_ssize_t Receive(ares_socket_t fd, void* buffer, std::size_t size, int flags,
                                sockaddr* from, ares_socklen_t* fromSize, void* /*self*/) {
        return recvfrom(fd, buffer, size, flags, from, fromSize);
    }
    static ares_ssize_t Send(ares_socket_t fd, const iovec* parts, int count, void* /*self*/) {
        return writev(fd, parts, count);
    }
    static constexpr ares_socket_functions Sockets{&OpenSocket, &CloseSocket, &Connect, &Receive,
                                                   &Send};

    struct Query {
        Channel* owner;
        std::int32_t key;
        IpAddress address;
        int attemptsLeft;
        std::string text;  // a TXT lookup's name; empty for a reverse one
    };

    // A reverse answer's name: the first PTR record, as glibc shows it. c-ares names the entry
    // after the last record and lists every record, in order, among the aliases; an entry from
    // the hosts file is named after its line's first name, which is no alias.
    static const char* FirstName(const hostent* entry) {
        if (entry == nullptr || entry->h_name == nullptr) {
            return nullptr;
        }
        for (char** alias = entry->h_aliases; alias != nullptr && *alias != nullptr; ++alias) {
            if (std::strcmp(*alias, entry->h_name) == 0) {
                return entry->h_aliases[0];
            }
        }
        return entry->h_name;
    }

    // True when the lookup is over for `query`'s answer: the channel closes, or another round
    // was asked. Otherwise the answer is the lookup's last, and it is no longer outstanding.
    static bool Again(std::unique_ptr<Query>& query, int status, int timeouts) {
        Channel& self = *query->owner;
        if (self.closing) {
            --self.outstanding;
            return true;
        }
        // No answer, and a server of this round timed out: one more round, as glibc's next
        // attempt, with no longer wait than the first (c-ares would double it). c-ares reports
        // such a lookup as not found, with its count of timeouts.
        if (status != ARES_SUCCESS && status != ARES_EDESTRUCTION && timeouts > 0 &&
            query->attemptsLeft > 1) {
            --query->attemptsLeft;
            self.Ask(std::move(query));
            return true;
        }
        --self.outstanding;
        return false;
    }

    static void Answered(void* arg, int status, int timeouts, hostent* entry) {
        std::unique_ptr<Query> query(static_cast<Query*>(arg));
        Channel& self = *query->owner;
        if (Again(query, status, timeouts)) {
            return;
        }
        const char* name = status == ARES_SUCCESS ? FirstName(entry) : nullptr;
        self.done.emplace_back(query->key,
                               name != nullptr ? Resolver::ShownName(name) : std::string());
        self.Pump();
    }

    static void TextAnswered(void* arg, int status, int timeouts, unsigned char* answer,
                             int length) {
        std::unique_ptr<Query> query(static_cast<Query*>(arg));
        Channel& self = *query->owner;
        if (Again(query, status, timeouts)) {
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

    // A name from the hosts file is answered within this call; an IPv6 one is asked under
    // ip6.arpa. The address's bytes in network order, the first four for IPv4. A TXT record
    // is asked of the name servers alone.
    void Ask(std::unique_ptr<Query> query) {
        if (!query->text.empty()) {
            const std::string name = query->text;
            ares_query(channel, name.c_str(), ns_c_in, ns_t_txt, &Channel::TextAnswered,
                       query.release());
            return;
        }
        const IpAddress& address = query->address;
        const bool six = address.IsV6();
        const void* bytes = address.bytes.data();
        ares_gethostbyaddr(channel, bytes, six ? 16 : 4, six ? AF_INET6 : AF_INET,
                           &Channel::Answered, query.release());
    }

    // Hands queued lookups to the resolver while fewer than the limit are out.
    void Pump() {
        if (starting) {
            return;
        }
        starting = true;
        while (!queued.empty() && outstanding < limit) {
            Asked asked = std::move(queued.front());
            queued.pop_front();
            if (channel == nullptr) {
                (asked.text.empty() ? done : texts).emplace_back(asked.key, std::string());
                continue;
            }
            ++outstanding;
            Ask(std::make_unique<Query>(
                Query{this, asked.key, asked.address, attempts, std::move(asked.text)}));
        }
        starting = false;
    }
};

NameLookups::NameLookups(int concurrency, const Source& source)
    : channel_(std::make_unique<Channel>()) {
    channel_->limit = std::max(concurrency, 1);
    std::call_once(libraryReady, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    const ResolverSettings settings = source.settings.value_or(ResolverSettings::Read());
    // c-ares keeps its own timeout and tries whatever resolv.conf says: the settings are
    // handed over. One try per server a round; the rounds are Answered's.
    ares_options options{};
    options.timeout = settings.timeoutSeconds * 1000;
    options.tries = 1;
    int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES |
               (settings.rotate ? ARES_OPT_ROTATE : ARES_OPT_NOROTATE);
    channel_->attempts = settings.attempts;
    std::string lookups = "b";
    if (!source.onlyServer.empty()) {
        options.lookups = lookups.data();
        mask |= ARES_OPT_LOOKUPS;
    }
    errno = 0;
    if (ares_init_options(&channel_->channel, &options, mask) != ARES_SUCCESS) {
        channel_->Failed(errno);
        channel_->channel = nullptr;  // every lookup then ends at once, without a name
        return;
    }
    ares_set_socket_functions(channel_->channel, &Channel::Sockets, channel_.get());
    std::string servers = source.onlyServer;
    if (servers.empty()) {
        for (const std::string& server : settings.servers) {
            // An IPv6 server in brackets, so that its colons are not taken for a port.
            servers += (servers.empty() ? "" : ",") +
                       (server.find(':') != std::string::npos ? "[" + server + "]" : server);
        }
    }
    if (!servers.empty()) {
        ares_set_servers_ports_csv(channel_->channel, servers.c_str());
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

const std::string& NameLookups::Failure() const {
    return channel_->failure;
}

}  // namespace Pinger
