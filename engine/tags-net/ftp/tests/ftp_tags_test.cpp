/*
 * Runs the FTP tag handlers against Python peers on the loopback address and checks the results,
 * the i_error variable, the files at both ends and what the peer wrote down. Two fixtures build on
 * FtpBase: Ftp serves a real folder for the ordinary round trips, while FakeFtp plays back
 * scripted replies to produce answers a real server would seldom give. In both, the peer must be
 * ready before the first tag runs. The stall test starts its own peer, and PortLine is tested
 * without any network.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/ftp/ftp_client.h"
#include "engine/tags-net/ftp/ftp_tags.h"
#include "engine/tags-net/io/tests/net_peers.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

std::string FtpPeers() { return std::string(VEXIL_FTP_TEST_DIR) + "/ftp_peers.py"; }

// Members are destroyed in reverse order, so the server object goes before the folder it works in.
// The port is chosen before the server starts, so the tag text and the server's arguments agree on
// it.
struct FtpBase : ::testing::Test {
    ErrorTables tables;
    TempDir dir;
    int port = ClosedLoopbackPort();
    std::unique_ptr<Peer> server;
    void SetUp() override {
        RegisterFtpTags();
        // Local paths must lie under a registered root; others fail with 940.
        AddFileRoot(dir.path.c_str());
    }
    void TearDown() override { ClearFileRoots(); }
    std::string open(const std::string& more = "UID=u PWORD=p") const {
        return "iFTP ALIAS=f HOST=127.0.0.1 PORT=" + std::to_string(port) + " " + more;
    }
    TagRun action(Block* store, const std::string& attributes) {
        return RunTag(FtpActionTag, store, "iFTPaction ALIAS=f " + attributes);
    }
};

// pyftpdlib serving dir/root.
struct Ftp : FtpBase {
    void SetUp() override {
        FtpBase::SetUp();
        // The served folder lies in the test's own folder, so both ends of a transfer can be read
        // from disk.
        std::filesystem::create_directory(dir.file("root"));
        server = std::make_unique<Peer>(
            std::vector<std::string>{"/usr/bin/python3", FtpPeers(), "pyftpd", std::to_string(port),
                                     dir.file("root"), dir.file("server.log")},
            port);
        ASSERT_TRUE(server->ready());
    }
};

TEST_F(Ftp, TransfersFilesAndWorksOnFolders) {
    // The length is given because the text holds a zero byte, where a plain C string would stop.
    // The CR LF and the lone LF would show up a transfer that rewrites line ends.
    std::string bytes("a\0b\r\nc\n", 7);
    // Steps of 7 run through all 256 byte values, as 7 is odd. With the 7 bytes before them they
    // make 3007, more than PutFile can read in one chunk of 512.
    for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
    std::ofstream(dir.file("up"), std::ios::binary) << bytes;
    std::ofstream(dir.file("empty"), std::ios::binary).close();
    Store store;
    ASSERT_EQ(RunTag(FtpOpenTag, store, open()).result, 1) << Var(store, "i_error");
    EXPECT_EQ(action(store, "CMD=PUTF REMOTEPATH=up.bin LOCALPATH=" + dir.file("up")).result, 1);
    EXPECT_EQ(action(store, "CMD=getfile REMOTEPATH=up.bin LOCALPATH=" + dir.file("down")).result, 1);
    EXPECT_EQ(ReadFile(dir.file("down")), bytes);
    EXPECT_EQ(ReadFile(dir.file("root/up.bin")), bytes);
    // No byte is sent here: the first read gives 0 and the data connection is just closed.
    EXPECT_EQ(action(store, "CMD=STOR REMOTEPATH=empty.bin LOCALPATH=" + dir.file("empty")).result, 1);
    EXPECT_TRUE(std::filesystem::exists(dir.file("root/empty.bin")));

    TagRun print = action(store, "CMD=PRINTDIR");
    EXPECT_EQ(print.result, 1);
    EXPECT_EQ(print.output, "257 \"/\" is the current directory.");
    // Three letters match none of the four-letter words, so nothing is sent and the empty output
    // is a success.
    TagRun none = action(store, "CMD=PWD");
    EXPECT_EQ(none.result, 1);
    EXPECT_EQ(none.output, "");

    EXPECT_EQ(action(store, "CMD=MAKEDIR REMOTEPATH=sub").result, 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("root/sub")));
    EXPECT_EQ(action(store, "CMD=make REMOTEPATH=sub").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "2400");
    EXPECT_EQ(action(store, "CMD=CHANGEDIR REMOTEPATH=sub").result, 1);
    EXPECT_EQ(action(store, "CMD=PRIN").output, "257 \"/sub\" is the current directory.");
    EXPECT_EQ(action(store, "CMD=CHAN REMOTEPATH=/").result, 1);
    EXPECT_EQ(action(store, "CMD=CHAN REMOTEPATH=missing").result, 0);
    EXPECT_EQ(action(store, "CMD=REMOVEDIR REMOTEPATH=sub").result, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("root/sub")));
    EXPECT_EQ(action(store, "CMD=CHMOD MODES=600 REMOTEPATH=up.bin").result, 1);
    EXPECT_EQ(std::filesystem::status(dir.file("root/up.bin")).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(action(store, "CMD=LIST LOCALPATH=" + dir.file("list")).result, 1);
    EXPECT_NE(ReadFile(dir.file("list")).find("up.bin"), std::string::npos);
    EXPECT_EQ(action(store, "CMD=STAT REMOTEPATH=up.bin LOCALPATH=" + dir.file("stat")).result, 1);
    std::string stat = ReadFile(dir.file("stat"));
    EXPECT_EQ(stat.substr(0, 4), "213-") << stat;
    EXPECT_NE(stat.find("up.bin"), std::string::npos) << stat;

    // Refusals and a local file that cannot be made are failures; the session lives on.
    for (const std::string& refused : {"CMD=GETF REMOTEPATH=up.bin LOCALPATH=" + dir.file("no/such/folder"),
                                       "CMD=GETF REMOTEPATH=missing LOCALPATH=" + dir.file("never"),
                                       std::string("CMD=DELE REMOTEPATH=missing"),
                                       "CMD=PUTF REMOTEPATH=x LOCALPATH=" + dir.file("missing")}) {
        // Cleared each time, so that a code left by the case before cannot make this one pass.
        block_revise(store, "i_error", "");
        EXPECT_EQ(action(store, refused).result, 0) << refused;
        EXPECT_EQ(Var(store, "i_error"), "2400") << refused;
    }
    // Download had created this file and removed it again when the server refused.
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
    EXPECT_EQ(action(store, "CMD=DELE REMOTEPATH=up.bin").result, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.file("root/up.bin")));
    EXPECT_EQ(RunTag(FtpCloseTag, store, "/iFTP ALIAS=f").result, 1);
    EXPECT_EQ(RunTag(FtpCloseTag, store, "/iFTP ALIAS=f").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "750");
}

TEST_F(Ftp, RefusesUnfitValuesAndPathsOutsideTheRoots) {
    std::ofstream(dir.file("root/y")) << "keep";
    Store store;
    ASSERT_EQ(RunTag(FtpOpenTag, store, open()).result, 1) << Var(store, "i_error");
    // The rows expect 740 for a line break or a line too long, 940 for a local path outside the
    // roots and 710 for a missing attribute. "MKD " with 90 characters makes 94, above the 91
    // allowed.
    struct {
        std::string attributes;
        const char* error;
    } const cases[] = {
        {"CMD=MAKE REMOTEPATH=\"x\r\nDELE y\"", "740"},
        {"CMD=DELE REMOTEPATH=\"y\nz\"", "740"},
        {"CMD=CHMOD MODES=\"7\r\nDELE y\" REMOTEPATH=y", "740"},
        {"CMD=MAKE REMOTEPATH=" + std::string(90, 'd'), "740"},
        {"CMD=GETF REMOTEPATH=y LOCALPATH=/etc/x", "940"},
        {"CMD=LIST LOCALPATH=" + dir.file("../elsewhere"), "940"},
        {"CMD=MAKE", "710"},
        {"CMD=GETF REMOTEPATH=y", "710"},
        {"CMD=CHMOD REMOTEPATH=y", "710"},
        {"REMOTEPATH=y", "710"},
    };
    for (const auto& c : cases) {
        block_revise(store, "i_error", "");
        EXPECT_EQ(action(store, c.attributes).result, 0) << c.attributes;
        EXPECT_EQ(Var(store, "i_error"), c.error) << c.attributes;
    }
    // The session is still in step, and nothing was deleted.
    EXPECT_EQ(action(store, "CMD=PRINTDIR").output, "257 \"/\" is the current directory.");
    EXPECT_TRUE(std::filesystem::exists(dir.file("root/y")));
    std::string log = ReadFile(dir.file("server.log"));
    // Finding PWD shows that the log does record commands; only then does the missing DELE prove
    // anything.
    EXPECT_NE(log.find("<- PWD"), std::string::npos) << log;
    EXPECT_EQ(log.find("DELE"), std::string::npos) << log;
}

TEST_F(Ftp, LoginAndSessionFailures) {
    Store store;
    // A block of another kind under an existing alias; it holds no object, so the tags must refuse
    // it by its kind.
    block_add_gen(store, "t", "TELN", nullptr);
    // Line breaks are caught by the handler before it connects, the long name only by Command, as
    // "USER " with 90 letters makes 95. Both end in 740.
    struct {
        std::string tag;
        const char* error;
    } const cases[] = {
        {open("UID=u PWORD=wrong"), "2400"},
        {"iFTP ALIAS=f HOST=127.0.0.1 UID=u PWORD=p PORT=" + std::to_string(ClosedLoopbackPort()), "2400"},
        {open("UID=\"u\r\nDELE y\" PWORD=p"), "740"},
        {open("UID=u PWORD=p ACCT=\"a\nb\""), "740"},
        {open("UID=" + std::string(90, 'u') + " PWORD=p"), "740"},
        {open("PWORD=p"), "710"},
        {open("UID=u"), "710"},
        {"iFTP HOST=127.0.0.1 UID=u PWORD=p", "710"},
    };
    for (const auto& c : cases) {
        block_revise(store, "i_error", "");
        EXPECT_EQ(RunTag(FtpOpenTag, store, c.tag).result, 0) << c.tag;
        EXPECT_EQ(Var(store, "i_error"), c.error) << c.tag;
        EXPECT_FALSE(IsBlock(store, "f")) << c.tag;
    }
    for (const char* tag :
         {"iFTPaction ALIAS=t CMD=PRINTDIR", "iFTPaction ALIAS=none CMD=PRINTDIR", "/iFTP ALIAS=t"}) {
        block_revise(store, "i_error", "");
        EXPECT_EQ(RunTag(tag[0] == '/' ? FtpCloseTag : FtpActionTag, store, tag).result, 0) << tag;
        EXPECT_EQ(Var(store, "i_error"), "750") << tag;
    }
    // The missing command is noticed before the alias is looked up, hence 710 and not 750.
    EXPECT_EQ(RunTag(FtpActionTag, store, "iFTPaction ALIAS=t").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "710");
}

// A control server that says what the script says.
struct FakeFtp : FtpBase {
    // The script is written before the peer starts and maps a command word to its reply. In the
    // raw strings \r\n stays as escapes, which the JSON reader turns into the line end. The peer
    // puts the commands it receives into the file named record.
    void start(const std::string& script) {
        std::ofstream(dir.file("script.json")) << script;
        server = std::make_unique<Peer>(
            std::vector<std::string>{"/usr/bin/python3", FtpPeers(), "fake", std::to_string(port),
                                     dir.file("script.json"), dir.file("record")},
            port);
        ASSERT_TRUE(server->ready());
    }
};

TEST_F(FakeFtp, RepliesOfSeveralLinesAreReadWhole) {
    // The indented 211 must not end the STAT reply, and the inner line without a code must not
    // either. CWD gets 500, so XCWD is tried; its 550 ends the matter.
    start(R"({"greeting": "220-one\r\n220-two\r\n220 three\r\n", "USER": "331 pass\r\n", "PASS": "230 in\r\n",
              "STAT": "211-Status\r\nplain inner line\r\n 211 indented\r\n211 End\r\n",
              "PWD": "257 \"/fake\"\r\n", "CWD": "500 no\r\n", "XCWD": "550 nor that\r\n"})");
    Store store;
    ASSERT_EQ(RunTag(FtpOpenTag, store, open()).result, 1) << Var(store, "i_error");
    EXPECT_EQ(action(store, "CMD=STAT REMOTEPATH=x LOCALPATH=" + dir.file("stat")).result, 1);
    EXPECT_EQ(ReadFile(dir.file("stat")), "211-Status\r\nplain inner line\r\n 211 indented\r\n211 End\r\n");
    EXPECT_EQ(action(store, "CMD=PRINTDIR").output, "257 \"/fake\"");
    EXPECT_EQ(action(store, "CMD=CHAN REMOTEPATH=d").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "2400");
    EXPECT_EQ(ReadFile(dir.file("record")), "USER u\nPASS p\nSTAT x\nPWD\nCWD d\nXCWD d\n");
}

// A reply of lines without end is read no further than the request's
// budget. STAT is never a failure: its file holds what was read, no more
// than the budget.
TEST_F(FakeFtp, AReplyIsReadNoFurtherThanTheBudget) {
    std::string lines;
    // Each line takes 42 bytes with its CR LF, so 100000 of them make 4.2 million, about four
    // times the budget of 1 << 20. The doubled backslashes leave the escapes for the JSON reader.
    for (int i = 0; i < 100000; ++i) lines += "211-a line of a status that does not end\\r\\n";
    start(R"({"greeting": "220 hi\r\n", "USER": "331 pass\r\n", "PASS": "230 in\r\n", "STAT": ")" + lines +
          R"(211 End\r\n"})");
    vexil::test::ScopedSettings small([](EngineSettings& s) { s.requestMemory = 1 << 20; });
    Store store;
    RequestBudget request;
    ASSERT_EQ(RunTag(FtpOpenTag, store, open()).result, 1) << Var(store, "i_error");
    action(store, "CMD=STAT REMOTEPATH=x LOCALPATH=" + dir.file("stat"));
    const std::string kept = ReadFile(dir.file("stat"));
    EXPECT_GT(kept.size(), 0u);
    EXPECT_LE(kept.size(), 1u << 20);
    EXPECT_EQ(kept.find("211 End"), std::string::npos);
}

TEST_F(FakeFtp, TransfersThatEndBadlyAreFailures) {
    // Both transfers get their preliminary reply and move their bytes; only the closing replies,
    // 426 and 552, tell of the failure.
    start(R"({"greeting": "220 hi\r\n", "USER": "331 pass\r\n", "PASS": "230 in\r\n", "TYPE": "200 ok\r\n",
              "PORT": "200 ok\r\n", "RETR": "150 here\r\n", "RETR-data": "part", "RETR-end": "426 broken\r\n",
              "STOR": "150 send\r\n", "STOR-end": "552 no room\r\n", "PWD": "257 \"/\"\r\n"})");
    std::ofstream(dir.file("up")) << "upload";
    Store store;
    ASSERT_EQ(RunTag(FtpOpenTag, store, open()).result, 1) << Var(store, "i_error");
    EXPECT_EQ(action(store, "CMD=GETF REMOTEPATH=r LOCALPATH=" + dir.file("down")).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "2400");
    EXPECT_EQ(ReadFile(dir.file("down")), "part");
    block_revise(store, "i_error", "");
    EXPECT_EQ(action(store, "CMD=PUTF REMOTEPATH=s LOCALPATH=" + dir.file("up")).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "2400");
    EXPECT_EQ(ReadFile(dir.file("record.stor")), "upload");
    // An answer to PWD, and not a leftover reply, shows that both closing replies were read.
    EXPECT_EQ(action(store, "CMD=PRINTDIR").output, "257 \"/\"");
}

TEST_F(FakeFtp, DataComesOnlyFromTheServersAddress) {
    // The other connection offers "evil"; AcceptData must drop it and go on waiting for the
    // server's own.
    start(R"({"greeting": "220 hi\r\n", "USER": "331 pass\r\n", "PASS": "230 in\r\n", "TYPE": "200 ok\r\n",
              "PORT": "200 ok\r\n", "RETR": "150 here\r\n", "RETR-intruder": "evil", "RETR-data": "good",
              "RETR-end": "226 done\r\n"})");
    Store store;
    ASSERT_EQ(RunTag(FtpOpenTag, store, open()).result, 1) << Var(store, "i_error");
    EXPECT_EQ(action(store, "CMD=GETF REMOTEPATH=r LOCALPATH=" + dir.file("down")).result, 1);
    EXPECT_EQ(ReadFile(dir.file("down")), "good");
}

TEST_F(FakeFtp, AnAccountWhenAskedAndNoSecretsInTheTrace) {
    // 332 falls under value 3 like 331, which makes Connect send ACCT after PASS.
    start(
        R"({"greeting": "220 hi\r\n", "USER": "331 pass\r\n", "PASS": "332 account\r\n", "ACCT": "230 in\r\n"})");
    vexil::test::ScopedSettings trace([&](EngineSettings& e) {
        e.diaglog = true;
        e.diaglogpath = dir.file("diag.log");
    });
    Store store;
    ASSERT_EQ(RunTag(FtpOpenTag, store, open("UID=u PWORD=s3cr3t ACCT=acc9")).result, 1)
        << Var(store, "i_error");
    EXPECT_EQ(ReadFile(dir.file("record")), "USER u\nPASS s3cr3t\nACCT acc9\n");
    std::string log = ReadFile(dir.file("diag.log"));
    // Shows that the trace was written, without which the two checks below would pass on an empty
    // log.
    EXPECT_NE(log.find("PASS ****"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
    EXPECT_EQ(log.find("acc9"), std::string::npos) << log;
}

TEST_F(FakeFtp, AUserAcceptedWithoutPasswordIsNoLogin) {
    // Connect takes only 3 as the answer to USER, so 230 fails and FtpOpenTag connects a second
    // time.
    start(R"({"greeting": "220 hi\r\n", "USER": "230 come in\r\n"})");
    Store store;
    EXPECT_EQ(RunTag(FtpOpenTag, store, open()).result, 0);
    EXPECT_EQ(Var(store, "i_error"), "2400");
    // Two attempts, and no password sent.
    EXPECT_EQ(ReadFile(dir.file("record")), "USER u\nUSER u\n");
}

TEST(FtpStall, AGreetingThatNeverEndsEndsAtTheTagsDeadline) {
    ErrorTables tables;
    RegisterFtpTags();
    // A greeting line that grows by a byte every 50 ms and never ends: no
    // single wait is long, only the tag's deadline stops it.
    const char drip[] = R"(
import socket, sys, threading, time
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen(8)
def serve(c):
    try:
        c.sendall(b"220-")
        while True:
            c.sendall(b"a")
            time.sleep(0.05)
    except OSError:
        pass
while True:
    threading.Thread(target=serve, args=(s.accept()[0],), daemon=True).start()
)";
    int port = ClosedLoopbackPort();
    Peer peer({"/usr/bin/python3", "-c", drip, std::to_string(port)}, port);
    ASSERT_TRUE(peer.ready());
    // At a byte every 50 ms, one second lets in some 20 bytes, far below the 4000 at which
    // ReadLine would stop by itself.
    vexil::test::ScopedSettings second([](EngineSettings& s) { s.netDeadlineSeconds = 1; });
    Store store;
    // Once the deadline has passed, WaitReady refuses at once, so the second attempt adds hardly
    // any time.
    EXPECT_EQ(
        RunTag(FtpOpenTag, store, "iFTP ALIAS=f HOST=127.0.0.1 UID=u PWORD=p PORT=" + std::to_string(port))
            .result,
        0);
    EXPECT_EQ(Var(store, "i_error"), "2400");
    EXPECT_FALSE(IsBlock(store, "f"));
}

TEST(FtpClient, PortLineHasUnsignedBytes) {
    EXPECT_EQ(ftp::PortLine(inet_addr("10.0.0.5"), 1025), "PORT 10,0,0,5,4,1");
    // 200, 128 and 255 would come out negative if the bytes were read as signed.
    EXPECT_EQ(ftp::PortLine(inet_addr("200.128.255.1"), 65535), "PORT 200,128,255,1,255,255");
}

}  // namespace
}  // namespace vexil::net
