#pragma once

// Counting characters of UTF-8 text. A byte that does not start a well-formed sequence counts
// as one character of its own, so malformed text is never shorter than it looks.

#include <cstddef>
#include <string_view>

namespace Pinger::Utf8 {

std::size_t CharacterCount(std::string_view text);
// The first `count` characters of `text` (all of it when it is shorter); never splits a sequence.
std::string_view LeadingCharacters(std::string_view text, std::size_t count);

// The code point of one character as LeadingCharacters(text, 1) gives it: a well-formed
// sequence, or a single byte (its own value).
char32_t CodePoint(std::string_view character);

}  // namespace Pinger::Utf8
