#include "window/qt_french.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

namespace Pelorin {

bool InstallQtFrench() {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // qtbase holds every text the window shows; qt_fr is the catalogue that names it, where a
    // system ships only that one.
    for (const char* name : {"qtbase_fr", "qt_fr"}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QString::fromLatin1(name), folder) &&
            QCoreApplication::installTranslator(translator)) {
            return true;
        }
        delete translator;
    }
    return false;
}

}  // namespace Pelorin
