#pragma once

#include <chrono>
#include <string>

#include "probe/pinger.h"

namespace Pelorin {

// How a headless trace ended, as its exit status and the one line on standard error say.
struct ReportEnding {
    // "reached", "error_line", "max_hops", "stopped", "unresolved", "no_icmp".
    std::string end;
    int exitStatus = 0;
    std::string reason;  // the French reason of a status other than 0; empty for 0
};

// Everything a headless trace knows once it has ended.
struct TraceRecord {
    std::string target;  // as typed
    Pinger::IpAddress address;
    std::string name;  // the target's reverse name as shown; empty when none or not asked
    std::chrono::system_clock::time_point started;
    Pinger::TraceOptions options;
    Pinger::TraceSummary summary;
    ReportEnding ending;
};

// What a router's error said of itself; null when it said nothing that held together.
std::string ExtensionsJson(const Pinger::Icmp::Extensions& extensions);
// A hop's network (asn, prefix, holder); null when not asked or not known.
std::string NetworkJson(const std::optional<Pinger::HopNetwork>& network);
// null, or the address in its usual notation as a JSON string.
std::string AddressOrNull(const Pinger::IpAddress& address);
// One line of a trace as the document's "hops" hold it; `target` is the traced address, `wait`
// each probe's deadline, `icmpRefusal` why no socket could be opened (empty when one was),
// `typed` the target as typed.
std::string HopJson(const Pinger::HopOutcome& hop, const Pinger::IpAddress& target,
                    std::chrono::milliseconds wait, const std::string& icmpRefusal,
                    const std::string& typed);

// A moment in local time, ISO 8601 with the offset: "2026-12-25T04:35:07+01:00".
std::string Iso8601(std::chrono::system_clock::time_point moment);

// The report as one JSON document (RFC 8259, UTF-8), laid out by packaging/report.schema.json,
// ending with a line feed. Every text from outside comes in its safe form (ShownText).
std::string ReportJson(const TraceRecord& record);

}  // namespace Pelorin
