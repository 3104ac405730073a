#include "toolkit/qt/qt_text_file.h"

#include <unistd.h>

#include <cerrno>

#include <QByteArray>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

namespace Toolkit {

namespace {

std::string FileErrorText(QFileDevice::FileError error) {
    switch (error) {
        case QFileDevice::OpenError:
            return "ouverture du fichier impossible";
        case QFileDevice::WriteError:
            return "écriture du fichier impossible";
        case QFileDevice::RenameError:
            return "remplacement du fichier impossible";
        case QFileDevice::PermissionsError:
            return "permission refusée";
        default:
            return "erreur inconnue";
    }
}

// The checks QSaveFile makes itself before it opens anything, which leave no errno behind:
// the reason is asked of the system here instead.
int RefusalBeforeOpen(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    if (info.isDir()) {
        return EISDIR;
    }
    if (info.exists() && access(path.c_str(), W_OK) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace

QtTextFile::QtTextFile() = default;

// QSaveFile's destructor drops an uncommitted temporary file.
QtTextFile::~QtTextFile() = default;

// Call right after the failing call, errno cleared before it.
bool QtTextFile::Fail(int error) {
    errorNumber_ = error;
    error_ = FileErrorText(file_ ? file_->error() : QFileDevice::OpenError);
    return false;
}

bool QtTextFile::Open(const std::string& path) {
    file_.reset();
    if (const int refusal = RefusalBeforeOpen(path)) {
        return Fail(refusal);
    }
    file_ = std::make_unique<QSaveFile>(QString::fromStdString(path));
    // Unbuffered, so that every failure comes back from the write that met it, with its
    // reason: Qt 6.4's commit() ignores a failure while flushing its buffer on close and would
    // put a truncated file in place, and a buffered partial write loses the system's reason.
    errno = 0;
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        Fail(errno);
        file_.reset();
        return false;
    }
    errorNumber_ = 0;
    error_.clear();
    return true;
}

bool QtTextFile::WriteLine(const std::string& text) {
    if (!file_) {
        errorNumber_ = 0;
        error_ = "fichier non ouvert";
        return false;
    }
    QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    bytes.append(LineEnd);
    // A short write is followed by one for the rest, which then reports why it cannot go on.
    qsizetype done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const qint64 written = file_->write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            return Fail(errno);
        }
        done += static_cast<qsizetype>(written);
    }
    return true;
}

bool QtTextFile::Commit() {
    if (!file_) {
        errorNumber_ = 0;
        error_ = "fichier non ouvert";
        return false;
    }
    // Nothing should be buffered; should anything be, its failure must not go unseen.
    errno = 0;
    if (!file_->flush()) {
        Fail(errno);
        file_->cancelWriting();
        file_.reset();
        return false;
    }
    errno = 0;
    const bool committed = file_->commit();
    if (!committed) {
        Fail(errno);
    }
    file_.reset();
    return committed;
}

void QtTextFile::Discard() {
    if (file_) {
        file_->cancelWriting();
        file_.reset();
    }
}

int QtTextFile::ErrorNumber() const {
    return errorNumber_;
}

std::string QtTextFile::ErrorString() const {
    return error_;
}

}  // namespace Toolkit
