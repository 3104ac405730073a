#include "toolkit/atomic_text_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string_view>
#include <utility>

namespace Toolkit {

namespace {

// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

std::string Quoted(const std::string& text) {
    return "\u00ab\u00a0" + text + "\u00a0\u00bb";
}

bool Trusted(uid_t owner) {
    return owner == 0 || owner == geteuid();
}

// Why the link `name` of `folder` must not be followed; empty when it may.
std::string LinkRefusal(const struct stat& link, const struct stat& folder,
                        const std::string& shown) {
    if (!Trusted(link.st_uid)) {
        return "le lien symbolique " + Quoted(shown) + " appartient à un autre utilisateur";
    }
    const bool othersWrite = !Trusted(folder.st_uid) || (folder.st_mode & (S_IWGRP | S_IWOTH));
    if (othersWrite && (folder.st_mode & S_ISVTX) == 0) {
        return "le lien symbolique " + Quoted(shown) +
               " est dans un dossier où d'autres utilisateurs peuvent écrire";
    }
    return {};
}

std::string Joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string Parent(const std::string& folder) {
    const auto slash = folder.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

void PushComponents(std::deque<std::string>& queue, std::string_view path) {
    std::deque<std::string> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    queue.insert(queue.begin(), parts.begin(), parts.end());
}

std::string WorkingFolder() {
    std::string room(256, '\0');
    while (getcwd(room.data(), room.size()) == nullptr) {
        if (errno != ERANGE) {
            return {};
        }
        room.resize(room.size() * 2);
    }
    return room.c_str();
}

struct Walk {
    Descriptor folder;  // O_PATH
    std::string folderText;
    std::string name;
    SavePlace place;
    struct stat file {};  // the existing file's, where place.exists
};

Walk WalkTo(const std::string& path) {
    Walk walk;
    SavePlace& place = walk.place;
    if (path.empty() || path.find('\0') != std::string::npos) {
        place.error = ENOENT;
        return walk;
    }
    if (path.back() == '/') {
        place.error = EISDIR;
        return walk;
    }
    const bool absolute = path.front() == '/';
    walk.folder.Reset(::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    walk.folderText = absolute ? "/" : WorkingFolder();
    if (walk.folder.Get() < 0 || walk.folderText.empty()) {
        place.error = errno != 0 ? errno : ENOENT;
        return walk;
    }
    std::deque<std::string> queue;
    PushComponents(queue, path);
    if (queue.empty()) {
        place.error = EISDIR;
        return walk;
    }
    int links = 0;
    while (!queue.empty()) {
        const std::string part = std::move(queue.front());
        queue.pop_front();
        const bool last = queue.empty();
        if (part == "..") {
            if (last) {
                place.error = EISDIR;
                return walk;
            }
            walk.folder.Reset(::openat(walk.folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            walk.folderText = Parent(walk.folderText);
            if (walk.folder.Get() < 0) {
                place.error = errno;
                return walk;
            }
            continue;
        }
        Descriptor entry(
            ::openat(walk.folder.Get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (entry.Get() < 0) {
            if (errno == ENOENT && last) {
                walk.name = part;  // a new file
                place.path = Joined(walk.folderText, part);
                return walk;
            }
            place.error = errno;
            return walk;
        }
        struct stat status {};
        if (::fstat(entry.Get(), &status) != 0) {
            place.error = errno;
            return walk;
        }
        if (S_ISLNK(status.st_mode)) {
            struct stat folder {};
            if (::fstat(walk.folder.Get(), &folder) != 0) {
                place.error = errno;
                return walk;
            }
            const std::string shown = Joined(walk.folderText, part);
            if (std::string refusal = LinkRefusal(status, folder, shown); !refusal.empty()) {
                place.refusal = std::move(refusal);
                place.throughLink = place.throughLink || last;
                return walk;
            }
            if (++links > MaxLinks) {
                place.error = ELOOP;
                return walk;
            }
            // The link itself, through the descriptor that was checked: never a name that
            // someone could have changed since.
            std::string target(PATH_MAX, '\0');
            const ssize_t length = ::readlinkat(entry.Get(), "", target.data(), target.size());
            if (length < 0 || static_cast<std::size_t>(length) >= target.size()) {
                place.error = length < 0 ? errno : ENAMETOOLONG;
                return walk;
            }
            target.resize(static_cast<std::size_t>(length));
            place.throughLink = place.throughLink || last;
            if (!target.empty() && target.front() == '/') {
                walk.folder.Reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
                walk.folderText = "/";
            }
            PushComponents(queue, target);
            if (queue.empty() || target.back() == '/') {
                place.error = EISDIR;
                return walk;
            }
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            if (last) {
                place.error = EISDIR;
                return walk;
            }
            walk.folder = std::move(entry);
            walk.folderText = Joined(walk.folderText, part);
            continue;
        }
        if (!last) {
            place.error = ENOTDIR;
            return walk;
        }
        walk.name = part;
        walk.file = status;
        place.path = Joined(walk.folderText, part);
        place.exists = true;
        return walk;
    }
    place.error = ENOENT;
    return walk;
}

// The process's umask, read without changing it (umask() would, for every thread).
mode_t CurrentUmask() {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    mode_t mask = 022;
    if (status == nullptr) {
        return mask;
    }
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned value = 0;
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
            mask = static_cast<mode_t>(value & 0777);
            break;
        }
    }
    std::fclose(status);
    return mask;
}

}  // namespace

SavePlace FindSavePlace(const std::string& path) {
    return WalkTo(path).place;
}

AtomicTextFile::AtomicTextFile() = default;

AtomicTextFile::~AtomicTextFile() {
    Discard();
}

bool AtomicTextFile::Fail(int error, std::string text) {
    errorNumber_ = error;
    error_ = std::move(text);
    return false;
}

void AtomicTextFile::Close() {
    if (file_ >= 0) {
        ::close(file_);
        file_ = -1;
    }
    if (folder_ >= 0) {
        ::close(folder_);
        folder_ = -1;
    }
}

bool AtomicTextFile::Open(const std::string& path) {
    Discard();
    Walk walk = WalkTo(path);
    if (!walk.place.refusal.empty()) {
        return Fail(0, walk.place.refusal);
    }
    if (walk.place.error != 0) {
        return Fail(walk.place.error);
    }
    replaces_ = walk.place.exists;
    if (replaces_) {
        if (!S_ISREG(walk.file.st_mode)) {
            return Fail(0, "le fichier existant n'est pas un fichier ordinaire");
        }
        // A file the user may not write is not replaced, though the folder would allow it.
        if (::faccessat(walk.folder.Get(), walk.name.c_str(), W_OK, AT_EACCESS) != 0) {
            return Fail(errno);
        }
        ownerId_ = walk.file.st_uid;
        groupId_ = walk.file.st_gid;
        mode_ = walk.file.st_mode & 0777;
    } else {
        mode_ = 0666 & ~CurrentUmask();
    }
    // Readable by the user alone until it has its final owner and mode.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned random = 0;
        if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
            random ^=
                static_cast<unsigned>(::getpid()) * 2654435761u + static_cast<unsigned>(attempt);
        }
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x", random);
        std::string temporary = "." + walk.name + suffix;
        const int fd = ::openat(walk.folder.Get(), temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file_ = fd;
            folder_ = walk.folder.Release();
            name_ = walk.name;
            temporaryName_ = std::move(temporary);
            errorNumber_ = 0;
            error_.clear();
            return true;
        }
        if (errno != EEXIST) {
            return Fail(errno);
        }
    }
    return Fail(EEXIST);
}

bool AtomicTextFile::WriteLine(const std::string& text) {
    if (file_ < 0) {
        return Fail(EBADF);
    }
    const std::string bytes = text + LineEnd;
    // A short write is followed by one for the rest, which then reports why it cannot go on.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(file_, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return Fail(written < 0 ? errno : EIO);
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool AtomicTextFile::Commit() {
    if (file_ < 0) {
        return Fail(EBADF);
    }
    struct stat status {};
    if (::fstat(file_, &status) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    // The owner first: a change of owner clears the set-id bits, and the mode then comes whole.
    if (replaces_ && (status.st_uid != ownerId_ || status.st_gid != groupId_) &&
        ::fchown(file_, ownerId_, groupId_) != 0) {
        Discard();
        return Fail(0,
                    "le fichier existant appartient à un autre utilisateur ou à un autre groupe, "
                    "qu'un remplacement lui ferait perdre");
    }
    if (::fchmod(file_, mode_) != 0 || ::fsync(file_) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    const int fd = std::exchange(file_, -1);
    if (::close(fd) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    if (::renameat(folder_, temporaryName_.c_str(), folder_, name_.c_str()) != 0) {
        const int error = errno;
        Discard();
        return Fail(error);
    }
    temporaryName_.clear();
    Close();
    return true;
}

void AtomicTextFile::Discard() {
    if (folder_ >= 0 && !temporaryName_.empty()) {
        ::unlinkat(folder_, temporaryName_.c_str(), 0);
    }
    temporaryName_.clear();
    Close();
}

int AtomicTextFile::ErrorNumber() const {
    return errorNumber_;
}

std::string AtomicTextFile::ErrorString() const {
    return error_;
}

}  // namespace Toolkit
