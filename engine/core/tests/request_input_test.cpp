// Request input: the query string, cookies, server variables and form bodies
// turned into request variables.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/heads.h"
#include "engine/core/memory.h"
#include "engine/core/srvvars.h"
#include "engine/core/tests/support.h"

namespace vexil {
namespace {

using test::Store;

// Feeds request texts to the parsers and looks up the resulting variables in a block store. Query
// texts, cookies and header lines go straight to their parser. A form body also depends on its
// content type, which is found through the store's server record: a CGI record leads to the
// process environment, NSAPI and ISAPI records to a reader installed for that kind. The Form tests
// therefore put a record in the store and set CONTENT_TYPE before parsing. Environment, readers
// and settings outlast a store, so helpers or closing calls undo them.
struct Expect {
    const char* name;
    const char* value;  // null: not set
};

// A null value is checked with IsBlock, because a variable that is not set and one set to an empty
// text are different results: "flag" without "=" must exist and be empty. The input goes into each
// message to tell the table's cases apart.
void CheckVars(Block* store, const std::vector<Expect>& expected, const std::string& input) {
    for (const Expect& e : expected) {
        if (!e.value)
            EXPECT_FALSE(IsBlock(store, e.name)) << input << ": " << e.name;
        else
            EXPECT_STREQ(block_find(store, e.name), e.value) << input << ": " << e.name;
    }
}

TEST(QueryText, FieldsBecomeVariables) {
    struct Case {
        const char* query;
        std::vector<Expect> expected;
    };
    // Neighbouring fields of one name are joined, so "A=1&a=2" gives "1,2", but in "a=1&b=2&a=3"
    // the later "a" meets a variable already set and is dropped. Escapes are decoded after the
    // split, which is why "%26" and "%3D" end up inside the value of "v". A field without a name
    // sets nothing, and the engine's own names in the last case are not taken from a visitor,
    // whatever their case.
    const Case cases[] = {
        {"a=&b=1", {{"a", ""}, {"b", "1"}}},
        {"q=x+y&r=%41%42", {{"q", "x y"}, {"r", "AB"}}},
        {"A=1&a=2", {{"A", "1,2"}}},
        {"a=1&a=2&b=3", {{"a", "1,2"}, {"b", "3"}}},
        {"a=1&b=2&a=3", {{"a", "1"}, {"b", "2"}}},
        {"flag&x=1", {{"flag", ""}, {"x", "1"}}},
        {"=z&c", {{"c", ""}}},
        {"v=a%26b%3Dc", {{"v", "a&b=c"}}},
        {"i_path=x&I_PRIV_post=y&i_vpath=z&i_query_string=w&ok=1",
         {{"i_path", "/page.vx"},
          {"i_priv_post", nullptr},
          {"i_vpath", nullptr},
          {"i_query_string", nullptr},
          {"ok", "1"}}},
    };
    for (const Case& c : cases) {
        Store store;
        // Gives the "i_path=x" case a value that it must fail to replace.
        block_add(store, "i_path", "/page.vx");
        EXPECT_EQ(ParseQueryText(store, c.query), 1) << c.query;
        CheckVars(store, c.expected, c.query);
    }
    Store store;
    EXPECT_EQ(ParseQueryText(store, nullptr), 0);
}

// Neither a variable that was there nor a field earlier in the text is
// replaced, in any case of its name, in a short text and in a long one.
TEST(QueryText, AnExistingVariableIsNotReplaced) {
    // With 40 padding fields, "p3=3" comes before "P3=late" and wins; with none, "late" is the
    // first value and stays. "n=1&N=2" are neighbours, so they still join after the long run of
    // other fields.
    for (int padding : {0, 40}) {
        std::string query = "q=1&Q=x";
        for (int i = 0; i < padding; ++i) query += "&p" + std::to_string(i) + "=" + std::to_string(i);
        query += "&P3=late&q=again&n=1&N=2";
        Store store;
        block_add(store, "q", "2");
        EXPECT_EQ(ParseQueryText(store, query.c_str()), 1) << query;
        EXPECT_STREQ(block_find(store, "q"), "2") << query;
        EXPECT_STREQ(block_find(store, "n"), "1,2") << query;
        EXPECT_STREQ(block_find(store, "p3"), padding ? "3" : "late") << query;
    }
}

// The bound counts the fields of each text as written; past it nothing of
// that text is taken, error 110 is recorded and the input marked refused.
TEST(QueryText, AtMostMaxFormFields) {
    // ScopedSettings holds the bound at three for this test.
    test::ScopedSettings three([](EngineSettings& e) { e.maxFormFields = 3; });
    // Empty fields do not count: "a=1&&b=2&c=3&" has three. Fields of one name count singly,
    // before any joining, so "a&a&a&a" is four and refused although it would merge into one
    // variable.
    struct Case {
        const char* text;
        int parsed;
    } const cases[] = {{"a=1&b=2&c=3", 1}, {"a=1&&b=2&c=3&", 1}, {"a=1&b=2&c=3&d=4", 0}, {"a&a&a&a", 0}};
    for (const Case& c : cases) {
        Store store;
        EXPECT_EQ(ParseQueryText(store, c.text), c.parsed) << c.text;
        EXPECT_EQ(InputRefused(store), !c.parsed) << c.text;
        // The first three fields were within the bound, yet "a" must be missing too: a refused
        // text leaves no part of itself behind.
        EXPECT_EQ(IsBlock(store, "a"), c.parsed) << c.text;
        EXPECT_STREQ(block_find(store, "i_error"), c.parsed ? "" : "110") << c.text;
    }
    // This store has no server record and so no content type; the body is still read as fields and
    // meets the same bound. The return value 0 is also given for an empty body, so InputRefused is
    // what tells a refusal apart.
    Store store;
    block_add(store, "i_priv_post", "a=1&b=2&c=3&d=4");
    EXPECT_EQ(ParseFormInput(store, block_find(store, "i_priv_post")), 0);
    EXPECT_TRUE(InputRefused(store));
    // A visitor's own "i_error" is no refusal.
    Store own;
    EXPECT_EQ(ParseQueryText(own, "i_error=110"), 1);
    EXPECT_FALSE(InputRefused(own));
}

TEST(QueryText, MergeAndSeparatorRewrites) {
    // Fields named as the one before them (without case) are merged; a last
    // "&" goes; anything else stays as it is.
    struct Case {
        // A merged field loses its "&", name and "=", and a comma takes their place: "a=1&A=2"
        // becomes "a=1,2", and "b=3&b" becomes "b=3," because the second value is empty. Empty
        // names match each other as well, hence "&&" turns into ",": the last "&" is dropped and
        // two empty fields remain. Nothing is decoded here, so the "%26" in a value cannot be
        // mistaken for a separator later.
        const char* text;
        const char* merged;
    } cases[] = {
        {"a=1&A=2&b=3&b&c=4", "a=1,2&b=3,&c=4"},
        {"a=1&b=2", "a=1&b=2"},
        {"q=World&max=25", "q=World&max=25"},
        {"a=1&b=2&a=3", "a=1&b=2&a=3"},
        {"a=1&&b", "a=1&&b"},
        {"a", "a"},
        {"a=1&", "a=1"},
        {"a=&", "a="},
        {"a=1&&", "a=1&"},
        {"&", ""},
        {"&&", ","},
        {"&a&&b=2&", "&a&&b=2"},
        {"a&a=1", "a,1"},
        {"x=1&x=2&x=3&y", "x=1,2,3&y"},
        {"=1&=2", "=1,2"},
        {"A=%26&a=b", "A=%26,b"},
        {"b=&b=", "b=,"},
    };
    for (const Case& c : cases) {
        // The merge rewrites its argument in place and therefore needs a writable copy. Its result
        // is never longer than the input.
        std::string text = c.text;
        MergeDuplicateFields(text.data());
        EXPECT_STREQ(text.c_str(), c.merged) << c.text;
    }
    // An "=" right before the "&" is blanked with it, so "a=&" becomes "a" and two blanks, while
    // the "=" of "b=1" stays. The length does not change.
    char blanks[] = "a=&b=1&c";
    AmpersandsToBlanks(blanks);
    EXPECT_STREQ(blanks, "a  b=1 c");
}

TEST(QueryText, FieldsAsWritten) {
    using Fields = std::vector<std::string_view>;
    // The fields come back as views, so the text has to outlive them; literals do. Empty fields in
    // front or between are kept, and an empty text gives no fields at all, not one empty field.
    EXPECT_EQ((Fields{"a=1", "b"}), QueryFields("a=1&b"));
    EXPECT_EQ((Fields{"", "a", "", "b=2"}), QueryFields("&a&&b=2&"));  // none after the last "&"
    EXPECT_EQ(Fields{}, QueryFields(""));
}

TEST(Cookies, PairsBecomeVariables) {
    struct Case {
        const char* header;
        std::vector<Expect> expected;
    };
    // Unlike in a query, the last of two cookies with one name wins: "Name=x; name=y" leaves "y".
    // Escapes are decoded before the split, the reverse of the query's order. The engine's own
    // names are refused here as well, and an empty header counts as parsed.
    const Case cases[] = {
        {"a=1; b=2", {{"a", "1"}, {"b", "2"}}},
        {"Name=x; name=y", {{"name", "y"}}},
        // An escaped ";" splits as a plain one; the rest of that pair is lost.
        {"a=1; b=x%3By", {{"a", "1"}, {"b", "x"}, {"y", nullptr}}},
        // Without the blank the next name loses its first letter and has none left.
        {"a=1;b=2", {{"a", "1"}, {"b", nullptr}}},
        {"i_path=x; I_Priv_Redir=y; z=1", {{"i_path", "/page.vx"}, {"i_priv_redir", nullptr}, {"z", "1"}}},
        {"v=a%0D%0Ab", {{"v", "a\r\nb"}}},
        {"trailing=1;", {{"trailing", "1"}}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Store store;
        block_add(store, "i_path", "/page.vx");
        EXPECT_EQ(ParseCookies(store, c.header), 1) << c.header;
        CheckVars(store, c.expected, c.header);
    }
    Store store;
    EXPECT_EQ(ParseCookies(store, nullptr), 0);
    EXPECT_EQ(ParseCookies(nullptr, "a=1"), 0);
}

TEST(Cookies, NamesKeepTheirCase) {
    Store store;
    ASSERT_EQ(ParseCookies(store, "MixedCase=1"), 1);
    char* name = nullptr;
    char* value = nullptr;
    // Read by position, since a lookup by name ignores case and would not show how the name was
    // stored.
    ASSERT_EQ(block_get_at(store, 0, &name, &value), 1);
    EXPECT_STREQ(name, "MixedCase");
}

TEST(HeaderLines, LinesBecomePrefixedVariables) {
    Store store;
    // Each line is a case of its own. The status line has no colon and sets nothing, and neither
    // does a line with an empty name or an empty value. The value of X-List runs on into the next
    // line and is joined without the line break. The last line counts although no line end follows
    // it.
    const char* text =
        "HTTP/1.0 200 OK\r\n"
        "Content-Type: text/html\r\n"
        "X-List: a,\r\n"
        " b\r\n"
        "Empty:\r\n"
        ": novalue\r\n"
        "Last: z";
    ASSERT_EQ(ParseHeaderLines(store, text, "http"), 1);
    // The blank after the colon stays part of the value.
    EXPECT_STREQ(block_find(store, "http_Content-Type"), " text/html");
    EXPECT_STREQ(block_find(store, "http_X-List"), " a, b");
    EXPECT_FALSE(IsBlock(store, "http_Empty"));
    EXPECT_FALSE(IsBlock(store, "http_"));
    EXPECT_STREQ(block_find(store, "http_Last"), " z");
    EXPECT_FALSE(IsBlock(store, "http_HTTP/1.0 200 OK"));
}

TEST(HeaderLines, NamesAndValuesAreCutAtAHundred) {
    Store store;
    std::string name(120, 'n');
    std::string value(150, 'v');
    ASSERT_EQ(ParseHeaderLines(store, (name + ":" + value + "\n").c_str(), "p"), 1);
    // The prefix is not counted: the stored name is "p_" and 100 letters, 102 in all. The value of
    // 150 is cut to 100.
    EXPECT_STREQ(block_find(store, ("p_" + name.substr(0, 100)).c_str()), value.substr(0, 100).c_str());
}

// A server record of one kind in a store.
void AddServer(Block* store, std::int32_t kind) {
    // Everything but the kind is zero.
    ServerBlock record{};
    record.kind = kind;
    block_add_server(store, "i_priv_srv", &record);
}

std::string Read(Block* store, const char* name, int selector, int* result) {
    // Starts as null so that an answer that was never written can be told from an empty one: the
    // first reads as "(untouched)", the second as "". A text that GetSRVVar hands out belongs to
    // the caller, so it is copied and then freed with MemFree.
    char* handle = nullptr;
    *result = GetSRVVar(store, &handle, name, selector);
    std::string value = handle ? handle : "(untouched)";
    MemFree(handle);
    return value;
}

struct ScopedEnv {
    std::string name;
    // The destructor removes the variable and does not bring back an earlier value, so a variable
    // the process already had is gone after the test.
    ScopedEnv(const char* n, const char* value) : name(n) { ::setenv(n, value, 1); }
    ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

TEST(ServerVariables, CgiReadsTheEnvironment) {
    Store store;
    AddServer(store, kServerCGI);
    ScopedEnv type("CONTENT_TYPE", "text/plain");
    int result = 0;
    // The lower-case name finds CONTENT_TYPE.
    EXPECT_EQ(Read(store, "content_type", 1, &result), "text/plain");
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Read(store, "VEXIL_TEST_UNSET", 1, &result), "(untouched)");
    EXPECT_EQ(result, 0);
    // A port that is set but empty reads as the default 80; a variable that is not set at all
    // fails with 0 and leaves the handle alone.
    ScopedEnv empty("HTTP_PORT", "");
    EXPECT_EQ(Read(store, "http_port", 1, &result), "80");
    ScopedEnv port("HTTP_PORT", "8080");
    EXPECT_EQ(Read(store, "HTTP_PORT", 1, &result), "8080");
    std::string longValue(2000, 'x');
    ScopedEnv big("VEXIL_TEST_LONG", longValue.c_str());
    // At its full length: a query or a cookie header is not cut.
    EXPECT_EQ(Read(store, "VEXIL_TEST_LONG", 1, &result), longValue);
}

TEST(ServerVariables, WithoutARecordEmptyAndOtherKindsNothing) {
    Store bare;
    int result = 0;
    // With no server record the read succeeds with an empty text, while a record of a kind without
    // a reader fails.
    EXPECT_EQ(Read(bare, "ANY", 1, &result), "");
    EXPECT_EQ(result, 1);
    Store tvapi;
    AddServer(tvapi, kServerTVAPI);
    Read(tvapi, "ANY", 1, &result);
    EXPECT_EQ(result, 0);
}

// The interfaces' own readers arrive with their entry points; these stand in.
int FakeReader(const ServerBlock&, int selector, const char* name, char* buffer, std::size_t size) {
    // Knows one name under one selector, so that each other request below shows what the engine
    // does when a reader finds nothing.
    if (selector == 1 && std::strcmp(name, "known") == 0) {
        std::strncpy(buffer, "value", size);
        return 1;
    }
    return 0;
}

TEST(ServerVariables, InstalledReadersAndTheirDefaults) {
    // Readers are installed per kind for the whole process, not for a store.
    SetServerVariableReader(kServerNSAPI, FakeReader);
    SetServerVariableReader(kServerISAPI, FakeReader);
    Store nsapi;
    AddServer(nsapi, kServerNSAPI);
    int result = 0;
    EXPECT_EQ(Read(nsapi, "known", 1, &result), "value");
    EXPECT_EQ(Read(nsapi, "known", 5, &result), "");
    // FakeReader returns 0 for this name, and the engine supplies 80. The default hangs on PORT
    // for an NSAPI record and on HTTP_PORT for an ISAPI one; other names that the reader does not
    // know become an empty text with result 1.
    EXPECT_EQ(Read(nsapi, "PORT", 1, &result), "80");
    EXPECT_EQ(Read(nsapi, "missing", 1, &result), "");
    EXPECT_EQ(result, 1);
    Store isapi;
    AddServer(isapi, kServerISAPI);
    EXPECT_EQ(Read(isapi, "HTTP_PORT", 1, &result), "80");
    EXPECT_EQ(Read(isapi, "missing", 1, &result), "");
    // Later tests must not find these readers. The read afterwards shows that without a reader
    // even "known" fails.
    SetServerVariableReader(kServerNSAPI, nullptr);
    SetServerVariableReader(kServerISAPI, nullptr);
    Read(isapi, "known", 1, &result);
    EXPECT_EQ(result, 0);
}

// A body as the entry points store it: an engine block of its bytes and a NUL.
struct Body {
    char* block;
    // The block is exactly the bytes and one NUL, so a read beyond the body leaves the allocation,
    // where a memory checker can see it.
    explicit Body(const std::string& bytes) : block(MemAlloc(bytes.size() + 1)) {
        std::memcpy(block, bytes.data(), bytes.size());
        block[bytes.size()] = '\0';
    }
    ~Body() { MemFree(block); }
};

std::string Part(const std::string& disposition, const std::string& value) {
    // Ends with the line break that belongs to the next boundary. The closing "--XyZ--" is left to
    // the caller, and tests must use the boundary XyZ.
    return "--XyZ\r\nContent-Disposition: " + disposition + "\r\n\r\n" + value + "\r\n";
}

struct Form : ::testing::Test {
    Store store;
    std::unique_ptr<ScopedEnv> type;
    // The CGI record makes the parser take the content type from the environment.
    void SetUp() override { AddServer(store, kServerCGI); }
    void Type(const char* contentType) { type = std::make_unique<ScopedEnv>("CONTENT_TYPE", contentType); }
};

TEST_F(Form, MultipartFieldsNewestFirst) {
    Type("multipart/form-data; boundary=XyZ");
    // Lengths are given for the values with zero bytes, as a plain literal would end at the first
    // one. The parts after those bytes must still be found, so the parser cannot treat the body as
    // a NUL-terminated text.
    std::string bytes = Part("form-data; name=\"f\"", "x") + Part("form-data; name=\"f\"", "y") +
                        Part("form-data; name=\"g\"", std::string("a\0b", 3)) +
                        Part("form-data; name=\"up\"; filename=\"a.bin\"", std::string("\0\0XyZ-like", 11)) +
                        Part("form-data; name=\"i_priv_redir\"", "/evil") +
                        Part("form-data; name=\"multi\"", "line1\r\nline2") + "--XyZ--\r\n";
    Body body(bytes);
    ASSERT_EQ(ParseFormInput(store, body.block), 1);
    // Repeated parts are joined with the later one in front, the opposite of a query's "1,2".
    EXPECT_STREQ(block_find(store, "f"), "y,x");
    // Seen as a C string, the value "a\0b" ends after "a"; the upload starts with a zero byte and
    // so reads as empty, though its variable exists.
    EXPECT_STREQ(block_find(store, "g"), "a");
    EXPECT_TRUE(IsBlock(store, "up"));
    EXPECT_STREQ(block_find(store, "up"), "");
    EXPECT_FALSE(IsBlock(store, "i_priv_redir"));
    EXPECT_STREQ(block_find(store, "multi"), "line1\r\nline2");
}

TEST_F(Form, MalformedPartsAreSkipped) {
    // The type and the word "boundary" are matched without case; the boundary XyZ itself is
    // written as in the bodies.
    Type("Multipart/Form-Data; BOUNDARY=XyZ");
    const std::string cases[] = {
        // The value would end before it starts.
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n--XyZ",
        // "name=" only in the next part, or its closing quote there.
        "--XyZ\r\nContent-Disposition: form-data;\r\n\r\nv\r\n--XyZ\r\nname=\"b\"\r\n\r\nw\r\n--XyZ--",
        "--XyZ\r\nContent-Disposition: form-data; name=\"c\r\n--XyZ\"\r\n\r\nv\r\n--XyZ--",
        // Cut short before the name is complete.
        "--XyZ\r\nContent-Disposition: form-da",
        "--XyZ\r\nContent-Disposition: form-data; name=\"",
        "--XyZ",
        "XyZXyZXyZ",
        "--XyZ\r\nContent-Disposition: form-data; name=\"\"\r\n\r\nv\r\n--XyZ--",
    };
    for (const std::string& bytes : cases) {
        Store fresh;
        AddServer(fresh, kServerCGI);
        Body body(bytes);
        // A body with broken parts still counts as parsed; the parts simply set nothing.
        EXPECT_EQ(ParseFormInput(fresh, body.block), 1) << bytes;
        // The last name is what a search for the closing quote would yield if it ran on into the
        // next part.
        for (const char* name : {"a", "b", "c", "c\r\n--XyZ"})
            EXPECT_FALSE(IsBlock(fresh, name)) << bytes << " set " << name;
        char* name = nullptr;
        // Position 0 holds the server record, so an empty position 1 means that no variable of any
        // name was added.
        EXPECT_EQ(block_get_at(fresh, 1, &name, nullptr), 0) << bytes << " set " << name;
    }
    // Every prefix of a good body, with nothing past the stored size read.
    std::string good = Part("form-data; name=\"f\"", "value") + "--XyZ--";
    // Starts at 1 because an empty body is answered with 0, not 1. Each round gets a new store, so
    // that no variable carries over from a shorter prefix.
    for (std::size_t n = 1; n <= good.size(); ++n) {
        Store fresh;
        AddServer(fresh, kServerCGI);
        Body body(good.substr(0, n));
        EXPECT_EQ(ParseFormInput(fresh, body.block), 1);
    }
}

TEST_F(Form, UrlEncodedBodiesAndRefusals) {
    Type("application/x-www-form-urlencoded");
    // As with a query, a variable that is already there wins over the body's field.
    block_add(store, "q", "2");
    Body body("q=1&r=x+y");
    ASSERT_EQ(ParseFormInput(store, body.block), 1);
    EXPECT_STREQ(block_find(store, "q"), "2");
    EXPECT_STREQ(block_find(store, "r"), "x y");
    Body empty("");
    EXPECT_EQ(ParseFormInput(store, empty.block), 0);
    EXPECT_EQ(ParseFormInput(store, nullptr), 0);
    Type("multipart/form-data");
    EXPECT_EQ(ParseFormInput(store, body.block), 0);
    Type("multipart/form-data; boundary=");
    EXPECT_EQ(ParseFormInput(store, body.block), 0);
    type.reset();
    ::unsetenv("CONTENT_TYPE");
    // The same body that parsed above is refused when the CGI record finds no CONTENT_TYPE.
    EXPECT_EQ(ParseFormInput(store, body.block), 0);
}

}  // namespace
}  // namespace vexil

namespace vexil {
namespace {

// Random texts from the characters the parsers act on: nothing may read
// outside its input (the sanitizer build watches).
TEST(RequestInput, RandomTextsStayInBounds) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(18);
    // Whole and broken forms stand side by side: "%41" beside "%" and "%3", "; " beside ";". The
    // zero byte needs the counted constructor, because a literal would end before it.
    const std::string pieces[] = {"--B",
                                  "B",
                                  "\r",
                                  "\n",
                                  "\r\n\r\n",
                                  "Content-Disposition: ",
                                  "form-data;",
                                  " name=\"",
                                  "\"",
                                  "=",
                                  "&",
                                  ";",
                                  "; ",
                                  "%",
                                  "%3",
                                  "%41",
                                  ":",
                                  ",",
                                  std::string(1, '\0'),
                                  "x",
                                  " ",
                                  "+"};
    // Matches the "--B" and "B" pieces, so that random texts do form parts.
    ScopedEnv type("CONTENT_TYPE", "multipart/form-data; boundary=B");
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        // Up to 23 pieces; 0 gives the empty body.
        int n = static_cast<int>(random() % 24);
        for (int i = 0; i < n; ++i) text += pieces[random() % std::size(pieces)];
        Store store;
        AddServer(store, kServerCGI);
        char* body = MemAlloc(text.size() + 1);
        std::memcpy(body, text.data(), text.size());
        body[text.size()] = '\0';
        // Results are not compared, as the reads themselves are what is tested. All four parsers
        // share one store, so the later ones also run into variables that the earlier ones set.
        ParseFormInput(store, body);
        ParseCookies(store, body);
        ParseHeaderLines(store, body, "h");
        ParseQueryText(store, body);
        MemFree(body);
    }
}

}  // namespace
}  // namespace vexil
