#pragma once

#include <memory>

#include "toolkit/text_file.h"

class QSaveFile;

namespace Toolkit {

// Text file output over QSaveFile: lines go to a temporary file beside the target, which
// replaces the target only on Commit.
class QtTextFile final : public TextFile {
  public:
    QtTextFile();
    ~QtTextFile() override;

    bool Open(const std::string& path) override;
    bool WriteLine(const std::string& text) override;
    bool Commit() override;
    void Discard() override;
    int ErrorNumber() const override;
    // In French: QSaveFile's own texts are English.
    std::string ErrorString() const override;

  private:
    bool Fail(int error);

    std::unique_ptr<QSaveFile> file_;
    int errorNumber_ = 0;
    std::string error_;
};

}  // namespace Toolkit
