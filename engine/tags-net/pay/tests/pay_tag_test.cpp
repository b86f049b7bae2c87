/*
 * Runs the payment tag end to end against fakes: two loadable modules, two socket peers and a
 * watched folder. The fixture points the engine settings at the same module files it opens itself,
 * so a test can set a fake's answer, run the tag through RunTag, and then read back what the fake
 * was called with. Outcomes are judged by the tag's result and output, by the i_error and
 * i_errortext variables in the Store, and by the traces left with the fakes. Checks that nothing
 * arrived matter as much as the replies, since a refused payment must not reach a fake.
 */
#include <gtest/gtest.h>

#include "engine/tags-net/pay/tests/pay_support.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

struct Payment : PayTest {
    Module cc3{FAKE_CC3};
    Module kit{FAKE_TOUCHLINK};
    void SetUp() override {
        PayTest::SetUp();
        Change([](EngineSettings& s) {
            s.cc3Module = FAKE_CC3;
            s.touchLinkModule = FAKE_TOUCHLINK;
        });
        // Both fakes start from an approving answer, so a test that expects failure has to ask for
        // it.
        setCc3(1, 0);
        kit.entry<void (*)(int, int, int)>("FakeTouchLinkSet")(0, 1, 0);
    }
    // With result 1 the status decides the text: 0 gives "Success" and 7 gives "Unknown Status".
    // Result 0 makes the tag itself fail with 3420.
    void setCc3(int result, int status) { cc3.entry<void (*)(int, int)>("FakeCc3Set")(result, status); }
    std::string cc3Calls() { return cc3.entry<const char* (*)()>("FakeCc3Calls")(); }
    std::string kitCalls() { return kit.entry<const char* (*)()>("FakeTouchLinkCalls")(); }
    // One tag on each of the five paths, each reaching its stand-in.
    std::vector<std::string> everyPath(const std::string& cyberReply) {
        // The peers are kept in members because they must go on listening after this returns; the
        // strings below carry their ports.
        cyberPeer = cyber(cyberReply);
        pcaPeer = pcauth("TSTS=AA\x1e");
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(cyberPeer->ready());
        EXPECT_TRUE(pcaPeer->ready());
        std::filesystem::create_directory(dir.file("icv"));
        // Each string is only the attributes that pick a path. The caller puts "ipay " in front
        // and the card values behind. The icver path takes a folder as its HOST and gets an answer
        // only if the caller starts a watcher on it.
        return {"SERVER=cyber HOST=127.0.0.1 PORT=" + std::to_string(cyberPeer->port()),
                "SERVER=pcauth HOST=127.0.0.1 PORT=" + std::to_string(pcaPeer->port()),
                "SERVER=icver PORT=1 HOST=" + dir.file("icv"), "SERVER=tlpa HOST=1.2.3.4", "SERVER=cc3"};
    }
    std::unique_ptr<Peer> cyberPeer, pcaPeer;
};

TEST_F(Payment, ServerChoosesThePath) {
    auto peer = cyber("HTTP/1.0 200 OK\n\nMStatus=success");
    ASSERT_TRUE(peer->ready());
    // The leading blank lets this follow any SERVER text, including the empty one that leaves the
    // attribute out.
    std::string card = " HOST=127.0.0.1 PORT=" + std::to_string(peer->port()) +
                       " SECRET=s AMOUNT=0 ID=1 CCNUM=4 CCMEXP=1 CCYEXP=2";
    int posts = 0;
    // A tag without SERVER takes the cyber path, and so does "cybex", so the name need not match
    // in full.
    for (const char* server : {"SERVER=CyberCash", "SERVER=cyber", "", "SERVER=cybex"}) {
        SCOPED_TRACE(server);
        Store store;
        // Each accepted payment must add one numbered file, cyber.1 up to cyber.4, which shows
        // that it really reached the peer.
        EXPECT_EQ(RunTag(PayTag, store, std::string("ipay ") + server + card).output, "Success");
        EXPECT_TRUE(gotAny("cyber") && std::filesystem::exists(dir.file("cyber." + std::to_string(++posts))));
    }
    for (const char* server : {"SERVER=CC3", "SERVER=c3", "SERVER=cC3"}) {
        SCOPED_TRACE(server);
        setCc3(1, 0);
        Store store;
        EXPECT_EQ(RunTag(PayTag, store, std::string("ipay ") + server + card).output, "Success");
        EXPECT_NE(cc3Calls(), "");
    }
    // Near misses are refused with 3430 and no output. An explicitly empty SERVER is among them,
    // unlike a missing one.
    for (const char* server : {"SERVER=cc3.dll", "SERVER=\"\"", "SERVER=visa", "SERVER=c"}) {
        SCOPED_TRACE(server);
        Store store;
        TagRun run = RunTag(PayTag, store, std::string("ipay ") + server + card);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(Var(store, "i_error"), "3430");
    }
    // The count stands at 4 here, so a cyber.5 would mean that a cc3 or a refused payment had gone
    // to the peer.
    EXPECT_FALSE(std::filesystem::exists(dir.file("cyber." + std::to_string(posts + 1))));
}

// The fake writes its arguments as one line joined by bars, so a swapped, lost or untrimmed value
// shows up in the comparison.
TEST_F(Payment, TheCc3ModuleGetsEveryValue) {
    Store store;
    TagRun run =
        RunTag(PayTag, store,
               "ipay SERVER=cc3 HOST=h PORT=p SECRET=s CURRENCY=eur AMOUNT=-0 ID=\" i \" "
               "CCNUM=\" 4111 1111 \" CCMEXP=\" 1 \" CCYEXP=\" 2 \" NAME=n ADDRESS=a CITY=c STATE=st "
               "ZIP=z COUNTRY=co CRYPTOKEY=k CAPTURE=no");
    // A minus sign is refused before the module is called.
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(cc3Calls(), "");
    run = RunTag(PayTag, store,
                 "ipay SERVER=cc3 HOST=h PORT=p SECRET=s CURRENCY=eur AMOUNT=0 ID=\" i \" "
                 "CCNUM=\" 4111 1111 \" CCMEXP=\" 1 \" CCYEXP=\" 2 \" NAME=n ADDRESS=a CITY=c STATE=st "
                 "ZIP=z COUNTRY=co CRYPTOKEY=k CAPTURE=no");
    EXPECT_EQ(run.output, "Success");
    // The ID keeps its blanks while card number, month and year lose their outer ones. The last
    // field is the capture flag, 0 for CAPTURE=no.
    EXPECT_EQ(cc3Calls(), "store|h|p|s|eur|0| i |4111 1111|1|2|n|a|c|st|z|co|k|0\n");
    // Capture is switched off only by "no", "false" and "0" among these; other words, and a
    // missing attribute, leave it on.
    struct Flag {
        const char* capture;
        char flag;
    } flags[] = {{"no", '0'}, {"false", '0'}, {"0", '0'},   {"Yes", '1'}, {"true", '1'},
                 {"1", '1'},  {"Sure", '1'},  {"2.5", '1'}, {"", '1'}};
    for (const Flag& f : flags) {
        SCOPED_TRACE(f.capture);
        setCc3(1, 7);
        std::string capture = *f.capture ? std::string(" CAPTURE=") + f.capture : "";
        EXPECT_EQ(
            RunTag(PayTag, store, "ipay SERVER=c3 AMOUNT=1 ID=1 CCNUM=4 CCMEXP=1 CCYEXP=2" + capture).output,
            "Unknown Status");
        std::string calls = cc3Calls();
        // A record ends in the flag and a line feed, so the second character from the end is the
        // flag of the latest call.
        EXPECT_EQ(calls[calls.size() - 2], f.flag);
    }
}

// Keeps three failures apart: the module reports failure (3420), the module cannot be loaded
// (3450), and the module loads but lacks the entry (3460).
TEST_F(Payment, Cc3ModuleFailures) {
    Store store;
    const std::string tag = "ipay SERVER=cc3 AMOUNT=1 ID=1 CCNUM=4 CCMEXP=1 CCYEXP=2";
    setCc3(0, 0);
    EXPECT_EQ(RunTag(PayTag, store, tag).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "3420");
    // By default the module beside the engine library: there is none here.
    Change([&](EngineSettings& s) { s.cc3Module.clear(); });
    EXPECT_EQ(RunTag(PayTag, store, tag).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "3450");
    Change([&](EngineSettings& s) { s.cc3Module = dir.file("none.so"); });
    EXPECT_EQ(RunTag(PayTag, store, tag).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "3450");
    EXPECT_EQ(Var(store, "i_errortext"), "Error Initializing Payment System");
    Change([&](EngineSettings& s) { s.cc3Module = FAKE_CC3_NO_ENTRY; });
    EXPECT_EQ(RunTag(PayTag, store, tag).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "3460");
    // The Store is shared by these runs, so this also shows that the text left by 3450 is replaced
    // and does not linger.
    EXPECT_EQ(Var(store, "i_errortext"), "");
}

TEST_F(Payment, MissingValuesAndNegativeAmounts) {
    // Values of blanks alone count as missing. The last case has an unknown server as well as no
    // CCYEXP and still gives 710, so missing values are found before the server name is judged.
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"ipay SERVER=cc3 ID=1 CCNUM=4 CCMEXP=1 CCYEXP=2", "710"},
        {"ipay SERVER=cc3 AMOUNT=1 ID=1 CCNUM=\"   \" CCMEXP=1 CCYEXP=2", "710"},
        {"ipay SERVER=cc3 AMOUNT=1 ID=1 CCNUM=4 CCMEXP=\" \" CCYEXP=2", "710"},
        {"ipay SERVER=cc3 AMOUNT=1 CCNUM=4 CCMEXP=1 CCYEXP=2", "710"},
        {"ipay SERVER=nowhere AMOUNT=1 ID=1 CCNUM=4 CCMEXP=1", "710"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Store store;
        EXPECT_EQ(RunTag(PayTag, store, c.text).result, 0);
        EXPECT_EQ(Var(store, "i_error"), c.error);
    }
    const std::string card = " SECRET=s AMOUNT=-3 ID=1 CCNUM=4 CCMEXP=1 CCYEXP=2";
    // The peers would answer with success, so a failure here can only come from the tag refusing
    // the amount.
    for (const std::string& path : everyPath("HTTP/1.0 200 OK\n\nMStatus=success")) {
        SCOPED_TRACE(path);
        Store store;
        TagRun run = RunTag(PayTag, store, "ipay " + path + card);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(Var(store, "i_error"), "3420");
        EXPECT_EQ(Var(store, "i_errortext"), "Invalid or Missing Payment Parameters");
    }
    EXPECT_FALSE(gotAny("cyber"));
    EXPECT_FALSE(gotAny("pca"));
    // An empty folder shows that the icver path stopped before writing a request file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("icv")));
    EXPECT_EQ(kitCalls(), "");
    EXPECT_EQ(cc3Calls(), "");
}

TEST_F(Payment, TheTraceHoldsNoCardDataOrSecrets) {
    Change([&](EngineSettings& s) {
        s.diaglog = true;
        s.diaglogpath = dir.file("diag.log");
    });
    // The reply repeats the card number in its body, so a trace that copied bodies would give it
    // away. The X-Echo header is harmless and is expected in the log.
    std::vector<std::string> paths =
        everyPath("HTTP/1.0 200 OK\nX-Echo: fine\n\nMStatus=success&echo=4111111111111111");
    Child watcher({"/usr/bin/python3", PayPeers(), "icver", dir.file("icv"), "1", "0", write("answer", "Y"),
                   dir.file("req")});
    // The watcher must be on the folder before the first payment, or the icver path could run with
    // nobody to answer it.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(dir.file("icv/watching")); }));
    const std::string card =
        " SECRET=Sekrit77 CRYPTOKEY=Keyzz9 AMOUNT=12.5 ID=1 CCNUM=4111111111111111 "
        "CCMEXP=11 CCYEXP=33 ADDRESS=Street9";
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        Store store;
        EXPECT_EQ(RunTag(PayTag, store, "ipay " + path + card).output, "Success");
    }
    std::string log = ReadFile(dir.file("diag.log"));
    // These two finds show that the trace was really written; without them the searches below
    // would pass on an empty log.
    EXPECT_NE(log.find("ipay done"), std::string::npos);
    EXPECT_NE(log.find("X-Echo: fine"), std::string::npos);
    // Derived forms are searched too: 11 and 33 joined in either order, and 1250, which is 12.5 in
    // cents.
    for (const char* secret : {"4111", "11/33", "1133", "3311", "Sekrit77", "Keyzz9", "Street9", "1250"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
}

}  // namespace
}  // namespace vexil::net
