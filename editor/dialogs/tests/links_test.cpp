/*
 * Follows LinkVerifier from a page on disk to a status for its links, using a scratch site, a file
 * server, canned replies and a silent peer. load collects the links as rows and resolves them
 * against the root, and verifyChecked then gives a row its status text and picture. After a change
 * of root, resolveAll and resetStatuses must run before the next verification, or the rows keep
 * their old targets and results. The command-line driver and the text edit behind a modified link
 * are covered as well.
 */
#include "editor/dialogs/core/link_verify.h"
#include "editor/dialogs/tests/peers.h"
#include "editor/dialogs/tests/print_qstring.h"

#include "platform/testsupport/run.h"
#include "platform/testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace pennwick;
using namespace pennwick_test;

namespace {

// A site folder with the page under test in dir/.
struct Site {
    talvern::test::TempDir dir{"pennwick-links"};
    Site() {
        std::filesystem::create_directories(dir.path() + "/dir");
        std::filesystem::create_directories(dir.path() + "/img");
        for (const char* f : {"dir/z.htm", "x.htm", "y.htm", "img/a.gif"}) std::ofstream(dir.file(f)) << "x";
    }
    // A second call overwrites the same file. The stream closes within its statement, so the
    // returned path names a finished page.
    std::string page(const std::string& html) {
        std::ofstream(dir.file("dir/page.htm")) << html;
        return dir.file("dir/page.htm");
    }
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Matches the link as the page spells it, case included. The pointer leads into v.rows and holds
// only until the rows change; null means no such row.
const LinkRow* Row(const LinkVerifier& v, const QString& link) {
    for (const LinkRow& r : v.rows)
        if (r.link == link) return &r;
    return nullptr;
}

}  // namespace

TEST(LinkVerifier, ResolvesAndChecksEachKindOfLink) {
    Site site;
    PeerProcess server = FileServer(site.dir.path());
    PeerProcess replies = ReplyServer();
    const std::string redirect = replies.url("/redirect");
    const std::string doc = site.page(
        "<a href=\"/x.htm\">x</a><a HREF=\"../y.htm\">y</a><a href=\"z.htm\">z</a><a href=\"Z.HTM\">Z</a>"
        "<a href=\"mailto:me@h\">m</a><a href=\"news:x\">n</a><a href=\"#top\">t</a>"
        "<a href=\"missing.htm\">g</a><a href=\"" +
        redirect + "\">r</a><img src=\"../img/a.gif\"><a href=\"ftp://h/f\">f</a>");
    LinkVerifier v;
    Report report;
    // The server serves the folder above, so links can climb out of the root: "../y.htm" under
    // /dir becomes /y.htm, and "/x.htm" starts at the top of the host.
    const QString root = Q(server.url("/dir"));
    ASSERT_TRUE(v.load(Q(doc), root + "/", report));
    EXPECT_EQ(v.root, root);
    EXPECT_EQ(v.rows.size(), 10);  // z.htm once, mailto: left out
    EXPECT_FALSE(Row(v, "mailto:me@h"));
    EXPECT_EQ(Row(v, "/x.htm")->fullUrl, Q(server.url("/x.htm")));
    EXPECT_EQ(Row(v, "../y.htm")->fullUrl, Q(server.url("/y.htm")));
    EXPECT_EQ(Row(v, "#top")->fullUrl, root + "/page.htm#top");
    v.resetStatuses();
    ASSERT_TRUE(v.verifyChecked());
    // When the server answers with an error, the row shows its status line word for word. The
    // news: and ftp: links fail with texts of the verifier's own.
    const struct {
        const char* link;
        const char* status;
        int picture;
    } want[] = {
        {"/x.htm", "Verified", kLinkVerified},
        {"../y.htm", "Verified", kLinkVerified},
        {"#top", "Verified document, skipped internal link", kLinkVerified},
        {"missing.htm", "HTTP/1.0 404 File not found", kLinkFailed},
        {"news:x", "Invalid URL", kLinkFailed},
        {"ftp://h/f", "FTP links not supported", kLinkFailed},
        {"../img/a.gif", "Verified", kLinkVerified},
    };
    for (const auto& w : want) {
        const LinkRow* r = Row(v, w.link);
        ASSERT_TRUE(r) << w.link;
        EXPECT_EQ(r->status, w.status) << w.link;
        EXPECT_EQ(r->picture, w.picture) << w.link;
    }
    // The redirect isn't followed: the row reports the 302 itself.
    EXPECT_EQ(Row(v, Q(redirect))->status, "HTTP/1.1 302 Found");
    EXPECT_TRUE(Row(v, "z.htm") || Row(v, "Z.HTM"));

    // With a folder as root, the same rows resolve to paths and are checked on disk, so
    // missing.htm now fails with a plain "File not found" instead of a status line.
    v.setRoot(Q(site.dir.file("dir")));
    v.resolveAll();
    v.resetStatuses();
    v.verifyChecked();
    EXPECT_EQ(Row(v, "../img/a.gif")->fullUrl, Q(site.dir.file("img/a.gif")));
    EXPECT_EQ(Row(v, "../img/a.gif")->status, "Verified");
    EXPECT_EQ(Row(v, "missing.htm")->status, "File not found");
}

TEST(LinkVerifier, CancelFailsTheCurrentRowAndLeavesTheRest) {
    Site site;
    Silent silent;
    const std::string slow = "http://127.0.0.1:" + std::to_string(silent.port());
    const std::string doc = site.page("<a href=\"" + slow + "/a\">a</a><a href=\"" + slow + "/b\">b</a>");
    LinkVerifier v;
    Report report;
    ASSERT_TRUE(v.load(Q(doc), Q(site.dir.path()), report));
    // Pump runs while a request is waiting, so the cancel lands in the first row. The second is
    // not started and keeps the "Untested" that resetStatuses gave it.
    v.http.Pump = [&] { v.cancel(); };
    v.resetStatuses();
    v.verifyChecked();
    ASSERT_EQ(v.rows.size(), 2);
    EXPECT_EQ(v.rows[0].status, "Operation has been canceled");
    EXPECT_EQ(v.rows[0].picture, kLinkFailed);
    EXPECT_EQ(v.rows[1].status, "Untested");
    EXPECT_EQ(v.rows[1].picture, kLinkUntestedDoc);
    EXPECT_FALSE(v.running());
}

TEST(LinkVerifier, TimedOutRowsAndTheDriver) {
    Site site;
    Silent silent;
    const std::string slow = "http://127.0.0.1:" + std::to_string(silent.port()) + "/a";
    const std::string doc = site.page("<a href=\"" + slow + "\">a</a><a href=\"/dir/z.htm\">z</a>");
    const auto r = talvern::test::Run({PENNWICK_LINKS_BIN, "-t", "1", "-r", site.dir.path(), doc});
    EXPECT_EQ(r.status, 0);
    // The output has the link, its target and its status, in sorted order rather than page order.
    // Under a folder root, "/dir/z.htm" stays an absolute path, so the site's own dir/z.htm isn't
    // found. Failed links still give exit status 0.
    EXPECT_EQ(r.out, "/dir/z.htm\t/dir/z.htm\tFile not found\n" + slow + "\t" + slow + "\tTimed out\n");
}

TEST(LinkVerifier, ModifyChangesOnlyTheQuotedLink) {
    const QString text = "<a href=\"a.htm\">a</a> <a href=\"banana.htm\">b</a> <A HREF=\"A.HTM\">c</A> a.htm";
    // Counts the form between quotes without regard to case: "a.htm" and "A.HTM" match, while the
    // tail of "banana.htm" and the bare word at the end do not.
    EXPECT_EQ(QuotedLinkCount(text, "a.htm"), 2);
    EXPECT_EQ(LinkCountText("a.htm", 2), "\"a.htm\" appears 2 times in this document");
    EXPECT_EQ(LinkCountText("a.htm", 1), "\"a.htm\" appears 1 time in this document");
    LinkVerifier v;
    v.root = "http://h/dir";
    v.rows.append({"a.htm", "http://h/dir/a.htm", "Verified", false, kLinkVerified, kLinkChecked});
    // Returns the changed text and updates the row too: its target is resolved again from v.root,
    // and the old "Verified" goes because the new link hasn't been checked.
    EXPECT_EQ(v.modifyLink(0, "b.htm", text),
              "<a href=\"b.htm\">a</a> <a href=\"banana.htm\">b</a> <A HREF=\"b.htm\">c</A> a.htm");
    EXPECT_EQ(v.rows[0].fullUrl, "http://h/dir/b.htm");
    EXPECT_EQ(v.rows[0].status, "Untested");
    EXPECT_EQ(v.rows[0].picture, kLinkUntestedDoc);
}
