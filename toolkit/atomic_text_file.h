#pragma once

#include <string>

#include "toolkit/text_file.h"

namespace Toolkit {

// Where a file saved under a path is really written: the path walked one name at a time,
// every symbolic link followed by hand (never by the kernel, whatever fs.protected_symlinks
// says), and only where the link can be trusted: it belongs to the user or to root, and sits
// in a folder that only they can change (or a sticky one, as /tmp, where nobody else may
// replace it).
struct SavePlace {
    std::string path;          // the file really written, links followed
    bool throughLink = false;  // the chosen name itself is a symbolic link
    bool exists = false;       // the file really written exists
    int error = 0;             // errno of a path that cannot be walked (ENOENT, ENOTDIR, ...)
    std::string refusal;       // in French, why a link on the way is not followed
};

SavePlace FindSavePlace(const std::string& path);

// Text file output written beside the file it replaces and renamed over it on Commit, so that
// the file at the path is only ever the old one or the whole new one. The new file keeps the
// old one's owner, group and permission bits (a file that could not keep them is not
// replaced); a new file gets 0666 less the umask.
class AtomicTextFile final : public TextFile {
  public:
    AtomicTextFile();
    ~AtomicTextFile() override;
    AtomicTextFile(const AtomicTextFile&) = delete;
    AtomicTextFile& operator=(const AtomicTextFile&) = delete;

    bool Open(const std::string& path) override;
    bool WriteLine(const std::string& text) override;
    bool Commit() override;
    void Discard() override;
    int ErrorNumber() const override;
    std::string ErrorString() const override;

  private:
    bool Fail(int error, std::string text = {});
    void Close();

    int folder_ = -1;  // the folder of the file really written (O_PATH)
    int file_ = -1;    // the new file, under its temporary name
    std::string name_;
    std::string temporaryName_;
    bool replaces_ = false;
    unsigned ownerId_ = 0;
    unsigned groupId_ = 0;
    unsigned mode_ = 0;
    int errorNumber_ = 0;
    std::string error_;
};

}  // namespace Toolkit
