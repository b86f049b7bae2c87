// Secure connections through the real server: a key ring the test writes
// with certificates made by the openssl command, and openssl s_client, curl
// and python's ssl module as clients on 127.0.0.1 (127.0.0.2 and .3 for
// identities keyed by those addresses).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/keyring.h"
#include "platform/crypto/secret.h"
#include "platform/testsupport/loopback.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

constexpr const char* kRingPassword = "ring pass 7";
constexpr const char* kHello = "hello over tls\n";
// The plain port of the suite's server, for the scripts that use both.
int g_plain_port = 0;

std::string section(const std::string& key) { return std::string("\n[") + kConfigKey + "\\" + key + "]\n"; }
std::string crypt_section() {
    return "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters]\n";
}
std::string reg_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// The certificates of the whole file: a root, server certificates signed by
// it (one with a 1,024-bit key), and two client certificates, one signed by
// the root and one self-signed.
class Certificates {
public:
    Certificates() : dir_("certs") {
        const std::string d = dir_.path() + "/";
        ok_ =
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-subj", "/CN=Test Root", "-days", "2", "-keyout", d + "ca.key", "-out", d + "ca.pem"});
        for (const char* name : {"alpha.example", "beta.example", "client"})
            ok_ = ok_ && issue(name, {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
        ok_ = ok_ && issue("weak.example", {"-newkey", "rsa:1024"});
        ok_ = ok_ && openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                              "-nodes", "-subj", "/CN=client", "-days", "2", "-keyout", d + "self.key",
                              "-out", d + "self.pem"});
    }
    bool ok() const { return ok_; }
    std::string path(const std::string& file) const { return dir_.path() + "/" + file; }

    keyring::KeyPair pair(const std::string& name) const {
        return {name, read_key(path(name + ".key")), read_cert(path(name + ".pem"))};
    }
    keyring::Cert root() const { return read_cert(path("ca.pem")); }

private:
    static bool openssl(std::vector<std::string> args) {
        args.insert(args.begin(), "openssl");
        RunResult r = run_program(args, {}, "", 60000);
        if (r.exit_code != 0) ADD_FAILURE() << r.out << r.err;
        return r.exit_code == 0;
    }
    bool issue(const std::string& name, std::vector<std::string> key_args) {
        const std::string d = dir_.path() + "/";
        std::vector<std::string> req{"req"};
        req.insert(req.end(), key_args.begin(), key_args.end());
        for (const std::string& a :
             {std::string("-nodes"), std::string("-subj"), "/CN=" + name, std::string("-keyout"),
              d + name + ".key", std::string("-out"), d + name + ".csr"})
            req.push_back(a);
        return openssl(req) &&
               openssl({"x509", "-req", "-in", d + name + ".csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                        "-CAcreateserial", "-days", "2", "-out", d + name + ".pem"});
    }
    static keyring::Key read_key(const std::string& p) {
        FILE* f = std::fopen(p.c_str(), "r");
        EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) std::fclose(f);
        return keyring::own(k);
    }
    static keyring::Cert read_cert(const std::string& p) {
        FILE* f = std::fopen(p.c_str(), "r");
        X509* c = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) std::fclose(f);
        return keyring::own(c);
    }

    TempDir dir_;
    bool ok_ = false;
};

// Made once for the whole file (the openssl runs are its slowest part).
Certificates& certificates() {
    static Certificates certs;
    return certs;
}
Certificates* g_certs = nullptr;

// Identities: alpha.example on 127.0.0.1, beta.example by name only,
// gamma.example (no certificate) on 127.0.0.2, weak.example (a key under the
// security level) on 127.0.0.3; more may be given.
std::string identities(const std::vector<std::pair<std::string, std::string>>& list) {
    const std::string mh = std::string("\n[") + kConfigKey + "\\MultiHome\\";
    std::string prefixes = mh + "URLPrefix]\n", hosts = mh + "HostName]\n";
    for (const auto& [key, host] : list) {
        prefixes += reg_sz(key, "/");
        hosts += reg_sz(key, host);
    }
    return prefixes + hosts;
}

// Waits until the server accepts on its secure port.
bool wait_for_port(int port) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (talvern::test::LoopbackAccepts(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// Starts a server with the ring written under its root and `extra`
// settings; the saved password is sealed unless `saved` gives it raw.
void start_server(QuendorServer& server, const std::string& extra, const std::string* saved = nullptr) {
    keyring::Ring ring;
    for (const char* name : {"alpha.example", "beta.example", "weak.example"})
        ring.pairs.push_back(g_certs->pair(name));
    ring.roots.push_back(g_certs->root());
    std::string error;
    ASSERT_TRUE(keyring::write_ring(server.root() + "/Talvern.Key", kRingPassword, ring, &error)) << error;
    // The machine key lives beside the server's registry.
    setenv("TALVERN_REGISTRY", server.registry().c_str(), 1);
    const std::string stored = saved ? *saved : talvern::ProtectSecret(kRingPassword);
    unsetenv("TALVERN_REGISTRY");
    ASSERT_FALSE(stored.empty());
    server.put("docs/hello.txt", kHello);
    server.put("docs/beta/hello.txt", kHello);
    server.put("docs/who.txt", "the default tree");
    server.put("docs/beta/who.txt", "beta's tree");
    server.put("docs/ssl/x.txt", kHello);
    server.put("docs/cert/x.txt", kHello);
    server.set_dword("Logs", "TraceFlags", 0x8000);
    server.add_reg(crypt_section() + reg_sz("KeyPassword", reg_escape(stored)) + extra);
    std::string why;
    ASSERT_TRUE(server.start(&why)) << why << server.file("abort.log") << server.file("logs/server.log");
    ASSERT_TRUE(wait_for_port(server.ssl_port())) << server.file("logs/server.log");
}

RunResult s_client(int port, const std::vector<std::string>& args, const std::string& host = "127.0.0.1") {
    std::vector<std::string> argv{"openssl",  "s_client",
                                  "-connect", host + ":" + std::to_string(port),
                                  "-CAfile",  g_certs->path("ca.pem")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, {{"OPENSSL_CONF", "/dev/null"}}, "", 30000);
}

class SecureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QuendorServer::available()) return;
        g_certs = &certificates();
        server_ = new QuendorServer;
        std::string extra = identities({{"127.0.0.1", "alpha.example"},
                                        {"V_00000001", "beta.example"},
                                        {"127.0.0.2", "gamma.example"},
                                        {"127.0.0.3", "weak.example"}});
        // beta.example's documents are a tree of their own.
        extra += section("MultiHome\\URLPrefix") + reg_sz("V_00000001", "/beta");
        extra += section("Access\\Basic\\/ssl") + reg_dword("Access Options", 2) + reg_dword("Order", 0);
        extra += section("Access\\Basic\\/cert") + reg_dword("Access Options", 0x400) + reg_dword("Order", 0);
        // A program that names the document its query gives as its reply.
        extra += section("ShellExeMap") + reg_sz("/cgi-bin", server_->root() + "/cgi");
        write_file(server_->root() + "/cgi/loc.sh",
                   "#!/bin/sh\nprintf 'Location: %s\\r\\n\\r\\n' \"$QUERY_STRING\"\n");
        chmod((server_->root() + "/cgi/loc.sh").c_str(), 0755);
        // Kept-alive secure connections on (bit 2).
        server_->set_dword("", "KeepAlive", 3);
        server_->set_dword("", "SSLHandshakeTimeout", 3);
        // One address may hold a quarter of it: 32.
        server_->set_dword("", "MaxConnects", 128);
        start_server(*server_, extra);
        g_plain_port = server_->port();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        ASSERT_TRUE(g_certs && g_certs->ok());
        ASSERT_TRUE(server_ && server_->running());
    }
    std::string log() const { return server_->file("logs/server.log"); }
    std::string url(const std::string& host, const std::string& path) const {
        return "https://" + host + ":" + std::to_string(server_->ssl_port()) + path;
    }
    std::string resolve(const std::string& host, int port) const {
        return host + ":" + std::to_string(port) + ":127.0.0.1";
    }

    static QuendorServer* server_;
};
QuendorServer* SecureTest::server_ = nullptr;

TEST_F(SecureTest, CertificateByClientNameElseByLocalAddress) {
    struct Case {
        std::vector<std::string> args;
        const char* subject;
    } cases[] = {
        {{"-servername", "beta.example"}, "subject=CN = beta.example"},
        {{"-servername", "ALPHA.example"}, "subject=CN = alpha.example"},
        {{"-noservername"}, "subject=CN = alpha.example"},
        // A name without an identity falls back to the local address.
        {{"-servername", "nobody.example"}, "subject=CN = alpha.example"},
    };
    for (const auto& c : cases) {
        RunResult r = s_client(server_->ssl_port(), c.args);
        EXPECT_TRUE(contains(r.out, c.subject)) << c.args.back() << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "Verify return code: 0 (ok)")) << r.out;
    }
    RunResult page =
        run_curl({"--cacert", g_certs->path("ca.pem"), "--resolve",
                  resolve("beta.example", server_->ssl_port()), url("beta.example", "/hello.txt")});
    EXPECT_EQ(page.exit_code, 0) << page.err;
    EXPECT_EQ(page.out, kHello);
    EXPECT_EQ(http_request(server_->port(), "GET /hello.txt HTTP/1.0\r\n\r\n").body, kHello);
}

TEST_F(SecureTest, IdentityByHandshakeNameThenHostAsOnThePlainPort) {
    const std::string ca = g_certs->path("ca.pem");
    const std::string https = "https://127.0.0.1:" + std::to_string(server_->ssl_port()) + "/who.txt";
    const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port()) + "/who.txt";
    struct Case {
        std::vector<std::string> args;
        const char* body;
    } cases[] = {
        {{"--resolve", resolve("beta.example", server_->ssl_port()), url("beta.example", "/who.txt")},
         "beta's tree"},
        {{"--resolve", resolve("alpha.example", server_->ssl_port()), url("alpha.example", "/who.txt")},
         "the default tree"},
        // No handshake name (an address): the Host header chooses, as on the plain port.
        {{"-k", "-H", "Host: beta.example", https}, "beta's tree"},
        {{"-H", "Host: beta.example", plain}, "beta's tree"},
        {{"-k", https}, "the default tree"},
        // The handshake's name wins over a Host naming another identity.
        {{"--resolve", resolve("alpha.example", server_->ssl_port()), "-H", "Host: beta.example",
          url("alpha.example", "/who.txt")},
         "the default tree"},
        // A handshake name of no identity leaves the choice to Host.
        {{"--resolve", resolve("nobody.example", server_->ssl_port()), "-k", "-H", "Host: beta.example",
          url("nobody.example", "/who.txt")},
         "beta's tree"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--cacert", ca};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = run_curl(args);
        EXPECT_EQ(r.exit_code, 0) << c.args.back() << "\n" << r.err;
        EXPECT_EQ(r.out, c.body) << c.args.back();
    }
}

TEST_F(SecureTest, OldProtocolsAndWeakSuitesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        bool connects;
    } cases[] = {
        {{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false},
        {{"-tls1_2"}, true},
        {{"-tls1_3"}, true},
        {{"-tls1_2", "-cipher", "DES-CBC3-SHA:AES128-SHA:@SECLEVEL=0"}, false},
        {{"-tls1_2", "-cipher", "AES256-GCM-SHA384"}, false},  // no forward secrecy
    };
    for (const auto& c : cases) {
        RunResult r = s_client(server_->ssl_port(), c.args);
        const bool connected = r.exit_code == 0 && contains(r.out, "subject=CN = alpha.example");
        EXPECT_EQ(connected, c.connects) << c.args[0] << " " << c.args.back() << "\n" << r.out << r.err;
    }
}

TEST_F(SecureTest, IdentitiesWithoutAUsableCertificateGetNoReply) {
    EXPECT_TRUE(contains(log(),
                         "Some of the server's identities have no certificate and will not respond to secure "
                         "requests."))
        << log();
    EXPECT_TRUE(contains(log(), "Certificate \"weak.example\" not used: its 1024-bit key is refused"))
        << log();
    struct Case {
        const char* address;
        const char* name;
    } cases[] = {{"127.0.0.2", "gamma.example"}, {"127.0.0.3", "weak.example"}};
    for (const auto& c : cases) {
        RunResult r = s_client(server_->ssl_port(), {"-noservername"}, c.address);
        EXPECT_NE(r.exit_code, 0) << r.out;
        EXPECT_FALSE(contains(r.out, "subject=")) << r.out;
        const std::string line =
            std::string("No certificate for \"") + c.name + "\", SSL cannot proceed, connection reset.";
        EXPECT_TRUE(server_->wait_for_text("logs/server.log", line, 10000)) << line << "\n" << log();
    }
}

TEST_F(SecureTest, ClientCertificateMustComeFromARingRoot) {
    struct Case {
        std::vector<std::string> args;
        bool served;
    } cases[] = {
        {{"--cert", g_certs->path("client.pem"), "--key", g_certs->path("client.key")}, true},
        {{"--cert", g_certs->path("self.pem"), "--key", g_certs->path("self.key")}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--cacert", g_certs->path("ca.pem"), "--resolve",
                                      resolve("alpha.example", server_->ssl_port())};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(url("alpha.example", "/cert/x.txt"));
        RunResult r = run_curl(args);
        if (c.served) {
            EXPECT_EQ(r.exit_code, 0) << r.err << log();
            EXPECT_EQ(r.out, kHello);
        } else {
            EXPECT_NE(r.exit_code, 0) << r.out;
            EXPECT_EQ(r.out, "");
        }
    }
    // Areas without the option serve clients without certificates.
    RunResult open =
        run_curl({"--cacert", g_certs->path("ca.pem"), "--resolve",
                  resolve("alpha.example", server_->ssl_port()), url("alpha.example", "/hello.txt")});
    EXPECT_EQ(open.out, kHello) << open.err;
    EXPECT_EQ(http_request(server_->port(), "GET /cert/x.txt HTTP/1.0\r\n\r\n").status, 403);
}

// A program's local reply gets the checks of the path it names: the
// certificate is asked for over TLS, and refused without TLS.
TEST_F(SecureTest, ALocalReplyNeedsTheCertificateItsPathNeeds) {
    const std::vector<std::string> tls{"--cacert", g_certs->path("ca.pem"), "--resolve",
                                       resolve("alpha.example", server_->ssl_port())};
    for (const char* target : {"/cert/x.txt", "/x/../cert/x.txt", "/%63ert/x.txt"}) {
        SCOPED_TRACE(target);
        std::vector<std::string> with = tls;
        with.insert(with.end(), {"--cert", g_certs->path("client.pem"), "--key", g_certs->path("client.key"),
                                 url("alpha.example", std::string("/cgi-bin/loc.sh?") + target)});
        RunResult r = run_curl(with);
        EXPECT_EQ(r.exit_code, 0) << r.err << log();
        EXPECT_EQ(r.out, kHello);
        std::vector<std::string> without = tls;
        without.push_back(url("alpha.example", std::string("/cgi-bin/loc.sh?") + target));
        r = run_curl(without);
        EXPECT_NE(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(
            http_request(server_->port(), std::string("GET /cgi-bin/loc.sh?") + target + " HTTP/1.0\r\n\r\n")
                .status,
            403);
    }
}

TEST_F(SecureTest, SslOnlyPathRedirectsToTheSecurePort) {
    HttpResponse r = http_request(server_->port(), "GET /ssl/x.txt HTTP/1.0\r\nHost: alpha.example\r\n\r\n");
    EXPECT_EQ(r.status, 302) << r.raw;
    EXPECT_EQ(r.header("Location"), url("alpha.example", "/ssl/x.txt"));
    RunResult followed = run_curl({"-L", "--cacert", g_certs->path("ca.pem"), "--resolve",
                                   resolve("alpha.example", server_->ssl_port()), "--resolve",
                                   resolve("alpha.example", server_->port()),
                                   "http://alpha.example:" + std::to_string(server_->port()) + "/ssl/x.txt"});
    EXPECT_EQ(followed.exit_code, 0) << followed.err;
    EXPECT_EQ(followed.out, kHello);
}

TEST_F(SecureTest, AClientClosingMidRequestGetsNoReply) {
    // Half a request, then the connection's end without the close alert.
    RunResult r = run_python(
        "import socket, ssl, sys\n"
        "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
        "raw = socket.create_connection(('127.0.0.1', int(sys.argv[1])))\n"
        "s = ctx.wrap_socket(raw, server_hostname='alpha.example')\n"
        "s.sendall(b'GET /hello.txt HTTP/1.0\\r\\nHost: alp')\n"
        "socket.socket.shutdown(s, socket.SHUT_WR)\n"
        "got = b''\n"
        "try:\n"
        "    while True:\n"
        "        d = s.recv(4096)\n"
        "        if not d: break\n"
        "        got += d\n"
        "except (ssl.SSLError, OSError):\n"
        "    pass\n"
        "print(len(got))\n",
        {std::to_string(server_->ssl_port()), g_certs->path("ca.pem")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "0\n") << r.err;
    EXPECT_TRUE(server_->wait_for_text("logs/server.log", "SSL failed [read]", 10000)) << log();
    EXPECT_EQ(run_curl({"--cacert", g_certs->path("ca.pem"), "--resolve",
                        resolve("alpha.example", server_->ssl_port()), url("alpha.example", "/hello.txt")})
                  .out,
              kHello);
}

// Python: talk(*writes) sends each write on a new secure connection to
// alpha.example and returns all it gets up to the connection's end.
constexpr const char* kTalk =
    "import socket, ssl, sys\n"
    "port = int(sys.argv[1])\n"
    "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
    "def talk(*writes):\n"
    "    raw = socket.create_connection(('127.0.0.1', port), timeout=20)\n"
    "    s = ctx.wrap_socket(raw, server_hostname='alpha.example')\n"
    "    for w in writes: s.sendall(w)\n"
    "    got = b''\n"
    "    while True:\n"
    "        d = s.recv(65536)\n"
    "        if not d: return got\n"
    "        got += d\n";

// Python, after kTalk: peer(i, first) is a secure connection from one of
// four addresses, with a small receive buffer, that sends `first` and reads
// no more; served() prints the status lines of a secure and a plain request
// (the plain port in argv[3]) made meanwhile.
constexpr const char* kSlowPeers =
    "plain = int(sys.argv[3])\n"
    "def peer(i, first):\n"
    "    raw = socket.socket()\n"
    "    raw.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)\n"
    "    raw.bind(('127.0.0.%d' % (5 + i % 4), 0))\n"
    "    raw.settimeout(20)\n"
    "    raw.connect(('127.0.0.1', port))\n"
    "    s = ctx.wrap_socket(raw, server_hostname='alpha.example')\n"
    "    s.sendall(first)\n"
    "    return s\n"
    "def served():\n"
    "    got = talk(b'GET /hello.txt HTTP/1.0\\r\\n\\r\\n')\n"
    "    print(got.split(b'\\r\\n')[0].decode())\n"
    "    p = socket.create_connection(('127.0.0.1', plain), timeout=20)\n"
    "    p.sendall(b'GET /hello.txt HTTP/1.0\\r\\n\\r\\n')\n"
    "    print(p.recv(12).decode())\n";

// Runs `script` after kTalk against a server's secure port.
RunResult run_talk(int ssl_port, const std::string& script) {
    return run_python(std::string(kTalk) + script,
                      {std::to_string(ssl_port), g_certs->path("ca.pem"), std::to_string(g_plain_port)},
                      60000);
}

TEST_F(SecureTest, KeptConnectionsServePipelinedAndSplitRequests) {
    // Each connection's last request closes it. A reply held back until the
    // server's receive time-out (a minute) would fail the client's 20-second
    // wait. The third sends more at once than the SSL library reads from the
    // socket in one go.
    RunResult r = run_talk(server_->ssl_port(),
                           "kept = b'GET /hello.txt HTTP/1.0\\r\\nConnection: Keep-Alive\\r\\n\\r\\n'\n"
                           "last = b'GET /hello.txt HTTP/1.0\\r\\n\\r\\n'\n"
                           "def pad(r): return r[:-2] + b'X-Pad: ' + b'a' * 1000 + b'\\r\\n\\r\\n'\n"
                           "for got in (talk(kept + kept + last), talk(kept, last[:9], last[9:]),\n"
                           "            talk(pad(kept) * 299 + pad(last))):\n"
                           "    print(got.count(b' 200 OK\\r\\n'), got.count(b'hello over tls'))\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "3 3\n2 2\n300 300\n") << r.err << log();
}

TEST_F(SecureTest, SessionsResumeOnWhicheverWorkerServes) {
    // Connections at once, so that several workers make their handshakes,
    // each resuming the session of a first one.
    RunResult r = run_talk(server_->ssl_port(),
                           "import threading\n"
                           "def get(session=None):\n"
                           "    raw = socket.create_connection(('127.0.0.1', port), timeout=20)\n"
                           "    s = ctx.wrap_socket(raw, server_hostname='alpha.example', session=session)\n"
                           "    s.sendall(b'GET /hello.txt HTTP/1.0\\r\\n\\r\\n')\n"
                           "    while s.recv(65536): pass\n"
                           "    return s\n"
                           "first = get()\n"
                           "reused = []\n"
                           "def again():\n"
                           "    reused.append(get(first.session).session_reused)\n"
                           "threads = [threading.Thread(target=again) for _ in range(24)]\n"
                           "for t in threads: t.start()\n"
                           "for t in threads: t.join()\n"
                           "print(first.session_reused, reused.count(True))\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "False 24\n") << r.err << log();
}

TEST_F(SecureTest, HandshakesWaitingForTheirClientsHoldNoWorker) {
    // More silent connections than the server has workers (MaxThreads 32),
    // each waiting for its client's hello; a client that talks is served.
    RunResult r = run_talk(server_->ssl_port(),
                           "silent = [socket.create_connection(('127.0.0.1', port)) for _ in range(40)]\n"
                           "got = talk(b'GET /hello.txt HTTP/1.0\\r\\n\\r\\n')\n"
                           "print(got.split(b'\\r\\n')[0].decode())\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "HTTP/1.0 200 OK\n") << r.err << log();
}

TEST_F(SecureTest, SilentConnectionsLockNoOneOut) {
    // 70 silent connections from one remote address on each port: it holds
    // at most a quarter of MaxConnects (128), the rest of its connections are
    // refused, and local clients and other addresses are served. A silent
    // handshake ends after SSLHandshakeTimeout (3 s here), long before the
    // receive time-out.
    RunResult r = run_talk(server_->ssl_port(),
                           "import select\n"
                           "plain = int(sys.argv[3])\n"
                           "def silent(p, a='127.0.0.2'):\n"
                           "    s = socket.socket()\n"
                           "    s.bind((a, 0))\n"
                           "    s.connect(('127.0.0.1', p))\n"
                           "    return s\n"
                           "held = [silent(p) for p in (port, plain) for _ in range(70)]\n"
                           "# Wait until the refusals are out: each refused socket turns readable.\n"
                           "ended = set()\n"
                           "while len(ended) < 140 - 32:\n"
                           "    ready = select.select([s for s in held if s not in ended], [], [], 30)[0]\n"
                           "    if not ready: sys.exit('only %d refused' % len(ended))\n"
                           "    ended.update(ready)\n"
                           "def get(a):\n"
                           "    s = socket.socket()\n"
                           "    s.settimeout(5)\n"
                           "    s.bind((a, 0))\n"
                           "    s.connect(('127.0.0.1', plain))\n"
                           "    s.sendall(b'GET /hello.txt HTTP/1.0\\r\\n\\r\\n')\n"
                           "    got = b''\n"
                           "    while True:\n"
                           "        d = s.recv(65536)\n"
                           "        if not d: return got.split(b'\\r\\n')[0].decode()\n"
                           "        got += d\n"
                           "raw = socket.create_connection(('127.0.0.1', port), timeout=5)\n"
                           "tls = ctx.wrap_socket(raw, server_hostname='alpha.example')\n"
                           "tls.sendall(b'GET /hello.txt HTTP/1.0\\r\\n\\r\\n')\n"
                           "print(tls.recv(65536).split(b'\\r\\n')[0].decode())\n"
                           "print(get('127.0.0.1'))\n"
                           "print(get('127.0.0.3'))\n"
                           "quiet = silent(port, '127.0.0.4')\n"
                           "quiet.settimeout(30)\n"
                           "try:\n"
                           "    while quiet.recv(4096): pass  # an alert may come first\n"
                           "    print('closed')\n"
                           "except ConnectionResetError:\n"
                           "    print('closed')\n");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "HTTP/1.0 200 OK\nHTTP/1.0 200 OK\nHTTP/1.0 200 OK\nclosed\n") << r.err << log();
}

TEST_F(SecureTest, RepliesAndBodiesTakenSlowlyHoldNoWorker) {
    // More slow secure peers of each kind than the server has workers
    // (MaxThreads 32), spread over four addresses below a quarter of
    // MaxConnects each: readers of a large file that stop reading, and
    // bodies that stop after their first bytes. Others are still served, and
    // a reader that reads on gets the whole file.
    server_->put("docs/big.txt", patterned(4u << 20));
    RunResult r = run_python(
        std::string(kTalk) + kSlowPeers +
            "want = open(sys.argv[4], 'rb').read()\n"
            "readers = [peer(i, b'GET /big.txt HTTP/1.0\\r\\n\\r\\n') for i in range(40)]\n"
            "begun = [s.recv(12) for s in readers]\n"
            "print(sum(1 for b in begun if b == b'HTTP/1.0 200'))\n"
            "bodies = [peer(i, b'POST /hello.txt HTTP/1.0\\r\\nContent-Length: 100000\\r\\n\\r\\n0123')\n"
            "          for i in range(40)]\n"
            "served()\n"
            "rest = begun[0]\n"
            "while True:\n"
            "    d = readers[0].recv(65536)\n"
            "    if not d: break\n"
            "    rest += d\n"
            "print(rest.split(b'\\r\\n\\r\\n', 1)[1] == want)\n",
        {std::to_string(server_->ssl_port()), g_certs->path("ca.pem"), std::to_string(g_plain_port),
         server_->docs() + "/big.txt"},
        120000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "40\nHTTP/1.0 200 OK\nHTTP/1.0 200\nTrue\n") << r.err << log().substr(0, 3000);
}

// The same on the secure port for a multipart reply of ranges read slowly
// and for a chunked image-map form that stalls after its first bytes.
TEST_F(SecureTest, RangesAndChunkedFormsTakenSlowlyHoldNoWorker) {
    server_->put("docs/big.txt", patterned(4u << 20));
    RunResult r = run_python(
        std::string(kTalk) + kSlowPeers +
            "readers = [peer(i, b'GET /big.txt HTTP/1.0\\r\\nRange: "
            "bytes=0-1000000,2000000-3000000\\r\\n\\r\\n')\n"
            "           for i in range(40)]\n"
            "begun = [s.recv(12) for s in readers]\n"
            "print(sum(1 for b in begun if b == b'HTTP/1.0 206'))\n"
            "forms = [peer(i, b'POST /~imagemap/x HTTP/1.1\\r\\nHost: alpha.example\\r\\n'\n"
            "              b'Transfer-Encoding: chunked\\r\\n\\r\\n1\\r\\nx') for i in range(40)]\n"
            "served()\n",
        {std::to_string(server_->ssl_port()), g_certs->path("ca.pem"), std::to_string(g_plain_port)}, 120000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "40\nHTTP/1.0 200 OK\nHTTP/1.0 200\n") << r.err << log().substr(0, 3000);
}

// Last in the file: it changes the server's registry.
TEST_F(SecureTest, AReloadOpensTheRingWithThePasswordHeld) {
    RunResult saved = server_->regtool(
        {"get", "HKLM\\SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters", "KeyPassword"});
    EXPECT_EQ(saved.out, "(sealed)\n");
    EXPECT_FALSE(contains(saved.out, kRingPassword));
    EXPECT_FALSE(contains(log(), kRingPassword));
    ASSERT_EQ(
        server_
            ->regtool({"delete", "HKLM\\SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters",
                       "KeyPassword"})
            .exit_code,
        0);
    setenv("TALVERN_REGISTRY", server_->registry().c_str(), 1);
    const unsigned done = root_bin("ConfigDone");
    ASSERT_TRUE(set_root_bin("RevNumber", root_bin("RevNumber") + 1));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (root_bin("ConfigDone") == done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(root_bin("ConfigDone"), done) << log();
    unsetenv("TALVERN_REGISTRY");
    EXPECT_FALSE(contains(log(), "Activation of Talvern security support canceled")) << log();
    RunResult r = s_client(server_->ssl_port(), {"-servername", "beta.example"});
    EXPECT_TRUE(contains(r.out, "subject=CN = beta.example")) << r.out << log();
}

// Servers of their own: what the saved password does at start.
TEST(SecureStartTest, SavedPasswordOpensTheRingOrIsDeleted) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    g_certs = &certificates();
    ASSERT_TRUE(g_certs->ok());
    struct Case {
        std::string saved;
        bool opens;
    } cases[] = {
        {"wrong", false},       // written by hand, and wrong
        {kRingPassword, true},  // written by hand as typed
    };
    for (const auto& c : cases) {
        QuendorServer server;
        start_server(server, identities({{"127.0.0.1", "alpha.example"}, {"V_00000001", "localhost"}}),
                     &c.saved);
        const std::string log = server.file("logs/server.log");
        RunResult r = s_client(server.ssl_port(), {"-noservername"});
        RunResult value = server.regtool(
            {"get", "HKLM\\SOFTWARE\\Ostrel\\Sefrane\\CurrentVersion\\CryptServerParameters", "KeyPassword"});
        if (c.opens) {
            EXPECT_TRUE(contains(r.out, "subject=CN = alpha.example")) << r.out << log;
            EXPECT_EQ(value.exit_code, 0);
            // localhost has no certificate, and that is no cause for a warning.
            EXPECT_FALSE(contains(log, "have no certificate")) << log;
        } else {
            EXPECT_FALSE(contains(r.out, "subject=")) << r.out;
            EXPECT_TRUE(contains(log, "[Talvern Security] Invalid password")) << log;
            EXPECT_TRUE(contains(log,
                                 "Activation of Talvern security support canceled. Users attempting secure "
                                 "connections will be rejected."))
                << log;
            EXPECT_NE(value.exit_code, 0) << "the wrong password is deleted: " << value.out;
        }
        EXPECT_FALSE(contains(log, kRingPassword));
    }
}

// A ring that cannot be read is said once in the log, whoever else is told.
TEST(SecureStartTest, AnUnreadableRingIsLoggedOnce) {
    std::string why;
    if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
    QuendorServer server;
    server.add_reg(crypt_section() + reg_sz("KeyPassword", "unused"));
    ASSERT_TRUE(server.start(&why)) << why;
    // The control socket opens after the ring's messages.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (control_command(server.root(), "status").empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const std::string log = server.file("logs/server.log");
    const std::string said = "Secure transfers are disabled.";
    size_t count = 0;
    for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << log;
}

}  // namespace
