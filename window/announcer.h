#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace Pelorin {

// What a screen reader says on its own while the keyboard stays where the user left it: a
// trace's start, each line as it comes, its end. Nothing takes the focus.
class Announcer {
  public:
    virtual ~Announcer() = default;
    // `text`, then `detail` where there is one (a line, then why it reads "Err!").
    virtual void Announce(const QString& text, const QString& detail) = 0;
};

// The announcer for this Qt: an announcement event where Qt has one (6.8 and later), else a
// notification object inside `window` whose showing a screen reader reads.
std::unique_ptr<Announcer> MakeAnnouncer(QWidget& window);

}  // namespace Pelorin
