#include <gtest/gtest.h>

#include "sitemap/core/document.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;

namespace {

// Trees of links that are not checked (external checking off): no peer needed.
TEST(Document, StartupTreeIsKeptAndShownAgain) {
    test::Scratch s;
    VerifyContext c;
    c.settings.OutBound = 0;
    StartState state;
    {
        LinkTreeDocument empty(c, state);
        EXPECT_TRUE(empty.OnNewDocument());
        EXPECT_EQ(empty.GetRoot(), nullptr);
    }
    LinkTreeDocument doc(c, state);
    state.pending = "http://www.b.example/a/";
    ASSERT_TRUE(doc.OnNewDocument());
    CNode* startup = doc.GetRoot();
    ASSERT_NE(startup, nullptr);
    EXPECT_EQ(startup, state.startupTree.get());
    EXPECT_EQ(doc.title(), "http://www.b.example/a/");
    EXPECT_EQ(state.buffer, "http://www.b.example/a/");
    EXPECT_FALSE(state.pending);
    EXPECT_FALSE(state.busy);
    EXPECT_EQ(startup->flags(), kExternal | kNotVerified);

    state.pending = "http://www.c.example/";
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_NE(doc.GetRoot(), startup);
    EXPECT_EQ(state.previous, "http://www.b.example/a/");
    EXPECT_EQ(state.current, "http://www.c.example/");

    // An empty start URL shows the startup tree again; freeing the document leaves it.
    state.pending = "";
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.GetRoot(), startup);
    doc.DeleteContents();
    EXPECT_EQ(state.startupTree.get(), startup);
    const auto recent = RecentFileList();
    ASSERT_GE(recent.size(), 2u);
}

TEST(Document, StoppedRootParseBuildsNoTree) {
    test::Scratch s;
    std::atomic<bool> stop{true};
    VerifyContext c;
    c.settings.OutBound = 0;
    c.stop = &stop;
    StartState state;
    state.pending = "http://www.b.example/";
    LinkTreeDocument doc(c, state);
    EXPECT_FALSE(doc.OnNewDocument());
    EXPECT_EQ(doc.GetRoot(), nullptr);
    EXPECT_FALSE(state.busy);
    EXPECT_FALSE(state.startupTree);
}

}  // namespace
