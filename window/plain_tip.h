#pragma once

#include <QString>

#include <string>

namespace Pelorin {

// A tooltip that shows its text as it is: Qt would read one that looks like markup as rich
// text, and a name comes from the resolver, that is from anyone. Each line of `text` stays one
// line: a tooltip wraps long text at its spaces and hyphens, which would cut a name in two.
// Empty text gives no tooltip.
QString PlainTip(const std::string& text);

}  // namespace Pelorin
