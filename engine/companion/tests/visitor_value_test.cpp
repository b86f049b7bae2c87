// The companion engine takes a visitor's value as text as the main one does:
// every tag of its build, its own among them, given the value in every
// attribute in every way a page writes one, runs none of the value's tags.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/memory.h"
#include "engine/core/odbc_pool.h"
#include "engine/core/profile.h"
#include "engine/core/resolver.h"
#include "engine/core/tags.h"
#include "engine/core/tests/support.h"
#include "engine/entry/tests/visitor_table.h"
#include "engine/tags-data/tests/odbc_support.h"

namespace vexil::companion {
namespace {

class CompanionVisitor : public ::testing::Test {
protected:
    vexil::test::TempDir dir;
    void SetUp() override {
        data::test::Sqlite("drop table if exists hits; create table hits(what text);");
        // A kept connection read the table as it was.
        OdbcPoolDrain();
    }
    // What a fresh request holding the visitor's value v sees: the page's
    // output and its text variables.
    std::string Run(const std::string& page, const std::string& value) {
        vexil::test::Store request;
        block_add(request, "i_path", dir.file("page.vx").c_str());
        block_add(request, "v", value.c_str());
        char* output = nullptr;
        {
            RequestBudget budget;
            ResolveVexil(request, page.c_str(), &output);
        }
        std::string seen = output ? output : "";
        MemFree(output);
        Block* cursor = request;
        char* name = nullptr;
        char* text = nullptr;
        while (block_next(&cursor, &name, &text))
            if (block_kind(request, name) == ValueKind::Text) seen += std::string(" ") + name + "=" + text;
        return seen;
    }
    std::string Marks(const std::string& seen, bool table) {
        return vexil::Marks(seen, table, dir.file("pwn.vx"));
    }
};

// The page's own tags leave the marks: the test can see a run.
TEST_F(CompanionVisitor, ThePagesOwnTagsLeaveTheirMarks) {
    ASSERT_EQ(Profile().tagBuild, static_cast<unsigned>(VEXIL_BUILD_COMPANION));
    EXPECT_EQ(Marks(Run(std::string(kMath) + kInsert + kWrite, ""), true), " iMath vexil iFile");
}

TEST_F(CompanionVisitor, RunsInNoAttributeOfAnyTag) {
    const std::set<std::string> names = AttributeNames(VEXIL_ENGINE_SOURCE);
    ASSERT_GT(names.size(), 100u);
    const int tags = ExpectNoTagRunsTheValue(
        names, [&](const std::string& page, const std::string& value) { return Run(page, value); },
        [&](const std::string& seen, bool table) { return Marks(seen, table); });
    // The companion's build has fewer tags than the main one's, its own among them.
    EXPECT_GT(tags, 150);
    for (const char* own : {"ipersist", "icleanwp", "iping", "ijoy"}) {
        std::string name = own;
        EXPECT_NE(LookupTag(name.data()), 0) << own;
    }
}

}  // namespace
}  // namespace vexil::companion
