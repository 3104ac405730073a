#pragma once

#include <QLabel>

namespace Pelorin {

// A one-line label that shows a text too long for it cut in the middle with « … », so that its
// start and its end stay readable and the cut shows. text() stays the whole text, as set.
class ElidingLabel final : public QLabel {
    Q_OBJECT

  public:
    using QLabel::QLabel;

    // What is drawn.
    QString ShownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Pelorin
