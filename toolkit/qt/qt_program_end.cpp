#include "toolkit/qt/qt_program_end.h"

#include <QCoreApplication>

#include "toolkit/abandoned_work.h"

namespace Toolkit {

void EndProgram() {
    QCoreApplication::exit(0);
}

int FinishProgram(int status) {
    return EndWithWorkAbandoned(status);
}

}  // namespace Toolkit
