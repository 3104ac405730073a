#pragma once

// Reading the small system files the probe consults (resolv.conf, a sysctl) without iostreams:
// the executable links the C++ runtime in, and iostreams with their locales would be half of it.

#include <string>
#include <string_view>
#include <vector>

namespace Pinger {

// The file's bytes, at most `limit` of them; empty when it cannot be read.
std::string ReadSmallFile(const char* path, std::size_t limit = 65536);

// The blank-separated words of `text`, as `>>` into a string reads them.
std::vector<std::string> Words(std::string_view text);

}  // namespace Pinger
