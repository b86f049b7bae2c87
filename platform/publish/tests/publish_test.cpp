// The publishing layer against a real FTP server on loopback (pyftpdlib),
// a port nobody listens on, and the address rules; the suite's own server
// is the editor's test's peer.
#include "platform/publish/publish.h"

#include "platform/publish/tests/peer.h"
#include "platform/publish/tests/sshd_peer.h"
#include "platform/testsupport/run.h"
#include "platform/testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

using talvern::publish::CheckSiteURL;
using talvern::publish::Describe;
using talvern::publish::Outcome;
using talvern::publish::Progress;
using talvern::publish::PublishFiles;
using talvern::publish::Result;
using talvern::publish::Site;
using talvern::publish::TargetURL;

namespace {

// The FTP peer starts with this as its account's password, so a site that carries it can log on.
// The sshd peer has no account with it. Tests also search the texts meant for the user for it, to
// show that it does not appear there.
constexpr const char* kPassword = "s3cret-Pw";

// A missing file reads as an empty string, the same as an empty one, so a test that expects "" has
// to check that the file exists as well.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The stream closes at the end of the function, so the bytes are in
// the file before the caller publishes or compares it.
void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Files of a folder whose names begin with `prefix`, with their sizes.
std::vector<std::pair<std::string, uintmax_t>> Leftovers(const std::string& folder,
                                                         const std::string& prefix) {
    std::vector<std::pair<std::string, uintmax_t>> out;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        // rfind from position 0 is a begins-with test. The iterator skips "." and "..", so the
        // prefix "." finds real hidden entries only.
        if (name.rfind(prefix, 0) == 0) out.emplace_back(name, e.file_size(ec));
    }
    return out;
}

// Each test gets a fresh folder with two halves: `remote`, which the FTP server serves, and
// `local`, which holds the files to send. Tests look at the server's side directly on disk, so
// what arrived is judged without asking the publishing code.
class FtpPublish : public ::testing::Test {
protected:
    // create_directory makes one level only, so `remote` comes before its `site`. A fatal failure
    // in startPeer also keeps the test's body from running.
    void SetUp() override {
        std::filesystem::create_directory(remote());
        std::filesystem::create_directory(remote() + "/site");
        std::filesystem::create_directory(local());
        startPeer({});
    }
    // `throttle`: the bytes a second the server reads of an upload.
    void startPeer(const std::string& throttle) {
        // Stops the running server before the next one starts. The assignment below would do it
        // too late, as it builds the new peer before it destroys the old one.
        peer.reset();
        std::vector<std::string> argv = {publish_test::Python(),
                                         FTP_PEER_PY,
                                         remote(),
                                         "author",
                                         kPassword,
                                         std::to_string(publish_test::kFtpLow),
                                         std::to_string(publish_test::kFtpHigh)};
        // The rate is an optional last argument, left out altogether when the server is to read at
        // full speed.
        if (!throttle.empty()) argv.push_back(throttle);
        peer = std::make_unique<publish_test::Peer>(argv);
        // The port stays 0 when the peer ended, or printed another line, before "PORT n".
        ASSERT_NE(peer->port(), 0) << "the FTP peer did not start";
        // The port can differ with each start, so the address is set again here. A test that
        // restarts the peer must take `site` after that and not keep an earlier copy.
        site.url = "ftp://127.0.0.1:" + std::to_string(peer->port()) + "/site/";
        site.user = "author";
        site.password = kPassword;
        site.timeoutSeconds = 10;
    }
    std::string remote() const { return dir.path() + "/remote"; }
    std::string local() const { return dir.path() + "/local"; }
    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string path = local() + "/" + name;
        Write(path, bytes);
        return path;
    }

    // Declared before the peer and so destroyed after it: the served folder outlives the server.
    talvern::test::TempDir dir{"publish"};
    std::unique_ptr<publish_test::Peer> peer;
    Site site;
    // Stays set once a test has raised it, and every later call given this flag then starts out
    // cancelled.
    std::atomic<bool> cancel{false};
};

TEST(SiteAddress, OnlyFoldersOfTheFourSchemesWithoutCredentials) {
    struct Case {
        const char* url;
        // CheckSiteURL answers with the reason an address cannot be used, so an empty answer means
        // that it can.
        bool usable;
    } cases[] = {
        {"http://www.example.com/pub/", true},
        {"https://127.0.0.1:8443/", true},
        {"ftp://ftp.example.com/home/site", true},
        {"sftp://host.example.com/~/public_html/", true},
        {"HTTP://www.example.com/", true},
        {"", false},
        {"www.example.com/pub/", false},
        {"file:///etc/", false},
        {"gopher://example.com/", false},
        {"http://user:pw@example.com/", false},
        {"ftp://user@example.com/", false},
        {"http://example.com/pub/?x=1", false},
        {"http://example.com/#top", false},
        {"http://exa mple.com/", false},
        {"http://example.com/a\nb", false},
        {"http:///pub/", false},
        {"http:/pub/", false},
        {"ftp:host/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::string why = CheckSiteURL(c.url);
        EXPECT_EQ(why.empty(), c.usable) << why;
        if (!c.usable) {
            // An unusable address yields no target either, so a caller that skipped the check has
            // no URL to send to.
            EXPECT_EQ(TargetURL(c.url, "/tmp/a.htm"), "");
        }
    }
}

// The site counts as a folder with or without its last slash, even when it has no path at all. The
// name is encoded byte by byte: a "%" already in it becomes "%25", so "%41" goes out as "%2541"
// and is not read back as "A". A local path that ends in a slash has no name and gives no target.
TEST(SiteAddress, EachFileGoesIntoTheFolderUnderItsOwnNameEncoded) {
    struct Case {
        const char* site;
        const char* file;
        const char* target;
    } cases[] = {
        {"http://127.0.0.1:34501/pub/", "/home/a/index.htm", "http://127.0.0.1:34501/pub/index.htm"},
        {"http://127.0.0.1:34501/pub", "/home/a/index.htm", "http://127.0.0.1:34501/pub/index.htm"},
        {"http://127.0.0.1:34501", "/x/a b.htm", "http://127.0.0.1:34501/a%20b.htm"},
        {"ftp://h/site/", "/x/c;d?e#f.htm", "ftp://h/site/c%3bd%3fe%23f.htm"},
        {"sftp://h/~/www/", "/x/%41..htm", "sftp://h/~/www/%2541..htm"},
        {"http://h/pub/", "/x/caf\xc3\xa9.htm", "http://h/pub/caf%c3%a9.htm"},
        // The name only: a path in the local name never climbs the site's folders.
        {"http://h/pub/", "../../etc/passwd", "http://h/pub/passwd"},
        {"http://h/pub/", "/x/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(TargetURL(c.site, c.file), c.target);
    }
}

TEST_F(FtpPublish, FilesArriveWholeWithProgressAndTheirNames) {
    std::string big(3 << 20, '\0');
    // Seven steps through all 256 byte values, line ends and zeros included, so a text-mode
    // transfer would show. The second term shifts each 4096-byte block by one: byte 0 is 0 and
    // byte 4096 is 1, so a neighbouring block lost or sent twice shows too.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    // The big file comes last, so the final progress report is about it. The others try line ends,
    // a name that needs encoding, and a file with no bytes.
    const std::vector<std::string> files = {file("index.htm", "<p>home</p>\r\n"), file("a b;c.htm", "x"),
                                            file("empty.htm", ""), file("picture.gif", big)};
    std::vector<Progress> seen;
    const Result r = PublishFiles(
        site, files, [&](const Progress& p) { seen.push_back(p); }, cancel);
    ASSERT_EQ(r.outcome, Outcome::published) << r.detail;
    EXPECT_EQ(r.published, 4u);
    EXPECT_EQ(Read(remote() + "/site/index.htm"), "<p>home</p>\r\n");
    EXPECT_EQ(Read(remote() + "/site/a b;c.htm"), "x");
    // Read gives "" for a missing file too, so only this line proves that the empty file was
    // created.
    EXPECT_TRUE(std::filesystem::exists(remote() + "/site/empty.htm"));
    EXPECT_EQ(Read(remote() + "/site/empty.htm"), "");
    EXPECT_EQ(Read(remote() + "/site/picture.gif"), big);
    ASSERT_FALSE(seen.empty());
    // `file` counts from 0, so the last of four files is 3, while `files` is the full count.
    EXPECT_EQ(seen.back().file, 3u);
    EXPECT_EQ(seen.back().files, 4u);
    EXPECT_EQ(seen.back().size, big.size());
    EXPECT_EQ(seen.back().sent, big.size());
    EXPECT_EQ(Describe(r, site, files.size()), "4 files were published to " + site.url + ".");
}

TEST_F(FtpPublish, AWrongPasswordOrAMissingFolderIsAFailureNeverASuccess) {
    const std::vector<std::string> files = {file("index.htm", "new")};
    {
        // A copy, so that the block below starts again from the right password.
        Site wrong = site;
        wrong.password = "not-it";
        const Result r = PublishFiles(wrong, files, {}, cancel);
        EXPECT_EQ(r.outcome, Outcome::refused);
        EXPECT_EQ(r.published, 0u);
        EXPECT_NE(r.detail.find("password was not accepted"), std::string::npos) << r.detail;
        const std::string text = Describe(r, wrong, files.size());
        EXPECT_NE(text.find("refused index.htm"), std::string::npos) << text;
        EXPECT_NE(text.find("0 of 1 files"), std::string::npos) << text;
        // The password that was tried must not show up in the text either, although it was wrong.
        EXPECT_EQ(text.find("not-it"), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(remote() + "/site/index.htm"));
    }
    {
        // The log-on succeeds here and only the folder is missing. It has to end as a refusal,
        // with no file counted.
        Site elsewhere = site;
        elsewhere.url = "ftp://127.0.0.1:" + std::to_string(peer->port()) + "/no-such-folder/";
        const Result r = PublishFiles(elsewhere, files, {}, cancel);
        EXPECT_EQ(r.outcome, Outcome::refused) << r.detail;
        EXPECT_EQ(r.published, 0u);
    }
}

TEST_F(FtpPublish, AFileThatCannotBeReadStopsTheListThere) {
    // The missing file stands in the middle, so the test sees both sides of the stop: the file
    // before it has arrived and counts as published, the one after it is not attempted.
    const std::vector<std::string> files = {file("one.htm", "1"), local() + "/missing.htm",
                                            file("three.htm", "3")};
    const Result r = PublishFiles(site, files, {}, cancel);
    EXPECT_EQ(r.outcome, Outcome::failed);
    EXPECT_EQ(r.published, 1u);
    EXPECT_EQ(r.file, local() + "/missing.htm");
    EXPECT_NE(r.detail.find("No such file"), std::string::npos) << r.detail;
    EXPECT_EQ(Read(remote() + "/site/one.htm"), "1");
    EXPECT_FALSE(std::filesystem::exists(remote() + "/site/three.htm"));
    // Linux lets a folder be opened for reading but fails the read itself, so this is a different
    // way to fail from the missing file above.
    const Result folder = PublishFiles(site, {local()}, {}, cancel);
    EXPECT_EQ(folder.outcome, Outcome::failed);
}

TEST_F(FtpPublish, CancelEndsTheTransferAndTheRestOfTheList) {
    // 16 MiB, so that a report of an unfinished file comes while there is still much to send.
    const std::string big(16 << 20, 'b');
    const std::vector<std::string> files = {file("big.bin", big), file("after.htm", "after")};
    const Result r = PublishFiles(
        site, files,
        [&](const Progress& p) {
            // Raised from inside the call, at the first report of a file that is not yet whole.
            if (!p.whole) cancel = true;
        },
        cancel);
    EXPECT_EQ(r.outcome, Outcome::cancelled);
    EXPECT_EQ(r.published, 0u);
    EXPECT_FALSE(std::filesystem::exists(remote() + "/site/after.htm"));
    EXPECT_EQ(Describe(r, site, files.size()), "Publishing was cancelled; 0 of 2 files were published.");
    // Cancelled before it starts: nothing is sent.
    const Result before = PublishFiles(site, {files[1]}, {}, cancel);
    // Nothing has cleared the flag since the callback above raised it, which is what makes this
    // second call start cancelled.
    EXPECT_EQ(before.outcome, Outcome::cancelled);
    EXPECT_FALSE(std::filesystem::exists(remote() + "/site/after.htm"));
}

// A server that reads slowly: what the progress says has arrived is on the
// server (give or take its socket's receive buffer), the old page stays
// until the new one is whole and then is replaced at once, and nothing is
// left beside it.
TEST_F(FtpPublish, ProgressCountsWhatTheServerHasAndTheOldPageStaysUntilTheNewIsWhole) {
    // At 256 KiB a second the 1200 KiB page takes nearly five seconds, long enough for several
    // reports on the way and well within the site's ten-second timeout.
    startPeer("262144");
    Write(remote() + "/site/page.htm", "old page");
    std::string page(1200 << 10, '\0');
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>('a' + i % 23);
    const std::vector<std::string> files = {file("page.htm", page)};
    // The largest lead, over all reports, of the bytes reported as sent over those found on the
    // server's disk.
    uint64_t ahead = 0;
    bool oldKept = true, wholeEarly = false;
    int samples = 0;
    const Result r = PublishFiles(
        site, files,
        [&](const Progress& p) {
            // Looks at the served folder during the transfer, as a visitor of the site would find
            // it at the moment of the report.
            const std::string now = Read(remote() + "/site/page.htm");
            if (p.whole) {
                // Once a file is reported whole, the new page must already stand under its own
                // name. These reports are kept out of the samples, which are about the time before
                // that.
                wholeEarly = wholeEarly || now != page;
                return;
            }
            ++samples;
            oldKept = oldKept && now == "old page";
            uintmax_t arrived = 0;
            // The upload grows under a hidden name beside the page, here one that begins with
            // ".page.htm.", and its size is what has arrived so far.
            for (const auto& [name, size] : Leftovers(remote() + "/site", ".page.htm.")) arrived += size;
            // Both counts are unsigned, so the difference is taken only when the report is ahead.
            // Otherwise it would wrap to a huge lead.
            if (p.sent > arrived) ahead = std::max<uint64_t>(ahead, p.sent - arrived);
        },
        cancel);
    ASSERT_EQ(r.outcome, Outcome::published) << r.detail;
    EXPECT_EQ(Read(remote() + "/site/page.htm"), page);
    // With no reports on the way, the checks of the old page and of the lead would pass without
    // having tested anything.
    EXPECT_GE(samples, 3);
    EXPECT_TRUE(oldKept);
    EXPECT_FALSE(wholeEarly);
    // Bytes merely queued in a socket would put it most of a megabyte ahead.
    EXPECT_LE(ahead, 64u << 10) << ahead;
    EXPECT_TRUE(Leftovers(remote() + "/site", ".").empty());
}

// Cancel ends the transfer within a second, whether bytes are still being
// sent or all are queued and the server's answer is awaited, and the
// site keeps its old page, with no part of the new one left beside it.
TEST_F(FtpPublish, CancelEndsASlowTransferAtOnceAndKeepsTheOldPage) {
    // At 64 KiB a second, 4 MiB would take about 64 seconds and 600 KiB over nine, so both
    // transfers are far from done when the cancel comes after 0.3 or 1.5 seconds.
    startPeer("65536");
    Write(remote() + "/site/page.htm", "old page");
    struct Case {
        size_t bytes;
        int cancelAfterMs;
    } cases[] = {{4 << 20, 300}, {600 << 10, 1500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::vector<std::string> files = {file("page.htm", std::string(c.bytes, 'n')),
                                                file("next.htm", "n")};
        // A flag for each case, as the first cancel would otherwise stop the second case before it
        // began.
        std::atomic<bool> stop{false};
        std::chrono::steady_clock::time_point cancelledAt;
        // The cancel comes from another thread and not from a progress report, so it also tests a
        // moment when no report is due.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.cancelAfterMs));  // a person's pause
            // Stored before the flag is raised: a call that returns because it saw the flag then
            // finds the time already set.
            cancelledAt = std::chrono::steady_clock::now();
            stop = true;
        });
        const Result r = PublishFiles(site, files, {}, stop);
        // Taken before the join, so that only the call's own delay after the cancel is measured.
        const auto took = std::chrono::steady_clock::now() - cancelledAt;
        canceller.join();
        EXPECT_EQ(r.outcome, Outcome::cancelled) << r.detail;
        EXPECT_EQ(r.published, 0u);
        EXPECT_LT(took, std::chrono::seconds(1));
        EXPECT_EQ(Describe(r, site, files.size()), "Publishing was cancelled; 0 of 2 files were published.");
        EXPECT_EQ(Read(remote() + "/site/page.htm"), "old page");
        EXPECT_FALSE(std::filesystem::exists(remote() + "/site/next.htm"));
        // The server may still be writing the part it had when it is removed.
        for (int i = 0; i < 100 && !Leftovers(remote() + "/site", ".").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The loop above gives up after 100 waits of 50 ms, so a part still there after five
        // seconds fails here.
        EXPECT_TRUE(Leftovers(remote() + "/site", ".").empty());
    }
}

TEST_F(FtpPublish, ANameThatWouldEndAServerCommandEarlyIsNotSent) {
    // FTP commands end at CR LF. Sent as it is, this name would end its own command early and the
    // server would take "DELE page.htm" as the next one.
    const std::vector<std::string> files = {file("bad\r\nDELE page.htm", "x")};
    // The page that such a command would delete. That it is still there shows that the command
    // never ran.
    Write(remote() + "/site/page.htm", "kept");
    const Result r = PublishFiles(site, files, {}, cancel);
    EXPECT_EQ(r.outcome, Outcome::failed);
    EXPECT_NE(r.detail.find("control character"), std::string::npos) << r.detail;
    EXPECT_EQ(Read(remote() + "/site/page.htm"), "kept");
    // The same line end, percent-encoded in the site's address. It holds no raw control character,
    // so the check has to see through the encoding.
    EXPECT_NE(CheckSiteURL("ftp://h/site%0d%0aDELE%20x/"), "");
}

TEST(Unreachable, NoServerNoNameAndAnUnknownHostKeySayWhatFailed) {
    talvern::test::TempDir dir("publish");
    const std::string page = dir.path() + "/p.htm";
    Write(page, "p");
    std::atomic<bool> cancel{false};
    // FreePortIn binds the port only to test it and closes it again, so nobody listens there and a
    // connection is refused. 0 means that no port in the range was free.
    const int closed = publish_test::FreePortIn(publish_test::kServerLow, publish_test::kServerHigh);
    ASSERT_NE(closed, 0);
    struct Case {
        std::string url;
        // The host that the detail must name. Names under ".invalid" are reserved and never
        // resolve, so the last case fails at the lookup and not at the connection.
        const char* says;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed) + "/pub/", "127.0.0.1"},
        {"ftp://127.0.0.1:" + std::to_string(closed) + "/", "127.0.0.1"},
        {"sftp://127.0.0.1:" + std::to_string(closed) + "/", "127.0.0.1"},
        {"http://no-such-host.invalid/", "no-such-host.invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // The known_hosts file is not created. The sftp case must still end as unreachable and not
        // as untrusted, since no server ever shows a key.
        Site site{c.url, "author", kPassword, 5, dir.path() + "/known_hosts"};
        const Result r = PublishFiles(site, {page}, {}, cancel);
        EXPECT_EQ(r.outcome, Outcome::unreachable) << r.detail;
        const std::string text = Describe(r, site, 1);
        EXPECT_NE(text.find("could not be reached"), std::string::npos) << text;
        EXPECT_NE(r.detail.find(c.says), std::string::npos) << r.detail;
        EXPECT_EQ(text.find(kPassword), std::string::npos);
    }
}

}  // namespace

namespace {

// The suite's own sshd (sshd_peer.h), with a page to send.
class SftpPublish : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also skips the test's body, so machines without sshd report these tests
        // as skipped and not as failed.
        if (!publish_test::SshdPeer::Installed()) GTEST_SKIP() << "no sshd (openssh-server)";
        sshd = std::make_unique<publish_test::SshdPeer>(dir.path(), publish_test::kServerLow,
                                                        publish_test::kServerHigh);
        // The port is 0 when none in the range was free, and then sshd was not started at all.
        ASSERT_NE(sshd->port(), 0);
        // Ready means that sshd has printed its "Server listening on" line. If it ended before
        // that, its output tells why.
        ASSERT_TRUE(sshd->ready()) << sshd->output();
        wrapped = sshd->wrapped();
        port = sshd->port();
        page = dir.path() + "/p.htm";
        Write(page, "p");
    }
    // A known_hosts file naming this server with the public key in `key`.
    std::string knownHosts(const std::string& key) const {
        // "host" is the key the server really uses. "other" is a second key made beside it, so a
        // file with that one describes a server whose key has changed.
        const std::string path = dir.path() + "/known-" + key;
        Write(path, sshd->knownHostsLine(key));
        return path;
    }
    // The account does not exist on either kind of peer, so every log-on with this site is refused
    // and nothing reaches /tmp. The test that needs a working account sets its own folder, user
    // and password.
    Site site(const std::string& known) const {
        return Site{"sftp://127.0.0.1:" + std::to_string(port) + "/tmp/", "no-such-publisher", kPassword, 10,
                    known};
    }

    std::string home() const { return dir.path() + "/home"; }

    // Declared before sshd and so destroyed after it, as it holds the server's keys and
    // configuration.
    talvern::test::TempDir dir{"publish-ssh"};
    bool wrapped = false;
    std::unique_ptr<publish_test::SshdPeer> sshd;
    int port = 0;
    std::string page;
    std::atomic<bool> cancel{false};
};

TEST_F(SftpPublish, AServerWhoseHostKeyIsNotKnownOrHasChangedIsNotTrusted) {
    {
        const Site s = site(dir.path() + "/empty-known-hosts");
        // An empty file knows no server at all, and the message must name it so that the user can
        // tell where the key belongs.
        Write(s.knownHosts, "");
        const Result r = PublishFiles(s, {page}, {}, cancel);
        EXPECT_EQ(r.outcome, Outcome::untrusted) << r.detail;
        const std::string text = Describe(r, s, 1);
        EXPECT_NE(text.find("its host key is unknown"), std::string::npos) << text;
        EXPECT_NE(text.find(s.knownHosts), std::string::npos) << text;
        EXPECT_EQ(text.find("could not be reached"), std::string::npos) << text;
    }
    {
        // This file has an entry for the same address and port, but with a key the server does not
        // hold. That must read as a changed key, not an unknown one.
        const Site s = site(knownHosts("other"));
        const Result r = PublishFiles(s, {page}, {}, cancel);
        EXPECT_EQ(r.outcome, Outcome::untrusted) << r.detail;
        EXPECT_NE(Describe(r, s, 1).find("its host key has changed"), std::string::npos) << r.detail;
    }
}

TEST_F(SftpPublish, AKnownServerThatRefusesTheLogOnIsAFailure) {
    // With the right key on file the connection gets past the trust check, so what fails now is
    // the log-on.
    const Site s = site(knownHosts("host"));
    const Result r = PublishFiles(s, {page}, {}, cancel);
    EXPECT_EQ(r.outcome, Outcome::refused) << r.detail;
    EXPECT_NE(r.detail.find("password was not accepted"), std::string::npos) << r.detail;
    EXPECT_EQ(Describe(r, s, 1).find(kPassword), std::string::npos);
}

TEST_F(SftpPublish, FilesArriveInTheFolderOfAKnownServerAndAWrongPasswordFails) {
    // Without the wrappers the account "publisher" does not exist and no log-on can succeed.
    if (!wrapped) GTEST_SKIP() << "needs root and libpam-wrapper, libnss-wrapper for an account of its own";
    Site s = site(knownHosts("host"));
    // The account's home folder by its full path; further down the same folder is addressed as
    // "/~/".
    s.url = "sftp://127.0.0.1:" + std::to_string(port) + home() + "/";
    s.user = "publisher";
    s.password = "wrong";
    Result r = PublishFiles(s, {page}, {}, cancel);
    EXPECT_EQ(r.outcome, Outcome::refused) << r.detail;
    EXPECT_FALSE(std::filesystem::exists(home() + "/p.htm"));
    // Only the password changes from the refused attempt, so that one failed for its password and
    // not for its address or key.
    s.password = "pub-pass";
    // A blank, a quote and a backslash have to arrive in the name unchanged.
    const std::string other = dir.path() + "/a \"b\\.htm";
    Write(other, "second");
    Write(home() + "/p.htm", "the old page");
    r = PublishFiles(s, {page, other}, {}, cancel);
    ASSERT_EQ(r.outcome, Outcome::published) << r.detail;
    EXPECT_EQ(r.published, 2u);
    EXPECT_EQ(Read(home() + "/p.htm"), "p");
    EXPECT_EQ(Read(home() + "/a \"b\\.htm"), "second");
    EXPECT_TRUE(Leftovers(home(), ".").empty());
    // The home folder by its own name, and a cancel: the old page stays.
    s.url = "sftp://127.0.0.1:" + std::to_string(port) + "/~/";
    const std::string big = dir.path() + "/big.htm";
    // 64 MiB, so that much is still unsent when the first progress report cancels the transfer.
    Write(big, std::string(64 << 20, 'x'));
    Write(home() + "/big.htm", "old big");
    std::atomic<bool> stop{false};
    r = PublishFiles(
        s, {big},
        [&](const Progress& p) {
            // Waits until some bytes have gone out, so that the cancel meets a transfer under way
            // and not one that has yet to begin.
            if (p.sent > 0) stop = true;
        },
        stop);
    EXPECT_EQ(r.outcome, Outcome::cancelled) << r.detail;
    EXPECT_EQ(Read(home() + "/big.htm"), "old big");
    for (int i = 0; i < 100 && !Leftovers(home(), ".").empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Leftovers(home(), ".").empty());
    // The flag has to be lowered before it is used again, or the next call would end as cancelled
    // at once.
    stop = false;
    // The same name once more: a cancelled attempt must not stand in the way of the next one.
    Write(big, "new big");
    r = PublishFiles(s, {big}, {}, stop);
    ASSERT_EQ(r.outcome, Outcome::published) << r.detail;
    EXPECT_EQ(Read(home() + "/big.htm"), "new big");
}

}  // namespace
