#pragma once

// Bytes written as hexadecimal text, as packet captures print them, and small edits of them.

#include <cstdint>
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

}  // namespace HexBytes
