#include "probe/icmp_request.h"

#include <cstddef>
#include <cstring>
#include <span>

#include "probe/icmp6_decode.h"
#include "probe/icmp_bytes.h"
#include "probe/icmp_decode.h"

namespace Pinger {

namespace {

void PutBe16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value & 0xff);
}

std::vector<std::uint8_t> Request(std::uint8_t type, std::uint16_t identifier,
                                  std::uint16_t sequence, std::string_view data) {
    std::vector<std::uint8_t> packet(Icmp::EchoHeaderSize + data.size());
    packet[0] = type;
    PutBe16(packet, 4, identifier);
    PutBe16(packet, 6, sequence);
    std::memcpy(packet.data() + Icmp::EchoHeaderSize, data.data(), data.size());
    return packet;
}

}  // namespace

std::vector<std::uint8_t> Icmp::EchoRequestBytes(std::uint16_t identifier, std::uint16_t sequence,
                                                 std::string_view data) {
    std::vector<std::uint8_t> packet = Request(Icmp::TypeEchoRequest, identifier, sequence, data);
    PutBe16(packet, 2, static_cast<std::uint16_t>(~Icmp::OnesComplementSum(packet)));
    return packet;
}

std::vector<std::uint8_t> Icmp6::EchoRequestBytes(std::uint16_t identifier, std::uint16_t sequence,
                                                  std::string_view data) {
    return Request(Icmp6::TypeEchoRequest, identifier, sequence, data);
}

}  // namespace Pinger
