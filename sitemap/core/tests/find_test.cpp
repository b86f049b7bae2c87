#include <gtest/gtest.h>

#include "sitemap/core/find.h"

using namespace lorvish;

namespace {

// root -> a.html (-> deep chain of six levels), b.html "Beta", B.HTML again
std::unique_ptr<CNode> tree() {
    auto root = std::make_unique<CNode>();
    root->SetUrl("http://h/index.html", nullptr);
    CNode* a = root->AddChild("a.html", std::string("Alpha"));
    CNode* level = a;
    for (int i = 1; i <= 6; ++i) level = level->AddChild("d" + std::to_string(i) + ".html");
    root->AddChild("b.html", std::string("Beta"))->addFlags(kError);
    root->AddChild("b.html", std::string("beta again"));
    return root;
}

TEST(Find, WalkAndMatches) {
    auto root = tree();
    struct Case {
        const char* pattern;
        int field;
        bool matchCase;
        std::uint32_t required;
        bool skipFirst;
        int matches;
        int examined;
    };
    const Case cases[] = {
        // root and four levels below it (a, d1, d2, d3), and one b.html: the second has the same key
        {"", 4, false, 0, false, 6, 6},     {"beta", 3, false, 0, false, 1, 6},
        {"beta", 3, true, 0, false, 0, 6},  {"", 4, false, kError, false, 1, 6},
        {"index", 4, false, 0, true, 0, 5},
    };
    for (const Case& c : cases) {
        FindRequest r;
        r.pattern = c.pattern, r.field = c.field, r.matchCase = c.matchCase;
        r.requiredFlags = c.required, r.skipFirst = c.skipFirst;
        int matches = 0, examined = 0;
        r.found = [&](const FindMatch&) { ++matches; };
        EXPECT_EQ(FindInTree(*root, r, &examined), 0) << c.pattern;
        EXPECT_EQ(matches, c.matches) << c.pattern << " " << c.field;
        EXPECT_EQ(examined, c.examined) << c.pattern << " " << c.field;
    }
}

TEST(Find, EndsEarlyOrOnAnUnknownField) {
    auto root = tree();
    FindRequest r;
    int seen = 0;
    r.progress = [&](const std::string&) { return ++seen == 3 ? 1 : 0; };
    int count = 0;
    EXPECT_EQ(FindInTree(*root, r, &count), -1);
    EXPECT_EQ(count, 3);
    FindRequest bad;
    bad.field = 9;
    EXPECT_EQ(FindInTree(*root, bad), 0);
}

}  // namespace
