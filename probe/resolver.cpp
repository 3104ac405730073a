#include "probe/resolver.h"

#include <locale.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "probe/shown_text.h"
#include "probe/socket_address.h"
#include "probe/utf8_text.h"

namespace Pinger::Resolver {

namespace {

constexpr std::size_t MaxShownCharacters = 255;
// getnameinfo says EAI_OVERFLOW when the name does not fit; grow the room up to this much.
constexpr std::size_t MaxNameRoom = std::size_t{1} << 20;

struct AddrinfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

bool IsAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The first address of `family` in the forward answer for `name` that `take` accepts.
template <typename Address, typename Take>
std::optional<Address> FirstAddress(const std::string& name, int family, int flags, Take take) {
    addrinfo hints{};
    hints.ai_family = family;
    // One socket type, else every address comes back three times (stream, datagram, raw);
    // the order of the addresses, and so the first one, stays the same.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = flags;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<addrinfo, AddrinfoFree> list(found);
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == family && entry->ai_addr != nullptr) {
            if (std::optional<Address> address = take(*entry)) {
                return address;
            }
        }
    }
    return std::nullopt;
}

// Whether the IDNA form of `name` is a numeric address (AI_IDN maps "１.２.３.４" to
// "1.2.3.4"). Under the UTF-8 locale, as the retry itself.
bool IdnaFormIsNumeric(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_IDN | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) {
        return false;
    }
    freeaddrinfo(found);
    return true;
}

// The IDNA form is only for names: an address written in fullwidth or superscript digits,
// or anything with an invisible character in it, would be traced as a text nobody typed.
bool MayTryTheIdnaForm(const std::string& name) {
    return !IsAscii(name) && !HoldsInvisible(name) && !IdnaFormIsNumeric(name);
}

// The name as typed, then, for a name with accents, its IDNA form.
template <typename Address, typename Take>
std::optional<Address> LookUp(const std::string& name, int family, Take take) {
    // The C interface would stop at the NUL and look up a different, shorter name.
    if (name.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    if (auto address = FirstAddress<Address>(name, family, 0, take)) {
        return address;
    }
    // A typed name with accents is known to DNS by its IDNA form ("café.lab" as
    // "xn--caf-dma.lab"); a hosts file may hold either, so the name as typed goes first.
    if (IsAscii(name)) {
        return std::nullopt;
    }
    // The resolver reads the name in the locale's encoding; ours is UTF-8 whatever the
    // locale (C, unset), so this thread reads it so for the call.
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    const locale_t before = utf8 != static_cast<locale_t>(nullptr) ? uselocale(utf8) : nullptr;
    std::optional<Address> address;
    if (MayTryTheIdnaForm(name)) {
        address = FirstAddress<Address>(name, family, AI_IDN, take);
    }
    if (utf8 != static_cast<locale_t>(nullptr)) {
        uselocale(before);
        freelocale(utf8);
    }
    return address;
}

}  // namespace

std::optional<HostAddress> LookUpName(const std::string& name) {
    return LookUp<HostAddress>(name, AF_INET,
                               [](const addrinfo& entry) -> std::optional<HostAddress> {
                                   if (entry.ai_addrlen < sizeof(sockaddr_in)) {
                                       return std::nullopt;
                                   }
                                   sockaddr_in address{};
                                   std::memcpy(&address, entry.ai_addr, sizeof address);
                                   // The bytes stay in network order: the first octet lands in
                                   // the low byte.
                                   HostAddress result = 0;
                                   static_assert(sizeof result == sizeof address.sin_addr);
                                   std::memcpy(&result, &address.sin_addr, sizeof result);
                                   return result;
                               });
}

std::optional<IpAddress> LookUpName6(const std::string& name) {
    return LookUp<IpAddress>(name, AF_INET6, [](const addrinfo& entry) -> std::optional<IpAddress> {
        if (entry.ai_addrlen < sizeof(sockaddr_in6)) {
            return std::nullopt;
        }
        sockaddr_in6 address{};
        std::memcpy(&address, entry.ai_addr, sizeof address);
        Ipv6Bytes bytes{};
        std::memcpy(bytes.data(), &address.sin6_addr, bytes.size());
        // A mapped answer is an IPv4 address, which the IPv4 lookup has
        // already asked for.
        if (MappedIpv4(bytes)) {
            return std::nullopt;
        }
        return IpAddress::V6(bytes, address.sin6_scope_id);
    });
}

std::optional<std::string> LookUpAddress(HostAddress address) {
    return LookUpAddress(IpAddress::V4(address));
}

std::optional<std::string> LookUpAddress(const IpAddress& address) {
    sockaddr_storage socket_address{};
    const socklen_t socket_length = ToSocketAddress(address, socket_address);

    // Nearly every name fits the first room, on the stack; only longer ones go to the heap.
    std::array<char, NI_MAXHOST> first;
    std::vector<char> room;
    char* buffer = first.data();
    std::size_t size = first.size();
    for (;;) {
        const int status = getnameinfo(reinterpret_cast<const sockaddr*>(&socket_address),
                                       socket_length, buffer, size, nullptr, 0, NI_NAMEREQD);
        if (status == 0) {
            return std::string(buffer);
        }
        if (status != EAI_OVERFLOW || size >= MaxNameRoom) {
            return std::nullopt;
        }
        room.resize(size * 4);
        buffer = room.data();
        size = room.size();
    }
}

std::string ShownName(std::string_view answer) {
    std::string_view name = Utf8::LeadingCharacters(answer, MaxShownCharacters);
    const auto first = name.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = name.find_last_not_of(' ');
    return ShownText(name.substr(first, last - first + 1));
}

}  // namespace Pinger::Resolver
