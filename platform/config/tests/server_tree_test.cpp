// The tree's table against the tree a fresh installation writes, and the
// readers against values of each type and size in a registry of the test's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/config/server_tree.h"
#include "platform/registry/regfile.h"
#include "platform/testsupport/temp_dir.h"
#include "platform/text/ascii.h"

namespace {

using namespace winreg;
using servertree::Status;
using servertree::Type;
using servertree::Value;

// A parse error marks the test as failed through EXPECT_TRUE, which can stand in a function that
// returns a value where ASSERT_TRUE cannot; the caller still gets the entries as they stand.
std::vector<regfile::Entry> installedTree() {
    std::ifstream in(INSTALLED_TREE);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<regfile::Entry> entries;
    std::string error;
    EXPECT_TRUE(regfile::parse(text.str(), entries, error)) << error;
    return entries;
}

// The table's key for a key path of the installed tree: subkeys that name a
// URL path become "<path>"; null outside the server's tree.
std::optional<std::string> tableKey(const std::string& full) {
    const std::string root = std::string("HKEY_LOCAL_MACHINE\\") + servertree::kRootKey;
    if (full.compare(0, root.size(), root) != 0) return std::nullopt;
    // The + 1 skips the backslash between the root and the rest, and the root key itself becomes
    // "", which is how the table writes it.
    std::string key = full.size() > root.size() ? full.substr(root.size() + 1) : "";
    for (const char* list : {"Access\\Basic\\", "Access\\Publish\\"}) {
        const std::string prefix = list;
        if (key.compare(0, prefix.size(), prefix) == 0) {
            // The search starts behind the prefix, so the prefix's own backslashes are not taken
            // for the end of the URL path's name. "Access\Basic\docs\Sub" becomes
            // "Access\Basic\<path>\Sub", and "Access\Basic\docs" becomes "Access\Basic\<path>".
            const std::size_t end = key.find('\\', prefix.size());
            key = prefix + std::string(servertree::kEachSubkey) +
                  (end == std::string::npos ? "" : key.substr(end));
        }
    }
    return key;
}

// Turns registry text data into a string comparable with a row's default. Trailing NULs go,
// because REG_SZ data normally carries its terminator: {'x', 0} gives "x", and data of nothing but
// NULs gives "".
std::string text(const std::vector<BYTE>& data) {
    std::string s(data.begin(), data.end());
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

// Assembles up to four bytes, lowest first; missing bytes count as zero and bytes past the fourth
// are ignored. {0x90, 0x1f, 0, 0} gives 0x1f90, which is 8080.
std::uint32_t number(const std::vector<BYTE>& data) {
    std::uint32_t n = 0;
    for (std::size_t i = 0; i < data.size() && i < 4; ++i) n |= std::uint32_t{data[i]} << (8 * i);
    return n;
}

// Checks both directions. The first loop wants a row, or a List row of the same key, for each
// installed value in the server's tree and compares type and default; the second wants an
// installed value for each required row with a fixed key.
TEST(ServerTreeTable, EveryInstalledValueHasARowWithItsDefault) {
    std::vector<std::pair<std::string, std::string>> seen;
    for (const regfile::Entry& e : installedTree()) {
        if (e.kind != regfile::Entry::Value) continue;
        const auto key = tableKey(e.key);
        if (!key) continue;
        const Value* row = servertree::find(*key, e.name);
        if (!row) row = servertree::find(*key, "");  // the default value of a list key
        const Value* list = nullptr;
        for (const Value& v : servertree::values())
            if (!v.name && ascii::equalsNoCase(v.key, *key)) list = &v;
        // find() ignores case but this comparison does not, so a value whose spelling differs from
        // its row falls through to the List check below instead of passing as that row.
        if (row && (row->name && row->name == e.name)) {
            // Recorded by the row's own key, not the installed path, so the second loop can
            // compare it directly with the table.
            seen.emplace_back(row->key, row->name);
            if (row->type == Type::Text) {
                EXPECT_EQ(REG_SZ, e.type) << e.key << " " << e.name;
                EXPECT_EQ(row->text, text(e.data)) << e.key << " " << e.name;
            } else {
                // Both types are accepted because a Number may be stored either way; number() then
                // widens shorter data before the default is compared.
                EXPECT_TRUE(e.type == REG_DWORD || e.type == REG_BINARY) << e.key << " " << e.name;
                EXPECT_EQ(row->number, number(e.data)) << e.key << " " << e.name;
            }
        } else {
            EXPECT_NE(nullptr, list) << "no row for \"" << e.name << "\" in " << e.key;
        }
    }
    // List rows have no name to look for, and optional values may be missing from an installation,
    // so neither is demanded here. RequiredOnNt rows are.
    for (const Value& v : servertree::values()) {
        // Rows of each URL path's key are checked where a path has them.
        if (!v.name || v.need == servertree::Need::Optional ||
            std::string_view(v.key).find(servertree::kEachSubkey) != std::string_view::npos)
            continue;
        bool found = false;
        for (const auto& [key, name] : seen) found = found || (key == v.key && name == v.name);
        EXPECT_TRUE(found) << "the installed tree lacks \"" << v.name << "\" in \"" << v.key << "\"";
    }
}

// The lookups come in pairs: find and findList give null for an unknown name or key, while row and
// list throw. The STREQ checks also show that the returned row keeps the table's spelling,
// whatever case was asked for.
TEST(ServerTreeTable, RowsAreFoundWithoutCase) {
    ASSERT_NE(nullptr, servertree::find("logs", "transferlog"));
    EXPECT_STREQ("TransferLog", servertree::find("logs", "transferlog")->name);
    EXPECT_EQ(nullptr, servertree::find("Logs", "NoSuchValue"));
    EXPECT_THROW(servertree::row("Logs", "NoSuchValue"), std::logic_error);
    EXPECT_STREQ("MultiHome\\HostName", servertree::list("multihome\\hostname").key);
    EXPECT_EQ(nullptr, servertree::findList("Logs"));
    EXPECT_THROW(servertree::list("NoSuchKey"), std::logic_error);
    EXPECT_EQ(std::string(servertree::kRootKey) + "\\Logs", servertree::keyPath("Logs"));
    EXPECT_EQ(servertree::kRootKey, servertree::keyPath(""));
}

// Gives the reader tests a registry in a temporary directory, shared by the whole suite. Values
// therefore outlive the test that wrote them, and a test that needs one missing has to delete it
// first.
class ServerTreeReaders : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        store_ = new talvern::test::TempDir("tree-reg");
        // This has to come before the first registry call in SetUp, or the tests would not work on
        // their own store.
        setenv("TALVERN_REGISTRY", store_->path().c_str(), 1);
    }
    static void TearDownTestSuite() { delete store_; }
    void SetUp() override { ASSERT_EQ(ERROR_SUCCESS, key_.create(HKEY_LOCAL_MACHINE, servertree::kRootKey)); }
    void put(const char* name, DWORD type, const std::vector<BYTE>& data) {
        ASSERT_EQ(ERROR_SUCCESS, key_.set(name, type, data.data(), data.size()));
    }

    static talvern::test::TempDir* store_;
    Key key_;
};
talvern::test::TempDir* ServerTreeReaders::store_ = nullptr;

// One stored value and what readNumber should make of it; `value` is compared just for Ok and
// OutOfRange.
struct NumberCase {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    Status status;
    std::uint32_t value;
};

TEST_F(ServerTreeReaders, NumbersByTypeSizeAndRange) {
    const Value& port = servertree::row("", "TCP Port");
    // The data is little-endian: {0x50, 0} is 80, and {0, 0, 1, 0} is 65536, one more than the
    // highest port. Empty binary data reads as 0 with Ok, which is different from a missing value.
    const NumberCase cases[] = {
        {"dword", REG_DWORD, {0x90, 0x1f, 0, 0}, Status::Ok, 8080},
        {"short binary is zero-extended", REG_BINARY, {0x50, 0}, Status::Ok, 80},
        {"empty binary", REG_BINARY, {}, Status::Ok, 0},
        {"five bytes", REG_BINARY, {1, 2, 3, 4, 5}, Status::TooLong, 0},
        {"a text", REG_SZ, {'8', '0', 0}, Status::WrongType, 0},
        {"beyond the range", REG_DWORD, {0, 0, 1, 0}, Status::OutOfRange, 65536},
    };
    for (const NumberCase& c : cases) {
        put("TCP Port", c.type, c.data);
        std::uint32_t n = 0;
        EXPECT_EQ(c.status, servertree::readNumber(key_.get(), port, n)) << c.what;
        // An out-of-range number is still handed to the caller, so it is checked as well; after
        // the other failures the output is left unchecked.
        if (c.status == Status::Ok || c.status == Status::OutOfRange) {
            EXPECT_EQ(c.value, n) << c.what;
        }
    }
    // With the value gone, readNumber reports Missing and leaves the choice to its caller, whereas
    // numberOr turns the same failure into the fallback it was given.
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValue(key_.get(), "TCP Port"));
    std::uint32_t n = 0;
    EXPECT_EQ(Status::Missing, servertree::readNumber(key_.get(), port, n));
    EXPECT_EQ(1234u, servertree::numberOr(HKEY_LOCAL_MACHINE, port, 1234));
}

struct TextCase {
    const char* what;
    DWORD type;
    std::string data;
    Status status;
};

TEST_F(ServerTreeReaders, TextsByTypeAndLength) {
    const Value& admin = servertree::row("", "ServerAdmin");
    // The limit counts the text without its terminator: 1,023 letters plus a NUL pass, and one
    // more letter gives TooLong. Data without a terminator is accepted, but REG_EXPAND_SZ is not,
    // although it holds text too.
    const TextCase cases[] = {
        {"text", REG_SZ, std::string("root@here") + '\0', Status::Ok},
        {"without its end", REG_SZ, "root@here", Status::Ok},
        {"1,023 bytes", REG_SZ, std::string(1023, 'a') + '\0', Status::Ok},
        {"1,024 bytes", REG_SZ, std::string(1024, 'a') + '\0', Status::TooLong},
        {"expandable text", REG_EXPAND_SZ, std::string("a") + '\0', Status::WrongType},
        {"a number", REG_DWORD, std::string(4, '\1'), Status::WrongType},
    };
    for (const TextCase& c : cases) {
        put("ServerAdmin", c.type, std::vector<BYTE>(c.data.begin(), c.data.end()));
        std::string out;
        EXPECT_EQ(c.status, servertree::readText(key_.get(), admin, out)) << c.what;
        if (c.status == Status::Ok) {
            // The expected text is the data without its trailing NULs, so the cases with and
            // without a terminator both expect "root@here".
            std::string want = c.data;
            while (!want.empty() && want.back() == 0) want.pop_back();
            EXPECT_EQ(want, out) << c.what;
        }
    }
    put("ServerAdmin", REG_SZ, {'x', 0});
    EXPECT_EQ("x", servertree::textOr(HKEY_LOCAL_MACHINE, admin, "fallback"));
    ASSERT_EQ(ERROR_SUCCESS, RegDeleteValue(key_.get(), "ServerAdmin"));
    EXPECT_EQ("fallback", servertree::textOr(HKEY_LOCAL_MACHINE, admin, "fallback"));
}

TEST_F(ServerTreeReaders, MultiTexts) {
    // This row is made up for the test and is not in the table, which works because the readers
    // take the row as an argument.
    const Value list{"", "Names", Type::MultiText, servertree::Need::Optional};
    // Each NUL is appended as a single character, since a string literal would be cut at the first
    // one. The last NUL is the empty string that ends the list and must not come back as a third
    // element.
    const std::string raw = std::string("one") + '\0' + "two" + '\0' + '\0';
    put("Names", REG_MULTI_SZ, std::vector<BYTE>(raw.begin(), raw.end()));
    std::vector<std::string> out;
    EXPECT_EQ(Status::Ok, servertree::readMultiText(key_.get(), list, out));
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), out);
    put("Names", REG_SZ, {'a', 0});
    EXPECT_EQ(Status::WrongType, servertree::readMultiText(key_.get(), list, out));
}

}  // namespace
