#include "report/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace Pelorin::Json {

std::string String(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string StringOrNull(std::string_view text) {
    return text.empty() ? "null" : String(text);
}

std::string Number(double value, int decimals) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    std::string out(text, error == std::errc() ? end : text);
    // 12.500 -> 12.5, 3.000 -> 3, -0.000 -> 0
    if (out.find('.') != std::string::npos) {
        while (out.ends_with('0')) {
            out.pop_back();
        }
        if (out.ends_with('.')) {
            out.pop_back();
        }
    }
    return out == "-0" || out.empty() ? "0" : out;
}

Object& Object::Add(std::string_view key, std::string value) {
    members_.emplace_back(String(key), std::move(value));
    return *this;
}

std::string Object::Inline() const {
    std::string out = "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        out += (i == 0 ? "" : ", ") + members_[i].first + ": " + members_[i].second;
    }
    return out + "}";
}

std::string Object::Indented(int depth) const {
    const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
    std::string out = "{\n";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        out += inner + members_[i].first + ": " + members_[i].second +
               (i + 1 < members_.size() ? ",\n" : "\n");
    }
    return out + std::string(static_cast<std::size_t>(depth) * 2, ' ') + "}";
}

std::string Array(const std::vector<std::string>& values, int depth) {
    if (values.empty()) {
        return "[]";
    }
    const std::string inner(static_cast<std::size_t>(depth + 1) * 2, ' ');
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i == 0 ? "\n" : ",\n") + inner + values[i];
    }
    return out + "\n" + std::string(static_cast<std::size_t>(depth) * 2, ' ') + "]";
}

std::string InlineArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i == 0 ? "" : ", ") + values[i];
    }
    return out + "]";
}

}  // namespace Pelorin::Json
