/*
 * Checks how a dialog is prepared for its user and how slow work is run beside the window. The
 * work runs on a pool thread and its result comes back through the window thread's event loop, so
 * a test must let events run before it looks for one. Delivery hangs on a context object: once
 * that is deleted, the work still finishes but its result is dropped. What the work throws can be
 * caught and rethrown elsewhere.
 */
#include "editor/dialogs/ui/beside.h"
#include "editor/dialogs/ui/dialog_base.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QVBoxLayout>

#include <atomic>
#include <stdexcept>

using namespace pennwick;

TEST(DialogBase, OpensWithFocusInTheFirstFieldAndOkDefault) {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* first = new QLineEdit(&dialog);
    layout->addWidget(first);
    layout->addWidget(new QLineEdit(&dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    dialog.show();
    PrepareDialog(dialog, first);
    QApplication::processEvents();
    EXPECT_TRUE(buttons->button(QDialogButtonBox::Ok)->isDefault());
    EXPECT_FALSE(buttons->button(QDialogButtonBox::Cancel)->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), first);
}

TEST(Beside, TheResultReachesTheWindowThreadOnlyWhileItsContextLives) {
    QObject context;
    QThread* workedOn = nullptr;
    QThread* deliveredOn = nullptr;
    int result = 0;
    StartBeside(
        &context,
        [&workedOn] {
            workedOn = QThread::currentThread();
            return 7;
        },
        [&](int r) {
            deliveredOn = QThread::currentThread();
            result = r;
        });
    QTRY_COMPARE(result, 7);
    EXPECT_NE(workedOn, QThread::currentThread());
    EXPECT_EQ(deliveredOn, QThread::currentThread());

    // The window goes while the work runs: the work ends, nothing is delivered.
    QSemaphore gate;
    std::atomic<bool> worked = false;
    bool delivered = false;
    auto* gone = new QObject;
    StartBeside(
        gone,
        [&] {
            gate.acquire();
            worked = true;
            return 1;
        },
        [&](int) { delivered = true; });
    delete gone;
    gate.release();
    // The flag is set by the pool thread, so the test waits for the pool before reading it.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(worked);
    // A call queued after the work's end arrives after any delivery would.
    bool drained = false;
    QMetaObject::invokeMethod(
        qApp, [&] { drained = true; }, Qt::QueuedConnection);
    QTRY_VERIFY(drained);
    EXPECT_FALSE(delivered);
}

TEST(Beside, CaughtHandsBackWhatTheWorkThrew) {
    const std::exception_ptr failure = Caught([] { throw std::runtime_error("no"); });
    EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
    int n = 0;
    // Work that throws nothing gives a null exception_ptr, which reads as false.
    EXPECT_FALSE(Caught([&] { n = 3; }));
    EXPECT_EQ(n, 3);
}
