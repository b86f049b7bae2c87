/*
 * Tests the two payment paths that work with something local: a kit module called through C
 * entries, and a card program that exchanges files in a folder. The first fixture scripts the fake
 * kit and compares its record of calls, which shows the order of log-in, transaction and log-off.
 * The second starts a child process that watches the folder and answers requests, then checks the
 * reply, the request it saw and the files left behind. In both, a declined payment is a normal
 * result with text, while a failure gives result 0 and an i_error.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/tags-net/pay/tests/pay_support.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

struct TouchLink : PayTest {
    Module kit{FAKE_TOUCHLINK};
    void SetUp() override {
        PayTest::SetUp();
        Change([](EngineSettings& s) { s.touchLinkModule = FAKE_TOUCHLINK; });
        set(0, 1, 0);
    }
    // Also empties the record of calls, so a test calls it before each run whose record it
    // compares. A login other than 0 fails the log-in; status 1 gives "Success" and 5 gives
    // "Failure-Hard".
    void set(int login, int status, int pauseMs) {
        kit.entry<void (*)(int, int, int)>("FakeTouchLinkSet")(login, status, pauseMs);
    }
    std::string calls() { return kit.entry<const char* (*)()>("FakeTouchLinkCalls")(); }
    int mostInside() { return kit.entry<int (*)()>("FakeTouchLinkMostInside")(); }
    // The values are chosen to show conversion: "42x" must arrive as merchant 42, and the blanks
    // around the card number must be gone from the track.
    static std::string tag(const std::string& amount) {
        return "ipay SERVER=tlpay HOST=10.1.2.3 PORT=99 SECRET=\"42x\" CRYPTOKEY=k9 AMOUNT=" + amount +
               " ID=1 CCNUM=\" 12345678 \" CCMEXP=12 CCYEXP=99";
    }
};

TEST_F(TouchLink, LogsInTransactsInCentsAndLogsOff) {
    // Amounts must be rounded to cents, not cut: 0.29 times 100 is just below 29 in floating
    // point, and cutting would send 28. Text after the number is ignored, so "3abc" is 300.
    struct Case {
        const char* amount;
        const char* cents;
    } cases[] = {{"12.5", "1250"}, {"0.29", "29"}, {"19.99", "1999"}, {"0", "0"}, {"3abc", "300"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        set(0, 1, 0);
        Store store;
        TagRun run = RunTag(PayTag, store, tag(c.amount));
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.output, "Success");
        // The track puts the month before the year, 12 then 99, the reverse of the order in the
        // icver record.
        EXPECT_EQ(calls(), "login 42 (null) 1 10.1.2.3 k9\ntransact 42 0 " + std::string(c.cents) +
                               " M12345678=1299? []\nlogoff\n");
    }
    set(0, 5, 0);
    Store store;
    EXPECT_EQ(RunTag(PayTag, store, "ipay SERVER=DOPAY AMOUNT=1 ID=1 CCNUM=1 CCMEXP=1 CCYEXP=1").output,
              "Failure-Hard");
}

TEST_F(TouchLink, FailedLogInStillLogsOffAndFreesTheKit) {
    set(3, 1, 0);
    Store store;
    TagRun run = RunTag(PayTag, store, tag("1"));
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(Var(store, "i_error"), "3420");
    // No transact line may appear between the two, and the log-off is made although the log-in
    // failed.
    EXPECT_EQ(calls(), "login 42 (null) 1 10.1.2.3 k9\nlogoff\n");
    set(0, 1, 0);
    // A second payment gets through only if the failed one let go of the kit.
    EXPECT_EQ(RunTag(PayTag, store, tag("1")).output, "Success");
    // Without a kit module there is no log-in.
    Change([](EngineSettings& s) { s.touchLinkModule.clear(); });
    set(0, 1, 0);
    EXPECT_EQ(RunTag(PayTag, store, tag("1")).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "3420");
    EXPECT_EQ(calls(), "");
}

// The pause of 200 ms keeps one payment inside the kit long enough for the other to run into it.
TEST_F(TouchLink, ConcurrentPaymentsTakeTheKitInTurn) {
    set(0, 1, 200);
    std::string outputs[2];
    std::vector<std::thread> payers;
    for (std::string& output : outputs)
        payers.emplace_back([&output] {
            // Each thread has its own Store and output, so the kit is what they contend for.
            Store store;
            output = RunTag(PayTag, store, tag("2")).output;
        });
    for (std::thread& t : payers) t.join();
    EXPECT_EQ(outputs[0], "Success");
    EXPECT_EQ(outputs[1], "Success");
    EXPECT_EQ(mostInside(), 1);
    // "logoff\n" is 7 characters long, so the second log-in must start right after the first
    // log-off. Searching from 1 skips the log-in at position 0.
    EXPECT_EQ(calls().find("logoff\n") + 7, calls().find("login", 1)) << calls();
}

struct Icver : PayTest {
    std::unique_ptr<Child> watcher;
    std::string folder() { return dir.file("pay"); }
    void SetUp() override {
        PayTest::SetUp();
        std::filesystem::create_directory(folder());
    }
    // The card program: answers every request after the delay.
    void watch(const std::string& answer, const char* delay = "0") {
        // The child gets the folder, the port text used in the file names, the delay, the file
        // holding the answer, and the file where it leaves a copy of the request.
        watcher = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", PayPeers(), "icver",
                                                                   folder(), "007", delay,
                                                                   write("answer", answer), dir.file("req")});
        ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(folder() + "/watching"); }));
    }
    std::string tag(const std::string& more = "") {
        return "ipay SERVER=ICVER HOST=\"" + folder() +
               "\" PORT=007 SECRET=m55 AMOUNT=12.50 ID=1"
               " CCNUM=\" 4111111111111111 \" CCMEXP=04 CCYEXP=99" +
               more;
    }
};

TEST_F(Icver, WritesAPrivateRequestAndReadsTheAnswer) {
    // The delayed answer makes the tag wait for the file instead of finding it at once.
    watch("Y", "3");
    Store store;
    TagRun run = RunTag(PayTag, store, tag());
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.output, "Success");
    // The expiry is sent with the year first, 9904, the card number is trimmed, and the amount
    // keeps its text "12.50".
    EXPECT_EQ(got("req"),
              "600\n\"C1\",\"~m55~\",\"Vexil Payment\",\"4111111111111111\",\"9904\",\"12.50\"\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder() + "/ICVER007.ANS"));
    EXPECT_FALSE(std::filesystem::exists(folder() + "/ICVER007.TMP"));
}

TEST_F(Icver, RefusingAnswers) {
    // Only a capital Y approves. Anything else, even an empty answer, is a refusal and not an
    // error, so the result stays 1.
    for (const char* answer : {"y", "", "N"}) {
        SCOPED_TRACE(answer);
        watch(answer);
        Store store;
        TagRun run = RunTag(PayTag, store, tag());
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.output, "Failure-Hard");
        // Dropped here because the assignment in watch() would build the next child before
        // destroying this one, leaving two on the same folder.
        watcher.reset();
    }
}

// The old answer says Y and the program says N, so reading the leftover file would show up as
// "Success".
TEST_F(Icver, AStaleAnswerIsDroppedBeforeTheRequest) {
    write("pay/ICVER007.ANS", "Y");
    watch("N", "0.5");
    Store store;
    EXPECT_EQ(RunTag(PayTag, store, tag()).output, "Failure-Hard");
    EXPECT_EQ(got("req").substr(0, 4), "600\n");
}

TEST_F(Icver, NoAnswerInTimeLeavesTheRequest) {
    // No watcher runs in this test; the short poll wait keeps the full timeout from slowing it
    // down.
    SetIcverPollWait(std::chrono::milliseconds(2));
    Store store;
    TagRun run = RunTag(PayTag, store, tag());
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(Var(store, "i_error"), "3420");
    EXPECT_TRUE(std::filesystem::exists(folder() + "/ICVER007.REQ"));
    // A request the program never took away blocks the next one.
    EXPECT_EQ(RunTag(PayTag, store, tag()).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "3420");
}

// A quote or a line break would end a field or the record early, and a PORT such as ../x would
// lead the file names out of the folder.
TEST_F(Icver, ValuesThatWouldBreakTheRecordOrTheNames) {
    for (const char* bad :
         {" SECRET='a\"b'", " PORT=../x", " PORT=\"0 7\"", " CCMEXP='0\"4'", " AMOUNT=\"1\r\n\""}) {
        SCOPED_TRACE(bad);
        Store store;
        std::string text = tag();
        // The bad value is put ahead of the good attribute of the same name, so the test relies on
        // the first one counting. substr(4) drops the "ipay" already written.
        EXPECT_EQ(RunTag(PayTag, store, "ipay" + std::string(bad) + text.substr(4)).result, 0);
        EXPECT_EQ(Var(store, "i_error"), "3420");
    }
    // The values are refused before any file is created.
    EXPECT_TRUE(std::filesystem::is_empty(folder()));
}

}  // namespace
}  // namespace vexil::net
