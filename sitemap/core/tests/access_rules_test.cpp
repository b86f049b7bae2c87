/*
 * Checks the access-rule functions against a small server tree that the fixture sets up again for
 * each test. Tests change rules through the functions under check and mostly read the result back
 * from the raw registry values, so a writer is not judged only by its matching reader. The
 * expected lists pin down order as well as content: numbered entries, stored order and sorted
 * order each matter somewhere.
 */
#include <gtest/gtest.h>

#include "sitemap/core/access_rules.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;
using namespace winreg;

namespace {

class Rules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(server.create(HKEY_LOCAL_MACHINE, kServerKey), 0);
        Key logs;
        ASSERT_EQ(logs.create(server.get(), "Logs"), 0);
        // Starts at 0 so that the host-name test can see it switched on.
        WriteNumber(logs.get(), "DNSRevLookup", 0);
        for (const char* path : {"/", "/docs", "/other", "/~stats"})
            ASSERT_TRUE(CreateRule(server.get(), path, "Web"));
        Key users;
        ASSERT_EQ(users.create(server.get(), "Authentication\\Basic\\Web\\Users"), 0);
        // Stored out of alphabetical order, so that the tests can tell stored order from sorted
        // order.
        users.setString("zoe", "");
        users.setString("adam", "");
        Key group;
        ASSERT_EQ(group.create(server.get(), "Authentication\\Basic\\Web\\Groups\\staff"), 0);
        Key other;
        // A second realm that shares its beginning with "Web", so that the DefaultRealm "Webm"
        // fits only this one.
        ASSERT_EQ(other.create(server.get(), "Authentication\\Basic\\Webmasters"), 0);
        Key auth;
        ASSERT_EQ(auth.open(server.get(), "Authentication\\Basic", KEY_ALL_ACCESS), 0);
        auth.setString("DefaultRealm", "Webm");
    }
    // Returns "name=data" strings in sorted order. A subkey that cannot be opened gives an empty
    // list, just as an empty one does.
    std::vector<std::string> values(const std::string& path, const std::string& subkey) {
        Key k;
        std::vector<std::string> out;
        if (k.open(server.get(), std::string(kAccessBasic) + "\\" + path + "\\" + subkey) != 0) return out;
        for (const std::string& name : k.valueNames()) {
            std::string v;
            k.queryString(name, v);
            out.push_back(name + "=" + v);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Returns 0xDEAD when the key or value cannot be read, so a missing number is not mistaken for
    // a stored 0.
    std::uint32_t number(const std::string& path, const char* name) {
        Key k;
        std::uint32_t v = 0xDEAD;
        if (k.open(server.get(), std::string(kAccessBasic) + "\\" + path) == 0) ReadNumber(k.get(), name, v);
        return v;
    }
    // Declared before `server` so that it is built first and destroyed last, after the key has
    // closed.
    test::Scratch scratch;
    Key server;
};

TEST_F(Rules, TheRulesThatCoverALink) {
    const std::vector<std::string> rules = CoveringRules(server.get(), AccessTarget("", "/docs/sub/"));
    EXPECT_EQ(rules, (std::vector<std::string>{"/", "/docs"}));
    // With identities the identity's prefix is matched too.
    ASSERT_TRUE(CreateRule(server.get(), "/Nick/docs", "Web"));
    // The plain "/docs" rule drops out because the target now begins with the prefix, and "/Nick"
    // matches "/nick" without regard to case.
    EXPECT_EQ(CoveringRules(server.get(), AccessTarget("/nick", "/docs/")),
              (std::vector<std::string>{"/", "/Nick/docs"}));
}

TEST_F(Rules, ANewRuleAndItsDefaults) {
    // Order and options must really be stored by CreateRule: an absent value would read as 0xDEAD.
    EXPECT_EQ(number("/docs", "Access Options"), 0u);
    EXPECT_EQ(number("/docs", "Order"), 1u);
    EXPECT_EQ(values("/docs", "*deny"), std::vector<std::string>{});
    EXPECT_EQ(values("/docs", "*allow"), std::vector<std::string>{"0001=all"});
    const AccessRule r = LoadRule(server.get(), "/docs");
    EXPECT_EQ(r.realm, "Web");
    EXPECT_TRUE(r.members.empty());
    EXPECT_EQ(r.allow, std::vector<std::string>{"all"});
    EXPECT_EQ(r.order, 1u);
    // A realm or path that could not be a key name makes nothing: "\\"
    // would nest keys, and a path the server never sees protects nothing.
    EXPECT_FALSE(CreateRule(server.get(), "/x", "a\\b"));
    // One path holds a backslash, one lacks the leading slash and one holds a line break.
    for (const char* path : {"/x\\y", "x", "/x\ny"})
        EXPECT_FALSE(CreateRule(server.get(), path, "Web")) << path;
    // Only "/" covers this path, so the refused calls left no "/x" rule behind.
    EXPECT_TRUE(CoveringRules(server.get(), "/x/y/").size() == 1);
}

TEST_F(Rules, WhichRulesMayGo) {
    struct Case {
        const char* path;
        bool deletable;
    };
    // "/a" has no rule in the fixture; the answer depends on the path alone.
    for (const Case& c : {Case{"/", false}, Case{"/~stats", false}, Case{"/docs", true}, Case{"/a", true}})
        EXPECT_EQ(RuleDeletable(c.path), c.deletable) << c.path;
    EXPECT_FALSE(DeleteRule(server.get(), "/~stats"));
    EXPECT_TRUE(DeleteRule(server.get(), "/docs"));
    EXPECT_EQ(CoveringRules(server.get(), "/docs/sub/"), std::vector<std::string>{"/"});
}

TEST_F(Rules, ClassListsKeepEveryEntry) {
    const auto notice = [] {};
    ASSERT_TRUE(
        RewriteRuleList(server.get(), "/docs", "*allow", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, notice));
    // One of three removed: the other two renumbered, alphabetical.
    ASSERT_TRUE(RewriteRuleList(server.get(), "/docs", "*allow", {"10.0.0.1", "10.0.0.3"}, notice));
    EXPECT_EQ(values("/docs", "*allow"), (std::vector<std::string>{"0001=10.0.0.1", "0002=10.0.0.3"}));

    // Gaps in the numbers: the next free one, never an existing entry.
    Key deny;
    // Opened, not created, so this also shows that CreateRule makes the "*deny" subkey even though
    // it is empty.
    ASSERT_EQ(deny.open(server.get(), std::string(kAccessBasic) + "\\/docs\\*deny", KEY_ALL_ACCESS), 0);
    deny.setString("0001", "10.1.1.1");
    deny.setString("0003", "10.3.3.3");
    ASSERT_TRUE(AppendRuleEntry(server.get(), "/docs", "*deny", "10.4.4.4", notice));
    EXPECT_EQ(values("/docs", "*deny"),
              (std::vector<std::string>{"0001=10.1.1.1", "0003=10.3.3.3", "0004=10.4.4.4"}));
}

TEST_F(Rules, UsersAndGroups) {
    // Users come in stored order, then groups in brackets. The brackets are what AppendRuleEntry
    // uses below to write "group staff" instead of "user staff".
    EXPECT_EQ(RealmMembers(server.get(), "Web"), (std::vector<std::string>{"zoe", "adam", "[staff]"}));
    ASSERT_TRUE(AppendRuleEntry(server.get(), "/docs", "Web", "zoe", {}));
    ASSERT_TRUE(AppendRuleEntry(server.get(), "/docs", "Web", "[staff]", {}));
    ASSERT_TRUE(AppendRuleEntry(server.get(), "/docs", "Web", "adam", {}));
    EXPECT_EQ(values("/docs", "Web"),
              (std::vector<std::string>{"0001=user zoe", "0002=group staff", "0003=user adam"}));
    // Loading restores the brackets and sorts; "[" comes before the lowercase letters, so the
    // group is first.
    EXPECT_EQ(LoadRule(server.get(), "/docs").members, (std::vector<std::string>{"[staff]", "adam", "zoe"}));
    // Starts at a value that is no index, so the check below proves that the call set it.
    int pre = -2;
    EXPECT_EQ(AccessRealms(server.get(), &pre), (std::vector<std::string>{"Web", "Webmasters"}));
    EXPECT_EQ(pre, 1);  // the first that begins with DefaultRealm
}

TEST_F(Rules, OptionsAndOrder) {
    Key rule;
    ASSERT_EQ(rule.open(server.get(), std::string(kAccessBasic) + "\\/docs", KEY_ALL_ACCESS), 0);
    // These bits add up to 0x1D. Setting kRequireSsl gives 0x1F and clearing it gives 0x1D again,
    // so the other bits must survive both edits.
    WriteNumber(rule.get(), "Access Options", 0x1 | 0x4 | 0x8 | 0x10);
    ASSERT_TRUE(WriteRuleOption(server.get(), "/docs", kRequireSsl, true));
    EXPECT_EQ(number("/docs", "Access Options"), 0x1Fu);
    ASSERT_TRUE(WriteRuleOption(server.get(), "/docs", kRequireSsl, false));
    EXPECT_EQ(number("/docs", "Access Options"), 0x1Du);
    // A rule without the value, or with a value of the wrong size, shows no bits.
    RegDeleteValue(rule.get(), "Access Options");
    EXPECT_EQ(LoadRule(server.get(), "/docs").options, 0u);
    // A single byte with low bits set: a reader that accepted short values would show options
    // here.
    rule.set("Access Options", REG_BINARY, "\x07", 1);
    EXPECT_EQ(LoadRule(server.get(), "/docs").options, 0u);
    // Any nonzero order is "allow first".
    WriteNumber(rule.get(), "Order", 5);
    EXPECT_EQ(LoadRule(server.get(), "/docs").order, 1u);
    ASSERT_TRUE(WriteRuleOrder(server.get(), "/docs", 0));
    EXPECT_EQ(number("/docs", "Order"), 0u);
    // Edits of a rule that is not there write nothing.
    EXPECT_FALSE(WriteRuleOption(server.get(), "/nothing", kRequireSsl, true));
    EXPECT_FALSE(AppendRuleEntry(server.get(), "/nothing", "*allow", "all", {}));
}

TEST_F(Rules, HostNameClassTurnsOnReverseLookup) {
    int notices = 0;
    const auto notice = [&notices] { ++notices; };
    // The word "all", a numeric pattern and a full address need no name lookup, so none of them
    // may raise the notice.
    for (const char* cls : {"all", "10.0.0.*", "192.168.1.2"})
        ASSERT_TRUE(AppendRuleEntry(server.get(), "/docs", "*allow", cls, notice));
    EXPECT_EQ(notices, 0);
    ASSERT_TRUE(AppendRuleEntry(server.get(), "/docs", "*deny", "*.example.com", notice));
    ASSERT_TRUE(AppendRuleEntry(server.get(), "/docs", "*deny", "host", notice));
    // Two host names give one notice: the first append turns DNSRevLookup on, and the second finds
    // it on already.
    EXPECT_EQ(notices, 1);
    Key logs;
    ASSERT_EQ(logs.open(server.get(), "Logs"), 0);
    std::uint32_t on = 0;
    ASSERT_TRUE(ReadNumber(logs.get(), "DNSRevLookup", on));
    EXPECT_EQ(on, 1u);
}

TEST_F(Rules, NewPathCandidates) {
    // Candidates are the link's folder and its parents below "/", less the paths that already have
    // a rule.
    EXPECT_EQ(NewRuleCandidates("", "/docs/sub/", {"/", "/docs"}), std::vector<std::string>{"/docs/sub"});
    // "/DOCS/SUB" removes "/docs/sub", so existing rules are compared without regard to case.
    EXPECT_EQ(NewRuleCandidates("", "/docs/sub/", {"/", "/DOCS/SUB"}), std::vector<std::string>{"/docs"});
    EXPECT_EQ(NewRuleCandidates("", "/", {}), std::vector<std::string>{});
    // With identities a new rule carries the prefix, as the server checks it.
    EXPECT_EQ(NewRuleCandidates("/nick", "/a/b/", {"/"}), (std::vector<std::string>{"/nick/a", "/nick/a/b"}));
}

}  // namespace
