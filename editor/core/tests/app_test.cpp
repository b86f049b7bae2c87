// The program itself under a real X server (Xvfb, no window manager unless
// one is named): the first run, where the window opens, the caption, the
// scripted driver's end, the single instance.
#include "editor/core/core/settings.h"
#include "editor/core/tests/desktop_session.h"
#include "editor/core/tests/sandbox.h"
#include "platform/publish/tests/sshd_peer.h"
#include "platform/testsupport/child.h"
#include "platform/testsupport/xvfb.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

using namespace pennwick;
using pennwick_test::Sandbox;
using talvern::test::Xvfb;

namespace {

using pennwick_test::q;

using talvern::test::Env;
using talvern::test::StartChild;
using talvern::test::StopChild;
using talvern::test::WaitChild;

std::string bin() { return PENNWICK_BIN; }

// Where screenshots go when a person asks for them.
QString shots() { return qEnvironmentVariable("PENNWICK_SHOTS"); }

// What xdotool printed on the display; none when it did not run to its end
// or stopped at an X error: a window that went while it walked the tree
// ends it so, and that says nothing about the windows asked for. (Nothing
// found is exit status 1 too, but without a word on standard error.)
struct Xdo {
    int status = -1;
    QString out;
};
std::optional<Xdo> xdo(const std::string& display, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(q("DISPLAY"), QString::fromStdString(display));
    p.setProcessEnvironment(env);
    p.start(q("xdotool"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit ||
        !p.readAllStandardError().isEmpty())
        return std::nullopt;
    return Xdo{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}

// xdotool on the display; true when it ran and succeeded.
bool xdotool(const std::string& display, const QStringList& args) {
    const std::optional<Xdo> r = xdo(display, args);
    return r && r->status == 0;
}

// The ids of the windows whose name matches, shown or not (`visible`: only
// shown ones); none when the search failed.
std::optional<QStringList> search(const std::string& display, const QString& regex, bool visible = false) {
    QStringList args = {q("search"), q("--name"), regex};
    if (visible) args.insert(1, q("--onlyvisible"));
    const std::optional<Xdo> r = xdo(display, args);
    if (!r) return std::nullopt;
    return r->out.split(u'\n', Qt::SkipEmptyParts);
}

// Window ids whose name matches the regular expression (`visible`: only
// shown ones, which a person could act on), waiting up to `timeoutMs` for at
// least `atLeast` of them. A failed search answers nothing: it is tried
// again, for ten seconds past the time.
QStringList windows(const std::string& display, const QString& regex, int atLeast = 1, int timeoutMs = 60000,
                    bool visible = false) {
    QDeadlineTimer deadline(timeoutMs), failing(timeoutMs + 10000);
    for (;;) {
        const std::optional<QStringList> ids = search(display, regex, visible);
        if (ids && (ids->size() >= atLeast || deadline.hasExpired())) return *ids;
        if (failing.hasExpired()) return {};
        QThread::msleep(50);
    }
}

// The shown windows whose name matches, once there is one.
QStringList shownWindows(const std::string& display, const QString& regex) {
    return windows(display, regex, 1, 60000, true);
}

// Whether every window whose name matches has gone within `timeoutMs`, as
// a search that ran says.
bool windowsGone(const std::string& display, const QString& regex, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const std::optional<QStringList> ids = search(display, regex);
        if (ids && ids->isEmpty()) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
}

const QString kUntitled = q("^Corbeck Pennwick 2\\.5b - \\[Untitled\\]$");

struct Editor {
    Sandbox& box;
    std::string display;
    Env env() const {
        return {{"DISPLAY", display.empty() ? std::nullopt : std::optional(display)},
                {"XDG_RUNTIME_DIR", box.file(q("run")).toStdString()},
                {"QT_QPA_PLATFORM", "xcb"},
                // These runs never show the browser view; without OpenGL the
                // server's software driver is never loaded, whose state, freed
                // with the display, the leak checker would take for a leak.
                {"QT_XCB_GL_INTEGRATION", "none"},
                {"XDG_CACHE_HOME", box.file(q("cache")).toStdString()}};
    }
};

void prepare(Sandbox& box) {
    QDir().mkpath(box.file(q("run")));
    chmod(QFile::encodeName(box.file(q("run"))).constData(), 0700);
    RegPutString(kRootKey, q("ShowTips"), "0");
}

TEST(Program, FirstRunByScreenWidth) {
    struct Case {
        int width, height;
        const char* layout;  // null: not written
    } cases[] = {{640, 480, "1"}, {800, 600, nullptr}};
    for (const Case& c : cases) {
        Sandbox box;
        prepare(box);
        Xvfb x(c.width, c.height);
        ASSERT_FALSE(x.display().empty());
        pid_t pid = StartChild({bin()}, Editor{box, x.display()}.env());
        ASSERT_GT(pid, 0);
        EXPECT_EQ(windows(x.display(), kUntitled).size(), 1) << c.width;
        EXPECT_EQ(RegGetString(kRootKey, q("FirstRun"), "none"), q("0"));
        EXPECT_EQ(RegGetString(kRootKey + q("\\Toolbars"), q("ToolbarLayout"), "none"),
                  q(c.layout ? c.layout : "none"))
            << c.width;
        StopChild(pid);
    }
}

// "x y w h" of the window, as the X server has it; empty when it is gone.
QString geometryOf(const std::string& display, const QString& id) {
    const std::optional<Xdo> r = xdo(display, {q("getwindowgeometry"), q("--shell"), id});
    QStringList v;
    for (const QString& line : r ? r->out.split(u'\n') : QStringList())
        for (const char* key : {"X=", "Y=", "WIDTH=", "HEIGHT="})
            if (line.startsWith(q(key))) v << line.mid(int(qstrlen(key)));
    return v.join(u' ');
}

// Values stored for the window's placement; null: none.
struct Placement {
    const char *left, *top, *width, *height;
    void store() const {
        const QString form = kRootKey + q("\\MainForm");
        const std::pair<const char*, const char*> values[] = {
            {"Left", left}, {"Top", top}, {"Width", width}, {"Height", height}};
        for (const auto& [name, value] : values)
            if (value) RegPutString(form, q(name), value);
    }
};

// Without a window manager the window lies exactly where it is placed: on
// the first start a good share of the screen, in its middle; a stored
// placement as it was, moved and shrunk onto the screen where it is not.
TEST(Program, PlacementFitsTheScreen) {
    struct Case {
        Placement stored;
        const char* geometry;  // after the window is placed
    } cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, "102 77 819 614"},
        {{"30", "40", "700", "500"}, "30 40 700 500"},
        {{"100", nullptr, "2000", nullptr}, "10 77 1014 614"},
        {{"-50", nullptr, "600", nullptr}, "0 77 600 614"},
        {{"900", "700", "600", "450"}, "424 318 600 450"},
        {{"-3000", "-3000", "1600", "1200"}, "0 0 1014 740"},
    };
    for (const Case& c : cases) {
        Sandbox box;
        prepare(box);
        RegPutString(kRootKey, q("FirstRun"), "0");
        c.stored.store();
        Xvfb x(1024, 768);
        ASSERT_FALSE(x.display().empty());
        pid_t pid = StartChild({bin()}, Editor{box, x.display()}.env());
        ASSERT_GT(pid, 0);
        const QStringList ids = windows(x.display(), kUntitled);
        ASSERT_EQ(ids.size(), 1);
        QDeadlineTimer deadline(30000);
        QString g;
        // The window is mapped first, then placed.
        while ((g = geometryOf(x.display(), ids[0])) != q(c.geometry) && !deadline.hasExpired())
            QThread::msleep(50);
        EXPECT_EQ(g, q(c.geometry)) << c.geometry;
        StopChild(pid);
    }
}

// Visible windows named by the regular expression, with their geometry;
// none when the search failed.
std::optional<QStringList> visibleWindows(const std::string& display, const QString& regex) {
    const std::optional<QStringList> ids = search(display, regex, true);
    if (!ids) return std::nullopt;
    QStringList out;
    for (const QString& id : *ids)
        if (const QString g = geometryOf(display, id); !g.isEmpty()) out << g;  // not gone meanwhile
    return out;
}

// Whether the splash (336 by 214, captioned with the program's title) is
// shown, waiting up to `timeoutMs` for it to be `shown` or not.
bool splashIs(const std::string& display, bool shown, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const std::optional<QStringList> windows = visibleWindows(display, q("^Pennwick 2\\.5b$"));
        const bool up = windows && std::any_of(windows->begin(), windows->end(),
                                               [](const QString& g) { return g.endsWith(q(" 336 214")); });
        if (windows && up == shown) return true;
        if (deadline.hasExpired()) return false;
        QThread::msleep(20);
    }
}

// The window opens with its whole frame on the screen, a window manager's
// title bar and borders too (`managed`): on the first start a good share of
// the screen, in its middle; a placement stored on a larger screen, or with
// the title bar above the screen, comes back whole on it.
void opensWhole(bool managed) {
    const QString shots = qEnvironmentVariable("PENNWICK_SHOTS");
    struct Case {
        const char* name;
        Placement stored;
        bool tooLarge;  // the window then is the screen less 10 across and 28 down
    } cases[] = {
        {"first", {nullptr, nullptr, nullptr, nullptr}, false},
        {"larger", {"1500", "-200", "1800", "1200"}, true},
        {"top", {"4", "4", "600", "450"}, false},
    };
    const std::string title = kUntitled.toStdString();
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1600, 1000}}) {
        for (const Case& c : cases) {
            Sandbox box;
            prepare(box);
            if (c.stored.width) RegPutString(kRootKey, q("FirstRun"), "0");
            c.stored.store();
            Xvfb x(width, height);
            ASSERT_FALSE(x.display().empty());
            std::optional<talvern::test::Openbox> wm;
            if (managed) {
                wm.emplace(x);
                ASSERT_TRUE(wm->running()) << width;
            }
            pid_t pid = StartChild({bin()}, Editor{box, x.display()}.env());
            ASSERT_GT(pid, 0);
            ASSERT_EQ(windows(x.display(), kUntitled).size(), 1) << c.name << " " << width;
            const auto inside = [&](const Xvfb::Rect& f) {
                return f.x >= 0 && f.y >= 0 && f.x + f.width <= width && f.y + f.height <= height;
            };
            std::optional<Xvfb::Rect> frame;
            // The manager frames the window once it is shown; it is placed again then.
            QDeadlineTimer deadline(30000);
            do {
                frame = managed ? x.framed(title) : x.window(title);
                // Mapped first as it came, then placed.
                if (frame && inside(*frame) &&
                    (!c.tooLarge || managed || (frame->width == width - 10 && frame->height == height - 28)))
                    break;
                QThread::msleep(50);
            } while (!deadline.hasExpired());
            ASSERT_TRUE(frame.has_value()) << c.name << " " << width;
            const std::string at = std::string(c.name) + " " + std::to_string(width) + ": " +
                                   std::to_string(frame->x) + "," + std::to_string(frame->y) + " " +
                                   std::to_string(frame->width) + "x" + std::to_string(frame->height);
            EXPECT_TRUE(inside(*frame)) << at;
            if (!c.stored.width) {
                EXPECT_GE(frame->width, width * 7 / 10) << at;
                EXPECT_GE(frame->height, height * 7 / 10) << at;
                // In the middle; a manager's title bar may shift it a little.
                const int slack = managed ? height / 10 : 2;
                EXPECT_LE(std::abs(2 * frame->x + frame->width - width), 2) << at;
                EXPECT_LE(std::abs(2 * frame->y + frame->height - height), slack) << at;
            }
            // A manager's frame, unknown when the window is first placed,
            // comes on top of the window's own size.
            if (c.tooLarge && !managed) {
                EXPECT_EQ(frame->width, width - 10) << at;
                EXPECT_EQ(frame->height, height - 28) << at;
            }
            // The shot shows the window, not the splash still over it.
            if (!shots.isEmpty() && splashIs(x.display(), false))
                x.shoot(QStringLiteral("%1/main-%2%3-%4x%5.png")
                            .arg(shots, q(c.name), managed ? q("-framed") : QString())
                            .arg(width)
                            .arg(height)
                            .toStdString());
            StopChild(pid);
        }
    }
}

TEST(Program, OpensWholeOnTheScreen) { opensWhole(false); }

TEST(Program, OpensWholeInAWindowManagersFrame) {
    if (!talvern::test::Openbox::installed()) GTEST_SKIP() << "no openbox or xprop";
    opensWhole(true);
}

TEST(Program, ScriptedRunUnderXvfbRun) {
    Sandbox box;
    prepare(box);
    QString script = box.write(q("exit.script"), "menu \"File/Exit\"\n");
    Env env = Editor{box, ""}.env();
    env.erase("DISPLAY");
    env["DISPLAY"] = "";
    env["PENNWICK_SCRIPT"] = script.toStdString();
    env["PENNWICK_PROMPT_LOG"] = box.file(q("prompts.log")).toStdString();
    pid_t pid = StartChild({"xvfb-run", "-a", "-s", "-screen 0 640x480x24", bin()}, env);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitChild(pid, 120000), 0);
    EXPECT_EQ(RegGetString(kRootKey, q("FirstRun"), "none"), q("0"));
    // Exit stores the layout, the first run's one-row bar included.
    EXPECT_EQ(RegGetString(kRootKey + q("\\Toolbars"), q("ToolbarLayout"), "none"), q("1"));
    EXPECT_EQ(RegGetString(kRootKey + q("\\Toolbars"), q("MainVisible"), "none"), q("-1"));
    // The first run asks nothing.
    EXPECT_EQ(pennwick_test::ReadAll(box.file(q("prompts.log"))), QByteArray());
}

TEST(Program, ExitOffersTypedTextForSaving) {
    Sandbox box;
    prepare(box);
    const QString page = box.write(q("page.html"), "<p>old</p>\n");
    const QString script =
        box.write(q("type.script"),
                  "focus Document\nkey Ctrl+End\nkey n\nkey e\nkey w\nmenu \"File/Exit\"\nanswer yes\n");
    Env env = Editor{box, ""}.env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["PENNWICK_SCRIPT"] = script.toStdString();
    env["PENNWICK_PROMPT_LOG"] = box.file(q("prompts.log")).toStdString();
    pid_t pid = StartChild({bin(), page.toStdString()}, env);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitChild(pid, 120000), 0);
    // The question came, and the answer line's Yes saved the text.
    EXPECT_TRUE(pennwick_test::ReadAll(box.file(q("prompts.log")))
                    .contains(("Save changes to " + page + "?").toUtf8()));
    EXPECT_EQ(pennwick_test::ReadAll(page), QByteArray("<p>old</p>\nnew"));
}

// Two files on the command line, split by the shell, open as two documents;
// one with a line of 100,000 characters opens with word wrap off, and its
// text comes back byte for byte when saved.
TEST(Program, OpensEachFileOfItsCommandLineAndLongLinesWithWrapOff) {
    Sandbox box;
    prepare(box);
    RegPutString(kRootKey, q("WordWrap"), "0");
    const QString one = box.write(q("one.html"), "<p>one</p>\n");
    const QByteArray longText = "<p>" + QByteArray(100000, 'x') + "</p>\n";
    const QString wide = box.write(q("long.html"), longText);
    const QString script = box.write(
        q("save.script"), "focus Document\nkey Ctrl+End\nkey z\nmenu \"File/Save\"\nmenu \"File/Exit\"\n");
    Env env = Editor{box, ""}.env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["PENNWICK_SCRIPT"] = script.toStdString();
    env["PENNWICK_PROMPT_LOG"] = box.file(q("prompts.log")).toStdString();
    pid_t pid = StartChild({bin(), one.toStdString(), wide.toStdString()}, env);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitChild(pid, 120000), 0);
    // Both were opened, the second last; the typed letter went to it.
    const QString recent = kRootKey + q("\\MRUDocuments");
    EXPECT_EQ(RegGetString(recent, q("MRU1"), "none"), wide);
    EXPECT_EQ(RegGetString(recent, q("MRU2"), "none"), one);
    EXPECT_EQ(pennwick_test::ReadAll(wide), longText + "z");
    EXPECT_EQ(pennwick_test::ReadAll(one), QByteArray("<p>one</p>\n"));
    EXPECT_EQ(RegGetString(kRootKey, q("WordWrap"), "none"), q("0"));
    EXPECT_EQ(pennwick_test::ReadAll(box.file(q("prompts.log"))), QByteArray());
}

// A user of the installed program gets the shipped templates in a folder of
// their own: New offers "Default Template", which the New button uses.
TEST(Program, NewOffersTheShippedTemplatesFromTheUsersOwnFolder) {
    Sandbox box;
    prepare(box);
    const QString script = box.write(
        q("new.script"), "menu \"File/New...\"\nfocus Templates\nrow \"Default Template\"\nclick OK\n");
    Env env = Editor{box, ""}.env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["XDG_DATA_HOME"] = box.file(q("data")).toStdString();
    env["PENNWICK_SCRIPT"] = script.toStdString();
    env["PENNWICK_PROMPT_LOG"] = box.file(q("prompts.log")).toStdString();
    pid_t pid = StartChild({bin()}, env);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitChild(pid, 120000), 0);
    const QString own = box.file(q("data/pennwick/Templates/Default Template.pwt"));
    EXPECT_TRUE(pennwick_test::ReadAll(own).contains("<BODY>"));
    EXPECT_FALSE(pennwick_test::ReadAll(box.file(q("prompts.log"))).contains("Error"));
}

TEST(Program, WithoutADisplayItEndsByItself) {
    Sandbox box;
    prepare(box);
    Env env = Editor{box, ""}.env();
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    env["QT_QPA_PLATFORM"] = "";
    pid_t pid = StartChild({bin()}, env);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitChild(pid, 120000), 0);
    EXPECT_EQ(RegGetString(kRootKey, q("FirstRun"), "none"), q("0"));
}

TEST(Program, SecondStartHandsOverAndEnds) {
    Sandbox box;
    prepare(box);
    box.write(q("t/My Page.html"), "<p>page</p>");
    const QString one = box.write(q("t/one.html"), "1");
    const QString two = box.write(q("t/two.html"), "2");
    Xvfb x(800, 600);
    ASSERT_FALSE(x.display().empty());
    const Editor editor{box, x.display()};
    Env env = editor.env();
    const QString log = box.file(q("prompts.log"));
    env["PENNWICK_PROMPT_LOG"] = log.toStdString();
    pid_t first = StartChild({bin()}, env);
    ASSERT_GT(first, 0);
    ASSERT_EQ(windows(x.display(), kUntitled).size(), 1);

    const QString socket =
        box.file(q("run/TfPennwickMessageWindow-")) + QString::fromStdString(x.display().substr(1));
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(socket).constData(), &st), 0) << socket.toStdString();
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);

    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{box.file(q("t/My")).toStdString(), "Page.html"}},  // unquoted, as a shell splits it
        {{box.file(q("t/My Page.html")).toStdString()}},
        {{box.file(q("t/none.html")).toStdString()}},  // nothing to open: still handled
        {{}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {bin()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        pid_t second = StartChild(argv, env);
        ASSERT_GT(second, 0);
        EXPECT_EQ(WaitChild(second, 60000), 0) << (c.args.empty() ? "" : c.args[0]);
    }
    // The first hand-over opened the page; the repeat found it open.
    const QString title = q("^Corbeck Pennwick 2\\.5b - \\[") +
                          QRegularExpression::escape(box.file(q("t/My Page.html"))) + q("\\]$");
    EXPECT_EQ(windows(x.display(), title).size(), 1);
    // Two files on one command line: each opens, the second last.
    pid_t both = StartChild({bin(), one.toStdString(), two.toStdString()}, env);
    ASSERT_GT(both, 0);
    EXPECT_EQ(WaitChild(both, 60000), 0);
    const QString last = q("^Corbeck Pennwick 2\\.5b - \\[") + QRegularExpression::escape(two) + q("\\]$");
    EXPECT_EQ(windows(x.display(), last).size(), 1);
    // The first of them is open too: handed over again, its tab comes forward.
    pid_t again = StartChild({bin(), one.toStdString()}, env);
    ASSERT_GT(again, 0);
    EXPECT_EQ(WaitChild(again, 60000), 0);
    const QString oneTitle =
        q("^Corbeck Pennwick 2\\.5b - \\[") + QRegularExpression::escape(one) + q("\\]$");
    EXPECT_EQ(windows(x.display(), oneTitle).size(), 1);
    EXPECT_TRUE(pennwick_test::ReadAll(log).contains("Already Open\t"));
    EXPECT_EQ(RegGetString(kRootKey + q("\\ShowAgainMsg"), q("FileAlreadyOpen"), "none"), q("0"));
    EXPECT_EQ(windows(x.display(), q("^Corbeck Pennwick"), 2, 0).size(), 1);  // no second window
    EXPECT_EQ(kill(first, 0), 0);

    // Another user cannot even reach the socket.
    pid_t other = StartChild(
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c",
         "import socket,sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])", socket.toStdString()},
        {});
    ASSERT_GT(other, 0);
    EXPECT_NE(WaitChild(other, 30000), 0);
    EXPECT_EQ(kill(first, 0), 0);

    // An editor that died leaves its socket; the next start takes it over.
    kill(first, SIGKILL);
    WaitChild(first, 10000);
    // The next start comes once the X server has let the dead one go.
    EXPECT_TRUE(windowsGone(x.display(), kUntitled));
    pid_t next = StartChild({bin()}, editor.env());
    ASSERT_GT(next, 0);
    EXPECT_EQ(windows(x.display(), kUntitled).size(), 1);
    pid_t third = StartChild({bin(), box.file(q("t/My Page.html")).toStdString()}, editor.env());
    EXPECT_EQ(WaitChild(third, 60000), 0);
    StopChild(next);
}

// A hand-over whose handling shows a box (the notice of a page open
// already, the question of a read-only one): the second start ends at once,
// the box stays up past the 30 s a sender waits at most, and answering it
// leaves the editor running with its unsaved text.
TEST(Program, HandOverOutlivesABoxLeftOpen) {
    const struct {
        bool readOnly;
        const char* box;
        const char* answer;  // the key that answers it
    } cases[] = {{false, "^Already Open$", "Return"}, {true, "^Pennwick 2\\.5b$", "Escape"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        Sandbox box;
        prepare(box);
        RegPutString(kRootKey, q("ReadOnlyWarning"), q("-1"));
        const QString page = box.write(q("t/page.html"), "<p>page</p>");
        const QString locked = box.write(q("t/locked.html"), "<p>locked</p>");
        chmod(QFile::encodeName(locked).constData(), 0444);
        const QString other = box.write(q("t/other.html"), "<p>other</p>");
        Xvfb x(800, 600);
        ASSERT_FALSE(x.display().empty());
        const Env env = Editor{box, x.display()}.env();
        pid_t first = StartChild({bin(), page.toStdString()}, env);
        ASSERT_GT(first, 0);
        const QString title =
            q("^Corbeck Pennwick 2\\.5b - \\[") + QRegularExpression::escape(page) + q("\\]$");
        const QStringList main = shownWindows(x.display(), title);
        ASSERT_EQ(main.size(), 1);
        // Text that is not saved yet.
        ASSERT_TRUE(xdotool(x.display(), {q("windowfocus"), q("--sync"), main[0]}));
        ASSERT_TRUE(xdotool(x.display(), {q("key"), q("ctrl+End")}));
        ASSERT_TRUE(xdotool(x.display(), {q("type"), q("typed")}));

        QDeadlineTimer pastTheSendersWait(31000);
        pid_t second = StartChild({bin(), (c.readOnly ? locked : page).toStdString()}, env);
        ASSERT_GT(second, 0);
        EXPECT_EQ(WaitChild(second, 20000), 0);
        const QStringList notice = shownWindows(x.display(), q(c.box));
        ASSERT_EQ(notice.size(), 1);
        // While it is up, another page is not opened; the start still ends.
        pid_t third = StartChild({bin(), other.toStdString()}, env);
        ASSERT_GT(third, 0);
        EXPECT_EQ(WaitChild(third, 20000), 0);
        // The box is left up until every sender would have given up.
        while (!pastTheSendersWait.hasExpired()) {
            ASSERT_EQ(WaitChild(first, 0), -1) << "the editor ended with the box up";
            QThread::msleep(100);
        }
        ASSERT_EQ(windows(x.display(), q(c.box), 1, 0, true), notice);

        ASSERT_TRUE(xdotool(x.display(), {q("windowfocus"), q("--sync"), notice[0]}));
        ASSERT_TRUE(xdotool(x.display(), {q("key"), q(c.answer)}));
        EXPECT_TRUE(windowsGone(x.display(), q(c.box), 20000));
        // Alive, with its window and its text, and the other page was not
        // opened: the page saves with what was typed.
        EXPECT_EQ(WaitChild(first, 0), -1);
        EXPECT_EQ(windows(x.display(), title).size(), 1);
        EXPECT_TRUE(windows(x.display(), q("other\\.html|locked\\.html"), 1, 0).isEmpty());
        ASSERT_TRUE(xdotool(x.display(), {q("windowfocus"), q("--sync"), main[0]}));
        ASSERT_TRUE(xdotool(x.display(), {q("key"), q("ctrl+s")}));
        QDeadlineTimer saved(20000);
        while (!pennwick_test::ReadAll(page).contains("typed") && !saved.hasExpired()) QThread::msleep(50);
        EXPECT_EQ(pennwick_test::ReadAll(page), QByteArray("<p>page</p>typed"));
        StopChild(first);
    }
}

// SIGTERM is taken as Exit: the question about the typed text comes up as
// a real box; Cancel keeps the editor running with its text, and at the
// next SIGTERM Yes saves it and the editor ends.
TEST(Program, TermSignalAsksAboutUnsavedTextAsExitDoes) {
    Sandbox box;
    prepare(box);
    const QString page = box.write(q("page.html"), "<p>page</p>");
    Xvfb x(800, 600);
    ASSERT_FALSE(x.display().empty());
    pid_t pid = StartChild({bin(), page.toStdString()}, Editor{box, x.display()}.env());
    ASSERT_GT(pid, 0);
    const QString title = q("^Corbeck Pennwick 2\\.5b - \\[") + QRegularExpression::escape(page) + q("\\]$");
    const QStringList main = shownWindows(x.display(), title);
    ASSERT_EQ(main.size(), 1);
    ASSERT_TRUE(xdotool(x.display(), {q("windowfocus"), q("--sync"), main[0]}));
    ASSERT_TRUE(xdotool(x.display(), {q("key"), q("ctrl+End")}));
    ASSERT_TRUE(xdotool(x.display(), {q("type"), q("typed")}));
    const QString question = q("^Pennwick 2\\.5b$");
    for (const char* answer : {"Escape", "Return"}) {
        SCOPED_TRACE(answer);
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        const QStringList asked = shownWindows(x.display(), question);
        ASSERT_EQ(asked.size(), 1) << "no question came";
        EXPECT_EQ(WaitChild(pid, 0), -1);
        ASSERT_TRUE(xdotool(x.display(), {q("windowfocus"), q("--sync"), asked[0]}));
        ASSERT_TRUE(xdotool(x.display(), {q("key"), q(answer)}));
        EXPECT_TRUE(windowsGone(x.display(), question, 20000));
        if (QByteArray(answer) == "Escape") {
            EXPECT_EQ(WaitChild(pid, 0), -1) << "Cancel ended the editor";
            EXPECT_EQ(windows(x.display(), title, 1, 0).size(), 1);
            EXPECT_EQ(pennwick_test::ReadAll(page), QByteArray("<p>page</p>"));
        }
    }
    const int status = WaitChild(pid, 60000);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(pennwick_test::ReadAll(page), QByteArray("<p>page</p>typed"));
    if (status == -1) StopChild(pid);
}

// SIGTERM while the splash is up, before the main window exists, ends the
// program as Exit does once the window is there: not at once, and through
// the window's close, which stores its layout.
TEST(Program, TermSignalDuringTheSplashEndsAsExitOnceTheWindowExists) {
    Sandbox box;
    prepare(box);
    RegPutString(kRootKey, q("FirstRun"), "0");
    const QString page = box.write(q("page.html"), "<p>page</p>");
    Xvfb x(800, 600);
    ASSERT_FALSE(x.display().empty());
    pid_t pid = StartChild({bin(), page.toStdString()}, Editor{box, x.display()}.env());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(splashIs(x.display(), true));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    const int status = WaitChild(pid, 120000);
    EXPECT_EQ(status, 0) << "128 + 15 is the signal's own end";
    if (status == -1) StopChild(pid);
    EXPECT_EQ(RegGetString(kRootKey + q("\\Toolbars"), q("MainVisible"), "none"), q("-1"));
    EXPECT_EQ(RegGetString(kRootKey + q("\\MRUDocuments"), q("MRU1"), "none"), page);
}

// A box the start opens (here the warning of a binary file) is seen: the
// splash, 336 by 214 and always on top, is gone while it is up.
TEST(Program, StartBoxesAreNotHiddenByTheSplash) {
    for (const auto& [width, height] : {std::pair{800, 600}, std::pair{1600, 1000}}) {
        Sandbox box;
        prepare(box);
        const QString page = box.write(q("binary.html"), QByteArray("<p>\0</p>", 8));
        Xvfb x(width, height);
        ASSERT_FALSE(x.display().empty());
        pid_t pid = StartChild({bin(), page.toStdString()}, Editor{box, x.display()}.env());
        ASSERT_GT(pid, 0);
        const QString caption = q("^Pennwick 2\\.5b$");
        const auto isSplash = [](const QString& g) { return g.endsWith(q(" 336 214")); };
        QDeadlineTimer deadline(60000);
        QStringList shown;
        QString boxId;
        do {
            shown = visibleWindows(x.display(), caption).value_or(QStringList());
            if (std::any_of(shown.begin(), shown.end(), [&](const QString& g) { return !isSplash(g); }))
                break;
            QThread::msleep(50);
        } while (!deadline.hasExpired());
        EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const QString& g) { return !isSplash(g); }))
            << "no box came";
        EXPECT_TRUE(std::none_of(shown.begin(), shown.end(), isSplash)) << shown.join(u'|').toStdString();
        if (!shots().isEmpty())
            x.shoot(
                QStringLiteral("%1/binary-box-%2x%3.png").arg(shots()).arg(width).arg(height).toStdString());
        StopChild(pid);
    }
}

// With no editor running, the validator still leaves its results.
TEST(Program, ValidatorWithoutAnEditorWritesItsResults) {
    Sandbox box;
    prepare(box);
    const QString page = box.write(q("page.html"), "<html><body><p>x</bogus></body></html>\n");
    const QString results = box.file(q("results.txt"));
    Env env = Editor{box, ""}.env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    pid_t pid = StartChild({VALIDATE_BIN, "-h", page.toStdString(), "-o", results.toStdString()}, env);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitChild(pid, 60000), 0);
    EXPECT_TRUE(pennwick_test::ReadAll(results).contains("bogus"));
}

// "/verify" in any case, after the file or before it, opens the file and
// runs the link verifier on it.
TEST(Program, VerifySwitchRunsTheLinkVerifier) {
    Sandbox box;
    prepare(box);
    const QString page = box.write(q("site/page.html"), "<a href=\"gone.html\">x</a>");
    RegPutString(kRootKey + q("\\LinkVerify"), q("DefaultURL"), box.file(q("site")));
    Xvfb x(800, 600);
    ASSERT_FALSE(x.display().empty());
    pid_t pid = StartChild({bin(), "/VERIFY", page.toStdString()}, Editor{box, x.display()}.env());
    ASSERT_GT(pid, 0);
    const QString verifier = q("^Link Verification - \\[") + QRegularExpression::escape(page) + q("\\]$");
    EXPECT_EQ(windows(x.display(), verifier).size(), 1);
    const QString title = q("^Corbeck Pennwick 2\\.5b - \\[") + QRegularExpression::escape(page) + q("\\]$");
    EXPECT_EQ(windows(x.display(), title, 1, 0).size(), 1);
    StopChild(pid);
}

}  // namespace

// The settings dialog as a person goes through it: a page, a field, a box, OK.
TEST(Program, SettingsDialogThroughTheScriptedDriver) {
    Sandbox box;
    prepare(box);
    const QString script = box.write(q("settings.script"),
                                     "menu \"Options/Settings...\"\n"
                                     "page Files\n"
                                     "set \"Default extension\" xhtml\n"
                                     "page Tags\n"
                                     "check \"Lowercase all inserted tags\" on\n"
                                     "click OK\n"
                                     "menu \"File/Exit\"\n");
    Env env = Editor{box, ""}.env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    env["PENNWICK_SCRIPT"] = script.toStdString();
    pid_t pid = StartChild({bin()}, env);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitChild(pid, 120000), 0);
    EXPECT_EQ(RegGetString(kRootKey, q("DefaultExtension"), "none"), q("xhtml"));
    EXPECT_EQ(RegGetString(kRootKey, q("LowerCaseTags"), "none"), q("-1"));
    EXPECT_EQ(RegGetString(kRootKey, q("TabSize"), "none"), q("none"));  // its group untouched: not written
}

namespace {

// Network drives in the window: the suite's sshd on 127.0.0.1 and a desktop
// session (bus, GVfs) of the test's own, the dialogs filled in by the
// scripted driver under Xvfb.
class WindowDrives : public ::testing::Test {
protected:
    void SetUp() override {
        if (!publish_test::SshdPeer::Installed() || !pennwick_test::DesktopSession::Installed()) {
            if (pennwick_test::PeersRequired()) FAIL() << pennwick_test::kDriveTestNeeds;
            GTEST_SKIP() << pennwick_test::kDriveTestNeeds;
        }
        sshd = std::make_unique<publish_test::SshdPeer>(dir.path(), 35500, 35999);
        ASSERT_TRUE(sshd->ready()) << sshd->output();
        if (!sshd->wrapped()) GTEST_SKIP() << "needs root and libpam-wrapper for an account of its own";
        std::filesystem::create_directories(dir.file("s"));
        session = std::make_unique<pennwick_test::DesktopSession>(dir.file("s"));
        ASSERT_TRUE(session->ready()) << "gvfsd did not start on the test's bus";
        prepare(box);
    }
    // Runs the program on `script`; its exit status.
    int run(const std::string& script) {
        Xvfb x(1024, 768);
        if (x.display().empty()) return -2;
        Env env = Editor{box, x.display()}.env();
        for (const auto& [k, v] : session->clientEnv()) env[k] = v;
        env["PENNWICK_SCRIPT"] =
            box.write(q("drive.script"), QByteArray::fromStdString(script)).toStdString();
        env["PENNWICK_PROMPT_LOG"] = box.file(q("prompts.log")).toStdString();
        const pid_t pid = StartChild({bin()}, env);
        const int status = WaitChild(pid, 180000);
        if (status < 0) StopChild(pid);
        return status;
    }
    std::string connectSteps(const std::string& address) const {
        return "focus Drive\npopup \"Connect network drive...\"\nset Address \"" + address +
               "\"\nclick Connect\n";
    }
    std::string server() const { return "sftp://publisher@127.0.0.1:" + std::to_string(sshd->port()) + "/"; }
    // The share's local folder, as GVfs names it.
    std::string shareFolder() const {
        return session->run() + "/gvfs/sftp:host=127.0.0.1,port=" + std::to_string(sshd->port()) +
               ",user=publisher";
    }
    QByteArray prompts() const { return pennwick_test::ReadAll(box.file(q("prompts.log"))); }

    talvern::test::TempDir dir{"drw"};
    Sandbox box;
    std::unique_ptr<publish_test::SshdPeer> sshd;
    std::unique_ptr<pennwick_test::DesktopSession> session;
};

TEST_F(WindowDrives, ConnectListsTheShareWhoseFileOpensAndSavesThenDisconnectAsksFirst) {
    publish_test::WriteFile(sshd->home() + "/page.htm", "<p>on the share</p>\n");
    // Connect, the unknown key trusted and the password typed, and the share
    // chosen in the drive box.
    ASSERT_EQ(run(connectSteps(server()) + "answer yes\nset Password pub-pass\nclick OK\n" +
                  (session->fuse() ? "select Drive \"publisher on 127.0.0.1\"\n" : "answer ok\n")),
              0)
        << prompts().toStdString();
    // Without FUSE the share is connected but said to be no drive.
    EXPECT_EQ(prompts().contains("is connected, but its files cannot be opened here"), !session->fuse());
    EXPECT_TRUE(prompts().contains("The host key of 127.0.0.1 is unknown: it is not among the known hosts."))
        << prompts().toStdString();
    EXPECT_FALSE(prompts().contains("Error"));
    std::string disconnect = "focus Drive\npopup \"Disconnect network drive...\"\nclick Disconnect\n";
    if (session->fuse()) {
        ASSERT_TRUE(QFileInfo(QString::fromStdString(shareFolder())).isDir());
        // The panes start in the share's folder; the file list opens a file
        // there, which is typed into and saved.
        RegPutString(kRootKey, q("InitialDir"), QString::fromStdString(shareFolder() + sshd->home()));
        disconnect =
            "focus Files\nrow page.htm\nkey Return\nfocus Document\nkey Ctrl+End\nkey x\n"
            "menu \"File/Save\"\n" +
            disconnect + "answer yes\n";
    } else {
        std::cout << "[ SKIPPED  ] no FUSE here (/dev/fuse): no file of the share was opened in the window\n";
    }
    ASSERT_EQ(run(disconnect), 0) << prompts().toStdString();
    if (session->fuse()) {
        EXPECT_EQ(publish_test::ReadFile(sshd->home() + "/page.htm"), "<p>on the share</p>\nx");
        // The open document was asked about first, by its name on the server.
        EXPECT_TRUE(prompts().contains(QByteArray::fromStdString(
            "These documents are open from publisher on 127.0.0.1:\\n" + sshd->home() + "/page.htm\\n")))
            << prompts().toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(shareFolder())));
        // The panes went back from the share to the system's drive, and were left there.
        EXPECT_EQ(RegGetString(kRootKey, q("InitialDir"), "none"), q("/"));
    }
    EXPECT_FALSE(prompts().contains("Error"));
}

TEST_F(WindowDrives, ARefusedPasswordAnUntrustedKeyAndNoServerEachSayWhatHappened) {
    const int closed = publish_test::FreePortIn(35500, 35999);
    const struct {
        const char* name;
        std::string steps;
        const char* says;  // null: no box
    } cases[] = {
        {"wrong password", connectSteps(server()) + "answer yes\nset Password wrong\nclick OK\nanswer ok\n",
         "The server 127.0.0.1 refused the user name or password."},
        {"key not trusted", connectSteps(server()) + "answer no\n", nullptr},
        {"key changed", connectSteps(server()) + "answer ok\n",
         "The server 127.0.0.1 was not trusted: its host key has changed."},
        {"no server", connectSteps("sftp://127.0.0.1:" + std::to_string(closed) + "/") + "answer ok\n",
         "The server 127.0.0.1 could not be reached."},
        {"not a share's address", connectSteps("http://127.0.0.1/") + "answer ok\nclick Cancel\n",
         "Enter an address that starts with smb://, sftp://, ftp:// or dav:// and names a server."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(box.file(q("prompts.log")));
        std::filesystem::remove(session->home() + "/.ssh/known_hosts");
        // The server is known by another key than the one it has.
        if (std::string(c.name) == "key changed")
            publish_test::WriteFile(session->home() + "/.ssh/known_hosts",
                                    "drive-test-server " + sshd->publicKey("other"));
        ASSERT_EQ(run(c.steps), 0) << prompts().toStdString();
        if (c.says)
            EXPECT_TRUE(prompts().contains(c.says)) << prompts().toStdString();
        else
            EXPECT_EQ(prompts().count("Error"), 0) << prompts().toStdString();
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(shareFolder())));
    }
}

}  // namespace
