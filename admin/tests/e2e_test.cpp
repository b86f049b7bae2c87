// End to end against a real server: the program switches the access log to
// the combined format, and once the server has reloaded, curl's request is
// logged with its referer and agent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/crypto/kit.h"
#include "platform/crypto/secret.h"
#include "server/tests/support/fixture.h"

using testsupport::QuendorServer;

namespace {

// Polls the ConfigDone value every 100 ms and returns true as soon as it differs from `before`, or
// false once `ms` milliseconds have passed. Read `before` ahead of the step that causes the
// reload: if it is read afterwards, a quick reload may already be counted in it and the wait runs
// out. With `ms` at zero the loop body never runs and the result is false.
bool WaitForConfigDone(unsigned before, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // Any difference counts, not just an increase, so callers need no knowledge of how far one
        // reload moves the value.
        if (testsupport::root_bin("ConfigDone") != before) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Runs the program with `args` and its script of `steps` over the server's tree.
testsupport::RunResult Pelgrant(QuendorServer& server, std::vector<std::string> args,
                                const std::string& steps) {
    const std::string script = server.root() + "/script";
    testsupport::write_file(script, steps);
    // The script and run paths are fixed per server, so a test that runs the program twice uses
    // the same ones again. With -p, mkdir accepts a directory left by the earlier run, and mode
    // 700 gives the owner-only access that XDG_RUNTIME_DIR calls for.
    const std::string run = server.root() + "/run";
    testsupport::run_program({"mkdir", "-m", "700", "-p", run});
    // `args` is a by-value copy holding options only, so putting the binary in front leaves the
    // caller's vector alone.
    args.insert(args.begin(), PELGRANT_BIN);
    // Qt's offscreen platform lets the program open its windows on a machine with no display.
    return testsupport::run_program(args,
                                    {{"TALVERN_REGISTRY", server.registry()},
                                     {"QT_QPA_PLATFORM", "offscreen"},
                                     {"XDG_RUNTIME_DIR", run},
                                     {"PELGRANT_SCRIPT", script}},
                                    "", 60000);
}

// A key ring under the server's root that opens with its saved password, so
// that the program starts on its sheet without asking. Call once
// TALVERN_REGISTRY names the server's registry (the machine key is there).
void GiveKeyRing(QuendorServer& server) {
    // The ring and the sealed KeyPassword must carry the same pass phrase, or the saved password
    // would not open the ring. The function returns void because gtest's ASSERT_ macros need that.
    keyring::Kit kit;
    ASSERT_TRUE(kit.create(server.root() + "/Talvern.Key", "e2e ring"));
    const std::string sealed = talvern::ProtectSecret("e2e ring");
    ASSERT_FALSE(sealed.empty());
    ASSERT_EQ(0,
              server
                  .regtool({"set", "HKLM\\SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters",
                            "KeyPassword", sealed})
                  .exit_code);
}

// Runs the program with `steps` and waits for the reload.
void Administer(QuendorServer& server, const std::string& steps) {
    // Taken before the program runs, because its script may set off the reload before the program
    // exits.
    const unsigned done = testsupport::root_bin("ConfigDone");
    testsupport::RunResult r = Pelgrant(server, {}, steps);
    ASSERT_EQ(0, r.exit_code) << r.err;
    ASSERT_TRUE(WaitForConfigDone(done, 30000)) << server.output();
}

TEST(PelgrantEndToEnd, CombinedFormatAfterTheReload) {
    std::string why;
    // Where the server cannot be run, the test is skipped with the reason rather than failed.
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    server.put("docs/index.html", "<p>home</p>");
    ASSERT_TRUE(server.start(&why)) << why;
    // The final 1 overwrites a value left by an earlier test in the same process, which would name
    // another server's registry.
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    GiveKeyRing(server);
    Administer(server, "page Logging\ncheck \"Combined (W3C/NCSA)\" on\nclick OK\nanswer no\n");
    // One administered change moves RevNumber to 1. The wizard test below sets the same value by
    // hand to bring about a reload.
    EXPECT_EQ(1u, testsupport::root_bin("RevNumber"));

    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/index.html";
    ASSERT_EQ(0,
              testsupport::run_curl({"-o", "/dev/null", "-e", "http://ref.test/from", "-A", "probe/1.0", url})
                  .exit_code);
    // The closing \r\n in the expected text pins referer and agent as the last two fields of the
    // line. The wait allows for a log line that lands after curl has returned.
    EXPECT_TRUE(server.wait_for_text("logs/access.log", "\"http://ref.test/from\" \"probe/1.0\"\r\n", 10000))
        << server.file("logs/access.log");
}

// Returns just the HTTP status as text: the body is discarded and -w prints the code. curl prints
// 000 when it got no response, so a failed connection shows up as a mismatch. `args` holds the URL
// and any further curl options.
std::string Status(const std::vector<std::string>& args) {
    std::vector<std::string> all{"-s", "-o", "/dev/null", "-w", "%{http_code}"};
    all.insert(all.end(), args.begin(), args.end());
    return testsupport::run_curl(all).out;
}

TEST(PelgrantEndToEnd, ProtectedPathsReachTheServer) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    server.put("docs/lan/index.html", "<p>lan</p>");
    server.put("docs/private/index.html", "<p>private</p>");
    ASSERT_TRUE(server.start(&why)) << why;
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    GiveKeyRing(server);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    // Allow all, then deny this one address; Tab moves to the empty deny list.
    Administer(server,
               "page \"Access Control\"\nclick Path/New...\nset \"URL Path\" /lan\nclick OK\n"
               "select \"First Classes\" all\nkey Tab\nclick Class/New...\nset Class 127.0.0.1\nclick OK\n"
               "click OK\nanswer no\n");
    EXPECT_EQ("403", Status({base + "/lan/"}));
    EXPECT_EQ("200", Status({"--interface", "127.0.0.2", base + "/lan/"}));

    // The user is created first because the later "Users & Groups" step has to find alice in the
    // list.
    Administer(server,
               "page Users\nclick User/New...\nset Name alice\nset Password secret1\nset (again) secret1\n"
               "click OK\npage \"Access Control\"\nclick Path/New...\nset \"URL Path\" /private\nclick OK\n"
               "click Add...\nselect \"Users & Groups\" alice\nclick OK\nclick OK\nanswer no\n");
    EXPECT_EQ("401", Status({base + "/private/"}));
    // A wrong password must fare no better than none, and the 200 that follows proves the page is
    // there for the right one.
    EXPECT_EQ("401", Status({"-u", "alice:wrong", base + "/private/"}));
    EXPECT_EQ("200", Status({"-u", "alice:secret1", base + "/private/"}));
}

TEST(PelgrantEndToEnd, WizardIdentityIsServedAtItsAddress) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    ASSERT_TRUE(server.start(&why)) << why;
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    const std::string t = server.root() + "/T";
    // Calls Pelgrant directly, since Administer would wait for a ConfigDone change that the wizard
    // does not bring about by itself.
    testsupport::RunResult r =
        Pelgrant(server, {"-n"},
                 "set \"Host name\" 127.0.0.2\nclick Test\nclick Next\nclick Next\n"
                 "set \"Identity nickname (URL prefix)\" sales\nclick Next\n"
                 "set \"Identity root\" " +
                     t +
                     "/sales\nclick Next\nclick Next\nclick Next\n"
                     "set \"Anonymous account\" nobody\nclick Next\nclick Next\nclick Done\n");
    ASSERT_EQ(0, r.exit_code) << r.err;
    // The wizard alone leaves the reload to the operator.
    EXPECT_EQ(0u, testsupport::root_bin("RevNumber"));
    // The page goes under the identity root typed into the wizard, so it can be served only if
    // that root took effect.
    testsupport::write_file(t + "/sales/htdocs/index.html", "<p>sales</p>");
    // Read before RevNumber is raised from 0 to 1, the step that makes the server reload.
    const unsigned done = testsupport::root_bin("ConfigDone");
    ASSERT_TRUE(testsupport::set_root_bin("RevNumber", 1));
    ASSERT_TRUE(WaitForConfigDone(done, 30000)) << server.output();
    const testsupport::RunResult page =
        testsupport::run_curl({"-s", "http://127.0.0.2:" + std::to_string(server.port()) + "/"});
    EXPECT_EQ("<p>sales</p>", page.out) << server.output();
}

TEST(PelgrantEndToEnd, ListingsFollowTheDirListingPage) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    // The folder has no index.html, so a request for it can be answered with a listing. The name
    // ending in ~ is there to be left out of it.
    server.put("docs/folder/a.txt", "a");
    server.put("docs/folder/b.txt~", "old");
    ASSERT_TRUE(server.start(&why)) << why;
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    GiveKeyRing(server);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/folder/";
    Administer(server,
               "page \"Dir Listing\"\ncheck \"Enable directory listings\" off\nclick OK\nanswer no\n");
    EXPECT_EQ(std::string::npos, testsupport::run_curl({"-s", url}).out.find("a.txt"));
    Administer(server, "page \"Dir Listing\"\ncheck \"Enable directory listings\" on\nclick OK\nanswer no\n");
    EXPECT_EQ("200", Status({url}));
    const std::string listing = testsupport::run_curl({"-s", url}).out;
    // Finding a.txt first keeps the b.txt~ check from passing on an empty or failed page.
    EXPECT_NE(std::string::npos, listing.find("a.txt")) << listing;
    EXPECT_EQ(std::string::npos, listing.find("b.txt~")) << listing;
}

// The whole way of a key pair: the ring made at start, the wizard's key and
// request, an openssl authority's certificate attached on the Key Ring page,
// and the restarted server presenting it.
TEST(PelgrantEndToEnd, KeyPairFromTheWizardServesTls) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    // This name runs through the whole test: it is picked as the CN in the wizard, selects the row
    // on the Key Ring page, is sent as the TLS server name and is expected in the certificate's
    // subject.
    server.set_string("", "ServerName", "e2e.example");
    server.put("docs/index.html", "<p>home</p>");
    ASSERT_TRUE(server.start(&why)) << why;
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    const std::string d = server.root() + "/";
    // GiveKeyRing is not called here, so the script starts by choosing the ring's password. Saving
    // it lets the second run below go straight to the Key Ring page.
    Administer(
        server,
        "set Password \"e2e pass\"\nset Again \"e2e pass\"\ncheck \"Save Password\" on\nclick OK\n"
        "page \"Key Ring\"\nclick \"New Key Pair...\"\nclick Next\nselect \"Select CN\" e2e.example\n"
        "click Next\nset \"Organization or Company\" \"E2E Org\"\nclick Next\n"
        "set \"Locality (City)\" Town\nset \"State or Province\" Kent\nset \"Country (abbrev.)\" GB\n"
        "click Next\nset \"Requestor's Name\" Ann\nset \"Requestor's email\" ann@e2e.example\nclick Next\n"
        "set \"Specify the file for the request\" " +
            d + "req.pem\nclick Next\nclick Next\nclick Done\nclick Close\n");
    // A throwaway authority valid for three days; -nodes leaves its key unencrypted, so openssl
    // asks for no pass phrase.
    ASSERT_EQ(0, testsupport::run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=E2E CA",
                                           "-days", "3", "-keyout", d + "ca.key", "-out", d + "ca.pem"})
                     .exit_code);
    ASSERT_EQ(0, testsupport::run_program({"openssl", "x509", "-req", "-in", d + "req.pem", "-CA",
                                           d + "ca.pem", "-CAkey", d + "ca.key", "-CAcreateserial", "-days",
                                           "3", "-out", d + "www.pem"})
                     .exit_code);
    Administer(server,
               "page \"Key Ring\"\nfocus \"Key ring\"\nrow e2e.example\npopup \"Attach Certificate...\"\n"
               "set fileNameEdit " +
                   d + "www.pem\nkey Return\nclick Close\n");

    // The ring is read at start.
    server.stop();
    ASSERT_TRUE(server.start(&why)) << why;
    testsupport::RunResult tls;
    // Tries up to 100 times, 100 ms apart, until a certificate subject shows that the TLS port has
    // answered. The last output is kept for the checks and their failure messages.
    for (int i = 0; i < 100; ++i) {
        // OPENSSL_CONF set to /dev/null keeps the machine's own openssl settings from affecting
        // the handshake.
        tls = testsupport::run_program(
            {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(server.ssl_port()),
             "-servername", "e2e.example"},
            {{"OPENSSL_CONF", "/dev/null"}}, "", 30000);
        if (tls.out.find("subject=") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(std::string::npos, tls.out.find("CN = e2e.example"))
        << tls.out << server.file("logs/server.log");
    // The authority's key is on the P-256 curve, so a 2048 bit server key can only be the one from
    // the request.
    EXPECT_NE(std::string::npos, tls.out.find("Server public key is 2048 bit")) << tls.out;
}

}  // namespace
