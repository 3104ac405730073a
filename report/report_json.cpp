#include "report/report_json.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "probe/ip_status.h"
#include "probe/shown_text.h"
#include "report/json_text.h"
#include "report/report.h"
#include "report/trace_reason.h"

namespace Pelorin {

namespace {

using Json::Object;
using Json::String;
using Json::StringOrNull;

const char* RoleWord(Pinger::Icmp::InterfaceRole role) {
    switch (role) {
        case Pinger::Icmp::InterfaceRole::Incoming:
            return "incoming";
        case Pinger::Icmp::InterfaceRole::IncomingSubIp:
            return "incoming_sub_ip";
        case Pinger::Icmp::InterfaceRole::Outgoing:
            return "outgoing";
        case Pinger::Icmp::InterfaceRole::NextHop:
            break;
    }
    return "next_hop";
}

template <typename Item, typename Json>
std::string Array(const std::vector<Item>& items, Json json) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : ", ") + json(items[i]);
    }
    return out + "]";
}

template <typename Number>
std::string NumberOrNull(const std::optional<Number>& number) {
    return number ? std::to_string(*number) : "null";
}

const char* OutcomeWord(const Pinger::HopOutcome& hop) {
    if (hop.result == Pinger::ProbeTimedOut) {
        return "timeout";
    }
    if (hop.result == Pinger::ProbeFailed) {
        return "error";
    }
    return hop.status == Pinger::IpStatus::TtlExpiredTransit ? "router" : "reply";
}

}  // namespace

std::string ExtensionsJson(const Pinger::Icmp::Extensions& extensions) {
    if (extensions.Empty()) {
        return "null";
    }
    using namespace Pinger::Icmp;
    return Object()
        .Add("interfaces",
             Array(extensions.interfaces,
                   [](const InterfaceInfo& i) {
                       return Object()
                           .Add("role", String(RoleWord(i.role)))
                           .Add("ifindex", NumberOrNull(i.ifIndex))
                           .Add("address",
                                i.address ? String(Pinger::AddressText(*i.address)) : "null")
                           .Add("name", i.name ? StringOrNull(Pinger::ShownText(*i.name)) : "null")
                           .Add("mtu", NumberOrNull(i.mtu))
                           .Inline();
                   }))
        .Add("mpls", Array(extensions.labels,
                           [](const MplsEntry& e) {
                               return Object()
                                   .Add("label", std::to_string(e.label))
                                   .Add("tc", std::to_string(e.trafficClass))
                                   .Add("bottom_of_stack", e.bottomOfStack ? "true" : "false")
                                   .Add("ttl", std::to_string(e.ttl))
                                   .Inline();
                           }))
        .Add("other_objects", Array(extensions.others,
                                    [](const OtherObject& o) {
                                        return Object()
                                            .Add("class_num", std::to_string(o.classNum))
                                            .Add("c_type", std::to_string(o.cType))
                                            .Add("length", std::to_string(o.length))
                                            .Inline();
                                    }))
        .Inline();
}

std::string NetworkJson(const std::optional<Pinger::HopNetwork>& network) {
    return network ? Object()
                         .Add("asn", std::to_string(network->asn))
                         .Add("prefix", StringOrNull(network->prefix))
                         .Add("holder", StringOrNull(network->holder))
                         .Inline()
                   : "null";
}

std::string AddressOrNull(const Pinger::IpAddress& address) {
    return address.IsNone() ? "null" : String(Pinger::AddressText(address));
}

std::string HopJson(const Pinger::HopOutcome& hop, const Pinger::IpAddress& target,
                    std::chrono::milliseconds wait, const std::string& icmpRefusal,
                    const std::string& typed) {
    const bool timedOut = hop.result == Pinger::ProbeTimedOut;
    return Object()
        .Add("hop", std::to_string(hop.hop))
        .Add("outcome", String(OutcomeWord(hop)))
        .Add("rtt_ms", hop.result >= 0 ? std::to_string(hop.result) : "null")
        .Add("address", timedOut ? "null" : String(Pinger::AddressText(hop.address)))
        .Add("name", StringOrNull(hop.name))
        .Add("status", std::to_string(hop.status))
        .Add("reason", StringOrNull(LineReason(hop, target, wait, icmpRefusal, typed)))
        .Add("reporter", AddressOrNull(hop.reporter))
        .Add("line", String(hop.line))
        .Add("extensions", ExtensionsJson(hop.extensions))
        .Add("network", NetworkJson(hop.network))
        .Inline();
}

std::string Iso8601(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = WholeSeconds(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    const long offset = local.tm_gmtoff / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', std::labs(offset) / 60,
                  std::labs(offset) % 60);
    return text;
}

std::string ReportJson(const TraceRecord& record) {
    std::string hops = "[";
    for (std::size_t i = 0; i < record.summary.hops.size(); ++i) {
        hops += (i == 0 ? "\n    " : ",\n    ") +
                HopJson(record.summary.hops[i], record.address, record.options.wait,
                        record.summary.icmpRefusal, record.target);
    }
    hops += record.summary.hops.empty() ? "]" : "\n  ]";
    const Object options = Object()
                               .Add("max_hops", std::to_string(record.options.maxHops))
                               .Add("wait_ms", std::to_string(record.options.wait.count()))
                               .Add("numeric", record.options.names ? "false" : "true")
                               .Add("networks", record.options.networks ? "true" : "false")
                               .Add("network_zone", StringOrNull(record.options.networkZone));
    return Object()
               .Add("format", String("pelorin-report"))
               .Add("format_version", "4")
               .Add("program", String("Pelorin " PELORIN_VERSION))
               .Add("target", String(Pinger::ShownText(record.target)))
               .Add("address", AddressOrNull(record.address))
               .Add("name", StringOrNull(record.name))
               .Add("started", String(Iso8601(record.started)))
               .Add("options", options.Inline())
               .Add("hops", hops)
               .Add("end", String(record.ending.end))
               .Add("exit_status", std::to_string(record.ending.exitStatus))
               .Add("reason", StringOrNull(record.ending.reason))
               .Add("names_failure", StringOrNull(record.summary.namesFailure))
               .Indented(0) +
           "\n";
}

}  // namespace Pelorin
