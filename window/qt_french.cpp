#include "window/qt_french.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

#include <cstring>

namespace Pelorin {

namespace {

// Texts that the window shows and that Qt's French catalogue lacks: the file dialog's type of
// a folder, a drive and a file of no known kind.
struct Missing {
    const char* context;
    const char* source;
    const char* french;
};
constexpr Missing MissingTexts[] = {
    {"QAbstractFileIconProvider", "Folder", "Dossier"},
    {"QAbstractFileIconProvider", "Drive", "Lecteur"},
    {"QAbstractFileIconProvider", "File", "Fichier"},
    {"QAbstractFileIconProvider", "%1 File", "Fichier %1"},
};

// The project's own catalogue, consulted before Qt's: it answers only for its own texts.
class MissingFrench final : public QTranslator {
  public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source, const char* /*disambiguation*/,
                      int /*n*/) const override {
        if (context == nullptr || source == nullptr) {
            return {};
        }
        for (const Missing& text : MissingTexts) {
            if (std::strcmp(context, text.context) == 0 && std::strcmp(source, text.source) == 0) {
                return QString::fromUtf8(text.french);
            }
        }
        return {};
    }
    bool isEmpty() const override { return false; }
};

}  // namespace

bool InstallQtFrench() {
    // Dates, sizes and the file types' names that Qt shows are written for this locale, not
    // the system's: "25 déc.", "4,62 Kio", "document texte brut" under C or no locale too.
    // The report's date keeps following the system's locale (QLocale::system()).
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool installed = false;
    // qtbase holds every text the window shows; qt_fr is the catalogue that names it, where a
    // system ships only that one.
    for (const char* name : {"qtbase_fr", "qt_fr"}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QString::fromLatin1(name), folder) &&
            QCoreApplication::installTranslator(translator)) {
            installed = true;
            break;
        }
        delete translator;
    }
    // Installed last, so asked first.
    QCoreApplication::installTranslator(new MissingFrench(QCoreApplication::instance()));
    return installed;
}

}  // namespace Pelorin
