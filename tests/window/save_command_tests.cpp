// The save command through a fake dialog, writing real files in temporary folders.
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "report/report.h"
#include "tests/support/fixed_clock.h"
#include "toolkit/atomic_text_file.h"
#include "window/save_command.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The user's answer: accept the proposed name in `folder`, or a path of their own, or cancel.
class FakeSaveDialog final : public Toolkit::SaveDialog {
  public:
    std::string folder;
    std::optional<std::string> typedPath;
    bool cancel = false;

    int shows = 0;
    std::string proposed;  // FileName as the dialog was shown

    void ShowSave() override {
        ++shows;
        proposed = FileName;
        if (cancel) {
            if (CancelError) {
                throw Toolkit::SaveCancelled();
            }
            return;
        }
        FileName = typedPath ? *typedPath : folder + "/" + FileName;
    }
};

const TestSupport::FixedClock kClock;

Pelorin::SaveRequest Request(std::string target, std::string name, int lines) {
    Pelorin::SaveRequest request{std::move(target), std::move(name), {}};
    for (int i = 1; i <= lines; ++i) {
        request.lines.push_back(std::to_string(i) + "   0 ms    198.18.0." + std::to_string(i));
    }
    return request;
}

std::string Expected(const Pelorin::SaveRequest& request) {
    return Pelorin::ReportText(request.hostName, request.lines, kClock.Now());
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::string Message(const std::string& path, const std::string& reason) {
    return "Le rapport n'a pas pu être enregistré dans «\u00A0" + path + "\u00A0» : " + reason +
           ".";
}

// Runs `body` in a child process (for process-wide settings a test must not leak) and returns
// what it returned.
std::string InChild(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return "pipe failed";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const std::string out = body();
        const ssize_t written = write(fds[1], out.data(), out.size());
        _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
    }
    close(fds[1]);
    std::string out;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return out;
}

class SaveCommand : public testing::Test {
  protected:
    QTemporaryDir temp_;
    std::string folder_ = temp_.path().toStdString();
};

TEST_F(SaveCommand, SetsTheDialogAndCancelWritesNothing) {
    FakeSaveDialog dialog;
    dialog.folder = folder_;
    dialog.cancel = true;
    EXPECT_EQ(Pelorin::SaveReport(dialog, kClock, Request("localhost", "localhost", 3)),
              std::nullopt);
    EXPECT_EQ(dialog.shows, 1);
    EXPECT_EQ(dialog.DialogTitle, "Enregistrer le fichier sous");
    EXPECT_TRUE(dialog.CancelError);
    EXPECT_EQ(dialog.Flags, 0x80006);
    EXPECT_EQ(dialog.Filter, "Texte (*.TXT)|*.TXT");
    EXPECT_EQ(dialog.FilterIndex, 1);
    EXPECT_EQ(dialog.InitDir, "");
    EXPECT_EQ(dialog.proposed, "trace-de-localhost.txt");
    EXPECT_TRUE(Entries(folder_).empty());
}

struct NameCase {
    const char* name;
    std::string target;
    std::string proposed;
};

class ProposedName : public testing::TestWithParam<NameCase> {};

TEST_P(ProposedName, IsSafeAndStaysInTheChosenFolder) {
    QTemporaryDir temp;
    const std::string outer = temp.path().toStdString();
    const std::string folder = outer + "/chosen";
    fs::create_directory(folder);

    FakeSaveDialog dialog;
    dialog.folder = folder;
    const Pelorin::SaveRequest request = Request(GetParam().target, "n", 1);
    ASSERT_EQ(Pelorin::SaveReport(dialog, kClock, request), std::nullopt);
    EXPECT_EQ(dialog.proposed, GetParam().proposed);
    EXPECT_EQ(Pelorin::ProposedReportName(GetParam().target), GetParam().proposed);
    // Accepting the proposal writes in the folder the dialog showed, nowhere else.
    EXPECT_EQ(Entries(folder), std::vector<std::string>{GetParam().proposed});
    EXPECT_EQ(Entries(outer), std::vector<std::string>{"chosen"});
    EXPECT_EQ(ReadFile(folder + "/" + GetParam().proposed), Expected(request));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProposedName,
    testing::Values(NameCase{"Localhost", "localhost", "trace-de-localhost.txt"},
                    NameCase{"Address", "198.18.3.2", "trace-de-198.18.3.2.txt"},
                    NameCase{"Empty", "", "trace-de-.txt"},
                    NameCase{"BlanksKept", " localhost ", "trace-de- localhost .txt"},
                    NameCase{"ParentFolder", "../x", "trace-de-.._x.txt"},
                    NameCase{"AbsolutePath", "/etc/passwd", "trace-de-_etc_passwd.txt"},
                    NameCase{"Nul", std::string("a\0b", 3), "trace-de-a_b.txt"},
                    NameCase{"Controls",
                             "a\tb\nc\rd\x1f"
                             "e\x7f",
                             "trace-de-a_b_c_d_e_.txt"},
                    NameCase{"UnicodeControl", "a\u0085b", "trace-de-a_b.txt"},
                    NameCase{"AccentsAndBackslashKept", "hôte\\é", "trace-de-hôte\\é.txt"}),
    [](const testing::TestParamInfo<NameCase>& row) { return row.param.name; });

TEST_F(SaveCommand, ProposesTheEditedTextButReportsTheTracedName) {
    FakeSaveDialog dialog;
    dialog.folder = folder_;
    // TextIP was edited after tracing target.pelorin.lab.
    const Pelorin::SaveRequest request = Request("edited.pelorin.lab", "target.pelorin.lab", 4);
    ASSERT_EQ(Pelorin::SaveReport(dialog, kClock, request), std::nullopt);
    EXPECT_EQ(dialog.proposed, "trace-de-edited.pelorin.lab.txt");
    const std::string bytes = ReadFile(folder_ + "/trace-de-edited.pelorin.lab.txt");
    EXPECT_EQ(bytes, Expected(request));
    EXPECT_NE(bytes.find("Traceroute de  : target.pelorin.lab         \r\n"), std::string::npos);
}

TEST_F(SaveCommand, SavingTwiceLeavesOnlyTheSecondReport) {
    FakeSaveDialog dialog;
    dialog.typedPath = folder_ + "/rapport.txt";
    const Pelorin::SaveRequest first = Request("a", "long.pelorin.lab", 20);
    const Pelorin::SaveRequest second = Request("b", "short", 2);
    ASSERT_EQ(Pelorin::SaveReport(dialog, kClock, first), std::nullopt);
    ASSERT_EQ(Pelorin::SaveReport(dialog, kClock, second), std::nullopt);
    EXPECT_EQ(ReadFile(folder_ + "/rapport.txt"), Expected(second));
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"rapport.txt"});
}

struct FolderCase {
    const char* name;
    std::string relative;  // the chosen file, under the temporary folder
    const char* reason;
};

class UnwritableFolder : public SaveCommand, public testing::WithParamInterface<FolderCase> {};

TEST_P(UnwritableFolder, GivesOneMessageWithTheSystemReason) {
    WriteFile(folder_ + "/plain-file", "not a folder");
    FakeSaveDialog dialog;
    const std::string path = folder_ + "/" + GetParam().relative;
    dialog.typedPath = path;
    EXPECT_EQ(Pelorin::SaveReport(dialog, kClock, Request("a", "n", 2)),
              Message(path, GetParam().reason));
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"plain-file"});
    EXPECT_EQ(ReadFile(folder_ + "/plain-file"), "not a folder");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableFolder,
    testing::Values(FolderCase{"MissingFolder", "missing/rapport.txt", "dossier inexistant"},
                    FolderCase{"ParentIsAFile", "plain-file/rapport.txt",
                               "un élément du chemin n'est pas un dossier"},
                    FolderCase{"IsAFolder", ".", "est un dossier"}),
    [](const testing::TestParamInfo<FolderCase>& row) { return row.param.name; });

// Root writes through permission bits, so these saves run as an ordinary user in a child.
std::string SaveAsOrdinaryUser(const std::string& path) {
    return InChild([&] {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return std::string("could not become an ordinary user");
        }
        FakeSaveDialog dialog;
        dialog.typedPath = path;
        return Pelorin::SaveReport(dialog, kClock, Request("a", "n", 2)).value_or("saved");
    });
}

TEST_F(SaveCommand, ReadOnlyFolderKeepsTheOldFile) {
    const std::string locked = folder_ + "/locked";
    const std::string path = locked + "/rapport.txt";
    fs::create_directory(locked);
    WriteFile(path, "old report\r\n");
    chmod(folder_.c_str(), 0755);
    chmod(path.c_str(), 0666);
    chmod(locked.c_str(), 0555);

    const std::string message = SaveAsOrdinaryUser(path);
    chmod(locked.c_str(), 0755);
    EXPECT_EQ(message, Message(path, "permission refusée"));
    EXPECT_EQ(ReadFile(path), "old report\r\n");
    EXPECT_EQ(Entries(locked), std::vector<std::string>{"rapport.txt"});
}

TEST_F(SaveCommand, ReadOnlyFileIsNotReplacedAndSaysWhy) {
    // The folder would let a rename through, but the user cannot write the file itself.
    const std::string open = folder_ + "/open";
    const std::string path = open + "/rapport.txt";
    fs::create_directory(open);
    WriteFile(path, "old report\r\n");
    chmod(folder_.c_str(), 0755);
    chmod(open.c_str(), 0777);
    chmod(path.c_str(), 0444);

    const std::string message = SaveAsOrdinaryUser(path);
    EXPECT_EQ(message, Message(path, "permission refusée"));
    EXPECT_EQ(ReadFile(path), "old report\r\n");
    EXPECT_EQ(Entries(open), std::vector<std::string>{"rapport.txt"});
}

// Two users: the one who saves (root, or nobody in a child) and another, who owns files and
// links in the test's folders.
constexpr uid_t Nobody = 65534;
constexpr uid_t Someone = 1234;

// Runs `body` as `uid` (with `uid` as its group and `groups` as supplementary ones), or as it
// is for root, in a child.
std::string AsUser(uid_t uid, std::vector<gid_t> groups, const std::function<std::string()>& body) {
    return InChild([&] {
        if (uid != 0 && (setgroups(groups.size(), groups.data()) != 0 || setgid(uid) != 0 ||
                         setuid(uid) != 0)) {
            return std::string("could not become user ") + std::to_string(uid);
        }
        return body();
    });
}

std::string SaveTo(const std::string& path, const Pelorin::SaveRequest& request) {
    FakeSaveDialog dialog;
    dialog.typedPath = path;
    return Pelorin::SaveReport(dialog, kClock, request).value_or("saved");
}

struct Owned {
    uid_t uid;
    gid_t gid;
    mode_t mode;  // permission and set-id bits
};

Owned OwnerOf(const std::string& path) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return {~0u, ~0u, 0};
    }
    return {status.st_uid, status.st_gid, status.st_mode & 07777};
}

void ExpectOwner(const std::string& path, const Owned& expected) {
    const Owned got = OwnerOf(path);
    EXPECT_EQ(got.uid, expected.uid) << path;
    EXPECT_EQ(got.gid, expected.gid) << path;
    EXPECT_EQ(got.mode, expected.mode) << std::oct << path;
}

class SaveAsTwoUsers : public SaveCommand {
  protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "giving files to two users needs root";
        }
        // Every user may reach the folder; each case makes its own folders inside.
        chmod(folder_.c_str(), 0755);
    }
    std::string Made(const std::string& name, uid_t owner, mode_t mode) {
        const std::string path = folder_ + "/" + name;
        fs::create_directory(path);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
        EXPECT_EQ(chmod(path.c_str(), mode), 0);
        return path;
    }
    std::string canonical_ = fs::canonical(folder_).string();
};

// Replacing a file keeps its owner, group and permission bits, as root and as an ordinary user
// whose groups allow it; a file whose owner cannot be kept is not replaced; a new file gets
// 0666 less the umask; set-id bits never pass to the report.
TEST_F(SaveAsTwoUsers, ReplacingAFileKeepsItsOwnerGroupAndMode) {
    const struct {
        const char* name;
        uid_t saver;
        std::vector<gid_t> groups;
        std::optional<Owned> existing;  // none: a new file
        Owned after;
        bool replaced;
    } cases[] = {
        {"root over another user's file",
         0,
         {},
         Owned{Nobody, Nobody, 0640},
         Owned{Nobody, Nobody, 0640},
         true},
        {"root over a set-id file",
         0,
         {},
         Owned{Nobody, Nobody, 06755},
         Owned{Nobody, Nobody, 0755},
         true},
        {"a user over their file of a group of theirs",
         Nobody,
         {100},
         Owned{Nobody, 100, 0660},
         Owned{Nobody, 100, 0660},
         true},
        {"a user over their file of an odd mode",
         Nobody,
         {},
         Owned{Nobody, Nobody, 0604},
         Owned{Nobody, Nobody, 0604},
         true},
        {"a user over another user's file they may write",
         Nobody,
         {},
         Owned{Someone, Someone, 0666},
         Owned{Someone, Someone, 0666},
         false},
        {"a user's new file under umask 027",
         Nobody,
         {},
         std::nullopt,
         Owned{Nobody, Nobody, 0640},
         true},
    };
    const Pelorin::SaveRequest request = Request("a", "n", 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string open = Made("open", 0, 0777);
        const std::string path = open + "/victim.txt";
        if (c.existing) {
            WriteFile(path, "their own words\r\n");
            ASSERT_EQ(chown(path.c_str(), c.existing->uid, c.existing->gid), 0);
            ASSERT_EQ(chmod(path.c_str(), c.existing->mode), 0);
        }
        const std::string message = AsUser(c.saver, c.groups, [&] {
            umask(027);
            return SaveTo(path, request);
        });
        if (c.replaced) {
            EXPECT_EQ(message, "saved");
            EXPECT_EQ(ReadFile(path), Expected(request));
        } else {
            EXPECT_EQ(message, Message(path,
                                       "le fichier existant appartient à un autre utilisateur ou à "
                                       "un autre groupe, qu'un remplacement lui ferait perdre"));
            EXPECT_EQ(ReadFile(path), "their own words\r\n");
        }
        ExpectOwner(path, c.after);
        EXPECT_EQ(Entries(open), std::vector<std::string>{"victim.txt"});
        fs::remove_all(open);
    }
}

// A symbolic link on the way is followed only where nobody else could have put it there: it
// belongs to the user or to root, in a folder only they may change, or a sticky one. Whatever
// fs.protected_symlinks says: links are followed here, not by the kernel.
TEST_F(SaveAsTwoUsers, ALinkIsFollowedOnlyWhereNobodyElseCouldHavePutIt) {
    const std::string owns = "appartient à un autre utilisateur";
    const std::string folder = "est dans un dossier où d'autres utilisateurs peuvent écrire";
    const struct {
        const char* name;
        uid_t saver;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t linkOwner;
        bool linkIsAFolder;   // the link is a folder on the path, not the file's name
        std::string refusal;  // empty: the link is followed
    } cases[] = {
        {"root: another user's link in their folder", 0, Nobody, 0755, Nobody, false, owns},
        {"root: another user's link to a folder", 0, Nobody, 0755, Nobody, true, owns},
        {"root: another user's link in a sticky folder", 0, 0, 01777, Nobody, false, owns},
        {"root: its link in another user's folder", 0, Nobody, 0755, 0, false, folder},
        {"root: its link in a group-writable folder", 0, 0, 0775, 0, false, folder},
        {"root: its link in its folder", 0, 0, 0755, 0, false, ""},
        {"root: its link in a sticky folder", 0, 0, 01777, 0, false, ""},
        {"user: another user's link in a sticky folder", Nobody, 0, 01777, Someone, false, owns},
        {"user: another user's link to a folder", Nobody, Someone, 0755, Someone, true, owns},
        {"user: their link in a world-writable folder", Nobody, 0, 0777, Nobody, false, folder},
        {"user: their link in their folder", Nobody, Nobody, 0755, Nobody, false, ""},
        {"user: root's link in root's folder", Nobody, 0, 0755, 0, false, ""},
    };
    const Pelorin::SaveRequest request = Request("a", "n", 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file the link leads to, the saver's own.
        const std::string dest = Made("dest", c.saver, 0755);
        const std::string real = dest + "/real.txt";
        WriteFile(real, "old\r\n");
        ASSERT_EQ(chown(real.c_str(), c.saver, c.saver), 0);
        const std::string shared = Made("shared", c.folderOwner, c.folderMode);
        const std::string link = shared + (c.linkIsAFolder ? "/sub" : "/link.txt");
        ASSERT_EQ(symlink(c.linkIsAFolder ? dest.c_str() : real.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        const std::string path = c.linkIsAFolder ? link + "/real.txt" : link;

        const std::string message = AsUser(c.saver, {}, [&] { return SaveTo(path, request); });
        if (c.refusal.empty()) {
            EXPECT_EQ(message, "saved");
            EXPECT_EQ(ReadFile(real), Expected(request));
        } else {
            const std::string shown =
                canonical_ + "/shared" + (c.linkIsAFolder ? "/sub" : "/link.txt");
            EXPECT_EQ(message, Message(path, "le lien symbolique \u00ab\u00a0" + shown +
                                                 "\u00a0\u00bb " + c.refusal));
            EXPECT_EQ(ReadFile(real), "old\r\n");
        }
        EXPECT_TRUE(fs::is_symlink(link));
        ExpectOwner(real, {c.saver, c.saver, 0644});
        EXPECT_EQ(Entries(dest), std::vector<std::string>{"real.txt"});
        fs::remove_all(dest);
        fs::remove_all(shared);
    }
}

// The question before saving through a link names the file really written.
TEST_F(SaveCommand, TheQuestionForALinkNamesTheFileReallyWritten) {
    const std::string canonical = fs::canonical(folder_).string();
    WriteFile(folder_ + "/real.txt", "old");
    fs::create_symlink("real.txt", folder_ + "/link.txt");
    fs::create_symlink("missing.txt", folder_ + "/dangling.txt");
    fs::create_symlink("loop.txt", folder_ + "/loop.txt");
    const std::string real = "\u00ab\u00a0" + canonical + "/real.txt\u00a0\u00bb";
    const std::string missing = "\u00ab\u00a0" + canonical + "/missing.txt\u00a0\u00bb";
    EXPECT_EQ(Pelorin::OverwriteQuestion(folder_ + "/link.txt"),
              "Le fichier \u00ab\u00a0link.txt\u00a0\u00bb est un lien symbolique vers " + real +
                  ", qui existe déjà.\nVoulez-vous remplacer " + real + "\u00a0?");
    EXPECT_EQ(Pelorin::OverwriteQuestion(folder_ + "/dangling.txt"),
              "Le fichier \u00ab\u00a0dangling.txt\u00a0\u00bb est un lien symbolique vers " +
                  missing + ", qui n'existe pas encore.\nVoulez-vous créer " + missing + "\u00a0?");
    // Nothing will be written there: the save says why, without a question first.
    EXPECT_EQ(Pelorin::OverwriteQuestion(folder_ + "/loop.txt"), "");
    // Other paths keep the dialog's own question (or none).
    EXPECT_EQ(Pelorin::OverwriteQuestion(folder_ + "/real.txt"), std::nullopt);
    EXPECT_EQ(Pelorin::OverwriteQuestion(folder_ + "/new.txt"), std::nullopt);

    // Saving through the link replaces the file it leads to and keeps the link.
    const Pelorin::SaveRequest request = Request("a", "n", 1);
    EXPECT_EQ(SaveTo(folder_ + "/link.txt", request), "saved");
    EXPECT_EQ(ReadFile(folder_ + "/real.txt"), Expected(request));
    EXPECT_TRUE(fs::is_symlink(folder_ + "/link.txt"));
    EXPECT_EQ(SaveTo(folder_ + "/loop.txt", request),
              Message(folder_ + "/loop.txt", "trop de liens symboliques dans le chemin"));
}

TEST_F(SaveCommand, FailureWhileWritingKeepsTheOldFile) {
    // The file-size limit makes the system refuse the write past 300 bytes, part-way through.
    const std::string path = folder_ + "/rapport.txt";
    WriteFile(path, "old report\r\n");
    const Pelorin::SaveRequest request = Request("a", "n", 40);
    ASSERT_GT(Expected(request).size(), 300u);

    const std::string message = InChild([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{300, 300};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return std::string("setrlimit failed");
        }
        FakeSaveDialog dialog;
        dialog.typedPath = path;
        return Pelorin::SaveReport(dialog, kClock, request).value_or("saved");
    });
    EXPECT_EQ(message, Message(path, "fichier trop grand"));
    EXPECT_EQ(ReadFile(path), "old report\r\n");
    EXPECT_EQ(Entries(folder_), std::vector<std::string>{"rapport.txt"});
}

// File systems that refuse the report: a read-only one, and one too small for it. Each is a
// tmpfs mounted over a folder of the test's own, in a mount namespace of a child that only
// root may make.
struct FileSystemCase {
    const char* name;
    const char* mountOptions;
    unsigned long flags;
    const char* reason;
};

class RefusingFileSystem : public SaveCommand,
                           public testing::WithParamInterface<FileSystemCase> {};

TEST_P(RefusingFileSystem, GivesTheReasonInFrench) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a file system needs root";
    }
    const std::string path = folder_ + "/rapport.txt";
    const Pelorin::SaveRequest request = Request("a", "n", 400);
    ASSERT_GT(Expected(request).size(), 8192u);
    const std::string message = InChild([&] {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("pelorin-test", folder_.c_str(), "tmpfs", GetParam().flags,
                  GetParam().mountOptions) != 0) {
            return std::string("mount failed: ") + std::strerror(errno);
        }
        FakeSaveDialog dialog;
        dialog.typedPath = path;
        return Pelorin::SaveReport(dialog, kClock, request).value_or("saved");
    });
    EXPECT_EQ(message, Message(path, GetParam().reason));
    EXPECT_TRUE(fs::is_empty(folder_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusingFileSystem,
    testing::Values(
        FileSystemCase{"ReadOnly", "", MS_RDONLY, "système de fichiers en lecture seule"},
        FileSystemCase{"Full", "size=4k", 0, "plus d'espace disponible sur le périphérique"}),
    [](const testing::TestParamInfo<FileSystemCase>& row) { return row.param.name; });

// A text file that fails at a chosen step, to check that the command stops there, drops the
// partial file and never commits it.
class FailingTextFile final : public Toolkit::TextFile {
  public:
    enum class Step { Open, Line, Commit };
    FailingTextFile(Step step, int line) : step_(step), line_(line) {}

    bool Open(const std::string&) override { return step_ != Step::Open; }
    bool WriteLine(const std::string&) override {
        return !(step_ == Step::Line && ++written_ == line_);
    }
    bool Commit() override {
        ++commits;
        return step_ != Step::Commit;
    }
    void Discard() override { ++discards; }
    int ErrorNumber() const override { return EIO; }
    std::string ErrorString() const override { return "Input/output error"; }

    int commits = 0;
    int discards = 0;

  private:
    Step step_;
    int line_;
    int written_ = 0;
};

TEST(SaveCommandFailure, StopsAtTheFailingStep) {
    const struct {
        FailingTextFile::Step step;
        int line;
        int commits;
        int discards;
    } cases[] = {
        {FailingTextFile::Step::Open, 0, 0, 0},
        {FailingTextFile::Step::Line, 1, 0, 1},
        {FailingTextFile::Step::Line, 9, 0, 1},  // the second trace line
        {FailingTextFile::Step::Commit, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "step " << static_cast<int>(c.step) << " line " << c.line);
        FailingTextFile file(c.step, c.line);
        FakeSaveDialog dialog;
        dialog.typedPath = "/nowhere/rapport.txt";
        EXPECT_EQ(Pelorin::SaveReport(dialog, kClock, file, Request("a", "n", 3)),
                  "Le rapport n'a pas pu être enregistré dans «\u00A0/nowhere/rapport.txt\u00A0» : "
                  "erreur d'entrée-sortie.");
        EXPECT_EQ(file.commits, c.commits);
        EXPECT_EQ(file.discards, c.discards);
    }
}

// A dialog that fails as the system can: the reason is French, out of memory included.
TEST(SaveCommandFailure, ADialogThatFailsSaysWhyInFrench) {
    class Failing final : public Toolkit::SaveDialog {
      public:
        std::function<void()> fail;
        void ShowSave() override { fail(); }
    };
    const struct {
        const char* name;
        std::function<void()> fail;
        const char* reason;
    } cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "mémoire insuffisante"},
        {"a system error", [] { throw std::system_error(ENOSPC, std::generic_category()); },
         "plus d'espace disponible sur le périphérique"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Failing dialog;
        dialog.fail = c.fail;
        FailingTextFile file(FailingTextFile::Step::Commit, 0);
        EXPECT_EQ(Pelorin::SaveReport(dialog, kClock, file, Request("a", "n", 1)),
                  std::string("Le rapport n'a pas pu être enregistré : ") + c.reason + ".");
    }
}

}  // namespace
