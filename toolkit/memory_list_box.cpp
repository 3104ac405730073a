#include "toolkit/memory_list_box.h"

#include <stdexcept>

namespace Toolkit {

void MemoryListBox::Clear() {
    lines_.clear();
    index_ = -1;
}

void MemoryListBox::SetFontName(const std::string& face) {
    font_ = face;
}

void MemoryListBox::AddItem(const std::string& line) {
    lines_.push_back(line);
}

void MemoryListBox::SetListIndex(int index) {
    if (index < -1 || index >= ListCount()) {
        throw std::out_of_range("list index out of range");
    }
    index_ = index;
}

int MemoryListBox::ListCount() const {
    return static_cast<int>(lines_.size());
}

std::string MemoryListBox::List(int index) const {
    if (index < 0 || index >= ListCount()) {
        throw std::out_of_range("list index out of range");
    }
    return lines_[static_cast<std::size_t>(index)];
}

}  // namespace Toolkit
