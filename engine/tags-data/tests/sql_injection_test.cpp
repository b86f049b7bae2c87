// Request values against every way a page writes SQL, over the SQLite driver.
#include <gtest/gtest.h>

#include <string>

#include "engine/tags-data/tests/injection_table.h"
#include "engine/tags-data/tests/odbc_support.h"

namespace vexil::data::test {
namespace {

using Injection = OdbcTest;

TEST_F(Injection, NoValueChangesWhatAPageStatementDoes) {
    Sqlite(kInjectionSchema);
    block_revise(store, "i_path", (OdbcFolder() + "/page.vx").c_str());
    for (const InjectionCase& c : InjectionCases("shop"))
        EXPECT_PRED2(InjectionHeld, c, InjectionOutcome(store, c)) << c.page << "\n  n=" << c.value;
    EXPECT_EQ(Sqlite("select count(*) from items"), "3");
}

}  // namespace
}  // namespace vexil::data::test
