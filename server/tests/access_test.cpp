// Access control and Basic authentication through the real server: address
// and host lists, realm users and groups, SSL-only areas, special URLs and
// publishing, with curl and raw connections from 127.0.0.1 and 127.0.0.2.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

// Starts with a newline, so fragments can be joined in any number and each header still stands on
// its own line. The key is relative to kConfigKey, and values appended afterwards belong to this
// section until the next call opens another.
std::string section(const std::string& key) { return std::string("\n[") + kConfigKey + "\\" + key + "]\n"; }

// Opens the key for one URL path under Access\Basic and fills in its two numbers. Order 1 applies
// the allow list first and then the deny list; order 0 does the reverse. The list applied last
// wins when both match, which the expected statuses below rely on.
std::string basic_entry(const std::string& path, unsigned options, unsigned order) {
    return section("Access\\Basic\\" + path) + reg_dword("Access Options", options) +
           reg_dword("Order", order);
}

// Writes one address list as a subkey of an entry, where list is "*allow" or "*deny". Values are
// named 0000, 0001 and so on; the fixed "000" prefix keeps names four characters long only up to
// ten items. An empty vector still yields an empty section, so callers that want no list must not
// call this.
std::string patterns(const std::string& path, const char* list, const std::vector<std::string>& items) {
    std::string s = section("Access\\Basic\\" + path + "\\" + list);
    for (size_t i = 0; i < items.size(); ++i) s += reg_sz("000" + std::to_string(i), items[i]);
    return s;
}

// Takes the whole key rather than just a path, unlike patterns(), so the same helper serves
// Access\Basic and Access\Publish entries. The realm is always Staff, whose users and groups
// start() defines.
std::string realm_list(const std::string& where, const std::vector<std::string>& items) {
    std::string s = section(where + "\\Staff");
    for (size_t i = 0; i < items.size(); ++i) s += reg_sz("000" + std::to_string(i), items[i]);
    return s;
}

class AccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // GTEST_SKIP only returns from this function, so a derived SetUp has to test IsSkipped()
        // before it goes on.
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    }
    // Builds the shared registry tree and documents, then starts the server. Settings made through
    // server, such as environment or limits, have to come before this call. A failed start ends
    // only this helper, because ASSERT_TRUE returns from the function it stands in; the calling
    // test carries on and reports further failures.
    void start(const std::string& extra = "") {
        std::string reg;
        // /a/ refuses everyone but 127.0.0.2; /a/b/ asks that client for a user.
        reg += basic_entry("/a", 0, 0) + patterns("/a", "*deny", {"all"}) +
               patterns("/a", "*allow", {"127.0.0.2"});
        reg += basic_entry("/a/b", 0, 0) + realm_list("Access\\Basic\\/a/b", {"user alice"});
        reg += basic_entry("/open", 0, 0) + patterns("/open", "*allow", {"10.*"});
        reg += basic_entry("/most", 0, 1) + patterns("/most", "*allow", {"all"}) +
               patterns("/most", "*deny", {"127.0.0.2"});
        // Option value 2 marks the area as SSL-only; a plain GET is redirected to the https port.
        reg += basic_entry("/ssl", 2, 0);
        // Option value 1 is the OR mode, in which an address or a user may suffice. With everyone
        // denied by address and no user listed, nothing is left to let a client in.
        reg += basic_entry("/or", 1, 0) + patterns("/or", "*deny", {"all"});
        // The order of this list matters. "ghost" has no account below, and "group gone" has no
        // key. Since it comes last, bob is found in editors before it is reached, while carol
        // matches nothing earlier and runs into it.
        reg +=
            basic_entry("/staff", 0, 0) +
            realm_list("Access\\Basic\\/staff", {"user des", "user ext", "user sha", "user yes", "user nopw",
                                                 "user ghost", "group editors", "group gone"});
        // Each account is stored with a differently shaped salt, so one login per user covers one
        // password form. nopw has an empty stored password and must never be let in. bob and carol
        // have valid passwords but are not named as users in the /staff list.
        reg += section("Authentication\\Basic\\Staff\\Users") +
               reg_sz("alice", password_hash("wonder", "ab")) + reg_sz("des", password_hash("d-pass", "xy")) +
               reg_sz("ext", password_hash("e-pass", "_J9..salt")) +
               reg_sz("sha", password_hash("s-pass", "$6$")) + reg_sz("yes", password_hash("y-pass", "$y$")) +
               reg_sz("nopw", "") + reg_sz("bob", password_hash("b-pass", "$y$")) +
               reg_sz("carol", password_hash("c-pass", "ab"));
        // Group members are the value names; the data stays empty. This membership is bob's only
        // way into /staff.
        reg += section("Authentication\\Basic\\Staff\\Groups\\editors") + reg_sz("bob", "");
        // Appended last, so a test can add entries or repeat a key of the tree above with other
        // values.
        reg += extra;
        server.add_reg(reg);
        server.put("docs/a/b/x.txt", "inner");
        server.put("docs/a/y.txt", "outer");
        server.put("docs/open/x.txt", "open");
        server.put("docs/most/x.txt", "most");
        server.put("docs/ssl/x.txt", "secure");
        server.put("docs/or/x.txt", "or");
        server.put("docs/staff/x.txt", "staff");
        // The file really exists under this name, so the 400 expected for it comes from the check
        // on the name and not from a missing document.
        server.put("docs/progra~1/x.txt", "short");
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why << server.file("abort.log") << server.file("logs/server.log");
    }
    // Sends one raw request on a connection of its own, so no login state carries over between
    // calls. A non-empty from sets the client's source address, which is what the address lists
    // judge.
    HttpResponse ask(const std::string& request, const std::string& from = "") {
        RawConnection c;
        EXPECT_TRUE(c.connect(server.port(), from));
        c.send(request);
        return c.read_response(8000);
    }
    std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    // Status code and headers of a curl request (-i), body after them.
    RunResult curl(std::vector<std::string> args) {
        // With -i curl prints the status line and headers ahead of the body; status_of() and the
        // header searches in r.out depend on it.
        args.insert(args.begin(), "-i");
        return run_curl(args);
    }
    // Reads the number after the first space: "HTTP/1.0 401 Access Denied" gives 401. Output
    // without a space, as when curl got no reply, gives 0, which no test expects. If curl prints
    // several responses, the first one counts.
    static int status_of(const RunResult& r) {
        const size_t sp = r.out.find(' ');
        return sp == std::string::npos ? 0 : std::atoi(r.out.c_str() + sp + 1);
    }

    QuendorServer server;
};

TEST_F(AccessTest, DeeperEntriesInheritTheAddressResultAndAskForUsers) {
    start();
    const RunResult challenged = curl({"--interface", "127.0.0.2", url("/a/b/x.txt")});
    EXPECT_EQ(status_of(challenged), 401) << challenged.out;
    EXPECT_NE(challenged.out.find("401 Access Denied"), std::string::npos) << challenged.out;
    EXPECT_NE(challenged.out.find("WWW-Authenticate: Basic realm=\"Staff\""), std::string::npos);
    const RunResult in = curl({"--interface", "127.0.0.2", "--user", "alice:wonder", url("/a/b/x.txt")});
    EXPECT_EQ(status_of(in), 200) << in.out;
    EXPECT_NE(in.out.find("inner"), std::string::npos);
    // The right password from the wrong address: the address verdict comes first, and the 403
    // carries no challenge because no login could change it.
    const RunResult far = curl({"--user", "alice:wonder", url("/a/b/x.txt")});
    EXPECT_EQ(status_of(far), 403) << far.out;
    EXPECT_EQ(far.out.find("WWW-Authenticate"), std::string::npos) << far.out;
    EXPECT_EQ(status_of(curl({url("/a/y.txt")})), 403);
    EXPECT_EQ(status_of(curl({"--interface", "127.0.0.2", url("/a/y.txt")})), 200);
}

TEST_F(AccessTest, AddressListsByOrder) {
    start();
    struct Case {
        const char* path;
        const char* from;
        int status;
    } cases[] = {
        {"/open/x.txt", "", 200},  // allow-only: the running result stays allowed
        {"/most/x.txt", "", 200},  // allow all, then deny 127.0.0.2
        {"/most/x.txt", "127.0.0.2", 403},
        {"/or/x.txt", "", 403},  // OR mode without users lets no denied client in
        {"/progra~1/x.txt", "", 400},
        {"/OPEN/x.txt", "", 404},     // case-free path match, case-sensitive file
        {"/most", "127.0.0.2", 403},  // the folder without its slash
    };
    // Raw requests are used so that each path reaches the server exactly as written in the table.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " from " + c.from);
        HttpResponse r = ask(std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n", c.from);
        EXPECT_EQ(r.status, c.status) << r.raw;
    }
    // The quotes in the message arrive as &quot; because the error page is HTML.
    EXPECT_NE(ask("GET /progra~1/x.txt HTTP/1.0\r\n\r\n")
                  .body.find("DOS &quot;short&quot; names not allowed in path."),
              std::string::npos);
}

TEST_F(AccessTest, HostPatternsCompareCaseAndNeedAConfirmedName) {
    // The entries below name hosts instead of addresses, so the server has to look up the client's
    // name.
    std::string reg = section("Logs") + reg_dword("DNSRevLookup", 1);
    // An exact pattern is compared with case: "LOCALHOST" does not match "localhost", and the
    // denial stands.
    reg += basic_entry("/upper", 0, 0) + patterns("/upper", "*deny", {"all"}) +
           patterns("/upper", "*allow", {"LOCALHOST"});
    reg += basic_entry("/lower", 0, 0) + patterns("/lower", "*deny", {"all"}) +
           patterns("/lower", "*allow", {"localhost"});
    // A pattern with a wildcard ignores case, so "LOCAL*" does match "localhost", unlike the exact
    // pattern above.
    reg += basic_entry("/wild", 0, 0) + patterns("/wild", "*deny", {"all"}) +
           patterns("/wild", "*allow", {"LOCAL*"});
    reg += basic_entry("/other", 0, 0) + patterns("/other", "*deny", {"all"}) +
           patterns("/other", "*allow", {"REMOTE*"});
    server.put("docs/upper/x.txt", "u");
    server.put("docs/lower/x.txt", "l");
    server.put("docs/wild/x.txt", "w");
    server.put("docs/other/x.txt", "o");
    start(reg);
    EXPECT_EQ(ask("GET /upper/x.txt HTTP/1.0\r\n\r\n").status, 403);
    EXPECT_EQ(ask("GET /lower/x.txt HTTP/1.0\r\n\r\n").status, 200);
    EXPECT_EQ(ask("GET /wild/x.txt HTTP/1.0\r\n\r\n").status, 200);
    EXPECT_EQ(ask("GET /other/x.txt HTTP/1.0\r\n\r\n").status, 403);
}

// Patterns with "*" and "?" in each place, exact ones, and both orders, from
// 127.0.0.1 and 127.0.0.2; "*" after a user entry asks for the user.
TEST_F(AccessTest, WildcardAddressPatternsAndOrders) {
    struct Entry {
        const char* path;
        unsigned order;  // 1 allow,deny; 0 deny,allow
        std::vector<std::string> allow, deny;
    } entries[] = {
        {"/w-deny127", 0, {}, {"127.*"}},         {"/w-allowall-deny10", 1, {"all"}, {"10.*"}},
        {"/w-q", 0, {"127.0.0.?"}, {"all"}},      {"/w-front", 0, {"*.0.0.2"}, {"all"}},
        {"/w-middle", 0, {"127.0.*.1"}, {"all"}}, {"/w-exact", 0, {"127.0.0.1"}, {"all"}},
        {"/w-ad", 1, {"127.*"}, {"*.2"}},         {"/w-da", 0, {"*.2"}, {"127.*"}},
        {"/w-none-ad", 1, {"10.*"}, {"11.*"}},    {"/w-none-da", 0, {"10.*"}, {"11.*"}},
    };
    std::string reg;
    for (const Entry& e : entries) {
        reg += basic_entry(e.path, 0, e.order);
        // A list without items is left out entirely, so the entry has no such key instead of an
        // empty one.
        if (!e.allow.empty()) reg += patterns(e.path, "*allow", e.allow);
        if (!e.deny.empty()) reg += patterns(e.path, "*deny", e.deny);
        server.put(std::string("docs") + e.path + "/x.txt", "x");
    }
    // Both clients pass the address lists here, so the remaining user entry decides: 401 without
    // credentials rather than 403.
    reg += basic_entry("/w-user", 0, 0) + patterns("/w-user", "*deny", {"all"}) +
           patterns("/w-user", "*allow", {"127.*"}) + realm_list("Access\\Basic\\/w-user", {"user alice"});
    server.put("docs/w-user/x.txt", "x");
    start(reg);
    struct Case {
        const char* path;
        int from1, from2;  // status from 127.0.0.1 and from 127.0.0.2
    } cases[] = {
        {"/w-deny127", 403, 403}, {"/w-allowall-deny10", 200, 200},
        {"/w-q", 200, 200},       {"/w-front", 403, 200},
        {"/w-middle", 200, 403},  {"/w-exact", 200, 403},
        {"/w-ad", 200, 403},      {"/w-da", 403, 200},
        {"/w-none-ad", 200, 200}, {"/w-none-da", 200, 200},
        {"/w-user", 401, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string request = std::string("GET ") + c.path + "/x.txt HTTP/1.0\r\n\r\n";
        EXPECT_EQ(ask(request).status, c.from1);
        EXPECT_EQ(ask(request, "127.0.0.2").status, c.from2);
    }
    EXPECT_EQ(status_of(curl({"--user", "alice:wonder", url("/w-user/x.txt")})), 200);
}

TEST_F(AccessTest, SslOnlyAreasRedirectAndRefusePublishing) {
    // The publishing entry needs the SSL option of its own; the one on the Access\Basic entry
    // covers reading.
    start(section("Access\\Publish\\/ssl") + reg_dword("Access Options", 2) +
          realm_list("Access\\Publish\\/ssl", {"user alice"}));
    // No such document exists under docs/ssl, so the redirect has to be decided before the file is
    // looked for. The escape, the parameter and the query must come back unchanged in Location.
    HttpResponse r = ask("GET /ssl/x%20y.txt;v=1?q=2 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(r.status, 302) << r.raw;
    EXPECT_EQ(r.header("Location"),
              "https://127.0.0.1:" + std::to_string(server.ssl_port()) + "/ssl/x%20y.txt;v=1?q=2");
    // An upload is refused instead of redirected. It carries no credentials and still gets 403,
    // not 401, so the SSL rule is applied before the user is asked for.
    HttpResponse put = ask("PUT /ssl/new.txt HTTP/1.0\r\nContent-length: 2\r\n\r\nhi");
    EXPECT_EQ(put.status, 403) << put.raw;
    EXPECT_NE(put.body.find("Publishing to this location requires a secure (SSL) connection."),
              std::string::npos);
}

TEST_F(AccessTest, SpecialUrlsOpenOnlyToTheirEntry) {
    // The default tree's entry for /~stats names 127.0.0.1; this one names 127.0.0.2.
    start(patterns("/~stats", "*allow", {"127.0.0.2"}));
    EXPECT_EQ(ask("GET /~stats HTTP/1.0\r\n\r\n", "127.0.0.2").status, 200);
    HttpResponse r = ask("GET /~stats HTTP/1.0\r\n\r\n");
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("Access to special URL /~stats denied by server configuration."),
              std::string::npos);
    EXPECT_EQ(ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n").status, 204);
    EXPECT_EQ(ask("POST /~zero-ctrs HTTP/1.0\r\n\r\n", "127.0.0.2").status, 403);
}

TEST_F(AccessTest, BasicUsersPasswordFormsAndGroups) {
    start();
    struct Case {
        const char* user;  // null: no credentials
        int status;
    } cases[] = {
        {nullptr, 401},         {"des:d-pass", 200}, {"ext:e-pass", 200}, {"sha:s-pass", 200},
        {"yes:y-pass", 200},    {"des:wrong", 401},  {"yes:", 401},       {"nopw:", 401},
        {"nopw:anything", 401}, {"ghost:x", 401},    {"bob:b-pass", 200}, {"carol:c-pass", 500},
        {"DES:d-pass", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "(none)");
        std::vector<std::string> args;
        if (c.user) args = {"--user", c.user};
        args.push_back(url("/staff/x.txt"));
        const RunResult r = curl(args);
        EXPECT_EQ(status_of(r), c.status) << r.out;
        // Every refusal must repeat the challenge, or a browser would not ask for the password
        // again.
        if (c.status == 401) {
            EXPECT_NE(r.out.find("WWW-Authenticate: Basic realm=\"Staff\""), std::string::npos) << r.out;
        }
    }
    // carol is in no group: the missing group key is a broken registry.
    const RunResult broken = curl({"--user", "carol:c-pass", url("/staff/x.txt")});
    EXPECT_NE(broken.out.find("Registry corrupted, failed to open group gone in realm Staff"),
              std::string::npos)
        << broken.out;
    // Never a password in the logs.
    EXPECT_EQ(server.file("logs/error.log").find("wrong"), std::string::npos);
    EXPECT_NE(server.file("logs/error.log").find("auth failed for user des in realm Staff"),
              std::string::npos);
}

// Four requests share one connection, so ask() cannot be used. The second sends no credentials and
// is served as the user of the first. The third brings a bad login, which must also drop the
// remembered user: the fourth, again without credentials, gets 401 and not des's access.
TEST_F(AccessTest, KeptConnectionsKeepTheirUserOnly) {
    start();
    const std::string good =
        "Authorization: Basic " + std::string("ZGVzOmQtcGFzcw==") + "\r\n";                    // des:d-pass
    const std::string other = "Authorization: Basic " + std::string("c2hhOndyb25n") + "\r\n";  // sha:wrong
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    // HTTP/1.0 closes after each reply unless the client asks for Keep-Alive, so every request
    // repeats the header.
    c.send("GET /staff/x.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n" + good + "\r\n");
    EXPECT_EQ(c.read_response().status, 200);
    c.send("GET /staff/x.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(c.read_response().status, 200);
    c.send("GET /staff/x.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n" + other + "\r\n");
    EXPECT_EQ(c.read_response().status, 401);
    c.send("GET /staff/x.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(c.read_response().status, 401);
    // The log line may be written after the reply has gone out, hence the wait instead of a single
    // read.
    EXPECT_TRUE(server.wait_for_text("logs/access.log", " des ["));
}

TEST_F(AccessTest, OverlongCredentialsAndNtlmAreRefused) {
    start();
    // Names and passwords of 64 characters have to end in an ordinary 401, not in a broken
    // connection or a server error.
    const std::string name(64, 'd');
    EXPECT_EQ(status_of(curl({"--user", name + ":d-pass", url("/staff/x.txt")})), 401);
    EXPECT_EQ(status_of(curl({"--user", "des:" + std::string(64, 'p'), url("/staff/x.txt")})), 401);
    // curl opens with an NTLM message. The server must answer with the Basic challenge alone and
    // not offer NTLM.
    const RunResult ntlm = curl({"--ntlm", "--user", "des:d-pass", url("/staff/x.txt")});
    EXPECT_EQ(status_of(ntlm), 401) << ntlm.out;
    EXPECT_EQ(ntlm.out.find("WWW-Authenticate: NTLM"), std::string::npos) << ntlm.out;
    EXPECT_NE(ntlm.out.find("WWW-Authenticate: Basic realm=\"Staff\""), std::string::npos) << ntlm.out;
}

// Adds nothing to the fixture; it only gives the publishing tests a suite name of their own. They
// use the Staff accounts from start().
class PublishTest : public AccessTest {};

TEST_F(PublishTest, PutAndDeleteWhereAnEntryAllows) {
    std::string reg;
    reg += section("Access\\Publish\\/pub") + reg_dword("Access Options", 0) +
           realm_list("Access\\Publish\\/pub", {"user des"});
    // Unlike /pub with options 0, this area lets a PUT create missing folders, as the upload to
    // /pub/exec/sub shows.
    reg += section("Access\\Publish\\/pub/exec") + reg_dword("Access Options", 0x180) +
           realm_list("Access\\Publish\\/pub/exec", {"user des"});
    // Maps a folder inside /pub as executable. Although des may publish to /pub, a PUT in here has
    // to be refused.
    reg += section("ShellExeMap") + reg_sz("/pub/cgi", server.docs() + "/pub/cgi");
    // The .keep files are there only to make the folders exist, since a PUT to /pub may not create
    // any.
    server.put("docs/pub/.keep", "");
    server.put("docs/pub/cgi/.keep", "");
    server.put("docs/pub/exec/.keep", "");
    start(reg);
    const std::vector<std::string> des = {"--user", "des:d-pass"};
    auto put = [&](const std::string& path, const std::vector<std::string>& who) {
        std::vector<std::string> a = who;
        a.insert(a.end(), {"-X", "PUT", "--data-binary", "content", url(path)});
        return curl(a);
    };
    // The steps build on each other: the first PUT creates the file and gets 201, the same PUT
    // again replaces it and gets 204, and the DELETE further down removes it.
    RunResult created = put("/pub/new.txt", des);
    EXPECT_EQ(status_of(created), 201) << created.out;
    EXPECT_NE(created.out.find("Location: " + url("/pub/new.txt")), std::string::npos) << created.out;
    EXPECT_EQ(ReadFile(server.docs() + "/pub/new.txt"), "content");
    EXPECT_EQ(status_of(put("/pub/new.txt", des)), 204);
    EXPECT_EQ(status_of(put("/pub/new.txt", {})), 401);
    EXPECT_EQ(status_of(put("/pub/new.txt", {"--user", "des:no"})), 401);

    // No publishing entry covers /x/, so valid credentials do not help and the answer is 403
    // rather than a challenge.
    RunResult none = put("/x/new.txt", des);
    EXPECT_EQ(status_of(none), 403);
    EXPECT_NE(none.out.find("Publishing to URL path &quot;/x/&quot; is not permitted."), std::string::npos)
        << none.out;
    RunResult exec = put("/pub/cgi/run.sh", des);
    EXPECT_EQ(status_of(exec), 403);
    EXPECT_NE(exec.out.find("PUT of executable content to this area is forbidden"), std::string::npos)
        << exec.out;
    RunResult folder = put("/pub/sub/new.txt", des);
    EXPECT_EQ(status_of(folder), 403);
    EXPECT_NE(folder.out.find("Creating (sub)directories is forbidden"), std::string::npos) << folder.out;
    EXPECT_EQ(status_of(put("/pub/exec/sub/new.txt", des)), 201);

    const RunResult del = curl({"--user", "des:d-pass", "-X", "DELETE", url("/pub/new.txt")});
    EXPECT_EQ(status_of(del), 204) << del.out;
    EXPECT_EQ(del.out.find("Date:"), std::string::npos) << del.out;
    struct stat st;
    EXPECT_NE(stat((server.docs() + "/pub/new.txt").c_str(), &st), 0);
    // The raw get of a published document needs the same check.
    EXPECT_EQ(status_of(curl({"-H", "Pragma: rawget", url("/pub/exec/sub/new.txt")})), 401);
    EXPECT_EQ(status_of(curl({"--user", "des:d-pass", "-H", "Pragma: rawget", url("/pub/exec/sub/new.txt")})),
              200);
}

TEST_F(PublishTest, UploadsReplaceTheDocumentOnlyWhenWhole) {
    // The limit is in bytes and inclusive: below, a body of 17 is refused and one of 16 accepted.
    // It has to be set before the server starts.
    server.set_dword("", "MaxUploadSize", 16);
    server.put("docs/pub/keep.txt", "keep");
    // Gives the document a recognisable mode, so the last check can tell that replacing it kept
    // the old permissions.
    chmod((server.docs() + "/pub/keep.txt").c_str(), 0640);
    start(section("Access\\Publish\\/pub") + reg_dword("Access Options", 0) +
          realm_list("Access\\Publish\\/pub", {"user des"}));
    const std::string des = "Authorization: Basic ZGVzOmQtcGFzcw==\r\n";  // des:d-pass
    // The client stops after 5 of 10 bytes.
    {
        RawConnection c;
        ASSERT_TRUE(c.connect(server.port()));
        c.send("PUT /pub/keep.txt HTTP/1.0\r\n" + des + "Content-length: 10\r\n\r\nshort");
        // Closes only the sending side. The server sees the body end after "short", 5 of the 10
        // announced bytes, while the client can still read until the server is finished.
        c.shutdown_write();
        c.receive_all(20000);
    }
    EXPECT_TRUE(server.wait_for_text("logs/error.log", "PUT URL /pub/keep.txt failed."))
        << server.file("logs/error.log");
    EXPECT_EQ(ReadFile(server.docs() + "/pub/keep.txt"), "keep");
    // Over the limit: refused before anything is written.
    HttpResponse big =
        ask("PUT /pub/keep.txt HTTP/1.0\r\n" + des + "Content-length: 17\r\n\r\n" + std::string(17, 'x'));
    EXPECT_EQ(big.status, 413) << big.raw;
    // The same refusal for a name that does not exist yet; the folder listing at the end proves
    // that no big.txt was left behind.
    big = ask("PUT /pub/big.txt HTTP/1.0\r\n" + des + "Content-length: 17\r\n\r\n" + std::string(17, 'x'));
    EXPECT_EQ(big.status, 413) << big.raw;
    EXPECT_EQ(ReadFile(server.docs() + "/pub/keep.txt"), "keep");
    // A whole body replaces the document and keeps its mode.
    const HttpResponse whole =
        ask("PUT /pub/keep.txt HTTP/1.0\r\n" + des + "Content-length: 16\r\n\r\n" + std::string(16, 'n'));
    EXPECT_EQ(whole.status, 204) << whole.raw;
    EXPECT_EQ(ReadFile(server.docs() + "/pub/keep.txt"), std::string(16, 'n'));
    struct stat st {};
    ASSERT_EQ(stat((server.docs() + "/pub/keep.txt").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with the setuid,
    // setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Nothing else is left in the folder.
    std::vector<std::string> names;
    if (DIR* d = opendir((server.docs() + "/pub").c_str())) {
        // Skips only "." and "..". Other names with a leading dot are collected, so a hidden
        // temporary file would fail the comparison below.
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")))
                names.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
}

// An upload whose write, sync or rename fails (a full disk, a failing device)
// leaves the document and the folder as they were and is not answered as done.
TEST_F(PublishTest, AnUploadThatCannotBeWrittenLeavesTheDocument) {
    // Each round makes a different step of saving the upload fail, so the document has to survive
    // at every stage.
    for (const char* fault : {"write@1:/pub/", "fsync@1:/pub/", "rename@1:/pub/"}) {
        SCOPED_TRACE(fault);
        // The server of the previous round must be down before the document is reset and the next
        // fault set, as the environment is handed over at start.
        server.stop();
        server.put("docs/pub/keep.txt", "keep");
        server.set_binary(QUENDOR_FAULTS_BIN);
        server.set_env("TALVERN_FAULT", fault);
        start(section("Access\\Publish\\/pub") + reg_dword("Access Options", 0) +
              realm_list("Access\\Publish\\/pub", {"user des"}));
        const std::string des = "Authorization: Basic ZGVzOmQtcGFzcw==\r\n";  // des:d-pass
        const HttpResponse r =
            ask("PUT /pub/keep.txt HTTP/1.0\r\n" + des + "Content-length: 8\r\n\r\nreplaced");
        // Any 5xx will do; what matters is that the client is not told the upload succeeded.
        EXPECT_GE(r.status, 500) << r.raw;
        EXPECT_EQ(ReadFile(server.docs() + "/pub/keep.txt"), "keep");
        // The reply may go out before the half-written file is removed.
        std::vector<std::string> names;
        // Polls for up to 200 times 50 ms, about ten seconds. The list is rebuilt on each pass, so
        // if the time runs out the check after the loop shows which files remained.
        for (int tries = 0; tries < 200; ++tries) {
            names.clear();
            if (DIR* d = opendir((server.docs() + "/pub").c_str())) {
                while (dirent* e = readdir(d))
                    if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                        names.push_back(e->d_name);
                closedir(d);
            }
            if (names == std::vector<std::string>{"keep.txt"}) break;
            usleep(50 * 1000);
        }
        EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
    }
}

// System accounts through PAM and file access under the client's account,
// against wrapped account and PAM databases: the machine's own stay untouched.
class SystemAccountTest : public AccessTest {
protected:
    void SetUp() override {
        AccessTest::SetUp();
        // The base SetUp may have skipped, which returns only from that call; without this line
        // the setup would go on for a test that will not run.
        if (IsSkipped()) return;
        if (geteuid() != 0) GTEST_SKIP() << "needs root to change a thread's file access rights";
        for (const char* f : {kPamWrapper, kNssWrapper, kPamMatrix})
            if (access(f, R_OK) != 0) GTEST_SKIP() << f << " is missing (libpam-wrapper, libnss-wrapper)";
        const std::string w = wrap.path();
        // alice has uid and gid 4321 here, the numbers the ownership check looks for. She belongs
        // to staffers only through the member list in the group file, so the /team entry tests a
        // supplementary group.
        write_file(w + "/passwd",
                   "root:x:0:0:root:/root:/bin/sh\nalice:x:4321:4321:Alice:/nonexistent:/bin/false\n");
        write_file(w + "/group", "root:x:0:\nalice:x:4321:\nstaffers:x:4400:alice\n");
        // Each line holds user, password and PAM service. The service has to equal the file name
        // under pam.d, or the login finds no match.
        write_file(w + "/matrix", "alice:secret:quendor\n");
        mkdir((w + "/pam.d").c_str(), 0755);
        write_file(w + "/pam.d/quendor", std::string("auth required ") + kPamMatrix + " passdb=" + w +
                                             "/matrix\naccount required " + kPamMatrix + " passdb=" + w +
                                             "/matrix\n");
        // Preloading puts the wrappers between the server and the C library; the variables below
        // point them at the files just written. All of this must be set before start(), which the
        // test body calls.
        server.set_env("LD_PRELOAD", std::string(kPamWrapper) + ":" + kNssWrapper);
        server.set_env("PAM_WRAPPER", "1");
        server.set_env("PAM_WRAPPER_SERVICE_DIR", w + "/pam.d");
        server.set_env("NSS_WRAPPER_PASSWD", w + "/passwd");
        server.set_env("NSS_WRAPPER_GROUP", w + "/group");
        // The sanitizer runtime must not insist on coming first, and refuses
        // the wrappers' deep binding of the C library.
        server.set_env("ASAN_OPTIONS", "verify_asan_link_order=0");
        server.set_env("NSS_WRAPPER_DISABLE_DEEPBIND", "1");
        server.set_env("UID_WRAPPER_DISABLE_DEEPBIND", "1");  // pam_wrapper reads this name
    }
    // Paths of the x86-64 Debian layout. Where the libraries live elsewhere, the check in SetUp
    // skips the tests instead of failing them.
    static constexpr const char* kPamWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
    static constexpr const char* kNssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
    static constexpr const char* kPamMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
    TempDir wrap{"quendor-wrap"};
};

TEST_F(SystemAccountTest, LogonGroupsAndWorkUnderTheAccount) {
    // The realm decides where accounts are looked up: this one goes to the system's accounts
    // through PAM, not to the users that start() puts in the registry. realm_list() always writes
    // Staff, so the keys are spelled out here.
    const std::string realm = "System Accounts";
    std::string reg =
        basic_entry("/sys", 0, 0) + section("Access\\Basic\\/sys\\" + realm) + reg_sz("0000", "user alice");
    reg += basic_entry("/team", 0, 0) + section("Access\\Basic\\/team\\" + realm) +
           reg_sz("0000", "group staffers");
    // Under options 0x10 the file is written as the logged-in account, so the new file must belong
    // to alice and not to root.
    reg += section("Access\\Publish\\/drop") + reg_dword("Access Options", 0x10) +
           section("Access\\Publish\\/drop\\" + realm) + reg_sz("0000", "user alice");
    server.put("docs/sys/x.txt", "system");
    server.put("docs/team/x.txt", "team");
    server.put("docs/drop/.keep", "");
    // The account must reach the folder: the test's root is its owner's only.
    for (const std::string& d : {server.root(), server.docs()}) chmod(d.c_str(), 0711);
    // The folder was made by the test running as root; alice needs write permission in it to
    // create her file.
    chmod((server.docs() + "/drop").c_str(), 0777);
    start(reg);
    char host[256] = "";
    // The buffer starts zeroed and one byte is held back, so the name stays terminated even if it
    // is cut short.
    gethostname(host, sizeof host - 1);
    std::string short_name = host;
    // Keeps the part before the first dot. For a name without one, find() returns npos and
    // substr() keeps it whole.
    short_name = short_name.substr(0, short_name.find('.'));
    struct Case {
        std::string user, path;
        int status;
    } cases[] = {
        {"alice:secret", "/sys/x.txt", 200},
        {"alice:wrong", "/sys/x.txt", 401},
        {"nobody-here:secret", "/sys/x.txt", 401},
        {short_name + "\\alice:secret", "/sys/x.txt", 200},
        {"OTHERDOMAIN\\alice:secret", "/sys/x.txt", 401},
        {"alice:secret", "/team/x.txt", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " " + c.path);
        const RunResult r = curl({"--user", c.user, url(c.path)});
        ASSERT_EQ(status_of(r), c.status)
            << r.out << r.err << server.output() << server.file("logs/server.log");
    }
    const RunResult put =
        curl({"--user", "alice:secret", "-X", "PUT", "--data-binary", "mine", url("/drop/mine.txt")});
    ASSERT_EQ(status_of(put), 201) << put.out << server.output();
    struct stat st {};
    ASSERT_EQ(stat((server.docs() + "/drop/mine.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
    // The worker went back to the server's own account afterwards.
    server.put("docs/after.txt", "x");
    EXPECT_EQ(status_of(curl({url("/after.txt")})), 200);
}

}  // namespace
