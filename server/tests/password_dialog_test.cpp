// The key-ring password dialog alone, under Qt's offscreen platform, its
// count-down driven by the test.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include <string>

#include "server/app/window.h"
#include "server/core/process.h"
#include "server/face/password_dialog.h"
#include "server/tests/support/qt_app.h"

namespace {

// Drives the password dialog by hand: each test calls app() first, because Qt needs a QApplication
// before a widget is built, then feeds ticks, edits or mouse events to a dialog of its own and
// reads back its state. No test waits for real seconds, as tick() stands for one step of the
// count-down. The last test calls the asking function itself with the global headless flag set.
QApplication* app() { return testsupport::qt_app(); }

TEST(PasswordDialog, CountsDownAndCancelsAfterZero) {
    app();
    KeyRingPasswordDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Talvern Key Ring Password");
    EXPECT_EQ(dialog.countdown_text(), "60");
    EXPECT_FALSE(dialog.ok_button()->isEnabled());
    EXPECT_FALSE(dialog.save_box()->isEnabled());
    dialog.show();
    // Sixty ticks take the text from 60 to 0 with the dialog still open; only the 61st rejects it.
    for (int i = 0; i < 60; ++i) dialog.tick();
    EXPECT_EQ(dialog.countdown_text(), "0");
    EXPECT_TRUE(dialog.isVisible());
    dialog.tick();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.password().isEmpty());
}

TEST(PasswordDialog, TypingStopsTheCountDown) {
    app();
    KeyRingPasswordDialog dialog;
    dialog.show();
    dialog.tick();
    EXPECT_EQ(dialog.countdown_text(), "59");
    dialog.edit()->setFocus();
    // What typing does: an edit by the user.
    dialog.edit()->insert("s3cret");
    emit dialog.edit()->textEdited(dialog.edit()->text());
    EXPECT_FALSE(dialog.counting());
    EXPECT_EQ(dialog.countdown_text(), "");
    // A count-down still running at 59 would close the dialog at the 60th of these ticks, so 100
    // prove it has stopped.
    for (int i = 0; i < 100; ++i) dialog.tick();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.ok_button()->isEnabled());
    EXPECT_TRUE(dialog.save_box()->isEnabled());
    // click() does nothing on a disabled button, so this works only after the edit has enabled
    // both.
    dialog.save_box()->click();
    dialog.ok_button()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.password(), "s3cret");
    EXPECT_TRUE(dialog.save_password());
    EXPECT_EQ(dialog.edit()->maxLength(), 254);
}

TEST(PasswordDialog, MouseMoveStopsTheCountDownAndCancelClears) {
    app();
    KeyRingPasswordDialog dialog;
    dialog.show();
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers before it returns, so counting() can be checked without running an event
    // loop.
    QApplication::sendEvent(&dialog, &move);
    EXPECT_FALSE(dialog.counting());
    // Gives reject() something to clear; otherwise the two emptiness checks would pass trivially.
    dialog.edit()->setText("typed");
    dialog.reject();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_TRUE(dialog.password().isEmpty());
    EXPECT_TRUE(dialog.edit()->text().isEmpty());
}

TEST(PasswordDialog, WithoutADisplayTheAnswerIsCancel) {
    app();
    const bool was = g_process.headless;
    g_process.headless = true;
    std::string password = "x";
    bool save = true;
    EXPECT_FALSE(ask_key_ring_password(password, save));
    // The flag is shared by the whole test process; EXPECT, unlike ASSERT, carries on after a
    // failure, so this line is still reached.
    g_process.headless = was;
}

}  // namespace
