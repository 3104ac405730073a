#include "toolkit/qt/qt_program_end.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

#include "toolkit/qt/qt_background_calls.h"

namespace Toolkit {

void EndProgram() {
    QCoreApplication::exit(0);
}

int FinishProgram(int status) {
    if (BackgroundCalls::ThreadsRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace Toolkit
