// The main window as it opens, in a real X server: controls, layout, colours, focus.
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "tests/support/gui_test_support.h"
#include "toolkit/save_dialog.h"
#include "window/Form1.h"
#include "window/eliding_label.h"
#include "window/plain_tip.h"

namespace {

using namespace GuiTest;

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

class WindowStart : public testing::Test {
  protected:
    void SetUp() override {
        form_.CentreOnScreen();
        form_.show();
        form_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form_));
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    }

    Form1 form_;
};

struct Placement {
    const char* name;
    const char* kind;
    const char* parent;
    const char* text;              // at start: label or button text, box text, frame title
    int left, top, width, height;  // twips
};

// The window's controls as designed, in twips (15 to the pixel).
const std::vector<Placement> kPlacements = {
    {"List1", "QListWidget", "Form1", "", 240, 240, 9015, 5295},
    {"Label2", "QLabel", "Form1", "IP / nom de domaine cible :", 720, 5640, 2175, 255},
    {"TextIP", "QLineEdit", "Form1", "localhost", 2880, 5640, 2295, 285},
    {"CommandTrace", "QPushButton", "Form1", "Traceroute", 7560, 5640, 1215, 375},
    {"Frame1", "QGroupBox", "Form1", "", 600, 6000, 6375, 975},
    {"Label5", "QLabel", "Frame1", "IP de la machine cible     :", 240, 240, 2055, 255},
    {"Label6", "QLabel", "Frame1", "Nom de la machine cible :", 240, 600, 2055, 255},
    {"Label3", "QLabel", "Frame1", "", 2280, 240, 2295, 255},
    {"Label4", "QLabel", "Frame1", "", 2280, 600, 2295, 255},
    {"sav", "QPushButton", "Form1", "Sauvegarder", 7560, 6120, 1215, 375},
    {"exit", "QPushButton", "Form1", "Quitter", 7560, 6600, 1215, 375},
    {"Label7", "QLabel", "Form1", nullptr, 2520, 7080, 4815, 255},
    {"Cmd_DoPing", "QPushButton", "Form1", "Pinger", 2040, 8040, 1095, 375},
    {"Cmd_IPDNS", "QPushButton", "Form1", "IP et DNS", 240, 8160, 1215, 375},
    {"Label1", "QLabel", "Form1", "", 5160, 8280, 735, 255},
};

QString StartText(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        return button->text();
    }
    if (auto* box = qobject_cast<QLineEdit*>(widget)) {
        return box->text();
    }
    if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
        return frame->title();
    }
    return {};
}

TEST_F(WindowStart, EveryControlHasItsPlaceKindAndText) {
    for (const Placement& p : kPlacements) {
        SCOPED_TRACE(p.name);
        QWidget* widget = Control<QWidget>(form_, p.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(p.kind));
        EXPECT_EQ(Text(widget->parentWidget()->objectName()), p.parent);
        EXPECT_EQ(widget->geometry(), QRect(p.left / 15, p.top / 15, p.width / 15, p.height / 15));
        if (p.text != nullptr) {
            EXPECT_EQ(Text(StartText(widget)), p.text);
        }
    }
    EXPECT_FALSE(Control<QLabel>(form_, "Label7")->text().isEmpty());
    EXPECT_EQ(Control<QListWidget>(form_, "List1")->count(), 0);
    EXPECT_EQ(form_.ListBox().ListCount(), 0);
    EXPECT_TRUE(Control<QLabel>(form_, "Label1")->alignment() & Qt::AlignRight);
}

TEST_F(WindowStart, FixedClientAreaCentredWithMinimiseButNoMaximise) {
    EXPECT_EQ(form_.size(), QSize(637, 489));
    EXPECT_EQ(form_.minimumSize(), QSize(637, 489));
    EXPECT_EQ(form_.maximumSize(), QSize(637, 489));
    EXPECT_TRUE(form_.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form_.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form_.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(Text(form_.windowTitle()), "Pelorin.exe");

    const QRect area = form_.screen()->availableGeometry();
    const QPoint offset = form_.frameGeometry().center() - area.center();
    EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();

    // The test commands lie below the client area and cannot be seen.
    for (const char* name : {"Cmd_DoPing", "Cmd_IPDNS", "Label1"}) {
        EXPECT_GE(Control<QWidget>(form_, name)->y(), form_.height()) << name;
    }
}

TEST_F(WindowStart, SaveDisabledAndTheBoxHasTheFocus) {
    EXPECT_FALSE(Control<QPushButton>(form_, "sav")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(form_, "CommandTrace")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(form_, "exit")->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), Control<QWidget>(form_, "TextIP"));
    EXPECT_EQ(Text(form_.windowTitle()), "Pelorin.exe");
}

std::vector<std::string> TabChain(QWidget& start) {
    std::vector<std::string> names;
    QWidget* widget = &start;
    do {
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->window() == start.window() &&
            widget != start.window()) {
            names.push_back(Text(widget->objectName()));
        }
        widget = widget->nextInFocusChain();
    } while (widget != &start && names.size() < 50);
    return names;
}

TEST_F(WindowStart, TabOrderRunsThroughTheButtonsLabelsNeverTakeFocus) {
    QWidget* box = Control<QWidget>(form_, "TextIP");
    const std::vector<std::string> chain = {"TextIP",    "Cmd_DoPing", "List1", "CommandTrace",
                                            "Cmd_IPDNS", "sav",        "exit"};
    EXPECT_EQ(TabChain(*box), chain);
    for (const char* name :
         {"Label1", "Label2", "Label3", "Label4", "Label5", "Label6", "Label7", "Frame1"}) {
        EXPECT_EQ(Control<QWidget>(form_, name)->focusPolicy(), Qt::NoFocus) << name;
    }

    // Pressed as a user would: the disabled save button is passed over, and the chain wraps.
    const std::vector<std::string> pressed = {"Cmd_DoPing", "List1", "CommandTrace",
                                              "Cmd_IPDNS",  "exit",  "TextIP"};
    for (const std::string& expected : pressed) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(Text(QApplication::focusWidget()->objectName()), expected);
    }
}

int DifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return a.width() * a.height();
    }
    int different = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            different += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return different;
}

// Every Tab stop that can be seen shows that it has the keyboard, on the screen, as Tab moves it:
// the empty list too, which the style marks only around a current line.
TEST_F(WindowStart, EveryVisibleTabStopShowsItsFocus) {
    Control<QPushButton>(form_, "sav")->setEnabled(true);
    const auto shot = [&](QWidget* widget) {
        QApplication::processEvents();
        QTest::qWait(50);
        const QRect area(widget->mapTo(&form_, QPoint(0, 0)), widget->size());
        return form_.screen()->grabWindow(form_.winId()).toImage().copy(area);
    };
    // Tab from the box: the test commands outside the window take their turns unseen.
    const std::vector<std::string> seen = {"List1", "CommandTrace", "sav", "exit", "TextIP"};
    std::map<std::string, QImage> focused;
    std::map<std::string, QImage> unfocused;
    for (const std::string& name : seen) {
        unfocused[name] = shot(Control<QWidget>(form_, name.c_str()));
    }
    for (int presses = 0; presses < 10 && focused.size() < seen.size(); ++presses) {
        QTest::keyClick(form_.windowHandle(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        const std::string name = now != nullptr ? Text(now->objectName()) : "";
        if (unfocused.count(name) != 0 && focused.count(name) == 0) {
            focused[name] = shot(now);
        }
    }
    for (const std::string& name : seen) {
        SCOPED_TRACE(name);
        ASSERT_EQ(focused.count(name), 1U) << "Tab never reached it";
        QWidget* widget = Control<QWidget>(form_, name.c_str());
        // A line of pixels along an edge at least.
        EXPECT_GT(DifferentPixels(unfocused[name], focused[name]),
                  std::min(widget->width(), widget->height()));
    }
    EXPECT_EQ(Control<QListWidget>(form_, "List1")->count(), 0);
}

// The classic system colour roles: window = Base, window text = WindowText, application
// workspace = Dark. Checked on the pixels the X server shows.
TEST_F(WindowStart, ColoursAsDrawn) {
    const QPalette system = QApplication::palette();
    const QColor window = system.color(QPalette::Base);
    const QColor windowText = system.color(QPalette::WindowText);
    const QColor workspace = system.color(QPalette::Dark);
    ASSERT_NE(window, workspace);
    ASSERT_NE(windowText, workspace);

    const QImage shot = form_.screen()->grabWindow(form_.winId()).toImage();
    ASSERT_EQ(shot.size(), QSize(637, 489));
    const auto at = [&](const char* name, QPoint inside) {
        QWidget* widget = Control<QWidget>(form_, name);
        return shot.pixelColor(widget->mapTo(&form_, inside)).rgb();
    };
    EXPECT_EQ(shot.pixelColor(4, 4).rgb(), workspace.rgb());
    EXPECT_EQ(shot.pixelColor(630, 480).rgb(), workspace.rgb());
    EXPECT_EQ(at("List1", QPoint(300, 170)), windowText.rgb());
    EXPECT_EQ(at("Label3", QPoint(140, 8)), window.rgb());
    EXPECT_EQ(at("Label4", QPoint(140, 8)), window.rgb());
    // The style shades the inside of a frame by a shade or two.
    const QColor inFrame = QColor::fromRgb(at("Frame1", QPoint(350, 50)));
    EXPECT_LE(std::abs(inFrame.red() - workspace.red()) +
                  std::abs(inFrame.green() - workspace.green()) +
                  std::abs(inFrame.blue() - workspace.blue()),
              12)
        << Text(inFrame.name());

    const auto text = [&](const char* name, QPalette::ColorRole role) {
        return Control<QWidget>(form_, name)->palette().color(role).rgb();
    };
    EXPECT_EQ(text("List1", QPalette::Text), QColor(0x00, 0xFF, 0x00).rgb());
    EXPECT_EQ(text("Label7", QPalette::WindowText), QColor(0xFF, 0xFF, 0xC0).rgb());
    for (const char* name : {"Label2", "Label5", "Label6"}) {
        EXPECT_EQ(text(name, QPalette::WindowText), window.rgb()) << name;
        EXPECT_FALSE(Control<QWidget>(form_, name)->autoFillBackground()) << name;
    }
    for (const char* name : {"Label3", "Label4"}) {
        EXPECT_EQ(text(name, QPalette::WindowText), windowText.rgb()) << name;
    }
    EXPECT_EQ(text("Frame1", QPalette::WindowText), windowText.rgb());
}

// Every caption must fit its control at this display's font and resolution.
TEST_F(WindowStart, NoCaptionIsClipped) {
    for (QLabel* label : form_.findChildren<QLabel*>()) {
        const QFontMetrics metrics(label->font());
        EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width())
            << Text(label->objectName());
        EXPECT_LE(metrics.height(), label->contentsRect().height()) << Text(label->objectName());
    }
    for (QPushButton* button : form_.findChildren<QPushButton*>()) {
        const QFontMetrics metrics(button->font());
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        EXPECT_LE(metrics.horizontalAdvance(button->text()) + 2 * margin, button->width())
            << Text(button->objectName());
    }
    auto* frame = Control<QGroupBox>(form_, "Frame1");
    const QFontMetrics metrics(frame->font());
    for (const char* title : {"Récupération des informations", "Traceroute en cours"}) {
        EXPECT_LT(metrics.horizontalAdvance(QString::fromUtf8(title)), frame->width() - 20);
    }
    auto* box = Control<QLineEdit>(form_, "TextIP");
    EXPECT_LE(QFontMetrics(box->font()).height(), box->height() - 4);
}

// A value too long for its label is cut in the middle with « … »: its start and its end stay,
// and the label still holds the whole of it. One that fits is shown as it is.
TEST_F(WindowStart, TooLongValuesAreCutInTheMiddle) {
    const struct {
        const char* label;
        std::string value;
    } rows[] = {
        {"Label3", "2001:db8:1234:5678:9abc:def0:1234:5678"},
        {"Label4", "un-nom-de-machine-beaucoup-trop-long-pour-son-etiquette.pelorin.lab"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto* label = Control<Pelorin::ElidingLabel>(form_, row.label);
        ASSERT_NE(label, nullptr);
        const QString value = QString::fromStdString(row.value);
        label->setText(value);
        EXPECT_EQ(label->text(), value);
        const QString shown = label->ShownText();
        const qsizetype cut = shown.indexOf(QChar(0x2026));
        ASSERT_GT(cut, 2) << Text(shown);
        EXPECT_LT(cut, shown.size() - 3) << Text(shown);
        EXPECT_TRUE(value.startsWith(shown.left(cut))) << Text(shown);
        EXPECT_TRUE(value.endsWith(shown.mid(cut + 1))) << Text(shown);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
        label->setText(QStringLiteral("127.0.0.1"));
        EXPECT_EQ(Text(label->ShownText()), "127.0.0.1");
    }
}

// Every row of the list is as high as the others, whatever its characters: U+FFFD, which the
// list's face lacks, comes from a taller face.
TEST_F(WindowStart, EveryRowHasTheSameHeight) {
    auto* list = Control<QListWidget>(form_, "List1");
    const QString rows[] = {
        QStringLiteral("1   0 ms    198.18.0.2      r1.pelorin.lab"),
        QStringLiteral("2   0 ms    198.18.1.2      r1<b>x</b>\uFFFD[2J\uFFFDgpj.lab"),
        QStringLiteral("3   0 ms    198.18.2.2      caf\u00E9-\u65E5\u672C.lab"),
    };
    for (const QString& row : rows) {
        list->addItem(row);
    }
    QApplication::processEvents();
    const int height = list->visualItemRect(list->item(0)).height();
    EXPECT_GT(height, 0);
    for (int i = 1; i < list->count(); ++i) {
        EXPECT_EQ(list->visualItemRect(list->item(i)).height(), height) << Text(rows[i]);
    }
    list->clear();
}

// The list is in a fixed-pitch face from the start, so that trace columns line up.
TEST_F(WindowStart, ListUsesAFixedPitchFace) {
    const QFont font = Control<QListWidget>(form_, "List1")->font();
    EXPECT_TRUE(LinesUpInColumns(font)) << Text(QFontInfo(font).family());
}

// What a screen reader says: a French name and description for every control a user can
// reach, the test commands included (Tab reaches them).
TEST_F(WindowStart, EveryControlHasAFrenchAccessibleNameAndDescription) {
    const std::vector<std::pair<const char*, const char*>> names = {
        {"List1", "Route vers la cible"},
        {"Label2", "IP / nom de domaine cible"},
        {"TextIP", "IP / nom de domaine cible"},
        {"CommandTrace", "Traceroute"},
        {"Frame1", "Machine cible"},
        {"Label5", "IP de la machine cible"},
        {"Label6", "Nom de la machine cible"},
        {"Label3", "IP de la machine cible"},
        {"Label4", "Nom de la machine cible"},
        {"sav", "Sauvegarder"},
        {"exit", "Quitter"},
        {"Label7", "Mention de l'auteur"},
        {"Cmd_DoPing", "Pinger"},
        {"Cmd_IPDNS", "IP et DNS"},
        {"Label1", "Résultat du ping"},
    };
    ASSERT_EQ(names.size(), kPlacements.size());
    for (const auto& [control, name] : names) {
        SCOPED_TRACE(control);
        QAccessibleInterface* face =
            QAccessible::queryAccessibleInterface(Control<QWidget>(form_, control));
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(Text(face->text(QAccessible::Name)), name);
        EXPECT_GT(face->text(QAccessible::Description).size(), 5);
    }
    const auto description = [&](const char* control) {
        return Text(Control<QWidget>(form_, control)->accessibleDescription());
    };
    EXPECT_NE(description("CommandTrace").find("(Entrée, F5)"), std::string::npos);
    EXPECT_NE(description("CommandTrace").find("Échap"), std::string::npos);
    EXPECT_NE(description("sav").find("(Ctrl+S)"), std::string::npos);
    EXPECT_NE(description("exit").find("(Ctrl+Q)"), std::string::npos);
}

// Looking up each hop's network is the user's choice, in the list's context menu: off at first,
// since it sends every hop's address to a public service, which its text says; kept in the
// user's configuration folder for the windows that come after.
TEST_F(WindowStart, TheNetworksChoiceIsOffUntilChosenAndKept) {
    auto* choice = form_.findChild<QAction*>(QStringLiteral("networksChoice"));
    ASSERT_NE(choice, nullptr);
    EXPECT_TRUE(choice->isCheckable());
    EXPECT_FALSE(choice->isChecked());
    EXPECT_EQ(Text(choice->text()),
              "Chercher le réseau (AS) de chaque saut : envoie l'adresse de chaque saut à un "
              "service public (asn.cymru.com)");
    const QString file = GuiTest::SettingsFolder() + QStringLiteral("/Pelorin/pelorin.conf");
    EXPECT_FALSE(QFile::exists(file));

    choice->setChecked(true);
    {
        Form1 next;
        EXPECT_TRUE(next.findChild<QAction*>(QStringLiteral("networksChoice"))->isChecked());
    }
    QSettings kept(file, QSettings::IniFormat);
    EXPECT_TRUE(kept.value(QStringLiteral("networks/ask")).toBool());

    choice->setChecked(false);
    Form1 after;
    EXPECT_FALSE(after.findChild<QAction*>(QStringLiteral("networksChoice"))->isChecked());
}

// Each button's tooltip names its action and its keys; its caption stays the plain word.
TEST_F(WindowStart, ButtonTooltipsNameTheirKeys) {
    for (const auto& [control, caption, tip] :
         {std::tuple{"CommandTrace", "Traceroute", "Traceroute (Entrée, F5)"},
          std::tuple{"sav", "Sauvegarder", "Sauvegarder (Ctrl+S)"},
          std::tuple{"exit", "Quitter", "Quitter (Ctrl+Q)"}}) {
        SCOPED_TRACE(control);
        auto* button = Control<QPushButton>(form_, control);
        EXPECT_EQ(Text(button->text()), caption);
        EXPECT_EQ(Text(button->toolTip()), tip);
    }
    // Escape is named only while there is something to stop; the list names its own keys.
    EXPECT_TRUE(Control<QWidget>(form_, "Frame1")->toolTip().isEmpty());
    EXPECT_EQ(Text(Control<QWidget>(form_, "List1")->toolTip()),
              "Maj+F1 : détail de la ligne ; touche Menu : copier la ligne ou l'adresse");
}

// A tooltip shows its text as text, each line whole however narrow the room: a long name is
// never cut at a hyphen or a space.
TEST(PlainTip, KeepsMarkupAsTextAndEachLineWhole) {
    const std::string name = "r<b>1</b>-très-long-nom-de-routeur-avec-des-tirets.pelorin.lab & co";
    const std::string reason = "hôte inaccessible, signalé par 198.18.1.2";
    QTextDocument document;
    document.setHtml(Pelorin::PlainTip(name + "\n" + reason));
    document.setTextWidth(60);
    document.size();  // lays it out
    EXPECT_EQ(Text(document.toPlainText()), name + "\n" + reason);
    int lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        lines += block.layout()->lineCount();
    }
    EXPECT_EQ(lines, 2);
    EXPECT_TRUE(Pelorin::PlainTip("").isEmpty());
}

// The window's own icon, at the sizes a window manager asks for.
TEST_F(WindowStart, HasItsOwnIconAtEverySize) {
    const QIcon icon = form_.windowIcon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        SCOPED_TRACE(size);
        const QImage image = icon.pixmap(size, size).toImage();
        ASSERT_EQ(image.size(), QSize(size, size));
        // The icon's pure green route is drawn at every size.
        int green = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                green += pixel.green() > 200 && pixel.red() < 80 && pixel.blue() < 80 ? 1 : 0;
            }
        }
        EXPECT_GT(green, 0);
    }
}

class CountingDialog final : public Toolkit::SaveDialog {
  public:
    int shows = 0;
    void ShowSave() override {
        ++shows;
        throw Toolkit::SaveCancelled();
    }
};

// With no trace running Escape does nothing; Ctrl+S does nothing while "Sauvegarder" is
// disabled (the keys' rules in every state: trace_command_tests).
TEST_F(WindowStart, KeysOutsideATrace) {
    CountingDialog dialog;
    form_.SetSaveDialog(&dialog);
    QTest::keyClick(&form_, Qt::Key_Escape);
    QTest::keyClick(&form_, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialog.shows, 0);
    EXPECT_EQ(Text(form_.windowTitle()), "Pelorin.exe");
    EXPECT_TRUE(Control<QPushButton>(form_, "CommandTrace")->isEnabled());
    EXPECT_FALSE(form_.Busy());
    form_.SetSaveDialog(nullptr);
}

}  // namespace
