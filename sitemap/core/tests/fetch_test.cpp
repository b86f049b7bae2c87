#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/testsupport/child.h"
#include "platform/testsupport/loopback.h"
#include "sitemap/core/bodies.h"
#include "sitemap/core/fetch.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;

namespace {

// The python3 peer: started on a port of its own, ended when its input closes.
class Peer {
public:
    explicit Peer(const std::string& capture) : capture_(capture) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = talvern::test::StartChild({"python3", PEER_SCRIPT, capture}, {}, out[1], 2, in[0]);
        if (pid_ <= 0) throw std::runtime_error("spawn");
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        port_ = std::stoi(line);
    }
    ~Peer() {
        close(input_);
        int status;
        waitpid(pid_, &status, 0);
    }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string captured() const {
        std::ifstream f(capture_, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    int requests() const {
        const std::string c = captured();
        int n = 0;
        for (std::size_t i = c.find("<<"); i != std::string::npos; i = c.find("<<", i + 2)) ++n;
        return n;
    }

private:
    std::string capture_;
    pid_t pid_ = -1;
    int input_ = -1;
    int port_ = 0;
};

class Fetch : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(scratch.file("temp"));
        settings.tempDir = scratch.file("temp");
        // Nothing outside the machine itself is looked up.
        settings.resolver = [](const std::string& host, int port, std::vector<Address>& out) {
            if (host != "localhost") return false;
            Address a;
            *reinterpret_cast<sockaddr_in*>(&a.addr) = talvern::test::Loopback(port);
            a.length = sizeof(sockaddr_in);
            out.push_back(a);
            return true;
        };
    }
    test::Scratch scratch;
    Peer peer{scratch.file("capture")};
    FetchSettings settings;
    std::atomic<bool> stop{false};
};

TEST_F(Fetch, Statuses) {
    struct Case {
        const char* path;
        std::uint32_t flags;
        const char* status;
        bool body;
        int requests;
    };
    const Case cases[] = {
        {"/ok.html", 0, "", true, 1},
        {"/404", kError, "Server returned a 404 status response", false, 1},
        {"/401", kAuthRequired, "Server returned a 401 status response", false, 1},
        {"/403", kForbidden, "Server returned a 403 status response", false, 1},
        // A loop is broken, whether of one URL or of two.
        {"/self.html", kError, kTooManyRedirections, false, 1},
        {"/ping", kError, kTooManyRedirections, false, 2},
        {"/moved", 0, "", true, 2},
        {"/loop/0", kError, kTooManyRedirections, false, kMaxFetches},
        {"/nolocation", kError, "Server returned a 302 status response", false, 1},
        {"/204", 0, "", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int before = peer.requests();
        CNode n;
        n.SetUrl(peer.url(c.path), nullptr);
        ASSERT_TRUE(HttpFetch(n, settings, stop));
        EXPECT_EQ(n.flags(), c.flags);
        EXPECT_EQ(n.statusText(), c.status);
        EXPECT_EQ(n.ownsBody(), c.body);
        EXPECT_EQ(!n.localFile().empty(), c.body);
        EXPECT_EQ(peer.requests() - before, c.requests);
    }
}

TEST_F(Fetch, RequestBytesAndBody) {
    CNode n;
    n.SetUrl(peer.url("/ok.html?q=1"), nullptr);
    ASSERT_TRUE(HttpFetch(n, settings, stop));
    EXPECT_EQ(
        peer.captured(),
        "<<GET /ok.html?q=1 HTTP/1.0\r\nUser-Agent: Brannock-Ostrel-Lorvish/2.0\r\n"
        "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\nHost: 127.0.0.1\r\n\r\n>>\n");
    EXPECT_EQ(n.contentType().value_or(""), "text/html");
    EXPECT_EQ(n.fileStatus().modified, 784111777);
    EXPECT_EQ(std::filesystem::status(n.localFile()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    CNode cut;
    cut.SetUrl(peer.url("/cut.txt"), nullptr);
    ASSERT_TRUE(HttpFetch(cut, settings, stop));
    EXPECT_EQ(std::filesystem::file_size(cut.localFile()), 5u);
    const std::string body = cut.localFile();
    cut.Clear();
    EXPECT_FALSE(std::filesystem::exists(body));
}

TEST_F(Fetch, ABlankInALinkGoesOutEscaped) {
    CNode n;
    n.SetUrl(peer.url("/Desktop Integration.html"), nullptr);
    ASSERT_TRUE(HttpFetch(n, settings, stop));
    EXPECT_NE(peer.captured().find("<<GET /Desktop%20Integration.html HTTP/1.0\r\n"), std::string::npos)
        << peer.captured();
    EXPECT_EQ(n.flags(), 0u);
}

TEST_F(Fetch, PostAndProxy) {
    CNode form;
    form.SetUrl(peer.url("/form"), nullptr);
    form.setFormMethod(std::string("post"));
    ASSERT_TRUE(HttpFetch(form, settings, stop));
    EXPECT_NE(peer.captured().find("POST /form HTTP/1.0\r\n"), std::string::npos);
    EXPECT_NE(peer.captured().find("\r\n\r\nLink-Check=Test-Post\r\n>>"), std::string::npos);

    settings.proxyHost = "localhost";
    settings.proxyPort = peer.port();
    std::vector<std::string> looked;
    auto resolve = settings.resolver;
    settings.resolver = [&](const std::string& host, int port, std::vector<Address>& out) {
        looked.push_back(host);
        return resolve(host, port, out);
    };
    CNode far;
    far.SetUrl("http://www.b.example/x.html", nullptr);
    ASSERT_TRUE(HttpFetch(far, settings, stop));
    EXPECT_NE(peer.captured().find("<<GET http://www.b.example:80/x.html HTTP/1.0\r\n"), std::string::npos);
    EXPECT_EQ(looked, std::vector<std::string>{"localhost"});
    EXPECT_EQ(far.flags(), 0u);
}

TEST_F(Fetch, UnverifiedLinks) {
    CNode secure;
    secure.SetUrl("https://127.0.0.1:" + std::to_string(peer.port()) + "/ok.html", nullptr);
    ASSERT_TRUE(HttpFetch(secure, settings, stop));
    EXPECT_EQ(secure.flags(), kNotVerified);
    EXPECT_EQ(peer.requests(), 0);

    std::string asked;
    settings.lookupFailed = [&](const std::string& host) {
        asked = host;
        return false;
    };
    CNode unknown;
    unknown.SetUrl("http://unknown.invalid/", nullptr);
    ASSERT_TRUE(HttpFetch(unknown, settings, stop));
    EXPECT_EQ(unknown.flags(), kNotVerified);
    EXPECT_EQ(asked, "unknown.invalid");
}

TEST_F(Fetch, StopEndsAWait) {
    CNode n;
    n.SetUrl(peer.url("/hang"), nullptr);
    bool result = true;
    std::thread t([&] { result = HttpFetch(n, settings, stop); });
    while (peer.requests() == 0) std::this_thread::yield();
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    t.join();
    EXPECT_FALSE(result);
    // Well inside the receive time-out: it was the stop that ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
}

TEST_F(Fetch, SilentServerTimesOut) {
    CNode n;
    n.SetUrl(peer.url("/hang"), nullptr);
    ASSERT_TRUE(HttpFetch(n, settings, stop));
    EXPECT_EQ(n.flags(), kNotVerified);
    EXPECT_EQ(n.statusText(),
              "Timed out while waiting for a reply from 127.0.0.1:" + std::to_string(peer.port()));
}

// Each way a link cannot be checked says which, beside the not-verified flag.
TEST_F(Fetch, EveryFailureIsNamed) {
    const int closed = talvern::test::ClosedLoopbackPort();
    ASSERT_NE(closed, 0);
    // A listener that never accepts: once its queue is full, handshakes go unanswered.
    int fullPort = 0;
    const int full = talvern::test::ListenOnLoopback(&fullPort, 0);
    ASSERT_GE(full, 0);
    std::vector<int> held;
    const std::string here = "127.0.0.1:" + std::to_string(peer.port());
    settings.connect = settings.receive = std::chrono::milliseconds(500);
    struct Case {
        std::string url;
        std::vector<std::string> status;  // any of these
        bool systemLookup = false;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed) + "/",
         {"Connection refused by 127.0.0.1:" + std::to_string(closed)}},
        {"http://unknown.invalid/", {"Host not found: unknown.invalid"}},
        // The system's resolver: no name under .invalid exists, wherever the test runs.
        {"http://lorvish-test.invalid/",
         {"Host not found: lorvish-test.invalid", "Timed out while looking up lorvish-test.invalid"},
         true},
        {peer.url("/hang"), {"Timed out while waiting for a reply from " + here}},
        {peer.url("/reset"), {"Connection reset by " + here}},
        {"https://127.0.0.1:" + std::to_string(peer.port()) + "/", {kNotFetched}},
    };
    const Resolver fixed = settings.resolver;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        settings.resolver = c.systemLookup ? Resolver() : fixed;
        settings.lookup = std::chrono::milliseconds(c.systemLookup ? 5000 : 15000);
        CNode n;
        n.SetUrl(c.url, nullptr);
        ASSERT_TRUE(HttpFetch(n, settings, stop));
        EXPECT_EQ(n.flags(), kNotVerified);
        EXPECT_NE(std::find(c.status.begin(), c.status.end(), n.statusText()), c.status.end())
            << n.statusText();
    }
    // How many handshakes the kernel takes on a full queue varies: one more
    // waiting connection at a time, until the next goes unanswered.
    std::string late;
    for (int i = 0; i < 8 && late.rfind("Timed out while connecting", 0) != 0; ++i) {
        held.push_back(talvern::test::ConnectToLoopback(fullPort, {.wait = false}));
        ASSERT_GE(held.back(), 0);
        CNode n;
        n.SetUrl("http://127.0.0.1:" + std::to_string(fullPort) + "/", nullptr);
        ASSERT_TRUE(HttpFetch(n, settings, stop));
        late = n.statusText();
    }
    EXPECT_EQ(late, "Timed out while connecting to 127.0.0.1:" + std::to_string(fullPort));
    for (int fd : held) close(fd);
    close(full);

    // A body that cannot be stored names its folder and the reason.
    settings.resolver = fixed;
    settings.tempDir = scratch.file("gone");
    CNode n;
    n.SetUrl(peer.url("/ok.html"), nullptr);
    ASSERT_TRUE(HttpFetch(n, settings, stop));
    EXPECT_EQ(n.flags(), kNotVerified);
    EXPECT_EQ(n.statusText(),
              "Could not store the document in " + scratch.file("gone") + ": No such file or directory");
}

TEST(BodyFiles, TakenNamesAndLinksAreSkipped) {
    test::Scratch s;
    const std::string dir = s.file("t");
    std::filesystem::create_directory(dir);
    std::filesystem::create_symlink(s.write("victim", "keep"), dir + "/lk0.html");
    std::vector<std::shared_ptr<BodyFile>> made;
    for (int i = 0; i < 3; ++i) {
        int fd = -1;
        made.push_back(MakeCrawlTempName(dir, ".html", &fd));
        ASSERT_TRUE(made.back());
        close(fd);
        EXPECT_NE(made.back()->path(), dir + "/lk0.html");
    }
    made.clear();
    std::ifstream victim(s.file("victim"));
    std::string text;
    victim >> text;
    EXPECT_EQ(text, "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(dir + "/lk0.html"));
}

TEST(BodyFiles, ExtensionFromTheServersTypeMap) {
    test::Scratch s;
    winreg::Key server, types;
    ASSERT_EQ(server.create(winreg::HKEY_LOCAL_MACHINE, kServerKey), 0);
    ASSERT_EQ(types.create(server.get(), "TypeMap"), 0);
    types.setString("", "text/plain");
    types.setString("../x", "image/gif");  // a name with a path in it is no extension
    types.setString(".gif", "image/gif");
    types.setString("htm", "text/html");
    const std::pair<const char*, const char*> cases[] = {
        {"", ".txt"},          {"TEXT/PLAIN", ".txt"},   {"Image/GIF", ".gif"},
        {"text/html", ".htm"}, {"video/x-none", ".txt"},
    };
    for (const auto& [type, ext] : cases) EXPECT_EQ(ExtensionForType(server.get(), type), ext) << type;
}

TEST(HttpDates, Forms) {
    const std::pair<const char*, std::time_t> cases[] = {
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sun, 99 Nov 1994 08:49:37 GMT", -2208988800},
        {"garbage", -2208988800},
        {"Sun, 06 Nov 99999999999999 08:49:37 GMT", -2208988800},
    };
    for (const auto& [text, when] : cases) EXPECT_EQ(ParseHttpDate(text), when) << text;
}

}  // namespace

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTimer>

#include "sitemap/core/links.h"
#include "sitemap/core/worker.h"

namespace {

TEST_F(Fetch, OnAWorkerTheWindowThreadKeepsServing) {
    int argc = 1;
    char name[] = "fetch_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    VerifyContext context;
    context.fetch = settings;
    TreeWorker worker(context);
    QSignalSpy expanded(&worker, &TreeWorker::expanded);
    QSignalSpy walked(&worker, &TreeWorker::walked);

    CNode ok;
    ok.SetUrl(peer.url("/ok.html"), nullptr);
    ASSERT_TRUE(worker.expand(&ok));
    ASSERT_TRUE(expanded.wait(20000));
    EXPECT_TRUE(expanded.takeFirst().at(1).toBool());
    EXPECT_TRUE(ok.parsed());
    EXPECT_EQ(ok.childCount(), 1);

    CNode hang;
    hang.SetUrl(peer.url("/hang"), nullptr);
    const int before = peer.requests();
    ASSERT_TRUE(worker.walk(&hang, FindRequest{}, true));
    EXPECT_FALSE(worker.expand(&ok)) << "one job at a time";
    // The window thread runs its timers while the worker waits; once the
    // request is in, Stop ends the walk, well before the wait's own bound.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        if (peer.requests() > before) worker.stop();
    });
    timer.start(10);
    ASSERT_TRUE(walked.wait(8000));
    EXPECT_EQ(walked.takeFirst().at(1).toInt(), -1);
    EXPECT_GT(ticks, 0);
    EXPECT_FALSE(worker.busy());
    EXPECT_FALSE(hang.parsed());
}

TEST(Parse, StopEndsALongDocument) {
    std::string html;
    int links = 0;
    while (html.size() < (3u << 20)) html += "<a href=p" + std::to_string(links++) + ".html>p</a>\n";
    const std::atomic<bool> stop{true};
    CNode n;
    n.SetUrl("http://h/big.html", nullptr);
    EXPECT_FALSE(ParseHtmlText(n, html, &stop));
    const std::atomic<bool> go{false};
    EXPECT_TRUE(ParseHtmlText(n, html, &go));
    EXPECT_EQ(n.childCount(), links) << "read in blocks, the same links";
}

}  // namespace

namespace {

TEST(BodyFiles, TheirFolder) {
    test::Scratch s;
    std::filesystem::create_directories(s.file("root/temp"));
    std::filesystem::create_directories(s.file("tmp"));
    const char* saved = std::getenv("TMPDIR");
    const std::string keep = saved ? saved : "";
    setenv("TMPDIR", s.file("tmp").c_str(), 1);
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {s.file("root"), "temp", s.file("root/temp")},
        {s.file("root"), s.file("root/temp"), s.file("root/temp")},
        {s.file("root"), "missing", s.file("tmp")},
        {s.file("root"), "", s.file("tmp")},
    };
    for (const auto& [root, temp, want] : cases) EXPECT_EQ(GetTempDir(root, temp), want) << temp;
    setenv("TMPDIR", s.file("nowhere").c_str(), 1);
    EXPECT_EQ(GetTempDir(s.file("root"), "missing"), "/tmp");
    if (saved)
        setenv("TMPDIR", keep.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

}  // namespace

namespace {

// A folder full of names taken by earlier runs (or one killed midway) holds
// up no fetch, and a walk leaves nothing of its own there: each body goes
// once its page is read, so no more lie there than fetches under way.
TEST_F(Fetch, TakenNamesBlockNoWalkAndBodiesGoOnceRead) {
    const std::filesystem::path dir = settings.tempDir;
    for (int i = 0; i < 10000; ++i) std::ofstream(dir / ("lk" + std::to_string(i) + ".txt"));
    const auto ours = [&] { return std::distance(std::filesystem::directory_iterator(dir), {}) - 10000; };
    VerifyContext context;
    context.fetch = settings;
    context.stop = &stop;
    long most = 0;
    int examined = 0;
    std::vector<const CNode*> nodes;
    FindRequest r;
    r.depth = 2;
    r.prepare = [&](CNode& n) {
        nodes.push_back(&n);
        most = std::max(most, ours());
    };
    r.entering = [&](CNode&) { most = std::max(most, ours()); };
    auto start = NewNodeFromUrl(peer.url("/wide/40"), context);
    ASSERT_EQ(start->childCount(), 40);
    EXPECT_EQ(start->localFile(), "") << "read and gone";
    EXPECT_TRUE(start->bodyRead());
    ASSERT_EQ(WalkTree(*start, r, context, true, &examined), 0);
    EXPECT_GT(examined, 80);
    for (const CNode* n : nodes) {
        EXPECT_EQ(n->flags() & (kNotVerified | kError), 0u) << n->url();
        EXPECT_FALSE(n->ownsBody()) << n->url();
    }
    EXPECT_EQ(most, 0);
    EXPECT_EQ(ours(), 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 10000);
}

}  // namespace
