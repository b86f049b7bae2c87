#include <gtest/gtest.h>

#include "sitemap/core/identities.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;

namespace {

const std::string kMultiHome = "SOFTWARE\\Falmer\\WebServer\\CurrentVersion\\MultiHome";

void put(const std::string& sub, const std::vector<std::pair<std::string, std::string>>& values) {
    winreg::Key k;
    ASSERT_EQ(k.create(winreg::HKEY_LOCAL_MACHINE, kMultiHome + "\\" + sub), winreg::ERROR_SUCCESS);
    for (const auto& [name, data] : values) ASSERT_EQ(k.setString(name, data), winreg::ERROR_SUCCESS);
}

TEST(Identities, NoHostNamesNoIdentities) {
    test::Scratch s;
    put("URLPrefix", {{"V_00000001", "/a"}});
    IdentityTable t;
    t.EnumIdentities(winreg::HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(t.HasIdentities());
    EXPECT_EQ(t.FindIdentity("V_00000001"), -1);
}

TEST(Identities, PairedByValueName) {
    test::Scratch s;
    put("HostName",
        {{"10.0.0.1", "www.one.example"}, {"V_00000001", "www.two.example"}, {"V_00000002", "three"}});
    // Written in the reverse order of the hosts, and one short.
    put("URLPrefix", {{"V_00000001", "/two"}, {"10.0.0.1", "/one"}});
    put("TransferLog", {{"V_00000002", "three.log"}});
    IdentityTable t;
    t.EnumIdentities(winreg::HKEY_LOCAL_MACHINE);
    ASSERT_EQ(t.GetIdentityCount(), 3);
    EXPECT_TRUE(t.HasIdentities());
    EXPECT_EQ(t.row(0)->prefix, "/one");
    EXPECT_EQ(t.row(1)->prefix, "/two");
    EXPECT_EQ(t.row(2)->prefix, "");
    EXPECT_EQ(t.row(2)->log, "three.log");
    EXPECT_EQ(t.row(3), nullptr);

    const std::pair<const char*, int> finds[] = {{"V_00000001", 1},      {"10.0.0.1", 0},
                                                 {"www.two.example", 1}, {"WWW.TWO.EXAMPLE", 1},
                                                 {"v_00000001", -1},     {"", -1}};
    for (const auto& [text, row] : finds) EXPECT_EQ(t.FindIdentity(text), row) << text;

    const std::pair<const char*, bool> paths[] = {
        {"/two", false}, {"/two/x", true}, {"/TWO/x", true}, {"/x", false}};
    for (const auto& [path, yes] : paths) EXPECT_EQ(t.PathHasIdentityPrefix(path), yes) << path;
}

}  // namespace
