// CGI programs run by the real server on loopback: standard programs with
// their environment, header lines and output forms, hostile queries, large
// bodies, the time limit, and programs that read a profile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/ascii.h"
#include "server/http/cgi.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

// ---------------------------------------------------------------------------
// Templates and the argument, without a server.

TEST(CgiTemplate, WordsFirstThenEscapes) {
    // Program and shell start out equal, as for a program run directly. The argument holds a space
    // and a semicolon, so splitting it after substitution would show up as extra argv elements.
    CgiTemplateValues v;
    v.program = "/srv/cgi/prog";
    v.shell = "/srv/cgi/prog";
    v.argument = "a b; c";
    v.profile = "/tmp/x.ini";
    struct Case {
        const char* templ;
        std::vector<std::string> argv;
        const char* directory;
    } cases[] = {
        {"~s ~p ~a", {"/srv/cgi/prog", "a b; c"}, "/srv/cgi"},  // ~p after ~s of itself gives nothing
        {"~p ~a", {"/srv/cgi/prog", "a b; c"}, "/srv/cgi"},
        {"~s ~p ~v", {"/srv/cgi/prog", "/tmp/x.ini"}, "/srv/cgi"},
        {"~s ~~p", {"/srv/cgi/prog", "~p"}, "/srv/cgi"},
        {"~s \"-o x\" ~q", {"/srv/cgi/prog", "-o x", "~"}, "/srv/cgi"},
        {"~s x~ay", {"/srv/cgi/prog", "xa b; cy"}, "/srv/cgi"},
        {"~s ~j ~P", {"/srv/cgi/prog"}, "/srv/cgi"},  // ~j is empty, and the word goes
    };
    // The template is cut into words before values go in. That is why "~s x~ay" still gives two
    // elements, the second being "xa b; cy" with its space inside, and why a word that expands to
    // nothing drops out instead of leaving an empty argument.
    for (const Case& c : cases) {
        const CgiCommand cmd = expand_cgi_template(c.templ, v);
        EXPECT_EQ(cmd.argv, c.argv) << c.templ;
        EXPECT_EQ(cmd.directory, c.directory) << c.templ;
    }
    // With an interpreter as the shell, ~p no longer repeats ~s. The template "~s ~p ~a", which
    // gave two elements above, now gives three.
    v.shell = "/usr/bin/python3";
    const CgiCommand py = expand_cgi_template("~s ~p ~a", v);
    EXPECT_EQ(py.argv, (std::vector<std::string>{"/usr/bin/python3", "/srv/cgi/prog", "a b; c"}));
    EXPECT_EQ(py.directory, "/srv/cgi");  // the last of ~s and ~p decides
}

TEST(CgiTemplate, SearchQueriesAreDecoded) {
    // An unescaped "=" marks the query as form data and leaves it untouched: "a=b+c%21" comes back
    // as it went in, while "a+b%21" is decoded to "a b!". The last row shows that decoding does
    // not filter shell characters; they stay ordinary text inside one argument.
    const char* cases[][2] = {
        {"a+b%21", "a b!"}, {"a=b+c%21", "a=b+c%21"}, {"", ""}, {"%3Btouch+M%3B", ";touch M;"}};
    for (auto& c : cases) EXPECT_EQ(escape_cgi_argument(c[0]), c[1]) << c[0];
}

// ---------------------------------------------------------------------------
// Through the server.

// The request's files go once its reply is out: wait for that.
bool temp_files_gone(const std::string& dir) {
    // 400 polls of 25 ms wait up to ten seconds. The folder must exist, because this form of
    // is_empty throws when it cannot read the path.
    for (int i = 0; i < 400; ++i) {
        if (std::filesystem::is_empty(dir)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Escapes each byte, letters included, so ';' (0x3B) becomes "%3B". Looping over unsigned char
// keeps bytes above 0x7F from giving a negative index into hex.
std::string percent_all(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Prints "<unset>" for a missing variable, so a test can tell that from an empty one. Reading the
// body runs to the end of stdin, so the script finishes only if the server closes or bounds the
// program's input. The \r\n pairs sit in a raw literal and are turned into bytes by Python.
constexpr const char* kEnvScript = R"(#!/usr/bin/python3
import os, sys
sys.stdout.write("Content-type: text/plain\r\n\r\n")
for k in ["REQUEST_METHOD", "QUERY_STRING", "PATH_INFO", "SCRIPT_NAME", "CONTENT_LENGTH", "CONTENT_TYPE",
          "HTTP_X_CUSTOM", "SERVER_SOFTWARE", "REMOTE_ADDR", "REMOTE_USER"]:
    print(k + "=" + os.environ.get(k, "<unset>"))
print("body=" + sys.stdin.read())
print("argv=" + "|".join(sys.argv[1:]))
print("cwd=" + os.getcwd())
)";

// Shared fixture for the tests that need a running server. A test first writes its scripts and
// settings, then calls start(), then sends requests; googletest builds a new fixture object for
// each test, so no scripts, settings or logs carry over.
class CgiTest : public ::testing::Test {
protected:
    // A skip raised here also keeps the test body from running, so no test goes on to use a server
    // that cannot be started.
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        // Two URL prefixes lead to two folders that use different program interfaces: /cgi-bin
        // programs get environment and stdin, while /win-bin programs get the path of a profile as
        // their first argument, as form.py below relies on.
        server.add_reg(std::string("[") + kConfigKey + "\\ShellExeMap]\n" + reg_sz("/cgi-bin", cgi()) +
                       "\n[" + kConfigKey + "\\WinExeMap]\n" + reg_sz("/win-bin", server.root() + "/win") +
                       "\n");
    }
    // Also writes a.html and env.py, the two targets that the local redirects in HeaderLines lead
    // to.
    void start() {
        server.put("docs/a.html", "<p>page a</p>");
        script("env.py", kEnvScript);
        std::string why;
        ASSERT_TRUE(server.start(&why)) << why;
    }
    std::string cgi() const { return server.root() + "/cgi"; }
    // The execute bit is needed: HeaderLines expects a 500 for a script without it. chmod sets the
    // mode exactly, whatever the umask was when the file was written.
    void script(const std::string& name, const std::string& body, const std::string& folder = "cgi") {
        const std::string path = server.root() + "/" + folder + "/" + name;
        write_file(path, body);
        chmod(path.c_str(), 0755);
    }
    // The 20 second default suits programs that answer at once; the time limit test passes a
    // longer one, since its reply comes only after the limit has run out.
    HttpResponse ask(const std::string& request, int timeout_ms = 20000) {
        return http_request(server.port(), request, timeout_ms);
    }
    std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    QuendorServer server;
};

TEST_F(CgiTest, EnvironmentArgumentsAndBody) {
    start();
    // The path goes on past the program's name, so the server has to split it: "/cgi-bin/env.py"
    // becomes SCRIPT_NAME and "/extra" PATH_INFO. With -i curl prints the reply's head too, which
    // lets the status line be checked in the same output.
    RunResult r = run_curl({"-i", "--data-binary", "hello", "-H", "X-Custom: yes", "-H",
                            "Content-Type: text/x-test", url("/cgi-bin/env.py/extra?q=1&r=2")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The two entries that end in a newline also prove that nothing follows the value. The
    // argument stays "q=1&r=2" undecoded because the query holds "=".
    for (const char* line :
         {"HTTP/1.0 200 OK", "REQUEST_METHOD=POST", "QUERY_STRING=q=1&r=2", "PATH_INFO=/extra",
          "SCRIPT_NAME=/cgi-bin/env.py", "CONTENT_LENGTH=5", "CONTENT_TYPE=text/x-test", "HTTP_X_CUSTOM=yes",
          "SERVER_SOFTWARE=TalvernPro/2.3.7", "REMOTE_ADDR=127.0.0.1", "REMOTE_USER=<unset>", "body=hello\n",
          "argv=q=1&r=2\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // getcwd reports a path with symbolic links resolved, so the expected folder is made canonical
    // first; otherwise a temporary root reached through a link would fail the comparison.
    EXPECT_NE(r.out.find("cwd=" + std::filesystem::canonical(cgi()).string() + "\n"), std::string::npos)
        << r.out;
    // A GET has no content and keeps the connection.
    RawConnection c;
    ASSERT_TRUE(c.connect(server.port()));
    // The second round works only if the server left the connection open and the first reply had a
    // clear end, since both requests use the same socket.
    for (int i = 0; i < 2; ++i) {
        c.send("GET /cgi-bin/env.py HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
        const HttpResponse g = c.read_response(20000);
        EXPECT_EQ(g.status, 200) << g.raw;
        // Without a "?" in the target QUERY_STRING is not set at all, rather than set to an empty
        // string. The same holds below for CONTENT_LENGTH on a request without a body.
        EXPECT_NE(g.body.find("REQUEST_METHOD=GET\nQUERY_STRING=<unset>"), std::string::npos) << g.body;
        EXPECT_NE(g.body.find("CONTENT_LENGTH=<unset>"), std::string::npos) << g.body;
    }
    EXPECT_TRUE(temp_files_gone(server.temp()));
}

TEST_F(CgiTest, HeaderLines) {
    // The doubled backslashes leave the escapes to the shell's printf. This script ends its lines
    // with a bare \n, and the reply is still expected to carry "\r\n".
    script("status.sh", "#!/bin/sh\nprintf 'Status: 202 Accepted\\nContent-type: text/plain\\n\\nok'\n");
    script("abs.sh", "#!/bin/sh\nprintf 'Location: http://example.invalid/x\\n\\n'\n");
    // A Location that is a local path is served in place: the client gets a 200 with env.py's
    // output, not a 302, and the part after "?" becomes that program's QUERY_STRING. An absolute
    // URL, as in abs.sh, goes to the client as a redirect.
    script("local.sh", "#!/bin/sh\nprintf 'Location: /cgi-bin/env.py?x=1\\n\\n'\n");
    script("page.sh", "#!/bin/sh\nprintf 'Location: /a.html?x=1\\r\\n\\r\\n'\n");
    // A lone carriage return inside a header line must be dropped, so "a\rb" arrives as "ab".
    // Passed on, it could be read as a line end by some clients.
    script("cr.sh", "#!/bin/sh\nprintf 'X-A: a\\rb\\nContent-type: text/plain\\n\\nok'\n");
    script("noblank.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n'\n");
    script("empty.sh", "#!/bin/sh\nexit 0\n");
    // The 100 lines are closed by a proper blank line, so the 500 can come only from their number
    // and not from a missing separator.
    script(
        "many.sh",
        "#!/bin/sh\ni=0\nwhile [ $i -lt 100 ]; do printf 'X-H%d: v\\n' $i; i=$((i+1)); done\nprintf '\\n'\n");
    script("plain.sh", "#!/bin/sh\necho hi\n");
    // Must come after script(), which sets 0755; this takes the execute bit away again.
    chmod((cgi() + "/plain.sh").c_str(), 0644);
    start();
    struct Case {
        const char* path;
        int status;
        const char* text;  // in the reply
    } cases[] = {
        {"/cgi-bin/status.sh", 202, "HTTP/1.0 202 Accepted\r\n"},
        {"/cgi-bin/abs.sh", 302, "Location: http://example.invalid/x\r\n"},
        {"/cgi-bin/local.sh", 200, "QUERY_STRING=x=1\n"},
        {"/cgi-bin/page.sh", 200, "<p>page a</p>"},
        {"/cgi-bin/cr.sh", 200, "X-A: ab\r\n"},
        {"/cgi-bin/noblank.sh", 500,
         "contained no blank line separating header and data (most likely a broken CGI program)"},
        {"/cgi-bin/empty.sh", 500, "Empty output from CGI program "},
        {"/cgi-bin/many.sh", 500, "Script header contained too many lines. Script bug likely"},
        {"/cgi-bin/plain.sh", 500, "does not exist or is not executable."},
    };
    // The text is looked for in the raw reply, because some rows name a header line and others a
    // piece of the body.
    for (const Case& c : cases) {
        const HttpResponse r = ask(std::string("GET ") + c.path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.status, c.status) << c.path << "\n" << r.raw;
        EXPECT_NE(r.raw.find(c.text), std::string::npos) << c.path << "\n" << r.raw;
    }
}

TEST_F(CgiTest, QueriesNeverReachAShell) {
    // Prints the argument count and the first argument in brackets, so that splitting, joining or
    // stray blanks at either end would be visible.
    script("args.sh",
           "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\n'\nprintf 'argc=%s\\n' \"$#\"\n"
           "printf 'arg1=[%s]\\n' \"$1\"\nprintf 'qs=[%s]\\n' \"$QUERY_STRING\"\n");
    start();
    // Each part would create a file named M if a shell ever evaluated it: by a command separator,
    // backquotes, a pipe or $( ).
    const std::string hostile = ";touch M;`touch M`|$(touch M)";
    struct Case {
        std::string query;
        std::string expect;
    } cases[] = {
        {percent_all(hostile), "argc=1\narg1=[" + hostile + "]\nqs=[" + percent_all(hostile) + "]\n"},
        {"a=%24%28touch%20M%29", "argc=1\narg1=[a=%24%28touch%20M%29]\nqs=[a=%24%28touch%20M%29]\n"},
        {"a+b%21", "argc=1\narg1=[a b!]\nqs=[a+b%21]\n"},
        {"", "argc=0\narg1=[]\nqs=[]\n"},
    };
    // Argument and variable follow different rules. For "a+b%21" the argument is decoded to "a b!"
    // while QUERY_STRING keeps the raw text; with "=" in the query both stay raw; an empty query
    // gives no argument at all, so argc is 0 and not 1.
    for (const Case& c : cases) {
        const HttpResponse r =
            ask("GET /cgi-bin/args.sh" + (c.query.empty() ? "" : "?" + c.query) + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(r.status, 200) << r.raw;
        EXPECT_EQ(r.body, c.expect) << c.query;
    }
    // A shell would create M in its working directory, so the likely ones are searched: the
    // program's folder, the server's root and the document folder.
    for (const std::string& dir : {cgi(), server.root(), server.docs()})
        EXPECT_FALSE(std::filesystem::exists(dir + "/M")) << dir;
}

TEST_F(CgiTest, ProgramsThatWriteTheWholeResponse) {
    // These are the exact bytes the client must get. The replies are compared whole, so a single
    // header line added by the server would fail the test.
    const std::string nph = "HTTP/1.0 200 OK\r\nX-Nph: 1\r\n\r\nnph body";
    const std::string custom = "HTTP/1.0 299 Custom\r\n\r\ncustom";
    script("nph-raw.sh",
           "#!/bin/sh\nprintf '" + std::string("HTTP/1.0 200 OK\\r\\nX-Nph: 1\\r\\n\\r\\nnph body") + "'\n");
    script("custom.sh", "#!/bin/sh\nprintf 'HTTP/1.0 299 Custom\\r\\n\\r\\ncustom'\n");
    // Answers "none" when OUTPUT_FILE is unset or names no existing file. That is the expected
    // answer, so for this name the output must not be collected in a file first.
    script("!direct.sh",
           "#!/bin/sh\nif [ -e \"$OUTPUT_FILE\" ]; then f=file; else f=none; fi\n"
           "printf 'HTTP/1.0 200 OK\\r\\n\\r\\ndirect %s' $f\n");
    start();
    struct Case {
        const char* path;
        std::string reply;
    } cases[] = {
        {"/cgi-bin/nph-raw.sh", nph},
        {"/cgi-bin/custom.sh", custom},
        {"/cgi-bin/!direct.sh", "HTTP/1.0 200 OK\r\n\r\ndirect none"},
    };
    // Keep-Alive is asked for although it cannot be granted: the programs' replies carry no
    // Content-Length, so closing the connection is the only mark of their end.
    for (const Case& c : cases) {
        RawConnection conn;
        ASSERT_TRUE(conn.connect(server.port()));
        conn.send(std::string("GET ") + c.path + " HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
        EXPECT_EQ(conn.receive_all(20000), c.reply) << c.path;  // all of it, then the close
    }
    // The access log has the status the program's own head named.
    EXPECT_TRUE(server.wait_for_text("logs/access.log", "\"GET /cgi-bin/custom.sh HTTP/1.0\" 299 "))
        << server.file("logs/access.log");
}

TEST_F(CgiTest, LargeBodyStreamsThroughFiles) {
    // Hashes its input in pieces of 1 MiB, so the program itself needs little memory however large
    // the body is.
    script("hash.py", R"(#!/usr/bin/python3
import hashlib, sys
h = hashlib.sha256()
while True:
    b = sys.stdin.buffer.read(1 << 20)
    if not b:
        break
    h.update(b)
sys.stdout.write("Content-type: text/plain\r\n\r\n" + h.hexdigest())
)");
    start();
    // VmHWM is the peak resident size in KiB and does not fall when memory is freed, so a short
    // spike during the upload is still seen afterwards. The lookup skips the 6 characters of the
    // label and stol skips the blanks after it; -1 means the line was not found.
    auto hwm_kib = [&] {
        const std::string status = ReadFile("/proc/" + std::to_string(server.pid()) + "/status");
        const size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1L : std::stol(status.substr(at + 6));
    };
    // A first small request gets one-time allocations done, so they count towards the baseline and
    // not towards the large body.
    ASSERT_EQ(ask("GET /cgi-bin/hash.py HTTP/1.0\r\n\r\n").status, 200);
    const long before = hwm_kib();
    ASSERT_GT(before, 0);
    // Sends 256 MiB as 256 chunks of 1 MiB. Each chunk is the same block rotated by its index, so
    // all of them differ and a lost, repeated or swapped chunk changes the hash. The client hashes
    // what it sends and prints its own digest, then the program's.
    const RunResult r = run_python(R"(
import hashlib, socket, sys
port = int(sys.argv[1])
total = 256 << 20
block = bytes(range(256)) * 4096
h = hashlib.sha256()
s = socket.create_connection(("127.0.0.1", port))
s.sendall(b"POST /cgi-bin/hash.py HTTP/1.0\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\n\r\n" % total)
for i in range(total // len(block)):
    chunk = block[i % 256:] + block[:i % 256]
    h.update(chunk)
    s.sendall(chunk)
reply = b""
while True:
    b = s.recv(65536)
    if not b:
        break
    reply += b
print(h.hexdigest())
print(reply.decode("latin-1").split("\r\n\r\n", 1)[-1])
)",
                                   {std::to_string(server.port())}, 240000);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos) << r.out;
    // The first line is the client's digest and the second the program's. A SHA-256 digest has 64
    // hex digits, so nl is 64 and the second one is the 64 characters from position 65.
    EXPECT_EQ(r.out.substr(0, nl), r.out.substr(nl + 1, nl)) << r.out;
    // The peak may grow by less than 32 MiB, an eighth of the body, so a server that held the
    // whole upload in memory would fail.
    EXPECT_LT(hwm_kib() - before, 32L * 1024);
}

TEST_F(CgiTest, ProfileProgramsReadTheirForm) {
    // Returns the profile as JSON. The parser is told to keep the case of keys, to take "%"
    // literally and to accept repeated keys, so the test sees what was written. Values in the two
    // external sections start with a file's path, and the script adds that file's content under
    // the key plus ".data". The reply goes to the file named in the profile, not to stdout.
    script("form.py", R"(#!/usr/bin/python3
import configparser, json, sys
p = configparser.ConfigParser(interpolation=None, strict=False)
p.optionxform = str
p.read(sys.argv[1])
res = {s: dict(p[s]) for s in p.sections()}
for section in ("Form External", "Form File"):
    for k, v in list(res.get(section, {}).items()):
        path = v.split(" ")[0].strip("[]") if section == "Form File" else v.split(" ")[0]
        res[section][k + ".data"] = open(path, encoding="latin-1").read()
with open(p["System"]["Output File"], "w") as out:
    out.write("Content-type: application/json\r\n\r\n" + json.dumps(res))
)",
           "win");
    start();
    // Each field tries one rule: an empty value, decoding of "%41+B" to "A B", a name given three
    // times that becomes x, x_1 and x_2, and 300 characters that move to a file of their own. The
    // last name begins with an encoded newline, which could open a section of its own if it were
    // written as is.
    const std::string form = "a=1&b=&c=%41+B&x=1&x=2&x=3&long=" + std::string(300, 'z') + "&%0A[System]=1";
    // The newline field must come back as the plain key "_ [System]" among the literals, while the
    // real System section keeps exactly its four keys. The exit code carries the verdict, and the
    // printed list shows which check was false.
    RunResult r = run_python(R"(
import json, subprocess, sys
out = subprocess.run(["curl", "-s", "--data-binary", sys.argv[2], sys.argv[1]], capture_output=True).stdout
res = json.loads(out)
checks = [
    res["CGI"]["Request Method"] == "POST",
    res["CGI"]["Content Type"] == "application/x-www-form-urlencoded",
    res["Form Literal"] == {"a": "1", "b": "", "c": "A B", "x": "1", "x_1": "2", "x_2": "3", "_ [System]": "1"},
    list(res["Form External"].keys()) == ["long", "long.data"],
    res["Form External"]["long.data"] == "z" * 300,
    sorted(res["System"].keys()) == ["Content File", "Debug Mode", "GMT Offset", "Output File"],
    set(res.keys()) <= {"CGI", "System", "Accept", "Extra Headers", "Form Literal", "Form External"},
    "Authenticated Password" not in res["CGI"],
]
print(checks, res)
sys.exit(0 if all(checks) else 1)
)",
                             {url("/win-bin/form.py"), form});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // A part with a file name goes to a file of its own.
    write_file(server.root() + "/up.txt", "file body");
    // The -F options make curl send multipart/form-data. The plain field n stays a literal, while
    // f gets an entry with its size, type, encoding and original name; the 9 is the length of
    // "file body".
    r = run_curl(
        {"-F", "f=@" + server.root() + "/up.txt;type=text/plain", "-F", "n=v", url("/win-bin/form.py")});
    EXPECT_NE(r.out.find("\"n\": \"v\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" 9 text/plain binary [up.txt]\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"f.data\": \"file body\""), std::string::npos) << r.out;
}

// A request header reaches the program only under a name neither the server
// nor the loader, the shell or the C library gives a meaning: with and
// without the HTTP_ prefix.
class CgiHeaderTest : public CgiTest, public ::testing::WithParamInterface<unsigned> {};

TEST_P(CgiHeaderTest, HeadersNeverSetANameThatMeansSomething) {
    // The parameter is the NCSAExtraHeaders setting: 1 passes headers with the HTTP_ prefix, 0
    // passes some of them bare. It selects the column of the table to check.
    const bool prefixed = GetParam() != 0;
    server.set_dword("CGI", "NCSAExtraHeaders", GetParam());
    // Prints the whole environment, one variable per line, so names that must be absent can be
    // checked as well as those that must be there.
    script("envall.py",
           "#!/usr/bin/python3\nimport os\nprint('Content-type: text/plain\\n')\n"
           "for k, v in sorted(os.environ.items()): print(k + '=' + v)\n");
    start();
    struct Case {
        const char* header;
        const char* with_prefix;  // a line that must be there (or, after "!", must not)
        const char* bare;
    } cases[] = {
        {"X-Custom: yes", "HTTP_X_CUSTOM=yes", "HTTP_X_CUSTOM=yes"},
        {"X-Other: yes", "!X_OTHER=", "!X_OTHER="},
        {"Cookie: c=1", "HTTP_COOKIE=c=1", "COOKIE=c=1"},
        {"Accept-Language: de", "HTTP_ACCEPT_LANGUAGE=de", "ACCEPT_LANGUAGE=de"},
        {"If-None-Match: \"t\"", "HTTP_IF_NONE_MATCH=\"t\"", "IF_NONE_MATCH=\"t\""},
        {"Proxy: http://127.0.0.1:9/", "!HTTP_PROXY=", "!HTTP_PROXY="},
        {"HTTP-Proxy: http://127.0.0.1:9/", "!HTTP_HTTP_PROXY=x", "!HTTP_PROXY="},
        {"LD_PRELOAD: /tmp/evil.so", "HTTP_LD_PRELOAD=/tmp/evil.so", "!LD_PRELOAD="},
        {"LD-Library-Path: /tmp", "HTTP_LD_LIBRARY_PATH=/tmp", "!LD_LIBRARY_PATH="},
        {"PATH: /tmp/evil", "!PATH=/tmp/evil", "!PATH=/tmp/evil"},
        {"IFS: x", "HTTP_IFS=x", "!IFS="},
        {"Bash-Env: /tmp/evil", "HTTP_BASH_ENV=/tmp/evil", "!BASH_ENV="},
        {"GLIBC_TUNABLES: glibc.malloc.check=3", "HTTP_GLIBC_TUNABLES=", "!GLIBC_TUNABLES="},
        {"Malloc-Perturb: 7", "HTTP_MALLOC_PERTURB=7", "!MALLOC_PERTURB="},
        {"Gconv-Path: /tmp", "HTTP_GCONV_PATH=/tmp", "!GCONV_PATH="},
        {"Home: /tmp", "HTTP_HOME=/tmp", "!HOME=/tmp"},
        {"Remote-User: admin", "HTTP_REMOTE_USER=admin", "!REMOTE_USER="},
        {"Auth-Type: Basic", "HTTP_AUTH_TYPE=Basic", "!AUTH_TYPE="},
        {"Script-Name: /x", "HTTP_SCRIPT_NAME=/x", "!SCRIPT_NAME=/x"},
        {"Accept: text/evil", "!HTTP_ACCEPT=text/evil", "!HTTP_ACCEPT=text/evil"},
        {"Keep-Alive: evil", "!HTTP_KEEP_ALIVE=evil", "!HTTP_KEEP_ALIVE=evil"},
        {"SHTTP-Key: k", "SHTTP_KEY=k", "SHTTP_KEY=k"},
        {"X.Y: z", "HTTP_X_Y=z", "HTTP_X_Y=z"},
    };
    // Names programs and the libraries they use read (the process may have
    // some of them itself: the value tells the header's apart), then one of
    // each family the patterns close.
    const char* read_by_programs[] = {
        "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "PHPRC",
        "PHP_INI_SCAN_DIR", "OPENSSL_CONF", "SSL_CERT_FILE", "CURL_CA_BUNDLE", "SCRIPT_FILENAME", "HTTPS",
        "GIT_SSH_COMMAND", "GIT_DIR", "NODE_OPTIONS", "RUBYOPT", "HOSTALIASES", "RES_OPTIONS", "LOCALDOMAIN",
        "NLSPATH", "LOCPATH", "TZ", "TERM", "EDITOR", "PAGER", "SHELL", "USER", "LOGNAME", "DISPLAY",
        "XDG_CONFIG_HOME", "SSH_AUTH_SOCK", "KRB5CCNAME",
        // The families.
        "X-Socks-Proxy", "Foo-Options", "Perl5opt", "Foo-Rc", "My-Conf-X", "Foo-File", "Foo-Dir", "My-Path-X",
        "Foo-Home", "LC-All", "SSL-Anything", "Git-Work-Tree", "Php-Thing", "Python-Startup", "Ruby-Lib",
        "Node-Thing", "Java-Home-X", "Server-Thing", "Request-Thing", "Remote-Thing", "Https-Thing"};
    std::vector<std::string> names;
    std::string request = "GET /cgi-bin/envall.py HTTP/1.0\r\n";
    // All headers travel in one request, so a single reply serves every check below and the
    // program runs once per test.
    for (const Case& c : cases) request += std::string(c.header) + "\r\n";
    for (const char* name : read_by_programs) request += std::string(name) + ": hv-" + name + "\r\n";
    const HttpResponse r = ask(request + "\r\n");
    ASSERT_EQ(r.status, 200) << r.raw;
    // The added newline lets the first variable be matched like the others. Searching for "\n"
    // plus a name ties it to the start of a line, so "LD_PRELOAD=" is not found inside
    // "HTTP_LD_PRELOAD=".
    const std::string env = "\n" + r.body;
    for (const Case& c : cases) {
        const std::string want = prefixed ? c.with_prefix : c.bare;
        SCOPED_TRACE(std::string(c.header) + " -> " + want);
        // The wanted text is only the start of a line, so "HTTP_GLIBC_TUNABLES=" accepts any
        // value. Where the program may have the variable anyway, as with PATH, the forbidden text
        // includes the header's value.
        if (want[0] == '!')
            EXPECT_EQ(env.find("\n" + want.substr(1)), std::string::npos) << env;
        else
            EXPECT_NE(env.find("\n" + want), std::string::npos) << env;
    }
    // These names get the same answer under both settings: present with the prefix, absent without
    // it.
    for (const char* name : read_by_programs) {
        std::string variable;
        // Repeats the mapping from header to variable: "Foo-Rc" is looked for as FOO_RC. The value
        // keeps the header's spelling, giving "FOO_RC=hv-Foo-Rc".
        for (const char* c = name; *c; ++c) variable += *c == '-' ? '_' : ascii::upper(*c);
        const std::string line = variable + "=hv-" + name + "\n";
        SCOPED_TRACE(line);
        EXPECT_NE(env.find("\nHTTP_" + line), std::string::npos) << env;
        EXPECT_EQ(env.find("\n" + line), std::string::npos) << env;
    }
}

// Under bare names too, a header becomes a variable of its own name only when
// it is one of HTTP's request headers or the operator lists it: any other
// may be a name some program reads from its environment.
TEST_P(CgiHeaderTest, NamesProgramsReadArriveOnlyUnderTheirHttpName) {
    server.set_dword("CGI", "NCSAExtraHeaders", GetParam());
    // The entries differ in case, in "-" against "_" and in blanks after the separator, yet must
    // match all the same: "x_second" lets the header X-Second through as X_SECOND. LD-Preload is
    // listed to show that listing does not override the refusal.
    server.set_string("CGI", "BareHeaderNames", "X-Site-Token; x_second;LD-Preload");
    script("envall.py",
           "#!/usr/bin/python3\nimport os\nprint('Content-type: text/plain\\n')\n"
           "for k, v in sorted(os.environ.items()): print(k + '=' + v)\n");
    start();
    // Each read by some program, library or interpreter, and none on the
    // families the server refused before.
    const char* read_by_programs[] = {"SSLKEYLOGFILE",
                                      "LUA_INIT",
                                      "DOTNET_STARTUP_HOOKS",
                                      "COR_PROFILER",
                                      "GOFLAGS",
                                      "MAKEFLAGS",
                                      "LESSOPEN",
                                      "PROMPT_COMMAND",
                                      "PS1",
                                      "EXINIT",
                                      "XAUTHORITY",
                                      "DBUS_SESSION_BUS_ADDRESS",
                                      "REDIRECT_STATUS",
                                      "LUA_INIT_5_4",
                                      "COR_ENABLE_PROFILING",
                                      "CORECLR_PROFILER",
                                      "CORECLR_ENABLE_PROFILING",
                                      "DOTNET_ADDITIONAL_DEPS",
                                      "GODEBUG",
                                      "GOTOOLCHAIN",
                                      "MAKEFILES",
                                      "MFLAGS",
                                      "LESSCLOSE",
                                      "PS2",
                                      "VIMINIT",
                                      "ICEAUTHORITY",
                                      "BASH_XTRACEFD",
                                      "SUDO_ASKPASS",
                                      "MANPAGER",
                                      "DOCKER_HOST",
                                      "KUBECONFIG",
                                      "PGPASSFILE",
                                      "ODBCINI",
                                      "ODBCSYSINI",
                                      "GTK_MODULES"};
    // Makes a change in the table's length a deliberate act, so a name cannot drop out unnoticed.
    ASSERT_EQ(std::size(read_by_programs), 35u);
    std::string request = "GET /cgi-bin/envall.py HTTP/1.0\r\n";
    for (const char* name : read_by_programs) {
        std::string header = name;  // as a client sends it: '-' for '_'
        // Only the header's name changes, not its value: LUA_INIT is sent as "LUA-INIT:
        // hv-LUA_INIT" and expected back as "HTTP_LUA_INIT=hv-LUA_INIT".
        std::replace(header.begin(), header.end(), '_', '-');
        request += header + ": hv-" + name + "\r\n";
    }
    request += "X-Site-Token: t1\r\nX-Second: t2\r\nLD-Preload: /tmp/evil.so\r\n\r\n";
    const HttpResponse r = ask(request);
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string env = "\n" + r.body;
    for (const char* name : read_by_programs) {
        SCOPED_TRACE(name);
        const std::string line = std::string(name) + "=hv-" + name + "\n";
        EXPECT_NE(env.find("\nHTTP_" + line), std::string::npos) << env;
        EXPECT_EQ(env.find("\n" + line), std::string::npos) << env;
    }
    // The operator's names are bare only without the prefix, and never one
    // the loader reads.
    const bool bare = GetParam() == 0;
    EXPECT_NE(env.find(bare ? "\nX_SITE_TOKEN=t1\n" : "\nHTTP_X_SITE_TOKEN=t1\n"), std::string::npos) << env;
    EXPECT_NE(env.find(bare ? "\nX_SECOND=t2\n" : "\nHTTP_X_SECOND=t2\n"), std::string::npos) << env;
    // Holds under both settings: the refused name is not lost, it arrives with the prefix even
    // when other headers come bare.
    EXPECT_NE(env.find("\nHTTP_LD_PRELOAD=/tmp/evil.so\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("\nLD_PRELOAD=/tmp/evil.so\n"), std::string::npos) << env;
}

// The operator's list is checked against what loaders, shells and libraries
// read: of 36 names listed, only the 4 no program reads reach it bare.
TEST_P(CgiHeaderTest, ListedNamesProgramsReadStayUnderTheirHttpName) {
    server.set_dword("CGI", "NCSAExtraHeaders", GetParam());
    // All of these are put on the operator's list below, and none may arrive bare. To extend the
    // test, add the name here and adjust the total of 36.
    const std::vector<std::string> refused = {
        "SSLKEYLOGFILE", "LUA_INIT", "PROMPT_COMMAND", "PS1", "DOTNET_STARTUP_HOOKS", "COR_PROFILER",
        "GOFLAGS", "MAKEFLAGS", "LESSOPEN", "EXINIT", "VIMINIT", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
        "SUDO_ASKPASS", "MANPAGER", "R_PROFILE", "HISTCONTROL", "TERMINFO_DIRS",
        // The same kinds.
        "LD_AUDIT", "PAGER", "LESSCLOSE", "PS4", "BASH_ENV", "PYTHONSTARTUP", "NODE_OPTIONS",
        "JAVA_TOOL_OPTIONS", "PERL5OPT", "RUBYOPT", "GCONV_PATH", "MALLOC_PERTURB_", "GLIBC_TUNABLES",
        "OPENSSL_CONF"};
    const std::vector<std::string> kept = {"X_SITE_TOKEN", "X_TENANT", "X_REQUEST_ID", "SHOP_REGION"};
    ASSERT_EQ(36u, refused.size() + kept.size());
    // The list is written with underscores while the headers are sent with dashes, so the server
    // has to treat both spellings as one name.
    std::string listed;
    for (const auto& n : refused) listed += n + ";";
    for (const auto& n : kept) listed += n + ";";
    server.set_string("CGI", "BareHeaderNames", listed);
    script("envall.py",
           "#!/usr/bin/python3\nimport os\nprint('Content-type: text/plain\\n')\n"
           "for k, v in sorted(os.environ.items()): print(k + '=' + v)\n");
    start();
    std::string request = "GET /cgi-bin/envall.py HTTP/1.0\r\n";
    // Walks both lists through pointers, which avoids copying them and lets the check below tell
    // by address which list a name came from.
    for (const auto* names : {&refused, &kept})
        for (const auto& name : *names) {
            std::string header = name;
            std::replace(header.begin(), header.end(), '_', '-');
            request += header + ": hv-" + name + "\r\n";
        }
    const HttpResponse r = ask(request + "\r\n");
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string env = "\n" + r.body;
    const bool bare = GetParam() == 0;
    for (const auto* names : {&refused, &kept})
        for (const auto& name : *names) {
            SCOPED_TRACE(name);
            const std::string line = name + "=hv-" + name + "\n";
            // Bare arrival needs both a kept name and the setting 0. The two checks that follow
            // also demand that each name arrives in exactly one form, never in both and never in
            // neither.
            const bool want_bare = bare && names == &kept;
            EXPECT_EQ(want_bare, env.find("\n" + line) != std::string::npos) << env;
            EXPECT_EQ(!want_bare, env.find("\nHTTP_" + line) != std::string::npos) << env;
        }
}

// The number googletest puts after a test's name is the position in this list, not the value: "/0"
// is the run with the prefix on, "/1" the one with bare names.
INSTANTIATE_TEST_SUITE_P(Prefix, CgiHeaderTest, ::testing::Values(1u, 0u));

// A suite name of its own lets a test filter pick or leave out the slow test without touching the
// other CGI tests.
class CgiLimitTest : public CgiTest {};

TEST_F(CgiLimitTest, RunawayProgramIsKilledWithWhatItStarted) {
    // One minute is the limit, the client waits 150 seconds and the sleeps last 300, so neither a
    // program that ends by itself nor an early client timeout can pass for a kill.
    server.set_dword("CGI", "MaxExecMinutes", 1);
    // Starts a sleep in the background and records two process ids, the shell's own and that
    // child's, before it blocks in a second sleep. Killing the shell alone would leave the child
    // running.
    script("runaway.sh", "#!/bin/sh\nsleep 300 &\necho \"$$ $!\" > pids\nsleep 300\n");
    start();
    const HttpResponse r = ask("GET /cgi-bin/runaway.sh HTTP/1.0\r\n\r\n", 150000);
    EXPECT_EQ(r.status, 400) << r.raw;
    EXPECT_NE(r.body.find("Runaway CGI program, killed after exceeding execution time limit."),
              std::string::npos)
        << r.body;
    // The script writes to a relative path, which lands in the program's folder because that is
    // its working directory.
    const std::string pids = ReadFile(cgi() + "/pids");
    ASSERT_FALSE(pids.empty());
    // The file holds "PID PID" and a newline. It is cut at the blank, and stol stops at the
    // newline left on the second number.
    for (const std::string& pid : {pids.substr(0, pids.find(' ')), pids.substr(pids.find(' ') + 1)}) {
        // Gone, or a zombie waiting for a parent that reaps it.
        const std::string proc = "/proc/" + std::to_string(std::stol(pid)) + "/status";
        std::string status = ReadFile(proc);
        // The reply may come before both processes are gone, so this polls for up to ten seconds.
        // An empty text counts as a process that no longer exists, and state Z as one that has
        // ended but has not been reaped.
        for (int i = 0; i < 400 && !status.empty() && status.find("State:\tZ") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            status = ReadFile(proc);
        }
        EXPECT_TRUE(status.empty() || status.find("State:\tZ") != std::string::npos) << pid << "\n" << status;
    }
}

}  // namespace
