/*
 * Drives the POP tags against a real dovecot that serves a small maildir from a temporary folder.
 * A page opens a session with ipop, which outputs the message count, then reads headers or whole
 * messages, and ends it with /ipop or by the store being freed. The session belongs to the store,
 * so each block with its own Store is one mailbox visit, and deletions show in the count of the
 * next visit. Refused input is checked through i_error, the number of open connections, and a
 * final count of the messages left.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "engine/core/block.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/connection.h"
#include "engine/tags-net/io/tests/net_peers.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

// The To header is folded over two lines and one body line starts with a dot, the two places where
// a POP client has to rework what it receives.
const char kFirst[] = "Subject: hello\r\nTo: a@x,\r\n b@x\r\n\r\nline\r\n.dot\r\n";

// dovecot serving one maildir of three messages to user "u", password "p".
struct Dovecot {
    TempDir dir;
    int port = ClosedLoopbackPort();
    // 600 characters with a dot in front: long enough to show a line cut short, and POP3 doubles
    // that dot in transit.
    std::string longLine = "." + std::string(599, 'a');
    std::unique_ptr<Peer> peer;

    Dovecot() {
        namespace fs = std::filesystem;
        ::chmod(dir.path.c_str(), 0755);
        // A maildir needs cur, new and tmp; base takes dovecot's own runtime files.
        for (const char* sub : {"mail/cur", "mail/new", "mail/tmp", "base"})
            fs::create_directories(dir.file(sub));
        // The tests expect the messages as 1, 2 and 3 in the order of these file names.
        std::ofstream(dir.file("mail/cur/1000000001.a.test:2,"), std::ios::binary) << kFirst;
        std::ofstream(dir.file("mail/cur/1000000002.b.test:2,"), std::ios::binary) << "Subject: long\r\n\r\n"
                                                                                   << longLine << "\r\n";
        std::ofstream(dir.file("mail/cur/1000000003.c.test:2,"), std::ios::binary)
            << "Subject: third\r\n\r\nx\r\n";
        std::ofstream(dir.file("passwd")) << "u:{PLAIN}p\n";
        // As root the mail belongs to dovecot's own user; otherwise everything runs as us.
        bool root = ::geteuid() == 0;
        const passwd* mailUser = root ? ::getpwnam("dovecot") : ::getpwuid(::geteuid());
        if (!mailUser) return;
        // Started as root, dovecot runs its login processes under a separate user, dovenull.
        // Without root it cannot switch users, so both roles fall to the current one.
        std::string loginUser = root ? "dovenull" : mailUser->pw_name;
        std::string internalUser = mailUser->pw_name;
        if (root)
            for (auto& entry : fs::recursive_directory_iterator(dir.file("mail")))
                ::chown(entry.path().c_str(), mailUser->pw_uid, mailUser->pw_gid);
        // The recursive walk covers what is inside mail but not the folder itself, which needs its
        // owner changed too.
        if (root) ::chown(dir.file("mail").c_str(), mailUser->pw_uid, mailUser->pw_gid);
        // Several settings let the server run from a test: the empty chroot lines because chroot
        // needs root, first_valid_uid = 0 because the mail's owner may have a low uid, and no
        // failure delay so that the wrong-password case answers at once. Paths point into the
        // temporary folder, away from an installed dovecot.
        std::ofstream(dir.file("dovecot.conf"))
            << "protocols = pop3\nlisten = 127.0.0.1\nbase_dir = " << dir.file("base")
            << "\nstate_dir = " << dir.file("base") << "\nlog_path = " << dir.file("dovecot.log")
            << "\nssl = no\ndisable_plaintext_auth = no\nauth_mechanisms = plain\nauth_failure_delay = 0\n"
            << "default_login_user = " << loginUser << "\ndefault_internal_user = " << internalUser
            << "\nfirst_valid_uid = 0\nmail_location = maildir:" << dir.file("mail")
            << "\npassdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u "
            << dir.file("passwd") << "\n}\nuserdb {\n  driver = static\n  args = uid=" << mailUser->pw_uid
            << " gid=" << mailUser->pw_gid << " home=" << dir.path
            << "\n}\nservice pop3-login {\n  chroot =\n  inet_listener pop3 {\n"
            << "    address = 127.0.0.1\n    port = " << port << "\n  }\n}\nservice anvil {\n  chroot =\n}\n"
            << "service imap-login {\n  chroot =\n}\n";
        // The -F option keeps dovecot in the foreground. Otherwise the started process would fork
        // and exit, and Peer would hold the wrong pid to stop.
        peer = std::make_unique<Peer>(
            std::vector<std::string>{"dovecot", "-F", "-c", dir.file("dovecot.conf")}, port);
    }
    std::string login(const std::string& extra = "") const {
        return "ipop HOST=127.0.0.1 UID=u PWORD=p PORT=" + std::to_string(port) + extra;
    }
};

struct Pop : ::testing::Test {
    ErrorTables tables;
    Dovecot dovecot;
    void SetUp() override {
        RegisterNetTags();
        ASSERT_TRUE(dovecot.peer->ready()) << ReadFile(dovecot.dir.file("dovecot.log"));
    }
};

// Three visits in a row must count 3, 2 and 1 messages: the first two each delete one.
TEST_F(Pop, HeadersFetchAndDelete) {
    {
        Store store;
        TagRun count = RunTag(PopTag, store, dovecot.login());
        ASSERT_EQ(count.result, 1) << Var(store, "i_error") << ReadFile(dovecot.dir.file("dovecot.log"));
        EXPECT_EQ(count.output, "3");
        // Planted to show that reading headers first clears i_pop_ variables left by an earlier
        // message.
        block_revise(store, "i_pop_stale", "x");
        EXPECT_EQ(RunTag(PopHeaderTag, store, "ipopheader").result, 1) << Var(store, "i_error");
        EXPECT_EQ(Var(store, "i_pop_Subject"), " hello");
        // The fold, CR LF and a blank, collapses to the single blank between the two addresses.
        EXPECT_EQ(Var(store, "i_pop_To"), " a@x, b@x");
        // The size is that of the whole message in bytes, headers and line ends included.
        EXPECT_EQ(Var(store, "i_pop_size"), std::to_string(std::strlen(kFirst)));
        EXPECT_FALSE(IsBlock(store, "i_pop_stale"));

        // Without NUM this returns the message whose headers were just read, so ipopheader does
        // not step past it. With no DELETE attribute the fetch also marks it for deletion.
        TagRun whole = RunTag(PopFetchTag, store, "ipopfetch");
        EXPECT_EQ(whole.result, 1) << Var(store, "i_error");
        // The output starts with a blank and CR LF ahead of the message itself, and .dot is back
        // to one dot.
        EXPECT_EQ(whole.output, std::string(" \r\n") + kFirst);
        // HTML=true puts <br> after each line end, here after the empty line and after the long
        // one. DELETE=false keeps message 2 for the next visit.
        TagRun body = RunTag(PopFetchTag, store, "ipopfetch NUM=2 HEADERS=false HTML=true DELETE=false");
        EXPECT_EQ(body.output, " \r\n\r\n<br>" + dovecot.longLine + "\r\n<br>");
        TagRun kept = RunTag(PopFetchTag, store, "ipopfetch NUM=3 DELETE=no MESSAGE=m");
        EXPECT_EQ(kept.output, "");
        EXPECT_EQ(Var(store, "m"), " \r\nSubject: third\r\n\r\nx\r\n");
        EXPECT_EQ(RunTag(PopEndTag, store, "/ipop").result, 1);
        // Ending a session that has already ended is a success too, so a page may close twice.
        EXPECT_EQ(RunTag(PopEndTag, store, "/ipop").result, 1);
    }
    {
        Store store;
        EXPECT_EQ(RunTag(PopTag, store, dovecot.login()).output, "2");
        // LOAD=false returns no text but still deletes, which the last count of 1 proves. Message
        // 1 is now the long one, since numbers are given afresh at each login.
        EXPECT_EQ(RunTag(PopFetchTag, store, "ipopfetch NUM=1 LOAD=false").output, "");
        // The page leaves the session open: freeing the store ends it with QUIT.
    }
    // Checked after the block closes, because the connection lasts as long as the store that holds
    // it.
    EXPECT_EQ(ConnectionCount(), 0u);
    Store store;
    EXPECT_EQ(RunTag(PopTag, store, dovecot.login()).output, "1");
}

TEST_F(Pop, NumbersSequenceAndRefusedInput) {
    Store store;
    // Without an open session there is nothing to read from, which is error 810.
    EXPECT_EQ(RunTag(PopHeaderTag, store, "ipopheader").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "810");
    ASSERT_EQ(RunTag(PopTag, store, dovecot.login()).output, "3");
    // Only three messages exist. The failure also ends the session, so the next fetch gives 810
    // and no connection stays open.
    EXPECT_EQ(RunTag(PopFetchTag, store, "ipopfetch NUM=4").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "1930");
    EXPECT_EQ(RunTag(PopFetchTag, store, "ipopfetch").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "810");
    EXPECT_EQ(ConnectionCount(), 0u);
    // The first two rows put a line break into the login, where the rest would travel as a command
    // of its own. The last three have no session, yet report 800 or 710 instead of 810: attributes
    // are checked before the session is looked for.
    struct Case {
        std::string tag;
        const char* error;
    } cases[] = {
        {"ipop HOST=127.0.0.1 UID=u PWORD=\"p\r\nDELE 1\" PORT=" + std::to_string(dovecot.port), "740"},
        {"ipop HOST=127.0.0.1 UID=\"u\nx\" PWORD=p PORT=" + std::to_string(dovecot.port), "740"},
        {"ipop HOST=127.0.0.1 UID=u PWORD=wrong PORT=" + std::to_string(dovecot.port), "1920"},
        {"ipop HOST=127.0.0.1 UID=u PORT=" + std::to_string(dovecot.port), "710"},
        {"ipop HOST=127.0.0.1 UID=u PWORD=p PORT=" + std::to_string(ClosedLoopbackPort()), "1900"},
        {"ipopfetch NUM=0", "800"},
        {"ipopfetch DELETE=\"\"", "710"},
        {"ipopheader NUM=-1", "800"},
    };
    for (const Case& c : cases) {
        // rfind with position 0 is a prefix test. The plain ipop tag has to be the fallback, since
        // its name also begins the two longer ones.
        TagHandler handler = c.tag.rfind("ipopfetch", 0) == 0    ? PopFetchTag
                             : c.tag.rfind("ipopheader", 0) == 0 ? PopHeaderTag
                                                                 : PopTag;
        EXPECT_EQ(RunTag(handler, store, c.tag).result, 0) << c.tag;
        EXPECT_EQ(Var(store, "i_error"), c.error) << c.tag;
    }
    // The wrong-password row did reach the server, so its connection has to be closed on the way
    // out.
    EXPECT_EQ(ConnectionCount(), 0u);
    // The refused tags deleted nothing: all three messages remain.
    EXPECT_EQ(RunTag(PopTag, store, dovecot.login()).output, "3");
}

}  // namespace
}  // namespace vexil::net
