// Link verification against real peers: the suite's own server and its tree,
// and the python3 capture peer for links that go out over HTTP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/testsupport/files.h"
#include "platform/testsupport/registry_sandbox.h"
#include "server/tests/support/fixture.h"
#include "sitemap/core/find.h"
#include "sitemap/core/identities.h"
#include "sitemap/core/verify.h"

using namespace lorvish;
using testsupport::QuendorServer;

namespace {

using talvern::test::ReadFile;

// The capture peer, ended when its input closes.
class CapturePeer {
public:
    // The peer prints its port as its first line. The loop goes on while data comes without a
    // complete line, and stops after 30 seconds of silence or when the process ends. The port is
    // then 0, which is why tests assert that it is positive before they use the peer.
    explicit CapturePeer(const std::string& capture) : capture_(capture) {
        peer_.start("python3", {PEER_SCRIPT, QString::fromStdString(capture)});
        while (peer_.waitForReadyRead(30000) && !peer_.canReadLine()) {
        }
        port_ = peer_.readLine().trimmed().toInt();
    }
    ~CapturePeer() {
        // Closing its input is what tells the script to finish. The wait lets it do so by itself,
        // since the destructor of QProcess kills a process that is still running.
        peer_.closeWriteChannel();
        peer_.waitForFinished(30000);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Each "<<" in the capture file marks one request. The file is read again on every call, so
    // the count follows the running peer, and a test may poll it from a second thread.
    int requests() const {
        const std::string text = ReadFile(capture_);
        int n = 0;
        for (std::size_t at = text.find("<<"); at != std::string::npos; at = text.find("<<", at + 2)) ++n;
        return n;
    }
    int port() const { return port_; }

private:
    std::string capture_;
    QProcess peer_;
    int port_ = 0;
};

// A running server whose tree the mapper reads as its own.
class LocalServer {
public:
    // The order matters: the server has to run before its store is used, and the environment must
    // name that store before the key, the identities and the map are read from it. On failure the
    // reason is left in `why`, and the tests skip instead of failing.
    bool start(std::string& why) {
        if (!QuendorServer::available(&why)) return false;
        if (!server.start(&why)) return false;
        registry.emplace("TALVERN_REGISTRY", server.registry());
        key.open(winreg::HKEY_LOCAL_MACHINE, kServerKey);
        identities().EnumIdentities(winreg::HKEY_LOCAL_MACHINE);
        map.Load(key.get());
        context.map = &map;
        // With OutBound at 0, links that lead elsewhere are not fetched and stay marked
        // kNotVerified.
        context.settings.OutBound = 0;
        context.fetch.tempDir = server.temp();
        // The context borrows the map and the key from this object, so it must not be used after
        // the object is gone.
        context.fetch.server = key.get();
        return true;
    }
    // The identity table is process-wide, and rows read from this server's store must not reach
    // the next test.
    ~LocalServer() { identities().setRows({}); }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    // The node of /p.html holding `html`, verified and parsed.
    void parsedPage(CNode& n, const std::string& html) {
        server.put("docs/p.html", html);
        n.SetUrl(url("/p.html"), nullptr);
        // Nothing is returned, so callers assert n.parsed() where they depend on it.
        if (Verify(n, context) == 0) Parse(n, context);
    }

    // Members are destroyed in reverse order: the context and map go first, then the key is
    // closed, the environment is restored, and the server is the last to go.
    QuendorServer server;
    std::optional<talvern::test::ScopedEnv> registry;
    winreg::Key key;
    ServerMap map;
    VerifyContext context;
};

// Verifies and, when asked, parses, as expanding a node does.
void expand(CNode& n, const VerifyContext& c) {
    // Only 0 calls for parsing. Verify gives 1 for a page that is parsed and unchanged, and 2 when
    // it was stopped.
    if (Verify(n, c) == 0) Parse(n, c);
}

// A page already parsed in the tree serves later links to the same URL: its flags, kind, title and
// file are taken over, and its children are shared until the node asks for its own.
TEST(Verify, SecondLinkToAParsedPageIsCopied) {
    testsupport::TempDir tmp;
    CapturePeer peer(tmp.path() + "/capture");
    ASSERT_GT(peer.port(), 0);
    VerifyContext c;
    c.fetch.tempDir = tmp.path();
    CNode root;
    root.SetUrl(peer.url("/index.html"), nullptr);
    expand(root, c);
    CNode* page = root.AddChild(peer.url("/ok.html"));
    expand(*page, c);
    ASSERT_TRUE(page->parsed());
    // One request for the index and one for ok.html. The count has to stay at 2 when the same URL
    // comes up again.
    ASSERT_EQ(peer.requests(), 2);

    CNode* again = root.AddChild(peer.url("/ok.html"));
    expand(*again, c);
    EXPECT_EQ(peer.requests(), 2);
    EXPECT_TRUE(again->parsed());
    EXPECT_EQ(again->flags(), page->flags());
    EXPECT_EQ(again->flags() & kExternal, kExternal);
    EXPECT_EQ(again->kind(), kHtml);
    EXPECT_EQ(again->title(), page->title());
    EXPECT_EQ(again->localFile(), page->localFile());
    ASSERT_EQ(again->childCount(), 1);
    EXPECT_EQ(again->firstChild(), page->firstChild()) << "shared, not copied";
    // Until now both nodes pointed to the same child. OwnChildren gives this node a child of its
    // own, with the same URL and with this node as its parent.
    again->OwnChildren();
    ASSERT_EQ(again->childCount(), 1);
    EXPECT_EQ(again->firstChild()->url(), peer.url("/a.html"));
    EXPECT_EQ(again->firstChild()->parent(), again);

    // Paths have case on this server: another page.
    CNode* other = root.AddChild(peer.url("/OK.html"));
    expand(*other, c);
    EXPECT_EQ(peer.requests(), 3);
}

TEST(Verify, StopEndsAVerification) {
    testsupport::TempDir tmp;
    CapturePeer peer(tmp.path() + "/capture");
    ASSERT_GT(peer.port(), 0);
    // Written by the helper thread while Verify reads it on this one, hence atomic. The context
    // holds just a pointer to it.
    std::atomic<bool> stop{false};
    VerifyContext c;
    c.fetch.tempDir = tmp.path();
    c.stop = &stop;
    // Stop once the silent page's request has reached the peer.
    std::thread stopper([&] {
        while (peer.requests() == 0) std::this_thread::yield();
        stop = true;
    });
    CNode n;
    n.SetUrl(peer.url("/hang"), nullptr);
    // The peer does not answer /hang, so it is the flag that brings Verify back, and 2 tells a
    // stop from a finished check.
    EXPECT_EQ(Verify(n, c), 2);
    stopper.join();
    // Parsing after a stopped check does nothing and leaves the node unparsed.
    EXPECT_EQ(Parse(n, c), 0);
    EXPECT_FALSE(n.parsed());
}

TEST(Verify, AFragmentAfterTheQueryIsNotSentAndIsChecked) {
    testsupport::TempDir tmp;
    CapturePeer peer(tmp.path() + "/capture");
    ASSERT_GT(peer.port(), 0);
    VerifyContext c;
    c.fetch.tempDir = tmp.path();
    CNode n;
    // The node keeps the whole URL, as GetFullUrl shows at the end, but the request line ends at
    // q=1. The fragment can be judged only after the page is parsed, which is why this test
    // expands the node.
    n.SetUrl(peer.url("/p/11.html?q=1#x"), nullptr);
    expand(n, c);
    const std::string capture = ReadFile(tmp.path() + "/capture");
    EXPECT_NE(capture.find("GET /p/11.html?q=1 HTTP/1.0\r\n"), std::string::npos) << capture;
    EXPECT_EQ(capture.find('#'), std::string::npos) << capture;
    // The page has no place "x".
    EXPECT_EQ(n.flags() & kError, kError);
    EXPECT_EQ(n.statusText(), kAnchorMissing);
    EXPECT_EQ(n.GetFullUrl(), peer.url("/p/11.html?q=1#x"));
}

TEST(Verify, LocalOrExternal) {
    LocalServer local;
    std::string why;
    // Set before the start, because the map is loaded from the store during it.
    local.server.set_string("", "ServerName", "www.a.example");
    if (!local.start(why)) GTEST_SKIP() << why;
    local.server.put("docs/p.html", "<a href=x.html>x</a>");
    const std::string port = std::to_string(local.server.port());
    // A neighbouring port, wrapping to 1 at 65535 so that the number stays valid.
    const std::string other = std::to_string(local.server.port() == 65535 ? 1 : local.server.port() + 1);
    struct Case {
        std::string url;
        std::uint32_t flags;
        int kind;
    };
    // A link is local when its port is the server's and its host is the loopback address,
    // localhost or the ServerName, in any case. Another port makes the same host external. An
    // https link to the server's port still finds its file and is marked kEncrypted as well. A
    // mail link has no page to check.
    const Case cases[] = {
        {"http://127.0.0.1:" + port + "/p.html", 0, kHtml},
        {"http://localhost:" + port + "/p.html", 0, kHtml},
        {"http://WWW.A.EXAMPLE:" + port + "/p.html", 0, kHtml},
        {"http://LOCALHOST:" + port + "/p.html", 0, kHtml},
        {"http://127.0.0.1:" + other + "/p.html", kExternal | kNotVerified, kUnknown},
        {"https://127.0.0.1:" + port + "/p.html", kEncrypted, kHtml},
        {"mailto:ann@a.example", kExternal | kNotVerified, kMailTo},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.url);
        CNode n;
        n.SetUrl(t.url, nullptr);
        EXPECT_EQ(Verify(n, local.context), 0);
        EXPECT_EQ(n.flags(), t.flags);
        EXPECT_EQ(n.kind(), t.kind);
        // A file name goes with local links alone; an external one that was not fetched has none.
        EXPECT_EQ(n.localFile().empty(), (t.flags & kExternal) != 0);
    }
}

TEST(Verify, AnchorsOfACopiedPage) {
    LocalServer local;
    std::string why;
    if (!local.start(why)) GTEST_SKIP() << why;
    CNode root;
    local.parsedPage(root, "<a name=Top>t</a><a href=q.html>q</a>");
    ASSERT_TRUE(root.parsed());
    // The missing anchor comes first on purpose: its error belongs to that one link and must not
    // pass to the two that follow. "#top" finds the place named "Top", since case is ignored.
    const std::pair<const char*, bool> anchors[] = {{"#missing", false}, {"#top", true}, {"#Top", true}};
    for (const auto& [anchor, found] : anchors) {
        SCOPED_TRACE(anchor);
        // Below the unparsed child, so that the page keeps its one child.
        CNode* n = root.firstChild()->AddChild(local.url("/p.html") + anchor);
        expand(*n, local.context);
        EXPECT_EQ(n->flags() & kError, found ? 0u : kError);
        EXPECT_EQ(n->statusText(), found ? "" : kAnchorMissing);
        // Each copy shows the page's single link, q.html, whether or not its anchor was found.
        EXPECT_EQ(n->childCount(), 1);
    }
}

// What a walk from `path` examined, as lorvish-walk walks: each link by its
// URL, anchor and parent, with its flags and status text.
struct Seen {
    std::uint32_t flags;
    std::string status;
};
// Returns one entry per link, keyed like "x.html < d.html" for the link and the page it stands on;
// the root has no parent and so no second part. A link that stands twice on a page falls on one
// key, where the later visit replaces the earlier.
std::map<std::string, Seen> walkFrom(LocalServer& local, const std::string& path, int depth) {
    CNode root;
    root.SetUrl(local.url(path), nullptr);
    // The root is expanded before the walk starts, so its links are already there when the walk
    // asks for them.
    expand(root, local.context);
    FindRequest walk;
    walk.depth = depth;
    std::map<std::string, Seen> seen;
    const std::string base = local.url("/");
    walk.prepare = [&](CNode& n) {
        if (!n.parsed()) expand(n, local.context);
        std::string name = n.GetFullUrl().substr(base.size());
        if (n.parent()) name += " < " + n.parent()->url().substr(base.size());
        seen[name] = {n.flags(), n.statusText()};
    };
    // Runs as the walk goes into a node and expands that node's children, so that their own links
    // are known before the walk gets to them.
    walk.entering = [&](CNode& n) {
        for (CNode* k = n.firstChild(); k; k = k->nextSibling())
            if (!k->parsed()) expand(*k, local.context);
    };
    FindInTree(root, walk);
    return seen;
}

TEST(Walk, PagesWithinTheDepthAreChecked) {
    LocalServer local;
    std::string why;
    if (!local.start(why)) GTEST_SKIP() << why;
    // x is met first four levels down, then again two levels down.
    local.server.put("docs/index.html", "<a href=a.html>a</a><a href=d.html>d</a>");
    local.server.put("docs/a.html", "<a href=b.html>b</a>");
    local.server.put("docs/b.html", "<a href=c.html>c</a>");
    local.server.put("docs/c.html", "<a href=x.html>x</a>");
    local.server.put("docs/d.html", "<a href=x.html>x</a>");
    local.server.put("docs/x.html", "<a href=y.html>y</a>");
    local.server.put("docs/y.html", "<a href=z-missing.html>z</a>");
    // The first way, a, b, c, x, uses up the depth of 4 at x. The second way, d, x, y, z-missing,
    // also takes four steps, so the broken link at its end must be found although x was met before
    // at the limit.
    const auto seen = walkFrom(local, "/index.html", 4);
    ASSERT_TRUE(seen.count("x.html < d.html"));
    ASSERT_TRUE(seen.count("y.html < x.html"));
    ASSERT_TRUE(seen.count("z-missing.html < y.html"));
    EXPECT_EQ(seen.at("z-missing.html < y.html").flags & kError, kError);
    EXPECT_EQ(seen.at("z-missing.html < y.html").status, kLocalFileNotFound);
}

TEST(Walk, AnchorsAndTheirErrors) {
    LocalServer local;
    std::string why;
    if (!local.start(why)) GTEST_SKIP() << why;
    // An id on any element counts as a place, just as a name on an anchor does. The ninth link has
    // blanks around its URL and leads to the same page as the second.
    local.server.put("docs/ref.html",
                     "<h2 id=usage>Usage</h2><p><span id=Mixed>m</span><a name=old></a>"
                     "<a href=page.html#no-such>1</a><a href=page.html>2</a>"
                     "<a href=ref.html#usage>3</a><a href=ref.html#Mixed>4</a><a href=ref.html#old>5</a>"
                     "<a href=ref.html#>6</a><a href=ref.html#gone>7</a><a href=ref.html>8</a>"
                     "<a href=\"  page.html  \">9</a>");
    local.server.put("docs/page.html", "<title>p</title><a href=ref.html>back</a>");
    const auto seen = walkFrom(local, "/ref.html", 2);
    struct Case {
        const char* link;
        bool broken;
    };
    // An empty fragment, as in "ref.html#", asks for no place and so cannot be missing. The last
    // row is the link back from page.html, a different key from the page's link to itself.
    const Case cases[] = {
        {"page.html#no-such < ref.html", true},
        // The page is sound though a link to one of its anchors was not.
        {"page.html < ref.html", false},
        {"ref.html#usage < ref.html", false},
        {"ref.html#Mixed < ref.html", false},
        {"ref.html#old < ref.html", false},
        {"ref.html# < ref.html", false},
        {"ref.html#gone < ref.html", true},
        {"ref.html < ref.html", false},
        {"ref.html < page.html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        ASSERT_TRUE(seen.count(c.link));
        EXPECT_EQ(seen.at(c.link).flags & kError, c.broken ? kError : 0u);
        EXPECT_EQ(seen.at(c.link).status, c.broken ? kAnchorMissing : "");
    }
    // The blanks around the last link's URL are not part of it.
    EXPECT_EQ(seen.size(), std::size(cases) + 1);
}

TEST(Walk, AnchorsOfPagesNeverReadAndOneRuleForCase) {
    LocalServer local;
    std::string why;
    if (!local.start(why)) GTEST_SKIP() << why;
    // Nothing listens on the port that the other server would have.
    const std::string away = "http://127.0.0.1:" + std::to_string(local.server.port() + 1) + "/far.html";
    // The first link to each page is parsed, the later ones are copies of it:
    // both compare fragments alike, whichever case comes first.
    local.server.put("docs/index.html",
                     "<a href=gone.html>1</a><a href=gone.html#frag>2</a>"
                     "<a href=" +
                         away + ">3</a><a href=" + away +
                         "#frag>4</a>"
                         "<a href=a.html#USAGE>5</a><a href=a.html#usage>6</a><a href=a.html#none>7</a>"
                         "<a href=b.html#usage>8</a><a href=b.html#Usage>9</a><a href=b.html#none>10</a>"
                         "<a href=c.html#none>11</a><a href=c.html#NONE>12</a>");
    for (const char* page : {"docs/a.html", "docs/b.html", "docs/c.html"})
        local.server.put(page, "<h2 id=usage>Usage</h2>");
    const auto seen = walkFrom(local, "/index.html", 2);
    struct Case {
        std::string link;
        std::uint32_t flags;
        std::string status;
    };
    // For a page that does not exist, the missing file is reported even when the link has a
    // fragment, since there is no content to look for an anchor in. Pages a and b hold the two
    // orders, odd case first and exact case first.
    const Case cases[] = {
        {"gone.html", kError, kLocalFileNotFound},
        {"gone.html#frag", kError, kLocalFileNotFound},
        {"a.html#USAGE", 0, ""},
        {"a.html#usage", 0, ""},
        {"a.html#none", kError, kAnchorMissing},
        {"b.html#usage", 0, ""},
        {"b.html#Usage", 0, ""},
        {"b.html#none", kError, kAnchorMissing},
        {"c.html#none", kError, kAnchorMissing},
        {"c.html#NONE", kError, kAnchorMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string key = c.link + " < index.html";
        ASSERT_TRUE(seen.count(key));
        // kNotVerified is part of the comparison, so a link that was skipped cannot pass for a
        // sound one.
        EXPECT_EQ(seen.at(key).flags & (kError | kNotVerified), c.flags);
        EXPECT_EQ(seen.at(key).status, c.status);
    }
    // Outside links are not checked here: neither says more than "not verified".
    int outside = 0;
    for (const auto& [link, s] : seen)
        if (link.find("far.html") != std::string::npos) {
            SCOPED_TRACE(link);
            ++outside;
            // Compared whole, not masked: kError must be absent although no server answers there,
            // because with OutBound at 0 nobody asked.
            EXPECT_EQ(s.flags, static_cast<std::uint32_t>(kExternal | kNotVerified));
            EXPECT_EQ(s.status, "");
        }
    // Counting them keeps the loop from passing without having met a link. The two are the plain
    // link and the one with a fragment.
    EXPECT_EQ(outside, 2);
}

TEST(Walk, PathsHaveCase) {
    LocalServer local;
    std::string why;
    if (!local.start(why)) GTEST_SKIP() << why;
    // Only the lower-case files exist. For 30 the sound link comes first and for 6 the broken one,
    // so neither a good result nor an error may be copied to a URL that differs just in case.
    local.server.put(
        "docs/index.html",
        "<a href=p/30.html>1</a><a href=P/30.HTML>2</a><a href=P/6.HTML>3</a><a href=p/6.html>4</a>");
    local.server.put("docs/p/30.html", "thirty");
    local.server.put("docs/p/6.html", "six");
    const auto seen = walkFrom(local, "/index.html", 2);
    const std::pair<const char*, bool> cases[] = {
        {"p/30.html < index.html", false},
        {"P/30.HTML < index.html", true},
        {"P/6.HTML < index.html", true},
        {"p/6.html < index.html", false},
    };
    for (const auto& [link, broken] : cases) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(seen.count(link));
        EXPECT_EQ(seen.at(link).flags & kError, broken ? kError : 0u);
        EXPECT_EQ(seen.at(link).status, broken ? kLocalFileNotFound : "");
    }
}

TEST(Verify, SecureStylesOfTheOpenedStore) {
    LocalServer local;
    std::string why;
    if (!local.start(why)) GTEST_SKIP() << why;
    // These keys go into the server's store, since start has already pointed the registry there.
    // The own key is created because loading the settings fails without it.
    winreg::Key own, settings, style;
    ASSERT_EQ(own.create(winreg::HKEY_LOCAL_MACHINE, kOwnKey), 0);
    ASSERT_EQ(settings.create(winreg::HKEY_LOCAL_MACHINE, std::string(kSecureKey) + "\\CryptSettings"), 0);
    settings.setString("/", "Enc");
    ASSERT_EQ(
        style.create(winreg::HKEY_LOCAL_MACHINE, std::string(kSecureKey) + "\\CryptStyles\\Enc\\Response"),
        0);
    // 3 is 1 + 2, the bits that come back as kEncrypted and kSigned although the link itself is
    // plain http.
    const std::uint32_t bits = 3;
    style.set("PrivEnh", winreg::REG_DWORD, &bits, 4);
    local.server.put("docs/p.html", "p");

    // The context that came with the server is not used here: the test is about what
    // OpenVerifyContext reads from the store by itself.
    Registry registry;
    ServerMap map;
    VerifyContext c;
    ASSERT_EQ(OpenVerifyContext(registry, map, c), 0);
    // Changed after opening, because opening fills in the settings.
    c.settings.OutBound = 0;
    CNode n;
    n.SetUrl(local.url("/p.html"), nullptr);
    EXPECT_EQ(Verify(n, c), 0);
    EXPECT_EQ(n.flags(), kEncrypted | kSigned);
}

TEST(Verify, TouchedFileIsParsedAgain) {
    LocalServer local;
    std::string why;
    if (!local.start(why)) GTEST_SKIP() << why;
    CNode n;
    local.parsedPage(n, "<a href=a.html>a</a>");
    ASSERT_TRUE(n.parsed());
    // Parsed and unchanged since, so there is nothing to do and the answer is 1.
    EXPECT_EQ(Verify(n, local.context), 1);
    struct stat st;
    ASSERT_EQ(stat(n.localFile().c_str(), &st), 0);
    // Moving the file's time ten seconds ahead makes it differ without waiting for the clock.
    // Verify must then return 0, which sends the page to be parsed again.
    const utimbuf later{st.st_atime, st.st_mtime + 10};
    ASSERT_EQ(utime(n.localFile().c_str(), &later), 0);
    EXPECT_EQ(Verify(n, local.context), 0);
}

}  // namespace

namespace {

// What curl saw of one URL, with -L.
struct Answer {
    // Stays 0 when curl reported no number, and no case of agree accepts that.
    int code = 0;
    std::string path;  // of the final URL
    std::string body;
};

Answer askServer(const LocalServer& local, const std::string& path, const std::string& host,
                 const std::string& dir) {
    const std::string body = dir + "/body";
    // Without --path-as-is curl would resolve "/../" itself and the server would not see the path
    // under test. The body goes to a file, so the output has just the code and the final URL.
    std::vector<std::string> args{"-L", "--path-as-is", "-o", body, "-w", "%{http_code} %{url_effective}"};
    if (!host.empty()) args.insert(args.end(), {"-H", "Host: " + host});
    args.push_back(local.url(path));
    const testsupport::RunResult r = testsupport::run_curl(args);
    Answer a;
    const std::size_t blank = r.out.find(' ');
    a.code = std::atoi(r.out.substr(0, blank).c_str());
    std::string url = blank == std::string::npos ? std::string() : r.out.substr(blank + 1);
    const std::size_t slash = url.find('/', url.find("//") + 2);
    a.path = slash == std::string::npos ? "/" : url.substr(slash);
    a.body = ReadFile(body);
    // Removed so that an answer without a body cannot show the one before it.
    std::filesystem::remove(body);
    return a;
}

// The path of a URL as the server takes it.
std::string serverPath(const std::string& path) {
    // Both sides pass through the same decoding, so a path that is escaped on one side and plain
    // on the other compares equal. The host "h" just completes the URL.
    CNode n;
    n.SetUrl("http://h" + path, nullptr);
    return DecodedPath(n);
}

std::string describe(const CNode& n) {
    // Room for "0x", the eight digits of a 32-bit number and the terminator, 11 characters in all.
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%04x", n.flags());
    return std::string("mapper: ") + flags + " " + kindName(n.kind()) + " " + n.url() + " file \"" +
           n.localFile() + "\" \"" + n.statusText() + "\"";
}

bool agree(const CNode& n, const Answer& a) {
    const std::uint32_t f = n.flags();
    // The server's path is the one after redirects, so the mapper has to end at the same place and
    // not merely reach the same verdict.
    if (DecodedPath(n) != serverPath(a.path)) return false;
    switch (a.code) {
        case 200:
            if (f & kError || n.localFile().empty()) return false;
            // For a kVirtual node the body is not compared with the file; for the rest the two
            // must match byte for byte.
            return (f & kVirtual) || ReadFile(n.localFile()) == a.body;
        case 204:
            // The answer without content agrees only with a file that exists and has a size of 0.
            return !(f & kError) && !n.localFile().empty() && std::filesystem::file_size(n.localFile()) == 0;
        case 404:
            return (f & kError) && n.statusText() == kLocalFileNotFound;
        case 400:
            return (f & kError) && n.statusText() == kServerRejects;
        case 500:
            return (f & kError) && n.statusText() == kServerFails;
        case 401:
            return (f & kAccessControlled) != 0;
        case 403:
            // The server refuses with the same code for two reasons, a rule on access or a folder
            // whose listing is switched off, and the mapper tells them apart by flag and text.
            return (f & kAccessControlled) || ((f & kError) && n.statusText() == kListingsDisabled);
        default:
            return false;
    }
}

TEST(Agreement, MapperAndServerAnswerAlike) {
    LocalServer local;
    std::string why;
    QuendorServer& s = local.server;
    const std::string root = s.root();
    const std::string key = std::string("[") + testsupport::kConfigKey;
    // Everything goes in before the start, when both the server and the map read it. A trace:
    // /old/a.html is redirected to /alias/a.html, which the document map takes to aliasdir/a.html
    // outside docs.
    s.add_reg(key + "\\DocMap]\n" + testsupport::reg_sz("/alias", root + "/aliasdir") + "\n" + key +
              "\\RedirMap]\n" + testsupport::reg_sz("/moved.html", "/page.html") + "\n" +
              testsupport::reg_sz("/old/*", "/alias/*") + "\n" + key + "\\TypeMap]\n" +
              testsupport::reg_sz("dat", "text/plain") + "\n" + testsupport::reg_sz(".lst", "text/plain") +
              "\n" + key + "\\DirIndex]\n" + testsupport::reg_dword("EnableIndexing", 0) + "\n" + key +
              "\\MultiHome\\URLPrefix]\n" + testsupport::reg_sz("V_00000001", "/vs1") + "\n" +
              testsupport::reg_sz("127.0.0.1", "") + "\n" + key + "\\MultiHome\\HostName]\n" +
              testsupport::reg_sz("V_00000001", "vs1.example") + "\n" +
              testsupport::reg_sz("127.0.0.1", "127.0.0.1") + "\n" + key + "\\Access\\Basic\\/members]\n" +
              testsupport::reg_dword("Access Options", 0) + "\n" + testsupport::reg_dword("Order", 1) + "\n" +
              key + "\\Access\\Basic\\/members\\*allow]\n" + testsupport::reg_sz("0001", "all") + "\n" + key +
              "\\Access\\Basic\\/members\\Web Server]\n" + testsupport::reg_sz("0001", "user ann") + "\n" +
              key + "\\Access\\Basic\\/closed]\n" + testsupport::reg_dword("Access Options", 0) + "\n" +
              testsupport::reg_dword("Order", 1) + "\n" + key + "\\Access\\Basic\\/closed\\*deny]\n" +
              testsupport::reg_sz("0001", "127.0.0.1") + "\n");
    if (!local.start(why)) GTEST_SKIP() << why;
    s.put("docs/page.html", "<title>p</title>");
    s.put("docs/notes.dat", "dat file");
    s.put("docs/list.lst", "lst file");
    s.put("docs/empty.html", "");
    s.put("docs/withindex/index.html", "index");
    s.put("docs/sub/a b.html", "blank");
    // A folder without an index page; as EnableIndexing is 0, it cannot be listed either.
    std::filesystem::create_directories(s.docs() + "/noindex");
    s.put("aliasdir/a.html", "alias a");
    s.put("aliasdir/deep/b.html", "alias b");
    // Pages of the second identity lie under its prefix: /v.html asked of vs1.example is
    // docs/vs1/v.html. /page.html is requested from that host too, though it exists only in docs.
    s.put("docs/vs1/v.html", "identity page");
    s.put("docs/vs1/withindex/index.html", "identity index");
    s.put("docs/members/m.html", "members");
    s.put("docs/closed/c.html", "closed");
    s.put("cgi-bin/hello.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\nhello\\n'\n");
    chmod((root + "/cgi-bin/hello.sh").c_str(), 0755);
    s.put("cgi-bin/noexec.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\n\\nhello\\n'\n");
    // The same script as hello.sh but without execute permission, so that the mode is the one
    // difference between them.
    chmod((root + "/cgi-bin/noexec.sh").c_str(), 0644);
    s.put("docs/semi;colon.html", "semicolon");

    struct Case {
        const char* path;
        const char* host;  // "" the server's address
    };
    // The rows come in near pairs: with and without a closing slash, plain and escaped, inside an
    // alias and with a name that merely begins like it. Several climb with "..", two of them above
    // the document root. A semicolon appears both as part of a file name and in front of a
    // parameter.
    const Case cases[] = {
        {"/page.html", ""},
        {"/PAGE.HTML", ""},
        {"/notes.dat", ""},
        {"/list.lst", ""},
        {"/empty.html", ""},
        {"/missing.html", ""},
        {"/withindex", ""},
        {"/withindex/", ""},
        {"/noindex/", ""},
        {"/noindex", ""},
        {"/sub/a%20b.html", ""},
        {"/sub/%2e%2e/page.html", ""},
        {"/%2e%2e/page.html", ""},
        {"/../page.html", ""},
        {"/sub/../page.html", ""},
        {"/alias/a.html", ""},
        {"/alias/deep/b.html", ""},
        {"/aliasx/a.html", ""},
        {"/moved.html", ""},
        {"/old/a.html", ""},
        {"/old/deep/b.html", ""},
        {"/members/m.html", ""},
        {"/closed/c.html", ""},
        {"/cgi-bin/hello.sh", ""},
        {"/cgi-bin/hello.sh/extra", ""},
        {"/cgi-bin/none.sh", ""},
        {"/cgi-bin/noexec.sh", ""},
        {"/semi;colon.html", ""},
        {"/semi%3Bcolon.html", ""},
        {"/page.html;x=1", ""},
        {"/page.html%00", ""},
        {"/v.html", "vs1.example"},
        {"/withindex/", "vs1.example"},
        {"/page.html", "vs1.example"},
        {"/", ""},
    };
    testsupport::TempDir tmp;
    for (const Case& c : cases) {
        const std::string host = *c.host ? c.host : "127.0.0.1";
        CNode n;
        // The mapper learns the host from the URL, whereas curl gets it as a header, so
        // vs1.example need not resolve.
        n.SetUrl("http://" + host + ":" + std::to_string(s.port()) + c.path, nullptr);
        // The return value is not needed, because agree and describe read the outcome from the
        // node.
        Verify(n, local.context);
        const Answer a = askServer(local, c.path, c.host, tmp.path());
        EXPECT_TRUE(agree(n, a)) << c.path << " (" << host << ")\n  server: " << a.code << " " << a.path
                                 << " \"" << a.body.substr(0, 60) << "\"\n  " << describe(n);
    }
}

}  // namespace
