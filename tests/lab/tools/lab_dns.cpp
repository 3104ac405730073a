// The lab's name server: A, AAAA and PTR records from a hosts-format zone file, over UDP, with the
// faults the trace tests need: every answer late, no answer for chosen reverse names or for
// anything, a reverse name too long for UDP, and a name whose one address changes from answer
// to answer.
//
//   lab_dns --zone FILE [--listen ADDR] [--port N] [--delay-ms N] [--silent-ptr ADDR]...
//           [--silent-all] [--drop-first] [--all-ptr] [--truncate-ptr]
//           [--round-robin NAME ADDR,ADDR...] [--txt FILE] [--silent-txt]
//           [--log FILE]
//           [--lifetime S] [--parent PID] [--ready FILE]
//
// --all-ptr: a reverse answer holds a PTR record for every name the zone gives the address, in
// the zone's order (without it, only the first).
// --drop-first: the first query for each name and type is not answered, as if lost on the way;
// the next one is, the one after is lost again, and so on in turn (each trace of a benchmark
// that asks a name once, with its retry, meets one loss).
// --truncate-ptr: every reverse name known to the zone is answered truncated (TC set, no
// record), which sends a resolver to TCP; the server has no TCP at all.
// --txt FILE: TXT records, a line "NAME<TAB>TEXT" each (TEXT at most 255 bytes), as an IP-to-AS
// service's zone answers them. --silent-txt: no TXT query is ever answered.
//
// A zone line "ADDR NAME..." gives each NAME an A record (an AAAA record for an IPv6 ADDR) and
// ADDR a PTR record (in-addr.arpa or ip6.arpa) to the first name it was given. Unknown names are
// NXDOMAIN; a known name asked for another type gets an empty answer. Late answers wait in a queue,
// so a slow answer never holds up the next query. The log, if asked for, gets one line per query:
// "SECONDS TYPE NAME OUTCOME", and one per datagram that is no query: "SECONDS ? ? stray N" for
// N bytes (too short, or a response), "SECONDS ? ? formerr" for a malformed query.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool.h"

namespace {

constexpr const char* Usage =
    "usage: lab_dns --zone FILE [--listen ADDR] [--port N] [--delay-ms N] [--silent-ptr ADDR]...\n"
    "               [--silent-all] [--drop-first] [--all-ptr] [--truncate-ptr]\n"
    "               [--round-robin NAME ADDR,ADDR...] [--txt FILE] [--silent-txt]\n"
    "               [--log FILE]\n"
    "               [--lifetime S] [--parent PID] [--ready FILE]";
constexpr std::size_t MaxPending = 10000;  // answers waiting for their time
constexpr int MaxQueriesPerWake = 1024;    // bounded reading per wake-up
constexpr std::size_t MaxZoneLines = 10000;
constexpr std::uint16_t TypeA = 1, TypePtr = 12, TypeTxt = 16, TypeAaaa = 28, ClassIn = 1;
constexpr std::uint16_t FlagResponse = 0x8000, FlagAuthority = 0x0400, FlagTruncated = 0x0200,
                        FlagRecursionDesired = 0x0100, FlagRecursionAvailable = 0x0080;
constexpr std::uint16_t NoError = 0, FormatError = 1, NameError = 3, NotImplemented = 4;

struct Zone {
    std::map<std::string, std::vector<in_addr_t>> forward;  // lower-case name -> addresses
    std::map<in_addr_t, std::string> reverse;               // address -> name
    std::map<std::string, std::pair<std::vector<in_addr_t>, std::size_t>> turns;  // name -> next
    std::set<in_addr_t> silentReverse;
    // IPv6: addresses as their 16 bytes.
    std::map<std::string, std::vector<std::string>> forward6;
    std::map<std::string, std::string> reverse6;
    std::set<std::string> silentReverse6;
    bool silentAll = false;
    bool truncateReverse = false;
    bool dropFirst = false;
    bool allPtr = false;  // a reverse answer holds every name of its address, in zone order
    std::map<in_addr_t, std::vector<std::string>> reverseAll;
    std::map<std::string, std::vector<std::string>> reverseAll6;
    std::map<std::pair<std::uint16_t, std::string>, bool> lost;  // with dropFirst: last one lost
    std::map<std::string, std::string> texts;  // lower-case name -> its TXT record's text
    bool silentTxt = false;
};

struct Pending {
    Lab::Clock::time_point due;
    sockaddr_in to;
    std::vector<std::uint8_t> bytes;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ReadTexts(const std::string& path, Zone& zone) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    for (std::size_t n = 0; n < MaxZoneLines && std::getline(in, line); ++n) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0) {
            continue;
        }
        zone.texts[Lower(line.substr(0, tab))] = line.substr(tab + 1, 255);
    }
    return true;
}

in_addr_t Parse(const std::string& dotted) {
    in_addr address{};
    return inet_pton(AF_INET, dotted.c_str(), &address) == 1 ? address.s_addr : INADDR_NONE;
}

// The 16 bytes of an IPv6 address, or "" for a text that is none.
std::string Parse6(const std::string& text) {
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(&address), sizeof address);
}

bool ReadZone(const std::string& path, Zone& zone) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    for (std::size_t n = 0; n < MaxZoneLines && std::getline(in, line); ++n) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string dotted, name;
        if (!(words >> dotted)) {
            continue;
        }
        if (const std::string address6 = Parse6(dotted); !address6.empty()) {
            while (words >> name) {
                zone.forward6[Lower(name)].push_back(address6);
                zone.reverse6.emplace(address6, name);
                zone.reverseAll6[address6].push_back(name);
            }
            continue;
        }
        const in_addr_t address = Parse(dotted);
        if (address == INADDR_NONE) {
            std::fprintf(stderr, "lab_dns: %s: '%s' is not an address\n", path.c_str(),
                         dotted.c_str());
            return false;
        }
        while (words >> name) {
            zone.forward[Lower(name)].push_back(address);
            zone.reverse.emplace(address, name);
            zone.reverseAll[address].push_back(name);
        }
    }
    return true;
}

// The address a reverse name stands for ("4.3.2.1.in-addr.arpa" is 1.2.3.4), or INADDR_NONE.
in_addr_t ReverseName(const std::string& name) {
    constexpr std::string_view Suffix = ".in-addr.arpa";
    if (name.size() <= Suffix.size() || !name.ends_with(Suffix)) {
        return INADDR_NONE;
    }
    std::istringstream parts(name.substr(0, name.size() - Suffix.size()));
    std::array<std::string, 4> octets;
    std::string part;
    std::size_t count = 0;
    while (std::getline(parts, part, '.')) {
        if (count == octets.size()) {
            return INADDR_NONE;
        }
        octets[count++] = part;
    }
    if (count != octets.size()) {
        return INADDR_NONE;
    }
    return Parse(octets[3] + "." + octets[2] + "." + octets[1] + "." + octets[0]);
}

// The 16 bytes an ip6.arpa name stands for (32 nibbles, least significant first), or "".
std::string ReverseName6(const std::string& name) {
    constexpr std::string_view Suffix = ".ip6.arpa";
    if (name.size() != 32 * 2 - 1 + Suffix.size() || !name.ends_with(Suffix)) {
        return {};
    }
    std::string bytes(16, '\0');
    for (std::size_t nibble = 0; nibble < 32; ++nibble) {
        const char c = name[2 * nibble];
        if ((nibble > 0 && name[2 * nibble - 1] != '.') ||
            !std::isxdigit(static_cast<unsigned char>(c))) {
            return {};
        }
        const int value = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10;
        const std::size_t at = 15 - nibble / 2;
        bytes[at] = static_cast<char>(bytes[at] | (nibble % 2 == 0 ? value : value << 4));
    }
    return bytes;
}

std::string Text6(const std::string& bytes) {
    std::array<char, INET6_ADDRSTRLEN> text{};
    inet_ntop(AF_INET6, bytes.data(), text.data(), text.size());
    return text.data();
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void PutName(std::vector<std::uint8_t>& out, const std::string& name) {
    std::istringstream labels(name);
    std::string label;
    while (std::getline(labels, label, '.')) {
        if (!label.empty()) {
            out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(label.size(), 63)));
            out.insert(out.end(), label.begin(),
                       label.begin() + std::min<std::size_t>(label.size(), 63));
        }
    }
    out.push_back(0);
}

struct Question {
    std::uint16_t id = 0, flags = 0, type = 0, klass = 0;
    std::string name;     // lower case, no final dot
    std::size_t end = 0;  // where the question ends in the query
};

// Reads the one question of a query; false for a malformed one.
bool ReadQuestion(const std::uint8_t* data, std::size_t size, Question& q) {
    if (size < 12) {
        return false;
    }
    q.id = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    q.flags = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    const int questions = data[4] << 8 | data[5];
    if (questions != 1) {
        return false;
    }
    std::size_t at = 12;
    for (int labels = 0; labels < 128; ++labels) {
        if (at >= size) {
            return false;
        }
        const std::size_t length = data[at++];
        if (length == 0) {
            break;
        }
        if (length > 63 || at + length > size || q.name.size() + length > 254) {
            return false;  // pointers (never in a query) and oversize labels alike
        }
        if (!q.name.empty()) {
            q.name += '.';
        }
        q.name.append(reinterpret_cast<const char*>(data + at), length);
        at += length;
    }
    if (at + 4 > size) {
        return false;
    }
    q.type = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    q.klass = static_cast<std::uint16_t>(data[at + 2] << 8 | data[at + 3]);
    q.end = at + 4;
    q.name = Lower(q.name);
    return true;
}

const char* TypeName(std::uint16_t type) {
    switch (type) {
        case TypeA:
            return "A";
        case TypePtr:
            return "PTR";
        case TypeAaaa:
            return "AAAA";
        case TypeTxt:
            return "TXT";
        default:
            return "OTHER";
    }
}

class Server {
  public:
    Server(Zone zone, std::chrono::milliseconds delay, FILE* log)
        : zone_(std::move(zone)), delay_(delay), log_(log) {}

    // Answers one datagram, or not. Returns the answer to queue (empty: none).
    std::vector<std::uint8_t> Answer(const std::uint8_t* data, std::size_t size) {
        Question q;
        if (!ReadQuestion(data, size, q)) {
            if (size >= 12 && !(data[2] & 0x80)) {
                Log(0, "?", "formerr");
                return Header(static_cast<std::uint16_t>(data[0] << 8 | data[1]), 0, FormatError,
                              0);
            }
            Log(0, "?", "stray " + std::to_string(size));
            return {};
        }
        if (q.flags & FlagResponse) {
            Log(0, "?", "stray " + std::to_string(size));
            return {};
        }
        if (zone_.silentAll || (zone_.silentTxt && q.type == TypeTxt)) {
            Log(q.type, q.name, "silent");
            return {};
        }
        if (zone_.dropFirst && zone_.lost.size() < MaxPending) {
            bool& lastLost = zone_.lost[{q.type, q.name}];
            lastLost = !lastLost;
            if (lastLost) {
                Log(q.type, q.name, "dropped");
                return {};
            }
        }
        const in_addr_t reversed = ReverseName(q.name);
        const std::string reversed6 = ReverseName6(q.name);
        if ((reversed != INADDR_NONE && zone_.silentReverse.count(reversed)) ||
            (!reversed6.empty() && zone_.silentReverse6.count(reversed6))) {
            Log(q.type, q.name, "silent");
            return {};
        }
        if ((q.flags >> 11 & 0xf) != 0 || q.klass != ClassIn) {
            Log(q.type, q.name, "notimp");
            return Reply(data, q, NotImplemented, {});
        }
        std::vector<std::vector<std::uint8_t>> records;
        bool known = false;
        std::string shown;
        if (const auto turn = zone_.turns.find(q.name); turn != zone_.turns.end()) {
            known = true;
            if (q.type == TypeA) {
                auto& [addresses, next] = turn->second;
                const in_addr_t address = addresses[next++ % addresses.size()];
                records.push_back(Record(TypeA, &address, 4));
                shown = Lab::Dotted(in_addr{address});
            }
        } else if (const auto text = zone_.texts.find(q.name); text != zone_.texts.end()) {
            known = true;
            if (q.type == TypeTxt) {
                std::vector<std::uint8_t> record{static_cast<std::uint8_t>(text->second.size())};
                record.insert(record.end(), text->second.begin(), text->second.end());
                records.push_back(Record(TypeTxt, record.data(), record.size()));
                shown = text->second;
            }
        } else if (zone_.forward.count(q.name) || zone_.forward6.count(q.name)) {
            known = true;
            if (const auto names = zone_.forward.find(q.name);
                q.type == TypeA && names != zone_.forward.end()) {
                for (const in_addr_t address : names->second) {
                    records.push_back(Record(TypeA, &address, 4));
                    shown += (shown.empty() ? "" : ",") + Lab::Dotted(in_addr{address});
                }
            }
            if (const auto names = zone_.forward6.find(q.name);
                q.type == TypeAaaa && names != zone_.forward6.end()) {
                for (const std::string& address : names->second) {
                    records.push_back(Record(TypeAaaa, address.data(), address.size()));
                    shown += (shown.empty() ? "" : ",") + Text6(address);
                }
            }
        } else if (const std::string* name = ReverseAnswer(reversed, reversed6)) {
            known = true;
            if (q.type == TypePtr && zone_.truncateReverse) {
                Log(q.type, q.name, "truncated");
                auto out = Reply(data, q, NoError, {});
                out[2] |= FlagTruncated >> 8;
                return out;
            }
            if (q.type == TypePtr) {
                std::vector<std::string> names{*name};
                if (zone_.allPtr) {
                    names = reversed6.empty() ? zone_.reverseAll.at(reversed)
                                              : zone_.reverseAll6.at(reversed6);
                }
                for (const std::string& each : names) {
                    std::vector<std::uint8_t> target;
                    PutName(target, each);
                    records.push_back(Record(TypePtr, target.data(), target.size()));
                    shown += (shown.empty() ? "" : ",") + each;
                }
            }
        }
        if (!known) {
            Log(q.type, q.name, "nxdomain");
            return Reply(data, q, NameError, {});
        }
        Log(q.type, q.name, records.empty() ? "nodata" : ("answer " + shown).c_str());
        return Reply(data, q, NoError, records);
    }

    std::chrono::milliseconds Delay() const { return delay_; }

  private:
    // The name a reverse question asks for, of either family; null when the zone has none.
    const std::string* ReverseAnswer(in_addr_t reversed, const std::string& reversed6) const {
        if (!reversed6.empty()) {
            const auto name = zone_.reverse6.find(reversed6);
            return name != zone_.reverse6.end() ? &name->second : nullptr;
        }
        const auto name =
            reversed != INADDR_NONE ? zone_.reverse.find(reversed) : zone_.reverse.end();
        return name != zone_.reverse.end() ? &name->second : nullptr;
    }

    static std::vector<std::uint8_t> Header(std::uint16_t id, std::uint16_t flags,
                                            std::uint16_t rcode, std::uint16_t answers) {
        std::vector<std::uint8_t> out;
        Put16(out, id);
        Put16(out,
              static_cast<std::uint16_t>(FlagResponse | FlagAuthority | FlagRecursionAvailable |
                                         (flags & (0x7800 | FlagRecursionDesired)) | rcode));
        Put16(out, rcode == FormatError ? 0 : 1);
        Put16(out, answers);
        Put16(out, 0);
        Put16(out, 0);
        return out;
    }

    static std::vector<std::uint8_t> Record(std::uint16_t type, const void* data,
                                            std::size_t size) {
        std::vector<std::uint8_t> out;
        Put16(out, 0xc00c);  // the question's name
        Put16(out, type);
        Put16(out, ClassIn);
        Put16(out, 0);  // time to live 0: nothing may keep an answer that changes
        Put16(out, 0);
        Put16(out, static_cast<std::uint16_t>(size));
        const auto* p = static_cast<const std::uint8_t*>(data);
        out.insert(out.end(), p, p + size);
        return out;
    }

    static std::vector<std::uint8_t> Reply(const std::uint8_t* query, const Question& q,
                                           std::uint16_t rcode,
                                           const std::vector<std::vector<std::uint8_t>>& records) {
        auto out = Header(q.id, q.flags, rcode, static_cast<std::uint16_t>(records.size()));
        out.insert(out.end(), query + 12, query + q.end);
        for (const auto& record : records) {
            out.insert(out.end(), record.begin(), record.end());
        }
        return out;
    }

    void Log(std::uint16_t type, const std::string& name, const std::string& outcome) {
        if (log_ == nullptr) {
            return;
        }
        const double seconds = std::chrono::duration<double>(Lab::Clock::now() - start_).count();
        std::fprintf(log_, "%.3f %s %s %s\n", seconds, TypeName(type), name.c_str(),
                     outcome.c_str());
        std::fflush(log_);
    }

    Zone zone_;
    std::chrono::milliseconds delay_;
    FILE* log_;
    Lab::Clock::time_point start_ = Lab::Clock::now();
};

}  // namespace

int main(int argc, char** argv) {
    Lab::Args args(argc, argv, Usage);
    Lab::Life life;
    Zone zone;
    std::string zoneFile, logFile, textFile;
    in_addr listen{htonl(INADDR_LOOPBACK)};
    long port = 53, delayMs = 0;
    while (args.Next()) {
        if (args.Common(life)) {
            continue;
        }
        const std::string_view flag = args.Flag();
        if (flag == "--zone") {
            zoneFile = args.Text();
        } else if (flag == "--listen") {
            listen = args.Address();
        } else if (flag == "--port") {
            port = args.Number(1, 65535);
        } else if (flag == "--delay-ms") {
            delayMs = args.Number(0, 60'000);
        } else if (flag == "--silent-ptr") {
            if (args.NextIsIpv6()) {
                const in6_addr address6 = args.Address6();
                zone.silentReverse6.insert(
                    std::string(reinterpret_cast<const char*>(&address6), sizeof address6));
            } else {
                zone.silentReverse.insert(args.Address().s_addr);
            }
        } else if (flag == "--silent-all") {
            zone.silentAll = true;
        } else if (flag == "--all-ptr") {
            zone.allPtr = true;
        } else if (flag == "--drop-first") {
            zone.dropFirst = true;
        } else if (flag == "--truncate-ptr") {
            zone.truncateReverse = true;
        } else if (flag == "--round-robin") {
            const std::string name = Lower(args.Text());
            std::istringstream list(args.Text());
            std::string dotted;
            auto& [addresses, next] = zone.turns[name];
            while (std::getline(list, dotted, ',')) {
                const in_addr_t address = Parse(dotted);
                if (address == INADDR_NONE) {
                    args.Fail("--round-robin: '" + dotted + "' is not an address");
                }
                addresses.push_back(address);
            }
            if (addresses.empty()) {
                args.Fail("--round-robin needs at least one address");
            }
            next = 0;
        } else if (flag == "--log") {
            logFile = args.Text();
        } else if (flag == "--txt") {
            textFile = args.Text();
        } else if (flag == "--silent-txt") {
            zone.silentTxt = true;
        } else {
            args.Fail("unknown option " + std::string(flag));
        }
    }
    if (zoneFile.empty()) {
        args.Fail("--zone is needed");
    }
    Lab::Begin(life, "lab_dns");
    if (!ReadZone(zoneFile, zone)) {
        std::fprintf(stderr, "lab_dns: cannot read the zone %s\n", zoneFile.c_str());
        return 1;
    }
    if (!textFile.empty() && !ReadTexts(textFile, zone)) {
        std::fprintf(stderr, "lab_dns: cannot read the TXT records %s\n", textFile.c_str());
        return 1;
    }
    FILE* log = nullptr;
    if (!logFile.empty() && (log = std::fopen(logFile.c_str(), "a")) == nullptr) {
        std::fprintf(stderr, "lab_dns: cannot open %s: %s\n", logFile.c_str(),
                     std::strerror(errno));
        return 1;
    }

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr = listen;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "lab_dns: cannot listen on %s:%ld: %s\n", Lab::Dotted(listen).c_str(),
                     port, std::strerror(errno));
        return 1;
    }
    Lab::Ready(life);

    Server server(std::move(zone), std::chrono::milliseconds(delayMs), log);
    std::deque<Pending> pending;
    std::array<std::uint8_t, 1500> buffer{};
    while (!Lab::Ending()) {
        const auto next = pending.empty() ? Lab::Clock::time_point::max() : pending.front().due;
        pollfd p{fd, POLLIN, 0};
        if (Lab::PollUntil(&p, 1, next) > 0) {
            for (int n = 0; n < MaxQueriesPerWake; ++n) {
                sockaddr_in from{};
                socklen_t fromSize = sizeof from;
                const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0,
                                             reinterpret_cast<sockaddr*>(&from), &fromSize);
                if (got < 0) {
                    break;
                }
                auto answer = server.Answer(buffer.data(), static_cast<std::size_t>(got));
                if (!answer.empty() && pending.size() < MaxPending) {
                    pending.push_back(
                        {Lab::Clock::now() + server.Delay(), from, std::move(answer)});
                }
            }
        }
        // Every answer waits the same time, so the queue is in the order answers are due.
        const auto now = Lab::Clock::now();
        while (!pending.empty() && pending.front().due <= now) {
            const Pending& out = pending.front();
            sendto(fd, out.bytes.data(), out.bytes.size(), 0,
                   reinterpret_cast<const sockaddr*>(&out.to), sizeof out.to);
            pending.pop_front();
        }
    }
    close(fd);
    if (log) {
        std::fclose(log);
    }
    return 0;
}
