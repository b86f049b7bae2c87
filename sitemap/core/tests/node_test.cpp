/*
 * Checks how a CNode takes its URL apart against a parent, how nodes form a tree, what copies
 * share with the page they were taken from, and when a fetched body is deleted. Nodes get their
 * URL from SetUrl or from AddChild, which resolves a link against the node it is called on.
 * CopyFrom makes a node show another's content and share its children until OwnChildren is called
 * or the page's children are cleared, while Clone builds a separate node. The body tests work on
 * real files, as what counts there is whether the file still exists.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "sitemap/core/node.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;

namespace {

// The caller owns the node and must keep it alive while children made with it as parent are in
// use.
std::unique_ptr<CNode> under(const std::string& parentUrl) {
    auto p = std::make_unique<CNode>();
    p->SetUrl(parentUrl, nullptr);
    return p;
}

// One link text with the parts expected of it. A null file, query or anchor stands for a part that
// is absent, which is not the same as an empty one.
struct UrlCase {
    const char* parent;  // null: no parent
    const char* text;
    const char* url;
    const char* directory;
    const char* file;  // null: none
    const char* query;
    const char* anchor;
    bool error;
};

TEST(NodeUrl, PartsAndComposition) {
    // The url column leaves the fragment out; it appears only as the anchor. A relative path
    // starts from the parent's folder, so ../img/a.gif from /a/b/ gives /a/img/a.gif, while the
    // absolute /../x stays as written. A text of only "?" or "#" parts keeps the parent's file,
    // and a blank one gives the parent's folder. //k/z takes the parent's scheme but not its port
    // 81. Ports 0 and 99999 are errors, an empty port is simply dropped.
    const UrlCase cases[] = {
        {nullptr, "HTTP://Host:8080", "HTTP://Host:8080/", "/", nullptr, nullptr, nullptr, false},
        {nullptr, "http://h/a/b.html", "http://h/a/b.html", "/a/", "b.html", nullptr, nullptr, false},
        {"http://h/a/b/", "../img/a.gif", "http://h/a/img/a.gif", "/a/img/", "a.gif", nullptr, nullptr,
         false},
        {"http://h/a/b.html", "#n", "http://h/a/b.html", "/a/", "b.html", nullptr, "n", false},
        {"http://h/a/b.html", "?x", "http://h/a/b.html?x", "/a/", "b.html", "x", nullptr, false},
        // The fragment ends the URL wherever it stands: it is never part of the query.
        {"http://h/a/", "a.html?q#x", "http://h/a/a.html?q", "/a/", "a.html", "q", "x", false},
        {"http://h/a/b.html", "?q=1#x", "http://h/a/b.html?q=1", "/a/", "b.html", "q=1", "x", false},
        {nullptr, "http://k#top", "http://k/", "/", nullptr, nullptr, "top", false},
        {nullptr, "http://k:81#top", "http://k:81/", "/", nullptr, nullptr, "top", false},
        {"http://h/a/", "a.html#x?q", "http://h/a/a.html", "/a/", "a.html", nullptr, "x?q", false},
        {"http://h/a/", "/../x", "http://h/../x", "/../", "x", nullptr, nullptr, false},
        {"http://h/a/b/", "./", "http://h/a/b/", "/a/b/", nullptr, nullptr, nullptr, false},
        {"http://h/a/b/c.html", " ", "http://h/a/b/", "/a/b/", nullptr, nullptr, nullptr, false},
        {"http://h:81/a/", "//k/z", "http://k/z", "/", "z", nullptr, nullptr, false},
        {"http://h:81/a/", "b/c", "http://h:81/a/b/c", "/a/b/", "c", nullptr, nullptr, false},
        {"http://h/a/", "q.cgi?u=/x/y", "http://h/a/q.cgi?u=/x/y", "/a/", "q.cgi", "u=/x/y", nullptr, false},
        // A blank inside a link is kept, escaped; white space around it and
        // line breaks inside it are not part of it.
        {"http://h/a/", "x.html trailing words", "http://h/a/x.html%20trailing%20words", "/a/",
         "x.html%20trailing%20words", nullptr, nullptr, false},
        {"http://h/a/", "  Desktop Integration.html \n", "http://h/a/Desktop%20Integration.html", "/a/",
         "Desktop%20Integration.html", nullptr, nullptr, false},
        {"http://h/a/", "sub dir/p\n.html?a b#c d", "http://h/a/sub%20dir/p.html?a%20b", "/a/sub%20dir/",
         "p.html", "a%20b", "c d", false},
        {nullptr, "a.html", "", "/", "a.html", nullptr, nullptr, true},
        {nullptr, "", "", "/", nullptr, nullptr, nullptr, true},
        {nullptr, "http://h:99999/x", "", "/", "x", nullptr, nullptr, true},
        {"http://h:81/a/", "http://k:0/x", "", "/", "x", nullptr, nullptr, true},
        {nullptr, "http://k:/x", "http://k/x", "/", "x", nullptr, nullptr, false},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(std::string(c.parent ? c.parent : "-") + " + " + c.text);
        auto parent = c.parent ? under(c.parent) : nullptr;
        CNode n;
        n.SetUrl(c.text, parent.get());
        EXPECT_EQ(n.url(), c.url);
        EXPECT_EQ(n.directory(), c.directory);
        // The marker keeps an absent part distinct from an empty string, which a plain
        // value_or("") would hide.
        EXPECT_EQ(n.file().value_or("<none>"), c.file ? c.file : "<none>");
        EXPECT_EQ(n.query().value_or("<none>"), c.query ? c.query : "<none>");
        EXPECT_EQ(n.anchor().value_or("<none>"), c.anchor ? c.anchor : "<none>");
        // Only the error bit is compared, so other flags do not matter here.
        EXPECT_EQ((n.flags() & kError) != 0, c.error);
        // A failed parse leaves the url empty, yet directory and file are still filled in from the
        // text, as the error cases expect.
        EXPECT_EQ(n.statusText(), c.error ? kCouldNotParse : "");
        // The link text stays exactly as given, with the blanks and line breaks that the url
        // loses.
        EXPECT_EQ(n.linkText(), c.text);
    }
}

TEST(NodeUrl, AddressSchemes) {
    // These links are not resolved against the parent, although one is passed. The scheme comes
    // out in lower case, and telnet drops the user before the @.
    const std::pair<const char*, const char*> cases[] = {
        {"mailto:someone@example.org", "mailto:someone@example.org"},
        {"NNTP:comp.lang", "nntp:comp.lang"},
        {"news:alt.test", "news:alt.test"},
        {"telnet:u@h", "telnet:h"},
        {"telnet:h", "telnet:h"},
    };
    auto parent = under("http://h/a/");
    for (const auto& [text, url] : cases) {
        CNode n;
        n.SetUrl(text, parent.get());
        EXPECT_EQ(n.url(), url) << text;
        EXPECT_TRUE(n.directory().empty()) << text;
    }
}

TEST(NodeTree, ChildrenKeysAndClones) {
    auto root = under("http://h/a/index.html");
    // The tree owns the child; the pointer is only borrowed. b.html replaces index.html, the last
    // part of the parent's URL.
    CNode* one = root->AddChild("b.html", std::string("B"));
    CNode* two = root->AddChild("b.html#top");
    EXPECT_EQ(root->childCount(), 2);
    EXPECT_EQ(one->parent(), root.get());
    EXPECT_EQ(one->label().value_or(""), "B");
    // The two links differ only in their fragment, which url() leaves out and GetFullUrl puts
    // back.
    EXPECT_EQ(one->url(), two->url());
    EXPECT_EQ(two->GetFullUrl(), "http://h/a/b.html#top");
    // The key is the node's URL with its parent's URL straight after it, so one page linked from
    // two pages has two keys.
    EXPECT_EQ(one->GetUniqueKey(), "http://h/a/b.htmlhttp://h/a/index.html");
    EXPECT_EQ(one->GetPath(), "/a/b.html");

    root->setTitle(std::string("T"));
    root->setKind(kHtml);
    auto deep = root->Clone(true);
    EXPECT_EQ(deep->childCount(), 2);
    // Cloned children must point to the clone. With the old parent they would refer to a tree that
    // may be freed first.
    EXPECT_EQ(deep->firstChild()->parent(), deep.get());
    EXPECT_EQ(deep->title().value_or(""), "T");
    // Without its children the clone counts as a page not yet read: the kind goes back to unknown
    // and the title is gone.
    auto shallow = root->Clone(false);
    EXPECT_EQ(shallow->childCount(), 0);
    EXPECT_EQ(shallow->kind(), kUnknown);
    EXPECT_FALSE(shallow->title());
}

// A parsed page with two links and a copy of it elsewhere in the tree.
struct PageAndCopy {
    // Members are initialised in the order they are declared, so root has to stand before the two
    // pointers taken from it.
    std::unique_ptr<CNode> root = under("http://h/index.html");
    CNode* page = root->AddChild("a.html");
    // The copy sits one level deeper, below b.html, and its fragment makes it look for an anchor
    // name on the page.
    CNode* copy = root->AddChild("b.html")->AddChild("a.html#top");
    PageAndCopy() {
        page->AddChild("x.html");
        page->AddChild("y.html");
        page->addAnchorName("Top");
        page->setParsed(true);
        // The links and the anchor name must be on the page by now, because names added after the
        // copy do not reach it.
        copy->CopyFrom(*page);
        copy->setParsed(true);
    }
};

TEST(NodeCopies, ShareTheirPagesChildrenUntilTheyOwnThem) {
    PageAndCopy t;
    EXPECT_TRUE(t.copy->sharesChildren());
    // The very same node is expected, not an equal one: nothing was duplicated by the copy.
    EXPECT_EQ(t.copy->firstChild(), t.page->firstChild());
    EXPECT_EQ(t.copy->childCount(), 2);
    EXPECT_EQ(t.copy->flags() & kError, 0u) << "its anchor is among the page's names, in other case";
    // The index finds the page, never its copy.
    EXPECT_EQ(t.root->index().find("http://h/a.html", nullptr), t.page);
    EXPECT_EQ(t.root->index().find("http://H/a.html", nullptr), nullptr) << "keys are normalised URLs";
    // NormalUrl puts the host in lower case, which find does not do itself. Callers must normalise
    // a URL before they look it up.
    EXPECT_EQ(t.root->index().find(NormalUrl("http://H/a.html"), nullptr), t.page);
    EXPECT_EQ(t.root->index().find("http://h/A.html", nullptr), nullptr) << "paths keep their case";

    // From here the copy has nodes of its own, in the same order and with itself as parent, and
    // its tie to the page is cut.
    t.copy->OwnChildren();
    EXPECT_FALSE(t.copy->sharesChildren());
    ASSERT_EQ(t.copy->childCount(), 2);
    EXPECT_NE(t.copy->firstChild(), t.page->firstChild());
    EXPECT_EQ(t.copy->firstChild()->parent(), t.copy);
    EXPECT_EQ(t.copy->firstChild()->nextSibling()->url(), "http://h/y.html");
    EXPECT_EQ(t.copy->equalNode(), nullptr);
}

TEST(NodeCopies, WhatOneLearnsAfterTheCopyStaysItsOwn) {
    PageAndCopy t;
    t.page->setTitle(std::string("Page A"));
    t.page->setContentType(std::string("text/html"));
    t.page->setLocalFile("/docs/a.html");
    // The third value is the size, read back below as 120.
    t.page->setFileStatus({false, true, 120, 1000});
    // A second copy, taken after these settings, so it starts with all of them; t.copy was made in
    // the constructor, before them.
    CNode* later = t.root->AddChild("a.html#Top");
    later->CopyFrom(*t.page);
    EXPECT_EQ(later->title().value_or(""), "Page A");
    EXPECT_EQ(later->localFile(), "/docs/a.html");
    EXPECT_EQ(later->fileStatus().size, 120u);
    EXPECT_TRUE(later->hasAnchorName("top"));

    // The copy verified again finds the file changed; the page still shows what it read.
    later->setLocalFile("/docs/moved.html");
    later->setFileStatus({false, true, 99, 2000});
    later->setContentType(std::string("text/plain"));
    EXPECT_EQ(t.page->localFile(), "/docs/a.html");
    EXPECT_EQ(t.page->fileStatus().size, 120u);
    EXPECT_EQ(t.page->contentType().value_or(""), "text/html");
    EXPECT_EQ(later->title().value_or(""), "Page A") << "what was not changed stays";
    EXPECT_TRUE(later->hasAnchorName("Top"));

    // The page parsed again learns more; its copies keep what they took.
    t.page->setTitle(std::string("Page A, new"));
    t.page->addAnchorName("more");
    EXPECT_EQ(later->title().value_or(""), "Page A");
    EXPECT_FALSE(later->hasAnchorName("more"));
    // The earlier copy took its names before "more" was added, so it does not have it either.
    EXPECT_FALSE(t.copy->hasAnchorName("more"));
    EXPECT_TRUE(t.page->hasAnchorName("MORE"));

    // A shallow copy knows the file, not the document.
    auto shallow = t.page->Clone(false);
    // What describes the file comes along; title, anchor names and the mark of a read document do
    // not.
    EXPECT_EQ(shallow->localFile(), "/docs/a.html");
    EXPECT_EQ(shallow->contentType().value_or(""), "text/html");
    EXPECT_FALSE(shallow->title());
    EXPECT_FALSE(shallow->documentRead());
    EXPECT_TRUE(shallow->anchorNames().empty());
}

TEST(NodeCopies, KeepWhatTheyShowWhenTheirPageGoes) {
    for (const bool reparsed : {true, false}) {
        SCOPED_TRACE(reparsed ? "page parsed again" : "page freed");
        PageAndCopy t;
        CNode* second = t.root->AddChild("a.html");
        // Taken from the copy, not from the page, yet the children it shows are the page's own.
        // The page must therefore know this copy too when its children go.
        second->CopyFrom(*t.copy);  // a copy of a copy shares the page's children
        EXPECT_EQ(second->firstChild(), t.page->firstChild());
        if (reparsed)
            t.page->clearChildren();
        else
            t.root->clearChildren();  // the page and its copies with it, in any order
        // Here the copies were freed along with the root's children, so both pointers are dangling
        // and must not be used. What this case tests is that the clearing itself runs through.
        if (!reparsed) continue;
        // Before the page dropped its children, each copy was given its own set, so both still
        // show the two links.
        for (CNode* c : {t.copy, second}) {
            EXPECT_FALSE(c->sharesChildren());
            ASSERT_EQ(c->childCount(), 2);
            EXPECT_EQ(c->firstChild()->parent(), c);
            EXPECT_EQ(c->firstChild()->url(), "http://h/x.html");
        }
    }
}

TEST(NodeTree, ManyChildrenFreeWithoutDeepRecursion) {
    auto root = under("http://h/");
    // If each sibling freed the next by a nested call, 200000 of them could exhaust the stack.
    // Freeing must go through them in a loop.
    for (int i = 0; i < 200000; ++i) root->AddChild("a.html");
    root->Clear();
    EXPECT_EQ(root->childCount(), 0);
}

TEST(NodeBody, OnlyTheClientsBodyIsDeleted) {
    test::Scratch s;
    const std::string temp = s.file("temp");
    std::filesystem::create_directory(temp);
    const std::string inside = s.write("temp/doc.html", "x");
    // tempX begins with the same letters as temp but is another folder, which a plain comparison
    // of prefixes would miss.
    const std::string beside = s.write("tempX/doc.html", "x");
    const std::string victim = s.write("victim", "x");
    // The last path starts with the temp folder and leads out of it again to victim.
    for (const std::string& path : {inside, beside, temp + "/../victim"}) {
        CNode n;
        n.SetUrl("http://h/doc.html", nullptr);
        n.addFlags(kExternal);
        // Setting a local file only names it. Even the one inside temp stays after Clear, since
        // the node holds no BodyFile for it.
        n.setLocalFile(path);
        n.Clear();
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
    EXPECT_TRUE(std::filesystem::exists(victim));

    const std::string body = s.write("temp/lk0.html", "fetched");
    auto n = std::make_unique<CNode>();
    // The BodyFile is shared, and the file goes when its last holder does. Three nodes hold it
    // below: n, its clone and the node filled by CopyFrom.
    n->setBody(std::make_shared<BodyFile>(body));
    auto copy = n->Clone(true);
    CNode equalUrl;
    equalUrl.CopyFrom(*n);
    n->Clear();
    EXPECT_TRUE(std::filesystem::exists(body)) << "a clone still shows it";
    copy.reset();
    EXPECT_TRUE(std::filesystem::exists(body)) << "a copy of the parsed node still shows it";
    // The path comes from the shared body; setLocalFile was not called on any of these nodes.
    EXPECT_EQ(equalUrl.localFile(), body);
    // The last holder lets go here, and only now does the file disappear.
    equalUrl.Clear();
    EXPECT_FALSE(std::filesystem::exists(body));
}

}  // namespace
