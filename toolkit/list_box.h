#pragma once

#include <string>

namespace Toolkit {

// The list control a trace writes into. Indexes are 0-based.
// Implementations used by a trace running off the user-interface thread must accept the
// writing calls (Clear, SetFontName, AddItem, SetListIndex) from that thread. A trace never
// reads the list back, so those calls may be queued and take effect later, in call order.
class ListBox {
  public:
    virtual ~ListBox() = default;

    virtual void Clear() = 0;
    virtual void SetFontName(const std::string& face) = 0;
    virtual void AddItem(const std::string& line) = 0;
    // Selects line `index` and scrolls it into view.
    virtual void SetListIndex(int index) = 0;
    virtual int ListCount() const = 0;
    virtual std::string List(int index) const = 0;
};

}  // namespace Toolkit
