// The key ring against the openssl command: what the module writes, openssl
// reads, and what openssl exports, the module reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/pem.h>

#include "platform/testsupport/files.h"
#include "platform/testsupport/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/crypto/keyring.h"

namespace {

talvern::test::RunResult openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return talvern::test::Run(args);
}

using talvern::test::ReadFile;

// Each test gets a fixture of its own and so a fresh directory, which lets the tests reuse file
// names. The PEM files made in SetUp are fetched by name through key() and cert().
class KeyRing : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/keyring-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // A root and a server certificate it signed; EC keys keep the test quick.
        const std::string d = dir + "/";
        // -x509 makes the root sign itself. -nodes leaves the private keys unencrypted, so key()
        // can load them without a passphrase.
        ASSERT_EQ(
            openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-subj", "/CN=Test-Root", "-days", "2", "-keyout", d + "ca.key", "-out", d + "ca.pem"})
                .status,
            0);
        ASSERT_EQ(openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
                           "/CN=www.example", "-keyout", d + "www.key", "-out", d + "www.csr"})
                      .status,
                  0);
        ASSERT_EQ(openssl({"x509", "-req", "-in", d + "www.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                           "-CAcreateserial", "-days", "2", "-out", d + "www.pem"})
                      .status,
                  0);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A file that is absent or holds no PEM key gives a null pointer here instead of failing the
    // test at once.
    keyring::Key key(const std::string& name) {
        FILE* f = fopen((dir + "/" + name).c_str(), "r");
        EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) fclose(f);
        return keyring::own(k);
    }
    keyring::Cert cert(const std::string& name) {
        FILE* f = fopen((dir + "/" + name).c_str(), "r");
        X509* c = f ? PEM_read_X509(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) fclose(f);
        return keyring::own(c);
    }

    std::string dir;
};

TEST_F(KeyRing, WhatItWritesOpensslReadsAndItReadsBack) {
    keyring::Ring ring;
    ring.pairs.push_back({"www.example", key("www.key"), cert("www.pem")});
    // A pair with a key and a null certificate is valid too: it is a key whose certificate has not
    // come back yet.
    ring.pairs.push_back({"pending request", keyring::own(EVP_EC_gen("P-256")), nullptr});
    ring.roots.push_back(cert("ca.pem"));
    const std::string path = dir + "/Talvern.Key";
    std::string error;
    ASSERT_TRUE(keyring::write_ring(path, "s3cret pass", ring, &error)) << error;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // -noenc keeps openssl from asking for a passphrase to encrypt the keys it prints.
    const auto [rc, info] =
        openssl({"pkcs12", "-info", "-noenc", "-in", path, "-passin", "pass:s3cret pass"});
    ASSERT_EQ(rc, 0) << info;
    EXPECT_NE(info.find("MAC: sha256"), std::string::npos) << info;
    EXPECT_NE(info.find("Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << info;
    EXPECT_NE(info.find("friendlyName: www.example"), std::string::npos) << info;
    EXPECT_NE(info.find("friendlyName: pending request"), std::string::npos) << info;
    // These strings follow openssl's own wording and spacing, so a change in how the command
    // prints would fail the test even with a correct ring.
    EXPECT_NE(info.find("subject=CN = Test-Root"), std::string::npos) << info;

    keyring::Ring back;
    ASSERT_EQ(keyring::read_ring(path, "s3cret pass", back, &error), keyring::Status::kOk) << error;
    // Pairs must come back in the order they were written, since the checks below go by index.
    ASSERT_EQ(back.pairs.size(), 2u);
    EXPECT_EQ(back.pairs[0].name, "www.example");
    ASSERT_TRUE(back.pairs[0].cert);
    EXPECT_EQ(keyring::common_name(back.pairs[0].cert.get()), "www.example");
    EXPECT_EQ(X509_check_private_key(back.pairs[0].cert.get(), back.pairs[0].key.get()), 1);
    EXPECT_EQ(back.pairs[1].name, "pending request");
    EXPECT_FALSE(back.pairs[1].cert);
    ASSERT_EQ(back.roots.size(), 1u);
    EXPECT_EQ(keyring::common_name(back.roots[0].get()), "Test-Root");

    // A second save keeps the first file as ".bak".
    const std::string first = ReadFile(path);
    // One pair is dropped so that the two saves differ; the old bytes were read beforehand because
    // the write replaces the file.
    back.pairs.pop_back();
    ASSERT_TRUE(keyring::write_ring(path, "s3cret pass", back, &error)) << error;
    EXPECT_EQ(ReadFile(path + ".bak"), first);
    // `back` already holds one pair when it is read into again. A count of 1 and not 2 shows that
    // reading replaces the old contents and does not add to them.
    ASSERT_EQ(keyring::read_ring(path, "s3cret pass", back), keyring::Status::kOk);
    EXPECT_EQ(back.pairs.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
}

// The export is given no -name, so the file carries no friendly name for the key; the reader must
// still come up with a name that is not empty. The CA certificate goes in through -certfile and
// fits no key, so it is expected among the roots.
TEST_F(KeyRing, AnExportOfOneKeyOpens) {
    const std::string d = dir + "/";
    const auto [rc, out] =
        openssl({"pkcs12", "-export", "-inkey", d + "www.key", "-in", d + "www.pem", "-certfile",
                 d + "ca.pem", "-passout", "pass:plover", "-out", d + "one.p12"});
    ASSERT_EQ(rc, 0) << out;
    keyring::Ring ring;
    std::string error;
    ASSERT_EQ(keyring::read_ring(d + "one.p12", "plover", ring, &error), keyring::Status::kOk) << error;
    ASSERT_EQ(ring.pairs.size(), 1u);
    ASSERT_TRUE(ring.pairs[0].cert);
    EXPECT_EQ(keyring::common_name(ring.pairs[0].cert.get()), "www.example");
    EXPECT_FALSE(ring.pairs[0].name.empty());
    ASSERT_EQ(ring.roots.size(), 1u);
    EXPECT_EQ(keyring::common_name(ring.roots[0].get()), "Test-Root");
}

TEST_F(KeyRing, FailuresAreToldApart) {
    keyring::Ring ring;
    ring.pairs.push_back({"www.example", key("www.key"), cert("www.pem")});
    const std::string path = dir + "/ring";
    ASSERT_TRUE(keyring::write_ring(path, "right", ring));
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the loop reads it.
    std::ofstream(dir + "/garbage") << "not a key ring";
    struct Case {
        std::string path, password;
        keyring::Status status;
    } cases[] = {
        {path, "right", keyring::Status::kOk},
        {path, "wrong", keyring::Status::kBadPassword},
        {path, "", keyring::Status::kBadPassword},
        {dir + "/missing", "right", keyring::Status::kUnreadable},
        {dir + "/garbage", "right", keyring::Status::kDamaged},
    };
    // A wrong password and a file that is no ring at all must give different statuses, and an
    // empty password counts as a wrong one. Each failure must also set the error text and leave
    // the caller's ring without pairs.
    for (const auto& c : cases) {
        keyring::Ring r;
        std::string error;
        EXPECT_EQ(keyring::read_ring(c.path, c.password, r, &error), c.status) << c.path << " " << c.password;
        if (c.status != keyring::Status::kOk) {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(r.pairs.empty());
        }
    }
}

}  // namespace
