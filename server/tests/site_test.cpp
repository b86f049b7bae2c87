// URL mapping, content types, identities and byte ranges, against tables
// built from a configuration record filled in by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "server/core/config.h"
#include "server/core/errors.h"
#include "server/core/logfiles.h"
#include "server/core/tempname.h"
#include "server/core/text.h"
#include "server/core/trace.h"
#include "server/http/access_log.h"
#include "server/http/document.h"
#include "server/http/identity.h"
#include "server/http/paths.h"
#include "server/http/reply.h"
#include "server/http/urlmap.h"
#include "server/include/tcb.h"
#include "server/net/hostnames.h"
#include "server/net/netio.h"
#include "server/tests/support/tcb_pair.h"

namespace {

// Builds a control block that belongs to no connection, so the mapping and parsing functions can
// be called directly. The empty prefix makes it speak for the main server; tests of other
// identities overwrite it.
std::unique_ptr<TCB> new_tcb() {
    auto tcb = testsupport::blank_tcb("<opening>");
    tcb->socket = -1;
    tcb->url_prefix = "";
    reset_buffers(tcb.get());  // replies go nowhere: the socket is closed
    return tcb;
}

// Configuration of one test, restored afterwards.
struct SiteConfig {
    // A member initialiser runs before the constructor body, so this copy is taken before any
    // field is changed.
    Config saved = g_config;
    SiteConfig() {
        g_config.doc_root = "/srv/docs";
        g_config.server_root = "/srv";
        g_config.server_name = "main.example";
        g_config.server_admin = "admin@main.example";
        // The order of the entries matters to the tests: "/a" stands before "/a/b", so taking the
        // first match would send "/a/b/c" to "/srv/a/b/c" instead of "/srv/ab/c". The third member
        // is the kind that map_url() returns.
        g_config.url_maps = {
            {"/cgi-dos", "/srv/cgi-dos", 1}, {"/a", "/srv/a", 0},     {"/a/b", "/srv/ab", 0},
            {"/vs1/x", "/srv/vs1x", 0},      {"/vs1", "/srv/vs1", 0}, {"/Shell", "/srv/shell", 4},
        };
        // "/old*" stands before "/old/deeper*" for the same reason. A target with a star receives
        // the rest of the URL, one without it, such as "/else", drops the rest.
        g_config.redirects = {
            {"/old*", "/new*"}, {"/gone*", "/else"}, {"/exact", "http://x/y"}, {"/old/deeper*", "/deep*"}};
        g_config.default_type = "text/plain";
        g_config.type_map = {{"", "text/plain"},           {"html", "text/html"},
                             {"tar", "application/x-tar"}, {"exe", "wwwserver/shellcgi"},
                             {"gif", "image/gif"},         {"htm", "text/html"},
                             {"7z", "application/x-7z"}};
        // Has to come after the fields above, because the tables are built from g_config. A test
        // that changes the mappings later must call it again.
        load_site_tables();
    }
    // Tests declare their SiteConfig before the control block, so the block is destroyed first and
    // the tables go last.
    ~SiteConfig() {
        g_config = saved;
        free_site_tables();
    }
};

// Holds either outcome of map_url(), a return or an exception, so that the table loops can compare
// both in the same way.
struct MapResult {
    int kind;
    std::string path;
    int depth;
    uint32_t thrown;  // 0 when map_url returned
};

// Works on a copy because map_url() replaces the URL in the buffer with the resulting path. The
// URL must fit into the 4096 bytes, terminator included.
MapResult map(const char* url, TCB* tcb) {
    char buf[4096];
    strcpy(buf, url);
    // The same control block serves many calls; resetting the depth keeps a value of the previous
    // call from passing as the result of this one.
    tcb->map_depth = -1;
    try {
        const int kind = map_url(buf, sizeof buf, tcb);
        return {kind, buf, tcb->map_depth, 0};
    } catch (const ServerException& e) {
        // Kind 0 is also an ordinary result, so only a nonzero thrown tells a refusal from a plain
        // document.
        return {0, "", 0, e.code()};
    }
}

TEST(SiteUrlMap, MappingsAndRedirects) {
    SiteConfig cfg;
    auto tcb = new_tcb();
    struct Case {
        const char* url;
        // The kind of the matching mapping, 0 when the document root serves the URL, or -1 for a
        // redirect, whose target is then in path.
        int kind;
        const char* path;
    } cases[] = {
        {"/cgi-dos/x.exe", 1, "/srv/cgi-dos/x.exe"},
        {"/CGI-DOS/x.exe", 1, "/srv/cgi-dos/x.exe"},  // URLs compare without case
        {"/cgi-dosx", 0, "/srv/docs/cgi-dosx"},
        {"/a/b/c", 0, "/srv/ab/c"},  // the longest mapping wins
        {"/a/bc", 0, "/srv/a/bc"},
        {"/a", 0, "/srv/a"},
        {"/shell/run", 4, "/srv/shell/run"},
        {"/index.html", 0, "/srv/docs/index.html"},
        {"/", 0, "/srv/docs/"},
        {"/old/a.html", -1, "/new/a.html"},
        {"/OLD/a.html", -1, "/new/a.html"},
        {"/old/deeper/z", -1, "/deep/z"},  // the longest redirect wins
        {"/gone/a.html", -1, "/else"},
        {"/exact", -1, "http://x/y"},
        {"/EXACT", -1, "http://x/y"},
        {"/exact/more", 0, "/srv/docs/exact/more"},
    };
    // A prefix must end at a segment boundary: "/a/bc" begins with the characters of "/a/b", yet
    // "/a" applies and gives "/srv/a" plus "/bc". A redirect without a star needs the whole URL,
    // so "/exact/more" falls through to the document root.
    for (const Case& c : cases) {
        const MapResult r = map(c.url, tcb.get());
        EXPECT_EQ(r.thrown, 0u) << c.url;
        EXPECT_EQ(r.kind, c.kind) << c.url;
        EXPECT_EQ(r.path, c.path) << c.url;
    }
    // The prefixes have one and two segments, but both folders, /srv/cgi-dos and /srv/ab, have two
    // components, and the expected depth is 2 in both cases.
    EXPECT_EQ(map("/cgi-dos/x.exe", tcb.get()).depth, 2);
    EXPECT_EQ(map("/a/b/c", tcb.get()).depth, 2);
}

TEST(SiteUrlMap, MappedPathNeverLeavesItsFolder) {
    SiteConfig cfg;
    auto tcb = new_tcb();
    // Paths that normalisation would have cleaned, handed to the mapper as
    // method dispatch may: each is refused rather than mapped outside.
    for (const char* url : {"/../etc/passwd", "/a/../../etc/passwd", "/cgi-dos/../../bin/sh", "/a/./../x"}) {
        const MapResult r = map(url, tcb.get());
        EXPECT_EQ(r.thrown, kTransactionEnd) << url;
        EXPECT_EQ(tcb->status, 403) << url;
    }
    // "..." is an ordinary name here.
    EXPECT_EQ(map("/a/.../x", tcb.get()).path, "/srv/a/.../x");
}

TEST(SiteUrlMap, IdentityPrefixes) {
    SiteConfig cfg;
    // Each pair joins a URL prefix to the key of its identity, and the empty prefix belongs to the
    // main server.
    g_config.identities.url_prefixes = {{"/vs1", "V_00000001"}, {"", "127.0.0.1"}};
    auto tcb = new_tcb();
    tcb->url_prefix = "/vs1";
    // The prefix goes in front of the URL before the lookup: "/x/y" becomes "/vs1/x/y", matches
    // "/vs1/x" and gives "/srv/vs1x/y". "/z" becomes "/vs1/z" and gets only the shorter mapping.
    EXPECT_EQ(map("/x/y", tcb.get()).path, "/srv/vs1x/y");
    EXPECT_EQ(map("/z", tcb.get()).path, "/srv/vs1/z");
    tcb->url_prefix = "";
    EXPECT_EQ(map("/z", tcb.get()).path, "/srv/docs/z");
    // The URL would hit the mapping "/vs1/x" directly, so it must be turned away before that; the
    // answer is 404, not the 403 of a path that climbs out of its folder.
    const MapResult r = map("/vs1/x", tcb.get());  // spelling out another identity's prefix
    EXPECT_EQ(r.thrown, kTransactionEnd);
    EXPECT_EQ(tcb->status, 404);
}

// The reverse of the mapping: a folder is replaced by its URL prefix, then the identity's own
// prefix is taken off.
TEST(SiteUrlMap, FileToUrl) {
    SiteConfig cfg;
    g_config.identities.url_prefixes = {{"/vs1", "V_00000001"}, {"", "127.0.0.1"}};
    auto tcb = new_tcb();
    struct Case {
        const char* prefix;
        const char* path;
        const char* url;
    } cases[] = {
        {"", "/srv/ab/c", "/a/b/c"},
        {"", "/srv/a", "/a"},
        {"", "/srv/docs/x/y.html", "/x/y.html"},
        {"", "/srv/docs", "/"},
        {"", "/elsewhere/f", "/elsewhere/f"},
        {"", "\\srv\\a\\f", "/a/f"},
        {"/vs1", "/srv/vs1x/q", "/x/q"},
        {"/vs1", "/srv/vs1", "/"},
    };
    // With the prefix "/vs1", "/srv/vs1x/q" becomes "/vs1/x/q" and then "/x/q". If nothing is left
    // the result is "/", a path below no known folder stays as it is, and backslashes count as
    // slashes.
    for (const Case& c : cases) {
        tcb->url_prefix = c.prefix;
        char buf[1024];
        strcpy(buf, c.path);
        file_to_url(buf, tcb.get());
        EXPECT_STREQ(buf, c.url) << c.path;
    }
}

TEST(SiteContentTypes, ByExtension) {
    SiteConfig cfg;
    auto tcb = new_tcb();
    struct Case {
        // Extensions compare without case, and path text after a program name does not hide its
        // extension: "run.exe/extra" is still typed by "exe".
        const char* name;
        const char* type;
    } cases[] = {
        {"/d/noext", "text/plain"},     {"/d/archive.TAR", "application/x-tar"},
        {"/d/page.html", "text/html"},  {"/scripts/run.exe/extra", "wwwserver/shellcgi"},
        {"/d/pic.Gif", "image/gif"},    {"/d/x.7z", "application/x-7z"},
        {"/d/x.unknown", "text/plain"}, {"/d/x.", "text/plain"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(content_type_of(c.name), c.type) << c.name;
        // This variant returns a string that the caller owns and must free, unlike
        // content_type_of(), whose result is only compared.
        char* t = get_content_type(c.name, tcb.get());
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_STREQ(t, c.type);
        free(t);
    }
    // A last component of ".." has no type at all, whereas a name that merely ends in a dot gets
    // the default one.
    EXPECT_EQ(get_content_type("..", tcb.get()), nullptr);
    EXPECT_EQ(get_content_type("/d/..", tcb.get()), nullptr);
    set_content_type("/d/a.htm", tcb.get());
    EXPECT_STREQ(tcb->content_type, "text/html");
}

TEST(SiteIdentity, ByHostAndByAddress) {
    SiteConfig cfg;
    g_config.identities.url_prefixes = {{"/alpha", "V_00000001"}, {"/beta", "V_00000002"}, {"", "127.0.0.1"}};
    // The three lists are joined by the identity key: beta.example leads to V_00000002, and from
    // there to the prefix "/beta" and its own administrator. V_00000001 has no administrator entry
    // and falls back to the server's.
    g_config.identities.host_names = {
        {"alpha.example", "V_00000001"}, {"beta.example", "V_00000002"}, {"local.example", "127.0.0.1"}};
    g_config.identities.admin_emails = {{"b@beta.example", "V_00000002"}};
    struct Case {
        const char* local;
        const char* host;
        int ssl;
        // An identity found by host keeps the spelling the client sent, "Beta.example"; one found
        // by address gets the configured host name.
        const char* name;
        const char* prefix;
        const char* admin;
        int status;  // 0: resolved
    } cases[] = {
        {"127.0.0.1", "Beta.example", 0, "Beta.example", "/beta", "b@beta.example", 0},
        {"127.0.0.1", "alpha.example", 0, "alpha.example", "/alpha", "admin@main.example", 0},
        {"127.0.0.1", "", 0, "local.example", "", "admin@main.example", 0},
        {"127.0.0.1", "nobody.example", 0, "local.example", "", "admin@main.example", 0},
        {"127.0.0.1", "beta.example", 1, "local.example", "", "admin@main.example", 0},  // SSL: by address
        {"127.0.0.2", "", 0, nullptr, nullptr, nullptr, 400},
        {"127.0.0.2", "nobody.example", 0, nullptr, nullptr, nullptr, 400},
        {"127.0.0.2", "BETA.EXAMPLE", 0, "BETA.EXAMPLE", "/beta", "b@beta.example", 0},
    };
    for (const Case& c : cases) {
        // A fresh block for each case, since resolve_identity() leaves its results in it.
        auto tcb = new_tcb();
        inet_pton(AF_INET, c.local, tcb->local_ip);
        strcpy(tcb->host, c.host);
        tcb->is_ssl = c.ssl;
        try {
            resolve_identity(tcb.get());
            // Returning normally is itself a failure for the cases that expect 400, which must
            // arrive through the exception.
            EXPECT_EQ(c.status, 0) << c.local << " " << c.host;
            EXPECT_STREQ(tcb->server_name, c.name);
            EXPECT_STREQ(tcb->identity_name, c.name);
            EXPECT_STREQ(tcb->url_prefix, c.prefix);
            EXPECT_STREQ(tcb->server_admin, c.admin);
            EXPECT_STREQ(tcb->local_ip_text, c.local);
        } catch (const ServerException& e) {
            EXPECT_EQ(e.code(), kTransactionEnd);
            EXPECT_EQ(tcb->status, c.status) << c.local << " " << c.host;
        }
    }
    const char* prefixes[8];
    // The empty prefix of the main server is counted too.
    EXPECT_EQ(list_url_prefixes(prefixes, 8), 3);
    // The prefix must be a whole segment and match in case, while the URL mappings ignore case.
    EXPECT_EQ(is_identity_prefix("/beta/x"), 1);
    EXPECT_EQ(is_identity_prefix("/betax"), 0);
    EXPECT_EQ(is_identity_prefix("/Beta/x"), 0);
}

TEST(SiteIdentity, WithoutIdentitiesEveryRequestIsTheServer) {
    SiteConfig cfg;
    auto tcb = new_tcb();
    // With no identities configured an unknown host is not refused; the settings of the main
    // server apply.
    strcpy(tcb->host, "whatever.example");
    resolve_identity(tcb.get());
    EXPECT_STREQ(tcb->server_name, "main.example");
    EXPECT_STREQ(tcb->identity_name, "main.example");
    EXPECT_STREQ(tcb->url_prefix, "");
    EXPECT_STREQ(tcb->server_admin, "admin@main.example");
    EXPECT_EQ(tcb->access_log, main_access_log());
}

TEST(SiteRanges, ParseTable) {
    auto tcb = new_tcb();
    struct Case {
        const char* value;
        int count;
        uint32_t first, last;  // of the first range
    } cases[] = {
        {"bytes=0-0", 1, 0, 0},     {"bytes=-3", 1, 7, 9},
        {"bytes=5-", 1, 5, 9},      {"bytes=5-100", 1, 5, 9},
        {"bytes=0x2-3", 1, 2, 3},   {"bytes=010-", 1, 8, 9},
        {"bytes=07-8", 1, 7, 8},    {"bytes=0-1,4-5", 2, 0, 1},
        {"bytes=0-1, 4-", 2, 0, 1}, {"bytes=6-5", -1, 0, 0},
        {"bytes=-", -1, 0, 0},      {"bytes=a-1", -1, 0, 0},
        {"bytes=1", -1, 0, 0},      {"bytes=1-2x", -1, 0, 0},
        {"bytes=10-", -1, 0, 0},    {"bytes=99999999999-", -1, 0, 0},
        {"0-4", 1, 0, 4},           {"bytes=0-1,,2-3", -1, 0, 0},
    };
    for (const Case& c : cases) {
        // The file has 10 bytes, so 9 is the last valid position. "-3" means the last three bytes,
        // 10 - 3 = 7 to 9, and an end of 100 is cut to 9. Numbers follow C notation: 0x2 is 2 and
        // 010 is 8. One bad range spoils the whole value, which gives -1.
        const int n = parse_byte_ranges(c.value, 10, tcb.get());
        EXPECT_EQ(n, c.count) << c.value;
        if (n > 0) {
            EXPECT_EQ(tcb->ranges[0].first, c.first) << c.value;
            EXPECT_EQ(tcb->ranges[0].last, c.last) << c.value;
        }
    }
}

TEST(SiteRanges, TableLimit) {
    auto tcb = new_tcb();
    std::string value = "bytes=0-0";
    // Starts at 1 because the string already holds one range, so the value ends up with exactly
    // TCB_MAX_RANGES of them.
    for (int i = 1; i < TCB_MAX_RANGES; ++i) value += ",0-0";
    EXPECT_EQ(parse_byte_ranges(value.c_str(), 10, tcb.get()), TCB_MAX_RANGES);
    value += ",1-1";
    EXPECT_EQ(parse_byte_ranges(value.c_str(), 10, tcb.get()), -1);
    // Even after the refusal the count must not exceed the size of the table.
    EXPECT_LE(tcb->range_count, TCB_MAX_RANGES);
}

TEST(SiteRanges, MergedInOrderOrTheWholeFile) {
    auto tcb = new_tcb();
    struct Case {
        const char* value;
        const char* kept;  // "first-last ..." after merging; "" for the whole file
    } cases[] = {
        {"bytes=0-1,4-5", "0-1 4-5"},
        {"bytes=4-5,0-1", "0-1 4-5"},  // sorted
        {"bytes=0-3,2-5", "0-5"},      // overlapping
        {"bytes=0-1,2-3", "0-3"},      // touching
        {"bytes=6-8,0-1,1-2,7-7", "0-2 6-8"},
        {"bytes=0-9", "0-9"},   // the file exactly, once
        {"bytes=0-,0-", ""},    // twice the file
        {"bytes=0-5,0-5", ""},  // 12 bytes of a 10-byte file
        {"bytes=-5,5-", "5-9"},
    };
    for (const Case& c : cases) {
        ASSERT_GT(parse_byte_ranges(c.value, 10, tcb.get()), 0) << c.value;
        // The lengths are added up before merging, and a sum above the file size drops the ranges
        // in favour of the whole file. "0-5,0-5" asks for 12 bytes and is dropped; "-5,5-" asks
        // for exactly 10 and is merged to 5-9. In the fifth case sorting gives 0-1, 1-2, 6-8, 7-7,
        // which merge to 0-2 and 6-8.
        const int n = coalesce_byte_ranges(10, tcb.get());
        std::string kept;
        for (int i = 0; i < n; ++i)
            kept += (i ? " " : "") + std::to_string(tcb->ranges[i].first) + "-" +
                    std::to_string(tcb->ranges[i].last);
        EXPECT_EQ(kept, c.kept) << c.value;
        // The return value and the stored count must agree, both being 0 for the whole file.
        EXPECT_EQ(n, tcb->range_count) << c.value;
    }
}

TEST(SiteUrlMap, UrlToFileFindsTheIndexDocument) {
    SiteConfig cfg;
    // An array rather than a pointer to a literal, because mkdtemp() writes the chosen name over
    // the X characters.
    char tmpl[] = "/tmp/s3siteXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    g_config.doc_root = root;
    g_config.url_maps.clear();
    g_config.index_docs = {"welcome.*", "index.html"};
    g_config.ignore_list = {"*.bak"};
    // The constructor of SiteConfig has already built the tables for /srv/docs, so they are built
    // again for the temporary folder.
    load_site_tables();
    mkdir((root + "/d").c_str(), 0755);
    for (const char* f : {"/d/index.html", "/d/welcome.bak", "/d/.welcome.html"}) {
        FILE* fp = fopen((root + f).c_str(), "w");
        fclose(fp);
    }
    auto tcb = new_tcb();
    char buf[1024];
    strcpy(buf, "/d");
    // The second argument asks for the index search; with 0, as further down, the folder itself is
    // the result. The call rewrites buf, so each one starts from a new copy of the URL.
    EXPECT_EQ(url_to_file(buf, 1, tcb.get()), 0);
    EXPECT_EQ(std::string(buf), root + "/d/index.html");  // hidden and ignored names skipped
    FILE* fp = fopen((root + "/d/Welcome.HTM").c_str(), "w");
    fclose(fp);
    strcpy(buf, "/d");
    url_to_file(buf, 1, tcb.get());
    EXPECT_EQ(std::string(buf), root + "/d/Welcome.HTM");  // the first name wins, any case
    strcpy(buf, "/d");
    url_to_file(buf, 0, tcb.get());
    EXPECT_EQ(std::string(buf), root + "/d");
    // With an error code the removal reports a failure instead of throwing out of the test.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

}  // namespace
