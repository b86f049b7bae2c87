// Page requests from the store to the head and body, as an entry sends them.
#include "engine/core/requests.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/core/tests/page_support.h"
#include "engine/core/tests/support.h"
#include "platform/testsupport/registry_sandbox.h"

namespace vexil {
namespace {

using test::Store;
using test::TempDir;

struct Response {
    int ok = 0;
    std::string head;
    std::string body;
    unsigned long length = 0;
};

class Requests : public ::testing::Test {
protected:
    test::CoreTags tags;
    TempDir dir;
    test::ScopedSettings settings{[](EngineSettings& s) {
        s.logHits = false;
        s.noCache = false;
        s.tagPeek = 150;
    }};

    std::string Page(const std::string& name, const std::string& text) {
        std::ofstream(dir.file(name), std::ios::binary) << text;
        return dir.file(name);
    }

    static Response Run(Block* store, OpenedPage* page = nullptr) {
        char* head = nullptr;
        char* body = nullptr;
        Response r;
        r.ok = page ? CommonRequestEntry(store, &head, &body, &r.length, page)
                    : CommonRequestEntry(store, &head, &body, &r.length);
        r.head = head ? head : "";
        r.body = body ? std::string(body, r.length) : "";
        MemFree(head);
        MemFree(body);
        return r;
    }

    Response Request(const std::string& path, const std::string& query = "", Block* given = nullptr) {
        Store own;
        Block* store = given ? given : static_cast<Block*>(own);
        block_revise(store, "i_path", path.c_str());
        block_revise(store, "i_query_string", query.c_str());
        return Run(store);
    }
};

bool Has(const std::string& head, const std::string& line) {
    return head.find(line + "\r\n") != std::string::npos;
}

TEST_F(Requests, QueryVariablesAndTheHead) {
    Response r = Request(Page("h.vx", "<!vexil>Hello :name"), "name=World");
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.body, "Hello World");
    EXPECT_EQ(r.length, 11u);
    EXPECT_TRUE(Has(r.head, "Status: 200 OK")) << r.head;
    EXPECT_TRUE(Has(r.head, "Content-type: text/html")) << r.head;
    EXPECT_TRUE(Has(r.head, "Content-length: 11")) << r.head;
    EXPECT_EQ(r.head.find("no-cache"), std::string::npos);
}

TEST_F(Requests, NoCacheUnlessThePageAsks) {
    test::ScopedSettings noCache([](EngineSettings& s) { s.noCache = true; });
    Response plain = Request(Page("a.vx", "<!vexil>x"));
    EXPECT_NE(plain.head.find("no-cache"), std::string::npos) << plain.head;
    Response cached = Request(Page("b.vx", "<!vexil CACHE=yes FORCEPOST=false>:i_priv_leaveget"));
    EXPECT_EQ(cached.head.find("no-cache"), std::string::npos) << cached.head;
    EXPECT_EQ(cached.body, "true");
}

TEST_F(Requests, TheDirectiveMustBeWithinThePeek) {
    std::string late = std::string(150, ' ') + "<!vexil>:x";
    EXPECT_EQ(Request(Page("late.vx", late), "x=1").body, late);
    std::string last = std::string(143, ' ') + "<!VeXiL>:x";
    EXPECT_EQ(Request(Page("last.vx", last), "x=1").body, std::string(143, ' ') + "1");
    test::ScopedSettings all([](EngineSettings& s) { s.tagPeek = 0; });
    EXPECT_EQ(Request(Page("none.vx", "plain :x"), "x=1").body, "plain 1");
}

TEST_F(Requests, QueryWinsOverForm) {
    Store store;
    block_add(store, "i_priv_post", "q=1&f=2");
    Response r = Request(Page("q.vx", "<!vexil>:q:f"), "q=2", store);
    EXPECT_EQ(r.body, "22");
}

TEST_F(Requests, MissingPageIs404) {
    Response r = Request(dir.file("gone.vx"));
    EXPECT_TRUE(Has(r.head, "Status: 404 Not Found")) << r.head;
    EXPECT_NE(r.body.find("404 Not Found - error has occured."), std::string::npos) << r.body;
    EXPECT_EQ(r.length, r.body.size());
}

TEST_F(Requests, NoExistPageRunsInstead) {
    std::string trap = Page("trap.vx", "<!vexil>missing :i_PrevPage");
    test::ScopedSettings missing([&](EngineSettings& s) { s.noExistPage = trap; });
    std::string gone = dir.file("gone.vx");
    Response r = Request(gone, "dropped=1");
    EXPECT_EQ(r.body, "missing " + gone);
    EXPECT_TRUE(Has(r.head, "Status: 200 OK"));
}

// The missing-page check leaves the page it opened for the read; a named
// pipe does not hold it (the pipe has no writer).
TEST_F(Requests, MissingPageCheckHandsItsOpenPageToTheRead) {
    std::string page = Page("kept.vx", "kept");
    Store store;
    block_revise(store, "i_path", page.c_str());
    OpenedPage opened;
    EXPECT_EQ(MissingPageCheck(store, &opened), 1);
    ASSERT_GE(opened.fd, 0);
    EXPECT_EQ(opened.path, page);
    // Read through the descriptor: the file's name is gone by then.
    ASSERT_EQ(::unlink(page.c_str()), 0);
    char* text = nullptr;
    EXPECT_EQ(ReadPageFile(store, page.c_str(), &text, &opened), 1);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(opened.fd, -1);
    // Another path is opened by itself; the one held stays with its holder.
    std::string other = Page("other.vx", "other");
    EXPECT_EQ(MissingPageCheck(store, &opened), 1);
    EXPECT_EQ(opened.fd, -1);  // the unlinked page no longer opens
    block_revise(store, "i_path", other.c_str());
    ASSERT_EQ(MissingPageCheck(store, &opened), 1);
    ASSERT_GE(opened.fd, 0);
    EXPECT_EQ(ReadPageFile(store, page.c_str(), &text, &opened), 0);
    EXPECT_GE(opened.fd, 0);
    MemFree(text);

    ASSERT_EQ(::mkfifo(dir.file("pipe.vx").c_str(), 0600), 0);
    Response piped = Request(dir.file("pipe.vx"));
    EXPECT_TRUE(Has(piped.head, "Status: 404 Not Found")) << piped.head;
}

// A page the host opened (its own check of it) is read from that descriptor
// while the request still names the path it was opened by; otherwise the
// path the request names is opened as always. A descriptor the host lent
// stays open whatever the page did with it: the host closes it.
TEST_F(Requests, APageTheHostOpenedIsReadWhileThePathIsTheSame) {
    const std::string page = Page("held.vx", "<!vexil>held :q");
    const std::string mapped = Page("mapped.vx", "<!vexil>mapped :q");
    Block* table = block_create();
    block_add(table, "/virtual", mapped.c_str());
    VirtualPaths = table;
    const struct {
        const char* what;
        std::string path;    // i_path
        std::string opened;  // the path the host opened it by
        const char* body;
    } cases[] = {
        {"the same path", page, page, "held World"},
        {"another path", mapped, page, "mapped World"},
        {"a virtual path that maps elsewhere", "/virtual", page, "mapped World"},
    };
    // Given (the engine closes it), lent with the size the host found, lent
    // with no size.
    const struct {
        const char* what;
        bool lent;
        bool sized;
    } holds[] = {{"given", false, false}, {"lent", true, true}, {"lent, no size", true, false}};
    for (const auto& h : holds) {
        for (const auto& c : cases) {
            const std::string what = std::string(c.what) + ", " + h.what;
            const int fd = OpenPageFile(page.c_str());
            ASSERT_GE(fd, 0);
            // The name now leads to another file: only the descriptor holds the page's text.
            const std::string later = Page("later.vx", "<!vexil>later :q");
            ASSERT_EQ(::rename(later.c_str(), page.c_str()), 0);
            {
                OpenedPage opened;
                opened.fd = fd;
                opened.path = c.opened;
                opened.lent = h.lent;
                if (h.sized) opened.size = static_cast<long long>(std::strlen("<!vexil>held :q"));
                Store store;
                block_revise(store, "i_path", c.path.c_str());
                block_revise(store, "i_query_string", "q=World");
                Response r = Run(store, &opened);
                EXPECT_EQ(r.body, c.body) << what;
                // The page read took the descriptor (and closed it unless lent).
                if (c.path == c.opened) {
                    EXPECT_EQ(opened.fd, -1) << what;
                }
            }
            if (h.lent) {
                EXPECT_NE(::fcntl(fd, F_GETFD), -1) << what << ": a lent descriptor was closed";
                ::close(fd);
            }
            Page("held.vx", "<!vexil>held :q");
        }
    }
    VirtualPaths = nullptr;
    block_free(table);
}

TEST_F(Requests, FailuresShapeTheResponse) {
    Response unclosed = Request(Page("u.vx", "<!vexil>x<foo"));
    EXPECT_EQ(unclosed.body.rfind("x", 0), 0u);
    EXPECT_GT(unclosed.body.size(), 1u);  // the built-in error page follows
    Store store;
    block_add(store, "i_priv_protocol_status", "401");
    Response status = Request(Page("s.vx", "<!vexil>lost"), "", store);
    EXPECT_TRUE(Has(status.head, "Status: 401 Unauthorized")) << status.head;
    EXPECT_NE(status.body.find("401 Unauthorized - error has occured."), std::string::npos);
    EXPECT_EQ(status.body.find("lost"), std::string::npos);
}

TEST_F(Requests, RedirectBodyQuotesTheTarget) {
    Store store;
    block_add(store, "i_priv_protocol_status", "302");
    block_add(store, "i_priv_redir", "/x?a=1&b=\"><script>");
    Response r = Request(Page("r.vx", "<!vexil>gone"), "", store);
    EXPECT_TRUE(Has(r.head, "Status: 302 Found")) << r.head;
    EXPECT_NE(r.body.find("<a href=\"/x?a=1&amp;b=&quot;&gt;&lt;script&gt;\">Click this Link</a>"),
              std::string::npos)
        << r.body;
}

TEST_F(Requests, DownloadLengthIsBoundedByItsData) {
    Store store;
    block_add(store, "i_priv_cl", "3");
    char* data = MemDup("abcdef");
    block_add_data(store, "i_priv_download", data);
    MemFree(data);
    Response r = Request(Page("d.vx", "<!vexil>page"), "", store);
    EXPECT_EQ(r.body, "abc");
    EXPECT_TRUE(Has(r.head, "Content-length: 3")) << r.head;
}

TEST_F(Requests, InfoQueryAndVirtualPaths) {
    Response info = Request(dir.file("never.vx"), "VEXIL_INFO");
    EXPECT_NE(info.body.find("Vexil"), std::string::npos);
    EXPECT_TRUE(Has(info.head, "Status: 200 OK"));

    std::string served = Page("v.vx", "<!vexil>rest=:i_vpath");
    Block* table = block_create();
    block_add(table, "/srv/app", served.c_str());
    VirtualPaths = table;
    Response v = Request("/SRV/APP/one/two");
    VirtualPaths = nullptr;
    block_free(table);
    EXPECT_EQ(v.body, "rest=one/two");
}

TEST_F(Requests, RecursionEndsAfterAPassWithoutTags) {
    Store store;
    // The first pass writes a tag; the second runs it; the third runs none.
    block_add(store, "a", "<iResume>done");
    Response r = Request(Page("rec.vx", "<!vexil RECURSE=true>:a"), "", store);
    EXPECT_EQ(r.body, "done");
    EXPECT_FALSE(IsBlock(store, "i_priv_dorecurse"));
    Store once;
    block_add(once, "a", "<iResume>done");
    EXPECT_EQ(Request(Page("once.vx", "<!vexil>:a"), "", once).body, "<iResume>done");
    // Every pass writes the tag again: the passes end at the nesting bound.
    Store endless;
    block_add(endless, "a", "<iResume>:a");
    Response e = Request(Page("endless.vx", "<!vexil RECURSE=true>:a"), "", endless);
    EXPECT_EQ(e.ok, 0);
    EXPECT_STREQ(block_find(endless, "i_error"), "830");
    EXPECT_NE(e.head.find("Status: 500"), std::string::npos) << e.head;
}

// The directive's attributes take effect however they are set apart from
// its name, and a bare directive sets nothing.
TEST_F(Requests, TheDirectivesAttributesAndABareOne) {
    struct Case {
        const char* directive;
        const char* marks;  // i_priv_cache, i_priv_leaveget
    } cases[] = {
        {"<!vexil>", "--"},
        {"<!VEXIL \r\n\t>", "--"},
        {"<#vexil \"a b\">", "--"},
        {"<!vexil CACHE>", "--"},
        {"<!vexil CACHE=true>", "c-"},
        {"<!vexil\tFORCEPOST=false>", "-l"},
        {"<!vexil\r\nRECURSE=false CACHE=1>", "c-"},
        {"<!vexil \"x\" CACHE=yes FORCEPOST=no>", "cl"},
    };
    for (const Case& c : cases) {
        Store store;
        Response r = Request(Page("d.vx", std::string(c.directive) + "x"), "", store);
        EXPECT_EQ(r.body, "x") << c.directive;
        std::string marks = std::string(IsBlock(store, "i_priv_cache") ? "c" : "-") +
                            (IsBlock(store, "i_priv_leaveget") ? "l" : "-");
        EXPECT_EQ(marks, c.marks) << c.directive;
    }
}

TEST_F(Requests, DirectiveUnscramblesWithALibraryMaskOnlyWhenOneLoads) {
    Store store;
    Response r = Request(Page("dd.vx", "<!vexil DD=/nonexistent/lib.so>x"), "", store);
    EXPECT_STREQ(block_find(store, "i_error"), "1300");
}

// A head without its Date line, which moves with the clock.
std::string Undated(std::string head) {
    const std::size_t at = head.find("Date: ");
    if (at != std::string::npos) head.erase(at, head.find("\r\n", at) + 2 - at);
    return head;
}

// A page the thread keeps a plan of answers as on its first request, and so
// does a page whose directive unscrambles the rest of it, as named in the
// page or in a value the directive's text resolves.
TEST_F(Requests, LaterRequestsOfAPageAnswerAsTheFirst) {
    talvern::test::RegistrySandbox registry("kept-page");
    test::AddMask("mask", "k3y");
    const std::string body = "<p>:x</p>\n<p>2 <b>:x</b></p>";
    const std::string written = "<p>1</p>\n<p>2 <b>1</b></p>";
    // Longer than a page whose plan is kept.
    std::string longer, longerWritten;
    for (int line = 0; line < 1300; ++line) longer += body, longerWritten += written;
    struct Case {
        const char* name;
        std::string text;
        const char* query;
        std::string expected;  // empty: an error's answer
    } cases[] = {
        {"plain.vx", "<!vexil>" + body, "x=1", written},
        {"masked.vx", "<!vexil D=mask><html>" + test::Scrambled(body, "k3y"), "x=1", "<html>" + written},
        {"named.vx", "<!vexil D=:m>\n<p>" + test::Scrambled(body, "k3y"), "x=1&m=mask", "\n<p>" + written},
        {"long.vx", "<!vexil>" + longer, "x=1", longerWritten},
        {"error.vx", "<!vexil><p>:x<iResume ABORT=\"a>b\"></p><p", "x=1", ""},
    };
    for (const Case& c : cases) {
        const std::string path = Page(c.name, c.text);
        Response first = Request(path, c.query);
        if (!c.expected.empty()) {
            EXPECT_EQ(first.body, c.expected) << c.name;
        }
        for (int again = 0; again < 3; ++again) {
            Response later = Request(path, c.query);
            EXPECT_EQ(later.ok, first.ok) << c.name;
            EXPECT_EQ(Undated(later.head), Undated(first.head)) << c.name;
            EXPECT_EQ(later.body, first.body) << c.name;
        }
    }
}

}  // namespace
}  // namespace vexil
