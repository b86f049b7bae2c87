// The status window under Qt's offscreen platform: class name, title and
// status text, the log-cycling message, pause and resume, the tray
// callback, closing, and the prompt service; and the same window without a
// face, as a server without a display runs it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <string>
#include <vector>

#include "server/app/control.h"
#include "server/app/service.h"
#include "server/app/window.h"
#include "server/core/config.h"
#include "server/face/status_face.h"
#include "server/tests/support/qt_app.h"

namespace {

QApplication* app() { return testsupport::qt_app(); }

void drain_control_queue() {
    unsigned m;
    std::uintptr_t p;
    while (take_control_message(m, p)) {
    }
}

// Empties the queue while collecting, so a second call returns only what arrived in between.
std::vector<std::pair<unsigned, std::uintptr_t>> control_messages() {
    std::vector<std::pair<unsigned, std::uintptr_t>> out;
    unsigned m;
    std::uintptr_t p;
    while (take_control_message(m, p)) out.emplace_back(m, p);
    return out;
}

// The window, the process state and the hooks are globals, so each test sets them afresh and puts
// them back. The program starter only records what it is asked to run, and no real program is
// launched.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before any widget is made.
        app();
        g_process = ProcessState();
        g_process.headless = true;
        g_config.server_root = "/srv/talvern";
        set_window_face(widget_face());
        started_.clear();
        // The hook captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        set_program_starter([this](const std::string& program, const std::string& folder) {
            started_.push_back(program + " in " + folder);
            return true;
        });
        drain_control_queue();
    }
    void TearDown() override {
        // The window is taken down first, while its face is still set. The hooks follow, since
        // they may refer to variables of the finished test.
        reset_window_for_tests();
        set_offline_asker(nullptr);
        set_prompt_answerer(nullptr);
        set_program_starter(nullptr);
        set_window_face(nullptr);
        drain_control_queue();
    }
    QWidget* window() { return widget_face_window(); }
    void create() {
        start_window();
        QApplication::processEvents();
        ASSERT_NE(nullptr, main_window());
        ASSERT_NE(nullptr, window());
    }
    void settle() {
        // Handling one event can post another, so a single pass might stop before the window has
        // closed.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }
    // The exit command ends the window and tells the control thread once.
    void exit_closes() {
        send_window_message(WM_COMMAND, CMD_EXIT);
        settle();
        EXPECT_TRUE(window_finished());
        EXPECT_EQ(nullptr, main_window());
        auto msgs = control_messages();
        // Exactly one message is expected, so an exit announced twice fails as well as one not
        // announced.
        ASSERT_EQ(1u, msgs.size());
        EXPECT_EQ(unsigned(CTL_SERVER_EXIT), msgs[0].first);
    }

    std::vector<std::string> started_;
};

TEST_F(WindowTest, HasItsClassNameTitleAndStatusText) {
    create();
    EXPECT_EQ("httpd_main", window()->objectName().toStdString());
    EXPECT_EQ("Talvern starting...", window()->windowTitle().toStdString());
    set_status_text("Talvern busy (2)");
    EXPECT_EQ("Talvern busy (2)", window()->windowTitle().toStdString());
    EXPECT_EQ("Talvern busy (2)", status_text());
}

TEST_F(WindowTest, CycleMessageGoesToTheControlThreadWithItsBits) {
    create();
    send_window_message(WM_CYCLE_LOGS, 3, 0);
    // Zero bits are still a request. Both messages must arrive, in order and not merged into one.
    send_window_message(WM_CYCLE_LOGS, 0, 0);
    auto msgs = control_messages();
    ASSERT_EQ(2u, msgs.size());
    EXPECT_EQ(std::make_pair(unsigned(CTL_CYCLE_LOGS), std::uintptr_t(3)), msgs[0]);
    EXPECT_EQ(std::make_pair(unsigned(CTL_CYCLE_LOGS), std::uintptr_t(0)), msgs[1]);
}

TEST_F(WindowTest, ReopenMessageGoesToTheControlThread) {
    create();
    send_window_message(WM_REOPEN_LOGS, 0, 0);
    auto msgs = control_messages();
    ASSERT_EQ(1u, msgs.size());
    EXPECT_EQ(unsigned(CTL_REOPEN_LOGS), msgs[0].first);
}

TEST_F(WindowTest, PauseTakesTheOfflineMessageAndResumeRenamesBack) {
    create();
    // Cancel leaves the server running.
    set_offline_asker([](std::string&) { return false; });
    send_window_message(WM_COMMAND, CMD_PAUSE);
    EXPECT_FALSE(g_paused);
    // The ampersand marks the menu's shortcut letter, which moves from u to R once the text
    // changes to Resume.
    EXPECT_EQ("Pa&use", pause_command_text());

    std::string shown;
    set_offline_asker([&](std::string& text) {
        // The text works in both directions: it arrives holding the default message and leaves
        // holding the operator's.
        shown = text;
        text = "";  // an empty offline message is allowed
        return true;
    });
    send_window_message(WM_COMMAND, CMD_PAUSE);
    EXPECT_EQ("This server has been placed offline by the operator. Please try again later.", shown);
    EXPECT_TRUE(g_paused);
    EXPECT_EQ("", offline_message());
    EXPECT_EQ("&Resume", pause_command_text());
    EXPECT_EQ("Resume Talvern server", tray_pause_command_text());

    // The same command toggles, so sent while paused it resumes.
    send_window_message(WM_COMMAND, CMD_PAUSE);
    EXPECT_FALSE(g_paused);
    EXPECT_EQ("Pa&use", pause_command_text());
    EXPECT_EQ("Pause Talvern server", tray_pause_command_text());
}

TEST_F(WindowTest, TrayCallbackStartsTheAdministrationProgram) {
    // The tray settings must be in place before create(), because the icon is set up when the
    // window starts.
    g_process.tray = true;
    g_process.show = 0;
    create();
    EXPECT_TRUE(tray_icon_shown());
    send_window_message(WM_TRAY_CALLBACK, TRAY_ICON_ID + 1, TRAY_LEFT_DOUBLE_CLICK);  // not our icon
    send_window_message(WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_RIGHT_BUTTON_DOWN);      // opens the menu only
    // Checked before the real double click, so the list compared below holds only what the next
    // two messages start.
    EXPECT_TRUE(started_.empty());
    send_window_message(WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_LEFT_DOUBLE_CLICK);
    send_window_message(WM_COMMAND, CMD_LORVISH);
    EXPECT_EQ((std::vector<std::string>{"/srv/talvern/admin/pelgrant in /srv/talvern",
                                        "/srv/talvern/admin/Lorvish in /srv/talvern"}),
              started_);
}

TEST_F(WindowTest, ExportedProcedureReachesTheWindow) {
    create();
    EXPECT_EQ(0, MainWndProc(nullptr, WM_COMMAND, CMD_PROPERTIES, 0));
    // Events are processed before the check, so it holds whether the command ran at once or went
    // through Qt's queue.
    QCoreApplication::processEvents();
    EXPECT_EQ((std::vector<std::string>{"/srv/talvern/admin/pelgrant in /srv/talvern"}), started_);
}

TEST_F(WindowTest, ExitCommandClosesAndTellsTheControlThread) {
    create();
    exit_closes();
}

TEST_F(WindowTest, ServiceIgnoresTheSystemMenuClose) {
    g_process.service = true;
    create();
    send_window_message(WM_SYSCOMMAND, SC_CLOSE);
    settle();
    EXPECT_NE(nullptr, main_window());
    EXPECT_TRUE(control_messages().empty());
    // A desktop program closes on it.
    g_process.service = false;
    // The service flag is looked at when the message arrives, so the window that just ignored the
    // close now obeys it.
    send_window_message(WM_SYSCOMMAND, SC_CLOSE);
    settle();
    EXPECT_EQ(nullptr, main_window());
}

TEST_F(WindowTest, PromptServiceAnswersHeadlessAndThroughTheTestsAnswerer) {
    app();
    // With headless set by SetUp, the prompt answers in the affirmative without showing anything:
    // yes to a yes/no question, OK to a note.
    EXPECT_EQ(ANSWER_YES, prompt("Talvern Pro", "Are you sure?", PROMPT_YES_NO));
    EXPECT_EQ(ANSWER_OK, prompt("Talvern Pro", "Note", PROMPT_OK));
    std::vector<std::string> asked;
    // The answerer takes precedence over the headless default, as the No below shows.
    set_prompt_answerer([&](const std::string& title, const std::string& text, PromptButtons) {
        asked.push_back(title + ": " + text);
        return ANSWER_NO;
    });
    EXPECT_EQ(ANSWER_NO, prompt("Talvern Pro", "Shut down?", PROMPT_YES_NO));
    EXPECT_EQ((std::vector<std::string>{"Talvern Pro: Shut down?"}), asked);
}

// Without a display the program loads no face: the window still exists for
// the lower layers and answers its messages, and what it would ask goes to
// the trace log with the default answer.
TEST_F(WindowTest, WithoutAFaceTheMessagesStillWork) {
    set_window_face(nullptr);
    // Headless is switched off so that the default answers below come from the missing face and
    // not from that flag.
    g_process.headless = false;
    // create() cannot be used here, because it insists on a widget window.
    start_window();
    QApplication::processEvents();
    ASSERT_NE(nullptr, main_window());
    EXPECT_EQ(nullptr, window());

    set_status_text("Talvern Idle");
    EXPECT_EQ("Talvern Idle", status_text());
    // Nobody can be asked for an offline message, yet the pause still takes effect.
    send_window_message(WM_COMMAND, CMD_PAUSE);
    EXPECT_TRUE(g_paused);
    EXPECT_EQ("&Resume", pause_command_text());
    EXPECT_EQ("Resume Talvern server", tray_pause_command_text());
    send_window_message(WM_TRAY_CALLBACK, TRAY_ICON_ID, TRAY_LEFT_DOUBLE_CLICK);
    EXPECT_EQ((std::vector<std::string>{"/srv/talvern/admin/pelgrant in /srv/talvern"}), started_);
    EXPECT_EQ(ANSWER_YES, prompt("Talvern Pro", "Shut down?", PROMPT_YES_NO));
    std::string password;
    bool save = true;
    // No one can type a password, so false reports that none was given.
    EXPECT_FALSE(ask_key_ring_password(password, save));

    exit_closes();
}

}  // namespace
