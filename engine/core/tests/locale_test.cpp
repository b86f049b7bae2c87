// Names and numbers read the same whatever locale the host process set.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/tests/support.h"
#include "platform/testsupport/test_locale.h"
#include "platform/text/ascii.h"

namespace vexil {
namespace {

TEST(Locale, DirectivesAndNamesUnderTurkish) {
    // Made before the locale changes, so it is already in place on each way out of the test, the
    // skip included.
    ascii::testing::LocaleGuard guard;
    if (!ascii::testing::useLocale("tr_TR")) GTEST_SKIP() << "no tr_TR locale";
    test::Store store;
    char* out = nullptr;
    struct Case {
        const char* text;
        const char* name;
        const char* want;
    } cases[] = {
        {"T alias=one", "ALIAS", "one"},
        {"T ALIAS=two", "alias", "two"},
        {"T limit=3", "LIMIT", "3"},
        {"T LIMIT=4", "limit", "4"},
    };
    for (const Case& c : cases) {
        // Stops at the first failed lookup, because out would then not hold this case's value.
        ASSERT_EQ(GetDirective(c.text, store, c.name, &out, "none", nullptr), 1) << c.text;
        EXPECT_STREQ(out, c.want) << c.text;
    }
    EmptyE(&out);
    EXPECT_EQ(ServerKindOf("isapi"), 2);
    EXPECT_EQ(ServerKindOf("cgiapi"), 4);
    // Width 5 less the two letters of ab leaves three pad characters, put in front for right.
    ASSERT_EQ(JustifyText(store, "ab", &out, "5", "right", "."), 1);
    EXPECT_STREQ(out, "...ab");
    EmptyE(&out);
}

// German writes the decimal sign as a comma. A locale-bound parser would stop 0.5 at the point and
// read 0, and would read 0,5 as a half, turning both of the first two results round.
TEST(Locale, NumbersUnderGerman) {
    ascii::testing::LocaleGuard guard;
    if (!ascii::testing::useLocale("de_DE")) GTEST_SKIP() << "no de_DE locale";
    EXPECT_EQ(IsTrueSetting("0.5"), 1);
    EXPECT_EQ(IsTrueSetting("0,5"), 0);
    EXPECT_EQ(IsTrueSetting("0.0"), 0);
}

TEST(TruthRule, DecimalNumbersOnly) {
    // The C library's strtod would read nan, inf and 0x10 as values other than zero; here they
    // count as off.
    for (const char* off : {"nan", "inf", "-inf", "0x10", "0e5", "+0", " 0.000"})
        EXPECT_EQ(IsTrueSetting(off), 0) << off;
    // A leading blank or sign, a missing digit before the point and trailing letters do not stop a
    // number from counting.
    for (const char* on : {" 2", "-1", "0.001", "1e3", "5x", "+.5"}) EXPECT_EQ(IsTrueSetting(on), 1) << on;
    // Texts that begin with digits read as their decimal value does.
    for (const char* digits : {"00", "007", "0abc", "9abc", "000e7", "0.0e9", "0.5e1", "0e-1", "5 ", "0 1",
                               "0-1", "12345678901234567890123456789012345678901234567890",
                               "0000000000000000000000001", "0E5", "2E-400", "0.", "0x1"})
        EXPECT_EQ(IsTrueSetting(digits), ascii::leadingDecimal(digits) != 0.0 ? 1 : 0) << digits;
}

}  // namespace
}  // namespace vexil
