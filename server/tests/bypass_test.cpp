// Every route that changes the path a request serves, tried against every
// kind of access entry as an attacker would: a program's local Location, a
// module's HSE_REQ_SEND_URL or process_get, image maps, generators with
// extended names, PUT and DELETE through the forms of "..". Each must be refused exactly as
// the direct request is.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

std::string section(const std::string& key) { return std::string("\n[") + kConfigKey + "\\" + key + "]\n"; }

std::string entry(const std::string& kind, const std::string& path, unsigned options) {
    return section("Access\\" + kind + "\\" + path) + reg_dword("Access Options", options) +
           reg_dword("Order", 0);
}

std::string list(const std::string& kind, const std::string& path, const std::string& name,
                 const std::string& item) {
    return section("Access\\" + kind + "\\" + path + "\\" + name) + reg_sz("0000", item);
}

class BypassTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        const std::string so = TEST_EXTENSION_SO;
        std::string reg = section("ShellExeMap") + reg_sz("/cgi-bin", server.root() + "/cgi") +
                          reg_sz("/noexec", server.root() + "/noexec");
        reg += section("TypeMap") + reg_sz(".dll", "wwwserver/isapi");
        // One generator under a name per kind of entry.
        for (const char* g : {"gopen", "grealm", "gdeny", "gssl", "gnox"})
            reg += section(std::string("CGI\\DLL\\") + g) + reg_sz("ExtCGIDll", so) +
                   reg_sz("ExtCGIEntry", "Generate");
        // A module that serves the path its query names through process_get.
        reg += section("CGI\\DLL\\fwd") + reg_sz("ExtCGIDll", so) + reg_sz("ExtCGIEntry", "GenerateGet");
        for (const std::string base : {"", "/~tvapi/g"}) {
            reg += entry("Basic", base + (base.empty() ? "/secret" : "realm"), 0) +
                   list("Basic", base + (base.empty() ? "/secret" : "realm"), "Staff", "user des");
            reg += entry("Basic", base + (base.empty() ? "/deny" : "deny"), 0) +
                   list("Basic", base + (base.empty() ? "/deny" : "deny"), "*deny", "all");
            reg += entry("Basic", base + (base.empty() ? "/ssl" : "ssl"), 2);
            reg += entry("Basic", base + (base.empty() ? "/noexec" : "nox"), 8);
        }
        reg += entry("Basic", "/addr", 0) + list("Basic", "/addr", "*deny", "127.*");
        reg += entry("Basic", "/nolist", 4);
        reg += section("Authentication\\Basic\\Staff\\Users") + reg_sz("des", password_hash("d-pass", "xy"));
        // Publishing: /pub/ plain, /pubx/ with exec and folder rights, /pubssl/ over TLS only.
        reg += entry("Publish", "/pub", 0) + list("Publish", "/pub", "Staff", "user des");
        reg += entry("Publish", "/pubx", 0x180) + list("Publish", "/pubx", "Staff", "user des");
        reg += entry("Publish", "/pubssl", 2) + list("Publish", "/pubssl", "Staff", "user des");
        server.add_reg(reg);
        server.put("docs/test.dll", ReadFile(so));
        server.put("docs/open.txt", "open");
        server.put("docs/index.html", "front page");
        server.put("docs/secret/s.txt", "secret");
        server.put("docs/deny/d.txt", "denied");
        server.put("docs/addr/a.txt", "address");
        server.put("docs/ssl/x.txt", "secure");
        server.put("docs/nolist/f.txt", "listed");
        server.put("docs/pub/keep.txt", "keep");
        server.put("docs/pubx/.keep", "");
        server.put("docs/pubssl/.keep", "");
        for (const char* f : {"cgi/loc.sh", "noexec/run.sh"}) {
            const std::string path = server.root() + "/" + f;
            write_file(path, "#!/bin/sh\nprintf 'Location: %s\\r\\n\\r\\n' \"$QUERY_STRING\"\n");
            chmod(path.c_str(), 0755);
        }
        write_file(server.root() + "/cgi/self.sh",
                   "#!/bin/sh\nprintf 'Location: /cgi-bin/self.sh\\r\\n\\r\\n'\n");
        chmod((server.root() + "/cgi/self.sh").c_str(), 0755);
    }
    void start() {
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why << server.file("logs/server.log");
    }
    HttpResponse ask(const std::string& request) {
        RawConnection c;
        EXPECT_TRUE(c.connect(server.port()));
        c.send(request);
        return c.read_response(20000);
    }
    HttpResponse get(const std::string& target) {
        return ask("GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    }

    QuendorServer server;
};

TEST_F(BypassTest, EveryRouteToAPathGetsTheDirectRequestsAnswer) {
    start();
    const std::string secure = "https://127.0.0.1:" + std::to_string(server.ssl_port());
    struct Target {
        const char* path;      // as served
        int status;            // the direct request's answer
        const char* evidence;  // in the reply's head or body
    } targets[] = {
        {"/open.txt", 200, "open"},
        {"/secret/s.txt", 401, "WWW-Authenticate: Basic realm=\"Staff\""},
        {"/deny/d.txt", 403, "/d.txt denied."},
        {"/addr/a.txt", 403, "/a.txt denied."},
        {"/ssl/x.txt", 302, "/ssl/x.txt"},
        {"/nolist/", 403, "/ is locked out by server configuration."},
        {"/noexec/run.sh", 403, "/run.sh denied."},
        {"/~tvapi/gopen", 200, "script_name=/~tvapi/gopen"},
        {"/~tvapi/grealm", 401, "WWW-Authenticate: Basic realm=\"Staff\""},
        {"/~tvapi/gdeny", 403, "denied."},
        {"/~tvapi/gssl", 302, secure.c_str()},
        {"/~tvapi/gnox", 403, "Execute access to URL"},
    };
    // The same path as a client or a program may spell it: through a
    // parent, through ".", and with its first character escaped.
    auto spellings = [](const std::string& p) {
        static const char* hex = "0123456789ABCDEF";
        const unsigned char c = static_cast<unsigned char>(p[1]);
        return std::vector<std::string>{p, "/x/.." + p, "/." + p,
                                        "/%" + std::string{hex[c >> 4], hex[c & 15]} + p.substr(2)};
    };
    int map = 0;
    for (const Target& t : targets) {
        for (const std::string& spelt : spellings(t.path)) {
            const std::string name = "maps/m" + std::to_string(map++) + ".map";
            server.put("docs/" + name, "default " + spelt + "\n");
            // A generator's name extended by the client is still that generator.
            std::vector<std::string> routes = {"/cgi-bin/loc.sh?" + spelt,
                                               "/test.dll?mode=sendurl&to=" + spelt, "/" + name + "?1,1"};
            // process_get takes a decoded path.
            if (spelt.find('%') == std::string::npos) routes.push_back("/~tvapi/fwd?" + spelt);
            if (spelt == t.path) {
                routes.push_back(t.path);
                if (std::string(t.path).rfind("/~tvapi/", 0) == 0)
                    for (const char* tail : {"X", ".x", "%20", "/more"})
                        routes.push_back(std::string(t.path) + tail);
            }
            for (const std::string& route : routes) {
                SCOPED_TRACE(route);
                const HttpResponse r = get(route);
                EXPECT_EQ(r.status, t.status) << r.raw;
                EXPECT_NE(r.raw.find(t.evidence), std::string::npos) << r.raw;
                if (t.status == 302) {
                    EXPECT_EQ(r.header("Location").rfind(secure, 0), 0u) << r.raw;
                }
            }
        }
    }
    // "/~tvapiNAME" names the generator too.
    EXPECT_EQ(get("/~tvapigdeny").status, 403);
    // A program that names itself as its reply ends, it does not recurse.
    const HttpResponse loop = get("/cgi-bin/self.sh");
    EXPECT_EQ(loop.status, 500) << loop.raw;
    EXPECT_NE(loop.body.find("Local document replies lead back to themselves without end."),
              std::string::npos);
}

}  // namespace

TEST_F(BypassTest, PutAndDeleteAreDecidedOnTheFileWritten) {
    // Another folder whose name differs from the entry's in case only, and
    // a second name of the entry's own folder.
    server.put("docs/PUB/keep.txt", "other");
    ASSERT_EQ(symlink("pub", (server.docs() + "/Pub").c_str()), 0);
    start();
    const std::string des = "Authorization: Basic ZGVzOmQtcGFzcw==\r\n";  // des:d-pass
    const std::string not_here = "Publishing to URL path &quot;/&quot; is not permitted.";
    const std::string ssl_only = "Publishing to this location requires a secure (SSL) connection.";
    struct Case {
        const char* request;  // method and target
        int status;
        std::string evidence;
    } cases[] = {
        {"PUT /index.html", 403, not_here},  // the direct request
        {"PUT /pub/../index.html", 403, not_here},
        {"PUT /pub/%2e%2e/index.html", 403, not_here},
        {"PUT /pub/.%2e/index.html", 403, not_here},
        {"PUT /pub/..%2findex.html", 403, not_here},
        {"PUT /pub/..%5cindex.html", 403, not_here},
        {"PUT /pub/..\\index.html", 403, not_here},
        {"PUT /pub/sub/../../index.html", 403, not_here},
        {"PUT /pubx/../x.cgi", 403, not_here},
        {"PUT /pubx/../sub/x.txt", 403, "Publishing to URL path &quot;/sub/&quot; is not permitted."},
        {"PUT /pubssl/n.txt", 403, ssl_only},
        {"PUT /pub/../pubssl/n.txt", 403, ssl_only},
        {"DELETE /index.html", 403, not_here},
        // DELETE is sent to the clean path first, like GET.
        {"DELETE /pub/../index.html", 302, "/index.html\r\n"},
        {"DELETE /pub/%2e%2e/index.html", 302, "/index.html\r\n"},
        {"DELETE /pub/keep.txt/extra", 404, "was not found"},
        {"PUT /pub/keep.txt/extra", 404, "was not found"},
        {"PUT /PUB/keep.txt", 403, "Publishing to URL path &quot;/PUB/&quot; is not permitted."},
        {"DELETE /PUB/keep.txt", 403, "Publishing to URL path &quot;/PUB/&quot; is not permitted."},
        {"PUT /PUB/new.txt", 403, "Publishing to URL path &quot;/PUB/&quot; is not permitted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const HttpResponse r =
            ask(std::string(c.request) + " HTTP/1.0\r\n" + des + "Content-length: 4\r\n\r\nevil");
        EXPECT_EQ(r.status, c.status) << r.raw;
        EXPECT_NE(r.raw.find(c.evidence), std::string::npos) << r.raw;
    }
    EXPECT_EQ(ReadFile(server.docs() + "/index.html"), "front page");
    EXPECT_EQ(ReadFile(server.docs() + "/pub/keep.txt"), "keep");
    EXPECT_EQ(ReadFile(server.docs() + "/PUB/keep.txt"), "other");
    struct stat st;
    for (const char* gone : {"/x.cgi", "/sub", "/pubssl/n.txt", "/pub/keep.txt/extra", "/PUB/new.txt"})
        EXPECT_NE(stat((server.docs() + gone).c_str(), &st), 0) << gone;
    // A path that stays inside the area is written where it leads.
    const HttpResponse in =
        ask("PUT /pub/sub/../new.txt HTTP/1.0\r\n" + des + "Content-length: 3\r\n\r\nnew");
    EXPECT_EQ(in.status, 201) << in.raw;
    EXPECT_EQ(ReadFile(server.docs() + "/pub/new.txt"), "new");
    // The entry's folder under another name is still its folder.
    const HttpResponse same = ask("PUT /Pub/same.txt HTTP/1.0\r\n" + des + "Content-length: 4\r\n\r\nsame");
    EXPECT_EQ(same.status, 201) << same.raw;
    EXPECT_EQ(ReadFile(server.docs() + "/pub/same.txt"), "same");
}
