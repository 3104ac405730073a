#include "probe/shown_text.h"

#include "probe/utf8_text.h"

namespace Pinger {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD

bool IsControl(std::string_view character) {
    const auto lead = static_cast<unsigned char>(character[0]);
    if (character.size() == 1) {
        return lead < 0x20 || lead == 0x7F;
    }
    // U+0080..U+009F are 0xC2 0x80..0x9F.
    return character.size() == 2 && lead == 0xC2 &&
           static_cast<unsigned char>(character[1]) <= 0x9F;
}

bool IsMalformed(std::string_view character) {
    return character.size() == 1 && static_cast<unsigned char>(character[0]) >= 0x80;
}

}  // namespace

std::string ShownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        // One character: a well-formed sequence, or a single byte that starts none.
        const std::string_view character = Utf8::LeadingCharacters(text, 1);
        if (IsControl(character) || IsMalformed(character)) {
            shown += Replacement;
        } else {
            shown += character;
        }
        text.remove_prefix(character.size());
    }
    return shown;
}

}  // namespace Pinger
