#pragma once

// The pieces of a JSON document (RFC 8259) as the reports write them.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Pelorin::Json {

// A JSON string. The text is UTF-8 already (safe form or the program's own); quotes,
// backslashes and any control character are escaped all the same.
std::string String(std::string_view text);
// null for an empty text.
std::string StringOrNull(std::string_view text);
// A number with at most `decimals` decimals, whatever the locale: 12.345, 0, 3.5.
std::string Number(double value, int decimals);

// An object's members in the order they are added, each value already JSON.
class Object {
  public:
    Object& Add(std::string_view key, std::string value);
    // On one line: {"a": 1, "b": 2}
    std::string Inline() const;
    // One member a line, indented by `depth` steps of two spaces.
    std::string Indented(int depth) const;

  private:
    std::vector<std::pair<std::string, std::string>> members_;
};

// An array of values already JSON: each on a line of its own, indented by `depth` steps.
std::string Array(const std::vector<std::string>& values, int depth);
// On one line: [1, 2]
std::string InlineArray(const std::vector<std::string>& values);

}  // namespace Pelorin::Json
