#pragma once

#include <string>
#include <vector>

#include "toolkit/list_box.h"

namespace Toolkit {

// A list box that only keeps its lines, for tests and the headless mode.
class MemoryListBox final : public ListBox {
  public:
    void Clear() override;
    void SetFontName(const std::string& face) override;
    void AddItem(const std::string& line) override;
    void SetListIndex(int index) override;
    int ListCount() const override;
    std::string List(int index) const override;

    const std::vector<std::string>& Lines() const { return lines_; }
    const std::string& FontName() const { return font_; }
    int ListIndex() const { return index_; }

  private:
    std::vector<std::string> lines_;
    std::string font_;
    int index_ = -1;
};

}  // namespace Toolkit
