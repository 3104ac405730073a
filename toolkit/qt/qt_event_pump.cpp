#include "toolkit/qt/qt_event_pump.h"

#include <QCoreApplication>

namespace Toolkit {

void QtEventPump::DoEvents() {
    QCoreApplication::processEvents();
}

}  // namespace Toolkit
