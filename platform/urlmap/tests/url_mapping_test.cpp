// The server's URL tables against the library itself: mappings, redirects,
// paths that would leave their folder, identity prefixes, the way back, the
// identity of a request, and decoding and normalising.
#include <gtest/gtest.h>

#include <string>

#include "platform/urlmap/url_mapping.h"

namespace {

using urlmap::Mapped;

// The table four of the tests share, so a new row can change what they expect. Its entries overlap
// in both orders: "/a" comes before the longer "/a/b", but "/vs1/x" before the shorter "/vs1". The
// longer one has to win either way, and likewise "/old/deeper*" over the earlier "/old*".
urlmap::UrlMap site() {
    urlmap::UrlMap m("/srv/docs", "/srv");
    for (const auto& [url, folder, kind] :
         std::initializer_list<std::tuple<const char*, const char*, int>>{{"/cgi-dos", "/srv/cgi-dos", 1},
                                                                          {"/a", "/srv/a", 0},
                                                                          {"/a/b", "/srv/ab", 0},
                                                                          {"/vs1/x", "/srv/vs1x", 0},
                                                                          {"/vs1", "/srv/vs1", 0},
                                                                          {"/Shell", "/srv/shell", 4}})
        m.addMapping(url, folder, kind);
    m.addRedirect("/old*", "/new*");
    m.addRedirect("/gone*", "/else");
    m.addRedirect("/exact", "http://x/y");
    m.addRedirect("/old/deeper*", "/deep*");
    return m;
}

const urlmap::IdentityList kNone;
// Each pair holds the URL prefix first and the identity's key second; the second entry is an
// identity without a prefix.
const urlmap::IdentityList kPrefixes = {{"/vs1", "V_00000001"}, {"", "127.0.0.1"}};

// A kind of -1 marks a redirect, and path is then the redirect's target instead of a file.
struct MapCase {
    const char* url;
    int kind;
    const char* path;
};

// A mapping ends at a whole segment: "/cgi-dosx" misses "/cgi-dos" and falls to the document root,
// and "/a/bc" goes to "/a", not "/a/b". With "/old*" to "/new*" the rest "/a.html" is carried
// over; "/gone*" has a target without a star, so its rest is dropped. "/exact" has no star and
// leaves "/exact/more" alone.
TEST(UrlMap, MappingsAndRedirects) {
    const urlmap::UrlMap m = site();
    const MapCase cases[] = {
        {"/cgi-dos/x.exe", 1, "/srv/cgi-dos/x.exe"},
        {"/CGI-DOS/x.exe", 1, "/srv/cgi-dos/x.exe"},
        {"/cgi-dosx", 0, "/srv/docs/cgi-dosx"},
        {"/a/b/c", 0, "/srv/ab/c"},
        {"/a/bc", 0, "/srv/a/bc"},
        {"/a", 0, "/srv/a"},
        {"/shell/run", 4, "/srv/shell/run"},
        {"/index.html", 0, "/srv/docs/index.html"},
        {"/", 0, "/srv/docs/"},
        {"/old/a.html", -1, "/new/a.html"},
        {"/OLD/a.html", -1, "/new/a.html"},
        {"/old/deeper/z", -1, "/deep/z"},
        {"/gone/a.html", -1, "/else"},
        {"/exact", -1, "http://x/y"},
        {"/EXACT", -1, "http://x/y"},
        {"/exact/more", 0, "/srv/docs/exact/more"},
    };
    for (const MapCase& c : cases) {
        const Mapped r = m.map(c.url, "", kNone);
        EXPECT_EQ(Mapped::Ok, r.status) << c.url;
        EXPECT_EQ(c.kind, r.kind) << c.url;
        EXPECT_EQ(c.path, r.path) << c.url;
    }
    EXPECT_EQ(2, m.map("/cgi-dos/x.exe", "", kNone).depth);
    // The 2 is the number of slashes in the folder "/srv/ab"; the URL and the mapped path
    // "/srv/ab/c" have three each.
    EXPECT_EQ(2, m.map("/a/b/c", "", kNone).depth);
    EXPECT_EQ(2, m.map("/nowhere", "", kNone).depth);  // the document root's
}

// The document folder is joined to the first constructor argument, the CGI folder to the second. A
// slash at the end of both URL and folder must not double up in the result.
TEST(UrlMap, RelativeFoldersAndBackslashes) {
    urlmap::UrlMap m("/srv/docs", "/srv");
    m.addMapping("/d/", "sub\\dir\\", urlmap::kDocument);
    m.addMapping("/p", "cgi", urlmap::kShellCgi);
    EXPECT_EQ("/srv/docs/sub/dir/f", m.map("/d/f", "", kNone).path);
    EXPECT_EQ("/srv/cgi/run", m.map("/p/run", "", kNone).path);
    m.addRedirect("", "/x");  // left out
    m.addRedirect("/y", "");
    EXPECT_TRUE(m.redirects().empty());
}

// The URLs go in without normalize, so map itself has to refuse them. Leaving the mapping's own
// folder is enough: "/a/./../x" climbs from "/srv/a" to "/srv/x", still under "/srv", and is
// Outside. Three dots are an ordinary name.
TEST(UrlMap, MappedPathNeverLeavesItsFolder) {
    const urlmap::UrlMap m = site();
    for (const char* url : {"/../etc/passwd", "/a/../../etc/passwd", "/cgi-dos/../../bin/sh", "/a/./../x"})
        EXPECT_EQ(Mapped::Outside, m.map(url, "", kNone).status) << url;
    EXPECT_EQ("/srv/a/.../x", m.map("/a/.../x", "", kNone).path);
}

TEST(UrlMap, IdentityPrefixes) {
    const urlmap::UrlMap m = site();
    // The prefix goes in front before the lookup: "/vs1" and "/x/y" make "/vs1/x/y", which
    // "/vs1/x" maps to "/srv/vs1x/y".
    EXPECT_EQ("/srv/vs1x/y", m.map("/x/y", "/vs1", kPrefixes).path);
    EXPECT_EQ("/srv/vs1/z", m.map("/z", "/vs1", kPrefixes).path);
    EXPECT_EQ("/srv/docs/z", m.map("/z", "", kPrefixes).path);
    // A request without a prefix may not spell out another identity's prefix in its URL, even
    // though "/vs1/x" is a mapping.
    EXPECT_EQ(Mapped::IdentityPrefix, m.map("/vs1/x", "", kPrefixes).status);
}

struct UnmapCase {
    const char* prefix;
    const char* path;
    const char* url;
};

// The way back removes the identity's prefix again: "/srv/vs1x/q" is "/vs1/x/q" in the table and
// "/x/q" to the client. If nothing is left, as for "/srv/vs1", the URL is "/".
TEST(UrlMap, FileToUrl) {
    const urlmap::UrlMap m = site();
    const UnmapCase cases[] = {
        {"", "/srv/ab/c", "/a/b/c"},
        {"", "/srv/a", "/a"},
        {"", "/srv/docs/x/y.html", "/x/y.html"},
        {"", "/srv/docs", "/"},
        {"/vs1", "/srv/vs1x/q", "/x/q"},
        {"/vs1", "/srv/vs1", "/"},
    };
    for (const UnmapCase& c : cases) {
        // unmap rewrites its argument, so it gets a copy; when it fails, the path must stay as it
        // was.
        std::string p = c.path;
        EXPECT_TRUE(m.unmap(p, c.prefix, kPrefixes)) << c.path;
        EXPECT_EQ(c.url, p) << c.path;
    }
    std::string outside = "/elsewhere/f";
    EXPECT_FALSE(m.unmap(outside, "", kPrefixes));
    EXPECT_EQ("/elsewhere/f", outside);
}

struct IdentityCase {
    const char* handshake;
    const char* host;
    bool byHost;
    const char* local;
    urlmap::IdentityChoice::Status status;
    const char* key;
    const char* name;
    const char* prefix;
};

// A known handshake name comes first, then the host if byHost is set, then the local address; an
// unknown name falls through to the next step. The host keeps the request's spelling,
// "ONE.example", while a handshake match reports the listed "two.example". NoPrefix still gives
// key and name, as "three.example" has a host entry but no prefix.
TEST(UrlMap, IdentityOfARequest) {
    using urlmap::IdentityChoice;
    const urlmap::IdentityList prefixes = {{"/one", "V_1"}, {"/two", "10.0.0.2"}};
    const urlmap::IdentityList hosts = {
        {"one.example", "V_1"}, {"two.example", "10.0.0.2"}, {"three.example", "V_3"}};
    const IdentityCase cases[] = {
        {"", "ONE.example", true, "10.0.0.9", IdentityChoice::Chosen, "V_1", "ONE.example", "/one"},
        {"", "one.example", false, "10.0.0.2", IdentityChoice::Chosen, "10.0.0.2", "two.example", "/two"},
        {"TWO.example", "one.example", true, "10.0.0.9", IdentityChoice::Chosen, "10.0.0.2", "two.example",
         "/two"},
        {"other.example", "one.example", true, "10.0.0.9", IdentityChoice::Chosen, "V_1", "one.example",
         "/one"},
        {"", "", true, "10.0.0.2", IdentityChoice::Chosen, "10.0.0.2", "two.example", "/two"},
        {"", "other.example", true, "10.0.0.2", IdentityChoice::Chosen, "10.0.0.2", "two.example", "/two"},
        {"", "other.example", true, "10.0.0.9", IdentityChoice::Unknown, nullptr, nullptr, nullptr},
        {"", "three.example", true, "10.0.0.9", IdentityChoice::NoPrefix, "V_3", "three.example", nullptr},
    };
    for (const IdentityCase& c : cases) {
        const auto r = urlmap::chooseIdentity(prefixes, hosts, c.handshake, c.host, c.byHost, c.local);
        EXPECT_EQ(c.status, r.status) << c.handshake << " " << c.host << " " << c.local;
        // EXPECT_STREQ takes null pointers: null equals only null, so an empty string in place of
        // a missing key would fail.
        EXPECT_STREQ(c.key, r.key) << c.handshake << " " << c.host << " " << c.local;
        EXPECT_STREQ(c.name, r.hostName) << c.handshake << " " << c.host << " " << c.local;
        EXPECT_STREQ(c.prefix, r.urlPrefix) << c.handshake << " " << c.host << " " << c.local;
    }
}

struct TextCase {
    const char* in;
    const char* out;
};

TEST(UrlMap, DecodingAndNormalising) {
    // An encoded ".." comes out as a real one and stays in the text, so normalising has to follow
    // decoding. Incomplete or non-hex escapes are kept as they are.
    const TextCase decoded[] = {
        {"/a%20b", "/a b"}, {"/%2e%2E/x", "/../x"}, {"/100%", "/100%"}, {"/%zz%4", "/%zz%4"}};
    for (const TextCase& c : decoded) {
        std::string s = c.in;
        urlmap::unescape(s.data());
        // Decoding shortens the text inside the buffer but not the string's size: "/a%20b" keeps
        // size 6 around the 4 characters "/a b". Hence the comparison up to the NUL.
        EXPECT_STREQ(c.out, s.c_str()) << c.in;
    }
    // More ".." than there are folders stops at "/", as the last row shows.
    const TextCase normalised[] = {
        {"/a/../b", "/b"},  {"/a/./b", "/a/b"}, {"//a///b", "/a/b"},
        {"\\a\\b", "/a/b"}, {"/.", "/"},        {"/a/b/../../..", "/"},
    };
    for (const TextCase& c : normalised) {
        std::string s = c.in;
        urlmap::normalize(s.data());
        EXPECT_STREQ(c.out, s.c_str()) << c.in;
    }
    EXPECT_TRUE(urlmap::pathWithin("/srv/a/b", "/srv/a"));
    EXPECT_TRUE(urlmap::pathWithin("/srv/a", "/srv/a/"));
    // A shared beginning is not enough; the folder's name has to end at a segment border.
    EXPECT_FALSE(urlmap::pathWithin("/srv/ab", "/srv/a"));
    EXPECT_FALSE(urlmap::pathWithin("/srv/a/../b", "/srv/a"));
}

}  // namespace
