#include "probe/shown_text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "probe/utf8_text.h"

namespace Pinger {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD";  // U+FFFD

// Unicode's format characters (general category Cf, Unicode 15), and the line and paragraph
// separators: invisible, or reordering what follows them (U+202E shows "abc\u202Egpj.exe" as
// "abcexe.jpg"), so that a name could look like another.
constexpr std::array<std::pair<char32_t, char32_t>, 21> Invisible{{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
}};

bool IsMalformed(std::string_view character) {
    return character.size() == 1 && static_cast<unsigned char>(character[0]) >= 0x80;
}

bool IsReplaced(std::string_view character) {
    if (IsMalformed(character)) {
        return true;
    }
    const char32_t code = Utf8::CodePoint(character);
    // C0, DEL and C1.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
        return true;
    }
    return std::any_of(Invisible.begin(), Invisible.end(), [code](const auto& range) {
        return code >= range.first && code <= range.second;
    });
}

// Default-ignorable code points that are not format characters: shown as nothing at all.
constexpr std::array<std::pair<char32_t, char32_t>, 9> Ignorable{{
    {0x034F, 0x034F},
    {0x115F, 0x1160},
    {0x17B4, 0x17B5},
    {0x180B, 0x180F},
    {0x3164, 0x3164},
    {0xFE00, 0xFE0F},
    {0xFFA0, 0xFFA0},
    {0xFFF0, 0xFFF8},
    {0xE0000, 0xE0FFF},
}};

}  // namespace

bool HoldsInvisible(std::string_view text) {
    while (!text.empty()) {
        const std::string_view character = Utf8::LeadingCharacters(text, 1);
        if (IsReplaced(character)) {
            return true;
        }
        const char32_t code = Utf8::CodePoint(character);
        if (std::any_of(Ignorable.begin(), Ignorable.end(), [code](const auto& range) {
                return code >= range.first && code <= range.second;
            })) {
            return true;
        }
        text.remove_prefix(character.size());
    }
    return false;
}

std::string ShownText(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        // One character: a well-formed sequence, or a single byte that starts none.
        const std::string_view character = Utf8::LeadingCharacters(text, 1);
        shown += IsReplaced(character) ? Replacement : character;
        text.remove_prefix(character.size());
    }
    return shown;
}

}  // namespace Pinger
