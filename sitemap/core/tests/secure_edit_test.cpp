/*
 * Exercises the editing of secured paths and secure styles in a registry store that is new for
 * each test. The fixture creates the secure key with CryptSettings and CryptStyles below it; tests
 * then write through the functions and read through the open keys, or the reverse. CryptSettings
 * has one value per path, whose text names a style, and each style is a subkey of CryptStyles with
 * Request and Response beneath it.
 */
#include <gtest/gtest.h>

#include "sitemap/core/secure_edit.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;
using namespace winreg;

namespace {

class SecureEdit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sefrane.create(HKEY_LOCAL_MACHINE, kSecureKey), 0);
        ASSERT_EQ(settings.create(sefrane.get(), "CryptSettings"), 0);
        ASSERT_EQ(styles.create(sefrane.get(), "CryptStyles"), 0);
    }
    std::uint32_t privEnh(const std::string& style, const char* direction) {
        return ReadSecureStyle(style, direction, sefrane.get());
    }
    test::Scratch scratch;
    Key sefrane, settings, styles;
};

TEST_F(SecureEdit, EntriesThatCoverTheLink) {
    // For /docs/a.html, "/" and "/docs/" are prefixes. "/Docs/sub/" lies deeper, "/other/" is
    // beside it, and "/docs/a.htmlx" is one letter longer than the page, so none of these three
    // may be listed.
    for (const char* p : {"/", "/docs/", "/Docs/sub/", "/other/", "/docs/a.htmlx"})
        settings.setString(p, "S");
    const std::string page = SecurePagePath("", "/docs/", "a.html");
    EXPECT_EQ(page, "/docs/a.html");
    // Sorted: the last is the most specific, and case does not count.
    EXPECT_EQ(SecurePaths(sefrane.get(), page), (std::vector<std::string>{"/", "/docs/"}));
    settings.setString("/DOCS/a", "S");
    EXPECT_EQ(SecurePaths(sefrane.get(), page), (std::vector<std::string>{"/", "/docs/", "/DOCS/a"}));
    // With "/nick" as the first argument the path no longer falls under "/docs/", which leaves
    // just "/".
    EXPECT_EQ(SecurePaths(sefrane.get(), SecurePagePath("/nick", "/docs/", "")),
              std::vector<std::string>{"/"});
    EXPECT_TRUE(SecurePaths(nullptr, page).empty());
}

TEST_F(SecureEdit, PathsAndTheirStyles) {
    ASSERT_TRUE(SetPathStyle(sefrane.get(), "/docs/", "Signed"));
    EXPECT_EQ(PathStyle(sefrane.get(), "/docs/"), "Signed");
    EXPECT_EQ(PathStyle(sefrane.get(), "/none/"), "");
    // No path, or no style: nothing is written.
    EXPECT_FALSE(SetPathStyle(sefrane.get(), "", "Signed"));
    EXPECT_FALSE(SetPathStyle(sefrane.get(), "/x/", ""));
    // Reading through the fixture's own key shows the store itself: the two refused calls left no
    // value behind.
    EXPECT_EQ(settings.valueNames(), std::vector<std::string>{"/docs/"});
    ASSERT_TRUE(DeletePathStyle(sefrane.get(), "/docs/"));
    EXPECT_TRUE(settings.valueNames().empty());
}

TEST_F(SecureEdit, SavingStyles) {
    SecureStyle s;
    s.name = "Open";
    s.identity = "CN=www";
    s.requestExtra = "X-A: 1";
    ASSERT_EQ(SaveStyle(sefrane.get(), s, true, false), StyleSave::saved);
    // Every choice Can: the Can bit of each enhancement, both ways, with the identity in both.
    EXPECT_EQ(privEnh("Open", "Request"), 0x700u);
    EXPECT_EQ(privEnh("Open", "Response"), 0x700u);
    Key request;
    // The value is opened directly because its type matters here, and ReadSecureStyle gives back
    // just the number.
    ASSERT_EQ(request.open(styles.get(), "Open\\Request"), 0);
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(request.query("PrivEnh", data, &type), 0);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(ReadStyleIdentity("Open", "Request", sefrane.get()).value_or(""), "CN=www");
    EXPECT_EQ(ReadStyleIdentity("Open", "Response", sefrane.get()).value_or(""), "CN=www");
    EXPECT_EQ(SecureStyles(sefrane.get()), std::vector<std::string>{"Open"});

    // A new style under a taken name asks first and writes nothing.
    SecureStyle again = s;
    again.request[0] = Choice::Must;
    // The third argument marks a new style and the fourth allows replacing: true, false stops at a
    // taken name, while true, true overwrites it.
    EXPECT_EQ(SaveStyle(sefrane.get(), again, true, false), StyleSave::exists);
    EXPECT_EQ(privEnh("Open", "Request"), 0x700u);
    ASSERT_EQ(SaveStyle(sefrane.get(), again, true, true), StyleSave::saved);
    EXPECT_EQ(LoadStyle(sefrane.get(), "Open").request[0], Choice::Must);
    // An edit (not new) replaces without asking.
    again.response[2] = Choice::Cannot;
    ASSERT_EQ(SaveStyle(sefrane.get(), again, false, false), StyleSave::saved);
    const SecureStyle back = LoadStyle(sefrane.get(), "Open");
    EXPECT_EQ(back.response[2], Choice::Cannot);
    // Changing response[2] must leave its neighbours alone, so the untouched choice, extra header
    // and identity are read back as well.
    EXPECT_EQ(back.response[0], Choice::Can);
    EXPECT_EQ(back.requestExtra, "X-A: 1");
    EXPECT_EQ(back.identity, "CN=www");

    // An empty name, a backslash (the separator of registry keys), a control character, and 256
    // characters, one more than a registry key name may have.
    for (const std::string& bad :
         {std::string(), std::string("a\\b"), std::string("a\nb"), std::string(256, 'x')}) {
        EXPECT_FALSE(StyleNameAcceptable(bad));
        SecureStyle b;
        b.name = bad;
        EXPECT_EQ(SaveStyle(sefrane.get(), b, true, false), StyleSave::noStyleKey);
    }
    EXPECT_EQ(SaveStyle(nullptr, s, true, false), StyleSave::noStyles);
    EXPECT_STREQ(StyleSaveMessage(StyleSave::noStyles), "Could not open SHTTP CryptStyles");
}

TEST_F(SecureEdit, IdentitiesFromTheCertificateList) {
    Key keldor;
    ASSERT_EQ(keldor.create(HKEY_LOCAL_MACHINE, kKeldorKey), 0);
    EXPECT_TRUE(StyleIdentities(HKEY_LOCAL_MACHINE).empty());
    // The literal's own terminator supplies the empty string that ends a REG_MULTI_SZ: 5 + 5 + 1 =
    // 11 bytes, all counted by sizeof.
    const char list[] = "CN=a\0CN=b\0";
    keldor.set("DNShadow", REG_MULTI_SZ, list, sizeof list);
    EXPECT_EQ(StyleIdentities(HKEY_LOCAL_MACHINE), (std::vector<std::string>{"CN=a", "CN=b"}));
    // The same value as a single string is ignored, not read as a list of one.
    keldor.set("DNShadow", REG_SZ, "CN=a", 5);
    EXPECT_TRUE(StyleIdentities(HKEY_LOCAL_MACHINE).empty());
}

}  // namespace
