#include "toolkit/qt/qt_save_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTreeView>

namespace Toolkit {

namespace {

struct FilterPair {
    QString description;
    QString patterns;  // ";"-separated, as "*.TXT;*.LOG"
};

QList<FilterPair> FilterPairs(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
    QList<FilterPair> pairs;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        pairs.append({parts[i], parts[i + 1]});
    }
    return pairs;
}

// The folder list's sizes and dates in the application's locale (QLocale()), as every other
// text of the dialog; Qt writes them in the system's, English under C or no locale.
class LocaleColumns final : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || !index.isValid()) {
            return QIdentityProxyModel::data(index, role);
        }
        const QModelIndex source = mapToSource(index);
        switch (index.column()) {
            case SizeColumn:
                return files->isDir(source) ? QIdentityProxyModel::data(index, role)
                                            : QLocale().formattedDataSize(files->size(source));
            case DateColumn:
                return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
            default:
                return QIdentityProxyModel::data(index, role);
        }
    }

  private:
    // QFileSystemModel's columns: name, size, type, date modified.
    static constexpr int SizeColumn = 1;
    static constexpr int DateColumn = 3;
};

// The file dialog with the save's own overwrite question where it has one. A name typed with *
// or ? filters the listing, as the common dialog does ("*.log" shows the .log files and saves
// nothing), a folder before it being gone to: Qt's dialog would save a file of that name.
class FileDialog final : public QFileDialog {
  public:
    using Question = std::function<std::optional<std::string>(const std::string&)>;
    FileDialog(QWidget* parent, const QString& title, Question question)
        : QFileDialog(parent, title), question_(std::move(question)) {}

    void accept() override {
        if (FilterTyped()) {
            return;
        }
        const QStringList files = selectedFiles();
        if (!question_ || testOption(DontConfirmOverwrite) || files.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        const std::optional<std::string> question = question_(files.first().toStdString());
        if (!question) {
            QFileDialog::accept();
            return;
        }
        if (!question->empty() &&
            QMessageBox::warning(this, windowTitle(), QString::fromStdString(*question),
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) != QMessageBox::Yes) {
            return;  // the dialog stays, as after the dialog's own question
        }
        setOption(DontConfirmOverwrite, true);
        QFileDialog::accept();
        setOption(DontConfirmOverwrite, false);
    }

  private:
    // A name with wildcards becomes the chosen filter, the dialog's own staying after it.
    bool FilterTyped() {
        auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QString typed = name != nullptr ? name->text().trimmed() : QString();
        const qsizetype slash = typed.lastIndexOf(QLatin1Char('/'));
        const QString pattern = typed.mid(slash + 1);
        if (!pattern.contains(QLatin1Char('*')) && !pattern.contains(QLatin1Char('?'))) {
            return false;
        }
        if (slash >= 0) {
            setDirectory(QDir(directory()).absoluteFilePath(typed.left(slash + 1)));
        }
        QStringList filters = nameFilters();
        filters.removeAll(pattern);
        filters.prepend(pattern);
        setNameFilters(filters);
        selectNameFilter(pattern);
        name->setText(pattern);
        return true;
    }

    Question question_;
};

}  // namespace

QtSaveDialog::QtSaveDialog(QWidget* parent) : parent_(parent) {}

QStringList QtSaveDialog::NameFilters() const {
    QStringList filters;
    for (const FilterPair& pair : FilterPairs(Filter)) {
        const QString patterns = pair.patterns.split(QLatin1Char(';')).join(QLatin1Char(' '));
        // "Texte (*.TXT)" already names its patterns; a bare description gets them added.
        if (pair.description.contains(QLatin1Char('('))) {
            filters.append(pair.description);
        } else {
            filters.append(pair.description + QStringLiteral(" (") + patterns + QLatin1Char(')'));
        }
    }
    return filters;
}

QString QtSaveDialog::SelectedNameFilter() const {
    const QStringList filters = NameFilters();
    const qsizetype index = FilterIndex - 1;
    return index >= 0 && index < filters.size() ? filters[index] : QString();
}

QString QtSaveDialog::DefaultSuffix() const {
    const QList<FilterPair> pairs = FilterPairs(Filter);
    const qsizetype index = FilterIndex - 1;
    if (index < 0 || index >= pairs.size()) {
        return {};
    }
    static const QRegularExpression plainExtension(QStringLiteral("^\\*\\.([A-Za-z0-9]+)$"));
    const QRegularExpressionMatch match =
        plainExtension.match(pairs[index].patterns.split(QLatin1Char(';')).first());
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

void QtSaveDialog::ShowSave() {
    FileDialog dialog(parent_, QString::fromStdString(DialogTitle),
                      (Flags & OverwritePrompt) != 0 ? OverwriteQuestion : FileDialog::Question());
    // Qt's own dialog, whose every text is Qt's (translated) or ours.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setProxyModel(new LocaleColumns(&dialog));
    // Room for the four columns: sizes, types, dates and headings whole, the name the rest.
    dialog.resize(dialog.sizeHint().expandedTo(QSize(800, 460)));
    if (auto* files = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if ((Flags & OverwritePrompt) == 0) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    }
    dialog.setNameFilters(NameFilters());
    if (const QString selected = SelectedNameFilter(); !selected.isEmpty()) {
        dialog.selectNameFilter(selected);
    }
    dialog.setDefaultSuffix(DefaultSuffix());
    dialog.setDirectory(InitDir.empty() ? QDir::currentPath() : QString::fromStdString(InitDir));
    dialog.selectFile(QString::fromStdString(FileName));

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        if (CancelError) {
            throw SaveCancelled();
        }
        return;
    }
    FileName = dialog.selectedFiles().first().toStdString();
    const QStringList filters = NameFilters();
    const qsizetype chosen = filters.indexOf(dialog.selectedNameFilter());
    if (chosen >= 0) {
        FilterIndex = static_cast<int>(chosen) + 1;
    }
}

}  // namespace Toolkit
