// The form-data decoder: field by field over a module's buffer, and into the
// form sections of a program's profile (read back by python3's configparser).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text/profile.h"
#include "server/core/errors.h"
#include "server/core/text.h"
#include "server/http/formdata.h"
#include "server/include/tcb.h"
#include "server/tests/support/fixture.h"
#include "server/tests/support/tcb_pair.h"

namespace {

using testsupport::TempDir;

// On a socket pair, so that refusals can send their pages.
std::unique_ptr<testsupport::TcbPair> form_tcb(const char* type) {
    auto tcb = std::make_unique<testsupport::TcbPair>("www.example");
    copy_text(tcb->t->content_type, sizeof tcb->t->content_type, type);
    return tcb;
}

// Runs f and returns the status it left in the TCB when it ended the transaction by throwing, or 0
// when it returned normally. Any other type of exception passes through and fails the test.
template <typename F>
int status_of(TCB* tcb, F&& f) {
    // Cleared first, so that a status left by an earlier refusal on the same TCB is not taken for
    // this one.
    tcb->status = 0;
    try {
        f();
    } catch (const ServerException& e) {
        EXPECT_EQ(e.code(), kTransactionEnd);
        return tcb->status;
    }
    return 0;
}

// A body followed by the 0 byte the decoder needs.
std::vector<char> buffer(const std::string& body) {
    // The result is one byte longer than the body, which is why callers pass size() - 1 or the
    // body's own size as the length.
    std::vector<char> b(body.begin(), body.end());
    b.push_back(0);
    return b;
}

constexpr char kMultipart[] = "multipart/form-data; boundary=XyZ";

// Each header line in headers must bring its own CRLF; the one added here makes the blank line.
// The CRLF after the data belongs to the next delimiter and not to the value, so the caller must
// append another part or the closing "--XyZ--".
std::string part(const std::string& headers, const std::string& data) {
    return "--XyZ\r\n" + headers + "\r\n" + data + "\r\n";
}

TEST(FormDecoder, UrlEncodedDecodesInPlace) {
    auto tcb = form_tcb("application/x-www-form-urlencoded");
    auto b = buffer("a=1&b=&c=%41+B&flag");
    form_context* ctx = open_form_decoder(b.data(), static_cast<int>(b.size() - 1), tcb->t);
    // The fields come back in body order, one per call, so this table must follow the order of the
    // body.
    struct Want {
        const char* name;
        const char* value;  // null: no value
    } want[] = {{"a", "1"}, {"b", ""}, {"c", "A B"}, {"flag", nullptr}};
    for (const Want& w : want) {
        form_field* f = decode_next_field(ctx, tcb->t);
        ASSERT_NE(f, nullptr) << w.name;
        EXPECT_STREQ(f->name, w.name);
        if (w.value) {
            ASSERT_NE(f->value, nullptr);
            EXPECT_EQ(std::string(f->value, f->length), w.value);
            // The value must point into the caller's buffer, not at a copy, so it is usable only
            // as long as that buffer is.
            EXPECT_GE(f->value, b.data());
            EXPECT_LT(f->value, b.data() + b.size());
        } else {
            EXPECT_EQ(f->value, nullptr);
        }
    }
    // A null field marks the end of the form, as distinct from a field whose value is null.
    EXPECT_EQ(decode_next_field(ctx, tcb->t), nullptr);
    close_form_decoder(ctx, tcb->t);
    // Every '&' became a 0 and the values were decoded where they lay.
    EXPECT_EQ(std::string(b.data(), 13), std::string("a=1\0b=\0c=A B\0", 13));
}

TEST(FormDecoder, OpenRefusals) {
    auto b = buffer("a=1");
    struct Case {
        const char* type;
        bool terminated;
        int status;
    } cases[] = {
        {"application/x-www-form-urlencoded", false, 500},
        {"text/plain", true, 500},
        {"multipart/form-data", true, 400},
        {"multipart/form-data; charset=x; boundary=y", true, 400},
    };
    for (const Case& c : cases) {
        auto tcb = form_tcb(c.type);
        // A fresh copy for each case, because the next line may spoil the terminator and b is used
        // again after the loop.
        std::vector<char> body = b;
        // The body has 3 characters, so back() is index 3, the byte just past the length given to
        // the decoder. With 'x' there instead of 0, opening is refused with 500 even though the
        // type is right.
        if (!c.terminated) body.back() = 'x';
        EXPECT_EQ(status_of(tcb->t, [&] { open_form_decoder(body.data(), 3, tcb->t); }), c.status) << c.type;
    }
    // The spelling without "x-" is accepted as well, and gives kind 1, the URL-encoded form;
    // multipart gives 0.
    auto tcb = form_tcb("application/www-form-urlencoded");
    form_context* ctx = open_form_decoder(b.data(), 3, tcb->t);
    EXPECT_EQ(ctx->kind, 1);
    close_form_decoder(ctx, tcb->t);
}

TEST(FormDecoder, OverwrittenTagIsRefused) {
    auto tcb = form_tcb("application/x-www-form-urlencoded");
    auto b = buffer("a=1");
    form_context* ctx = open_form_decoder(b.data(), 3, tcb->t);
    // Both later calls check the tag before they use the context, and each refuses with 500.
    std::memcpy(ctx->tag, "XXXXXXXX", 8);
    EXPECT_EQ(status_of(tcb->t, [&] { decode_next_field(ctx, tcb->t); }), 500);
    EXPECT_EQ(status_of(tcb->t, [&] { close_form_decoder(ctx, tcb->t); }), 500);
    // The refused close left the context allocated, so the tag is put back and the second close
    // can release it.
    std::memcpy(ctx->tag, "TVAPICTX", 8);
    close_form_decoder(ctx, tcb->t);
}

TEST(FormDecoder, MultipartParts) {
    auto tcb = form_tcb(kMultipart);
    // Longer than the 255 characters of a field name that are kept; the last part checks that the
    // rest is cut off without an error.
    std::string long_name(300, 'n');
    std::string body = part("Content-Disposition: form-data; name=\"title\"\r\n", "Hello") +
                       part(
                           "Content-Disposition: form-data; name=\"up\"; filename=\"a;b.txt\"\r\n"
                           "Content-Type: text/csv\r\n",
                           "x,y\r\n1,2") +
                       part("Content-Disposition: form-data; name=\"empty\"\r\n", "") +
                       part("Content-Disposition: form-data; name=\"" + long_name + "\"\r\n", "v") +
                       "--XyZ--\r\n";
    auto b = buffer(body);
    form_context* ctx = open_form_decoder(b.data(), static_cast<int>(body.size()), tcb->t);
    EXPECT_EQ(ctx->kind, 0);
    form_field* f = decode_next_field(ctx, tcb->t);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "title");
    EXPECT_EQ(std::string(f->value, f->length), "Hello");
    // A part without a filename gives an empty string here, not a null pointer.
    EXPECT_STREQ(f->file_name, "");
    f = decode_next_field(ctx, tcb->t);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "up");
    // The semicolon lies inside quotes, so it does not end the parameter.
    EXPECT_STREQ(f->file_name, "a;b.txt");
    EXPECT_STREQ(f->content_type, "text/csv");
    // A CRLF within the data does not end the part; only one followed by the delimiter does. The
    // value is all 8 bytes, 3 + 2 + 3.
    EXPECT_EQ(std::string(f->value, f->length), "x,y\r\n1,2");
    f = decode_next_field(ctx, tcb->t);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "empty");
    EXPECT_EQ(f->length, 0);
    f = decode_next_field(ctx, tcb->t);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(f->name), long_name.substr(0, 255));
    EXPECT_EQ(decode_next_field(ctx, tcb->t), nullptr);
    close_form_decoder(ctx, tcb->t);
}

TEST(FormDecoder, MalformedMultipart) {
    struct Case {
        const char* what;
        std::string body;
    } cases[] = {
        {"no delimiter after the data", "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nabc"},
        {"not form-data", part("Content-Disposition: attachment; name=\"a\"\r\n", "abc") + "--XyZ--\r\n"},
        {"no parameters", part("Content-Disposition: form-data\r\n", "abc") + "--XyZ--\r\n"},
    };
    for (const Case& c : cases) {
        auto tcb = form_tcb(kMultipart);
        auto b = buffer(c.body);
        // Opening succeeds in all three cases because the content type has a proper boundary. The
        // fault in the body only shows when the first field is decoded.
        form_context* ctx = open_form_decoder(b.data(), static_cast<int>(c.body.size()), tcb->t);
        EXPECT_EQ(status_of(tcb->t, [&] { decode_next_field(ctx, tcb->t); }), 400) << c.what;
        // A refused field leaves the context valid, so it still has to be closed.
        close_form_decoder(ctx, tcb->t);
    }
}

// The profile decoder over a spooled body.
class ProfileForm : public ::testing::Test {
protected:
    // Spools the body to q1.inp and decodes it into the fixture's profile. Values that get files
    // of their own land beside it as q1.000, q1.001 and so on, named from cgi_temp_base. The TCB
    // is returned for tests that look at its state afterwards.
    std::unique_ptr<testsupport::TcbPair> run(const char* type, const std::string& body) {
        auto tcb = form_tcb(type);
        std::string base = dir.path() + "/q1";
        copy_text(tcb->t->cgi_temp_base, sizeof tcb->t->cgi_temp_base, base.c_str());
        copy_text(tcb->t->cgi_input_file, sizeof tcb->t->cgi_input_file, (base + ".inp").c_str());
        // The temporary stream is closed at the end of this statement, so the whole body is on
        // disk before the decoder opens it.
        std::ofstream(base + ".inp", std::ios::binary) << body;
        decode_form_to_profile(profile, tcb->t);
        return tcb;
    }
    std::string get(const char* section, const char* key) {
        const std::string* v = profile.get(section, key);
        return v ? *v : "<none>";
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // What configparser reads back: "section|key=value" lines.
    std::string parsed() {
        // An independent parser shows what a program would see, including any line or section that
        // slipped in through a value. Only '=' separates key and value, '%' is literal and the
        // case of keys is kept. With strict=False a repeated key does not raise an error; the last
        // one wins.
        std::string path = dir.path() + "/p.ini";
        std::ofstream(path, std::ios::binary) << profile.text();
        auto r = testsupport::run_python(
            "import configparser,sys\n"
            "c=configparser.RawConfigParser(delimiters=('=',),strict=False,interpolation=None)\n"
            "c.optionxform=str\n"
            "c.read(sys.argv[1])\n"
            "for s in c.sections():\n"
            "  for k,v in c.items(s): print(s+'|'+k+'='+v)\n",
            {path});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    }
    TempDir dir{"formdata"};
    talvern::Profile profile;
};

TEST_F(ProfileForm, UrlEncodedSections) {
    // At 255 characters the value no longer goes into the profile itself but into a file.
    std::string long_value(255, 'v');
    run("application/x-www-form-urlencoded",
        "a=1&b=&c=%41+B&x=1&x=2&x=3&crlf=ok%0D%0A&q=%22&long=" + long_value + "&last");
    // A literal loses its trailing CRLF, as "ok" shows, and a name without '=' reads back as
    // empty. The quote character and the long value go to Form External as a path and a length,
    // with files numbered in body order. "last" follows "long" in the body but is listed earlier,
    // because entries are grouped by section.
    EXPECT_EQ(parsed(),
              "Form Literal|a=1\nForm Literal|b=\nForm Literal|c=A B\nForm Literal|x=1\n"
              "Form Literal|x_1=2\nForm Literal|x_2=3\nForm Literal|crlf=ok\nForm Literal|last=\n"
              "Form External|q=" +
                  dir.path() +
                  "/q1.000 1\n"
                  "Form External|long=" +
                  dir.path() + "/q1.001 255\n");
    // The file holds the decoded value: %22 has become a single byte, which matches the length 1
    // in the profile.
    EXPECT_EQ(slurp(dir.path() + "/q1.000"), "\"");
    EXPECT_EQ(slurp(dir.path() + "/q1.001"), long_value);
}

TEST_F(ProfileForm, RepeatsOnlyWhenConsecutive) {
    // The y between them makes the second x no repeat, so it gets no _1 suffix and replaces the
    // first value under the same key.
    run("application/x-www-form-urlencoded", "x=1&y=2&x=3");
    EXPECT_EQ(get("Form Literal", "x"), "3");
    EXPECT_EQ(get("Form Literal", "x_1"), "<none>");
}

TEST_F(ProfileForm, HugeValuesStayInTheContentFile) {
    std::string big(70000, 'z');
    run("application/x-www-form-urlencoded", "a=1&big=" + big);
    // The entry is an offset and a length within the spooled body: "a=1&" and "big=" take 4 bytes
    // each, so the value starts at 8 and runs for 70000.
    EXPECT_EQ(get("Form Huge", "big"), "8 70000");
}

TEST_F(ProfileForm, NoLinesOrSectionsFromTheClient) {
    // The first name and the last value decode to text with line breaks and a [System] header. The
    // second name holds an encoded '=', which would move the split between key and value; it comes
    // out as '_', giving k_x.
    run("application/x-www-form-urlencoded",
        "%0A[System]=1&k%3Dx=2&v=a%0D%0A[System]%0D%0AOutput+File%3D/etc/passwd");
    std::string out = parsed();
    EXPECT_EQ(out.find("System|"), std::string::npos) << out;
    EXPECT_NE(out.find("Form Literal|k_x=2"), std::string::npos) << out;
}

TEST_F(ProfileForm, MultipartSections) {
    std::string body =
        part("Content-Disposition: form-data; name=\"note\"\r\n", "short text") +
        part("Content-Disposition: form-data; name=\"up\"; filename=\"a.txt\"\r\n", "hello") +
        part("Content-Disposition: form-data; name=\"mix\"\r\nContent-Type: multipart/mixed; boundary=q\r\n",
             "--q--") +
        "--XyZ--\r\n";
    run(kMultipart, body);
    EXPECT_EQ(get("Form Literal", "note"), "short text");
    // The entry gives the file's path, its length and its type, then the client's file name in
    // brackets. The part has no Content-Type, so text/plain is filled in.
    EXPECT_EQ(get("Form File", "up"), "[" + dir.path() + "/q1.000] 5 text/plain binary [a.txt]");
    EXPECT_EQ(slurp(dir.path() + "/q1.000"), "hello");
    // The nested part is recorded as an offset and a length in the spooled body. The range starts
    // at the part's headers and stops before the CRLF of the closing delimiter, so it takes in the
    // headers, the blank line and the inner "--q--".
    size_t mix = body.find("Content-Disposition: form-data; name=\"mix\"");
    size_t mix_end = body.find("\r\n--XyZ--");
    EXPECT_EQ(get("Form Multipart", "mix"), std::to_string(mix) + " " + std::to_string(mix_end - mix));
}

TEST_F(ProfileForm, OtherTypesWriteNothing) {
    // Unlike open_form_decoder, which refuses text/plain with 500, the profile decoder returns
    // normally for it and creates no files.
    auto tcb = run("text/plain", "a=1");
    EXPECT_EQ(profile.text(), "");
    EXPECT_EQ(tcb->t->temp_file_count, 0);
}

}  // namespace
