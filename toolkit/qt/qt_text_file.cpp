#include "toolkit/qt/qt_text_file.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

namespace Toolkit {

QtTextFile::QtTextFile() = default;

// QSaveFile's destructor drops an uncommitted temporary file.
QtTextFile::~QtTextFile() = default;

bool QtTextFile::Open(const std::string& path) {
    file_ = std::make_unique<QSaveFile>(QString::fromStdString(path));
    // Unbuffered, so that every failure comes back from the write that met it, with its
    // reason: Qt 6.4's commit() ignores a failure while flushing its buffer on close and would
    // put a truncated file in place, and a buffered partial write loses the system's reason.
    if (!file_->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error_ = file_->errorString().toStdString();
        file_.reset();
        return false;
    }
    error_.clear();
    return true;
}

bool QtTextFile::WriteLine(const std::string& text) {
    if (!file_) {
        error_ = "file not open";
        return false;
    }
    QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    bytes.append(LineEnd);
    // A short write is followed by one for the rest, which then reports why it cannot go on.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const qint64 written = file_->write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0) {
            error_ = file_->errorString().toStdString();
            return false;
        }
        done += static_cast<qsizetype>(written);
    }
    return true;
}

bool QtTextFile::Commit() {
    if (!file_) {
        error_ = "file not open";
        return false;
    }
    // Nothing should be buffered; should anything be, its failure must not go unseen.
    if (!file_->flush()) {
        error_ = file_->errorString().toStdString();
        file_->cancelWriting();
        file_.reset();
        return false;
    }
    const bool committed = file_->commit();
    if (!committed) {
        error_ = file_->errorString().toStdString();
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

std::string QtTextFile::ErrorString() const {
    return error_;
}

}  // namespace Toolkit
