// Form-field validation with the real date test of the date tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/requests.h"
#include "engine/core/tests/support.h"
#include "engine/tags-data/dates.h"

namespace vexil {
namespace {

// One form field with one rule, and what validation should make of them.
struct Case {
    const char* rule;      // rule field name
    const char* ruleText;  // its value
    const char* value;     // base field value, null for no base field
    bool passes;
    const char* written;  // base field afterwards, null when unchanged
};

// Validation takes its date test through a hook. The fixture installs IsDate before each test, so
// the date rows run against the real calendar check.
class Validation : public ::testing::Test {
protected:
    void SetUp() override { SetDateCheck(IsDate); }
};

// Passing rows also show how the stored value is normalised, such as " 42 " to 42 or 31-12-99 to
// 1999-12-31. A value of blanks passes the integer rule and becomes empty, but a value that was
// empty from the start fails it. A failing value may still be rewritten: 2-30-1999 is refused, yet
// its separators become slashes.
TEST_F(Validation, RuleTable) {
    const std::vector<Case> cases = {
        {"age_integer", "Bad age", " 42 ", true, "42"},
        {"age_integer", "Bad age", "4x2", false, nullptr},
        {"age_integer", "Bad age", "-7", true, "-7"},
        {"age_integer", "Bad age", "   ", true, ""},
        {"age_integer", "Bad age", "", false, ""},
        {"x_float", "bad", " 2.5e1 ", true, "2.5e1"},
        {"x_float", "bad", "2.5x", false, nullptr},
        {"x_float", "bad", "  ", true, ""},
        {"x_positive", "bad", "  ", true, ""},
        {"x_negative", "bad", "  ", true, ""},
        {"x_positive", "bad", "-1", false, nullptr},
        {"x_negative", "bad", "-1", true, "-1"},
        {"n_range", "min=18 max=99", "18", true, "18"},
        {"n_range", "MIN = 18 max=99", "17", false, nullptr},
        {"n_range", "min=18 max=99", "100", false, nullptr},
        {"n_range", "max=5", "-100", true, "-100"},
        {"r_required", "need it", " ", false, " "},
        {"r_required", "need it", "a", true, "a"},
        {"r_required", "need it", nullptr, false, ""},
        {"t_timetime", "bad", "7", true, "7"},
        {"t_timetime", "bad", "abc", true, "abc"},
        {"t_timetime", "bad", "", true, ""},
        {"t_timetime", "bad", "24:00:00", false, "24:00:00"},
        {"t_timetime", "bad", "23:59:60", false, "23:59:60"},
        {"d_date", "bad", "12-31-1999", true, "12/31/1999"},
        {"d_date", "bad", "2-30-1999", false, "2/30/1999"},
        {"e_eurodate", "bad", "31-12-99", true, "1999-12-31"},
        {"e_eurodate", "bad", "31/12/2005", true, "2005-12-31"},
        {"e_eurodate", "bad", "31/02/2005", false, nullptr},
        {"p_postal", "bad", "12345", true, "12345"},
        {"p_postal", "bad", " 123 45 ", true, "12345"},
        {"p_postal", "bad", "K1A 0B1", true, "K1A0B1"},
        {"p_postal", "bad", "1234", false, nullptr},
        {"p_postal", "bad", "K1A0B", false, nullptr},
        {"f_naphone", "bad", "1 (613) 555-1234", true, "6135551234"},
        {"f_naphone", "bad", "16135551234", true, "6135551234"},
        {"f_naphone", "bad", "555-1234", false, nullptr},
        {"c_ccnum", "bad", "4111 1111 1111 1111", true, "4111111111111111"},
        {"c_ccnum", "bad", "6111 1111 1111 1111", false, nullptr},
        {"c_ccnum", "bad", "341111111111111", true, "341111111111111"},
        {"l_lenrange", "min=2 max=3", " abcd ", false, nullptr},
        {"l_lenrange", "min=2 max=3", " abc ", true, "abc"},
        {"u_unpad", "bad", "  a b  ", true, "a b"},
        {"u_unpad", "bad", "", true, ""},
        {"q_escsq", "bad", "O'Brien", true, "O''Brien"},
        {"s_nosql", "bad", "x; Select * from t", false, "x; Select * from t"},
        {"s_nosql", "bad", "a selection", true, "a selection"},
        {"s_nosql", "bad", "EXECUTE", false, "EXECUTE"},
        {"a_b_integer", "bad", "9", true, "9"},
    };
    for (const Case& c : cases) {
        // A new store for each row keeps the failure message and fields of one row out of the
        // next.
        test::Store store;
        std::string rule = c.rule;
        // The base field is everything before the last underscore, so a_b_integer checks a_b and
        // not a.
        std::string base = rule.substr(0, rule.rfind('_'));
        // A null value leaves the base field out of the store altogether, which is not the same as
        // adding it empty.
        if (c.value) block_add(store, base.c_str(), c.value);
        block_add(store, c.rule, c.ruleText);
        // The call returns 1 even when a rule fails; the verdict is in i_priv_newcontent.
        EXPECT_EQ(ValidateFormFields(store), 1);
        const char* failure = block_find(store, "i_priv_newcontent");
        // The two range rules need their own value for min and max, so their failures carry fixed
        // messages. For the other rules the value of the rule field is itself the message.
        std::string expected =
            !c.passes ? (rule.ends_with("_range") && !rule.ends_with("_lenrange") ? "Value Out of Range"
                         : rule.ends_with("_lenrange") ? "Value Length Out of Range"
                                                       : c.ruleText)
                      : "";
        EXPECT_EQ(std::string(failure ? failure : ""), expected)
            << c.rule << " [" << (c.value ? c.value : "-") << "]";
        // The marker tells a field that does not exist from an empty one. The required rule on a
        // missing field must leave it present and empty.
        std::string after = IsBlock(store, base.c_str()) ? block_find(store, base.c_str()) : "(absent)";
        // A null in the written column falls back to the value put in, so the row then asserts
        // that the field was left alone.
        std::string wanted = c.written ? c.written : (c.value ? c.value : "(absent)");
        EXPECT_EQ(after, wanted) << c.rule << " [" << (c.value ? c.value : "-") << "]";
    }
}

// Both integer rules fail here, and the message of the one added later is kept. start_time looks
// like a rule on a field named start, but it must not replace that message.
TEST_F(Validation, TheLaterFailureWinsAndAStartTimeIsNoRule) {
    test::Store store;
    block_add(store, "a", "x");
    block_add(store, "a_integer", "first");
    block_add(store, "b", "y");
    block_add(store, "b_integer", "second");
    block_add(store, "start_time", "whatever");
    ValidateFormFields(store);
    EXPECT_STREQ(block_find(store, "i_priv_newcontent"), "second");
    // With both fields corrected, a second run on the same store must remove the old message, not
    // just refrain from writing a new one.
    block_revise(store, "a", "1");
    block_revise(store, "b", "2");
    ValidateFormFields(store);
    EXPECT_FALSE(IsBlock(store, "i_priv_newcontent"));
}

}  // namespace
}  // namespace vexil
