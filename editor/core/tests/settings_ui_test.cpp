// The settings dialog under Qt's offscreen platform: what OK writes and
// applies, the extension and browser lists, and the browser dialog.
#include "editor/core/controls/color_controls.h"
#include "editor/core/controls/modal.h"
#include "editor/core/controls/tag_buttons.h"
#include "editor/core/core/browsers.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/tests/main_fixture.h"
#include "editor/core/tests/sandbox.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/preview.h"
#include "editor/core/ui/settings_dialog.h"
#include "editor/dialogs/ui/tag_windows.h"
#include "platform/testsupport/answers.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

using namespace pennwick;
using pennwick_test::Regtool;
using pennwick_test::Sandbox;
namespace ui = talvern::ui;

namespace {

using pennwick_test::q;

using Boxes = talvern::test::DefaultAnswers;

// The whole store as regtool exports it, without the mapping histories that
// the dialog keeps whichever way it closes.
QByteArray StoreWithoutHistories() {
    QByteArray out;
    bool skip = false;
    for (const QByteArray& line : Regtool({q("export"), q("HKCU\\Software\\Pennwick")}).split('\n')) {
        if (line.startsWith('[')) skip = line.contains("URLMappings");
        if (!skip) out += line + '\n';
    }
    return out;
}

class SettingsFixture : public pennwick_test::MainWindowFixture {
protected:
    // Runs the settings on PAGE, doing STEPS in the dialog, then OK or Cancel.
    void run(int page, const std::function<void(TfSettings&)>& steps, bool ok = true) {
        ModalRunnerScope runner([&](QDialog& dialog) {
            if (auto* settings = qobject_cast<TfSettings*>(&dialog)) {
                steps(*settings);
                ok ? dialog.accept() : dialog.reject();
                return dialog.result();
            }
            return inner ? inner(dialog) : int(QDialog::Rejected);
        });
        w->ShowSettings(page);
    }
    // Stores outside browsers (name, location) as the program's list.
    static void storeBrowsers(std::initializer_list<std::pair<const char*, const char*>> browsers) {
        int n = 0;
        for (const auto& [name, location] : browsers) {
            const QString number = QString::number(++n);
            RegPutString(kRootKey + q("\\ExternalBrowsers"), q("Name") + number, name);
            RegPutString(kRootKey + q("\\ExternalBrowsers"), q("Location") + number, location);
        }
    }
    template <class W>
    static W* in(TfSettings& d, const char* name) {
        W* found = d.findChild<W*>(q(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    std::function<int(QDialog&)> inner;  // the dialogs the settings open in turn
};

TEST_F(SettingsFixture, OkWritesOnlyWhatChangedAndAppliesItAtOnce) {
    start();
    const QByteArray before = StoreWithoutHistories();
    run(0, [](TfSettings&) {});
    EXPECT_EQ(StoreWithoutHistories(), before);
    run(0, [](TfSettings& d) {
        auto* splash = in<QCheckBox>(d, "chkShowSplash");
        splash->click();
        splash->click();
        auto* tag = in<QCheckBox>(d, "chkTagList_Visible");
        tag->click();
        tag->click();
    });
    EXPECT_EQ(StoreWithoutHistories(), before);
    run(
        0, [](TfSettings&) {}, false);
    EXPECT_EQ(StoreWithoutHistories(), before);

    // The paragraph button, the tag case and the logical tags change without a restart.
    run(1, [](TfSettings& d) {
        in<QCheckBox>(d, "chkCloseParagraphTags")->click();
        in<QCheckBox>(d, "chkUseLogicalTags")->click();
        in<QCheckBox>(d, "chkMultimediaFormat")->click();  // unticked: the other format
    });
    EXPECT_EQ(w->findChild<TqvTagButton*>(q("QuickTab/Paragraph"))->TagEnd, q("</P>"));
    EXPECT_EQ(RegGetString(kRootKey, q("CloseParagraphTags"), "none"), q("-1"));
    EXPECT_EQ(RegGetString(kRootKey, q("MultimediaFormat"), "none"), q("1"));
    EXPECT_TRUE(w->Settings().multimediaFormat);
    QStringList tags;
    for (QAction* a : w->findChild<QMenu*>(q("mnuTags"))->actions()) tags << a->text();
    EXPECT_TRUE(tags.contains(q("S&trong")));
    TqvHTMLEditor* e = w->ActiveEditor();
    e->setAllText(q("x"));
    e->select({1, 1}, {1, 2});
    w->action(q("mnuTagsBold"))->trigger();
    EXPECT_EQ(e->GetAllText(), q("<STRONG>x</STRONG>"));

    // The speed bar page hides a palette page for good.
    run(6, [](TfSettings& d) {
        EXPECT_EQ(d.findChild<QTabWidget*>(q("pgSettings"))->tabText(6), q("SpeedBar"));
        EXPECT_EQ(d.findChild<QTabWidget*>(q("pgSettings"))->currentIndex(), 6);
        in<QCheckBox>(d, "chkFonts_Visible")->click();
    });
    auto* palette = w->findChild<QTabWidget*>(q("pgSpeedbar"));
    EXPECT_FALSE(palette->isTabVisible(palette->indexOf(w->findChild<QWidget*>(q("tbsFonts")))));
    EXPECT_EQ(RegGetString(kRootKey + q("\\SpeedBar"), q("Fonts_Visible"), "none"), q("0"));
    EXPECT_EQ(RegGetString(kRootKey + q("\\SpeedBar"), q("Forms_Visible"), "none"), q("0"));
}

// The favourites folder and the bookmark file are settings of the Files
// page, with defaults in the home folder; the link dialog's buttons show
// only while what they name exists.
TEST_F(SettingsFixture, FavoritesAndBookmarksFollowTheirSettings) {
    talvern::test::ScopedEnv home("HOME", box.file(q("home")).toStdString());
    QDir().mkpath(box.file(q("home")));
    start();
    auto buttons = [] {
        TfAnchor anchor;
        return std::pair{anchor.findChild<QWidget*>(q("btnFavorites"))->isVisibleTo(&anchor),
                         anchor.findChild<QWidget*>(q("btnBookmarks"))->isVisibleTo(&anchor)};
    };
    EXPECT_EQ(buttons(), std::pair(false, false));
    run(2, [&](TfSettings& d) {
        EXPECT_EQ(in<QLineEdit>(d, "txtFavoritesFolder")->text(), box.file(q("home/Favorites")));
        EXPECT_EQ(in<QLineEdit>(d, "txtBookmarkFile")->text(), box.file(q("home/bookmarks.html")));
    });
    EXPECT_EQ(RegGetString(kRootKey, q("FavoritesFolder"), "none"), q("none"));  // unchanged: not written
    box.write(q("home/bookmarks.html"), "<DT><A HREF=\"http://a/\">a</A>");
    EXPECT_EQ(buttons(), std::pair(false, true));
    const QString shortcuts = box.file(q("links"));
    QDir().mkpath(shortcuts);
    run(2, [&](TfSettings& d) { in<QLineEdit>(d, "txtFavoritesFolder")->setText(shortcuts); });
    EXPECT_EQ(RegGetString(kRootKey, q("FavoritesFolder"), "none"), shortcuts);
    EXPECT_EQ(buttons(), std::pair(true, true));
}

// Both Help buttons open the shipped help in the desktop's browser (here an
// xdg-open on PATH that notes what it was given).
TEST_F(SettingsFixture, HelpButtonsOpenTheShippedHelp) {
    const QString opened = box.file(q("opened"));
    const QString tool =
        box.write(q("bin/xdg-open"), ("#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + opened + "'\n").toUtf8());
    ASSERT_TRUE(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    talvern::test::ScopedEnv path("PATH",
                                  (box.file(q("bin")) + q(":") + qEnvironmentVariable("PATH")).toStdString());
    start();
    run(4, [](TfSettings& d) {
        in<QPushButton>(d, "btnHelp")->click();
        in<QPushButton>(d, "btnMappingHelp")->click();
    });
    const QByteArray want = (ShippedFile(q("Help/index.htm")) + u'\n').toUtf8();
    EXPECT_TRUE(QTest::qWaitFor([&] { return pennwick_test::ReadAll(opened) == want + want; }, 30000))
        << pennwick_test::ReadAll(opened).constData();
}

TEST_F(SettingsFixture, DefaultColorRestoresAClassInEveryDocument) {
    RegPutString(kRootKey + q("\\ColorCoding"), q("ColorImagesColor"), QString::number(0x0000FF));  // red
    start();
    w->ActiveEditor()->setAllText(q("first"));
    w->NewDocument();
    ASSERT_EQ(w->TabHost()->Documents().size(), 2);
    for (const auto& d : w->TabHost()->Documents())
        ASSERT_EQ(d.editor->Colors().of(ColorClass::images), 0xFF0000u);
    run(3, [](TfSettings& d) { in<TqvColorCombo>(d, "cboColorImages")->SetHTMLColor(QString()); });
    for (const auto& d : w->TabHost()->Documents()) {
        EXPECT_EQ(d.editor->Colors().of(ColorClass::images), 0x800080u);  // purple
        EXPECT_EQ(d.editor->Colors().of(ColorClass::tables), 0x008080u);  // untouched
    }
}

TEST_F(SettingsFixture, ExtensionsTheLaunchSettingAndTheBrowserGroups) {
    RegPutString(kRootKey, q("BrowserLaunchSetting"), "7");
    start();
    Boxes b;
    QString answer;
    inner = [&](QDialog& dialog) {
        auto* input = qobject_cast<QInputDialog*>(&dialog);
        if (!input) return int(QDialog::Rejected);
        EXPECT_EQ(input->windowTitle(), q("Add Extension"));
        input->setTextValue(answer);
        return int(QDialog::Accepted);
    };
    run(2, [&](TfSettings& d) {
        EXPECT_TRUE(in<QRadioButton>(d, "optLaunch1")->isChecked());  // 7 reads as auto-save
        struct Case {
            const char* typed;
            const char* message;  // null: added
        } cases[] = {{"htm", "This extension already exists in the list."},
                     {".txt", "A file extension cannot contain the following characters:\r\n\\/:*?\"<>|."},
                     {"  ", "File extensions must be at least one character in length."},
                     {" pwx ", nullptr}};
        for (const Case& c : cases) {
            b.seen.clear();
            answer = q(c.typed);
            d.AddExtension();
            EXPECT_EQ(b.texts(), c.message ? QStringList{q(c.message)} : QStringList()) << c.typed;
        }
        QAbstractItemModel* list = in<QListView>(d, "lstExtensions")->model();
        EXPECT_EQ(list->index(list->rowCount() - 1, 0).data().toString(), q("PWX"));

        // The mapping group shows only while the browser view is the internal browser.
        auto* msie = in<QCheckBox>(d, "chkUseMSIE");
        d.SelectPage(4);
        EXPECT_FALSE(in<QWidget>(d, "cboMapFrom")->isVisibleTo(&d));
        EXPECT_TRUE(in<QWidget>(d, "cboFontName")->isVisibleTo(&d));
        msie->click();
        EXPECT_TRUE(in<QWidget>(d, "cboMapFrom")->isVisibleTo(&d));
        EXPECT_FALSE(in<QWidget>(d, "cboFontName")->isVisibleTo(&d));
        msie->click();
    });
    EXPECT_TRUE(IsHTMLExtension(q("a.pwx")));
    EXPECT_TRUE(w->OpenDialogFilter().contains(q("*.PWX")));
    EXPECT_EQ(RegGetString(kRootKey, q("BrowserLaunchSetting"), "none"), q("7"));  // untouched

    // The viewer's font values are stored and given to the viewer at once.
    RegPutString(kRootKey + q("\\ShowAgainMsg"), q("BrowserCaps"), "0");
    w->ActiveEditor()->setAllText(q("<p>x</p>"));
    w->ToggleEditBrowse();
    ASSERT_NE(w->InternalViewer(), nullptr);
    run(4, [](TfSettings& d) { in<QSpinBox>(d, "spnFontSize")->setValue(20); });
    EXPECT_EQ(RegGetString(kRootKey + q("\\InternalBrowser"), q("DefFontSize"), "none"), q("20"));
    EXPECT_EQ(w->InternalViewer()->document()->defaultFont().pointSize(), 20);
}

TEST_F(SettingsFixture, BrowserListAndTheBrowserDialog) {
    storeBrowsers({{"Keep", "/bin/true"}, {"Gone", "/bin/false"}});
    start();
    ASSERT_EQ(w->Browsers().size(), 2);
    // Deleted and cancelled: gone for this run, still stored for the next.
    run(
        5,
        [](TfSettings& d) {
            auto* list = in<QListView>(d, "lstBrowsers");
            list->setCurrentIndex(list->model()->index(1, 0));
            d.DeleteBrowser();
        },
        false);
    ASSERT_EQ(w->Browsers().size(), 1);
    EXPECT_EQ(RegGetString(kRootKey + q("\\ExternalBrowsers"), q("Name2"), ""), q("Gone"));

    // The browser dialog refuses empty fields and an existing name; OK stores the list.
    Boxes b;
    QList<std::function<void(QDialog&)>> fills;
    inner = [&](QDialog& dialog) {
        if (fills.isEmpty()) return int(QDialog::Rejected);
        fills.takeFirst()(dialog);
        return dialog.result();
    };
    auto typed = [](const char* name, const char* location) {
        return [=](QDialog& d) {
            d.findChild<QLineEdit*>(q("txtName"))->setText(q(name));
            auto* where = d.findChild<QLineEdit*>(q("txtLocation"));
            where->clear();
            QTest::keyClicks(where, q(location));
            d.accept();
        };
    };
    fills = {typed("", "/bin/true"), typed("Keep", "/bin/true"), typed("New", "/bin/\"tr|ue")};
    run(5, [&](TfSettings& d) {
        d.AddBrowser();  // no name: refused, the dialog stays
        d.AddBrowser();  // an existing name
        d.AddBrowser();  // typed quotes and bars never reach the field
        EXPECT_EQ(in<QListView>(d, "lstBrowsers")->model()->rowCount(), 2);
    });
    EXPECT_EQ(b.texts(), QStringList({q("Please enter a name for this browser."),
                                      q("A browser with this name already exists.")}));
    EXPECT_EQ(LoadBrowserList().size(), 2);
    EXPECT_EQ(LoadBrowserList().value(1).location, q("/bin/true"));

    // A sixteenth is refused and the list stays as it was.
    while (w->Browsers().size() < kMaxBrowsers) w->Browsers().append({q("B"), q("/bin/true"), false});
    b.seen.clear();
    run(5, [&](TfSettings& d) {
        d.AddBrowser();
        EXPECT_EQ(in<QListView>(d, "lstBrowsers")->model()->rowCount(), kMaxBrowsers);
    });
    EXPECT_EQ(b.texts(), QStringList({q("A maximum of 15 browsers may be specified.")}));
}

// Deleting an extension and editing a browser change the lists' models; a
// double-click edits a browser in its dialog, never the row in place.
TEST_F(SettingsFixture, DeletingExtensionsAndEditingABrowser) {
    storeBrowsers({{"First", "/bin/true"}, {"Second", "/bin/false"}});
    start();
    Boxes b;
    run(
        2,
        [&](TfSettings& d) {
            auto* view = in<QListView>(d, "lstExtensions");
            QAbstractItemModel* list = view->model();
            const QStringList before = d.Values().extensions;
            ASSERT_GT(before.size(), 1);
            view->setCurrentIndex(list->index(1, 0));
            d.DeleteExtension();
            QStringList expected = before;
            expected.removeAt(1);
            EXPECT_EQ(d.Values().extensions, expected);
            while (list->rowCount() > 1) {
                view->setCurrentIndex(list->index(0, 0));
                d.DeleteExtension();
            }
            EXPECT_TRUE(b.seen.empty()) << b.texts().join(q("\n")).toStdString();
            d.DeleteExtension();
            EXPECT_EQ(b.texts(), QStringList{q("At least one extension must be specified.")});
            EXPECT_EQ(d.Values().extensions, QStringList{expected.last()});
        },
        false);

    QString shown;
    inner = [&](QDialog& dialog) {
        auto* name = dialog.findChild<QLineEdit*>(q("txtName"));
        if (!name) return int(QDialog::Rejected);
        shown = name->text();
        name->setText(q("Renamed"));
        dialog.accept();
        return dialog.result();
    };
    run(5, [&](TfSettings& d) {
        d.show();  // laid out, so that the row has a place to be clicked
        auto* view = in<QListView>(d, "lstBrowsers");
        const QModelIndex second = view->model()->index(1, 0);
        view->setCurrentIndex(second);
        // A person's double-click: the first click, then the second as a double-click.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(second).center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(second).center());
        EXPECT_EQ(shown, q("Second"));
        EXPECT_EQ(second.data().toString(), q("Renamed"));
        EXPECT_TRUE(view->viewport()->findChildren<QLineEdit*>().isEmpty());
    });
    ASSERT_EQ(w->Browsers().size(), 2);
    EXPECT_EQ(w->Browsers().value(1).name, q("Renamed"));
    EXPECT_EQ(LoadBrowserList().value(1).name, q("Renamed"));
}

}  // namespace

// A larger dialog gives its room to the page's list; the buttons beside it stay
// at its top and the caption above it stays put.
TEST(SettingsLayout, ListsTakeTheRoomTheDialogIsGiven) {
    Sandbox box;
    QList<TExternalBrowserInfo> browsers{{q("Firefox"), q("/usr/bin/firefox")}};
    TfSettings d(browsers, nullptr);
    d.Fill(SettingsValues{});
    const struct {
        int page;
        const char* list;
        const char* button;
    } cases[] = {{2, "lstExtensions", "btnAddExtension"}, {5, "lstBrowsers", "btnAddBrowser"}};
    for (const auto& c : cases) {
        d.SelectPage(c.page);
        auto* list = d.findChild<QListView*>(q(c.list));
        auto* add = d.findChild<QPushButton*>(q(c.button));
        ASSERT_TRUE(list && add) << c.list;
        const auto top = [&](QWidget* w) { return w->mapTo(&d, QPoint()).y(); };
        d.resize(800, 600);
        d.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return list->isVisible() && d.height() == 600; })) << c.list;
        QApplication::sendPostedEvents();
        const int height = list->height(), listTop = top(list), buttonTop = top(add);
        d.resize(800, 1000);
        ASSERT_TRUE(QTest::qWaitFor([&] { return d.height() == 1000; })) << c.list;
        QApplication::sendPostedEvents();
        EXPECT_GE(list->height(), height + 380) << c.list;
        EXPECT_EQ(top(list), listTop) << c.list;
        EXPECT_EQ(top(add), buttonTop) << c.list;
        d.hide();
    }
}
