/*
 * Runs the iConfig tag through the page resolver and checks both the running settings and the
 * values it stores in the registry. The fixture points the registry at a temporary directory and
 * publishes default settings before each test, then restores the earlier ones. KEEP needs an
 * existing key, so tests that store values create it first.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "engine/core/settings.h"
#include "engine/core/tests/page_support.h"
#include "platform/crypto/secret.h"
#include "platform/registry/registry.h"

namespace vexil {
namespace {

constexpr const char* kKey = "SOFTWARE\\Dravik\\Vexil\\CurrentVersion";

struct ConfigTag : ::testing::Test {
    test::TempDir dir;
    test::CoreTags tags;
    test::Store s;
    // Taken while the fixture is built, before SetUp publishes the defaults.
    std::shared_ptr<const EngineSettings> saved = CurrentSettings();
    void SetUp() override {
        ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1);
        PublishSettings(std::make_shared<const EngineSettings>());
    }
    void TearDown() override {
        PublishSettings(saved);
        ::unsetenv("TALVERN_REGISTRY");
    }
    // Gives the tag's output, or "E" and the code when it set an error. The old error is deleted
    // first, because the store outlives a single run.
    std::string run(const std::string& tag) {
        block_delete(s, "i_error");
        test::PageRun r = test::Resolve(s, "<" + tag + " EHANDLE=inline>");
        std::string error = block_find(s, "i_error");
        return error.empty() ? r.output : "E" + error;
    }
    void makeKey() {
        winreg::Key key;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, kKey), winreg::ERROR_SUCCESS);
    }
    // Tells a missing key from a missing value, so a test can prove that nothing was created.
    std::string stored(const char* name) {
        winreg::Key key;
        if (key.open(winreg::HKEY_LOCAL_MACHINE, kKey, winreg::KEY_READ) != winreg::ERROR_SUCCESS)
            return "<no key>";
        std::string value;
        if (key.queryString(name, value) != winreg::ERROR_SUCCESS) return "<none>";
        return value;
    }
};

TEST_F(ConfigTag, ConvertsAndAppliesEachGivenDirective) {
    EXPECT_EQ(run("iConfig"), "");
    // KEEP with no directive to store succeeds without the key and does not create it.
    EXPECT_EQ(run("iConfig KEEP=true"), "");
    EXPECT_EQ(stored("singlet"), "<no key>");
    // Values that do not fit still leave the tag successful: "abc" ends as 1000, a granule of 0 as
    // 128 and a tag peek of 5 as 0, while the 200 further down is taken.
    EXPECT_EQ(run("iConfig LOGHITS=no MAXITERATION=abc ALLOCGRAN=0 TAGPEEK=5 MAILHOST=m.example DLOG=0"), "");
    auto now = CurrentSettings();
    EXPECT_FALSE(now->logHits);
    EXPECT_EQ(now->maxIteration, 1000);
    EXPECT_EQ(now->allocGran, 128);
    EXPECT_EQ(now->tagPeek, 0);
    EXPECT_EQ(now->mailHost, "m.example");
    EXPECT_EQ(run("iConfig LOGHITS=2 TAGPEEK=200 MAXITERATION=7"), "");
    now = CurrentSettings();
    EXPECT_TRUE(now->logHits);
    EXPECT_EQ(now->tagPeek, 200);
    EXPECT_EQ(now->maxIteration, 7);
    // Only the exact spelling stands for "not given".
    EXPECT_EQ(run("iConfig SINGLET=iNot"), "");
    EXPECT_FALSE(CurrentSettings()->singleT);
    EXPECT_EQ(run("iConfig MAILHOST=inot"), "");
    EXPECT_EQ(CurrentSettings()->mailHost, "inot");
    // A directive that cannot be read changes nothing, not even the ones before it.
    EXPECT_EQ(run("iConfig LOGHITS=no MAILHOST==<ieval>"), "E710");
    // True since LOGHITS=2 above. Applying each value as it was read would have left it false.
    EXPECT_TRUE(CurrentSettings()->logHits);
    EXPECT_EQ(CurrentSettings()->mailHost, "inot");
}

TEST_F(ConfigTag, KeepWritesTheValuesAsWritten) {
    makeKey();
    EXPECT_EQ(run("iConfig KEEP=true SINGLET=Yes PWORD=s3cret UID=web"), "");
    EXPECT_TRUE(CurrentSettings()->singleT);
    EXPECT_EQ(CurrentSettings()->pword, "s3cret");
    // The registry gets the text "Yes" itself, not the converted flag.
    EXPECT_EQ(stored("singlet"), "Yes");
    EXPECT_EQ(stored("uid"), "web");
    // The password is the exception: it is stored sealed, while the running setting holds it in
    // plain form.
    std::string sealed = stored("pword");
    EXPECT_TRUE(talvern::IsProtectedSecret(sealed)) << sealed;
    EXPECT_EQ(talvern::RevealSecret(sealed), "s3cret");
    // Without KEEP only the running setting changes.
    EXPECT_EQ(run("iConfig SINGLET=no"), "");
    EXPECT_FALSE(CurrentSettings()->singleT);
    EXPECT_EQ(stored("singlet"), "Yes");
}

// No key is made here, so the first write fails. LOGHITS has already reached the running settings
// by then, but MAILFROM has not: unlike a failed read, a failed write does not leave the settings
// untouched.
TEST_F(ConfigTag, AKeyThatCannotBeWrittenStopsTheTag) {
    EXPECT_EQ(test::Resolve(s, "<iConfig KEEP=yes LOGHITS=no MAILFROM=a@b>").ok, 0);
    EXPECT_FALSE(CurrentSettings()->logHits);
    EXPECT_EQ(CurrentSettings()->mailFrom, "");
}

}  // namespace
}  // namespace vexil
