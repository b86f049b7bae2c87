// A build whose profile differs the way the companion build does: other
// names on shared numbers, handlers overridden by name, fewer settings with
// other limits. The core reads all of it from the profile.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "engine/core/block.h"
#include "engine/core/memory.h"
#include "engine/core/profile.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"
#include "platform/registry/registry.h"

namespace vexil {
namespace {

// Defines a build profile and checks that the tag table and the settings loader follow it. The
// core reaches the profile through Profile() at the end, so the arrays here decide which names
// exist, which handler each gets and which settings are read. The tag test registers handlers by
// name, lets RegisterBuildTags apply the overrides and compares the resulting pointers. The
// settings test writes registry values first and then loads them.
int Joy(const char*, Block*, char** output, const char*, std::size_t*, std::size_t*) {
    *output = MemDup("0");
    return 1;
}

// SameAs borrows the handler registered under the name beside it, so IDLL ends with iHTX's. The
// other rules replace whatever was registered: iOLE is given Family in the test and still ends as
// a pass-through.
const HandlerOverride kOverrides[] = {
    {"IDLL", HandlerRule::SameAs, "iHTX", nullptr},
    {"IREGISTRY", HandlerRule::SameAs, "iRegVal", nullptr},
    {"ILOG", HandlerRule::Empty, nullptr, nullptr},
    {"IOLE", HandlerRule::PassThrough, nullptr, nullptr},
    {"ISHIFT", HandlerRule::PassThrough, nullptr, nullptr},
    {"IJOY", HandlerRule::Own, nullptr, reinterpret_cast<void*>(&Joy)},
};
const char* const kSettings[] = {"API", "DSN", "AllocGran", "MaxIteration"};
const CodeText kKinds[] = {{1, "NSAPI"}, {2, "ISAPI"}, {3, "TVAPI"}, {4, "CGIAPI"}};

// Filled by position, so the entries must stay in the order of BuildProfile's fields. A null table
// goes with a count of 0.
const BuildProfile kProfile = {
    VEXIL_BUILD_COMPANION,
    "SOFTWARE\\Dravik\\Vexil\\CurrentVersion",
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    "",
    "",
    "",
    "",
    kOverrides,
    sizeof kOverrides / sizeof kOverrides[0],
    kSettings,
    sizeof kSettings / sizeof kSettings[0],
    1024,
    16,
    kKinds,
    sizeof kKinds / sizeof kKinds[0],
};

// The test compares the addresses of these three and never calls them.
int Htx(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) { return 5; }
int Family(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) { return 6; }
int PassThrough(const char*, Block*, char**, const char*, std::size_t*, std::size_t*) { return 1; }

// LookupTag takes a writable text, hence the copy.
int Slot(const char* name) {
    std::string copy = name;
    return LookupTag(copy.data());
}

TEST(CompanionProfile, OverridesDecideTheHandlersOfItsNames) {
    SetPassThroughHandler(PassThrough);
    InitTagTable();
    ClearHandlers();
    // With Family on these names beforehand, an override that was not applied would show up as
    // Family.
    for (const char* name : {"iShift", "iOLE", "iLog", "iRegVal", "iJoy", "iMath"})
        ASSERT_EQ(RegisterHandler(name, Family), 1) << name;
    ASSERT_EQ(RegisterBuildTags(), 1);
    ASSERT_EQ(RegisterHandler("iHTX", Htx), 1);  // after the table: still applied
    EXPECT_EQ(Slot("idll"), 32);
    EXPECT_EQ(HandlerOf(32), &Htx);
    EXPECT_EQ(HandlerOf(Slot("IREGISTRY")), &Family);
    EXPECT_EQ(HandlerOf(Slot("ilog")), &EmptyTagHandler);
    EXPECT_EQ(HandlerOf(Slot("iole")), &PassThrough);
    EXPECT_EQ(HandlerOf(Slot("ishift")), &PassThrough);
    EXPECT_EQ(HandlerOf(Slot("ijoy")), &Joy);
    EXPECT_EQ(HandlerOf(Slot("imath")), &Family);
    // Registering a handler for iHTX does not make it a tag name here.
    EXPECT_EQ(Slot("ihtx"), 0) << "a main-build name";
    ClearHandlers();
}

TEST(CompanionProfile, SettingsNamesLimitsAndKinds) {
    test::TempDir dir;
    ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1);
    {
        // The inner scope closes the key before the settings are loaded.
        winreg::Key key;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, kProfile.settingsKey), 0);
        // No entry of kKinds has this name, so the kind loads as 0.
        ASSERT_EQ(key.setString("API", "zazoz"), 0);
        ASSERT_EQ(key.setString("DSN", std::string(900, 'd')), 0);
        // Not taken as written: it loads as 128.
        ASSERT_EQ(key.setString("AllocGran", "12"), 0);
        ASSERT_EQ(key.setString("SingleT", "yes"), 0);  // not read by this build
    }
    ASSERT_EQ(LoadRegSettings(), 1);
    auto s = CurrentSettings();
    EXPECT_EQ(s->serverKind, 0);
    EXPECT_EQ(s->dsn.size(), 900u);
    EXPECT_EQ(s->allocGran, 128);
    EXPECT_FALSE(s->singleT);
    EXPECT_EQ(ServerKindOf("cgiapi"), 4);
    ::unsetenv("TALVERN_REGISTRY");
}

}  // namespace

const BuildProfile& Profile() { return kProfile; }

}  // namespace vexil
