#pragma once

#include <string>

namespace Toolkit {

// Text file output for a report: open a named file, write one text per line, then commit.
// Implementations are atomic: the file at the path is replaced only by a committed whole, and
// a failure at any step (or a writer dropped before Commit) leaves it as it was.
class TextFile {
  public:
    static constexpr const char* LineEnd = "\r\n";

    virtual ~TextFile() = default;

    // Starts a new file for `path` (UTF-8). Anything open and not committed is dropped.
    virtual bool Open(const std::string& path) = 0;
    // Writes `text` (UTF-8, as is) followed by CR LF.
    virtual bool WriteLine(const std::string& text) = 0;
    // Puts the written lines in place of the file at the path.
    virtual bool Commit() = 0;
    // Drops what was written since Open; the file at the path stays as it was.
    virtual void Discard() = 0;
    // The system's error number (errno) for the most recent failure; 0 where it gave none.
    virtual int ErrorNumber() const = 0;
    // What failed, for a failure without an error number.
    virtual std::string ErrorString() const = 0;
};

}  // namespace Toolkit
