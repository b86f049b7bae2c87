// platform/ui under Qt's offscreen platform: the prompt service, the scripted
// driver against a real program (ui_probe), the single-instance channel with
// real processes and a Python client, and the registry connect.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <thread>

#include "platform/ui/connect.h"
#include "platform/ui/instance.h"
#include "platform/ui/placement.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"
#include "platform/ui/session.h"
#include "platform/ui/tests/child_run.h"

using namespace talvern::ui;
using talvern::test::Outcome;
using talvern::test::Runtime;
using talvern::test::RunToEnd;

namespace {

// Every probe is headless, whether or not the test has a display. The call waits in RunToEnd's
// event loop, so a SingleInstance that listens in this process is still served meanwhile.
Outcome Probe(const QStringList& args,
              const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcessEnvironment e = env;
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return RunToEnd(QStringList{QStringLiteral(UI_PROBE_BIN)} + args, e);
}

// Debian's python3 running `script` with `arg`, as the user nobody when asked.
QStringList Python(const char* script, const QString& arg, bool asNobody = false) {
    // The first word is the program, as RunToEnd and QProcess::start() need it. 65534 is the uid
    // and gid of nobody, and clearing the groups keeps root's from opening doors to the peer. Only
    // root can switch users this way, so the tests that ask for it are skipped otherwise.
    QStringList command;
    if (asNobody)
        command << QStringLiteral("setpriv") << QStringLiteral("--reuid=65534")
                << QStringLiteral("--regid=65534") << QStringLiteral("--clear-groups");
    return command << QStringLiteral("/usr/bin/python3") << QStringLiteral("-c")
                   << QString::fromLatin1(script) << arg;
}

// Runs the probe's window on `script`. The file is truncated each time, so one folder serves many
// cases in turn.
Outcome Script(const QTemporaryDir& dir, const QString& script) {
    const QString path = dir.filePath(QStringLiteral("script.txt"));
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(script.toUtf8());
    // Closed before the probe starts, so that the buffered text is in the file when it is read.
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PROBE_SCRIPT"), path);
    // Three seconds leave ample room for the probe's 200 ms of work and keep the cases that are
    // meant to fail short.
    env.insert(QStringLiteral("PROBE_STEP_MS"), QStringLiteral("3000"));
    return Probe({QStringLiteral("window")}, env);
}

// Runs what was queued to run next, `rounds` times over: a re-placing runs
// before it returns.
void RunQueued(int rounds = 1) {
    // Work that queues more work needs more rounds: what a timer starts in one round may run only
    // in the next.
    for (int i = 0; i < rounds; ++i) {
        QEventLoop loop;
        QTimer::singleShot(0, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// Without `def` the default button stays unset, and defaultAnswer() has to choose. The answerer
// tests look for the "C" and "T" set here.
Prompt Box(Buttons b, std::optional<Answer> def = {}) {
    Prompt p;
    p.caption = QStringLiteral("C");
    p.text = QStringLiteral("T");
    p.buttons = b;
    p.defaultButton = def;
    return p;
}

}  // namespace

TEST(ScriptWords, SplitsAsAShellWithoutExpansion) {
    // In quotes a backslash escapes a quote or a backslash, while \n stays two characters; outside
    // them it is an ordinary character, as in C:\dir. Quoted text joins what it touches, so a"b
    // c"d is the one word "ab cd", and an empty pair of quotes is an empty word.
    struct Case {
        const char* line;
        bool ok;
        QStringList words;
    } cases[] = {
        {"click OK", true, {"click", "OK"}},
        {"  set   Name   x  ", true, {"set", "Name", "x"}},
        {"set \"Normal Port\" \"80 81\"", true, {"set", "Normal Port", "80 81"}},
        {"set a\"b c\"d e", true, {"set", "ab cd", "e"}},
        {"set Name \"\"", true, {"set", "Name", ""}},
        {"set Name \"say \\\"hi\\\" \\\\ \\n\"", true, {"set", "Name", "say \"hi\" \\ \\n"}},
        {"set Name $HOME*", true, {"set", "Name", "$HOME*"}},
        {"set Name C:\\dir", true, {"set", "Name", "C:\\dir"}},
        {"menu \"Tools/Activity", false, {}},
    };
    for (const Case& c : cases) {
        QStringList words;
        EXPECT_EQ(c.ok, scriptWords(QString::fromUtf8(c.line), words)) << c.line;
        // After a failure the contents of `words` are left open, so they are not compared.
        if (c.ok) {
            EXPECT_EQ(c.words, words) << c.line;
        }
    }
}

TEST(Prompt, DefaultAndSafeAnswers) {
    // The default is the button the prompt names, if it offers it, and otherwise the first. The
    // safe answer does not depend on that: cancel where there is one, else no, else ok.
    struct Case {
        Buttons buttons;
        std::optional<Answer> def;
        Answer expectDefault, expectSafe;
    } cases[] = {
        {Buttons::ok, {}, Answer::ok, Answer::ok},
        {Buttons::okCancel, {}, Answer::ok, Answer::cancel},
        {Buttons::okCancel, Answer::cancel, Answer::cancel, Answer::cancel},
        {Buttons::yesNo, {}, Answer::yes, Answer::no},
        {Buttons::yesNo, Answer::no, Answer::no, Answer::no},
        {Buttons::yesNo, Answer::cancel, Answer::yes, Answer::no},  // not offered: the first
        {Buttons::yesNoCancel, {}, Answer::yes, Answer::cancel},
    };
    for (const Case& c : cases) {
        const Prompt p = Box(c.buttons, c.def);
        EXPECT_EQ(c.expectDefault, defaultAnswer(p));
        EXPECT_EQ(c.expectSafe, safeAnswer(p));
    }
}

TEST(Prompt, AnswerersNestAndTheLogTakesTheDefault) {
    QTemporaryDir dir;
    std::vector<QString> outer, inner;
    {
        // Answerers form a stack. While `b` lives it takes the questions; when its block ends, `a`
        // gets them again.
        AnswererScope a([&](const Prompt& p) {
            outer.push_back(p.caption);
            return Reply{Answer::no, true};
        });
        {
            AnswererScope b([&](const Prompt& p) {
                inner.push_back(p.text);
                return Reply{Answer::cancel, false};  // not offered: the safe answer instead
            });
            EXPECT_TRUE(ask(Box(Buttons::yesNo)).answer == Answer::no);
        }
        const Reply r = ask(Box(Buttons::yesNoCancel));
        EXPECT_EQ(Answer::no, r.answer);
        EXPECT_TRUE(r.checked);
        // confirm() goes through the same answerers; the no from `a` comes back as false.
        EXPECT_FALSE(confirm(QStringLiteral("Q"), QStringLiteral("sure?")));
    }
    // The first box reached only `b`. "C" is from the box asked after b's block, and "Q" is from
    // confirm().
    EXPECT_EQ((std::vector<QString>{"C", "Q"}), outer);
    EXPECT_EQ(std::vector<QString>{"T"}, inner);

    const QString log = dir.filePath(QStringLiteral("prompts.log"));
    setPromptLog(log);
    Prompt p = Box(Buttons::yesNo, Answer::no);
    p.caption = QStringLiteral("Cap|tion");
    p.text = QStringLiteral("one\r\ntwo\nthree");
    // No answerer is left and nobody can answer under the offscreen platform, so the default is
    // taken at once: no, as the prompt names it. The confirm() below names none and comes back
    // true.
    EXPECT_EQ(Answer::no, ask(p).answer);
    EXPECT_TRUE(confirm(QStringLiteral("Q"), QStringLiteral("sure?")));
    setPromptLog(QString());
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // One line for each prompt: caption, tab, text. Line ends within the text are written as the
    // characters \r and \n, so a prompt of three lines still takes one line of the log.
    EXPECT_EQ("Cap|tion\tone\\r\\ntwo\\nthree\nQ\tsure?\n", f.readAll().toStdString());
}

// The worker blocks in ask() while loop.exec() below lets the window thread take the question and
// reply.
TEST(Prompt, AWorkersBoxIsAnsweredOnTheWindowThread) {
    std::thread::id answeredOn;
    AnswererScope a([&](const Prompt&) {
        answeredOn = std::this_thread::get_id();
        return Reply{Answer::yes, false};
    });
    Answer got = Answer::ok;
    QEventLoop loop;
    std::thread worker([&] {
        // The default is no and the answerer says yes, so a yes in `got` shows that the answerer
        // decided.
        got = ask(Box(Buttons::yesNo, Answer::no)).answer;
        // Queued, so that quit() runs in the loop's own thread and cannot get lost by coming
        // before exec().
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining before the loop would block the very thread that has to answer. After it, `got` and
    // answeredOn can be read without a lock.
    worker.join();
    EXPECT_EQ(Answer::yes, got);
    EXPECT_EQ(std::this_thread::get_id(), answeredOn);
}

// A box with a long caption over a short text is as wide as its caption
// needs, though it fixes its own size when shown.
TEST(Session, MessageBoxShowsItsWholeCaption) {
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Talvern Server Properties and a little more"));
    box.setText(QStringLiteral("No."));
    box.setIcon(QMessageBox::Warning);
    box.setStandardButtons(QMessageBox::Ok);
    QFont bold = box.font();
    bold.setBold(true);
    // The caption is measured in bold, and the box must leave 140 pixels beyond that text.
    const int wanted = QFontMetrics(bold).horizontalAdvance(box.windowTitle());
    // Called once the box is filled; the width it asks for has to survive the sizing that show()
    // does.
    talvern::ui::fitCaption(&box);
    box.show();
    EXPECT_GE(box.width(), wanted + 140);
    box.hide();
}

TEST(Placement, FittedMovesTheLeastAndShrinksToTheArea) {
    // The area spans x 0 to 799 and y 20 to 599. The window at (600, 500) with size 400 x 300
    // would end at 1000 and 800, 200 too far each way, so it moves to (400, 300). One 2000 wide is
    // cut to 800 and moved to x 0, while its y of 100 stays.
    const QRect area(0, 20, 800, 580);  // a panel along the top
    struct Case {
        QRect whole, fitted;
    } cases[] = {
        {{100, 100, 400, 300}, {100, 100, 400, 300}},  // inside already
        {{-50, 4, 400, 300}, {0, 20, 400, 300}},       // title bar under the panel
        {{600, 500, 400, 300}, {400, 300, 400, 300}},  // off the bottom right
        {{100, 100, 2000, 300}, {0, 100, 800, 300}},   // wider than the screen
        {{-3000, 9000, 900, 700}, {0, 20, 800, 580}},  // larger and far away
        {{799, 599, 1, 1}, {799, 599, 1, 1}},          // the last pixel
    };
    for (const Case& c : cases)
        EXPECT_EQ(fitted(c.whole, area), c.fitted) << c.whole.x() << "," << c.whole.y();
    // Half of what is left over: (800 - 400) / 2 = 200 across, and 20 + (580 - 300) / 2 = 160
    // down.
    EXPECT_EQ(centred(QSize(400, 300), area), QRect(200, 160, 400, 300));
    // A size too wide for the area is cut to it first, which leaves x at 0.
    EXPECT_EQ(centred(QSize(1000, 300), area), QRect(0, 160, 800, 300));
    // The same on a screen that begins at x 1600: 1600 + 200 = 1800.
    EXPECT_EQ(centred(QSize(400, 300), area.translated(1600, 0)), QRect(1800, 160, 400, 300));
}

// Placed once when first shown; moved off the screen by the operator in
// the frame it had, it is left there.
TEST(Placement, PlacedWhenFirstShownAndNotAgainstTheOperator) {
    QWidget w;
    int placed = 0;
    keepWhole(&w, [&] {
        ++placed;
        w.setGeometry(QRect(100, 100, 200, 150));
    });
    EXPECT_EQ(frameMargins(&w), QMargins());
    w.show();
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(w.geometry(), QRect(100, 100, 200, 150));
    EXPECT_TRUE(availableArea(&w).contains(w.frameGeometry()));
    // Whatever the showing has queued runs out first, so that the move below counts as the
    // operator's and not as a failed first placing.
    RunQueued();
    // With a size of 200 x 150 this leaves a corner of 50 x 50 pixels in view on a screen that
    // starts at (0, 0).
    w.move(-150, -100);
    RunQueued();
    const QRect moved = w.frameGeometry();
    EXPECT_FALSE(availableArea(&w).contains(moved));
    w.hide();
    w.show();
    RunQueued();
    // Hiding and showing the window again does not call the placing a second time.
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(w.frameGeometry(), moved);
}

// Shown off the screen, it is placed again, a few times at most when
// something keeps it there.
TEST(Placement, PlacedAgainWhileOffTheScreen) {
    // In both rounds the first placing puts the window off the screen. The willing callback
    // centres it on the second call, so it is called twice; the stubborn one never does, and is
    // given up after five calls.
    for (const bool stubborn : {false, true}) {
        QWidget w;
        const QRect area = availableArea(&w);
        ASSERT_FALSE(area.isEmpty());
        int placed = 0;
        keepWhole(&w, [&] {
            ++placed;
            // `placed` is part of x, so each stubborn try lands on a new position and really moves
            // the window.
            if (placed == 1 || stubborn)
                w.setGeometry(QRect(area.left() - 50 - placed, area.top() - 50, 200, 150));
            else
                w.move(centred(w.frameGeometry().size(), area).topLeft());
        });
        w.show();
        // Eight rounds leave room for more than five calls, so the count shows a limit and not
        // just an early look.
        RunQueued(8);
        EXPECT_EQ(placed, stubborn ? 5 : 2) << stubborn;
        if (!stubborn) {
            EXPECT_TRUE(area.contains(w.frameGeometry()));
        }
    }
}

TEST(Session, ControlNames) {
    // A pair of "&" becomes one and a single "&" goes, so "Fish && &Chips" gives "Fish & Chips".
    // Only a colon at the very end is dropped: "Ratio: 1:2" keeps both of its own.
    struct Case {
        const char* text;
        const char* name;
    } cases[] = {{"&OK", "OK"},
                 {"Normal &Port:", "Normal Port"},
                 {"&Save...", "Save..."},
                 {"Fish && &Chips", "Fish & Chips"},
                 {"Ratio: 1:2", "Ratio: 1:2"},
                 {"", ""}};
    for (const Case& c : cases) EXPECT_EQ(QString::fromUtf8(c.name), controlName(QString::fromUtf8(c.text)));
}

// ---- the scripted driver, end to end ----

TEST(ScriptDriver, StepsDriveTheProgram) {
    QTemporaryDir dir;
    // `code` is the probe's exit status: 0 when the steps ran and the window closed, 3 when they
    // ran out but a window stayed open, and 4 when a step failed or could not be read.
    struct Case {
        const char* script;
        int code;
        std::vector<const char*> out;  // lines of standard output, in order
        const char* err;               // a text standard error holds
    } cases[] = {
        // Each kind of step, and the end as Close.
        {"set Name \"Ann Lee\"\ncheck Enabled on\nselect Colour blue\npage List\nrow beta\n",
         0,
         {"closed Ann Lee|1|blue|beta"},
         ""},
        {"page Other\nset Port 8080\nset Host \"c d\"\ncheck Large on\nset Notes new\nselect Files "
         "two.html\n",
         0,
         {"other 8080|c d|large|new|two.html"},
         ""},
        {"key Alt+Return\n", 0, {"properties"}, ""},
        // The text replaces what was there, as one paste.
        {"set Name abc\nset Name x\n", 0, {"closed x|0|red|"}, ""},
        // A command that opens a modal window; the steps go on inside it.
        {"menu Tools/Activity...\nset Note hello\nclick OK\n", 0, {"activity 1 hello", "closed |0|red|"}, ""},
        {"key Ctrl+B\nclick Cancel\n", 0, {"activity 0 ", "closed |0|red|"}, ""},
        // Boxes: an answer line meets the next one; without one, the safest answer.
        {"menu Tools/Ask\nanswer no checked\n", 0, {"asked 7 1"}, "Probe|Keep it?\\nSure?"},
        {"answer yes\nmenu Tools/Ask\n", 0, {"asked 6 0"}, ""},
        {"menu Tools/Ask\n", 0, {"asked 2 0"}, "Probe|Keep it?\\nSure?"},
        // So do the questions of the closing after the last step: an answer
        // line at the end meets them, and a close refused without one fails.
        {"check Guarded on\nanswer no\n", 0, {"at close 7", "closed |0|red|"}, ""},
        {"check Guarded on\nanswer yes\n", 0, {"at close 6", "closed |0|red|"}, ""},
        {"check Guarded on\n", 3, {"at close 2"}, "script ended and \"Probe\" did not close"},
        // Menus are brought up to date as they open.
        {"check Enabled on\nmenu Tools/Gated\n", 0, {"gated"}, ""},
        // A step waits for its control to be enabled; wait waits for the work.
        {"click Work\nclick Later\n", 0, {"later"}, ""},
        {"click Work\nwait\ncheck Enabled on\n", 0, {"closed |1|red|"}, ""},
        // A window that waits takes no steps until it is done; focus puts the keys somewhere.
        {"click Hold\ncheck Enabled on\n", 0, {"released 0", "closed |1|red|"}, ""},
        {"focus Name\nkey a\n", 0, {"closed a|0|red|"}, ""},
        // Shortcut menus of the selected item.
        {"page List\nrow gamma\npopup Rename\n", 0, {"rename gamma"}, ""},
        // A script that ends with a modal window open.
        {"menu Tools/Activity...\n", 3, {}, "script ended with a modal window open: \"Activity\""},
        // A step that finds nothing names itself.
        {"click Nowhere\n", 4, {}, "script line 1: click Nowhere: no control named \"Nowhere\""},
        {"# comment\n\nmenu Tools/Gated\n",
         4,
         {},
         "script line 3: menu Tools/Gated: \"Tools/Gated\" is disabled"},
        {"page List\nrow gamma\npopup Remove\n",
         4,
         {},
         "script line 3: popup Remove: \"Remove\" is disabled"},
        {"select Colour mauve\n", 4, {}, "has no item \"mauve\""},
        // A command that nothing is connected to does nothing: the script says so.
        {"menu Tools/Idle\n", 4, {}, "script line 1: menu Tools/Idle: \"Tools/Idle\" does nothing"},
        {"fly away\n", 4, {}, "script line 1: fly away: no such step"},
        {"set \"Name\n", 4, {}, "script line 1: set \"Name: unterminated quote"},
        {"answer maybe\n", 4, {}, "no such answer"},
    };
    for (const Case& c : cases) {
        // Each case has a probe process of its own, so no control keeps a value from the case
        // before.
        const Outcome r = Script(dir, QString::fromUtf8(c.script));
        EXPECT_EQ(c.code, r.code) << c.script << r.err.toStdString();
        // The search for a line starts where the one before was found, so the order counts while
        // other output may lie between.
        qsizetype at = 0;
        for (const char* line : c.out) {
            // The added newline pins the end of the line: "closed |0|red|" does not match a report
            // that names a selected item after the last bar.
            const qsizetype found = r.out.indexOf(QString::fromUtf8(line) + QLatin1Char('\n'), at);
            EXPECT_GE(found, 0) << c.script << " wants " << line << " in\n" << r.out.toStdString();
            // A line that is not found leaves the position alone, so the ones after it are still
            // looked for.
            if (found >= 0) at = found;
        }
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << c.script << r.err.toStdString();
    }
}

TEST(ScriptDriver, AMissingScriptFileFails) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PROBE_SCRIPT"), QStringLiteral("/nonexistent/script"));
    const Outcome r = Probe({QStringLiteral("window")}, env);
    // The same status as for a failed step. Taking the run for one without a script would close
    // the window and give 0.
    EXPECT_EQ(4, r.code);
    EXPECT_TRUE(r.err.contains(QLatin1String("script \"/nonexistent/script\""))) << r.err.toStdString();
}

// Offscreen and without a script unattended() is true at once, and the probe queues its own close.
// If it waited instead, RunToEnd would kill it after a minute and the code would be -1.
TEST(ScriptDriver, UnattendedRunsDoNotWait) {
    // No script: the program ends, as nobody is there to close it.
    const Outcome r = Probe({QStringLiteral("window")});
    EXPECT_EQ(0, r.code);
    EXPECT_TRUE(r.out.contains(QLatin1String("closed |0|red|")));
}

// ---- the single-instance channel ----

TEST(SingleInstance, SecondStartHandsOverAndWaitsForTheHandling) {
    // Declared first and so destroyed last: the channel is gone before its folder is removed and
    // the variable is put back.
    Runtime rt;
    SingleInstance first(QStringLiteral("probe"));
    ASSERT_EQ(SingleInstance::Role::first, first.start());
    // The socket is a file named after the instance, directly in the runtime folder.
    EXPECT_EQ(rt.dir.filePath(QStringLiteral("probe")), first.socketPath());
    std::vector<std::pair<quint32, QString>> got;
    QObject::connect(&first, &SingleInstance::received,
                     [&](quint32 kind, const QString& path) { got.emplace_back(kind, path); });
    // The blank, the quotes and the letter outside ASCII have to come through the command line and
    // the channel unchanged.
    const QString path = QStringLiteral("/tmp/My Pages/índex \"1\".html");
    // `first` is served by the event loop inside RunToEnd; a plain blocking wait would leave the
    // second start without its answer.
    const Outcome r =
        Probe({QStringLiteral("instance"), QStringLiteral("probe"), QStringLiteral("1066"), path});
    EXPECT_EQ(0, r.code) << r.err.toStdString();
    EXPECT_EQ("sent\n", r.out.toStdString());
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(1066u, got[0].first);
    EXPECT_EQ(path, got[0].second);
}

TEST(SingleInstance, MessageFrames) {
    // A frame is the kind and the path's length in bytes, each as four bytes with the highest
    // first, then the path in UTF-8. This path has 11 characters but 12 bytes, as ü takes two, so
    // the frame has 8 + 12 = 20.
    const QByteArray one = messageBytes(1066, QStringLiteral("/a b/ü.html"));
    // `used` tells how many bytes to take off the front of the buffer: one frame's worth even when
    // a second follows, and 0 unless a frame is complete. Seven bytes are less than the two
    // numbers at the start; an empty path is a whole frame of 8.
    struct Case {
        QByteArray bytes;
        Frame frame;
        qsizetype used;
    } cases[] = {
        {one, Frame::complete, one.size()},
        {one + messageBytes(1067, QStringLiteral("/x")), Frame::complete, one.size()},
        {one.left(one.size() - 1), Frame::incomplete, 0},
        {one.left(7), Frame::incomplete, 0},
        {messageBytes(5, QString()), Frame::complete, 8},
        {QByteArray::fromHex("00000001"
                             "00010001"),
         Frame::invalid, 0},  // longer than a path may be
        {QByteArray::fromHex("00000001"
                             "00000003") +
             QByteArray("a\0b", 3),
         Frame::invalid, 0},
        {QByteArray::fromHex("00000001"
                             "00000002") +
             QByteArray("\xc3\x28"),
         Frame::invalid, 0},
    };
    // The invalid cases need no more bytes to be judged: a length of 0x10001 = 65537 is refused
    // from the first 8 bytes alone, and the others hold a zero byte and a broken UTF-8 sequence.
    for (const Case& c : cases) {
        quint32 kind = 0;
        QString path;
        qsizetype used = 0;
        EXPECT_EQ(c.frame, takeMessage(c.bytes, kind, path, used)) << c.bytes.toHex().toStdString();
        EXPECT_EQ(c.used, used);
    }
    // Paths come back as they were sent, a leading byte-order mark included.
    for (const QString& sent :
         {QStringLiteral("/a b/ü.html"), QString(QChar(0xFEFF)) + QStringLiteral("/a")}) {
        quint32 kind = 0;
        QString path;
        qsizetype used = 0;
        // UTF-8 decoding may swallow a leading mark as a sign of the encoding; the second path
        // would then come back as plain "/a".
        ASSERT_EQ(Frame::complete, takeMessage(messageBytes(1066, sent), kind, path, used));
        EXPECT_EQ(1066u, kind);
        EXPECT_EQ(sent, path);
    }
}

TEST(SingleInstance, StaleSocketIsTakenOver) {
    Runtime rt;
    // The path that SingleInstance("probe") will use under this runtime folder.
    const QByteArray path = rt.dir.filePath(QStringLiteral("probe")).toLocal8Bit();
    // A socket file that nobody listens behind, as a crash leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // `sa` was zeroed above, so the path copied without its end mark is still terminated.
    std::memcpy(sa.sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    // bind() creates the file and close() does not remove it. Without a listener a connection to
    // it is refused, which tells such a leftover from a running first start.
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa));
    ::close(fd);
    SingleInstance first(QStringLiteral("probe"));
    EXPECT_EQ(SingleInstance::Role::first, first.start());
}

TEST(SingleInstance, OfTwoRacingStartsOneListens) {
    Runtime rt;
    // Probe() would not do here, since it returns only when its child has ended; the two have to
    // run side by side.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess a, b;
    // Both are started before either is waited for, so that their starts can overlap.
    for (QProcess* p : {&a, &b}) {
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(UI_PROBE_BIN), {QStringLiteral("instance"), QStringLiteral("race"),
                                                QStringLiteral("7"), QStringLiteral("/x")});
    }
    // The probes need nothing from this process, so a blocking wait is enough. Whichever is first
    // ends once it has the other's message.
    for (QProcess* p : {&a, &b}) ASSERT_TRUE(p->waitForFinished(60000));
    const QString out = QString::fromUtf8(a.readAllStandardOutput() + b.readAllStandardOutput());
    // Either process may win, so the outputs are joined and the lines counted: one listener, one
    // message received, one sent.
    EXPECT_EQ(1, out.count(QLatin1String("first\n"))) << out.toStdString();
    EXPECT_EQ(1, out.count(QLatin1String("got 7 /x\n"))) << out.toStdString();
    EXPECT_EQ(1, out.count(QLatin1String("sent\n"))) << out.toStdString();
}

TEST(SingleInstance, UnsafeFoldersAreRefused) {
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString name = QStringLiteral("ui-test-%1").arg(::getpid());
    // Without XDG_RUNTIME_DIR the folder is /tmp/NAME-UID. The process id in the name keeps test
    // runs at the same time apart.
    const QByteArray folder = "/tmp/" + name.toLatin1() + '-' + QByteArray::number(::geteuid());
    // A link where the folder belongs is not followed.
    QTemporaryDir elsewhere;
    ASSERT_EQ(0, ::symlink(elsewhere.path().toLocal8Bit().constData(), folder.constData()));
    // A refused folder comes back as an empty path, and start() then gives the role alone.
    EXPECT_EQ(QString(), instanceFolder(name));
    SingleInstance linked(name);
    EXPECT_EQ(SingleInstance::Role::alone, linked.start());
    ::unlink(folder.constData());
    // Our own folder open to others is closed first.
    ASSERT_EQ(0, ::mkdir(folder.constData(), 0777));
    ::chmod(folder.constData(), 0777);
    // The chmod() above is there because mkdir() takes the umask off its mode; only with it is the
    // folder surely open to others.
    EXPECT_EQ(QString::fromLatin1(folder), instanceFolder(name));
    struct stat st;
    ASSERT_EQ(0, ::stat(folder.constData(), &st));
    // instanceFolder() itself has taken the rights of group and others away.
    EXPECT_EQ(0700u, st.st_mode & 0777);
    ::rmdir(folder.constData());
    // Names that would leave the folder.
    for (const char* bad : {"", "..", "a/b", "a b"})
        EXPECT_EQ(QString(), instanceFolder(QString::fromLatin1(bad)));
    qputenv("XDG_RUNTIME_DIR", saved);
}

TEST(SingleInstance, MalformedMessagesAreDropped) {
    Runtime rt;
    SingleInstance first(QStringLiteral("probe"));
    ASSERT_EQ(SingleInstance::Role::first, first.start());
    int got = 0;
    QObject::connect(&first, &SingleInstance::received, [&](quint32, const QString&) { ++got; });
    // A peer that claims a path longer than any message may carry, and one
    // that stops half way: neither is handled, and the channel still serves.
    const char* client = R"(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])
s.sendall(struct.pack(">II", 1, 1 << 30) + b"x" * 100)
print("long", s.recv(1) == b"")
t = socket.socket(socket.AF_UNIX); t.connect(sys.argv[1])
t.sendall(struct.pack(">II", 1, 10) + b"abc"); t.close()
for bad in (b"/a\0b", b"/a\xff"):
    v = socket.socket(socket.AF_UNIX); v.connect(sys.argv[1])
    v.sendall(struct.pack(">II", 2, len(bad)) + bad)
    print("bad", v.recv(1) == b"")
u = socket.socket(socket.AF_UNIX); u.connect(sys.argv[1])
u.sendall(struct.pack(">II", 5, 4) + b"/abc")
print("ok", u.recv(1) == b"\x01")
)";
    // In the client an empty recv() means that the channel hung up, and a byte of 1 that the
    // message was handled. The first peer claims 1 << 30 bytes, the next leaves after 3 of 10, and
    // two send a zero byte and a byte that is not UTF-8. The last sends a proper message and must
    // still be answered.
    const Outcome py = RunToEnd(Python(client, first.socketPath()));
    EXPECT_EQ("long True\nbad True\nbad True\nok True\n", py.out.toStdString()) << py.err.toStdString();
    // Only the proper message, "/abc", has reached the signal.
    EXPECT_EQ(1, got);
}

TEST(SingleInstance, AnotherUsersMessageIsRefused) {
    // Python() switches to nobody through setpriv, which only root may do.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    Runtime rt;
    SingleInstance first(QStringLiteral("probe"));
    ASSERT_EQ(SingleInstance::Role::first, first.start());
    int got = 0;
    QObject::connect(&first, &SingleInstance::received, [&](quint32, const QString&) { ++got; });
    // Open the way to the socket, as a careless folder would: the uid check still holds.
    ::chmod(rt.dir.path().toLocal8Bit().constData(), 0711);
    ::chmod(first.socketPath().toLocal8Bit().constData(), 0777);
    // The refusal can show in two ways: the channel hangs up and recv() is empty, or it does so
    // early enough that sendall() fails. connect() stands outside the try, so a peer that never
    // got through does not pass for a dropped one.
    const char* client = R"(
import socket, struct, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])
try:
    s.sendall(struct.pack(">II", 1, 2) + b"/x")
    print("dropped", s.recv(1) == b"")
except OSError:
    print("dropped", True)
)";
    // With 0711 on the folder and 0777 on the socket nobody can connect, so it is the channel that
    // turns the message away and not the file system.
    const Outcome py = RunToEnd(Python(client, first.socketPath(), true));
    EXPECT_EQ("dropped True\n", py.out.toStdString()) << py.err.toStdString();
    EXPECT_EQ(0, got);
}

TEST(SingleInstance, ASocketOfAnotherUserIsNotTalkedTo) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    Runtime rt;
    const QString path = rt.dir.filePath(QStringLiteral("probe"));
    // Another user's listener where ours belongs, the folder closed again after.
    ::chmod(rt.dir.path().toLocal8Bit().constData(), 0777);
    // The server never calls accept(): after listen() a connection already succeeds, so the
    // refusal has to come from whose socket it is. Reading standard input keeps the process alive
    // until the test lets it go.
    const char* server = R"(
import socket, sys
s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[1]); s.listen(4)
print("ready", flush=True)
sys.stdin.read()
)";
    QProcess py;
    const QStringList command = Python(server, path, true);
    py.start(command.first(), command.mid(1));
    // "ready" is printed after listen(). A start before that could find no socket and become the
    // first instance.
    while (!py.canReadLine())
        ASSERT_TRUE(py.waitForReadyRead(30000)) << py.readAllStandardError().toStdString();
    ASSERT_EQ("ready\n", py.readLine().toStdString());
    ::chmod(rt.dir.path().toLocal8Bit().constData(), 0700);
    SingleInstance second(QStringLiteral("probe"));
    // The folder is ours and closed again by now, so the socket's owner is the one thing left to
    // object to.
    EXPECT_EQ(SingleInstance::Role::alone, second.start());
    EXPECT_FALSE(second.send(1, QStringLiteral("/secret")));
    // The end of its input lets sys.stdin.read() return, and the server ends.
    py.closeWriteChannel();
    py.waitForFinished(30000);
}

// ---- the registry connect ----

TEST(RegistryConnect, ConnectsOnAWorkerWhileAWindowSaysSo) {
    QTemporaryDir store;
    const QByteArray saved = qgetenv("TALVERN_REGISTRY");
    // Set for this process and inherited by the agents it starts, so both sides work on the same
    // temporary store.
    qputenv("TALVERN_REGISTRY", store.path().toLocal8Bit());
    {
        winreg::Key k;
        ASSERT_EQ(winreg::ERROR_SUCCESS, k.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Probe"));
        k.setString("Where", "there");
    }
    // An agent that answers only once the test has seen the window.
    const QString fifo = store.filePath(QStringLiteral("held"));
    // Opening a fifo to read blocks until someone opens it to write, so the `cat` used as agent
    // says nothing until the timer below writes.
    ASSERT_EQ(0, ::mkfifo(fifo.toLocal8Bit().constData(), 0600));
    bool windowSeen = false;
    QTimer watch;
    // The timer can fire only because connectRegistry() keeps the events running while its worker
    // connects. A call that blocked would never let the fifo be written.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* m = QApplication::activeModalWidget();
        // windowSeen limits this to one write: after it `cat` has ended, and opening the fifo
        // again would block with no reader.
        if (!windowSeen && m && m->objectName() == QLatin1String("Connecting")) {
            windowSeen = true;
            QFile f(fifo);
            if (f.open(QIODevice::WriteOnly)) f.write("not an agent\n");
        }
    });
    watch.start(10);
    winreg::HKEY root = nullptr;
    // The text from the fifo is no proper greeting, so the connection fails; root stays null and
    // the window is gone on return.
    EXPECT_NE(winreg::ERROR_SUCCESS,
              connectRegistry(QStringLiteral("exec:cat ") + fifo, winreg::HKEY_LOCAL_MACHINE, &root));
    EXPECT_TRUE(windowSeen);
    EXPECT_EQ(nullptr, root);
    EXPECT_EQ(nullptr, QApplication::activeModalWidget());
    watch.stop();

    // Now a real agent that talks over its standard input and output. The value written straight
    // into the store above has to be readable through the connection.
    ASSERT_EQ(winreg::ERROR_SUCCESS, connectRegistry(QStringLiteral("exec:" REGTOOL_BIN " --stdio"),
                                                     winreg::HKEY_LOCAL_MACHINE, &root));
    {
        winreg::Key k;
        ASSERT_EQ(winreg::ERROR_SUCCESS, k.open(root, "SOFTWARE\\Probe"));
        std::string where;
        EXPECT_EQ(winreg::ERROR_SUCCESS, k.queryString("Where", where));
        EXPECT_EQ("there", where);
    }
    // Comes after the block of the subkey that was opened from this root.
    winreg::RegCloseKey(root);
    // /bin/false starts and ends at once without a word, which has to come back as an error.
    EXPECT_NE(winreg::ERROR_SUCCESS,
              connectRegistry(QStringLiteral("exec:/bin/false"), winreg::HKEY_LOCAL_MACHINE, &root));
    qputenv("TALVERN_REGISTRY", saved);
}

TEST(RegistryConnect, EscapeTheCloseButtonAndTheLimitEndTheWait) {
    // An agent that takes the greeting and never answers; it ends with the connection.
    QTemporaryDir dir;
    const QString agent = dir.filePath(QStringLiteral("silent.sh"));
    {
        // The block closes the file before it is used: a program still open for writing cannot be
        // executed.
        QFile f(agent);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // `exec` puts cat in the shell's place, so one process is left. It reads until the
        // connection closes its input, and sends nothing back.
        f.write("#!/bin/sh\nexec cat >/dev/null\n");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // The first two cases have a limit of 60 s, so it is `act` that ends them; the last has no
    // `act` and runs into its limit of 200 ms. The status tells the two endings apart.
    struct Case {
        const char* what;
        int limitMs;
        std::function<void(QWidget*)> act;  // on the Connecting window; null: wait
        winreg::LONG status;
    } cases[] = {
        {"escape", 60000,
         [](QWidget* w) {
             // Sent straight to the window, so the test does not depend on which window has the
             // keyboard.
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(w, &press);
         },
         kConnectCancelled},
        {"close button", 60000, [](QWidget* w) { w->close(); }, kConnectCancelled},
        {"limit", 200, nullptr, kConnectTimedOut},
    };
    for (const auto& c : cases) {
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* m = QApplication::activeModalWidget();
            // `act` is checked first, since calling an empty std::function throws. A tick before
            // the window is up does nothing, and the next one tries again.
            if (c.act && m && m->objectName() == QLatin1String("Connecting")) c.act(m);
        });
        watch.start(10);
        winreg::HKEY root = nullptr;
        EXPECT_EQ(c.status, connectRegistry(QStringLiteral("exec:") + agent, winreg::HKEY_LOCAL_MACHINE,
                                            &root, nullptr, c.limitMs))
            << c.what;
        // However the wait ends, no key is handed out and no window is left behind.
        EXPECT_EQ(nullptr, root) << c.what;
        EXPECT_EQ(nullptr, QApplication::activeModalWidget()) << c.what;
    }
}
