#pragma once

#include <string>
#include <string_view>

namespace Pinger {

// Text from outside the program (a resolver's answer, a typed target) as it may be shown or
// written: every control character (C0, DEL, C1), every format character (Unicode's Cf: the
// bidirectional controls, zero-width characters, U+FEFF ...), the line and paragraph
// separators and every byte that does not start a well-formed UTF-8 sequence become U+FFFD,
// so that a hostile name can neither drive a terminal, nor look like another name, nor break
// the report's encoding. Other text comes back byte for byte.
std::string ShownText(std::string_view text);

// Whether `text` holds anything ShownText replaces, or another character that shows as
// nothing (a variation selector, a Hangul filler, ...).
bool HoldsInvisible(std::string_view text);

}  // namespace Pinger
