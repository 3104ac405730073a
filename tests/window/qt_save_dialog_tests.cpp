// The save command through the real Qt file dialog, driven in an X server.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include "report/report.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/gui_test_support.h"
#include "toolkit/qt/qt_save_dialog.h"
#include "window/Form1.h"
#include "window/qt_french.h"
#include "window/save_command.h"

namespace {

using namespace std::chrono;

[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new GuiTest::ApplicationEnvironment);

// As the program does before its window opens.
class QtFrenchEnvironment final : public testing::Environment {
  public:
    void SetUp() override { installed = Pelorin::InstallQtFrench(); }
    static inline bool installed = false;
};
[[maybe_unused]] testing::Environment* const kFrench =
    testing::AddGlobalTestEnvironment(new QtFrenchEnvironment);

using TestSupport::FixedClock;

// Runs `act` on the next modal window of type T once it shows (and is not `previous`); gives up
// after about five seconds, closing whatever is modal so that the test cannot hang.
template <class T>
void WhenShown(std::function<void(T*)> act, QWidget* previous = nullptr) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* shown = qobject_cast<T*>(QApplication::activeModalWidget());
        if (shown != nullptr && shown != previous && shown->isVisible()) {
            timer->deleteLater();
            timer->stop();
            act(shown);
        } else if (++*tries > 250) {
            timer->deleteLater();
            timer->stop();
            ADD_FAILURE() << "the expected dialog never showed";
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                modal->reject();
            }
        }
    });
    timer->start();
}

QLineEdit* NameEdit(QFileDialog* dialog) {
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

void PressSave(QFileDialog* dialog) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Save), nullptr);
    buttons->button(QDialogButtonBox::Save)->click();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class QtSaveDialogTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp_.isValid());
        // InitDir "" means the dialog's default folder: the working directory.
        saved_ = QDir::currentPath();
        QDir::setCurrent(temp_.path());
    }
    void TearDown() override { QDir::setCurrent(saved_); }

    std::string In(const std::string& name) const { return folder_ + "/" + name; }
    std::string Expected(const Pelorin::SaveRequest& request) const {
        return Pelorin::ReportText(request.hostName, request.lines, FixedClock().Now());
    }

    QTemporaryDir temp_;
    std::string folder_ = QDir(temp_.path()).canonicalPath().toStdString();
    QString saved_;
    FixedClock clock_;
    Toolkit::QtSaveDialog dialog_;
};

TEST_F(QtSaveDialogTest, ShowsTheCommandsSettingsAndAddsTxtToABareName) {
    WhenShown<QFileDialog>([&](QFileDialog* shown) {
        EXPECT_EQ(shown->windowTitle(), QStringLiteral("Enregistrer le fichier sous"));
        EXPECT_EQ(shown->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(shown->nameFilters(), QStringList{QStringLiteral("Texte (*.TXT)")});
        EXPECT_FALSE(shown->testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(QDir(shown->directory()).canonicalPath().toStdString(), folder_);
        ASSERT_NE(NameEdit(shown), nullptr);
        EXPECT_EQ(NameEdit(shown)->text(), QStringLiteral("trace-de-localhost.txt"));
        NameEdit(shown)->setText(QStringLiteral("rapport"));
        PressSave(shown);
    });
    const Pelorin::SaveRequest request{"localhost", "localhost", {"1   0 ms    127.0.0.1       "}};
    EXPECT_EQ(Pelorin::SaveReport(dialog_, clock_, request), std::nullopt);
    EXPECT_EQ(ReadFile(In("rapport.txt")), Expected(request));
    EXPECT_FALSE(std::filesystem::exists(In("rapport")));
}

// The files the dialog lists, once its folder has been read.
QStringList Listed(QFileDialog* dialog) {
    auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
    QStringList names;
    if (view == nullptr) {
        return names;
    }
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row) {
        names.append(view->model()->index(row, 0, root).data().toString());
    }
    names.sort();
    return names;
}

// A name typed with * or ? filters the listing and saves nothing; a plain name then saves.
TEST_F(QtSaveDialogTest, ANameWithWildcardsFiltersTheListing) {
    for (const char* name : {"a.log", "b.txt", "c.log", "ab.txt"}) {
        std::ofstream(In(name), std::ios::binary) << "x";
    }
    WhenShown<QFileDialog>([&](QFileDialog* shown) {
        for (const auto& [typed, listed] :
             {std::pair{"*.log", QStringList{"a.log", "c.log"}},
              std::pair{"?.txt", QStringList{"b.txt"}},
              std::pair{"*", QStringList{"a.log", "ab.txt", "b.txt", "c.log"}}}) {
            SCOPED_TRACE(typed);
            NameEdit(shown)->setText(QString::fromLatin1(typed));
            PressSave(shown);
            EXPECT_TRUE(shown->isVisible());
            EXPECT_EQ(shown->selectedNameFilter(), QString::fromLatin1(typed));
            EXPECT_TRUE(GuiTest::WaitUntil([&] { return Listed(shown) == listed; }, 5000))
                << Listed(shown).join(u' ').toStdString();
        }
        NameEdit(shown)->setText(QStringLiteral("rapport"));
        PressSave(shown);
    });
    const Pelorin::SaveRequest request{"a", "b", {"1"}};
    EXPECT_EQ(Pelorin::SaveReport(dialog_, clock_, request), std::nullopt);
    EXPECT_EQ(ReadFile(In("rapport.txt")), Expected(request));
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        const std::string file = entry.path().filename().string();
        EXPECT_EQ(file.find_first_of("*?"), std::string::npos) << file;
    }
}

TEST_F(QtSaveDialogTest, KeepsANameTypedWithItsOwnExtension) {
    WhenShown<QFileDialog>([&](QFileDialog* shown) {
        NameEdit(shown)->setText(QStringLiteral("rapport.log"));
        PressSave(shown);
    });
    const Pelorin::SaveRequest request{"a", "b", {}};
    EXPECT_EQ(Pelorin::SaveReport(dialog_, clock_, request), std::nullopt);
    EXPECT_EQ(ReadFile(In("rapport.log")), Expected(request));
}

TEST_F(QtSaveDialogTest, CancelWritesNothingAndAPathInTheTargetChangesNoFolder) {
    WhenShown<QFileDialog>([&](QFileDialog* shown) {
        EXPECT_EQ(NameEdit(shown)->text(), QStringLiteral("trace-de-.._x.txt"));
        EXPECT_EQ(QDir(shown->directory()).canonicalPath().toStdString(), folder_);
        shown->reject();
    });
    EXPECT_EQ(Pelorin::SaveReport(dialog_, clock_, {"../x", "x", {"1"}}), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
}

TEST_F(QtSaveDialogTest, OverwriteIsConfirmedFirst) {
    std::ofstream(In("old.txt"), std::ios::binary) << "old";
    const Pelorin::SaveRequest request{"a", "b", {"1"}};

    // Refused: the file dialog stays open; then cancelled: the old file is untouched.
    WhenShown<QFileDialog>([&](QFileDialog* shown) {
        NameEdit(shown)->setText(QStringLiteral("old.txt"));
        WhenShown<QMessageBox>([shown](QMessageBox* box) {
            box->button(QMessageBox::No)->click();
            WhenShown<QFileDialog>([](QFileDialog* again) { again->reject(); }, box);
        });
        PressSave(shown);
    });
    EXPECT_EQ(Pelorin::SaveReport(dialog_, clock_, request), std::nullopt);
    EXPECT_EQ(ReadFile(In("old.txt")), "old");

    // Confirmed: replaced by the report.
    WhenShown<QFileDialog>([&](QFileDialog* shown) {
        NameEdit(shown)->setText(QStringLiteral("old.txt"));
        WhenShown<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
        PressSave(shown);
    });
    EXPECT_EQ(Pelorin::SaveReport(dialog_, clock_, request), std::nullopt);
    EXPECT_EQ(ReadFile(In("old.txt")), Expected(request));
}

// Through a symbolic link, the question is the save's own and names the file really written;
// refusing it keeps the dialog open, as the dialog's own question does.
TEST_F(QtSaveDialogTest, TheQuestionForALinkNamesTheFileReallyWritten) {
    std::ofstream(In("real.txt"), std::ios::binary) << "old";
    std::filesystem::create_symlink("real.txt", In("link.txt"));
    const Pelorin::SaveRequest request{"a", "b", {"1"}};
    const auto expected = Pelorin::OverwriteQuestion(In("link.txt"));
    ASSERT_TRUE(expected.has_value());
    ASSERT_NE(expected->find(In("real.txt")), std::string::npos);

    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        WhenShown<QFileDialog>([&](QFileDialog* shown) {
            NameEdit(shown)->setText(QStringLiteral("link.txt"));
            WhenShown<QMessageBox>([&, shown](QMessageBox* box) {
                EXPECT_EQ(box->text().toStdString(), *expected);
                box->button(answer)->click();
                if (answer == QMessageBox::No) {
                    WhenShown<QFileDialog>([](QFileDialog* again) { again->reject(); }, box);
                }
            });
            PressSave(shown);
        });
        EXPECT_EQ(Pelorin::SaveReport(dialog_, clock_, request), std::nullopt);
        EXPECT_EQ(ReadFile(In("real.txt")), answer == QMessageBox::Yes ? Expected(request) : "old");
        EXPECT_TRUE(std::filesystem::is_symlink(In("link.txt")));
    }
}

QStringList Texts(const QList<QAbstractButton*>& buttons) {
    QStringList texts;
    for (const QAbstractButton* button : buttons) {
        texts.append(button->text());
    }
    texts.sort();
    return texts;
}

// Qt's own texts in French whatever the locale (this suite also runs under LANG=C.UTF-8): the
// file dialog, its overwrite question, and the window's failure box with its French reason.
TEST_F(QtSaveDialogTest, QtsOwnTextsAreFrench) {
    ASSERT_TRUE(QtFrenchEnvironment::installed) << "Qt's French translations are not installed";
    std::ofstream(In("old.txt"), std::ios::binary) << "old";
    WhenShown<QFileDialog>([&](QFileDialog* shown) {
        const auto label = [shown](const char* name) {
            auto* found = shown->findChild<QLabel*>(QString::fromLatin1(name));
            return found != nullptr ? found->text() : QStringLiteral("?");
        };
        EXPECT_EQ(label("lookInLabel"), QStringLiteral("Voir dans :"));
        EXPECT_EQ(label("fileNameLabel"), QStringLiteral("&Nom de fichier :"));
        EXPECT_EQ(label("fileTypeLabel"), QStringLiteral("Fichiers de type :"));
        auto* buttons = shown->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(Texts(buttons->buttons()),
                  (QStringList{QStringLiteral("&Enregistrer"), QStringLiteral("Annuler")}));

        NameEdit(shown)->setText(QStringLiteral("old.txt"));
        WhenShown<QMessageBox>([shown](QMessageBox* box) {
            EXPECT_EQ(box->text(),
                      QStringLiteral("Le fichier old.txt existe déjà\nVoulez-vous l'écraser ?"));
            EXPECT_EQ(Texts(box->buttons()),
                      (QStringList{QStringLiteral("&Non"), QStringLiteral("&Oui")}));
            box->button(QMessageBox::No)->click();
            WhenShown<QFileDialog>([](QFileDialog* again) { again->reject(); }, box);
        });
        PressSave(shown);
    });
    EXPECT_EQ(Pelorin::SaveReport(dialog_, clock_, {"a", "b", {"1"}}), std::nullopt);
    EXPECT_EQ(ReadFile(In("old.txt")), "old");

    // The window's own box: the reason is the program's French text, not the system's.
    Form1 form;
    form.SetSaveDialog(&dialog_);
    const std::string path = In("missing/rapport.txt");
    WhenShown<QFileDialog>([&](QFileDialog* shown) {
        NameEdit(shown)->setText(QString::fromStdString(path));
        PressSave(shown);
    });
    form.SavClick();
    ASSERT_TRUE(
        GuiTest::WaitUntil([&] { return form.findChildren<QMessageBox*>().size() == 1; }, 5000));
    QMessageBox* box = form.findChildren<QMessageBox*>().front();
    EXPECT_EQ(box->text().toStdString(), "Le rapport n'a pas pu être enregistré dans «\u00A0" +
                                             path + "\u00A0» : dossier inexistant.");
    box->close();
    form.SetSaveDialog(nullptr);
}

// Every text the file dialog shows, its folder list included (a folder, a text file: their
// names, sizes, types and dates, and the column headings), read back from the widgets and
// checked against English words: none may be left, whatever the locale (this test also runs
// under LANG=C.UTF-8 and with no locale variable at all).
TEST_F(QtSaveDialogTest, EveryVisibleTextOfTheDialogIsFrench) {
    ASSERT_TRUE(QtFrenchEnvironment::installed) << "Qt's French translations are not installed";
    QDir(temp_.path()).mkdir(QStringLiteral("dossier"));
    std::ofstream(In("notes.txt"), std::ios::binary) << std::string(4731, 'x');
    QStringList seen;
    WhenShown<QFileDialog>([&](QFileDialog* shown) {
        // The detail view shows every column.
        if (auto* detail = shown->findChild<QAbstractButton*>(QStringLiteral("detailModeButton"))) {
            detail->click();
        }
        // Let the folder be read.
        GuiTest::WaitUntil(
            [&] {
                auto* tree = shown->findChild<QTreeView*>(QStringLiteral("treeView"));
                return tree != nullptr && tree->model() != nullptr &&
                       tree->model()->rowCount(tree->rootIndex()) >= 2;
            },
            5000);
        QTest::qWait(300);
        seen.append(shown->windowTitle());
        for (QLabel* label : shown->findChildren<QLabel*>()) {
            seen.append(label->text());
        }
        for (QAbstractButton* button : shown->findChildren<QAbstractButton*>()) {
            seen.append(button->text());
            seen.append(button->toolTip());
        }
        for (QComboBox* combo : shown->findChildren<QComboBox*>()) {
            for (int i = 0; i < combo->count(); ++i) {
                seen.append(combo->itemText(i));
            }
        }
        for (QAbstractItemView* view : shown->findChildren<QAbstractItemView*>()) {
            if (!view->isVisible() || view->model() == nullptr) {
                continue;
            }
            const QAbstractItemModel* model = view->model();
            const QModelIndex root = view->rootIndex();
            for (int c = 0; c < model->columnCount(root); ++c) {
                seen.append(model->headerData(c, Qt::Horizontal).toString());
            }
            for (int r = 0; r < model->rowCount(root); ++r) {
                for (int c = 0; c < model->columnCount(root); ++c) {
                    seen.append(model->index(r, c, root).data().toString());
                }
            }
        }
        shown->reject();
    });
    EXPECT_EQ(Pelorin::SaveReport(dialog_, clock_, {"a", "b", {"1"}}), std::nullopt);

    // English words that French does not share ("Type", "Date", "document", "parent", "oct",
    // "nov" and "mar" it does).
    const std::vector<std::string> english = {
        "Folder", "Name", "Size",   "Modified", "KiB",    "MiB",  "bytes",   "plain",  "text",
        "Look",   "Save", "Cancel", "File",     "Files",  "Back", "Forward", "Create", "New",
        "Detail", "List", "Open",   "Computer", "Recent", "Jan",  "Feb",     "Apr",    "May",
        "Jun",    "Jul",  "Aug",    "Sep",      "Dec",    "Mon",  "Tue",     "Wed",    "Thu",
        "Fri",    "Sat",  "Sun",    "AM",       "PM",     "Kind", "Unknown", "Drive"};
    const std::string all = seen.join(QStringLiteral(" | ")).toStdString();
    EXPECT_NE(all.find("dossier"), std::string::npos) << all;
    EXPECT_NE(all.find("notes.txt"), std::string::npos) << all;
    for (const QString& text : seen) {
        // Words of letters only: "notes.txt" is the file's own name.
        for (const QString& word :
             text.split(QRegularExpression(QStringLiteral("[^\\p{L}]+")), Qt::SkipEmptyParts)) {
            for (const std::string& bad : english) {
                EXPECT_NE(word.toStdString(), bad) << "in « " << text.toStdString() << " »";
            }
        }
    }
    std::cout << "the dialog showed: " << all << "\n";
}

}  // namespace
