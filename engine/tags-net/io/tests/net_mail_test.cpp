/*
 * Sends mail through the iMail and iFaxGate tags to an SMTP sink on loopback and reads back what
 * arrived. The sink writes one JSON line per message, holding the envelope and the text; tests
 * wait for the expected number of lines, undo the JSON escapes where line breaks matter, and
 * search the result. Failures are judged by the tag's result and by i_error in the store. Merge
 * rows come from hooks set for the whole process, and the fax domain from a registry placed in the
 * test's folder, so both must be put back after use. The last test calls the text helpers
 * directly.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "engine/core/block.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/mail_merge.h"
#include "engine/tags-net/io/net_util.h"
#include "engine/tags-net/io/smtp.h"
#include "engine/tags-net/io/tests/net_peers.h"
#include "platform/registry/registry.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

// Gives each test its own sink, port and record file, so message counts start from zero every
// time.
struct Mail : ::testing::Test {
    ErrorTables tables;
    TempDir dir;
    int port = ClosedLoopbackPort();
    std::unique_ptr<Peer> sink;
    void SetUp() override {
        RegisterNetTags();
        sink = SmtpSink(port, dir.file("mail"));
        ASSERT_TRUE(sink->ready());
    }
    // The row hooks are set without a store and outlive the test that set them; without this reset
    // a later QUERY would still find them.
    void TearDown() override { ResetMailMergeRows(); }
    // Begins with a space so that it can be appended straight after a tag's last attribute.
    std::string server() const { return " HOST=127.0.0.1 PORT=" + std::to_string(port); }
    // One JSON line per message the sink took.
    std::vector<std::string> messages(std::size_t wanted) { return RecordLines(dir.file("mail"), wanted); }
    // The sink's JSON text with its escapes for CR and LF read back.
    static std::string Unescape(std::string text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) {
                char c = text[++i];
                out += c == 'r' ? '\r' : c == 'n' ? '\n' : c;
            } else {
                out += text[i];
            }
        }
        return out;
    }
};

TEST_F(Mail, SendsOneMessageWithItsHeadersAndRecipients) {
    Store store;
    // The body runs up to the closing tag. Its second line starts with a dot, which SMTP treats
    // specially, and "after" shows where the page goes on: position must be 16, 8 characters of
    // body plus 8 of closing tag.
    std::string page = "hi\r\n.x\r\n</iMail>after";
    TagRun run = RunTag(MailTag, store,
                        "iMail ADDRESS=\"a@x, (c) b@x\" FROM=f@x SUBJECT=s OUTPUT=done" + server(), page);
    ASSERT_EQ(run.result, 1) << Var(store, "i_error");
    EXPECT_EQ(run.output, "done");
    EXPECT_EQ(page.substr(run.position), "after");
    auto sent = messages(1);
    ASSERT_EQ(sent.size(), 1u);
    std::string m = Unescape(sent[0]);
    // The comment "(c)" is removed for the envelope, where each recipient stands alone, while the
    // To header checked below keeps the text as the page wrote it.
    EXPECT_NE(m.find("\"rcpt\": [\"a@x\", \"b@x\"]"), std::string::npos) << m;
    EXPECT_NE(m.find("\"from\": \"f@x\""), std::string::npos) << m;
    // The line .x must arrive with its single dot: neither lost nor left doubled by SMTP's dot
    // stuffing.
    for (const char* line : {"\r\nTo: a@x, (c) b@x\r\n", "\r\nX-Mailer: <Dravik Vexil.DLL ver 2.15>\r\n",
                             "\r\nContent-Type: text/plain\r\n\r\nhi\r\n.x\r\n", "\r\nSubject: s\r\n",
                             "\r\nPriority: normal\r\n", "\r\nSender: f@x\r\n", "\r\nReply-To: f@x\r\n"})
        EXPECT_NE(m.find(line), std::string::npos) << line << "\n" << m;
    std::size_t date = m.find("Date: ");
    ASSERT_NE(date, std::string::npos);
    // Takes the five characters before the Date line's CR LF, which must be the zone of UTC,
    // whatever zone the machine is set to.
    EXPECT_EQ(m.substr(m.find("\r\n", date) - 5, 5), "+0000");
}

TEST_F(Mail, AttachesAFileFromThePageFolder) {
    Store store;
    // The values 0 to 199 include NUL, CR, LF and bytes above 127, so handling the file as a C
    // string or as text would change the encoded result.
    std::string bytes;
    for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i);
    std::ofstream(dir.file("report.txt"), std::ios::binary) << bytes;
    // i_path names the running page. The page file need not exist: its folder is what the relative
    // name report.txt is looked up in.
    block_revise(store, "i_path", dir.file("page.vx").c_str());
    TagRun run = RunTag(MailTag, store, "iMail TO=a@x FROM=f@x ATTACH=report.txt" + server(), "body</iMail>");
    ASSERT_EQ(run.result, 1) << Var(store, "i_error");
    auto sent = messages(1);
    ASSERT_EQ(sent.size(), 1u);
    std::string m = Unescape(sent[0]);
    std::string announce =
        "Content-type: Application/Octet-stream; name=\"report.txt\"; type=Unknown\r\n"
        "Content-transfer-encoding: BASE64\r\n\r\n";
    std::size_t at = m.find(announce);
    ASSERT_NE(at, std::string::npos) << m;
    std::string encoded = m.substr(at + announce.size());
    // The encoded part ends at the first empty line after the announcement, so what remains is the
    // Base64 text with its inner line breaks.
    encoded = encoded.substr(0, encoded.find("\r\n\r\n"));
    EXPECT_EQ(encoded, Base64Encode(bytes, true));
    EXPECT_NE(m.find("boundary=-----------------------------VexilBoundaryField\r\n"), std::string::npos);
    // MIME closes a multipart body with two dashes before the declared boundary and two after it,
    // so this line has to change along with the one above.
    EXPECT_NE(m.find("\r\n-------------------------------VexilBoundaryField--\r\n"), std::string::npos);
}

// A quote in the file's name stays inside the quoted parameter value.
TEST_F(Mail, AttachmentNamesAreQuotedStrings) {
    Store store;
    // The quote would end the name parameter early, and the rest would then read as a parameter
    // x=1.
    std::ofstream(dir.file("q\"uote;x=1.txt")) << "x";
    block_revise(store, "i_path", dir.file("page.vx").c_str());
    // Single quotes around the attribute let its value contain a double quote.
    TagRun run =
        RunTag(MailTag, store, "iMail TO=a@x FROM=f@x ATTACH='q\"uote;x=1.txt'" + server(), "b</iMail>");
    ASSERT_EQ(run.result, 1) << Var(store, "i_error");
    auto sent = messages(1);
    ASSERT_EQ(sent.size(), 1u);
    // The header must hold a backslash before the quote. JSON escapes both characters again, and
    // Unescape takes off that outer layer only.
    EXPECT_NE(
        Unescape(sent[0]).find("Application/Octet-stream; name=\"q\\\"uote;x=1.txt\"; type=Unknown\r\n"),
        std::string::npos)
        << sent[0];
}

TEST_F(Mail, FailuresErrorVariableAndRefusedLineBreaks) {
    Store store;
    int closed = ClosedLoopbackPort();
    std::string down = " HOST=127.0.0.1 PORT=" + std::to_string(closed);
    // With ERROR the tag reports trouble in the variable e and returns 1, so the page goes on;
    // position 9 is just past "x</iMail>". The same failure without ERROR, below, returns 0 and
    // sets i_error.
    TagRun soft = RunTag(MailTag, store, "iMail TO=a@x FROM=f@x ERROR=e" + down, "x</iMail>next");
    EXPECT_EQ(soft.result, 1);
    EXPECT_EQ(Var(store, "e"), "true");
    EXPECT_EQ(soft.position, 9u);
    TagRun hard = RunTag(MailTag, store, "iMail TO=a@x FROM=f@x" + down, "x</iMail>");
    EXPECT_EQ(hard.result, 0);
    EXPECT_EQ(Var(store, "i_error"), "1901");
    // The backup server takes what the first one could not.
    EXPECT_EQ(
        RunTag(MailTag, store,
               "iMail TO=a@x FROM=f@x ERROR=e SECHOST=127.0.0.1 HOST=127.0.0.2 PORT=" + std::to_string(port),
               "x</iMail>")
            .result,
        1);
    // The first run left e as "true" in this store, so a success has to write "false" and not just
    // leave the variable alone.
    EXPECT_EQ(Var(store, "e"), "false");
    // The 740 rows put a line break into the sender, recipient, subject and MYHOST, where it could
    // add an SMTP command or a header. The others lack a sender, lack a recipient, or name a QUERY
    // with no row source set.
    struct Case {
        const char* tag;
        const char* error;
    } cases[] = {
        {"iMail TO=a@x FROM=\"f@x\r\nRCPT TO: z@x\"", "740"},
        {"iMail TO=\"a@x\nb\" FROM=f@x", "740"},
        {"iMail TO=a@x FROM=f@x SUBJECT=\"s\r\nBcc: z@x\"", "740"},
        {"iMail TO=a@x FROM=f@x MYHOST=\"h\rx\"", "740"},
        {"iMail TO=a@x", "1943"},
        {"iMail FROM=f@x", "710"},
        {"iMail TO=a@x FROM=f@x QUERY=q", "170"},
    };
    for (const Case& c : cases) {
        // The working sink is named in each row, so a failure comes from the attributes and not
        // from the connection.
        EXPECT_EQ(RunTag(MailTag, store, c.tag + server(), "x</iMail>").result, 0) << c.tag;
        EXPECT_EQ(Var(store, "i_error"), c.error) << c.tag;
    }
    EXPECT_EQ(RunTag(MailTag, store, "iMail TO=a@x FROM=f@x HOST=\"\"", "x</iMail>").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "1920");
    // The one record is the message that went through the backup server; the refused tags added
    // none.
    EXPECT_EQ(messages(1).size(), 1u);
}

TEST_F(Mail, ARejectingGreetingStopsBeforeHelo) {
    int greetPort = ClosedLoopbackPort();
    // The greeting is passed with its \r\n spelled as backslash sequences, not as real line breaks
    // in the argument.
    Peer refuse({"/usr/bin/python3", PeerScript(), "greet", std::to_string(greetPort), "554 no\\r\\n",
                 dir.file("heard")},
                greetPort);
    ASSERT_TRUE(refuse.ready());
    Store store;
    EXPECT_EQ(RunTag(MailTag, store, "iMail TO=a@x FROM=f@x HOST=127.0.0.1 PORT=" + std::to_string(greetPort),
                     "x</iMail>")
                  .result,
              0);
    EXPECT_EQ(Var(store, "i_error"), "1910");
    // A 554 greeting turns the session away, so the client must not send even its HELO.
    EXPECT_EQ(ReadFile(dir.file("heard")), "");
}

int g_rows = 0;
int g_cleared = 0;
// Stands in for a query. Fetch type 2 restarts at row 1 and other types step on, so a full pass
// gives r1@x, r2@x, r3@x and then 0. The ending call leaves q_to as it was, which is why Clear has
// to remove it.
int ThreeRows(Block* store, const char*, int fetchType, bool) {
    g_rows = fetchType == 2 ? 1 : g_rows + 1;
    if (g_rows > 3) return 0;
    block_revise(store, "q_to", ("r" + std::to_string(g_rows) + "@x").c_str());
    return 1;
}
int Clear(Block* store, const char*) {
    ++g_cleared;
    block_delete(store, "q_to");
    return 1;
}

TEST_F(Mail, AMergeSendsOneMessagePerRow) {
    SetMailMergeRows({ThreeRows, Clear});
    Store store;
    TagRun run =
        RunTag(MailTag, store, "iMail TO=:q_to FROM=f@x QUERY=q OUTPUT=ok" + server(), "row</iMail>");
    EXPECT_EQ(run.result, 1) << Var(store, "i_error");
    // OUTPUT appears once for the whole merge, not once per message.
    EXPECT_EQ(run.output, "ok");
    auto sent = messages(3);
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(sent[i].find("\"rcpt\": [\"r" + std::to_string(i + 1) + "@x\"]"), std::string::npos)
            << sent[i];
    // The hook runs once, after the rows are used up, and takes the row variable out of the page's
    // store.
    EXPECT_EQ(g_cleared, 1);
    EXPECT_FALSE(IsBlock(store, "q_to"));
}

TEST_F(Mail, FaxGatewayAddresses) {
    ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1);
    winreg::Key key;
    // The gateway's domain is read from this key, which lives in the test's folder because of the
    // variable set above.
    ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion"),
              winreg::ERROR_SUCCESS);
    ASSERT_EQ(key.setString("FaxGateDomain", "fax.example"), winreg::ERROR_SUCCESS);
    Store store;
    TagRun fax =
        RunTag(FaxGateTag, store, "iFaxGate TO=5551234 ID=77 NOTIFY=both COVER=false FROM=f@x" + server(),
               "page one</iFaxGate>");
    EXPECT_EQ(fax.result, 1) << Var(store, "i_error");
    // The blanks around 42 must go before the address is built: it becomes tlx42, then the ID,
    // then OFFPK.
    TagRun telex =
        RunTag(FaxGateTag, store, "iFaxGate TO=\" 42 \" ID=9 TYPE=telex OFFPEAK=yes FROM=f@x" + server(),
               "shout</iFaxGate>");
    EXPECT_EQ(telex.result, 1) << Var(store, "i_error");
    auto sent = messages(2);
    ASSERT_EQ(sent.size(), 2u);
    // The parts follow the number in a fixed order: ID=77, then NTF.CAN from NOTIFY=both, then
    // NCOV from COVER=false.
    EXPECT_NE(sent[0].find("\"rcpt\": [\"5551234.ID=77.NTF.CAN.NCOV@fax.example\"]"), std::string::npos)
        << sent[0];
    EXPECT_NE(sent[1].find("\"rcpt\": [\"tlx42.ID=9.OFFPK@fax.example\"]"), std::string::npos) << sent[1];
    // A telex body is sent in capitals: "shout" was given.
    EXPECT_NE(sent[1].find("SHOUT"), std::string::npos);
    // A number of 163 digits is refused with a code of its own instead of being cut short, which
    // would address another recipient.
    TagRun tooLong =
        RunTag(FaxGateTag, store, "iFaxGate TO=" + std::string(163, '5') + " ID=77 FROM=f@x" + server(),
               "x</iFaxGate>");
    EXPECT_EQ(tooLong.result, 0);
    EXPECT_EQ(Var(store, "i_error"), "1944");
    EXPECT_EQ(RunTag(FaxGateTag, store, "iFaxGate TO=1" + server(), "x</iFaxGate>").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "710");
    ::unsetenv("TALVERN_REGISTRY");
}

TEST_F(Mail, FaxGatewayNeedsItsDomain) {
    ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1);
    // The registry folder is fresh and has no FaxGateDomain, so the address cannot be completed
    // and the tag fails although the mail server is up.
    Store store;
    TagRun fax =
        RunTag(FaxGateTag, store, "iFaxGate TO=5551234 ID=77 FROM=f@x" + server(), "page</iFaxGate>");
    EXPECT_EQ(fax.result, 0);
    EXPECT_EQ(Var(store, "i_error"), "1920");
    ::unsetenv("TALVERN_REGISTRY");
    // The sink took nothing before this message.
    ASSERT_EQ(RunTag(MailTag, store, "iMail TO=a@x FROM=f@x" + server(), "after</iMail>").result, 1);
    auto sent = messages(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("\"rcpt\": [\"a@x\"]"), std::string::npos) << sent[0];
}

TEST(MailText, RecipientsStuffingAndBase64) {
    EXPECT_EQ(CleanRecipients("a@x, (c) b@x"), "a@x, b@x");
    // The quoted name goes but the blank after it stays, and a parenthesis that never closes takes
    // the rest of the text and the blank before it.
    EXPECT_EQ(CleanRecipients("'Joe' j@x, (open"), " j@x,");
    // A dot is doubled at the start of a line, whether that line follows CR LF or a lone LF.
    EXPECT_EQ(StuffPart("a\r\n.b\n.c"), "a\r\n..b\n..c");
    // CR CR LF is treated by place: ahead of the first empty line it vanishes and joins a to b,
    // after it it becomes a plain CR LF.
    EXPECT_EQ(StuffPart("a\r\r\nb\r\n\r\nc\r\r\nd"), "ab\r\n\r\nc\r\nd");
    EXPECT_EQ(Base64Encode("", true), "");
    EXPECT_EQ(Base64Encode("u:p", false), "dTpw");
    std::string long40(40, 'a');
    std::string encoded = Base64Encode(long40, true);
    // Wrapped output breaks first after 4 characters. The 40 bytes make 14 groups, 56 characters,
    // so the second line holds the other 52 and its break sits at index 58.
    EXPECT_EQ(encoded.substr(0, 6), "YWFh\r\n");
    EXPECT_EQ(encoded.find("\r\n", 6), 6u + 52u);
    EXPECT_EQ(MailDateLine(0), "Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n");
}

}  // namespace
}  // namespace vexil::net
