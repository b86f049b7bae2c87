/*
 * Tests the directory tags against a real slapd with a small database of its own, and against
 * Python peers that stop answering. Each test opens an alias in a Store and passes tag text to the
 * handlers, then checks result, output, i_error and i_ldaperrortext. Within a test the steps build
 * on each other: a search sets up the entries that the later tags walk, and a failed operation
 * removes the alias, so the test opens it again. The stalling peers show that a call without an
 * answer ends in a time-out.
 */
#include <gtest/gtest.h>
#include <ldap.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/core/block.h"
#include "engine/core/settings.h"
#include "engine/core/tests/support.h"
#include "engine/tags-net/io/tests/net_peers.h"
#include "engine/tags-net/ldap/ldap_tags.h"
#include "platform/testsupport/run.h"

namespace vexil::net {
namespace {

using namespace vexil::net::test;

// Established connections whose local end is the port (the server's side).
int ServerConnections(int port) { return SocketsOnPort(port, "01"); }

// A slapd of its own: an mdb database under dc=t with three people, the
// first with two mail values.
struct Ldap : ::testing::Test {
    ErrorTables tables;
    TempDir dir;
    int port = ClosedLoopbackPort();
    // Declared after dir, so it is destroyed before the directory that holds its database.
    std::unique_ptr<Peer> slapd;

    void SetUp() override {
        RegisterLdapTags();
        // The database directory has to exist before slapadd opens it.
        std::filesystem::create_directory(dir.file("db"));
        // The stream is a temporary, so the file is written out and closed at the end of this
        // statement, before slapadd reads it.
        std::ofstream(dir.file("slapd.conf"))
            << "include /etc/ldap/schema/core.schema\n"
               "include /etc/ldap/schema/cosine.schema\n"
               "include /etc/ldap/schema/inetorgperson.schema\n"
               "pidfile "
            << dir.file("slapd.pid")
            << "\n"
               "modulepath /usr/lib/ldap\nmoduleload back_mdb\n"
               "database mdb\nsuffix \"dc=t\"\nrootdn \"cn=admin,dc=t\"\nrootpw secret\n"
               "maxsize 10485760\ndirectory "
            << dir.file("db") << "\n";
        std::ofstream ldif(dir.file("data.ldif"));
        // The root entry comes first because the people below it need a parent.
        ldif << "dn: dc=t\nobjectClass: dcObject\nobjectClass: organization\ndc: t\no: t\n\n";
        for (const char* uid : {"ann", "bob", "cid"}) {
            ldif << "dn: uid=" << uid << ",dc=t\nobjectClass: inetOrgPerson\nuid: " << uid << "\ncn: " << uid
                 << "\nsn: " << uid << "\nmail: " << uid << "@t\n";
            // Only ann has two mail values, which the walk over values and the value count rely
            // on.
            if (std::string(uid) == "ann") ldif << "mail: a@t\n";
            ldif << "\n";
        }
        // Closed by hand, since the stream would otherwise keep its last bytes until SetUp
        // returns, after slapadd has read the file.
        ldif.close();
        // The data is loaded offline, before the server takes over the database. The captured
        // output is shown if loading fails.
        const talvern::test::RunResult load =
            talvern::test::Run({"slapadd", "-q", "-f", dir.file("slapd.conf"), "-l", dir.file("data.ldif")});
        ASSERT_EQ(load.status, 0) << load.out;
        // The -d option keeps slapd in the foreground even with level 0, so the process started
        // here is the server itself.
        slapd = std::make_unique<Peer>(
            std::vector<std::string>{"/usr/sbin/slapd", "-f", dir.file("slapd.conf"), "-h",
                                     "ldap://127.0.0.1:" + std::to_string(port) + "/", "-d", "0"},
            port);
        ASSERT_TRUE(slapd->ready());
    }

    // The second argument replaces the password part, so passing an empty text leaves CRED out
    // altogether.
    std::string open(const char* alias = "d", const std::string& more = "CRED=secret") const {
        return std::string("iLDAP ALIAS=") + alias + " HOST=127.0.0.1 PORT=" + std::to_string(port) +
               " DN=\"cn=admin,dc=t\" " + more;
    }
};

TEST_F(Ldap, SearchesByScopeAndWalksEntriesAttributesAndValues) {
    Store store;
    ASSERT_EQ(RunTag(LdapOpenTag, store, open()).result, 1) << Var(store, "i_error");
    // The tree holds dc=t and three people below it. A whole subtree therefore counts 4, one level
    // 3, and the base alone 1, or 0 when the filter asks for a person. The mixed-case scope shows
    // that case does not matter.
    struct {
        const char* scope;
        const char* filter;
        const char* count;
    } const cases[] = {
        {"subtree", "(objectClass=person)", "3"}, {"SubTree", "(objectClass=*)", "4"},
        {"sub", "(objectClass=*)", "1"},  // too short to name the subtree
        {"onelevel", "(objectClass=*)", "3"},     {"base", "(objectClass=person)", "0"},
    };
    for (const auto& c : cases) {
        TagRun run = RunTag(LdapSearchTag, store,
                            std::string("iLDAPSearch ALIAS=d BASE=\"dc=t\" SCOPE=") + c.scope + " FILTER=\"" +
                                c.filter + "\"");
        EXPECT_EQ(run.result, 1) << c.scope << " " << Var(store, "i_error");
        EXPECT_EQ(run.output, c.count) << c.scope;
    }

    ASSERT_EQ(
        RunTag(LdapSearchTag, store, "iLDAPSearch ALIAS=d BASE=dc=t SCOPE=subtree FILTER=(uid=*)").output,
        "3");
    // No attribute has been chosen yet, so there are no values to count, although the search found
    // entries.
    EXPECT_EQ(RunTag(LdapGetValueCountTag, store, "iLDAPGetValueCount ALIAS=d").output, "0");
    EXPECT_EQ(RunTag(LdapGetEntryTag, store, "iLDAPGetEntry ALIAS=d INDEX=1 EMPTY=e").output, "uid=ann,dc=t");
    EXPECT_EQ(Var(store, "e"), "false");
    // Without INDEX each call goes one entry on from the last, here from ann to bob and then cid.
    EXPECT_EQ(RunTag(LdapGetEntryTag, store, "iLDAPGetEntry ALIAS=d EMPTY=e").output, "uid=bob,dc=t");
    EXPECT_EQ(RunTag(LdapGetEntryTag, store, "iLDAPGetEntry ALIAS=d EMPTY=e").output, "uid=cid,dc=t");
    // The fourth entry does not exist. That is a success with empty output, and only the EMPTY
    // variable tells the page.
    TagRun past = RunTag(LdapGetEntryTag, store, "iLDAPGetEntry ALIAS=d EMPTY=e");
    EXPECT_EQ(past.result, 1);
    EXPECT_EQ(past.output, "");
    EXPECT_EQ(Var(store, "e"), "true");

    ASSERT_EQ(RunTag(LdapGetEntryTag, store, "iLDAPGetEntry ALIAS=d INDEX=1").output, "uid=ann,dc=t");
    // The name is matched without regard to case, and the output is the server's spelling.
    EXPECT_EQ(RunTag(LdapGetAttrNameTag, store, "iLDAPGetAttrName ALIAS=d NAME=MAIL EMPTY=e").output, "mail");
    EXPECT_EQ(Var(store, "e"), "false");
    EXPECT_EQ(RunTag(LdapGetValueCountTag, store, "iLDAPGetValueCount ALIAS=d").output, "2");
    // The two values come in turn without INDEX. The third call stands at position 3 of 2 and
    // reports the end.
    EXPECT_EQ(RunTag(LdapGetAttrValueTag, store, "iLDAPGetAttrValue ALIAS=d EMPTY=v").output, "ann@t");
    EXPECT_EQ(RunTag(LdapGetAttrValueTag, store, "iLDAPGetAttrValue ALIAS=d EMPTY=v").output, "a@t");
    EXPECT_EQ(Var(store, "v"), "false");
    TagRun done = RunTag(LdapGetAttrValueTag, store, "iLDAPGetAttrValue ALIAS=d EMPTY=v");
    EXPECT_EQ(done.result, 1);
    EXPECT_EQ(done.output, "");
    EXPECT_EQ(Var(store, "v"), "true");
    // An INDEX leads back after the end was passed.
    EXPECT_EQ(RunTag(LdapGetAttrValueTag, store, "iLDAPGetAttrValue ALIAS=d INDEX=1").output, "ann@t");

    // Attributes by number, then onwards from the one chosen last.
    EXPECT_EQ(RunTag(LdapGetAttrNameTag, store, "iLDAPGetAttrName ALIAS=d INDEX=2").output, "uid");
    EXPECT_EQ(RunTag(LdapGetAttrNameTag, store, "iLDAPGetAttrName ALIAS=d").output, "cn");
    EXPECT_EQ(RunTag(LdapGetAttrNameTag, store, "iLDAPGetAttrName ALIAS=d NAME=jpegPhoto EMPTY=e").output,
              "");
    EXPECT_EQ(Var(store, "e"), "true");
    EXPECT_EQ(RunTag(LdapCloseTag, store, "/iLDAP ALIAS=d").result, 1);
    // The first close removed the alias, so the second finds none and reports 750.
    EXPECT_EQ(RunTag(LdapCloseTag, store, "/iLDAP ALIAS=d").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "750");
}

TEST_F(Ldap, FilterValuesFromVariablesMatchOnlyThemselves) {
    // The length 8 is given because the text ends in a zero byte that belongs to the value;
    // without it the string would stop at c.
    EXPECT_EQ(EscapeFilterValue(std::string("a*(b)\\c\0", 8)), "a\\2a\\28b\\29\\5cc\\00");
    Store store;
    ASSERT_EQ(RunTag(LdapOpenTag, store, open()).result, 1) << Var(store, "i_error");
    // With its star escaped, the second value looks for a uid that is literally a star and finds
    // none, where a bare star would match all three people. The third would close its own test and
    // open another. The double equals sign asks for full resolution, under which tag text in a
    // value must stay plain text; bob shows that an ordinary value still matches there.
    struct {
        const char* value;
        const char* filter;
        const char* count;
    } const cases[] = {
        {"ann", "FILTER=(uid=:u)", "1"},           {"*", "FILTER=(uid=:u)", "0"},
        {"ann)(uid=*", "FILTER=(|(uid=:u))", "0"}, {"<iEQ NAME=x VALUE=1>*", "FILTER==(uid=:u)", "0"},
        {"bob", "FILTER==(uid=:u)", "1"},
    };
    for (const auto& c : cases) {
        // All rounds use the same alias, which works because a search that finds nothing is no
        // failure and leaves it open.
        block_revise(store, "u", c.value);
        TagRun run = RunTag(LdapSearchTag, store,
                            std::string("iLDAPSearch ALIAS=d BASE=dc=t SCOPE=subtree ") + c.filter);
        EXPECT_EQ(run.result, 1) << c.value << " " << Var(store, "i_error");
        EXPECT_EQ(run.output, c.count) << c.value;
    }
}

TEST_F(Ldap, ChangesTheDirectoryAndDropsTheAliasOnAFailure) {
    Store store;
    ASSERT_EQ(RunTag(LdapOpenTag, store, open()).result, 1) << Var(store, "i_error");
    // The add tag sends a single attribute, so the entry is named by that one, its object class.
    // The leading space lets the text be appended to a tag.
    const std::string entry = " DN=\"objectClass=locality,dc=t\"";
    EXPECT_EQ(RunTag(LdapAddEntryTag, store, "iLDAPAddEntry ALIAS=d TYPE=objectClass VALUE=locality" + entry)
                  .result,
              1)
        << Var(store, "i_ldaperrortext");
    // A failed change closes the alias: the next tag on it finds none.
    EXPECT_EQ(RunTag(LdapAddEntryTag, store, "iLDAPAddEntry ALIAS=d TYPE=objectClass VALUE=locality" + entry)
                  .result,
              0);
    // Adding has a code of its own, 5240, while the other changes report 5230.
    EXPECT_EQ(Var(store, "i_error"), "5240");
    EXPECT_EQ(Var(store, "i_ldaperrortext"), "Already exists");
    EXPECT_FALSE(IsBlock(store, "d"));
    EXPECT_EQ(RunTag(LdapSearchTag, store, "iLDAPSearch ALIAS=d BASE=dc=t FILTER=(uid=*)").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "750");
    // The failed add removed the alias, so the remaining steps need a new one.
    ASSERT_EQ(RunTag(LdapOpenTag, store, open()).result, 1);

    // The value here is added first because the rename below makes it the entry's name.
    EXPECT_EQ(RunTag(LdapModAttrTag, store, "iLDAPModAttr ALIAS=d MOD=add TYPE=l VALUE=here" + entry).result,
              1);
    EXPECT_EQ(
        RunTag(LdapModAttrTag, store, "iLDAPModAttr ALIAS=d MOD=add TYPE=description VALUE=x" + entry).result,
        1);
    EXPECT_EQ(
        RunTag(LdapModAttrTag, store, "iLDAPModAttr ALIAS=d MOD=replace TYPE=description VALUE=y" + entry)
            .result,
        1);
    // KEEP is left at its default of true, so the old name's value stays. That value is the object
    // class, which the entry cannot do without.
    EXPECT_EQ(RunTag(LdapModNameTag, store, "iLDAPModName ALIAS=d NAME=l=here" + entry).result, 1)
        << Var(store, "i_ldaperrortext");
    // SCOPE defaults to the base entry, so a count of 1 shows both that the new name exists and
    // that the replace put y in place of x.
    ASSERT_EQ(RunTag(LdapSearchTag, store, "iLDAPSearch ALIAS=d BASE=\"l=here,dc=t\" FILTER=(description=y)")
                  .output,
              "1");
    // Without VALUE the delete removes the whole attribute, so the presence filter that follows
    // finds nothing.
    EXPECT_EQ(
        RunTag(LdapModAttrTag, store, "iLDAPModAttr ALIAS=d MOD=delete TYPE=description DN=\"l=here,dc=t\"")
            .result,
        1);
    EXPECT_EQ(RunTag(LdapSearchTag, store, "iLDAPSearch ALIAS=d BASE=\"l=here,dc=t\" FILTER=(description=*)")
                  .output,
              "0");
    EXPECT_EQ(RunTag(LdapDeleteEntryTag, store, "iLDAPDeleteEntry ALIAS=d DN=\"l=here,dc=t\"").result, 1);
    // A base that does not exist is a failed search, 5220, and not a count of 0. It drops the
    // alias too, hence the open after it.
    EXPECT_EQ(RunTag(LdapSearchTag, store, "iLDAPSearch ALIAS=d BASE=\"l=here,dc=t\" FILTER=(l=*)").result,
              0);
    EXPECT_EQ(Var(store, "i_error"), "5220");
    EXPECT_EQ(Var(store, "i_ldaperrortext"), "No such object");
    ASSERT_EQ(RunTag(LdapOpenTag, store, open()).result, 1);
    EXPECT_EQ(RunTag(LdapDeleteEntryTag, store, "iLDAPDeleteEntry ALIAS=d DN=\"uid=nobody,dc=t\"").result, 0);
    EXPECT_EQ(Var(store, "i_error"), "5230");
}

TEST_F(Ldap, OpeningFailures) {
    Store store;
    // Alias a stays open throughout: the first case needs it as a duplicate, and the end of the
    // test checks that it survived.
    ASSERT_EQ(RunTag(LdapOpenTag, store, open("a")).result, 1);
    // An empty libraryText means that the text is not compared. Leaving out CRED and giving it
    // empty end alike, with a text set on the client side. The last three cases each lack a
    // required attribute and stop at 710 before any connection.
    struct {
        std::string tag;
        const char* error;
        std::string libraryText;
    } const cases[] = {
        {open("a"), "790", ""},
        {open("b", "CRED="), "5210", "Inappropriate authentication"},
        {open("b", ""), "5210", "Inappropriate authentication"},
        {open("b", "CRED=wrong"), "5210", ldap_err2string(LDAP_INVALID_CREDENTIALS)},
        {open("b", "CRED=secret AUTH=kb41"), "5210", ldap_err2string(LDAP_AUTH_METHOD_NOT_SUPPORTED)},
        {"iLDAP ALIAS=b HOST=127.0.0.1 DN=x CRED=y PORT=" + std::to_string(ClosedLoopbackPort()), "5200", ""},
        {"iLDAP ALIAS=b HOST=\"127.0.0.1/x?\" DN=x CRED=y", "5200", ""},
        {"iLDAP HOST=127.0.0.1 DN=x", "710", ""},
        {"iLDAP ALIAS=b DN=x", "710", ""},
        {"iLDAP ALIAS=b HOST=127.0.0.1", "710", ""},
    };
    for (const auto& c : cases) {
        // Cleared each round so that the text of an earlier case cannot satisfy this one.
        block_revise(store, "i_ldaperrortext", "");
        EXPECT_EQ(RunTag(LdapOpenTag, store, c.tag).result, 0) << c.tag;
        EXPECT_EQ(Var(store, "i_error"), c.error) << c.tag;
        if (!c.libraryText.empty()) {
            EXPECT_EQ(Var(store, "i_ldaperrortext"), c.libraryText) << c.tag;
        }
        // A failed open must not leave an alias behind, or the next case for b would report 790.
        EXPECT_FALSE(IsBlock(store, "b")) << c.tag;
    }
    // The first connection is still open and bound.
    EXPECT_EQ(RunTag(LdapSearchTag, store, "iLDAPSearch ALIAS=a BASE=dc=t FILTER=(objectClass=*)").output,
              "1");
    // The handlers are called directly and read only the attributes, so a made-up tag name will
    // do. Each has to report the unknown alias itself.
    for (TagHandler handler :
         {LdapGetEntryTag, LdapGetAttrNameTag, LdapGetAttrValueTag, LdapGetValueCountTag}) {
        block_revise(store, "i_error", "");
        EXPECT_EQ(RunTag(handler, store, "x ALIAS=zz").result, 0);
        EXPECT_EQ(Var(store, "i_error"), "750");
    }
}

TEST_F(Ldap, AnAliasLeftOpenIsUnboundWithTheRequest) {
    // Connections are compared with a starting count, so others that the server already has do not
    // matter.
    int before = ServerConnections(port);
    {
        Store store;
        ASSERT_EQ(RunTag(LdapOpenTag, store, open()).result, 1);
        // The server sees a connection come and go in its own time, so both counts are polled.
        ASSERT_TRUE(WaitFor([&] { return ServerConnections(port) == before + 1; }));
    }
    EXPECT_TRUE(WaitFor([&] { return ServerConnections(port) == before; }));
}

// silent: accepts and never answers; bind: answers every bind with success
// and then falls silent.
const char kStallingDirectory[] = R"(
import socket, sys, threading, time
mode, port = sys.argv[1], int(sys.argv[2])
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(64)
def serve(c):
    try:
        if mode == "bind":
            data = c.recv(4096)
            at = 2 + (data[1] & 0x7f if data[1] & 0x80 else 0)
            msgid = data[at:at + 2 + data[at + 1]]
            body = b"\x0a\x01\x00\x04\x00\x04\x00"
            op = b"\x61" + bytes([len(body)]) + body
            c.sendall(b"\x30" + bytes([len(msgid) + len(op)]) + msgid + op)
        while c.recv(4096):
            pass
    except OSError:
        pass
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

TEST(LdapStall, EveryCallOfASilentDirectoryTimesOut) {
    ErrorTables tables;
    RegisterLdapTags();
    // One peer is silent from the start and stalls the bind. The other lets the bind through, so
    // that the later operations are the ones that stall.
    int silent = ClosedLoopbackPort(), binding = ClosedLoopbackPort();
    Peer quiet({"/usr/bin/python3", "-c", kStallingDirectory, "silent", std::to_string(silent)}, silent);
    // Its reply repeats the message number of the request, because the client library matches
    // answers to requests by that number.
    Peer bind({"/usr/bin/python3", "-c", kStallingDirectory, "bind", std::to_string(binding)}, binding);
    ASSERT_TRUE(quiet.ready() && bind.ready());
    // One second keeps the test short, as each case below waits for its whole time-out.
    vexil::test::ScopedSettings second([](EngineSettings& s) { s.ldapTimeoutSeconds = 1; });
    auto open = [](int port) {
        return "iLDAP ALIAS=d HOST=127.0.0.1 PORT=" + std::to_string(port) +
               " DN=\"cn=admin,dc=t\" CRED=secret";
    };
    Store store;
    EXPECT_EQ(RunTag(LdapOpenTag, store, open(silent)).result, 0);
    // The peer does accept the connection, so the failure belongs to the bind, 5210, and not to
    // the connect, 5200.
    EXPECT_EQ(Var(store, "i_error"), "5210");
    EXPECT_EQ(Var(store, "i_ldaperrortext"), ldap_err2string(LDAP_TIMEOUT));
    EXPECT_FALSE(IsBlock(store, "d"));

    // Each operation that talks to the directory appears with its own error code. None needs real
    // data, since no answer comes.
    struct Case {
        TagHandler handler;
        const char* tag;
        const char* error;
    } const cases[] = {
        // TIMEOUT=0 sets no limit of its own: the common one still holds.
        {LdapSearchTag, "iLDAPSearch ALIAS=d BASE=dc=t FILTER=(uid=*) TIMEOUT=0", "5220"},
        {LdapSearchTag, "iLDAPSearch ALIAS=d BASE=dc=t FILTER=(uid=*) TIMEOUT=1", "5220"},
        {LdapModAttrTag, "iLDAPModAttr ALIAS=d DN=uid=ann,dc=t MOD=add TYPE=mail VALUE=x@t", "5230"},
        {LdapModNameTag, "iLDAPModName ALIAS=d DN=uid=ann,dc=t NAME=uid=amy", "5230"},
        {LdapAddEntryTag, "iLDAPAddEntry ALIAS=d DN=uid=new,dc=t TYPE=uid VALUE=new", "5240"},
        {LdapDeleteEntryTag, "iLDAPDeleteEntry ALIAS=d DN=uid=ann,dc=t", "5230"},
    };
    for (const Case& c : cases) {
        block_revise(store, "i_ldaperrortext", "");
        // The time-out of the round before dropped the alias, so each round opens it again, and
        // this also proves that the name was free.
        ASSERT_EQ(RunTag(LdapOpenTag, store, open(binding)).result, 1)
            << c.tag << " " << Var(store, "i_error");
        EXPECT_EQ(RunTag(c.handler, store, c.tag).result, 0) << c.tag;
        EXPECT_EQ(Var(store, "i_error"), c.error) << c.tag;
        // The text shows that the wait ran out and that no other failure produced the same error
        // code.
        EXPECT_EQ(Var(store, "i_ldaperrortext"), ldap_err2string(LDAP_TIMEOUT)) << c.tag;
        EXPECT_FALSE(IsBlock(store, "d")) << c.tag;
    }
}

}  // namespace
}  // namespace vexil::net
