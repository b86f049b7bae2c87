/*
 * Checks how a page finds its secure style and how the style's bits become choices. A path is
 * looked up in CryptSettings, which yields a style name; that name selects a subkey of
 * CryptStyles, whose Response or Request part holds the PrivEnh number that ReadChoice takes
 * apart.
 */
#include <gtest/gtest.h>

#include "sitemap/core/secure.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;

namespace {

class Secure : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(sefrane.create(winreg::HKEY_LOCAL_MACHINE, kSecureKey), 0); }
    test::Scratch scratch;
    winreg::Key sefrane;
};

TEST_F(Secure, NearestFolderWithAStyle) {
    winreg::Key settings;
    ASSERT_EQ(settings.create(sefrane.get(), "CryptSettings"), 0);
    settings.setString("/", "Plain");
    settings.setString("/docs/", "Signed");
    // An entry with an empty style does not end the search: /docs/empty/x.html passes over it and
    // gets "Signed" from /docs/.
    settings.setString("/docs/empty/", "");
    const std::pair<const char*, const char*> cases[] = {{"/docs/a.html", "Signed"},
                                                         {"/docs/empty/x.html", "Signed"},
                                                         {"/other/b/c.html", "Plain"},
                                                         {"/", "Plain"}};
    for (const auto& [path, want] : cases) {
        std::string style;
        ASSERT_TRUE(ReadSecureSettings(path, style, sefrane.get())) << path;
        EXPECT_EQ(style, want) << path;
    }
    // Without the "/" entry nothing covers /other/c.html, so the lookup fails instead of giving an
    // empty style.
    winreg::RegDeleteValue(settings.get(), "/");
    std::string style;
    EXPECT_FALSE(ReadSecureSettings("/other/c.html", style, sefrane.get()));
    EXPECT_FALSE(ReadSecureSettings("/docs/a.html", style, nullptr));
}

TEST_F(Secure, StylesAndTheirChoices) {
    winreg::Key response;
    ASSERT_EQ(response.create(sefrane.get(), "CryptStyles\\Signed\\Response"), 0);
    // 0x201 is 0x001 + 0x200, Must for kEncrypt and Can for kSign. With no bit of its own set,
    // kAuthenticate reads as Can too.
    const std::uint32_t bits = 0x201;
    response.set("PrivEnh", winreg::REG_DWORD, &bits, 4);
    response.setString("Identity", "CN=www");
    EXPECT_EQ(ReadSecureStyle("Signed", "Response", sefrane.get()), 0x201u);
    EXPECT_EQ(ReadSecureStyle("Signed", "Request", sefrane.get()), 0u);
    EXPECT_EQ(ReadSecureStyle("Missing", "Response", sefrane.get()), 0u);
    EXPECT_EQ(ReadChoice(0x201, kEncrypt), Choice::Must);
    EXPECT_EQ(ReadChoice(0x201, kSign), Choice::Can);
    EXPECT_EQ(ReadChoice(0x201, kAuthenticate), Choice::Can);
    EXPECT_EQ(ReadChoice(0x40000, kAuthenticate), Choice::Cannot);
    // The reverse way, one bit per choice: 0x1 + 0x200 + 0x40000 = 0x40201.
    EXPECT_EQ(MakePrivEnh(Choice::Must, Choice::Can, Choice::Cannot), 0x40201u);
    EXPECT_EQ(ReadStyleIdentity("Signed", "Response", sefrane.get()).value_or(""), "CN=www");
    EXPECT_FALSE(ReadStyleExtra("Signed", "Response", sefrane.get()));
}

}  // namespace
