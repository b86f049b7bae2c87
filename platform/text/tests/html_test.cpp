// Text written into HTML, with and without the apostrophe.
#include <gtest/gtest.h>

#include "platform/text/html.h"

namespace {

struct Case {
    const char* in;
    bool apostrophe;
    const char* out;
};

TEST(HtmlEscape, MarkupQuotesAndEntities) {
    // An ampersand that already begins an entity is escaped again. With the flag false, the
    // apostrophe passes through while double quotes and ampersands are still replaced.
    const Case cases[] = {
        {"plain", true, "plain"},
        {"<a href=\"x\">&amp;</a>", true, "&lt;a href=&quot;x&quot;&gt;&amp;amp;&lt;/a&gt;"},
        {"it's", true, "it&#39;s"},
        {"it's", false, "it's"},
        {"\"q\" & 'a'", false, "&quot;q&quot; &amp; 'a'"},
        {"", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, markup::escape(c.in, c.apostrophe)) << c.in;
}

}  // namespace
