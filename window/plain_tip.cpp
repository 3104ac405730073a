#include "window/plain_tip.h"

#include <QStringList>

namespace Pelorin {

QString PlainTip(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
    for (QString& line : lines) {
        line = line.toHtmlEscaped();
    }
    return QStringLiteral("<p style='white-space:pre'>") + lines.join(QStringLiteral("<br>")) +
           QStringLiteral("</p>");
}

}  // namespace Pelorin
