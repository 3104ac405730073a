#include "window/announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTimer>
#include <QWidget>

#include <mutex>
#include <utility>

namespace Pelorin {

namespace {

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)

// The bridge sends it as an announcement, which a reader speaks in turn with what it says.
class EventAnnouncer final : public Announcer {
  public:
    explicit EventAnnouncer(QWidget& window) : window_(window) {}

    void Announce(const QString& text, const QString& detail) override {
        if (!QAccessible::isActive()) {
            return;
        }
        const QString said = detail.isEmpty() ? text : text + QStringLiteral(", ") + detail;
        QAccessibleAnnouncementEvent event(&window_, said);
        event.setPoliteness(QAccessible::AnnouncementPoliteness::Polite);
        QAccessible::updateAccessibility(&event);
    }

  private:
    QWidget& window_;
};

#endif

}  // namespace

// A notification object, one per announcement, with the text as its name and the detail as its
// description: what a reader says of a notification that appears (Orca: "notification", the
// name, the description). A reader reads the object when it comes to the event, so each
// announcement needs its own: one object shown again with a new text would be read with the
// last text only, and a reader drops a repeated event of the same object. Each lies outside the
// visible area with the test commands, takes no focus, draws nothing, and goes after a while.
class Notice final : public QWidget {
    Q_OBJECT

  public:
    Notice(QWidget& window, QString text, QString detail)
        : QWidget(&window), text_(std::move(text)), detail_(std::move(detail)) {
        setFocusPolicy(Qt::NoFocus);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(0, window.height() + 200, 1, 1);
    }

    const QString& Text() const { return text_; }
    const QString& Detail() const { return detail_; }

  private:
    const QString text_;
    const QString detail_;
};

namespace {

#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)

class AccessibleNotice final : public QAccessibleWidget {
  public:
    explicit AccessibleNotice(Notice* notice)
        : QAccessibleWidget(notice, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override {
        const auto* notice = static_cast<const Notice*>(widget());
        switch (t) {
            case QAccessible::Name:
                return notice->Text();
            case QAccessible::Description:
                return notice->Detail();
            default:
                return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface* NoticeFactory(const QString& key, QObject* object) {
    if (key == QLatin1String("Pelorin::Notice")) {
        return new AccessibleNotice(static_cast<Notice*>(object));
    }
    return nullptr;
}

// Long enough for a reader to have read it, however many came at once.
constexpr int NoticeLifeMs = 30000;

class NoticeAnnouncer final : public Announcer {
  public:
    explicit NoticeAnnouncer(QWidget& window) : window_(window) {
        static std::once_flag once;
        std::call_once(once, [] { QAccessible::installFactory(NoticeFactory); });
    }

    void Announce(const QString& text, const QString& detail) override {
        if (!QAccessible::isActive()) {
            return;
        }
        auto* notice = new Notice(window_, text, detail);
        QAccessibleEvent added(notice, QAccessible::ObjectCreated);
        QAccessible::updateAccessibility(&added);
        notice->show();
        QTimer::singleShot(NoticeLifeMs, notice, &QObject::deleteLater);
    }

  private:
    QWidget& window_;
};

#endif

}  // namespace

std::unique_ptr<Announcer> MakeAnnouncer(QWidget& window) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    return std::make_unique<EventAnnouncer>(window);
#else
    return std::make_unique<NoticeAnnouncer>(window);
#endif
}

}  // namespace Pelorin

#include "announcer.moc"
