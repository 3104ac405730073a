#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "probe/error_text.h"
#include "toolkit/out_of_memory.h"
#include "toolkit/qt/qt_program_end.h"
#include "window/Form1.h"
#include "window/qt_french.h"
#include "window/window_entry.h"

namespace Pelorin {

namespace {

// Without this check Qt aborts with a platform-plugin message that does not say what is missing.
bool DisplayAvailable() {
    const auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

int RunWindow(int argc, char* argv[]) {
    if (!DisplayAvailable()) {
        std::fputs(
            "pelorin : aucun affichage (DISPLAY et WAYLAND_DISPLAY sont vides), la fenêtre ne "
            "peut pas s'ouvrir ici.\nSans affichage : pelorin --report CIBLE\n",
            stderr);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelorin"));
    QApplication::setApplicationVersion(QStringLiteral(PELORIN_VERSION));
    QApplication::setOrganizationName(QStringLiteral("Pelorin"));
    QApplication::setOrganizationDomain(QStringLiteral("pelorin.org"));
    QApplication::setDesktopFileName(QStringLiteral("org.pelorin.Pelorin"));
    InstallQtFrench();

    Form1 form;
    form.CentreOnScreen();
    form.show();
    // The target box has the keyboard at once, also where no window manager hands it over.
    form.activateWindow();
    const int status = QApplication::exec();
    // A probe or a name lookup still waiting when the window closes must not delay the end.
    return Toolkit::FinishProgram(status);
}

}  // namespace

}  // namespace Pelorin

// The one symbol the module exports: qualified, so that it must match its declaration. Nothing
// C++ leaves it, an exception least of all.
int Pelorin::PelorinRunWindow(int argc, char* argv[]) {
    // This module's own C++ runtime, and Qt's threads, end an allocation failure as the
    // executable does.
    Toolkit::EndOutOfMemoryOnTerminate();
    try {
        return RunWindow(argc, argv);
    } catch (const std::bad_alloc&) {
        Toolkit::EndOutOfMemory();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelorin : %s\n", Pinger::FailureText(e).c_str());
        return Toolkit::FinishProgram(1);
    }
}
