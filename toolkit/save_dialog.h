#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace Toolkit {

// Raised by ShowSave when the user cancels and CancelError is set.
class SaveCancelled : public std::runtime_error {
  public:
    SaveCancelled() : std::runtime_error("save dialog cancelled") {}
};

// The file-save dialog: set the properties, call ShowSave, read FileName back.
class SaveDialog {
  public:
    static constexpr int OverwritePrompt = 0x2;
    static constexpr int HideReadOnly = 0x4;
    static constexpr int Explorer = 0x80000;

    virtual ~SaveDialog() = default;

    std::string DialogTitle;
    bool CancelError = false;
    int Flags = 0;
    // Description and pattern separated by "|", as "Texte (*.TXT)|*.TXT".
    std::string Filter;
    int FilterIndex = 1;  // 1-based
    std::string InitDir;  // "" for the dialog's default folder
    std::string FileName;
    // With OverwritePrompt: asked of each path the user accepts, the question to put before
    // saving there instead of the dialog's own (which names the chosen file), "" for none;
    // nothing (or no function) leaves the dialog's own question.
    std::function<std::optional<std::string>(const std::string& path)> OverwriteQuestion;

    // Shows the dialog; on acceptance FileName holds the chosen path.
    virtual void ShowSave() = 0;
};

}  // namespace Toolkit
