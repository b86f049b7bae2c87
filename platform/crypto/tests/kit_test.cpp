// The administration program's ring work against the openssl command: the
// requests it writes verify there, the certificates an openssl CA signs
// attach here, and the ring it writes opens there.
#include <gtest/gtest.h>

#include <openssl/pem.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/crypto/kit.h"
#include "platform/testsupport/run.h"

namespace {

using keyring::Attributes;
using keyring::Bytes;

talvern::test::RunResult openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return talvern::test::Run(args);
}

// The {} stands for the end-of-stream iterator. A file that cannot be opened gives empty bytes and
// no error.
Bytes slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed when the statement ends and openssl can
// read the whole file straight after.
void spit(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Written exactly as the kit prints names, so the tests can compare it with the stored pair name
// and the error text character by character.
constexpr const char* kName = R"(CN="www.example",OU="Web",O="Example Ltd",L="Town",ST="Shire",C="GB")";

// Takes each text to attributes, on to an X509_NAME and back to text, which must equal the start.
// The cases cover the order of types, escaped quotes and backslashes, and a comma and an equals
// sign inside a value, which must not split it.
TEST(KitNames, TextAndAttributesRoundTrip) {
    const struct {
        const char* text;
        Attributes attributes;
    } cases[] = {
        {kName,
         {{"CN", "www.example"},
          {"OU", "Web"},
          {"O", "Example Ltd"},
          {"L", "Town"},
          {"ST", "Shire"},
          {"C", "GB"}}},
        {R"(CN="a \"quoted\\ name",emailAddress="x@y")",
         {{"CN", "a \"quoted\\ name"}, {"emailAddress", "x@y"}}},
        {R"(O="x,y=z",CN="ok")", {{"O", "x,y=z"}, {"CN", "ok"}}},
    };
    for (const auto& c : cases) {
        Attributes a;
        ASSERT_TRUE(keyring::KitTextToAttributes(c.text, a)) << c.text;
        EXPECT_EQ(c.attributes, a) << c.text;
        X509_NAME* name = keyring::KitAttributesToName(a);
        ASSERT_NE(nullptr, name) << c.text;
        EXPECT_EQ(c.text, keyring::KitNameToText(name));
        X509_NAME_free(name);
    }
    // In turn: no text at all, a value without quotes, a quote left open, a space before the
    // comma, a comma with nothing after it, and an empty type.
    for (const char* bad : {"", "CN=plain", R"(CN="open)", R"(CN="a" ,O="b")", R"(CN="a",)", R"(="a")"}) {
        Attributes a;
        EXPECT_FALSE(keyring::KitTextToAttributes(bad, a)) << bad;
    }
    EXPECT_EQ(nullptr, keyring::KitAttributesToName({{"NoSuchType", "x"}}));
    // An empty value is refused just as an unknown type is.
    EXPECT_EQ(nullptr, keyring::KitAttributesToName({{"O", ""}}));
    Bytes b;
    // Both letter cases are accepted and a leading 00 is kept as a byte, which matters where the
    // bytes are compared as a serial.
    EXPECT_TRUE(keyring::KitHexToBytes("00A1ff", b));
    EXPECT_EQ(Bytes({0x00, 0xA1, 0xFF}), b);
    EXPECT_FALSE(keyring::KitHexToBytes("ABC", b));
    EXPECT_FALSE(keyring::KitHexToBytes("zz", b));
}

// This fixture has the same name as the class under test, so the tests have to write keyring::Kit
// in full.
class Kit : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = std::string(tmpl) + "/";
        // The CA uses an EC key because it is quick to make; the pairs made by the kit are RSA.
        ASSERT_EQ(0, openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                              "-nodes", "-subj", "/O=Example Trust/CN=Test CA", "-days", "30", "-keyout",
                              dir + "ca.key", "-out", dir + "ca.pem"})
                         .status);
        ring = dir + "Talvern.key";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // The CA's certificate for a request, in a PKCS #7 message; `subject`
    // replaces the requested name when given.
    Bytes signed_(const Bytes& request, const std::string& stem, const std::string& subject = "") {
        // The stem keeps the files of each request apart. The .pem stays in the directory, where
        // the first test later reads the serial of "www" from it.
        spit(dir + stem + ".der", request);
        std::vector<std::string> args{"x509",
                                      "-req",
                                      "-inform",
                                      "DER",
                                      "-in",
                                      dir + stem + ".der",
                                      "-CA",
                                      dir + "ca.pem",
                                      "-CAkey",
                                      dir + "ca.key",
                                      "-CAcreateserial",
                                      "-days",
                                      "10",
                                      "-out",
                                      dir + stem + ".pem"};
        if (!subject.empty()) args.insert(args.end(), {"-subj", subject});
        const auto r = openssl(args);
        // ASSERT macros return without a value, so a function that returns bytes can only use
        // EXPECT. If a step fails, the run goes on and the caller may get empty bytes.
        EXPECT_EQ(0, r.status) << r.out;
        // -nocrl wraps the certificate alone, without a revocation list, in the DER form that
        // importCertificates is given.
        const auto p = openssl({"crl2pkcs7", "-nocrl", "-certfile", dir + stem + ".pem", "-outform", "DER",
                                "-out", dir + stem + ".p7"});
        EXPECT_EQ(0, p.status) << p.out;
        return slurp(dir + stem + ".p7");
    }

    std::string dir, ring;
};

TEST_F(Kit, GeneratesARequestOpensslVerifiesAndAttachesItsCertificate) {
    keyring::Kit kit;
    std::string error;
    ASSERT_TRUE(kit.create(ring, "P w", &error)) << error;
    Bytes request;
    ASSERT_TRUE(kit.generateKeyPair(kName, 2048, request, &error)) << error;
    spit(dir + "req.der", request);
    // -verify checks the request's signature with the public key inside it, which shows that the
    // request was signed by the key it names.
    const auto v = openssl({"req", "-inform", "DER", "-in", dir + "req.der", "-verify", "-noout", "-text"});
    EXPECT_EQ(0, v.status);
    EXPECT_NE(std::string::npos, v.out.find("verify OK")) << v.out;
    EXPECT_NE(std::string::npos, v.out.find("(2048 bit)")) << v.out;
    EXPECT_NE(std::string::npos, v.out.find("sha256WithRSAEncryption")) << v.out;
    EXPECT_NE(std::string::npos, v.out.find("CN = www.example")) << v.out;
    ASSERT_EQ(1u, kit.ring().pairs.size());
    EXPECT_EQ(kName, kit.ring().pairs[0].name);

    // Another key under the same name: its certificate fits neither.
    Bytes other;
    {
        // The stranger's request carries the same name but another key, so its certificate matches
        // the pair by subject and can be turned away only by the key check.
        keyring::Key stranger = keyring::own(EVP_RSA_gen(2048));
        Attributes a;
        ASSERT_TRUE(keyring::KitTextToAttributes(kName, a));
        X509_NAME* name = keyring::KitAttributesToName(a);
        ASSERT_TRUE(keyring::KitWriteRequest(stranger.get(), name, other));
        X509_NAME_free(name);
    }
    EXPECT_FALSE(kit.importCertificates(signed_(other, "other"), &error));
    EXPECT_EQ(std::string("Failed to find a keypair whose DN matches ") + kName, error);
    // The refused import must leave the pair as it was, still waiting for its certificate.
    EXPECT_FALSE(kit.ring().pairs[0].cert);

    ASSERT_TRUE(kit.importCertificates(signed_(request, "www"), &error)) << error;
    ASSERT_TRUE(kit.ring().pairs[0].cert);

    // What the ring holds opens with openssl and with the kit again.
    const auto info = openssl({"pkcs12", "-info", "-nokeys", "-in", ring, "-passin", "pass:P w"});
    EXPECT_EQ(0, info.status) << info.out;
    EXPECT_NE(std::string::npos, info.out.find("subject=CN = www.example")) << info.out;
    // A second kit reads the file afresh, so the checks from here on cover what was saved and not
    // what the first kit holds in memory.
    keyring::Kit again;
    ASSERT_EQ(keyring::Status::kOk, again.open(ring, "P w", &error)) << error;
    ASSERT_EQ(1u, again.ring().pairs.size());
    EXPECT_EQ(kName, again.ring().pairs[0].name);
    ASSERT_TRUE(again.ring().pairs[0].cert);

    // Its record: the serial as openssl shows it, and the status.
    const keyring::CertificateInfo record = keyring::KitGetCertificateInfo(again.ring().pairs[0].cert.get());
    // openssl prints "serial=", the hexadecimal digits and a newline, so the record's serial must
    // match in letter case and leading zeros too.
    const auto serial = openssl({"x509", "-in", dir + "www.pem", "-noout", "-serial"});
    EXPECT_EQ("serial=" + record.serial + "\n", serial.out);
    EXPECT_EQ("VALID", record.status);
    // Passing a time one second after the expiry gives the expired status without waiting for the
    // certificate to run out.
    EXPECT_EQ("EXPIRED",
              keyring::KitGetCertificateInfo(again.ring().pairs[0].cert.get(), record.expires + 1).status);
    EXPECT_EQ("www.example", keyring::AttributeValue(record.subject, "CN"));
    EXPECT_EQ("Test CA", keyring::AttributeValue(record.issuer, "CN"));

    // The certificate comes off by issuer and serial; the key stays.
    Bytes serialBytes;
    ASSERT_TRUE(keyring::KitHexToBytes(record.serial, serialBytes));
    // The issuer is copied out as DER before the deletion, because the certificate it comes from
    // goes away with it.
    const Bytes issuer = keyring::KitNameToDer(X509_get_issuer_name(again.ring().pairs[0].cert.get()));
    // The right issuer with a wrong serial must remove nothing: both have to match.
    EXPECT_FALSE(again.deleteCertificate(issuer, Bytes{1, 2, 3}, &error));
    ASSERT_TRUE(again.deleteCertificate(issuer, serialBytes, &error)) << error;
    EXPECT_FALSE(again.ring().pairs[0].cert);
    // The pair is still at index 0, since deleting its certificate left the key in place.
    ASSERT_TRUE(again.deleteKeyPair(0, &error)) << error;
    EXPECT_TRUE(again.ring().pairs.empty());
    EXPECT_TRUE(std::filesystem::exists(ring + ".bak"));
}

TEST_F(Kit, RootsAndPassword) {
    keyring::Kit kit;
    std::string error;
    ASSERT_TRUE(kit.create(ring, "old", &error)) << error;
    FILE* f = fopen((dir + "ca.pem").c_str(), "r");
    X509* ca = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(nullptr, ca);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it is freed with OPENSSL_free
    // once the bytes are copied.
    const int n = i2d_X509(ca, &der);
    const Bytes caDer(der, der + n);
    OPENSSL_free(der);
    // The name belongs to the certificate, so it has to be encoded before X509_free.
    const Bytes caName = keyring::KitNameToDer(X509_get_subject_name(ca));
    X509_free(ca);

    // These bytes are no certificate. The count of 1 after the real import also shows that the
    // refused one left no entry behind.
    EXPECT_FALSE(kit.importTrustedRoot(Bytes{0x30, 0x03, 1, 2, 3}, &error));
    ASSERT_TRUE(kit.importTrustedRoot(caDer, &error)) << error;
    ASSERT_EQ(1u, kit.ring().roots.size());

    ASSERT_TRUE(kit.changePassword("new", &error)) << error;
    keyring::Kit reopened;
    // The old password failing on the file shows that changePassword rewrote it at once. The same
    // object is then opened with the new password, so a failed open must not spoil a later one.
    EXPECT_EQ(keyring::Status::kBadPassword, reopened.open(ring, "old"));
    ASSERT_EQ(keyring::Status::kOk, reopened.open(ring, "new", &error)) << error;
    ASSERT_EQ(1u, reopened.ring().roots.size());

    ASSERT_TRUE(reopened.deleteTrustedRoot(caName, &error)) << error;
    EXPECT_TRUE(reopened.ring().roots.empty());
    // The same subject a second time finds no root, which must be reported as an error and not
    // pass as done.
    EXPECT_FALSE(reopened.deleteTrustedRoot(caName, &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
