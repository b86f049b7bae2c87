// Image maps: the hit tests and coordinate parsing as tables, then map files
// and registry maps through the real server on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "server/http/imagemap.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/http.h"

using namespace testsupport;

namespace {

using Hit = bool (*)(MapPoint, const std::vector<MapPoint>&);

// Each row hands one click to one hit function, so all four must keep the signature in Hit. Rect
// edges are half-open: x = 10 misses a right edge at 10 and hits with one at 11, while the
// top-left corner itself is inside.
TEST(ImageMapHits, Shapes) {
    // The vertex (5,4) cuts a notch between two arms. At y = 8 its sides lie at about x = 1.67 and
    // 8.33, so x = 0 is in the left arm and x = 2 is already in the notch.
    const std::vector<MapPoint> concave = {{0, 0}, {10, 0}, {10, 10}, {5, 4}, {0, 10}};
    const std::vector<MapPoint> bow_tie = {{0, 0}, {10, 10}, {10, 0}, {0, 10}};  // crosses itself at (5,5)
    // At y = 49 the sides cross near x = 21.6, 34.2, 65.8 and 77.7. To the right of (49,49) lie
    // two of them, an even count, hence outside; to the right of (50,10) lies one, hence inside.
    const std::vector<MapPoint> star = {
        {50, 0}, {79, 90}, {2, 35}, {97, 35}, {21, 90}};  // the pentagon inside is outside
    const struct {
        const char* what;
        Hit hit;
        // Top-left then bottom-right for a rect, centre and rim point for a circle, opposite
        // corners of the box in either order for an ellipse, vertices for a polygon. A radius of
        // 100000 squares to 10^10, so the distance 2 * 70000^2 = 9.8 * 10^9 must be worked out in
        // more than 32 bits to count as inside.
        std::vector<MapPoint> shape;
        MapPoint click;
        bool inside;
    } cases[] = {
        {"rect right edge", hit_rect, {{0, 0}, {10, 30}}, {10, 20}, false},
        {"rect one wider", hit_rect, {{0, 0}, {11, 30}}, {10, 20}, true},
        {"rect top-left corner", hit_rect, {{0, 0}, {11, 30}}, {0, 0}, true},
        {"rect bottom edge", hit_rect, {{0, 0}, {11, 30}}, {5, 30}, false},
        {"rect bottom-right first", hit_rect, {{10, 30}, {0, 0}}, {5, 5}, false},
        {"rect one corner only", hit_rect, {{0, 0}}, {0, 0}, false},
        {"circle rim", hit_circle, {{50, 50}, {50, 60}}, {50, 60}, true},
        {"circle past the rim", hit_circle, {{50, 50}, {50, 60}}, {50, 61}, false},
        {"circle centre", hit_circle, {{50, 50}, {50, 60}}, {50, 50}, true},
        {"circle beyond 32 bits", hit_circle, {{0, 0}, {100000, 0}}, {70000, 70000}, true},
        {"circle beyond 32 bits, out", hit_circle, {{0, 0}, {100000, 0}}, {71000, 71000}, false},
        {"ellipse centre", hit_ellipse, {{0, 0}, {100, 50}}, {50, 25}, true},
        {"ellipse near the end of its axis", hit_ellipse, {{0, 0}, {100, 50}}, {97, 25}, true},
        {"ellipse box corner", hit_ellipse, {{0, 0}, {100, 50}}, {5, 3}, false},
        {"ellipse corners swapped", hit_ellipse, {{100, 50}, {0, 0}}, {50, 25}, true},
        {"ellipse outside its box", hit_ellipse, {{0, 0}, {100, 50}}, {150, 25}, false},
        {"ellipse flat", hit_ellipse, {{0, 0}, {100, 0}}, {50, 0}, false},
        {"triangle inside", hit_polygon, {{0, 0}, {20, 0}, {0, 20}}, {3, 3}, true},
        {"triangle outside", hit_polygon, {{0, 0}, {20, 0}, {0, 20}}, {15, 15}, false},
        {"concave notch", hit_polygon, concave, {5, 8}, false},
        {"concave arm", hit_polygon, concave, {0, 8}, true},
        {"concave notch near the arm", hit_polygon, concave, {2, 8}, false},
        {"concave body", hit_polygon, concave, {5, 2}, true},
        {"bow tie left", hit_polygon, bow_tie, {1, 5}, true},
        {"bow tie top", hit_polygon, bow_tie, {5, 1}, false},
        {"star point", hit_polygon, star, {50, 10}, true},
        {"star centre, even-odd", hit_polygon, star, {49, 49}, false},
        {"two vertices", hit_polygon, {{0, 0}, {10, 10}}, {5, 5}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.hit(c.click, c.shape), c.inside) << c.what;
}

TEST(ImageMapHits, Coordinates) {
    const struct {
        const char* text;
        // False when the text ends on an X without its Y; the pairs before it are still delivered,
        // as 1,2 is from "1,2 3".
        bool complete;
        // Numbers take C prefixes, so 0x10 is 16 and 010 is octal 8. Values outside the signed
        // 32-bit range are clamped to its ends instead of wrapping.
        std::vector<MapPoint> pairs;
    } cases[] = {
        {"0,0 10,30", true, {{0, 0}, {10, 30}}},
        {"  (1, 2) (3,4)", true, {{1, 2}, {3, 4}}},
        {"0x10,010 -5,+6", true, {{16, 8}, {-5, 6}}},
        {"1,2 3", false, {{1, 2}}},
        {"", true, {}},
        {"99999999999,-99999999999", true, {{2147483647, -2147483648ll}}},
    };
    for (const auto& c : cases) {
        std::vector<MapPoint> got;
        EXPECT_EQ(parse_map_coordinates(c.text, &got), c.complete) << c.text;
        // Must be fatal: the loop below indexes c.pairs by the size of got, and one pair too many
        // would read past its end.
        ASSERT_EQ(got.size(), c.pairs.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.pairs[i].x) << c.text;
            EXPECT_EQ(got[i].y, c.pairs[i].y) << c.text;
        }
    }
    // More than 100 pairs: the first 100 are kept.
    std::string many;
    for (int i = 0; i < 150; ++i) many += std::to_string(i) + "," + std::to_string(i) + " ";
    std::vector<MapPoint> got;
    // The lone 7 would make a shorter text incomplete; the result is true because what follows the
    // hundredth pair is no longer judged.
    EXPECT_TRUE(parse_map_coordinates((many + "7").c_str(), &got));
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got.back().x, 99);
}

// Opens a section of registry text. The values appended after it belong to that subkey until the
// next header, so the order of the pieces matters.
std::string key(const std::string& sub) { return std::string("\n[") + kConfigKey + "\\" + sub + "]\n"; }

class ImageMapServer : public ::testing::Test {
protected:
    // Registry text and files are in place before start() runs. A skip or a failed start here also
    // keeps the test body from running.
    void SetUp() override {
        std::string why;
        if (!QuendorServer::available(&why)) GTEST_SKIP() << why;
        QuendorServer& s = server;
        // A registry map holds one shape per value, written as in a map file. Clicks outside the
        // rect fall to Default, and the circle in broken ends on an X alone to provoke the error.
        s.add_reg(key("ImageMaps\\nav") + reg_sz("1", "Rect http://a.invalid/rect 0,0 10,10") +
                  reg_sz("Default", "http://d.invalid/") + reg_sz("note", "ignored") +
                  key("ImageMaps\\broken") + reg_sz("1", "Circle /x.txt 5,5 7"));
        s.put("docs/target.txt", "the target");
        // The click (10,20) is inside the first rect only, whose right edge is 11. The unknown
        // shape frame is no error: a click at (200,200) passes every line and still gets 204.
        s.put("docs/maps/rect.map",
              "# comment\n\nrect /target.txt 0,0 11,30\nrect http://edge.invalid/ 0,0 10,30\n"
              "frame http://unknown.invalid/ 0,0 100,100\n");
        s.put("docs/maps/edge.map", "rect http://edge.invalid/ 0,0 10,30\n");
        // The nearest point wins. For (11,9) the squared distances to near1 and near2 are both 1 +
        // 1 = 2, so file order decides; for (12,7) they are 13 and 1.
        s.put("docs/maps/points.map",
              "point http://far.invalid/ 100,100\npoint http://near1.invalid/ 10,10\n"
              "point http://near2.invalid/ 12,8\n");
        s.put("docs/maps/nested.map", "default /maps/points.map?11,10\n");
        s.put("docs/maps/hash.map", "default /target.txt#there\n");
        s.put("docs/maps/missing.map", "circle /target.txt 50,50 50\n");
        s.put("docs/maps/loop.map", "default /maps/loop.map?1,1\n");
        // Opening a FIFO to read normally blocks until somebody opens it to write, and nobody
        // does. mkfifo makes no folders, so docs/maps must already exist from the files above.
        mkfifo((s.docs() + "/maps/fifo.map").c_str(), 0644);
        ASSERT_TRUE(s.start(&why)) << why;
    }
    HttpResponse ask(const std::string& request) { return http_request(server.port(), request, 20000); }
    HttpResponse get(const std::string& target) { return ask("GET " + target + " HTTP/1.0\r\n\r\n"); }
    HttpResponse post(const std::string& target, const std::string& body) {
        return ask("POST " + target + " HTTP/1.0\r\nContent-length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
    }

    QuendorServer server;
};

TEST_F(ImageMapServer, MapFiles) {
    const struct {
        const char* target;
        int status;
        const char* location;  // or the body, for 200
    } cases[] = {
        {"/maps/rect.map?10,20", 200, "the target"},
        {"/maps/rect.map?x=10&y=20", 200, "the target"},
        {"/maps/edge.map?10,20", 204, ""},
        {"/maps/edge.map?9,29", 302, "http://edge.invalid/"},
        {"/maps/points.map?11,11", 302, "http://near1.invalid/"},
        {"/maps/points.map?11,9", 302, "http://near1.invalid/"},  // as near as near2: the first wins
        {"/maps/points.map?12,7", 302, "http://near2.invalid/"},
        {"/maps/points.map?80,80", 302, "http://far.invalid/"},
        {"/maps/nested.map?0,0", 302, "http://near1.invalid/"},  // served in place with its query
        {"/maps/rect.map?200,200", 204, ""},
    };
    for (const auto& c : cases) {
        HttpResponse r = get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target << "\n" << r.raw;
        const std::string got = c.status == 200 ? r.body : c.status == 302 ? r.header("Location") : "";
        EXPECT_EQ(got, c.location) << c.target;
    }
    // HEAD of a target served in place: its headers only.
    HttpResponse head = ask("HEAD /maps/rect.map?10,20 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.status, 200) << head.raw;
    EXPECT_EQ(head.header("Content-length"), "10");
    EXPECT_EQ(head.body, "");
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    // A fragment is of use only to the browser, so this local target is not served in place but
    // sent as a redirect, made absolute with the Host the client named.
    HttpResponse r = ask("GET /maps/hash.map?1,1 HTTP/1.0\r\nHost: " + host + "\r\n\r\n");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), "http://" + host + "/target.txt#there");
    r = get("/maps/missing.map?1,1");
    EXPECT_EQ(r.status, 500);
    // The page names the map by its URL, the error log by its file.
    EXPECT_NE(r.body.find("Missing Y value in map file /maps/missing.map, offending line: circle /target.txt "
                          "50,50 50"),
              std::string::npos)
        << r.body;
    EXPECT_EQ(r.raw.find(server.docs()), std::string::npos) << r.raw;
    EXPECT_TRUE(server.wait_for_text("logs/error.log", server.docs() + "/maps/missing.map"));
    // No query, an X alone, text that is no number, and a form without y: each is the client's
    // error, so 400 and not the 500 of a bad map.
    for (const char* q : {"", "?12", "?a,b", "?x=1"}) {
        r = get(std::string("/maps/rect.map") + q);
        EXPECT_EQ(r.status, 400) << q;
        EXPECT_NE(r.body.find("Image map request had malformed or missing coordinates."), std::string::npos)
            << q;
    }
    r = get("/maps/loop.map?1,1");
    EXPECT_EQ(r.status, 500);
}

TEST_F(ImageMapServer, FormPosts) {
    HttpResponse r = post("/maps/rect.map", "x=10&y=20");
    EXPECT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.body, "the target");
    r = post("/maps/rect.map", "x=1&y=1" + std::string(24, '0'));  // 31 characters
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("FORM/POST image map request data too large or complex"), std::string::npos)
        << r.body;
    // At 15 characters this is well under the 31 refused above, so the names decide. Browsers send
    // map.x and map.y when the image button has a NAME; the server wants them bare.
    r = post("/maps/rect.map", "map.x=1&map.y=1");
    EXPECT_EQ(r.status, 400);
    EXPECT_NE(r.body.find("FORM/POST image map request data has invalid syntax. No NAME permitted in form."),
              std::string::npos)
        << r.body;
    // A FIFO is refused, never waited on.
    r = post("/maps/fifo.map", "x=1&y=1");
    EXPECT_EQ(r.status, 403) << r.raw;
    r = post("/~imagemap/nav", "X=5&y=5");
    EXPECT_EQ(r.status, 302) << r.raw;
    EXPECT_EQ(r.header("Location"), "http://a.invalid/rect");
}

TEST_F(ImageMapServer, RegistryMaps) {
    HttpResponse r = get("/~imagemap/nav?5,5");
    EXPECT_EQ(r.status, 302) << r.raw;
    EXPECT_EQ(r.header("Location"), "http://a.invalid/rect");
    // The special URL matches in upper case too. (50,50) lies outside the 10 by 10 rect, so
    // Default answers.
    r = get("/~IMAGEMAP/nav?50,50");
    EXPECT_EQ(r.status, 302);
    EXPECT_EQ(r.header("Location"), "http://d.invalid/");
    r = get("/~imagemap/broken?1,1");
    EXPECT_EQ(r.status, 500);
    EXPECT_NE(r.body.find("Missing Y value in image map."), std::string::npos) << r.body;
    for (const char* name : {"nosuch", "C:/x"}) {
        r = get(std::string("/~imagemap/") + name + "?1,1");
        EXPECT_EQ(r.status, 404) << name;
        EXPECT_NE(r.body.find(std::string("Image map &quot;") + name + "&quot; does not exist."),
                  std::string::npos)
            << r.body;
    }
    // A file path after the special URL is a map name too, after the
    // redirect that folds its slashes.
    RunResult c =
        run_curl({"-L", "-o", "/dev/null", "-w", "%{http_code} %{url_effective}",
                  "http://127.0.0.1:" + std::to_string(server.port()) + "/~imagemap//etc/passwd?1,1"});
    // url_effective is the address curl ended on: one slash fewer, the click still attached, and
    // the 404 belongs to that last request.
    EXPECT_EQ(c.out, "404 http://127.0.0.1:" + std::to_string(server.port()) + "/~imagemap/etc/passwd?1,1")
        << c.err;
}

}  // namespace
