// The mapper's view of where the local server takes a URL, against a server
// tree and files of the test's own.
#include <gtest/gtest.h>

#include <filesystem>

#include "sitemap/core/local_map.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/tests/scratch.h"
#include "sitemap/core/verify.h"

using namespace lorvish;

namespace {

class Site {
public:
    Site() {
        EXPECT_EQ(server_.create(winreg::HKEY_LOCAL_MACHINE, kServerKey), winreg::ERROR_SUCCESS);
        set("", "ServerRoot", s_.path());
        set("", "ServerName", "www.a.example");
        WriteNumber(server_.get(), "TCP Port", 8080);
        set("DocMap", "/", "root");  // under ServerRoot
        set("DirIndex", "IndexDoc", "index.html;default.htm");
        number("DirIndex", "EnableIndexing", 1);
        set("TypeMap", "", "application/octet-stream");
        set("TypeMap", ".html", "text/html");
        set("TypeMap", "gif", "image/gif");
    }
    void set(const std::string& key, const std::string& name, const std::string& value) {
        if (key.empty()) {
            ASSERT_EQ(server_.setString(name, value), winreg::ERROR_SUCCESS);
            return;
        }
        winreg::Key k;
        ASSERT_EQ(k.create(server_.get(), key), winreg::ERROR_SUCCESS);
        ASSERT_EQ(k.setString(name, value), winreg::ERROR_SUCCESS);
    }
    void number(const std::string& key, const std::string& name, std::uint32_t value) {
        winreg::Key k;
        ASSERT_EQ(k.create(server_.get(), key), winreg::ERROR_SUCCESS);
        WriteNumber(k.get(), name, value);
    }
    // An access rule: its "*allow" and "*deny" entries and its realm's.
    void rule(const std::string& path, const std::string& allow, const std::string& deny,
              const std::string& user) {
        const std::string base = "Access\\Basic\\" + path;
        number(base, "Access Options", 0);
        number(base, "Order", 1);
        winreg::Key a, d, r;
        ASSERT_EQ(a.create(server_.get(), base + "\\*allow"), winreg::ERROR_SUCCESS);
        ASSERT_EQ(d.create(server_.get(), base + "\\*deny"), winreg::ERROR_SUCCESS);
        ASSERT_EQ(r.create(server_.get(), base + "\\Web Server"), winreg::ERROR_SUCCESS);
        if (!allow.empty()) a.setString("0001", allow);
        if (!deny.empty()) d.setString("0001", deny);
        if (!user.empty()) r.setString("0001", "user " + user);
    }
    std::string put(const std::string& relative, const std::string& text = "x") {
        return s_.write(relative, text);
    }
    const ServerMap& load() {
        map_.Load(server_.get());
        return map_;
    }
    const std::string& root() const { return s_.path(); }

private:
    test::Scratch s_;
    winreg::Key server_;
    ServerMap map_;
};

struct Mapping {
    const char* url;
    const char* localFile;  // below the scratch folder; "" none
    std::uint32_t flags;
    int kind;
    const char* status;
    const char* finalUrl;  // "" unchanged
};

TEST(LocalMap, MapsAsTheServerDoes) {
    Site site;
    site.set("DocMap", "/docs/", site.root() + "/other/");  // absolute
    site.set("DocMap", "/rel", "reldir");                   // under the document root
    site.set("ShellExeMap", "/cgi-bin/", "cgi");            // under ServerRoot
    site.put("other/a/b.html");
    site.put("root/docsx/b.html");
    site.put("root/reldir/r.html");
    site.put("cgi/prog");
    std::filesystem::permissions(site.root() + "/cgi/prog", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    site.put("root/dir/index.html");
    site.put("root/a b.html");
    site.put("root/secret.html");
    site.put("secret.html");
    std::filesystem::create_directories(site.root() + "/root/bare");
    const ServerMap& map = site.load();

    const std::string base = "http://localhost:8080";
    const Mapping cases[] = {
        {"/docs/a/b.html", "other/a/b.html", 0, kHtml, "", ""},
        {"/docsx/b.html", "root/docsx/b.html", 0, kHtml, "", ""},
        {"/DOCS/a/b.html", "other/a/b.html", 0, kHtml, "", ""},
        {"/rel/r.html", "root/reldir/r.html", 0, kHtml, "", ""},
        {"/cgi-bin/prog/extra", "cgi/prog", kVirtual, kProgram, "", ""},
        {"/cgi-bin/none/extra", "", kVirtual | kError, kUnknown, kLocalFileNotFound, ""},
        {"/~stats", "", kVirtual, kStats, "", ""},
        {"/~cycle-both", "", kVirtual, kCycleAll, "", ""},
        {"/dir", "root/dir/index.html", 0, kHtml, "", "/dir/"},
        {"/dir/", "root/dir/index.html", 0, kHtml, "", ""},
        {"/a%20b.html", "root/a b.html", 0, kHtml, "", ""},
        {"/missing.html", "", kError, kUnknown, kLocalFileNotFound, ""},
        {"/missing/", "", kVirtual | kError, kDirectory, kLocalFileNotFound, ""},
        {"/bare/", "", kVirtual, kDirectory, "", ""},
        // Decoded before it is normalised: the dots never climb out of the root.
        {"/%2e%2e/secret.html", "root/secret.html", 0, kHtml, "", ""},
        {"/a/../secret.html", "root/secret.html", 0, kHtml, "", "/secret.html"},
        {"/x/%2e%2e/%2e%2e/secret.html", "root/secret.html", 0, kHtml, "", ""},
    };
    for (const Mapping& c : cases) {
        SCOPED_TRACE(c.url);
        CNode n;
        n.SetUrl(base + c.url, nullptr);
        EXPECT_EQ(MapLocal(n, map), MapResult::Done);
        EXPECT_EQ(n.localFile(), *c.localFile ? site.root() + "/" + c.localFile : std::string());
        EXPECT_EQ(n.flags(), c.flags);
        EXPECT_EQ(n.kind(), c.kind) << kindName(n.kind());
        EXPECT_EQ(n.statusText(), c.status);
        EXPECT_EQ(n.url(), base + (*c.finalUrl ? c.finalUrl : c.url));
    }
}

TEST(LocalMap, ListingsDisabled) {
    Site site;
    site.number("DirIndex", "EnableIndexing", 0);
    std::filesystem::create_directories(site.root() + "/root/bare");
    site.put("root/dir/default.htm");
    const ServerMap& map = site.load();
    CNode bare, indexed;
    bare.SetUrl("http://localhost:8080/bare/", nullptr);
    indexed.SetUrl("http://localhost:8080/dir/", nullptr);
    MapLocal(bare, map);
    MapLocal(indexed, map);
    EXPECT_EQ(bare.flags(), kVirtual | kError);
    EXPECT_EQ(bare.kind(), kDirectory);
    EXPECT_EQ(bare.statusText(), kListingsDisabled);
    EXPECT_EQ(indexed.localFile(), site.root() + "/root/dir/default.htm");
    EXPECT_EQ(indexed.flags(), 0u);
}

TEST(LocalMap, AccessCoverage) {
    Site site;
    site.rule("/private/", "all", "", "ann");
    site.rule("/open", "all", "", "");  // no trailing "/" in the name
    site.rule("/open/deny/", "", "10.*", "");
    site.rule("/Upper/", "10.*", "", "");
    const ServerMap& map = site.load();
    const std::pair<const char*, bool> cases[] = {
        {"/private/x.html", true},   {"/PRIVATE/x.html", true},   {"/docs/private/x.html", false},
        {"/private", true},          {"/privatex/a.html", false}, {"/open/x.html", false},
        {"/open/deny/x.html", true}, {"/upper/x.html", true},     {"/x.html", false},
    };
    for (const auto& [path, covered] : cases) {
        CNode n;
        n.SetUrl(std::string("http://localhost:8080") + path, nullptr);
        EXPECT_EQ(CheckAccess(n, map), covered) << path;
    }
}

TEST(LocalMap, TypesFromTheServersMap) {
    Site site;
    site.set("TypeMap", "TXT", "text/plain");
    site.set("TypeMap", "cgi", "wwwserver/shellcgi");
    site.put("root/a.txt");
    site.put("root/run.cgi");
    site.put("root/noext");
    const ServerMap& map = site.load();
    EXPECT_EQ(ContentTypeForFile("/x/a.HTML", map), "text/html");
    EXPECT_EQ(ContentTypeForFile("/x/a.gif", map), "image/gif");
    EXPECT_EQ(ContentTypeForFile("/x/a.txt", map), "text/plain");
    EXPECT_EQ(ContentTypeForFile("/x/noext", map), "application/octet-stream");

    const std::tuple<const char*, int, std::uint32_t> nodes[] = {
        {"/a.txt", kText, 0}, {"/run.cgi", kProgram, kVirtual}, {"/noext", kUnknown, 0}};
    for (const auto& [url, kind, flags] : nodes) {
        CNode n;
        n.SetUrl(std::string("http://localhost:8080") + url, nullptr);
        MapLocal(n, map);
        EXPECT_EQ(n.kind(), kind) << url;
        EXPECT_EQ(n.flags(), flags) << url;
    }
}

TEST(LocalMap, RedirectionsReplaceTheUrlAndEnd) {
    Site site;
    site.set("RedirMap", "/moved.html", "/new/");
    site.set("RedirMap", "/old/*", "/fresh/*");
    site.set("RedirMap", "/loop.html", "/loop.html");
    site.put("root/new/index.html");
    site.put("root/fresh/a.html");
    const ServerMap& map = site.load();
    VerifyContext context;
    context.map = &map;
    context.settings.OutBound = 0;

    const std::tuple<const char*, const char*, std::uint32_t, const char*> cases[] = {
        {"/moved.html", "/new/", 0, "root/new/index.html"},
        {"/old/a.html", "/fresh/a.html", 0, "root/fresh/a.html"},
        {"/loop.html", "/loop.html", kError, ""},
    };
    for (const auto& [url, final, flags, file] : cases) {
        SCOPED_TRACE(url);
        CNode n;
        n.SetUrl(std::string("http://localhost:8080") + url, nullptr);
        EXPECT_EQ(Resolve(n, context), 1);
        EXPECT_EQ(n.url(), std::string("http://localhost:8080") + final);
        EXPECT_EQ(n.flags(), flags);
        EXPECT_EQ(n.localFile(), *file ? site.root() + "/" + file : std::string());
        if (flags) {
            EXPECT_EQ(n.statusText(), kTooManyRedirections);
        }
    }
}

}  // namespace
