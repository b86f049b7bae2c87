// Engine pages through the real server on loopback: quendor loads Vexil.so
// for ".vx" and curl asks for them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/entry/tests/one_request_listener.h"
#include "engine/entry/tests/server_facts.h"
#include "platform/text/ascii.h"
#include "server/tests/support/fixture.h"

using namespace testsupport;
using vexil::test::Answer;
using vexil::test::SplitAnswer;

namespace {

const char kEngineKey[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Vexil\\CurrentVersion]\n";

// The head lines and body of one curl -i answer.
class EngineServer : public ::testing::Test {
protected:
    QuendorServer server;

    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        // The default AssocMap names Vexil.so below ServerRoot; its boot log is written beside it.
        server.put("Vexil.so", ReadFile(VEXIL_SO));
    }

    // Starts the server with the engine settings given as REGEDIT4 value lines.
    void Start(const std::string& engineValues) {
        server.add_reg(std::string(kEngineKey) + reg_sz("LogHits", "no") + engineValues);
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
    }

    std::string Page(const std::string& name, const std::string& text) {
        server.put("docs/" + name, text);
        return server.docs() + "/" + name;
    }

    std::string Url(const std::string& target) {
        return "http://127.0.0.1:" + std::to_string(server.port()) + target;
    }

    Answer Curl(const std::string& target, std::vector<std::string> args = {}) {
        args.insert(args.begin(), "-i");
        args.push_back(Url(target));
        return SplitAnswer(run_curl(args).out);
    }

    // An SQLite datasource "vexil" in `odbc`, made with `sql`, for the
    // server's engine.
    void SqliteDatasource(const TempDir& odbc, const std::string& sql) {
        std::ofstream(odbc.path() + "/odbcinst.ini")
            << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
        std::ofstream(odbc.path() + "/odbc.ini")
            << "[vexil]\nDriver=SQLite3\nDatabase=" << odbc.path() << "/vexil.db\nTimeout=5000\n";
        RunResult made = run_program({"sqlite3", odbc.path() + "/vexil.db", sql});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        server.set_env("ODBCSYSINI", odbc.path());
        server.set_env("ODBCINI", odbc.path() + "/odbc.ini");
    }

    std::string BootLog() {
        // Records carry the writing thread's id: "(1234)text".
        return std::regex_replace(server.file("logs/Vexil.log"), std::regex("\\([0-9]+\\)"), "");
    }
};

TEST_F(EngineServer, PagesVariablesErrorsAndTheBootLog) {
    vexil::test::OneRequestListener boot;
    Start(reg_sz("NoCache", "yes") + reg_sz("BootPage", "/b.vx") +
          reg_sz("BootPort", std::to_string(boot.port())));

    Page("h.vx", "<!vexil>Hello :name");
    Answer hello = Curl("/h.vx?name=World");
    EXPECT_EQ(hello.head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << hello.head;
    for (const char* line : {"Status: 200 OK", "Content-type: text/html", "Content-length: 11",
                             "pragma: no-cache", "Cache-control: no-cache, no-store, must-revalidate"})
        EXPECT_TRUE(hello.Has(line)) << line << "\n" << hello.head;
    EXPECT_EQ(hello.body, "Hello World");
    // The engine fetched its boot page from the listener at load.
    EXPECT_EQ(boot.Received().rfind("GET /b.vx HTTP/1.0\r\n", 0), 0u);

    Page("c.vx", "<!vexil CACHE=yes FORCEPOST=false>:i_priv_leaveget");
    Answer cached = Curl("/c.vx");
    EXPECT_EQ(cached.body, "true");
    EXPECT_EQ(cached.head.find("no-cache"), std::string::npos) << cached.head;
    EXPECT_EQ(cached.head.find("Expires"), std::string::npos) << cached.head;

    Page("ab.vx", "<!vexil>:a:b");
    EXPECT_EQ(Curl("/ab.vx", {"-H", "Cookie: a=1; b=2"}).body, "12");
    Page("q.vx", "<!vexil>:q");
    EXPECT_EQ(Curl("/q.vx?q=2", {"-d", "q=1"}).body, "2");
    Page("x.vx", "<!vexil>:x");
    EXPECT_EQ(Curl("/x.vx", {"-F", "x=x", "-F", "x=y"}).body, "y,x");

    Page("v.vx", "<!vexil VALIDATE=true>ok");
    struct Rule {
        const char* query;
        const char* body;
    } rules[] = {
        {"age=4x2&age_integer=Bad+age", "Bad age"},
        {"age=+42+&age_integer=Bad+age", "ok"},
        {"n=17&n_range=min%3D18+max%3D99", "Value Out of Range"},
        {"n=18&n_range=min%3D18+max%3D99", "ok"},
        {"r=+&r_required=Needed", "Needed"},
        {"s=abcd&s_lenrange=min%3D2+max%3D3", "Value Length Out of Range"},
        {"c=4111+1111+1111+1111&c_ccnum=Bad+card", "ok"},
        {"c=6111+1111+1111+1111&c_ccnum=Bad+card", "Bad card"},
        {"w=x%3B+Select+*+from+t&w_nosql=No+SQL", "No SQL"},
    };
    for (const Rule& rule : rules)
        EXPECT_EQ(Curl("/v.vx?" + std::string(rule.query)).body, rule.body) << rule.query;

    std::string unclosed = Page("e.vx", "<!vexil>x<foo");
    Answer e = Curl("/e.vx");
    EXPECT_EQ(e.body.rfind("x", 0), 0u) << e.body;
    EXPECT_GT(e.body.size(), 1u) << "the built-in error page follows";
    EXPECT_TRUE(server.wait_for_text("logs/server.log", "ISAPI LogData: " + unclosed + " 720"))
        << server.file("logs/server.log");

    Page("f.vx", "<!vexil>abc<");
    Answer failed = Curl("/f.vx");
    EXPECT_EQ(failed.head.rfind("HTTP/1.0 500", 0), 0u) << failed.head;
    EXPECT_NE(failed.body.find("500 Server Error - error has occured."), std::string::npos) << failed.body;

    // The directive one character past the peek: the page goes out as written.
    std::string late = std::string(150, ' ') + "<!vexil>:name";
    Page("late.vx", late);
    EXPECT_EQ(Curl("/late.vx?name=World").body, late);

    EXPECT_EQ(server.stop(), 0) << server.output() << server.file("logs/server.log");
    std::string log = BootLog();
    for (const char* line : {"Hitting Boot Page", "API Init Completed", "ISAPI Hit Entered."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    std::string end =
        "The staff of Dravikware \r\nthank you for using Vexil!\r\n\r\n"
        "The end of the day is an excellent time to hunt for Easter Eggs.\r\n";
    ASSERT_GE(log.size(), end.size()) << log;
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
}

TEST_F(EngineServer, NoErrorPageRedirectsToTheTrap) {
    Start(reg_sz("NoErrorPage", "/err.vx"));
    Page("e.vx", "<!vexil>x<foo");
    Answer r = Curl("/e.vx");
    EXPECT_EQ(r.head.rfind("HTTP/1.0 302", 0), 0u) << r.head;
    std::smatch location;
    ASSERT_TRUE(std::regex_search(r.head, location, std::regex("\r\nLocation: ([^\r]*)\r\n"))) << r.head;
    EXPECT_EQ(location[1].str().rfind("/err.vx?i_error=720&", 0), 0u) << location[1];
    EXPECT_NE(r.body.find("Click this Link"), std::string::npos) << r.body;
}

TEST_F(EngineServer, DownloadsUploadsRedirectsAndPush) {
    Start("");
    std::string gif("GIF89a\0\1\2\0\xff", 11);
    server.put("docs/logo.gif", gif);
    Page("d.vx", "<!vexil>before<iDownload TYPE=image/gif FILE=logo.gif>after");
    Answer download = Curl("/d.vx");
    EXPECT_TRUE(download.Has("Content-type: image/gif")) << download.head;
    EXPECT_TRUE(download.Has("Content-length: 11")) << download.head;
    EXPECT_EQ(download.body, gif);

    // Zero bytes inside the upload, and a CR LF that looks like a line end.
    std::string upload("a\0b\r\n--\0\0z", 10);
    server.put("bin.dat", upload);
    Page("u.vx", "<!vexil><iGetMimeFile FILENAME=stored.dat NAME=upload><iGetMimeName>");
    EXPECT_EQ(Curl("/u.vx", {"-F", "upload=@" + server.root() + "/bin.dat"}).body, "bin.dat");
    EXPECT_EQ(server.file("docs/stored.dat"), upload);
    Page("m.vx",
         "<!vexil><iGetMimeFile FILENAME=bad.dat NAME=upload EHANDLE=INLINE>e=:i_error"
         "<iGetMimeName EHANDLE=INLINE>,:i_error");
    EXPECT_EQ(Curl("/m.vx").body, "e=150,150");
    // The next delimiter follows the blank line at once: no room for the CR LF and hyphens before it.
    std::string cramped =
        "--XYZ\r\nContent-Disposition: form-data; name=\"upload\"; filename=\"a\"\r\n\r\n--XYZ--\r\n";
    EXPECT_EQ(
        Curl("/m.vx", {"-H", "Content-Type: multipart/form-data; boundary=XYZ", "--data-binary", cramped})
            .body.substr(0, 5),
        "e=150");
    EXPECT_EQ(::access((server.docs() + "/bad.dat").c_str(), F_OK), -1);

    Page("r.vx",
         "<!vexil>a<iRedir URL=/first.vx><iRedir URL=/next.vx><iaddheader NAME=Refresh VALUE=5>"
         "<iaddheader NAME=X-V VALUE=\":v\">");
    Answer moved = Curl("/r.vx?v=1%0D%0ASet-Cookie:%20x=1");
    EXPECT_EQ(moved.head.rfind("HTTP/1.0 302", 0), 0u) << moved.head;
    for (const char* line : {"Location: /next.vx", "Refresh: 5", "X-V: 1Set-Cookie: x=1"})
        EXPECT_TRUE(moved.Has(line)) << line << "\n" << moved.head;
    EXPECT_EQ(moved.head.find("\r\nSet-Cookie"), std::string::npos) << moved.head;

    const std::string boundary = std::string(36, '-') + "VeXiLBoUnDaRyMaRkER";
    auto part = [&](const std::string& body) {
        return "\r\n--" + boundary +
               "\r\nContent-type: text/html\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    };
    Page("p.vx", "<!vexil>one<ipush>two<ipush>rest");
    Page("q.vx", "<!vexil>one<ipush RESTART=false>two<ipush>");
    // A push with nothing written before it still opens the stream.
    Page("e.vx", "<!vexil><ipush>after<ipush>");
    struct Push {
        const char* page;
        std::string parts;
    } pushes[] = {{"/p.vx", part("one") + part("two") + "rest"},
                  {"/q.vx", part("one") + part("onetwo")},
                  {"/e.vx", part("") + part("after")}};
    for (const Push& push : pushes) {
        RunResult r = run_curl({"-sN", "-i", Url(push.page)});
        std::size_t split = r.out.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << r.out;
        std::string head = r.out.substr(0, split + 2);
        EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary + "\r\n"),
                  std::string::npos)
            << head;
        EXPECT_EQ(r.out.find("HTTP/1.0", 1), std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(split + 4), push.parts) << push.page;
    }
}

// What a visitor sends is text in every tag that resolves an attribute
// again, and a download's bytes are read no further than their length by
// the colon variable, the heap dump and the error log's variable dump.
TEST_F(EngineServer, AVisitorsValueIsTextAndADownloadKeepsItsLength) {
    Start(reg_sz("ErrorLog", "yes") + reg_sz("ErrorLogPath", server.root() + "/errors.log") +
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Vexil\\CurrentVersion\\DisableTags]\n" +
          reg_sz("iHeapDump", "no"));
    Page("v.vx",
         "<!vexil><iEQ NAME=e VALUE=\":v\" EVAL=true><iEQ NAME=f VALUE=':v' EVAL=true>"
         "[:e][:f][<vexil OUTPUT=':v'>][<vexil OUTPUT==`:v`>][<iStrTrim SRC==':v'>]");
    const std::string tag = "<iMath A=4242 B=1 O=+>";
    Answer text = Curl("/v.vx?v=%3CiMath%20A%3D4242%20B%3D1%20O%3D%2B%3E");
    EXPECT_EQ(text.body, "[" + tag + "][" + tag + "][" + tag + "][" + tag + "][" + tag + "]");
    std::string gif(4096, 'g');
    server.put("docs/logo.gif", gif);
    Page("d.vx",
         "<!vexil><iDownload TYPE=image/gif FILE=logo.gif><iEQ NAME=x VALUE=[:i_priv_download]>"
         "<iHeapDump OUTVAR=dump><iEQ NAME x>");
    Answer download = Curl("/d.vx");
    EXPECT_EQ(download.body, gif);
    EXPECT_TRUE(server.wait_for_text("errors.log", "i_priv_download (4096 bytes)"))
        << server.file("errors.log");
    EXPECT_NE(server.file("errors.log").find("x [" + gif + "]"), std::string::npos);
    EXPECT_NE(server.file("errors.log").find("dump "), std::string::npos);
    EXPECT_NE(server.file("errors.log").find("i_priv_download : (4096 bytes)<br>"), std::string::npos);
    // The server lived through it.
    Page("h.vx", "<!vexil>Hello");
    EXPECT_EQ(Curl("/h.vx").body, "Hello");
}

TEST_F(EngineServer, WithoutApiTheServerDropsTheEngine) {
    server.add_reg(std::string(kEngineKey) + "\"API\"=-\n");
    Start("");
    Page("h.vx", "<!vexil>Hello");
    Answer r = Curl("/h.vx");
    EXPECT_EQ(r.head.rfind("HTTP/1.0 500", 0), 0u) << r.head;
    EXPECT_NE(r.body.find("GetExtensionVersion() returned FALSE"), std::string::npos) << r.body;
    EXPECT_NE(BootLog().find("Missing API specifier"), std::string::npos) << BootLog();
}

// 64 clients at once, each asking several times for a page whose failing
// query lets its connection go (a connect and a disconnect every time, the
// driver unloaded when the last one goes), then for a page of 20 rows from
// the SQLite datasource: every answer comes, whole, within the clients' limit.
TEST_F(EngineServer, SixtyFourParallelDatabasePagesAllFinish) {
    TempDir odbc("odbc");
    SqliteDatasource(odbc,
                     "create table items(id integer primary key, name text);"
                     "insert into items(name) select 'item' || value from generate_series(1, 20);");
    // Workers enough that the engine's share (half of them), and the
    // programs' share beside the workers kept for files, hold all 64 clients
    // at once: a slow machine keeps them all inside together.
    server.add_reg(std::string("[") + kConfigKey + "]\n" + reg_dword("MaxThreads", 160));
    Start(reg_sz("DSN", "vexil"));
    Page("rows.vx",
         "<!vexil><vexil SQL=\"select id, name from items order by id\" "
         "OUTPUT=\"<tr><td>:i_sql_id</td><td>:i_sql_name</td></tr>\">");
    Page("churn.vx", "<!vexil><vexil SQL=\"select * from nosuch\" FAILURE=failed>");
    std::string want;
    for (int i = 1; i <= 20; ++i)
        want += "<tr><td>" + std::to_string(i) + "</td><td>item" + std::to_string(i) + "</td></tr>";
    const char* clients = R"(
import http.client, sys, threading
port, want, rounds = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
bad = []
def client():
    for i in range(rounds):
        page, expected = ("/churn.vx", "failed") if i < rounds // 2 else ("/rows.vx", want)
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            c.request("GET", page)
            r = c.getresponse()
            body = r.read().decode("latin-1")
            c.close()
            if r.status != 200 or body != expected:
                bad.append("%d %s" % (r.status, body[:400]))
        except Exception as e:
            bad.append(repr(e))
threads = [threading.Thread(target=client) for _ in range(64)]
for t in threads: t.start()
for t in threads: t.join()
print(len(bad)); print("\n".join(bad[:3]))
)";
    RunResult r = run_python(clients, {std::to_string(server.port()), want, "16"}, 240000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 2), "0\n") << r.out;
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Whether a page's SQL is escaped is the page's own word: an ESC that a
// visitor's value reaches, by any route, leaves the value bound.
TEST_F(EngineServer, OnlyThePagesOwnTextTurnsEscapingOff) {
    TempDir odbc("odbc");
    SqliteDatasource(odbc,
                     "create table items(id integer primary key, name text);"
                     "insert into items(name) values ('apple'), ('banana'), ('cherry');");
    Start(reg_sz("DSN", "vexil"));
    const std::string count = "<vexil SQL=\"select count(*) as c from items where name=':n'\" ";
    Page("own.vx", "<!vexil>" + count + "ESC=false OUTPUT=\":i_sql_c\">");
    Page("var.vx", "<!vexil>" + count + "ESC=:e OUTPUT=\":i_sql_c\">");
    Page("quoted.vx", "<!vexil>" + count + "ESC=\":e\" OUTPUT=\":i_sql_c\">");
    Page("list.vx", "<!vexil><ilistcreate NAME=l><ilistinsert NAME=l ITEM=\":e\">" + count +
                        "ESC=<ilistget NAME=l> OUTPUT=\":i_sql_c\">");
    Page("keep.vx", "<!vexil><iEQ NAME=esc VALUE=:e GLOBAL=true>kept");
    Page("global.vx", "<!vexil>" + count + "ESC=:esc OUTPUT=\":i_sql_c\">");
    Page("single.vx",
         "<!vexil><vexil SQL='select count(*) as c from items where name=:n' ESC=:e "
         "OUTPUT=\":i_sql_c\">");
    const std::string attack = "x%27%20or%20%271%27%3D%271";  // x' or '1'='1
    // The page's own ESC=false still sends the value as SQL text.
    EXPECT_EQ(Curl("/own.vx?n=" + attack).body, "3");
    ASSERT_EQ(Curl("/keep.vx?e=false").body, "kept");
    struct Route {
        std::string target;
        std::vector<std::string> args;
    } const routes[] = {
        {"/var.vx?e=false&n=" + attack, {}},        {"/var.vx?n=" + attack, {"-H", "Cookie: e=false"}},
        {"/var.vx", {"-d", "e=false&n=" + attack}}, {"/quoted.vx?e=false&n=" + attack, {}},
        {"/list.vx?e=false&n=" + attack, {}},       {"/global.vx?n=" + attack, {}},
        {"/single.vx?e=false&n=" + attack, {}},
    };
    for (const Route& route : routes) EXPECT_EQ(Curl(route.target, route.args).body, "0") << route.target;
    EXPECT_EQ(Curl("/var.vx?e=false&n=apple").body, "1");
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// A banner click is the one the link names: a cookie of the id's name,
// planted once in the browser, counts no click for its banner.
TEST_F(EngineServer, ABannerClickIsTheOneItsLinkNames) {
    TempDir odbc("odbc");
    SqliteDatasource(odbc,
                     "create table ads(weight integer, banner_id integer, link text, image text);"
                     "create table clicks(banner_id integer, click integer, ip text);"
                     "insert into ads values (1, 7, 'http://x.example/:i_banner_id', 'a.gif'),"
                     " (0, 8, 'http://evil.example/', 'b.gif');");
    Start(reg_sz("DSN", "vexil"));
    Page("ad.vx", "<!vexil><iBanner ADTABLE=ads LOGPAGE=log.vx LOGTABLE=clicks>");
    Page("log.vx", "<!vexil><iBannerLog ADTABLE=ads LOGTABLE=clicks>");
    const std::vector<std::string> planted = {"-H", "Cookie: i_banner_id=8"};
    EXPECT_EQ(Curl("/ad.vx", planted).body, "<a href=log.vx?i_banner_id=7><img src=a.gif  ></a>");
    Answer click = Curl("/log.vx?i_banner_id=7", planted);
    EXPECT_EQ(click.head.rfind("HTTP/1.0 302", 0), 0u) << click.head;
    EXPECT_TRUE(click.Has("Location: http://x.example/7")) << click.head;
    // A cookie alone, or a form field, is no click.
    EXPECT_EQ(Curl("/log.vx", planted).head.rfind("HTTP/1.0 200", 0), 0u);
    EXPECT_EQ(Curl("/log.vx", {"-d", "i_banner_id=8"}).head.find("Location"), std::string::npos);
    RunResult logged = run_program(
        {"sqlite3", odbc.path() + "/vexil.db", "select banner_id, click from clicks order by rowid"});
    EXPECT_EQ(logged.out, "7|0\n7|1\n");
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// A global counter bumped by many pages at once counts every bump: the read
// of the old value and the write of the new one are one change.
TEST_F(EngineServer, ConcurrentGlobalIncrementsAreNeverLost) {
    server.add_reg(std::string("[") + kConfigKey + "]\n" + reg_dword("MaxThreads", 64));
    Start("");
    Page("zero.vx", "<!vexil><iEQ NAME=hits VALUE=0 GLOBAL=true>zero");
    Page("eq.vx", "<!vexil><iEQ NAME=hits VALUE=<iMath A=:hits B=1 O=+> GLOBAL=true>ok");
    // The same bump written as a text the tag evaluates itself.
    Page("eval.vx", "<!vexil><iEQ NAME=hits VALUE=\"<iMath A=:hits B=1 O=+>\" EVAL=true GLOBAL=true>ok");
    Page("read.vx", "<!vexil>[:hits]");
    ASSERT_EQ(Curl("/zero.vx").body, "zero");
    const char* clients = R"(
import http.client, sys, threading
port, rounds = int(sys.argv[1]), int(sys.argv[2])
bad = []
def client(n):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    for i in range(rounds):
        try:
            c.request("GET", "/eq.vx" if i % 2 else "/eval.vx")
            r = c.getresponse()
            body = r.read().decode("latin-1")
            if r.will_close:
                c.close()
                c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            if r.status != 200 or body != "ok":
                bad.append("%d %s" % (r.status, body[:400]))
        except Exception as e:
            bad.append(repr(e))
            c.close()
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    c.close()
threads = [threading.Thread(target=client, args=(n,)) for n in range(16)]
for t in threads: t.start()
for t in threads: t.join()
print(len(bad)); print("\n".join(bad[:3]))
)";
    RunResult r = run_python(clients, {std::to_string(server.port()), "500"}, 240000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_EQ(r.out.substr(0, 2), "0\n") << r.out;
    EXPECT_EQ(Curl("/read.vx").body, "[8000]");
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Tags that write to the client before the engine's head goes out: the
// response still has one head, complete, and the page's text after it.
TEST_F(EngineServer, EarlyWritesLeaveOneCompleteHead) {
    Start("");
    struct Case {
        const char* page;
        const char* body;
    } cases[] = {
        {"<!vexil>a<iPeek>b", "atrueb"},
        {"<!vexil>a<ipush HEADERS=false>b", "ab"},
        {"<!vexil>a<ipush HEADERS=false RESTART=false>b", "aab"},
        // A push that sends nothing at all still leaves the page a reply.
        {"<!vexil><ipush HEADERS=false>", ""},
        {"<!vexil><ipush HEADERS=false>b", "b"},
        {"<!vexil> \r\n<ipush HEADERS=false>", " \r\n"},
    };
    for (const Case& c : cases) {
        Page("w.vx", c.page);
        RunResult r = run_curl({"-i", Url("/w.vx")});
        std::size_t split = r.out.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << c.page << "\n" << r.out;
        EXPECT_EQ(r.out.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << c.page << "\n" << r.out;
        EXPECT_EQ(r.out.find("HTTP/1.", 1), std::string::npos) << c.page << "\n" << r.out;
        EXPECT_EQ(r.out.substr(split + 4), c.body) << c.page << "\n" << r.out;
    }
    // Threads that served a request count as attached; the request asking is busy.
    Page("t.vx", "<!vexil><iThreads>,<iThreads BUSY=yes>");
    std::smatch counts;
    std::string threads = Curl("/t.vx").body;
    ASSERT_TRUE(std::regex_match(threads, counts, std::regex("([0-9]+),([0-9]+)"))) << threads;
    EXPECT_GE(std::stoi(counts[1]), 1) << threads;
    EXPECT_GE(std::stoi(counts[2]), 1) << threads;
}

// A page whose head carries its length and Keep-Alive keeps the connection
// the client asked to keep, as a static file does; a pushed page has no
// length and closes it.
TEST_F(EngineServer, EnginePagesKeepTheConnectionAlive) {
    Start("");
    Page("k.vx", "<!vexil>kept :n");
    Page("p.vx", "<!vexil>one<ipush>two");
    server.put("docs/s.txt", "static");
    struct Case {
        std::vector<std::string> targets;
        std::string out;
    } cases[] = {
        {{"/k.vx?n=1", "/k.vx?n=2", "/s.txt", "/k.vx?n=3"}, "kept 1|1\nkept 2|0\nstatic|0\nkept 3|0\n"},
        {{"/p.vx", "/k.vx?n=4"}, "|1\nkept 4|1\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--http1.0", "-H", "Connection: Keep-Alive", "-w",
                                         "|%{num_connects}\n"};
        for (const std::string& t : c.targets) args.push_back(Url(t));
        RunResult r = run_curl(args);
        std::string out = std::regex_replace(r.out, std::regex("\r\n--[-]+VeXiLBoUnDaRyMaRkER[^|]*two"), "");
        EXPECT_EQ(out, c.out) << r.out;
    }
}

// The fields of a form, "f0=0&f1=1...".
std::string FormFields(int count) {
    std::string body;
    for (int i = 0; i < count; ++i) body += (i ? "&f" : "f") + std::to_string(i) + "=" + std::to_string(i);
    return body;
}

// A request holds at most MaxFormFields fields in its query and in its body;
// one more and it answers 500 with the error page, the page not run.
TEST_F(EngineServer, FormFieldsAreBounded) {
    Start("");
    Page("f.vx", "<!vexil>ran :f0 :f999");
    server.put("at.txt", FormFields(1000));
    server.put("over.txt", FormFields(1001));
    server.put("many.txt", FormFields(50000));
    std::string multipart;
    for (int i = 0; i < 1001; ++i)
        multipart += "--XYZ\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"\r\n\r\n" +
                     std::to_string(i) + "\r\n";
    server.put("parts.txt", multipart + "--XYZ--\r\n");
    EXPECT_EQ(Curl("/f.vx", {"--data-binary", "@" + server.root() + "/at.txt"}).body, "ran 0 999");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--data-binary", "@" + server.root() + "/over.txt"},
          std::vector<std::string>{"--data-binary", "@" + server.root() + "/many.txt"},
          std::vector<std::string>{"-H", "Content-Type: multipart/form-data; boundary=XYZ", "--data-binary",
                                   "@" + server.root() + "/parts.txt"}}) {
        Answer refused = Curl("/f.vx", args);
        EXPECT_EQ(refused.head.rfind("HTTP/1.0 500", 0), 0u) << args.back() << "\n" << refused.head;
        EXPECT_EQ(refused.body.find("ran"), std::string::npos) << refused.body.substr(0, 200);
    }
}

// Without a bound, each field still goes in at once: 50,000 of them arrive.
TEST_F(EngineServer, FiftyThousandFieldsWithoutABound) {
    Start(reg_sz("MaxFormFields", "0"));
    Page("f.vx", "<!vexil>:f0 :f49999");
    server.put("many.txt", FormFields(50000));
    EXPECT_EQ(Curl("/f.vx", {"--data-binary", "@" + server.root() + "/many.txt"}).body, "0 49999");
}

// A page's headers never frame the reply a second way, and a visitor's value
// in a cookie stays the cookie's value.
TEST_F(EngineServer, TheReplyHasOneFraming) {
    Start(reg_sz("ErrorLog", "yes") + reg_sz("ErrorLogPath", server.root() + "/errors.log"));
    Page("h.vx",
         "<!vexil><iaddheader NAME=Content-Length VALUE=0><iaddheader SRC=\"Transfer-Encoding: chunked\">"
         "<iaddheader NAME=connection VALUE=close><iaddheader NAME=X-Kept VALUE=1>"
         "<iCookie NAME=c VALUE=\":v\">body");
    Page("k.vx", "<!vexil>next");
    RunResult r = run_curl({"-si", "--http1.0", "-H", "Connection: Keep-Alive", "-w", "|%{num_connects}\n",
                            Url("/h.vx?v=1;%20Domain=evil.example;Max-Age=0"), Url("/k.vx")});
    const std::string lower = ascii::toLower(r.out);
    EXPECT_EQ(lower.find("content-length: 0"), std::string::npos) << r.out;
    EXPECT_EQ(lower.find("transfer-encoding"), std::string::npos) << r.out;
    EXPECT_EQ(lower.find("connection: close"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\nX-Kept: 1\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Set-Cookie: c=1%3B%20Domain=evil.example%3BMax-Age=0; Max-Age="), std::string::npos)
        << r.out;
    // Both replies came over the one connection, each whole.
    EXPECT_NE(r.out.find("body|1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("next|0\n"), std::string::npos) << r.out;
    EXPECT_TRUE(server.wait_for_text("errors.log",
                                     "Header refused: the reply's framing is the engine's: Content-Length"))
        << server.file("errors.log");
}

// What the server says of the request (status line, identity, address,
// host, cookie scope) stays the server's, whatever a visitor sends under
// those names: in the query, a cookie or a form field.
TEST_F(EngineServer, TheServersFactsAreNoVisitorsToWrite) {
    using namespace vexil::test;
    Start("");
    Page("f.vx", ServerFactsPage());
    const std::vector<std::string> agent = {"-A", "probe/1", "-e", "http://referer.test/"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), agent.begin(), agent.end());
        return more;
    };
    const std::string got = Curl("/f.vx", agent).body;
    EXPECT_NE(got.find("|probe/1|http://referer.test/|"), std::string::npos) << got;
    EXPECT_NE(got.find("|127.0.0.1|"), std::string::npos) << got;
    EXPECT_EQ(got.find("forged"), std::string::npos) << got;
    EXPECT_EQ(Curl("/f.vx?" + ForgedFacts("&"), agent).body, got);
    EXPECT_EQ(Curl("/f.vx", with({"-H", "Cookie: " + ForgedFacts("; ")})).body, got);
    const std::string posted = Curl("/f.vx", with({"-d", "x=1"})).body;
    EXPECT_NE(posted.find("|POST|"), std::string::npos) << posted;
    EXPECT_EQ(Curl("/f.vx", with({"-d", ForgedFacts("&")})).body, posted);
    // Nor may a page's own variable stand in for them.
    Page("set.vx",
         "<!vexil><iEq NAME=i_auth_user VALUE=admin><iEq NAME=i_ip VALUE=10.9.8.7>[:i_auth_user]<iClassC>");
    EXPECT_EQ(Curl("/set.vx").body, "[]127.0.0");

    // The status line, on a connection kept for the next reply.
    Page("s.vx", "<!vexil>page");
    RunResult kept = run_curl({"-si", "--http1.0", "-H", "Connection: Keep-Alive",
                               Url("/s.vx") + kForgedProtocolQuery, Url("/s.vx")});
    EXPECT_EQ(kept.out.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << kept.out;
    EXPECT_EQ(kept.out.find("204"), std::string::npos) << kept.out;
    EXPECT_EQ(Curl("/s.vx", {"-H", "Cookie: i_SERVER_PROTOCOL=HTTP/1.1 204 No Content"})
                  .head.rfind("HTTP/1.0 200 OK\r\n", 0),
              0u);

    // The error page's redirect goes to the host the request named.
    Page("e.vx", "<!vexil><iErrorpage TEMPLATE=err.htm MAILTO=admin><iaddheader>");
    for (const std::string query : {"", "?i_host=evil.example", "?I_HOST=evil.example"}) {
        Answer moved = Curl("/e.vx" + query);
        std::smatch location;
        ASSERT_TRUE(std::regex_search(moved.head, location, std::regex("\r\nLocation: ([^\r]*)\r\n")))
            << moved.head;
        EXPECT_EQ(
            location[1].str().rfind("http://127.0.0.1:" + std::to_string(server.port()) + "//err.htm?", 0),
            0u)
            << query << " " << location[1];
    }

    // The page's cookie keeps its lifetime and path; a page still sets its own.
    Page("c.vx", kCookiePage);
    Page("shop.vx",
         std::string(kCookiePage) + "<iEq NAME=i_cookie_path VALUE=/shop><iEq NAME=i_cookie_life VALUE=0>");
    const std::regex cookie("\r\nSet-Cookie: A=1; expires=\\w+, \\d+-\\w+-(\\d+) [^;]*; path=(/[a-z]*)\r\n");
    for (const std::string& route : {std::string("query"), std::string("cookie")}) {
        Answer a = route == "query" ? Curl("/c.vx" + std::string(kForgedScopeQuery))
                                    : Curl("/c.vx", {"-H", "Cookie: i_cookie_life=-1; i_cookie_path=/evil"});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(a.head, m, cookie)) << a.head;
        EXPECT_EQ(m[2].str(), "/") << route;
        std::time_t now = std::time(nullptr);
        EXPECT_GT(std::stoi(m[1].str()), 1900 + std::gmtime(&now)->tm_year) << route << a.head;
    }
    Answer own = Curl("/shop.vx" + std::string(kForgedScopeQuery));
    EXPECT_NE(own.head.find("; path=/shop\r\n"), std::string::npos) << own.head;
}

}  // namespace

// The server's peak resident memory, in KiB.
long PeakResidentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

TEST_F(EngineServer, PagesStopAtTheirMemoryAndTime) {
    // A datasource with no table of its own: the rows come from the statement.
    TempDir odbc("odbc");
    std::ofstream(odbc.path() + "/odbcinst.ini")
        << "[SQLite3]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n";
    std::ofstream(odbc.path() + "/odbc.ini")
        << "[vexil]\nDriver=SQLite3\nDatabase=" << odbc.path() << "/vexil.db\nTimeout=5000\n";
    server.set_env("ODBCSYSINI", odbc.path());
    server.set_env("ODBCINI", odbc.path() + "/odbc.ini");
    Start(reg_sz("RequestMemoryLimit", "8") + reg_sz("RequestTimeLimit", "1") +
          reg_sz("GlobalMemoryLimit", "3"));
    const std::string wide = "<iStrRPad SRC=w DST=w NUM=1000000 OUTVAR=wide>";
    std::string widths;
    for (int i = 0; i < 4000; ++i) widths += "%4000Y";
    std::string errorPage = "Error Ocurred - No Error Handling Specified.";
    const std::string tenAs = "aaaaaaaaaa";
    std::string eightPairs;
    for (int i = 0; i < 8; ++i) eightPairs += " a=" + tenAs;
    struct Case {
        std::string name;
        std::string page;
        const char* logged;  // the error code the request leaves in the server's log
    } const cases[] = {
        // A value that doubles each pass reaches the budget in a few passes.
        {"double.vx",
         "<!vexil><iEQ NAME=x VALUE=ab><iLoop INITIAL=1 FINAL=40><iEQ NAME=x VALUE=\":x:x\"></iLoop>done",
         "110"},
        {"pad.vx", "<!vexil><iStrRPad SRC=a NUM=2000000000>done", "110"},
        // Loops multiply: a thousand million passes outlast the request's
        // second, however quick a planned pass is.
        {"loops.vx",
         "<!vexil><iLoop INITIAL=1 FINAL=1000 ALIAS=i><iLoop INITIAL=1 FINAL=1000 ALIAS=j>"
         "<iLoop INITIAL=1 FINAL=1000 ALIAS=k><iEQ NAME=n VALUE=:k></iLoop ALIAS=k></iLoop ALIAS=j>"
         "</iLoop ALIAS=i>done",
         "110"},
        // A pause ends with the request's time.
        {"nap.vx", "<!vexil><inap TIME=90000>done", "110"},
        {"longnap.vx", "<!vexil><inap TIME=4294967296>done", "110"},
        // Each pair makes the text ten times longer.
        {"clean.vx", "<!vexil><iClean SRC=" + tenAs + eightPairs + ">done", "110"},
        {"replace.vx",
         "<!vexil><iStrRPad SRC=b DST=b NUM=100000 OUTVAR=big><iStrRPad SRC=a DST=a NUM=1000 OUTVAR=v>"
         "<iReplace VAR=v SRC=a DST=:big>done",
         "110"},
        // The compiler would take gigabytes for this pattern.
        {"pattern.vx",
         "<!vexil><iStrRPad SRC=x DST=x NUM=20000 OUTVAR=p><iClean SRC=:p x=a*><iregexfind SRC=aaa "
         "REGEX=:p>done",
         "4130"},
        // A count of empty rows past the budget fails before a byte is built.
        {"spacing.vx", "<!vexil><iDBTable ALIAS=q HEADERSPACING=100000000><iDBColumn TEXT=x></iDBTable>done",
         "110"},
        {"spacing32.vx",
         "<!vexil><iDBTable ALIAS=q HEADERSPACING=4294967297><iDBColumn TEXT=x></iDBTable>done", "110"},
        {"regexreplace.vx",
         "<!vexil><iStrRPad SRC=b DST=b NUM=100000 OUTVAR=big><iStrRPad SRC=a DST=a NUM=1000 OUTVAR=v>"
         "<iregexreplace SRC=:v REGEX=a NEWTEXT=:big MAX=1000>done",
         "110"},
        {"just.vx", "<!vexil><iStrJust SRC=a LEN=4294967297>done", "110"},
        {"lpad.vx", "<!vexil><iStrLPad SRC=a NUM=4294967297>done", "110"},
        // Each pass, each row and each item repeats a wide text.
        {"loopwide.vx", "<!vexil>" + wide + "<iLoop INITIAL=1 FINAL=1000>:wide</iLoop>done", "110"},
        {"rows.vx",
         "<!vexil>" + wide +
             "<vexil DBNAME=vexil SQL=\"with recursive c(x) as (select 1 union all select x+1 from c "
             "where x < 1000) select x from c\" OUTPUT=\":wide\">done",
         "110"},
        {"join.vx",
         "<!vexil>" + wide +
             "<ilistcreate NAME=l><iLoop INITIAL=1 FINAL=100><ilistinsert NAME=l ITEM=x></iLoop><ilistget "
             "NAME=l OP=all "
             "SEP=:wide>done",
         "110"},
        {"widths.vx", "<!vexil><iDate FMT=\"" + widths + "\">done", "110"},
        {"matches.vx",
         "<!vexil><iStrRPad SRC=a DST=a NUM=2000000 OUTVAR=as><iregexreplace SRC=:as REGEX=a NEWTEXT=b "
         "MAX=99999999999>done",
         "110"},
    };
    for (const Case& c : cases) {
        std::string path = Page(c.name, c.page);
        Answer a = Curl("/" + c.name);
        EXPECT_EQ(a.head.rfind("HTTP/1.0 200", 0), 0u) << c.name << a.head;
        EXPECT_NE(a.body.find(errorPage), std::string::npos) << c.name << ": " << a.body.substr(0, 200);
        EXPECT_EQ(a.body.find("done"), std::string::npos) << c.name;
        EXPECT_TRUE(server.wait_for_text("logs/server.log", "ISAPI LogData: " + path + " " + c.logged))
            << c.name << server.file("logs/server.log");
    }
    EXPECT_NE(BootLog().find("ran past its time limit of 1 s"), std::string::npos) << BootLog();
    // The global variables have their own cap: the fourth value of a million bytes passes it.
    std::string global = Page("global.vx",
                              "<!vexil><iStrRPad SRC=x DST=x NUM=1000000 OUTVAR=big>"
                              "<iEQ NAME=g:i VALUE=:big GLOBAL=true>done");
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(Curl("/global.vx?i=" + std::to_string(i)).body, "done") << i;
    EXPECT_EQ(Curl("/global.vx?i=4").body.find("done"), std::string::npos);
    EXPECT_TRUE(server.wait_for_text("logs/server.log", "ISAPI LogData: " + global + " 110"));
    // Nothing above took more than its budget: the server stayed small. Under
    // AddressSanitizer freed blocks wait in its quarantine (256 MiB by default)
    // and every block has its shadow, and its allocator keeps what left the
    // quarantine for blocks of the same size; the pages above free blocks of
    // many sizes, up to their budget each, so the bound grows by that much there.
#if defined(__SANITIZE_ADDRESS__)
    constexpr long kPeakKib = (200 + 448) * 1024;
#else
    constexpr long kPeakKib = 200 * 1024;
#endif
    EXPECT_LT(PeakResidentKib(server.pid()), kPeakKib);
    // The next page of the same worker has its whole budget again.
    Page("h.vx", "<!vexil>Hello");
    EXPECT_EQ(Curl("/h.vx").body, "Hello");
}

TEST_F(EngineServer, RecursionEndsWith500AndTheErrorLogStaysBounded) {
    Start(reg_sz("ErrorLog", "yes") + reg_sz("ErrorLogPath", server.root() + "/errors.log"));
    std::string errorPage = "Error Ocurred - No Error Handling Specified.";
    struct Case {
        const char* name;
        const char* page;
    } const cases[] = {
        // The handler fails inside itself and calls itself through the function.
        {"r.vx",
         "<!vexil><iError><ifunction ALIAS=f><iMath A=1 B=0 O=/></ifunction><ifunccall ALIAS=f></iError>"
         "<iMath A=1 B=0 O=/>after"},
        {"self.vx", "<!vexil><iError>handled</iError><iinclude NAME=self.vx>after"},
        {"passes.vx", "<!vexil RECURSE=true><iEQ NAME=a VALUE=\"<iResume>:a\">:a"},
    };
    for (const Case& c : cases) {
        Page(c.name, c.page);
        Answer a = Curl(std::string("/") + c.name);
        EXPECT_EQ(a.head.rfind("HTTP/1.0 500", 0), 0u) << c.name << a.head;
        EXPECT_EQ(a.body.find("after"), std::string::npos) << c.name;
        EXPECT_EQ(a.body.find("handled"), std::string::npos) << c.name;
    }
    std::string log = server.file("errors.log");
    EXPECT_LT(log.size(), 20000u) << log.substr(0, 2000);
    // Three hundred failures write a hundred entries and one line for the rest.
    Page("many.vx", "<!vexil><iLoop INITIAL=1 FINAL=300><iMath A=1 B=0 O=/ EHANDLE=inline></iLoop>done");
    Answer many = Curl("/many.vx");
    EXPECT_EQ(many.body, "done");
    ASSERT_TRUE(server.wait_for_text("errors.log", "200 more entries of this request left out"));
    log = server.file("errors.log").substr(log.size());
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = log.find("Error Code : ", at)) != std::string::npos; ++at) ++entries;
    EXPECT_EQ(entries, 100u);
}

TEST_F(EngineServer, PagesWaitingOnAPeerLeaveWorkersForEverythingElse) {
    // A directory that accepts and never answers, until the test leaves.
    const char directory[] = R"(
import os, socket, sys
port, stop = int(sys.argv[1]), sys.argv[2]
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port))
s.listen(128)
s.settimeout(0.1)
held = []
open(stop + ".ready", "w").close()
while not os.path.exists(stop):
    try:
        held.append(s.accept()[0])
        open(stop + ".count", "w").write(str(len(held)))
    except socket.timeout:
        pass
)";
    // Sixty-four page requests at once; the status of each, and one busy reply.
    const char pages[] = R"(
import socket, sys, threading
port = int(sys.argv[1])
answers = []
def ask():
    c = socket.create_connection(("127.0.0.1", port))
    c.sendall(b"GET /l.vx HTTP/1.0\r\n\r\n")
    data = b""
    while True:
        piece = c.recv(65536)
        if not piece:
            break
        data += piece
    answers.append(data.decode("latin-1"))
threads = [threading.Thread(target=ask) for _ in range(64)]
for t in threads:
    t.start()
for t in threads:
    t.join()
ok = sum(1 for a in answers if a.startswith("HTTP/1.0 200"))
busy = [a for a in answers if a.startswith("HTTP/1.0 503")]
print("%d %d" % (ok, len(busy)))
print(busy[0] if busy else "")
)";
    int ldapPort = ClosedLoopbackPort();
    std::string stop = server.root() + "/stop";
    std::thread peer([&] { run_python(directory, {std::to_string(ldapPort), stop}, 120000); });
    struct Leave {
        std::string stop;
        std::thread& peer;
        ~Leave() {
            write_file(stop, "");
            peer.join();
        }
    } leave{stop, peer};
    ASSERT_TRUE(server.wait_for_text("stop.ready", "", 20000));

    // The default tree's 32 workers, all started: the engine takes at most 16.
    server.set_dword("", "NumInitialThreads", 32);
    Start(reg_sz("LDAPTimeout", "5"));
    Page("l.vx", "<!vexil><iLDAP ALIAS=d HOST=127.0.0.1 PORT=" + std::to_string(ldapPort) +
                     " DN=cn=admin,dc=t CRED=secret>bound");
    server.put("docs/s.txt", "static");
    RunResult asked;
    std::thread client([&] { asked = run_python(pages, {std::to_string(server.port())}, 90000); });
    EXPECT_TRUE(server.wait_for_text("stop.count", "16", 20000)) << server.file("stop.count");
    for (int i = 0; i < 20; ++i) {
        RunResult r = run_curl({"--max-time", "3", Url("/s.txt")});
        EXPECT_EQ(r.exit_code, 0) << i;
        EXPECT_EQ(r.out, "static") << i;
    }
    client.join();
    std::istringstream counts(asked.out);
    int ok = -1, busy = -1;
    counts >> ok >> busy;
    EXPECT_EQ(ok + busy, 64) << asked.out << asked.err;
    EXPECT_LE(ok, 16) << asked.out;
    std::string reply = asked.out.substr(asked.out.find('\n') + 1);
    EXPECT_EQ(reply.rfind("HTTP/1.0 503 Service Unavailable\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nRetry-After: 30\r\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("<H1>503 Service Unavailable</H1>"), std::string::npos) << reply;
    // No page ever held more than its share of the directory's connections.
    EXPECT_EQ(server.file("stop.count"), "16");
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Readers that take a long page slowly do not hold the engine: its turn and
// the worker are given back when the page has run, the rest of the reply
// waits in the connection's queue.
TEST_F(EngineServer, SlowReadersOfALongPageHoldNoEngineTurn) {
    const char readers[] = R"(
import os, socket, sys, time
port, count, ready = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
held = []
for _ in range(count):
    c = socket.socket()
    c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    c.bind(("127.0.0.1", 0))
    c.connect(("127.0.0.1", port))
    c.sendall(b"GET /long.vx HTTP/1.0\r\n\r\n")
    held.append(c)
# Each reply begun: its page has run.
begun = sum(1 for c in held if c.recv(12).startswith(b"HTTP/1.0 200"))
open(ready, "w").write(str(begun))
while not os.path.exists(ready + ".stop"):
    time.sleep(0.1)
)";
    // Longer than the most a socket's send buffer takes. The default tree:
    // 32 workers, 16 engine turns.
    server.set_dword("", "NumInitialThreads", 32);
    Start("");
    Page("long.vx", "<!vexil>" + std::string(6000000, 'x'));
    Page("short.vx", "<!vexil>short page");
    const std::string ready = server.root() + "/ready";
    std::thread slow([&] { run_python(readers, {std::to_string(server.port()), "16", ready}, 90000); });
    struct Join {
        std::thread& t;
        std::string stop;
        ~Join() {
            write_file(stop, "");
            t.join();
        }
    } join{slow, ready + ".stop"};
    ASSERT_TRUE(server.wait_for_text("ready", "16", 60000)) << server.file("ready");
    // From another address, pages and the long one itself.
    for (int i = 0; i < 8; ++i) {
        RunResult r = run_curl({"--max-time", "10", "--interface", "127.0.0.2", Url("/short.vx")});
        EXPECT_EQ(r.exit_code, 0) << i << r.err;
        EXPECT_EQ(r.out, "short page") << i;
    }
    RunResult whole = run_curl({"--max-time", "20", "--interface", "127.0.0.2", "-o", "/dev/null", "-w",
                                "%{http_code} %{size_download}", Url("/long.vx")});
    EXPECT_EQ(whole.out, "200 6000000") << whole.err;
}
