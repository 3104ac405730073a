#pragma once

// Bytes written as hexadecimal text, as packet captures print them, and small edits of them.

#include <linux/errqueue.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace HexBytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Hex(const std::string& text) {
    Bytes bytes;
    std::istringstream in(text);
    unsigned value = 0;
    while (in >> std::hex >> value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// `bytes` with the byte at `at` replaced.
inline Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = value;
    return bytes;
}

// The extended error the kernel queues for a send that failed on this host (errno `error`).
inline Bytes LocalError(int error) {
    sock_extended_err local{};
    local.ee_errno = static_cast<std::uint32_t>(error);
    local.ee_origin = SO_EE_ORIGIN_LOCAL;
    Bytes bytes(sizeof local);
    std::memcpy(bytes.data(), &local, sizeof local);
    return bytes;
}

}  // namespace HexBytes
