// The key ring's settings, certificate walking, name matching and the files
// for authorities, against certificates and requests of the openssl command.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/core/keyring_store.h"
#include "admin/core/outfile.h"
#include "admin/core/pem.h"
#include "admin/tests/test_store.h"
#include "platform/crypto/secret.h"
#include "platform/testsupport/files.h"
#include "platform/testsupport/run.h"

using namespace pelgrant;
using pelgrant_test::Store;
namespace fs = std::filesystem;

namespace {

// The argument list is taken by value, so putting the program name in front leaves the caller's
// list alone. Callers give just the subcommand and its options, then look at status and out of the
// result.
talvern::test::RunResult openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return talvern::test::Run(args);
}

// istreambuf_iterator reads raw bytes and skips no white space, so DER comes through unchanged. A
// file that does not open gives an empty Bytes and no failure here; it shows in what the caller
// does next.
Bytes slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the data is in the file before an
// openssl command is started on it.
void spit(const fs::path& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

TEST(KeyRingSettings, KeyDatabaseResolvesUnderTheServerRoot) {
    // A relative value is joined to the server root; a leading slash of either kind, or a drive
    // letter, makes it absolute. Backslashes become slashes in both cases, so keys\ring.key gives
    // /srv/t/keys/ring.key and C:\ring.key gives C:/ring.key.
    const struct {
        const char* value;
        const char* path;
    } cases[] = {
        {"Talvern.Key", "/srv/t/Talvern.Key"}, {"keys\\ring.key", "/srv/t/keys/ring.key"},
        {"/etc/ring.key", "/etc/ring.key"},    {"\\etc\\ring.key", "/etc/ring.key"},
        {"C:\\ring.key", "C:/ring.key"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.path, ResolveKeyDatabase(c.value, "/srv/t")) << c.value;
}

TEST(KeyRingSettings, PasswordIsSavedSealedAndReadBack) {
    Store s;
    winreg::Key key;
    ASSERT_EQ(winreg::ERROR_SUCCESS, key.open(winreg::HKEY_LOCAL_MACHINE, kCryptParamsPath));
    ASSERT_EQ(winreg::ERROR_SUCCESS, key.setString("KeyDatabase", "Talvern.Key"));
    // Clears any saved password first, so the empty password expected below shows that a missing
    // KeyPassword is no error.
    DeleteRingPassword(winreg::HKEY_LOCAL_MACHINE);
    RingSettings r = ReadRingSettings(winreg::HKEY_LOCAL_MACHINE, "/srv/t");
    EXPECT_EQ("/srv/t/Talvern.Key", r.path);
    EXPECT_EQ("", r.password);
    SaveRingPassword(winreg::HKEY_LOCAL_MACHINE, "hunter two");
    std::string stored;
    ASSERT_EQ(winreg::ERROR_SUCCESS, key.queryString("KeyPassword", stored));
    // The raw registry value is checked two ways: no part of the plain text is in it, and it has
    // the form that IsProtectedSecret recognises. Reading it back through ReadRingSettings then
    // shows that it can be unsealed.
    EXPECT_EQ(std::string::npos, stored.find("hunter"));
    EXPECT_TRUE(talvern::IsProtectedSecret(stored));
    EXPECT_EQ("hunter two", ReadRingSettings(winreg::HKEY_LOCAL_MACHINE, "/srv/t").password);
    DeleteRingPassword(winreg::HKEY_LOCAL_MACHINE);
    EXPECT_EQ("", ReadRingSettings(winreg::HKEY_LOCAL_MACHINE, "/srv/t").password);

    // KeyDatabase is required where KeyPassword is optional: without it the read throws and does
    // not return an empty path.
    winreg::RegDeleteValue(key.get(), "KeyDatabase");
    try {
        ReadRingSettings(winreg::HKEY_LOCAL_MACHINE, "/srv/t");
        ADD_FAILURE();
    } catch (const StrError& e) {
        EXPECT_EQ("Key ring registry data missing or corrupted.", e.text());
    }
}

// An output file is whole or the old one: a write that fails midway leaves
// the old bytes and no stray file; a file that is there keeps its mode.
TEST(OutputFiles, WrittenWholeOrNotAtAll) {
    Store s;
    const fs::path dir = fs::path(s.folder()) / "out";
    fs::create_directories(dir);
    const std::string path = (dir / "req.pem").string();
    // The stream is closed before the chmod that follows. The mode is set explicitly so that the
    // later check for 0640 does not depend on the umask.
    std::ofstream(path) << "old\n";
    ::chmod(path.c_str(), 0640);
    // The callback fails after four bytes are written. Its own StrError must come out of
    // WriteWholeFile, and the target must still read "old", so the new bytes cannot have gone
    // straight into it.
    EXPECT_THROW(WriteWholeFile(
                     path,
                     [](std::FILE* f) {
                         std::fputs("half", f);
                         throw StrError("cert req output file: No space left on device");
                     },
                     "cert req output file"),
                 StrError);
    EXPECT_EQ("old\n", talvern::test::ReadFile(path));
    WriteWholeFile(
        path, [](std::FILE* f) { std::fputs("new\n", f); }, "cert req output file");
    EXPECT_EQ("new\n", talvern::test::ReadFile(path));
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
    // regular file's 0100640 compares as 0640.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // One entry is req.pem itself, so neither the failed write nor the finished one left a
    // temporary file beside it. This has to be counted before the link below adds a second entry.
    EXPECT_EQ(1, std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    // Through a link, the file it names is replaced and the link stays.
    fs::create_symlink(path, dir / "link.pem");
    WriteWholeFile((dir / "link.pem").string(), [](std::FILE* f) { std::fputs("linked\n", f); }, "w");
    EXPECT_TRUE(fs::is_symlink(dir / "link.pem"));
    EXPECT_EQ("linked\n", talvern::test::ReadFile(path));
    try {
        // The folder "none" is never created. The error text is built from the caller's
        // description, the path and the system's reason, in that order.
        WriteWholeFile((dir / "none" / "x.pem").string(), [](std::FILE*) {}, "cert req output file");
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const StrError& e) {
        EXPECT_EQ("cert req output file " + (dir / "none" / "x.pem").string() + ": No such file or directory",
                  e.text());
    }
    // An empty text means there is nothing against writing. A folder given as the file is refused
    // with the system's reason.
    EXPECT_EQ("", CannotWriteFile(path, "w"));
    EXPECT_EQ("w " + dir.string() + ": Is a directory", CannotWriteFile(dir.string(), "w"));
    // Here too empty means no refusal: the output path is not the key ring's own file.
    EXPECT_EQ("", ServerFileRefusal(path, s.folder() + "/Talvern.Key"));
}

TEST(KeyRingNames, SameDistinguishedName) {
    const char* base = R"(CN="h",OU="u",O="o",C="GB")";
    // The comparison is one-sided. base is the second argument in every row, so the rows vary only
    // the name that may carry more types. A text that does not parse, such as "garbage", does not
    // match.
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {base, base, true},
        {R"(O="o",C="GB",CN="h",OU="u")", base, true},                     // order does not matter
        {R"(CN="h",OU="u",O="o",C="GB",emailAddress="x@y")", base, true},  // a may add types
        {R"(CN="h",O="o",C="GB")", base, false},                           // but not lack one of b's
        {R"(CN="h",OU="v",O="o",C="GB")", base, false},
        {"garbage", base, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.same, SameDistinguishedName(c.a, c.b)) << c.a;
    // An empty OU is left out altogether and not written as OU="". The other parts keep the fixed
    // order CN, OU, O, L, ST, C.
    EXPECT_EQ(R"(CN="h",O="o",L="l",ST="Shire",C="GB")", NewKeyPairName("h", "", "o", "l", "Shire", "GB"));
    EXPECT_EQ(R"(CN="h",OU="u",O="o",L="l",ST="Shire",C="GB")",
              NewKeyPairName("h", "u", "o", "l", "Shire", "GB"));
}

TEST(KeyRingNames, LabelsAndPictures) {
    // A CN is the label by itself. Without one, O and OU are joined by a space: "Example Trust,
    // Inc." is cut at its comma and "Certification Authority" becomes "CA". Two names of 15
    // characters make 31 with the space, which is cut to 30 and followed by "...". With no OU the
    // joining space stays, as in "Org ".
    const struct {
        Attributes subject;
        const char* label;
    } cases[] = {
        {{{"CN", "www.example"}, {"O", "Org"}}, "www.example"},
        {{{"O", "Example Trust, Inc."}, {"OU", "Secure Server Certification Authority"}},
         "Example Trust Secure Server CA"},
        {{{"O", "Fifteen Letters"}, {"OU", "Fifteen Letters"}}, "Fifteen Letters Fifteen Letter..."},
        {{{"O", "Org"}}, "Org "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.label, KeyRingLabel(c.subject));
    // The flag tells a root from a key pair and changes the picture of a valid certificate: 0 for
    // a root, 1 for a pair. The same numbers are expected in EntriesOfThePage.
    EXPECT_EQ(0, KeyRingImage("VALID", true));
    EXPECT_EQ(1, KeyRingImage("VALID", false));
    EXPECT_EQ(2, KeyRingImage("UNCERTIFIED", false));
    EXPECT_EQ(3, KeyRingImage("REVOKED", false));
    EXPECT_EQ(4, KeyRingImage("EXPIRED", false));
}

// A test authority and key pairs it certifies.
class Authority : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs without an
    // authority and an open ring. The folder comes first because openssl writes both the key and
    // the certificate into it.
    void SetUp() override {
        dir = fs::path(store.folder()) / "ca";
        fs::create_directories(dir);
        // A self-signed P-256 authority. -nodes leaves its key without a passphrase, so the
        // signing runs in certify do not stop to ask for one.
        ASSERT_EQ(
            0, openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-subj", "/CN=Test CA", "-days", "30", "-keyout", p("ca.key"), "-out", p("ca.pem")})
                   .status);
        // The ring file is created under the test folder with password "pw"; a test that opens the
        // ring a second time has to use the same path and password.
        ASSERT_TRUE(kit.create(p("ring"), "pw"));
    }
    std::string p(const std::string& name) const { return (dir / name).string(); }

    // The certificate (DER) the CA gives a request, with `extra` options.
    Bytes certify(const Bytes& request, const std::string& stem, std::vector<std::string> extra = {}) {
        // stem names both the request and the certificate file. A second call with the same stem
        // overwrites the files of the first, though the bytes already returned stay valid.
        spit(p(stem + ".csr"), request);
        std::vector<std::string> args{"x509",
                                      "-req",
                                      "-inform",
                                      "DER",
                                      "-in",
                                      p(stem + ".csr"),
                                      "-CA",
                                      p("ca.pem"),
                                      "-CAkey",
                                      p("ca.key"),
                                      "-CAcreateserial",
                                      "-days",
                                      "5",
                                      "-outform",
                                      "DER",
                                      "-out",
                                      p(stem + ".der")};
        // The extra options follow the fixed ones. The tests use them to add an extension file or
        // to have the authority write another subject than the request's.
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = openssl(args);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // The openssl output goes with the failure, which otherwise shows up later as a
        // certificate that does not parse.
        EXPECT_EQ(0, r.status) << r.out;
        return slurp(p(stem + ".der"));
    }
    // Gives back the DER request that certify takes. A new pair goes to the end of the ring, so
    // tests address pairs by the order of their newPair calls, the first being pairs[0].
    Bytes newPair(const std::string& name) {
        Bytes request;
        std::string error;
        EXPECT_TRUE(kit.generateKeyPair(name, 2048, request, &error)) << error;
        return request;
    }
    // Aligns and attaches as the Key Ring page does; the error text or "".
    std::string attach(const Bytes& cert) {
        // Aligning comes before the import because it finds the pair by the certificate's subject
        // and gives it that name. It reports trouble by throwing, the import through its return
        // value and error; both are turned into one text here.
        try {
            AlignKeyPairName(kit, cert);
        } catch (const StrError& e) {
            return e.text();
        }
        std::string error;
        return kit.importCertificates(CertificateWrapper(cert), &error) ? "" : error;
    }

    // Members are destroyed in reverse order, so kit goes before store, whose folder holds the
    // ring file.
    Store store;
    fs::path dir;
    keyring::Kit kit;
};

TEST_F(Authority, SubjectIsFoundWithAndWithoutAVersion) {
    const Bytes request = newPair(R"(CN="www.example",O="Org",C="GB")");
    // Naming an extension is what makes openssl issue a version 3 certificate. The file is written
    // once and used only in the second round of the loop.
    std::ofstream(p("ext")) << "subjectKeyIdentifier=hash\n";
    std::size_t offset = 0, length = 0;
    Bytes cert;
    // Without extensions the authority makes a certificate without the version element.
    for (bool v3 : {false, true}) {
        cert = certify(request, v3 ? "v3" : "v1",
                       v3 ? std::vector<std::string>{"-extfile", p("ext")} : std::vector<std::string>{});
        // Both outer sequences are longer than 255 bytes because of the 2048-bit key, so each
        // header takes four bytes and the first inner element starts at index 8. There 0xA0 is the
        // explicit version; without it the serial number's INTEGER tag stands in that place.
        ASSERT_EQ(v3, cert[8] == 0xA0) << "30 82 LL LL 30 82 LL LL, then [0] or the serial";
        ASSERT_TRUE(DerFindSubject(cert, offset, length));
        // d2i_X509 moves the pointer it is given, so it gets a copy and cert stays usable from its
        // start.
        const unsigned char* q = cert.data();
        const keyring::Cert parsed = keyring::own(d2i_X509(nullptr, &q, static_cast<long>(cert.size())));
        ASSERT_TRUE(parsed);
        // The range found by walking the bytes must equal the subject that OpenSSL's own parser
        // finds, in both certificate forms.
        EXPECT_EQ(keyring::KitNameToDer(X509_get_subject_name(parsed.get())),
                  Bytes(cert.begin() + static_cast<std::ptrdiff_t>(offset),
                        cert.begin() + static_cast<std::ptrdiff_t>(offset + length)));
        EXPECT_EQ(R"(CN="www.example",O="Org",C="GB")", CertificateSubjectText(cert));
    }

    // Cut short, with a length past the end, or a length of 5 bytes: refused.
    Bytes shortCert(cert.begin(), cert.begin() + static_cast<std::ptrdiff_t>(offset + length - 1));
    // The outer length is set to match the shortened data, so that it is an inner length that runs
    // past the end. With 154 bytes in total, 150 follow the four-byte header, written as 00 96.
    shortCert[2] = static_cast<unsigned char>((shortCert.size() - 4) >> 8);
    shortCert[3] = static_cast<unsigned char>(shortCert.size() - 4);
    EXPECT_FALSE(DerFindSubject(shortCert, offset, length));
    // The five length bytes 01 00 00 00 00 mean 2^32, which would turn into 0 in 32 bits and make
    // the 30 00 behind them look like a well-formed element.
    EXPECT_FALSE(DerFindSubject(Bytes{0x30, 0x85, 1, 0, 0, 0, 0, 0x30, 0}, offset, length));
    // Claims 2147483647 bytes where none follow. Added to the current position, that length would
    // overflow a signed 32-bit integer, so it has to be compared with what is left.
    EXPECT_FALSE(DerFindSubject(Bytes{0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xFF}, offset, length));
    // A complete element, but an INTEGER where a certificate starts with a SEQUENCE.
    EXPECT_FALSE(DerFindSubject(Bytes{0x02, 0x01, 0x00}, offset, length));
    EXPECT_FALSE(DerFindSubject(Bytes{}, offset, length));
}

TEST_F(Authority, AttachingNeedsTheNameAndTheKey) {
    const char* name = R"(CN="www.example",OU="Web",O="Org",L="Town",ST="Shire",C="GB")";
    const Bytes request = newPair(name);

    // The authority leaves the OU out: not this key pair's name.
    EXPECT_EQ(
        R"(Failed to find a keypair whose DN matches CN="www.example",O="Org",L="Town",ST="Shire",C="GB")",
        attach(certify(request, "no-ou", {"-subj", "/CN=www.example/O=Org/L=Town/ST=Shire/C=GB"})));
    // The same name for another key.
    {
        // A request with the ring pair's exact name, signed by a key that is not in the ring. The
        // name is right, so only the key can be the reason for a refusal; the wording of the error
        // is left open.
        keyring::Key other = keyring::own(EVP_RSA_gen(2048));
        Attributes a;
        ASSERT_TRUE(keyring::KitTextToAttributes(name, a));
        X509_NAME* n = keyring::KitAttributesToName(a);
        Bytes otherRequest;
        ASSERT_TRUE(keyring::KitWriteRequest(other.get(), n, otherRequest));
        X509_NAME_free(n);
        EXPECT_NE("", attach(certify(otherRequest, "other")));
    }
    // Neither refused certificate may leave anything on the pair.
    EXPECT_FALSE(kit.ring().pairs[0].cert);

    // With an added e-mail address it attaches, under the certificate's own name.
    const Bytes first = certify(
        request, "mail", {"-subj", "/C=GB/ST=Shire/L=Town/O=Org/OU=Web/CN=www.example/emailAddress=a@b"});
    ASSERT_EQ("", attach(first));
    ASSERT_TRUE(kit.ring().pairs[0].cert);
    // The pair now bears the subject as the authority wrote it, e-mail address and order included,
    // and no longer the name it was generated with.
    EXPECT_EQ(CertificateSubjectText(first), kit.ring().pairs[0].name);

    // A second certificate replaces the first.
    const keyring::CertificateInfo before = keyring::KitGetCertificateInfo(kit.ring().pairs[0].cert.get());
    EXPECT_EQ("", DeletePreviousCertificate(kit, before));
    EXPECT_FALSE(kit.ring().pairs[0].cert);
    const Bytes second = certify(
        request, "second", {"-subj", "/C=GB/ST=Shire/L=Town/O=Org/OU=Web/CN=www.example/emailAddress=a@b"});
    // Asked for on another key pair's menu, it attaches to none.
    newPair(R"(CN="other.example",O="Org",C="GB")");
    // Index 1 is the pair just made, whose name does not match, so the call throws although pair 0
    // would fit. Without an index, the attach below finds pair 0.
    EXPECT_THROW(AlignKeyPairName(kit, second, 1), StrError);
    ASSERT_EQ("", attach(second));
    const keyring::CertificateInfo after = keyring::KitGetCertificateInfo(kit.ring().pairs[0].cert.get());
    EXPECT_NE(before.serial, after.serial);
    // A second Kit reads the ring from disk. The test has no save call of its own, so this shows
    // that generating, deleting and importing each reached the file.
    keyring::Kit reopened;
    ASSERT_EQ(keyring::Status::kOk, reopened.open(p("ring"), "pw"));
    ASSERT_EQ(2u, reopened.ring().pairs.size());
    EXPECT_EQ(after.serial, keyring::KitGetCertificateInfo(reopened.ring().pairs[0].cert.get()).serial);
}

// What the Key Ring page lists, read without a widget: pairs in the ring's
// order, a pair whose name does not read left out, roots last when asked for.
TEST_F(Authority, EntriesOfThePage) {
    ASSERT_EQ("", attach(certify(newPair(R"(CN="www.example",O="Org",C="GB")"), "www")));
    newPair(R"(CN="plain.example",O="Org",C="GB")");
    newPair(R"(O="Example Trust, Inc.",OU="Web")");
    ASSERT_EQ(0, openssl({"x509", "-in", p("ca.pem"), "-outform", "DER", "-out", p("ca.der")}).status);
    ASSERT_TRUE(kit.importTrustedRoot(slurp(p("ca.der"))));
    // The pair with the unreadable name is added to a copy of the ring, so the kit's own list
    // stays as it was made.
    keyring::Ring ring = kit.ring();
    ring.pairs.push_back(ring.pairs[1]);
    ring.pairs.back().name = "not a name";

    // index counts within its own list, so the root starts again at 0 after pairs 0 to 2. An
    // issuer is expected only where there is a certificate. The first three rows serve both rounds
    // of the loop.
    const struct {
        bool root;
        std::size_t index;
        bool certified;
        const char* label;
        int image;
        const char* status;
        bool issuer;
    } expected[] = {
        {false, 0, true, "www.example", 1, "VALID", true},
        {false, 1, false, "plain.example", 2, "UNCERTIFIED", false},
        {false, 2, false, "Example Trust Web", 2, "UNCERTIFIED", false},
        {true, 0, true, "Test CA", 0, "VALID", true},
    };
    for (bool roots : {false, true}) {
        const std::vector<KeyRingEntry> entries = KeyRingEntries(ring, roots);
        // ASSERT, because the loop uses i as an index into expected; more than four entries would
        // read past its end.
        ASSERT_EQ(roots ? 4u : 3u, entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto& e = expected[i];
            EXPECT_EQ(e.root, entries[i].root) << i;
            EXPECT_EQ(e.index, entries[i].index) << i;
            EXPECT_EQ(e.certified, entries[i].certified) << i;
            EXPECT_EQ(e.label, entries[i].label) << i;
            EXPECT_EQ(e.image, entries[i].image) << i;
            EXPECT_EQ(e.status, entries[i].record.status) << i;
            EXPECT_EQ(e.issuer, !entries[i].record.issuer.empty()) << i;
        }
    }
    // A pair without a certificate still has a subject in its record, taken from the pair's own
    // name.
    EXPECT_EQ("plain.example", keyring::AttributeValue(KeyRingEntries(ring, false)[1].record.subject, "CN"));
}

TEST_F(Authority, RootsOfTheSameNameInAnotherOrderArePresent) {
    ASSERT_EQ(0, openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-subj", "/O=Example Trust/CN=Root", "-days", "3", "-keyout", p("r1.key"),
                          "-outform", "DER", "-out", p("r1.der")})
                     .status);
    // The second root has its own key and the same two name parts the other way round, so
    // comparing whole certificates or encoded names would not find it present.
    ASSERT_EQ(0, openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                          "-subj", "/CN=Root/O=Example Trust", "-days", "3", "-keyout", p("r2.key"),
                          "-outform", "DER", "-out", p("r2.der")})
                     .status);
    EXPECT_FALSE(TrustedRootPresent(kit, slurp(p("r1.der"))));
    ASSERT_TRUE(kit.importTrustedRoot(slurp(p("r1.der"))));
    EXPECT_TRUE(TrustedRootPresent(kit, slurp(p("r2.der"))));
}

TEST_F(Authority, RequestAndExportFiles) {
    const Bytes request = newPair(NewKeyPairName("www.example", "", "Org", "Town", "Shire", "GB"));
    std::FILE* f = std::fopen(p("req.pem").c_str(), "w");
    ASSERT_NE(nullptr, f);
    WriteRequestFile(f, 0, "Ann Operator", "ann@example.test",
                     {{"CN", "www.example"}, {"O", "Org"}, {"L", "Town"}, {"ST", "Shire"}, {"C", "GB"}},
                     request);
    // Closing flushes what stdio still buffers; the file is read back only after that.
    std::fclose(f);
    const std::string req = talvern::test::ReadFile(p("req.pem"));
    // The rule is as long as the title between the two rules: 48 characters here, 39 for the
    // export file below.
    const std::string rule(48, '=');
    // No line break stands between the time and "Generated by:", because CTimeText ends with its
    // own, as ctime does. The substr keeps everything up to the first blank line, including the
    // break that ends the last line.
    EXPECT_EQ(rule + "\nTalvern Professional Certificate Signing Request\n" + rule +
                  "\nGenerated on:       " + CTimeText(0) +
                  "Generated by:       Ann Operator <ann@example.test>\n",
              req.substr(0, req.find("\n\n") + 1));
    EXPECT_NE(std::string::npos, req.find("\nCommon-Name:        www.example\nOrganization:       Org\n"
                                          "Locality:           Town\nState:              Shire\n"
                                          "Country:            GB\n\n-----BEGIN CERTIFICATE REQUEST-----\n"));
    // An attribute that was not given has no line at all, not one with an empty value.
    EXPECT_EQ(std::string::npos, req.find("Organization-Unit:"));
    EXPECT_EQ(std::string::npos, req.find('\r'));
    // openssl skips the text in front of the BEGIN line, so the readable header must not get in
    // the way of the request. -verify checks the request's signature with the public key inside
    // it.
    const auto v = openssl({"req", "-in", p("req.pem"), "-verify", "-noout", "-text"});
    EXPECT_NE(std::string::npos, v.out.find("verify OK")) << v.out;
    EXPECT_NE(std::string::npos, v.out.find("(2048 bit)")) << v.out;

    const Bytes cert = certify(request, "www");
    const unsigned char* q = cert.data();
    const keyring::Cert parsed = keyring::own(d2i_X509(nullptr, &q, static_cast<long>(cert.size())));
    ASSERT_TRUE(parsed);
    const keyring::CertificateInfo record = keyring::KitGetCertificateInfo(parsed.get());
    f = std::fopen(p("export.pem").c_str(), "w");
    ASSERT_NE(nullptr, f);
    WriteExportFile(f, 0, record, cert);
    std::fclose(f);
    const std::string exported = talvern::test::ReadFile(p("export.pem"));
    // Position 0 means that nothing precedes the rule at the start of the file.
    EXPECT_EQ(0u, exported.find(std::string(39, '=') + "\nTalvern Professional Server Certificate\n"));
    EXPECT_NE(std::string::npos, exported.find("\nSerial:   " + record.serial + "\n"));
    EXPECT_NE(std::string::npos, exported.find("Subject:\n  CN:     www.example\n   O:     Org\n"));
    EXPECT_NE(std::string::npos,
              exported.find("Issuer:\n  CN:     Test CA\n\n\n-----BEGIN CERTIFICATE-----\n"));
    // The serial in the record must be spelt as openssl prints it, since the two texts are
    // compared as they are.
    const auto serial = openssl({"x509", "-in", p("export.pem"), "-noout", "-serial"});
    EXPECT_EQ("serial=" + record.serial + "\n", serial.out);
}

TEST_F(Authority, HostsForANewKeyPair) {
    winreg::Key names = CreateKeyOrThrow(store.root(), "MultiHome\\HostName");
    // Without identities, the server's own name.
    WriteRow(store.root(), servertree::row("", "ServerName"), "solo.example");
    EXPECT_EQ(std::vector<std::string>{"solo.example"}, KeyPairHosts(store.root(), kit.ring()));
    WriteStringOrThrow(names.get(), "127.0.0.2", "www.example");
    // LocalHost, and the V_ entry on the next line, are stored but not offered: the expected list
    // below has neither.
    WriteStringOrThrow(names.get(), "127.0.0.3", "LocalHost");
    WriteStringOrThrow(names.get(), "V_00000001", "virtual.example");
    WriteStringOrThrow(names.get(), "127.0.0.4", "b.example");
    WriteStringOrThrow(names.get(), "127.0.0.5", "a.example");
    // Sorted as a person reads, and one host however it is spelt.
    WriteStringOrThrow(names.get(), "127.0.0.6", "Zed.example");
    WriteStringOrThrow(names.get(), "127.0.0.7", "B.EXAMPLE");
    // Sorting by bytes would put "Zed.example" first, as 'Z' comes before 'a'. B.EXAMPLE is the
    // same host as b.example and appears once, in the spelling of 127.0.0.4.
    EXPECT_EQ((std::vector<std::string>{"a.example", "b.example", "www.example", "Zed.example"}),
              KeyPairHosts(store.root(), kit.ring()));
    newPair(NewKeyPairName("WWW.Example", "", "o", "l", "Shire", "GB"));
    newPair(NewKeyPairName("zed.EXAMPLE", "", "o", "l", "Shire", "GB"));
    // A host that already has a key pair is no longer offered, and that comparison ignores case as
    // well.
    EXPECT_EQ((std::vector<std::string>{"a.example", "b.example"}), KeyPairHosts(store.root(), kit.ring()));
}

}  // namespace
