/*
 * Runs the web download window against local peers: a server process with prepared replies and a
 * peer that leaves the request unanswered. Results are judged by the returned text, the status
 * line and the message boxes that were raised. A timer on the window thread shows whether that
 * thread still handles events during a download.
 */
#include "editor/dialogs/tests/peers.h"
#include "editor/dialogs/tests/print_qstring.h"
#include "editor/dialogs/tests/ui_helpers.h"
#include "editor/dialogs/ui/download_window.h"

#include "platform/ui/prompt.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>

using namespace pennwick;
using namespace pennwick_test;

namespace {

// Runs `step` on every tick of the window thread while the download runs.
struct Ticker {
    // The count goes up before the step runs, so the first step gets 1. Ticks come from the event
    // loop, so they stand still if a download blocks the window thread.
    int ticks = 0;
    QTimer timer;
    explicit Ticker(std::function<void(int)> step) {
        // Capturing this is sound because the timer is a member: the connection ends when the
        // struct does.
        QObject::connect(&timer, &QTimer::timeout, [this, step] { step(++ticks); });
        timer.start(10);
    }
};

}  // namespace

TEST(Download, PagesBecomeTextDecodedByTheirCharset) {
    PeerProcess server = ReplyServer();
    Boxes boxes;
    const struct {
        const char* path;
        QString want;
    } cases[] = {
        {"/length", QString::fromUtf8("<p>caf\xc3\xa9</p>")},
        {"/chunked", QString::fromUtf8("<p>one two \xc3\xa9 three</p>")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OpenFromTheWeb(nullptr, QString::fromStdString(server.url(c.path)), 30, ""), c.want)
            << c.path;
    // An error page is a page too.
    EXPECT_TRUE(
        OpenFromTheWeb(nullptr, QString::fromStdString(server.url("/missing")), 30, "").contains("404"));
    // A reply without content gives an empty string, and the message box tells the user why.
    EXPECT_EQ(OpenFromTheWeb(nullptr, QString::fromStdString(server.url("/nocontent")), 30, ""), "");
    EXPECT_EQ(boxes.texts(), QStringList{"Empty document retrieved."});
    // Emptied so that the next check sees just the boxes of the two calls below.
    boxes.seen.clear();
    EXPECT_EQ(OpenFromTheWeb(nullptr, "www.example.invalid", 30, ""), "");
    // A proxy host without a port ends like a URL without a scheme: a message box and empty text.
    EXPECT_EQ(OpenFromTheWeb(nullptr, "http://127.0.0.1:1/", 30, "127.0.0.1"), "");
    EXPECT_EQ(boxes.texts(), QStringList({"Invalid URL", "Proxy port is required"}));
}

TEST(Download, CancelAndTimeOutWhileTheWindowKeepsWorking) {
    Silent silent;
    const QString url = QStringLiteral("http://127.0.0.1:%1/").arg(silent.port());
    Boxes boxes;
    {
        TfHTTP window;
        window.SetURL(url);
        window.SetTimeOut(30);
        window.show();
        QString seen;
        // The empty check on seen makes the click happen once, though the timer keeps ticking.
        Ticker ticker([&](int) {
            // Once the request is out, a person presses Cancel.
            if (seen.isEmpty() && window.statusText() == "Sending Query...") {
                seen = window.statusText();
                window.findChild<QPushButton*>("btnCancel")->click();
            }
        });
        EXPECT_EQ(window.Download(), "");
        EXPECT_EQ(seen, "Sending Query...");
        EXPECT_GT(ticker.ticks, 0);
        // Lets events still queued after Download returns run, so the last status text is in
        // place.
        QApplication::processEvents();
        EXPECT_EQ(window.statusText(), "Connection closed");
    }
    // Cancelling is the user's own choice and raises no box, unlike the time-out below.
    EXPECT_TRUE(boxes.texts().isEmpty());
    {
        TfHTTP window;
        window.SetURL(url);
        window.SetTimeOut(1);
        window.show();
        Ticker ticker([](int) {});
        EXPECT_EQ(window.Download(), "");
        // One second at 10 ms a tick is about 100 ticks; asking for more than 10 leaves room for a
        // slow machine.
        EXPECT_GT(ticker.ticks, 10);  // the window thread ran all along
    }
    EXPECT_EQ(boxes.texts(), QStringList{"Operation timed out."});
}
