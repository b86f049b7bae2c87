// Directory listings from the real server on loopback: the HTML layouts and
// their columns, descriptions and titles, the post-processor on the spool,
// the refusals, and the binary listings read back field by field by a
// Python client.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

// The header of one registry section. A URL path such as /locked stays a single part of the key
// name, because backslashes separate keys and slashes do not.
std::string key(const std::string& sub) { return std::string("\n[") + kConfigKey + "\\" + sub + "]\n"; }

// Reads ?binary, ?binw32 and the raw get of a folder and checks every record
// against what stat says of the named file; prints "MODE COUNT CONTENT-TYPE".
constexpr const char* kBinaryReader = R"PY(
import grp, os, pwd, socket, struct, sys
port, url, folder = int(sys.argv[1]), sys.argv[2], sys.argv[3]
domain = socket.gethostname().split('.')[0]
def text(b): return b.split(b'\0', 1)[0].decode()
def ft(t): return (int(t) + 11644473600) * 10000000
for mode in sys.argv[4:]:
    s = socket.create_connection(('127.0.0.1', port), 20)
    if mode == 'rawget':  # the publishing client's raw get of the folder
        s.sendall(('GET %s HTTP/1.0\r\nPragma: rawget\r\nAuthorization: Basic cHViOnNlY3JldA==\r\n\r\n' % url).encode())
    else:
        s.sendall(('GET %s?%s HTTP/1.0\r\n\r\n' % (url, mode)).encode())
    data = b''
    while True:
        b = s.recv(65536)
        if not b: break
        data += b
    head, body = data.split(b'\r\n\r\n', 1)
    ctype = [l for l in head.split(b'\r\n') if l.lower().startswith(b'content-type:')][0].split(b':', 1)[1].strip().decode()
    w32 = mode != 'binary'
    size = 576 if w32 else 536
    assert len(body) % size == 0, 'body of %d bytes' % len(body)
    seen = set()
    for off in range(0, len(body), size):
        r = body[off:off + size]
        if w32:
            attr, ct, at, wt, hi, lo, r1, r2 = struct.unpack_from('<I3Q4I', r, 0)
            name, short, pad, owner = text(r[44:304]), r[304:318], r[318:320], r[320:]
            assert short == b'\0' * 14 and pad == b'\0\0' and r1 == 0 and r2 == 0, name
            sz = hi << 32 | lo
        else:
            attr, ct, at, wt, sz = struct.unpack_from('<5I', r, 0)
            name, owner = text(r[20:280]), r[280:]
        st = os.stat(os.path.join(folder, name))
        folder_entry = os.path.isdir(os.path.join(folder, name))
        want = 0x10 if folder_entry else 0x20
        if name.startswith('.') and name not in ('.', '..'): want |= 0x02
        if not st.st_mode & 0o200: want |= 0x01
        assert attr == want, (name, hex(attr), hex(want))
        want_size = 0 if folder_entry else st.st_size
        if not w32: want_size = min(want_size, 0xFFFFFFFF)
        assert sz == want_size, (name, sz, want_size)
        conv = ft if w32 else int
        assert wt == conv(st.st_mtime), (name, wt, st.st_mtime)
        # Reading the folder may touch its own access time, never a file's.
        if not folder_entry: assert at == conv(st.st_atime), (name, at, st.st_atime)
        assert 0 < ct <= conv(st.st_ctime), (name, ct, st.st_ctime)
        fields = [text(owner[i * 64:(i + 1) * 64]) for i in range(4)]
        assert fields == [pwd.getpwuid(st.st_uid).pw_name, domain, grp.getgrgid(st.st_gid).gr_name, domain], (name, fields)
        seen.add(name)
    assert seen == set(os.listdir(folder)) | {'.', '..'}, (seen, os.listdir(folder))
    print(mode, len(seen), ctype)
)PY";

class ListingTest : public ::testing::Test {
protected:
    // Builds one document tree for the whole class, a folder per subject, before the server
    // starts. A skip or a failed start in here keeps the test body from running.
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        const std::string so = TEST_EXTENSION_SO;
        // Rules the tests lean on: /locked admits everyone, so its refusal to list is not about
        // who asks; listing pages pass through PostSsi in the test extension; and /odd has a
        // publishing user, stored with a crypt() hash, which the reader's rawget request needs.
        server.add_reg(key("Access\\Basic\\/locked") + reg_dword("Access Options", 4) +
                       reg_dword("Order", 0) + key("Access\\Basic\\/locked\\*allow") + reg_sz("0000", "all") +
                       key("PostProc\\Type\\wwwserver/html-ssi") + reg_sz("ExtProcDll", so) +
                       reg_sz("ExtProcEntry", "PostSsi") + key("Access\\Publish\\/odd") +
                       reg_dword("Access Options", 0) + key("Access\\Publish\\/odd\\Staff") +
                       reg_sz("0000", "user pub") + key("Authentication\\Basic\\Staff\\Users") +
                       reg_sz("pub", crypt("secret", "ab")));
        QuendorServer& s = server;
        s.set_dword("DirIndex", "DisplayContentType", 1);
        s.put("docs/list/c.txt", "c");
        mkfifo((s.docs() + "/list/#descript").c_str(), 0644);  // never waited on
        for (const char* sub : {"b", "A"}) std::filesystem::create_directories(s.docs() + "/list/" + sub);
        s.put("docs/sizes/k1023.bin", "");
        // Sizes round to the nearest K: 1048063 + 512 is one byte short of 1024 * 1024, so this
        // stays 1023K. The one byte more in m1.bin makes 1024K, shown as 1M.
        std::filesystem::resize_file(s.docs() + "/sizes/k1023.bin", 1048063);
        s.put("docs/sizes/m1.bin", "");
        std::filesystem::resize_file(s.docs() + "/sizes/m1.bin", 1048064);
        s.put("docs/sizes/zero.bin", "");
        s.put("docs/sizes/one.bin", "1");
        // A bar separates name and text, and blanks around it are dropped. The three.txt line has
        // no bar and ends the descriptions, so the well-formed four.txt line after it goes unused;
        // the [Colors] section is still read.
        s.put("docs/desc/#descript",
              "one.txt|First one\ntwo.txt   |   Second\nthree.txt Third\nfour.txt|Fourth\n"
              "[Colors]\nBackground=#123456\nOdd Rows=#abcdef\n");
        for (const char* f : {"one.txt", "two.txt", "three.txt", "four.txt"})
            s.put(std::string("docs/desc/") + f, f);
        s.put("docs/desc/page.html", "<html><head><TiTlE>My\r\n   Page &amp; more</title></head></html>");
        s.put("docs/desc/abcdefghijklmnopqrstuvwxyz0123.txt", "long");
        s.put("docs/odd/<img src=x onerror=alert(1)>.txt", "x");
        s.put("docs/<b>/x.txt", "x");
        s.put("docs/desc/where.map", "default /");
        // Left out of the HTML page, as is the pipe below, yet both have records in the binary
        // listings, this one with the hidden bit 0x02.
        s.put("docs/odd/.hidden", "h");
        mkfifo((s.docs() + "/odd/pipe").c_str(), 0644);
        s.put("docs/odd/ro.txt", "read only");
        // Without the owner's write bit the binary records must carry the read-only bit 0x01.
        chmod((s.docs() + "/odd/ro.txt").c_str(), 0444);
        std::filesystem::create_directories(s.docs() + "/odd/sub");
        s.put("docs/odd/huge.bin", "");
        // 5 GiB does not fit in 32 bits: ?binw32 splits it into high 1 and low 0x40000000, while
        // the single size field of ?binary holds 0xFFFFFFFF.
        std::filesystem::resize_file(s.docs() + "/odd/huge.bin", 5ull << 30);  // sparse
        s.put("docs/locked/x.txt", "x");
        std::filesystem::remove(s.docs() + "/index.html");  // the root is listed too
        ASSERT_TRUE(s.start(&why)) << why;
    }
    HttpResponse get(const std::string& target, const std::string& method = "GET") {
        return http_request(server.port(), method + " " + target + " HTTP/1.0\r\n\r\n", 20000);
    }
    // The row of the named entry (from its anchor to the line end).
    static std::string row(const std::string& body, const std::string& name) {
        // The NAME attribute ties an anchor to its entry. A missing entry gives an empty row, so a
        // search for text in it finds nothing and the check fails.
        const size_t at = body.find("NAME=\"" + name + "\"");
        if (at == std::string::npos) return "";
        // Without a line end, find gives npos; npos - at is still longer than what is left, and
        // substr stops at the end of the body.
        return body.substr(at, body.find("\r\n", at) - at);
    }

    QuendorServer server;
};

TEST_F(ListingTest, FoldersFirstIgnoringCaseAndTheLayoutSwitch) {
    HttpResponse r = get("/list/");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.header("Content-type"), "text/html");
    EXPECT_EQ(r.header("Content-length"), std::to_string(r.body.size()));
    const size_t parent = r.body.find("Parent Directory"), a = r.body.find("HREF=\"/list/A/\""),
                 b = r.body.find("HREF=\"/list/b/\""), c = r.body.find("HREF=\"/list/c.txt\"");
    ASSERT_NE(parent, std::string::npos) << r.body;
    EXPECT_LT(parent, a);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c) << r.body;
    EXPECT_NE(r.body.find("<TABLE CELLSPACING=0"), std::string::npos);
    EXPECT_NE(r.body.find("<A HREF=\"/list/?plain\"><i>Switch to plain format</i></a>"), std::string::npos);
    // The plain layout on a table default keeps itself on folder links.
    r = get("/list/?plain");
    // Table is the default here, so the choice of plain lives in the query: folder and parent
    // links must repeat ?plain or the next page would fall back to the table. A file link has
    // none, as the quote right after c.txt shows.
    EXPECT_NE(r.body.find("HREF=\"/list/A/?plain\""), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<A HREF=\"/?plain\">"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("HREF=\"/list/c.txt\""), std::string::npos);
    EXPECT_NE(r.body.find("Switch to table format"), std::string::npos);
    EXPECT_EQ(r.body.find("<TABLE"), std::string::npos);
    // HEAD: the headers of the page, no body.
    r = get("/list/", "HEAD");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-type"), "text/html");
    EXPECT_EQ(r.body, "");
    // The root has no parent to list.
    r = get("/");
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("HREF=\"/list/\""), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("Parent Directory"), std::string::npos) << r.body;
}

TEST_F(ListingTest, SizesDescriptionsTitlesAndNames) {
    HttpResponse r = get("/sizes/");
    ASSERT_EQ(r.status, 200) << r.raw;
    // Numbers are padded to four places before the unit, so the spaces are part of what is
    // searched for. An empty file is 0K, while a single byte is <1K with its sign escaped.
    const struct {
        const char* name;
        const char* size;
    } sizes[] = {{"k1023.bin", "1023K"}, {"m1.bin", "   1M"}, {"zero.bin", "   0K"}, {"one.bin", "  &lt;1K"}};
    for (const auto& s : sizes)
        EXPECT_NE(row(r.body, s.name).find(s.size), std::string::npos) << row(r.body, s.name);

    r = get("/desc/");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_NE(row(r.body, "one.txt").find("First one"), std::string::npos) << r.body;
    EXPECT_NE(row(r.body, "two.txt").find("<TD VALIGN=TOP ALIGN=LEFT>Second</TR>"), std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find("Fourth"), std::string::npos);
    // Without a description or a title, the content type describes the file.
    EXPECT_NE(row(r.body, "four.txt").find("<TD VALIGN=TOP ALIGN=LEFT><I>text/plain</I></TR>"),
              std::string::npos);
    EXPECT_NE(row(r.body, "where.map").find("<TD VALIGN=TOP ALIGN=LEFT>Image Map</TR>"), std::string::npos);
    // The mixed-case tag still matches, the line break and blanks inside the title fold to one
    // space, and the text is escaped once more, so an &amp; in the file becomes &amp;amp; in the
    // page.
    EXPECT_NE(row(r.body, "page.html").find("My Page &amp;amp; more"), std::string::npos)
        << row(r.body, "page.html");
    EXPECT_EQ(r.body.find("#descript"), std::string::npos);
    EXPECT_NE(r.body.find("<BODY BGCOLOR=\"#123456\">"), std::string::npos);
    EXPECT_NE(r.body.find("<TR BGCOLOR=\"#abcdef\">"), std::string::npos);
    // A long name in the plain layout: 21 characters and ">".
    r = get("/desc/?plain");
    EXPECT_NE(r.body.find(">abcdefghijklmnopqrstu&gt;</A>"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("abcdefghijklmnopqrstuv"), r.body.find("abcdefghijklmnopqrstuvwxyz0123.txt"));
}

TEST_F(ListingTest, NamesAreEscapedAndHiddenAndSystemFilesLeftOut) {
    HttpResponse r = get("/odd/");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body.find("<img"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("&lt;img src=x onerror=alert(1)&gt;.txt</A>"), std::string::npos) << r.body;
    // The same name needs two kinds of escape: percent codes inside the link, entities in the
    // visible text. In the link the brackets and spaces change, while = and the parentheses stay.
    EXPECT_NE(r.body.find("HREF=\"/odd/%3cimg%20src=x%20onerror=alert(1)%3e.txt\""), std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find(".hidden"), std::string::npos);
    EXPECT_EQ(r.body.find("pipe"), std::string::npos);
    EXPECT_NE(r.body.find("ro.txt"), std::string::npos);
    EXPECT_NE(row(r.body, "sub").find("Folder (sub-directory)"), std::string::npos);
    r = get("/%3cb%3e/");
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_NE(r.body.find("<TITLE>Directory of /&lt;b&gt;/</TITLE>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<A HREF=\"/%3cb%3e/?plain\">"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("<b>"), std::string::npos);
}

TEST_F(ListingTest, PostProcessorSeesTheSpool) {
    HttpResponse r = get("/list/");
    ASSERT_EQ(r.status, 200) << r.raw;
    const std::string tail = "-->\n";
    const size_t at = r.body.find("<!-- wwwserver/html-ssi saw ");
    ASSERT_NE(at, std::string::npos) << r.body;
    // The processor's comment starts where the page ended, so its offset must equal the byte count
    // it reports. Comparing up to the end of the body also shows that nothing follows it.
    EXPECT_EQ(r.body.substr(at),
              "<!-- wwwserver/html-ssi saw " + std::to_string(at) + " bytes from <HTML> -->\n");
    // The length must be settled after the processor has added its text; the size of the page
    // alone would cut the comment off.
    EXPECT_EQ(r.header("Content-length"), std::to_string(r.body.size()));
}

TEST_F(ListingTest, BrowsingLockedOut) {
    HttpResponse r = get("/locked/");
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("Browsing for /locked/ is locked out by server configuration."), std::string::npos)
        << r.body;
    // The lock covers the listing and not the files: a client that knows the name still gets the
    // file.
    EXPECT_EQ(get("/locked/x.txt").status, 200);
}

TEST_F(ListingTest, BinaryListingsRecordByRecord) {
    // The reader splits the body into fixed records: 536 bytes for ?binary (20 of numbers, 260 of
    // name, four owner fields of 64) and 576 for ?binw32 and rawget (44 of numbers, the name, 16
    // zero bytes, the same owner fields). The longer form counts time in 100 ns steps from 1601,
    // hence the 11644473600 seconds added to what stat gives.
    RunResult r = run_python(kBinaryReader, {std::to_string(server.port()), "/odd/", server.docs() + "/odd",
                                             "binary", "binw32", "rawget"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Eight is the six entries of /odd, the hidden file and the pipe among them, plus . and .. as
    // records of their own.
    EXPECT_EQ(r.out,
              "binary 8 application/x-binary-directory\nbinw32 8 application/x-binw32-directory\n"
              "rawget 8 application/x-binw32-directory\n")
        << r.err;
}

// Needs its own server: the DirIndex settings must be made before each start, and the fixture's
// server is already running when a test body begins.
TEST(ListingSwitches, DisabledServerWideAndTheBulletedList) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer s;
    s.set_dword("DirIndex", "EnableIndexing", 0);
    s.put("docs/list/c.txt", "c");
    ASSERT_TRUE(s.start(&why)) << why;
    HttpResponse r = http_request(s.port(), "GET /list/ HTTP/1.0\r\n\r\n", 20000);
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.body.find("Directory browsing is disabled on this server"), std::string::npos) << r.body;
    // Without fancy indexing the page is a bulleted list.
    s.stop();
    // The settings change while the server is down, and the next request asks port() again instead
    // of keeping the number from the first run.
    s.set_dword("DirIndex", "EnableIndexing", 1);
    s.set_dword("DirIndex", "FancyIndexing", 0);
    ASSERT_TRUE(s.start(&why)) << why;
    r = http_request(s.port(), "GET /list/ HTTP/1.0\r\n\r\n", 20000);
    EXPECT_EQ(r.status, 200) << r.raw;
    // Matched from the opening of the list to the end of the page, so it must hold the parent and
    // c.txt alone, with no sizes, dates or descriptions.
    EXPECT_NE(
        r.body.find("<UL><LI> <A HREF=\"/\"> Parent Directory</A>\r\n"
                    "<LI> <A NAME=\"c.txt\" HREF=\"/list/c.txt\"> c.txt</A>\r\n</UL>\r\n</BODY></HTML>\n"),
        std::string::npos)
        << r.body;
}

}  // namespace
