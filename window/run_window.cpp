#include <QApplication>
#include <QWidget>

#include "window/entry_points.h"

namespace Pelorin {

int RunWindow(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget placeholder;
    placeholder.setWindowTitle("Pelorin.exe");
    placeholder.show();
    return app.exec();
}

}  // namespace Pelorin
