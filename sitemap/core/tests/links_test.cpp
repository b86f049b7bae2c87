#include <gtest/gtest.h>

#include "sitemap/core/links.h"
#include "sitemap/core/tests/scratch.h"

using namespace lorvish;

namespace {

struct Child {
    const char* url;
    const char* label;  // null: none
    std::uint32_t flags;
    const char* method = nullptr;
};

struct Case {
    const char* name;
    const char* contentType;
    const char* html;
    std::vector<Child> children;
};

std::unique_ptr<CNode> page(const char* contentType) {
    auto n = std::make_unique<CNode>();
    n->SetUrl("http://h/a/b.html", nullptr);
    n->setKind(kHtml);
    n->setContentType(std::string(contentType));
    return n;
}

TEST(HtmlLinks, Children) {
    const Case cases[] = {
        {"anchor text in order", "text/html", "<a href=x>t<b>u</b>v</a>", {{"http://h/a/x", "tuv", 0}}},
        {"two links to one URL",
         "text/html",
         "<a href=x>1</a><a href=x>2</a>",
         {{"http://h/a/x", "1", 0}, {"http://h/a/x", "2", 0}}},
        {"ismap", "text/html", "<img src=m.gif ismap alt=M>", {{"http://h/a/m.gif", "M", 0x0104}}},
        {"image input",
         "text/html",
         "<form><input type=IMAGE src=i.gif value=go></form>",
         {{"http://h/a/i.gif", "go", 0x0004}}},
        {"frame",
         "text/html",
         "<frameset><frame src=f.html name=top></frameset>",
         {{"http://h/a/f.html", "top", 0x4000}}},
        {"background",
         "text/html",
         "<body background=bg.gif>",
         {{"http://h/a/bg.gif", "[background image]", 0x8000}}},
        {"area", "text/html", "<map><area href=r.html alt=R></map>", {{"http://h/a/r.html", "R", 0x1000}}},
        {"post form",
         "text/html",
         "<form action=/cgi/f method=post><input type=submit value=Send></form>",
         {{"http://h/cgi/f", "Send", 0, "post"}}},
        {"submit not a direct child",
         "text/html",
         "<form action=/cgi/f><p><input type=submit value=Send></p></form>",
         {{"http://h/cgi/f", nullptr, 0}}},
        {"mid-page base",
         "text/html",
         "<a href=x>1</a><base href=http://k/z/><a href=y>2</a>",
         {{"http://h/a/x", "1", 0}, {"http://k/z/y", "2", 0}}},
        {"other elements",
         "text/html",
         "<script src=s.js></script><link href=l.css role=style>",
         {{"http://h/a/s.js", "script", 0}, {"http://h/a/l.css", "style", 0}}},
        {"ssi virtual in html", "text/html", "<!--#include virtual=\"/inc.html\" -->", {}},
        {"ssi virtual in ssi",
         "wwwserver/html-ssi",
         "<!--#include virtual=\"/inc.html\" -->",
         {{"http://h/inc.html", "", 0x0100}}},
        {"ssi file from a fetched body", "wwwserver/html-ssi", "<!--#include file=\"/etc/passwd\" -->", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = page(c.contentType);
        ParseHtmlText(*n, c.html);
        ASSERT_EQ(n->childCount(), static_cast<int>(c.children.size()));
        const CNode* k = n->firstChild();
        for (const Child& want : c.children) {
            EXPECT_EQ(k->url(), want.url);
            EXPECT_EQ(k->label().value_or("<none>"), want.label ? want.label : "<none>");
            EXPECT_EQ(k->flags(), want.flags);
            EXPECT_EQ(k->formMethod().value_or("<none>"), want.method ? want.method : "<none>");
            k = k->nextSibling();
        }
    }
}

TEST(HtmlLinks, TitleAndAnchors) {
    auto n = page("text/html");
    n->SetUrl("http://h/a/b.html#there", nullptr);
    ParseHtmlText(*n, "<title>The T</title><a name=here></a>");
    EXPECT_EQ(n->title().value_or(""), "The T");
    EXPECT_EQ(n->flags() & kError, kError);
    EXPECT_EQ(n->statusText(), kAnchorMissing);
    ParseHtmlText(*n, "<a name=here></a><a name=there></a>");
    EXPECT_EQ(n->flags() & kError, 0u);
    EXPECT_EQ(n->anchorNames().front(), "there");
}

TEST(HtmlLinks, IncludedFilesStayInTheirMapping) {
    test::Scratch s;
    const std::string docs = s.file("docs");
    const std::string doc = s.write("docs/sub/p.shtml",
                                    "<!--#include file=\"inc.txt\" --><!--#include file=\"../../secret\" -->"
                                    "<!--#include file=\"/etc/passwd\" -->");
    auto n = page("wwwserver/html-ssi");
    n->setLocalFile(doc);
    n->setMapFolder(docs);
    ParseHtml(*n, {});
    ASSERT_EQ(n->childCount(), 1);
    EXPECT_EQ(n->firstChild()->localFile(), docs + "/sub/inc.txt");
    EXPECT_EQ(n->firstChild()->url(), "");
    EXPECT_EQ(n->firstChild()->flags(), kEmbedded);
}

TEST(ImageMaps, MapFileAndRegistry) {
    test::Scratch s;
    auto n = std::make_unique<CNode>();
    n->SetUrl("http://h/maps/m.map", nullptr);
    n->setKind(kImageMap);
    n->setContentType(std::string("wwwserver/imagemap"));
    n->setLocalFile(s.write("m.map", "# comment\nrect /r.html 0,0 1,1\nlonely\ncircle\tc.html 2,2 3\n"));
    ParseHtml(*n, {});
    ASSERT_EQ(n->childCount(), 2);
    EXPECT_EQ(n->firstChild()->url(), "http://h/r.html");
    EXPECT_EQ(n->firstChild()->label().value_or(""), "rect");
    EXPECT_EQ(n->firstChild()->nextSibling()->url(), "http://h/maps/c.html");

    winreg::Key server;
    ASSERT_EQ(server.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Falmer\\WebServer\\CurrentVersion"), 0);
    n->setLocalFile({});
    ParseHtml(*n, {server.get()});
    EXPECT_EQ(n->statusText(), kRegistryMapFailed);
    EXPECT_EQ(n->flags() & kError, kError);

    winreg::Key map;
    ASSERT_EQ(map.create(server.get(), "ImageMaps\\m.map"), 0);
    map.setString("Default", "/d.html");
    map.setString("DefaultDesc", "Home");
    map.setString("1", "rect /one.html 0,0 9,9");
    map.setString("D1", "One");
    map.setString("2", "circle /two.html 5,5 2");
    ParseHtml(*n, {server.get()});
    EXPECT_EQ(n->flags() & kError, 0u);
    ASSERT_EQ(n->childCount(), 3);
    const CNode* k = n->firstChild();
    EXPECT_EQ(k->label().value_or(""), "Home");
    EXPECT_EQ(k->nextSibling()->label().value_or(""), "One");
    EXPECT_FALSE(k->nextSibling()->nextSibling()->label());
}

TEST(Ssi, Directive) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {" virtual=\"/a.html\" ", "virtual", "/a.html"},
        {"file ==  inc.txt-->", "file", "inc.txt"},
        {"  ", "", ""},
    };
    for (const auto& [text, name, value] : cases) {
        std::string n, v;
        ParseSsiDirective(text, n, v);
        EXPECT_EQ(n, name) << text;
        EXPECT_EQ(v, value) << text;
    }
}

}  // namespace
