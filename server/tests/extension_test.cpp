// Extension modules in the real server on loopback: the hooks, generators,
// post-processors, the ISAPI host and its faults, the module hand-shake at
// shutdown, and the interface the program exports.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/testsupport/loopback.h"
#include "platform/testsupport/run.h"
#include "server/ext/tvapi_exports.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

std::string key(const std::string& sub) {
    return std::string("[") + kConfigKey + (sub.empty() ? "" : "\\" + sub) + "]\n";
}

class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        const std::string so = TEST_EXTENSION_SO;
        server.put("docs/test.dll", ReadFile(so));
        server.put("docs/proc.tva", ReadFile(so));
        server.put("docs/page.xa", "<p>a</p>");
        server.put("docs/page.xq", "held page");
        server.put("docs/plain.txt", "plain");
        server.put("docs/staff/x.txt", "staff");
        server.add_reg(
            key("") + reg_sz("ExtPreDLL", so) + reg_sz("ExtPreEntry", "PreProcess") +
            reg_sz("ExtErrDLL", so) + reg_sz("ExtErrEntry", "ErrorHook") +
            reg_sz("LoadLibrary", "docs/test.dll") + key("Logs") + reg_sz("ExtLogDLL", so) +
            reg_sz("ExtLogEntry", "LogHook") + key("CGI\\DLL\\img") + reg_sz("ExtCGIDll", so) +
            reg_sz("ExtCGIEntry", "Generate") + key("CGI\\DLL\\bad") + reg_sz("ExtCGIDll", so) +
            reg_sz("ExtCGIEntry", "GenerateFault") + key("CGI\\DLL\\cgi") + reg_sz("ExtCGIDll", so) +
            reg_sz("ExtCGIEntry", "GenerateCgi") + key("CGI\\DLL\\gone") + reg_sz("ExtCGIDll", "missing.so") +
            reg_sz("ExtCGIEntry", "Generate") + key("PostProc\\Type\\text/x-a") + reg_sz("ExtProcDll", so) +
            reg_sz("ExtProcEntry", "PostToHtml") + key("PostProc\\Type\\*/*") + reg_sz("ExtProcDll", so) +
            reg_sz("ExtProcEntry", "PostAll") + key("PostProc\\Type\\text/html") + reg_sz("ExtProcDll", so) +
            reg_sz("ExtProcEntry", "PostHtml") + key("Authentication") + reg_sz("ExtAuthDLL", so) +
            reg_sz("ExtAuthEntry", "Authenticate") + key("Access\\Basic\\/staff") +
            reg_dword("Access Options", 0) + reg_dword("Order", 0) + key("Access\\Basic\\/staff\\Staff") +
            reg_sz("0000", "user des") + key("Authentication\\Basic\\Staff\\Users") +
            reg_sz("des", password_hash("d-pass", "xy")) + key("TypeMap") +
            reg_sz(".dll", "wwwserver/isapi") + reg_sz(".tva", "wwwserver/tvapi") +
            reg_sz(".xa", "text/x-a") + reg_sz(".xq", "wwwserver/isapi") + key("AssocMap") +
            reg_sz(".xq", so));
        ASSERT_TRUE(server.start(&why)) << why << server.file("abort.log") << server.file("logs/server.log");
    }
    HttpResponse get(const std::string& target, const std::string& headers = "") {
        return http_request(server.port(), "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n", 20000);
    }
    std::string log() { return server.file("logs/server.log"); }
    std::string dll() { return server.docs() + "/test.dll"; }

    QuendorServer server;
};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(ExtensionTest, HooksLoadAtStartAndAnswerAtTheirPoints) {
    const std::string out = log();
    EXPECT_NE(
        out.find("External pre-processor DLL " + std::string(TEST_EXTENSION_SO) + " (PreProcess) enabled."),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("External CGI DLL missing.so failed to load. Code = 2"), std::string::npos) << out;
    EXPECT_NE(out.find("API DLL docs/test.dll loaded at server startup."), std::string::npos) << out;

    HttpResponse r = get("/plain.txt", "X-Hook: pre\r\n");
    EXPECT_EQ(r.body, "pre-processor answered");
    // A hook returning the reserved code is a fault of its point, but stays enabled and unreported.
    r = get("/plain.txt", "X-Hook: pre-reserved\r\n");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("External pre-processor DLL faulted."), std::string::npos) << r.body;
    EXPECT_EQ(get("/plain.txt", "X-Hook: pre\r\n").body, "pre-processor answered");
    EXPECT_EQ(log().find("External pre-processing DLL"), std::string::npos);
    // die from a hook ends the request with its reply; the hook stays.
    r = get("/plain.txt", "X-Hook: pre-die\r\n");
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("The pre-processor said no."), std::string::npos) << r.body;
    EXPECT_EQ(get("/plain.txt", "X-Hook: pre\r\n").body, "pre-processor answered");
    // The error hook sends its own reply.
    r = get("/nothing-here.txt", "X-Hook: error\r\n");
    EXPECT_EQ(r.body, "error hook saw 404");
    EXPECT_EQ(get("/nothing-here.txt").status, 404);
}

TEST_F(ExtensionTest, GeneratorsAndPostProcessors) {
    HttpResponse r = get("/~tvapi/imgtools/x");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "path_info=tools/x\nscript_name=/~tvapi/img\n");
    r = get("/~tvapi/IMG");
    EXPECT_EQ(r.body, "path_info=\nscript_name=/~tvapi/IMG\n");
    r = get("/~tvapi/zzz");
    EXPECT_EQ(r.status, 404);
    EXPECT_NE(r.body.find("Unknown TVAPI processor DLL zzz"), std::string::npos) << r.body;
    // A faulting generator is disabled: both requests get the 500, the trace tells once.
    for (int i = 0; i < 2; ++i) {
        r = get("/~tvapi/bad");
        EXPECT_EQ(r.status, 500);
        EXPECT_NE(r.body.find("Generator DLL bad faulted and was disabled."), std::string::npos) << r.body;
    }
    EXPECT_EQ(count_of(log(), "\nExternal generator DLL " + std::string(TEST_EXTENSION_SO) +
                                  " generated an exception 0xC0000005 and has been disabled."),
              1u)
        << log();
    // A TVAPI document runs its Process entry; a fault leaves the module loaded.
    r = get("/proc.tva");
    EXPECT_EQ(r.body, "process path_info=\n") << r.raw;
    r = get("/proc.tva?fault=segv");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("TVAPI/ISA processor DLL /proc.tva faulted. Server may now be compromised"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(get("/proc.tva").status, 200);
    // text/x-a becomes text/html, whose post-processor runs next; */* runs last.
    r = get("/page.xa");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "text/html");
    const size_t a = r.raw.find("X-Post-A: 1"), h = r.raw.find("X-Post-Html: 1"),
                 all = r.raw.find("X-Post-All: 1");
    EXPECT_NE(a, std::string::npos) << r.raw;
    EXPECT_NE(h, std::string::npos) << r.raw;
    EXPECT_NE(all, std::string::npos) << r.raw;
    EXPECT_LT(a, h);
    EXPECT_LT(h, all);
    r = get("/plain.txt");
    EXPECT_EQ(r.body, "plain");
    EXPECT_NE(r.raw.find("X-Post-All: 1"), std::string::npos);
    EXPECT_EQ(r.raw.find("X-Post-Html"), std::string::npos);
}

TEST_F(ExtensionTest, AFaultedAuthenticationHookIsNoLongerEntered) {
    auto logon = [&](const char* credentials) {
        return http_request(
            server.port(),
            std::string("GET /staff/x.txt HTTP/1.0\r\nAuthorization: Basic ") + credentials + "\r\n\r\n",
            20000);
    };
    const char* crash = "Y3Jhc2g6eA==";    // crash:x
    const char* des = "ZGVzOmQtcGFzcw==";  // des:d-pass
    EXPECT_EQ(logon(des).status, 200);
    HttpResponse r = logon(crash);
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("External authentication DLL faulted."), std::string::npos) << r.body;
    // Disabled: the server's own check decides from now on.
    EXPECT_EQ(logon(crash).status, 401);
    EXPECT_EQ(logon(des).status, 200);
    EXPECT_EQ(count_of(log(), "\nExternal authentication DLL " + std::string(TEST_EXTENSION_SO) +
                                  " generated an exception 0xC0000005 and has been disabled."),
              1u)
        << log();
}

// A module's own head is read up to its first blank line, CRLF or LF: the
// length and the Keep-Alive it names keep the connection for a next request.
TEST_F(ExtensionTest, AModulesOwnHeadEndsAtItsFirstBlankLine) {
    struct Case {
        const char* form;
        const char* reply;
        bool kept;
    };
    const Case cases[] = {
        {"0", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\r\nbody", true},
        {"1", "HTTP/1.0 200 OK\nConnection: Keep-Alive\nContent-Length: 4\n\nbody", true},
        {"2", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\n\nbody", true},
        {"3", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\nbody", true},
        {"4", "HTTP/1.0 200 OK\r\nX-Odd: a\n\rb\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\r\nbody",
         true},
        // The fields without case, in either order, with blanks around their
        // values; the first of two counts; a length is up to nine digits.
        {"5", "HTTP/1.0 200 OK\r\nconnection: keep-alive\r\ncontent-length:4\r\n\r\nbody", true},
        {"6", "HTTP/1.0 200 OK\r\nContent-Length: 4\r\nConnection: Keep-Alive  \r\n\r\nbody", true},
        {"7",
         "HTTP/1.0 200 OK\r\nConnection: close\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\r\nbody",
         false},
        {"8", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4x\r\n\r\nbody", false},
        {"9",
         "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\nContent-Length: 9\r\n\r\nbody",
         true},
        {"10", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 0000000004\r\n\r\nbody", false},
        {"11", "HTTP/1.0 200 OK\r\nConnection : Keep-Alive\r\nContent-Length: 4\r\n\r\nbody", false},
        {"12", "HTTP/1.0 200 OK\r\nX-Connection: Keep-Alive\r\nContent-Length: 4\r\n\r\nbody", false},
        {"13", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: \r\n\r\nbody", false},
        {"14", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\nbody", false},
        // No blank line in the first write: no framing the server can trust.
        {"15", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 4\r\n\r\nbody", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        RawConnection conn;
        ASSERT_TRUE(conn.connect(server.port()));
        const std::string ask = std::string("GET /test.dll?mode=ownkept&form=") + c.form +
                                " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n";
        ASSERT_TRUE(conn.send(ask));
        std::string got;
        while (got.size() < std::string_view(c.reply).size()) {
            const std::string more = conn.receive_some(20000);
            if (more.empty()) break;
            got += more;
        }
        EXPECT_EQ(got, c.reply);
        if (c.kept) {
            ASSERT_TRUE(
                conn.send("GET /test.dll?mode=ownkept&form=0 HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
            EXPECT_NE(conn.receive_some(20000).find("\r\n\r\nbody"), std::string::npos);
        } else {
            EXPECT_TRUE(conn.closed_by_peer(20000));
        }
    }
}

TEST_F(ExtensionTest, IsapiRequestsAndCallbacks) {
    HttpResponse r = get("/test.dll?x=1");
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.header("content-type"), "text/plain");
    EXPECT_NE(r.body.find("method=GET\nquery=x=1\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("read=0,0\n"), std::string::npos) << r.body;

    const std::string body(100 * 1024, 'b');
    r = http_request(server.port(),
                     "POST /test.dll HTTP/1.0\r\nContent-type: text/plain\r\nContent-length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body,
                     20000);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("method=POST\n"), std::string::npos);
    EXPECT_NE(r.body.find("body=" + body + "\n"), std::string::npos) << r.body.size();
    EXPECT_NE(r.body.find("read=0,0\n"), std::string::npos);

    // A module's own status line is the whole head.
    const std::string own =
        http_exchange(server.port(), "GET /test.dll?mode=ownstatus HTTP/1.0\r\n\r\n", 20000);
    EXPECT_EQ(own, "HTTP/1.1 200 OK\r\nContent-type: text/plain\r\n\r\nown head");
    r = get("/test.dll?mode=location");
    EXPECT_EQ(r.status_line, "HTTP/1.0 302 Found");
    EXPECT_EQ(r.header("location"), "/elsewhere");

    r = get("/test.dll?mode=vars", "X-Custom: custom value\r\n");
    EXPECT_NE(r.body.find("null=0,122,10\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("exact=0,234,mode=var\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("upper=1,0,13,custom value\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("lower=1,0,13,custom value\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("unknown=0,1413,"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("folded=1,0,10,mode=vars\n"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("longer=0,1413,"), std::string::npos) << r.body;
    // Every request header as NAME:value lines, then the three the server keeps apart.
    const auto all = r.body.find("all=1,0,");
    ASSERT_NE(all, std::string::npos) << r.body;
    const std::string lines = r.body.substr(r.body.find('\n', all) + 1);
    EXPECT_NE(lines.find("HTTP_X_CUSTOM:custom value\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("HTTP_ACCEPT:"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\nHTTP_USER_AGENT:"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\nHTTP_REFERER:\nend of all\n"), std::string::npos) << lines;
    EXPECT_NE(r.body.find("root=" + server.docs() + "/\n"), std::string::npos) << r.body;

    // Status 2 after WriteClient sent the head: the connection still closes.
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    c.send("GET /test.dll?mode=keep HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
    const std::string kept = c.receive_all(20000);
    EXPECT_NE(kept.find("query=mode=keep"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Connection: Keep-Alive"), std::string::npos) << kept;
}

// A module that runs a page (an associated type) may take the file the
// server opened to check that page, or borrow it with the size the check
// found, once, and only while PATH_TRANSLATED names it; a descriptor not
// taken is closed with the request, a borrowed one too.
TEST_F(ExtensionTest, AModuleMayTakeThePageTheServerChecked) {
    const struct {
        const char* target;
        const char* offered;
    } cases[] = {
        {"/page.xq?mode=document", "first=1,1,held page\nsecond=0,0\n"},
        // The module is told to run what the path info names.
        {"/page.xq/plain.txt?mode=document", "first=0,0\nsecond=0,0\n"},
        // A module asked for as itself runs no page.
        {"/test.dll?mode=document", "first=0,0\nsecond=0,0\n"},
        // A page served in place holds its own file, not the first page's.
        {"/page.xq?mode=sendurl&to=/page.xq?mode=document", "first=1,1,held page\nsecond=0,0\n"},
        // Lent once: neither lent again nor given.
        {"/page.xq?mode=lend", "lend=1,1,9,held page\nagain=0,0\ntake=0,0\n"},
        {"/page.xq/plain.txt?mode=lend", "lend=0,0,-1\nagain=0,0\ntake=0,0\n"},
        {"/test.dll?mode=lend", "lend=0,0,-1\nagain=0,0\ntake=0,0\n"},
        {"/page.xq?mode=sendurl&to=/page.xq?mode=lend", "lend=1,1,9,held page\nagain=0,0\ntake=0,0\n"},
    };
    const std::string fds = "/proc/" + std::to_string(server.pid()) + "/fd";
    auto open_files = [&] {
        return std::distance(std::filesystem::directory_iterator(fds), std::filesystem::directory_iterator());
    };
    ASSERT_EQ(get("/page.xq?x=1").status, 200);
    const auto before = open_files();
    for (const auto& c : cases) {
        HttpResponse r = get(c.target);
        EXPECT_EQ(r.status, 200) << c.target << r.raw;
        EXPECT_EQ(r.body, c.offered) << c.target;
    }
    // Not taken, or lent: closed at the request's end.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(get("/page.xq?x=1").status, 200);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(get("/page.xq?mode=lend").status, 200);
    EXPECT_EQ(open_files(), before);
}

// The access log records the status a module's reply carries, whether the
// module wrote its head itself or had the server write it.
TEST_F(ExtensionTest, TheAccessLogRecordsTheStatusTheModuleSent) {
    const struct {
        const char* mode;
        int status;
    } cases[] = {{"busy", 503}, {"missing", 404}, {"location", 302}, {"ownstatus", 200}};
    for (const auto& c : cases) {
        const std::string target = std::string("/test.dll?mode=") + c.mode;
        EXPECT_EQ(get(target).status, c.status) << c.mode;
        EXPECT_TRUE(server.wait_for_text("logs/access.log",
                                         "\"GET " + target + " HTTP/1.0\" " + std::to_string(c.status) + " "))
            << server.file("logs/access.log");
    }
}

// A module whose name begins with "Vexil" has each write flushed; a head it
// wrote alone goes out with the part after it.
TEST_F(ExtensionTest, FlushedWritesOfAVexilModuleReachTheClientAtOnce) {
    server.put("docs/VexilStream.dll", ReadFile(TEST_EXTENSION_SO));
    const std::string flag = server.docs() + "/go";
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    c.send("GET /VexilStream.dll?mode=stream&flag=" + flag + " HTTP/1.0\r\n\r\n");
    std::string got;
    for (int i = 0; i < 400 && got.find("part1") == std::string::npos; ++i) got += c.receive_some(50);
    // The module is still waiting for the flag: what it wrote so far has arrived.
    EXPECT_EQ(got, "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\npart1");
    server.put("docs/go", "");
    got += c.receive_all(20000);
    EXPECT_EQ(got, "HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\npart1part2");
}

// A worker held inside a module does not hold the stop past its bound.
TEST_F(ExtensionTest, AStopEndsTheServerWhileAModuleHoldsItsWorker) {
    server.put("docs/VexilStream.dll", ReadFile(TEST_EXTENSION_SO));
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    c.send("GET /VexilStream.dll?mode=stream&flag=" + server.docs() + "/never HTTP/1.0\r\n\r\n");
    std::string got;
    for (int i = 0; i < 400 && got.find("part1") == std::string::npos; ++i) got += c.receive_some(50);
    ASSERT_NE(got.find("part1"), std::string::npos) << got;
    // The fixture kills a server that has not ended 10 s after SIGTERM.
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(ExtensionTest, ModuleFaultsEndTheRequestNotTheServer) {
    struct Case {
        const char* fault;
        int code;
    };
    const Case cases[] = {
        {"segv", -1073741819}, {"fpe", -1073741676}, {"throw", -536870912}, {"stack", -1073741819}};
    for (const Case& c : cases) {
        HttpResponse r = get(std::string("/test.dll?fault=") + c.fault);
        EXPECT_EQ(r.status, 500) << c.fault;
        // The page names the module by its URL, the error log by its file.
        const std::string text = "ISAPI DLL /test.dll generated a fatal exception (" +
                                 std::to_string(c.code) + "). Server may now be compromised.";
        EXPECT_NE(r.body.find(text), std::string::npos) << c.fault << ": " << r.body;
        EXPECT_EQ(r.raw.find(server.docs()), std::string::npos) << r.raw;
        EXPECT_EQ(get("/plain.txt").status, 200) << c.fault;
    }
    EXPECT_NE(log().find("module threw"), std::string::npos);
    // die inside the module ends the request with its own reply.
    HttpResponse r = get("/test.dll?fault=die");
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("The module said no."), std::string::npos) << r.body;
    EXPECT_TRUE(server.running());
}

TEST_F(ExtensionTest, ParallelRequestsWhileTheModuleIsDropped) {
    std::atomic<int> ok{0}, dropped{0}, other{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 32; ++i)
        threads.emplace_back([&, i] {
            HttpResponse r = get(i == 5 ? "/test.dll?mode=failversion" : "/test.dll?n=" + std::to_string(i));
            if (r.status == 200)
                ++ok;
            else if (r.status == 500 &&
                     r.body.find("GetExtensionVersion() returned FALSE in API extension") !=
                         std::string::npos)
                ++dropped;
            else
                ++other;
        });
    for (auto& t : threads) t.join();
    EXPECT_GE(ok.load(), 1);
    // Whether a parallel request met the failing version call depends on how
    // they overlapped; if none did, the next request meets it.
    HttpResponse f = get("/test.dll?mode=failversion");
    if (f.status == 500) f = get("/test.dll?mode=failversion");
    EXPECT_EQ(f.status, 200) << f.body;
    HttpResponse r = get("/test.dll?x=2");
    // The version call after a failversion request fails once, then the module is loaded anew.
    if (r.status == 500) r = get("/test.dll?x=2");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(server.running());
}

TEST_F(ExtensionTest, TerminateHandshakeAtShutdown) {
    EXPECT_EQ(get("/test.dll").status, 200);
    EXPECT_EQ(server.stop(), 0);
    const std::string out = log();
    const size_t a = out.find("TerminateExtension(1) = 0");
    const size_t b = out.find("TerminateExtension(1) = 0", a + 1);
    const size_t c = out.find("TerminateExtension(1) = 1", b + 1);
    const size_t d = out.find("TerminateExtension(2) = 1", c + 1);
    EXPECT_NE(a, std::string::npos) << out;
    EXPECT_NE(b, std::string::npos) << out;
    EXPECT_NE(c, std::string::npos) << out;
    EXPECT_NE(d, std::string::npos) << out;
}

TEST_F(ExtensionTest, FormDecoderAndCgiFromAModule) {
    // The module decodes a buffer of its own as the request's type says.
    auto form = [&](const char* query) {
        return http_request(
            server.port(),
            std::string("POST /~tvapi/cgi?") + query +
                " HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 0\r\n\r\n",
            20000);
    };
    HttpResponse r = form("form");
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body, "a=1|b=A B|c=|amp=0");
    r = form("corrupt");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("Corrupt TVAPI form decoder context."), std::string::npos) << r.body;
    // The kept output, header lines and all, goes out after the module returns.
    const std::string hello = server.docs() + "/hello.sh";
    write_file(hello, "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\nhello %s\\n' \"$PATH_INFO\"\n");
    chmod(hello.c_str(), 0755);
    r = get("/~tvapi/cgi?tofile");
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body, "Content-type: text/plain\n\nhello /more\n") << r.raw;
    EXPECT_TRUE(std::filesystem::is_empty(server.temp())) << "temporary files left";
}

TEST(TvapiExports, BindTvapi) {
    struct Case {
        int major, minor, exact, result;
    };
    for (const Case& c : {Case{1, 2, 1, 1}, Case{1, 0, 0, 1}, Case{1, 3, 0, 0}, Case{2, 0, 0, 0},
                          Case{1, 1, 1, 0}, Case{0x10001, 2, 1, 1}})
        EXPECT_EQ(bind_tvapi(c.major, c.minor, c.exact), c.result)
            << c.major << "." << c.minor << " " << c.exact;
}

TEST(TvapiExports, ProgramExportsExactlyTheList) {
    std::set<std::string> listed;
    std::ifstream list(QUENDOR_EXPORTS_LIST);
    for (std::string line; std::getline(list, line);) {
        const size_t semi = line.find(';');
        const size_t start = line.find_first_not_of(" \t");
        if (semi != std::string::npos && start < semi && line[start] != '}')
            listed.insert(line.substr(start, semi - start));
    }
    ASSERT_GT(listed.size(), 30u);
    const talvern::test::RunResult nm =
        talvern::test::Run({"nm", "-D", "--defined-only", QUENDOR_BIN}, false);
    ASSERT_EQ(nm.status, 0);
    std::set<std::string> exported;
    std::istringstream lines(nm.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string address, type, name;
        // The sanitizer builds add the runtime's option hooks.
        static const std::set<std::string> hooks = {"__asan_default_options", "__lsan_default_options",
                                                    "__lsan_default_suppressions", "__tsan_default_options"};
        if (in >> address >> type >> name && !hooks.count(name))
            exported.insert(name.substr(0, name.find('@')));
    }
    EXPECT_EQ(exported, listed);
}

// A module's reply the client takes slowly is the network layer's once the
// module returns: more slow readers than there are turns for modules leave
// modules and files served for another address.
TEST_F(ExtensionTest, SlowReadersOfAModulesReplyHoldNoTurn) {
    std::vector<int> readers;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        const int s = talvern::test::ConnectToLoopback(server.port(), {.receiveBuffer = 4096});
        ASSERT_GE(s, 0);
        const std::string request = "GET /test.dll?mode=big HTTP/1.0\r\n\r\n";
        ASSERT_EQ(send(s, request.data(), request.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(request.size()));
        readers.push_back(s);
        // Its reply has begun before the next asks.
        pollfd p{s, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 20000), 1);
        char head[13] = {};
        ASSERT_EQ(recv(s, head, 12, MSG_WAITALL), 12);
        EXPECT_STREQ(head, "HTTP/1.0 200");
    }
    for (const char* target : {"/test.dll?x=1", "/plain.txt"}) {
        EXPECT_EQ(http_request(server.port(), std::string("GET ") + target + " HTTP/1.0\r\n\r\n", 20000,
                               "127.0.0.5")
                      .status,
                  200)
            << target;
    }
    // A slow reader gets all of it.
    std::string rest;
    char buf[65536];
    for (ssize_t n; (n = recv(readers[0], buf, sizeof buf, 0)) > 0;) rest.append(buf, static_cast<size_t>(n));
    const size_t body = rest.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_EQ(rest.size() - body - 4, size_t{8} << 20);
    for (int s : readers) close(s);
}

}  // namespace
