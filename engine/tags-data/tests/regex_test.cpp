/*
 * Runs the regex tags on whole tag texts and checks output, error codes and list variables, then
 * holds the matcher beneath them against glibc's. Tag tests read lists and i_errortext back from
 * the fixture's store, so a later check in a test sees what an earlier tag left there. Translation
 * tests give a pattern to both PosixRegex and the Glibc wrapper, and Show turns each result into
 * text so that one comparison covers outcome and span. Limit tests write a match limit to a
 * registry in a temporary directory and publish fresh settings before they run a tag.
 */
#include <locale.h>
#include <regex.h>
#include <stdlib.h>

#include <cstring>
#include <random>

#include <string>
#include <vector>

#include "engine/core/lists.h"
#include "engine/core/settings.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/posix_regex.h"
#include "engine/tags-data/tests/tag_support.h"
#include "platform/registry/registry.h"

namespace vexil::data::test {
namespace {

using RegexTags = TagTest;

// Copies a list variable out of the store so that a test can compare it in one step. A variable of
// the wrong kind is reported but does not stop the copy, so the comparison that follows may fail
// as well.
std::vector<std::string> Items(Block* store, const char* name) {
    std::vector<std::string> items;
    const char* list = block_find(store, name);
    EXPECT_EQ(block_kind(store, name), ValueKind::List) << name;
    unsigned n = ListCount(store, list);
    // List positions run from 1 to n inclusive, not from 0.
    for (unsigned i = 1; i <= n; ++i) {
        const char* item = nullptr;
        EXPECT_EQ(ListGet(store, list, i, &item), 1);
        // A null item becomes an empty string, because std::string must not be built from a null
        // pointer.
        items.push_back(item ? item : "");
    }
    return items;
}

using Texts = std::vector<std::string>;

// The tag answers with a 1-based position, or 0 for no match: "o w" begins at offset 4 of "hello
// world", so 5 is expected. With FLAGS=s or S the answer only tells whether there was a match, so
// "wor" gives 1 where its position would be 7. Without FLAGS=e the pattern is in basic syntax,
// which is why "a{2}" finds literal braces in one row and two letters in another.
TEST_F(RegexTags, Find) {
    const Case cases[] = {
        {RegexFindTag, "iregexfind SRC=\"hello world\" REGEX=\"o w\"", "5"},
        {RegexFindTag, "iregexfind SRC=\"hello world\" REGEX=xyz", "0"},
        {RegexFindTag, "iregexfind SRC=\"hello world\" REGEX=WORLD", "0"},
        {RegexFindTag, "iregexfind SRC=\"hello world\" REGEX=WORLD FLAGS=i", "7"},
        {RegexFindTag, "iregexfind SRC=\"hello world\" REGEX=wor FLAGS=s", "1"},
        {RegexFindTag, "iregexfind SRC=\"hello world\" REGEX=xyz FLAGS=S", "0"},
        {RegexFindTag, "iregexfind SRC=xxabab REGEX=\"\\(ab\\)\\1\"", "3"},
        {RegexFindTag, "iregexfind SRC=xaay REGEX=\"a\\{2\\}\"", "2"},
        {RegexFindTag, "iregexfind SRC=xa{2} REGEX=\"a{2}\"", "2"},
        {RegexFindTag, "iregexfind SRC=xaay REGEX=\"a{2}\" FLAGS=e", "2"},
        {RegexFindTag, "iregexfind SRC=\"a\nb\" REGEX=^b FLAGS=n", "3"},
        {RegexFindTag, "iregexfind SRC=\"a\nb\" REGEX=^b", "0"},
        {RegexFindTag, "iregexfind SRC=ab REGEX=^a FLAGS=b", "0"},
        {RegexFindTag, "iregexfind SRC=ab REGEX=b$ FLAGS=d", "0"},
        {RegexFindTag, "iregexfind SRC=\"one two\" REGEX=\"\\<t\"", "5"},
        {RegexFindTag, "iregexfind SRC=a.b REGEX=\"\\.\"", "2"},
        {RegexFindTag, "iregexfind SRC=a+b REGEX=a+b", "1"},
        {RegexFindTag, "iregexfind SRC=aab REGEX=a+b FLAGS=e", "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(Out(c.handler, c.text), c.expected) << c.text;
}

// Each search starts where the last match ended and treats that point as the start of the text, so
// "^a" replaces all three letters of "aaab"; FLAGS=b denies the start of line and nothing changes.
// Matches are leftmost-longest: "a|ab" takes all of "ab". An empty match, as "x*" has on "abc",
// inserts nothing, a "\1" in NEWTEXT is copied as it stands, and a tag without NEWTEXT deletes the
// match.
TEST_F(RegexTags, Replace) {
    const Case cases[] = {
        {RegexReplaceTag, "iregexreplace SRC=a1b22c333 REGEX=[0-9][0-9]* NEWTEXT=#", "a#b#c#"},
        {RegexReplaceTag, "iregexreplace SRC=a1b22c333 REGEX=[0-9][0-9]* NEWTEXT=# MAX=2", "a#b#c333"},
        {RegexReplaceTag, "iregexreplace SRC=a1b22c333 REGEX=[0-9][0-9]* NEWTEXT=# MAX=0", "a1b22c333"},
        {RegexReplaceTag, "iregexreplace SRC=aaab REGEX=^a NEWTEXT=#", "###b"},
        {RegexReplaceTag, "iregexreplace SRC=aaab REGEX=^a NEWTEXT=# FLAGS=b", "aaab"},
        {RegexReplaceTag, "iregexreplace SRC=abc REGEX=x* NEWTEXT=#", "abc"},
        {RegexReplaceTag, "iregexreplace SRC=ab REGEX=a|ab NEWTEXT=# FLAGS=e", "#"},
        {RegexReplaceTag, "iregexreplace SRC=xabcx REGEX=\"(a|ab)(c|bcd)?\" NEWTEXT=# FLAGS=e", "x#x"},
        {RegexReplaceTag, "iregexreplace SRC=aXbx REGEX=x NEWTEXT=\"\\1\" FLAGS=i", "a\\1b\\1"},
        {RegexReplaceTag, "iregexreplace SRC=abc REGEX=b", "ac"},
        // Nothing before the continuation point is visible to the pattern.
        {RegexReplaceTag, "iregexreplace SRC=ab REGEX=\"\\<.\" NEWTEXT=#", "##"},
        {RegexReplaceTag, "iregexreplace SRC=\"a b\" REGEX=\"\\b.\" NEWTEXT=#", "# #"},
    };
    for (const Case& c : cases) EXPECT_EQ(Out(c.handler, c.text), c.expected) << c.text;
}

// Unlike the find tag's answer, these positions count from 0, and an end is one past the last
// character: "22" in "a1b22c333" gives start 3 and end 5.
TEST_F(RegexTags, List) {
    Out(RegexListTag, "iregexlist SRC=a1b22c333 REGEX=[0-9][0-9]* LISTNAME=nums STARTLIST=st ENDLIST=en");
    EXPECT_EQ(Items(store, "nums"), (Texts{"1", "22", "333"}));
    EXPECT_EQ(Items(store, "st"), (Texts{"1", "3", "6"}));
    EXPECT_EQ(Items(store, "en"), (Texts{"2", "5", "9"}));

    // The same three names are used again, so this also shows that a second run replaces the
    // longer lists and does not append to them.
    Out(RegexListTag,
        "iregexlist SRC=a1b22c333 REGEX=[0-9][0-9]* LISTNAME=nums STARTLIST=st ENDLIST=en MAX=1");
    EXPECT_EQ(Items(store, "nums"), (Texts{"1"}));
    EXPECT_EQ(Items(store, "st"), (Texts{"1"}));
    EXPECT_EQ(Items(store, "en"), (Texts{"2"}));

    // The variable starts with a plain value, so the check below proves that a search without
    // matches still overwrites it with an empty list.
    block_revise(store, "none", "old");
    Out(RegexListTag, "iregexlist SRC=abc REGEX=x LISTNAME=none");
    EXPECT_EQ(Items(store, "none"), Texts{});
    EXPECT_FALSE(IsBlock(store, "x_starts"));

    // The later of two lists under one name is what the variable keeps.
    Out(RegexListTag, "iregexlist SRC=ab12 REGEX=[0-9] LISTNAME=same STARTLIST=same");
    // The digits of "ab12" stand at offsets 2 and 3; the matched texts would have been "1" and
    // "2", so these values show that the start list was stored last.
    EXPECT_EQ(Items(store, "same"), (Texts{"2", "3"}));

    // FLAGS=s asks for no positions, so there is nothing to list even though the digits do match.
    Out(RegexListTag, "iregexlist SRC=ab12 REGEX=[0-9] LISTNAME=pos FLAGS=s");
    EXPECT_EQ(Items(store, "pos"), Texts{});
}

TEST_F(RegexTags, Errors) {
    EXPECT_EQ(Err(RegexFindTag, "iregexfind SRC=abc REGEX=a[b"), "4050");
    EXPECT_STREQ(block_find(store, "i_errortext"), "Invalid Regex Unmatched Left Bracket");
    // Several rows depend on the syntax. "*a" fails only as an extended pattern, since a leading
    // star is literal in a basic one, and an unmatched "\)" fails in basic syntax, whereas the
    // extended pattern "a)" is accepted by the translation tests below. An opening bracket with
    // nothing after it gives 4000, not the 4050 of "a[b".
    const struct {
        const char* regex;
        const char* flags;
        const char* code;
    } cases[] = {
        {"[[:nope:]]", "", "4020"}, {"a\\", "", "4030"},   {"\\(a\\)\\2", "", "4040"},
        {"\\(a", "", "4060"},       {"a\\{1", "", "4070"}, {"a\\{2,1\\}", "", "4080"},
        {"[z-a]", "", "4090"},      {"*a", "e", "4110"},   {"a\\)", "", "4060"},
        {"a[", "", "4000"},         {"(a", "e", "4060"},   {"a{1", "e", "4070"},
        {"a|*b", "e", "4110"},
    };
    for (const auto& c : cases) {
        // Rows with empty flags end in a bare "FLAGS=", which has to be read as no flags at all.
        std::string tag = std::string("iregexreplace SRC=abc REGEX=\"") + c.regex + "\" FLAGS=" + c.flags;
        EXPECT_EQ(Err(RegexReplaceTag, tag), c.code) << c.regex;
    }
    // These three tags each leave out one required attribute: SRC, REGEX and LISTNAME in turn.
    EXPECT_EQ(Err(RegexFindTag, "iregexfind REGEX=a"), "710");
    EXPECT_EQ(Err(RegexFindTag, "iregexfind SRC=a"), "710");
    EXPECT_EQ(Err(RegexListTag, "iregexlist SRC=a REGEX=a"), "710");
    EXPECT_EQ(Err(RegexListTag, "iregexlist SRC=a REGEX=a[b LISTNAME=l"), "4050");
    // A pattern that fails to compile must leave the output variable uncreated.
    EXPECT_FALSE(IsBlock(store, "l"));
}

// glibc's own leftmost-longest answers, in the C locale.
class Glibc {
public:
    // The thread's locale is switched before regcomp and stays switched until the destructor runs,
    // because both compiling and searching consult it for character classes and case. Anything
    // else the thread does while an instance lives, including our own searches, runs in the C
    // locale too.
    Glibc(const std::string& pattern, int cflags) {
        before_ = uselocale(CLocale());
        ok_ = regcomp(&re_, pattern.c_str(), cflags) == 0;
    }
    ~Glibc() {
        // After a failed regcomp the contents of re_ are undefined, so only a compiled pattern may
        // be freed.
        if (ok_) regfree(&re_);
        uselocale(before_);
    }
    // Returns -1 when the pattern did not compile, 0 for no match and 1 for a match. Only the last
    // writes *m, so callers must look at the result before the span.
    int Search(const std::string& text, int eflags, PosixMatch* m) {
        if (!ok_) return -1;
        regmatch_t match[1];
        if (regexec(&re_, text.c_str(), 1, match, eflags) != 0) return 0;
        *m = {static_cast<std::size_t>(match[0].rm_so), static_cast<std::size_t>(match[0].rm_eo)};
        return 1;
    }

private:
    static locale_t CLocale() {
        // Created once, on first use, and kept for the whole run, since every instance installs
        // this same object.
        static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
        return c;
    }
    regex_t re_;
    bool ok_ = false;
    locale_t before_;
};

int GlibcSearch(const std::string& pattern, int cflags, const std::string& text, int eflags, PosixMatch* m) {
    // The temporary lives until the end of the return statement, so the search runs in the C
    // locale and the caller's locale is back before the caller continues.
    return Glibc(pattern, cflags).Search(text, eflags, m);
}

// The span is printed only for a match, so two failed searches compare equal whatever their
// PosixMatch holds. A match from 2 up to 6 becomes "2-6".
std::string Show(int found, const PosixMatch& m) {
    if (found < 0) return "error";
    if (found == 0) return "none";
    return std::to_string(m.start) + "-" + std::to_string(m.end);
}

// Each pattern with each text under each flag set: PCRE2 on the translation
// must find what glibc finds.
TEST(PosixTranslation, MatchesGlibc) {
    // In basic syntax "a+", "a{2}", "a|b" and "(a)" are literal text, and only the backslashed
    // forms are operators. "[.a.]b" is a plain set of a dot and "a", since "[." has its special
    // meaning only inside a bracket expression.
    const char* basic[] = {
        "a*",
        "ab*c",
        "^a",
        "a$",
        "^*a",
        "\\(*a\\)",
        "a^b",
        "a$b",
        "x\\|y",
        "\\(a\\|ab\\)c",
        "a\\{2,3\\}",
        "a\\{,2\\}b",
        "a\\{2,\\}",
        "[]a]",
        "[^]a]",
        "[a-c-]",
        "[-z]",
        "[[:digit:]]\\+",
        "[[:alpha:][:space:]]*",
        "[.a.]b",
        "[=b=]",
        "\\.",
        "a\\?b",
        ".",
        "[^a]",
        "\\w\\+",
        "\\W",
        "\\s",
        "\\S*",
        "\\bx",
        "x\\B",
        "\\<b",
        "b\\>",
        "\\`a",
        "a\\'",
        "\\(^a\\)",
        "\\(a$\\)",
        "a\\|^b",
        "a$\\|b",
        "(a)",
        "a{2}",
        "a+",
        "a|b",
        "\\(\\(a\\)*b\\)*",
        "\\^a",
        "\\$",
        "[\\]",
        "[a\\]]",
        "\\;",
        "[[:upper:]]",
        "\xE9+",
    };
    // Every entry must be one that glibc accepts: a refusal there shows as "error", which a search
    // that ran normally on our side can't equal.
    const char* extended[] = {
        "a|ab",         "(a|ab)(c|bcd)", "a+?",      "a*+",   "a{2}{2}", "(a|b)*c",  "^a|b$",
        "a{,2}",        "a{1,2}b",       "()a",      "(|a)b", "a)",      "\\(a\\)",  "x+y?",
        "[[:punct:]]+", "(ab|a)(bc|c)?", "((a)|b)+", "a.c",   "\\{",     "\\w+\\s*", "(^|x)a",
        "a($|x)",       "\\<(a|b)+\\>",  "[^\\n]",   "(a*)*", "(a*)+b",
    };
    // The texts put newlines at the start, middle and end for the anchors and REG_NEWLINE, repeat
    // the patterns' own punctuation for literal matches, and hold bytes above 127, which are
    // single characters in the C locale.
    const char* texts[] = {"",      "a",      "ab",        "abc",    "aab",     "aaab",   "xabcdx", "b a",
                           "a\nb",  "ab\nab", "]a]",       "x-y",    "one two", "123abc", "A B",    "a.b+c",
                           "a^b$c", "(a)",    "a{2}",      "aaaa",   "ba|b",    "\\n\\",  "n",      "xy xy",
                           "ab\n",  "\nab",   "\xE9\xE9z", "abcbcd", "aaab ab"};
    const int cflagSets[] = {0, REG_ICASE, REG_NEWLINE};
    const int eflagSets[] = {0, REG_NOTBOL, REG_NOTEOL};
    int compared = 0;
    auto check = [&](const char* pattern, int extendedFlag) {
        for (int cf : cflagSets) {
            int cflags = cf | extendedFlag;
            PosixRegex ours;
            int code = ours.Compile(pattern, cflags, 10000000);
            if (code != 0) {
                // A refused pattern is recorded and skipped, so one failure does not hide the
                // results of the remaining flag sets and patterns.
                ADD_FAILURE() << "refused " << pattern << " flags " << cflags << " code " << code;
                continue;
            }
            Glibc glibc(pattern, cflags);
            for (const char* t : texts)
                for (int ef : eflagSets) {
                    PosixMatch want, got;
                    int expected = glibc.Search(t, ef, &want);
                    PosixRegex::Result r = ours.Search(t, std::strlen(t), ef, &got);
                    // Any result other than a match or no match, such as a search stopped at its
                    // bound, maps to -1 and prints as "error", so it can't pass for "none".
                    EXPECT_EQ(Show(r == PosixRegex::kMatch     ? 1
                                   : r == PosixRegex::kNoMatch ? 0
                                                               : -1,
                                   got),
                              Show(expected, want))
                        << "pattern " << pattern << " cflags " << cflags << " eflags " << ef << " text \""
                        << t << "\"";
                    ++compared;
                }
        }
    };
    for (const char* p : basic) check(p, 0);
    for (const char* p : extended) check(p, REG_EXTENDED);
    // 77 patterns, 3 compile flag sets, 29 texts and 3 search flag sets make 20097 comparisons.
    // The floor fails the test if refusals or a shortened table leave much of that out.
    EXPECT_GT(compared, 15000);
}

// glibc matches an escaped letter under REG_ICASE in neither case; the
// translation keeps it the letter it stands for.
TEST(PosixTranslation, EscapedLetterIgnoringCase) {
    PosixMatch m;
    // This pins glibc's own answer, so the test will fail if a glibc release changes it and the
    // exclusion in the random test is no longer needed.
    EXPECT_EQ(GlibcSearch("\\n", REG_ICASE, "n", 0, &m), 0);
    PosixRegex ours;
    ASSERT_EQ(ours.Compile("\\n", REG_ICASE, 10000000), 0);
    EXPECT_EQ(ours.Search("N", 1, 0, &m), PosixRegex::kMatch);
    EXPECT_EQ(ours.Search("n", 1, 0, &m), PosixRegex::kMatch);
}

// Without REG_NEWLINE a newline is an ordinary character: glibc lets an
// inner "^" match after one; the translation does not.
TEST(PosixTranslation, InnerAnchorBesideNewline) {
    PosixMatch m;
    // Here "." takes the newline at offset 1 and "^" then holds at offset 2, just before "b".
    EXPECT_EQ(GlibcSearch(".^", REG_EXTENDED, "a\nb", 0, &m), 1);
    PosixRegex ours;
    ASSERT_EQ(ours.Compile(".^", REG_EXTENDED, 10000000), 0);
    EXPECT_EQ(ours.Search("a\nb", 3, 0, &m), PosixRegex::kNoMatch);
    // With REG_NEWLINE the "^" would hold after the newline, but "." may no longer match the
    // newline itself, so there is still no match.
    PosixRegex lines;
    ASSERT_EQ(lines.Compile(".^", REG_EXTENDED | REG_NEWLINE, 10000000), 0);
    EXPECT_EQ(lines.Search("a\nb", 3, 0, &m), PosixRegex::kNoMatch);
}

// Seeded random patterns that glibc accepts, searched in a few texts: PCRE2 on
// the translation must agree. Left out are glibc's two known slips: an escaped
// letter under REG_ICASE (above), and "^" or "$" inside a pattern matching
// beside a newline without REG_NEWLINE.
TEST(PosixTranslation, RandomPatternsMatchGlibc) {
    // Fragments rather than single characters, so that short random strings often contain whole
    // operators, groups and intervals. Unbalanced pieces are kept on purpose; glibc decides which
    // combinations are patterns.
    const char* pieces[] = {"a",    "b",         ".",   "*",        "+",    "?",    "|",     "(",     ")",
                            "[",    "]",         "^",   "$",        "\\(",  "\\)",  "\\|",   "\\{",   "\\}",
                            "{",    "}",         "1",   ",",        "\\<",  "\\>",  "\\b",   "\\w",   "\\s",
                            "-",    "[:alpha:]", "\\1", "\n",       " ",    "[^a]", "[a-c]", "\\+",   "\\?",
                            "[]a]", "[.a.]",     "{2}", "\\{,2\\}", "{1,}", "\\.",  "\\[",   "(a|b)", "x"};
    const char* texts[] = {"",       "a",    "ab",  "aab",   "ba b", "a\nb",
                           "abcabc", "a{1}", "(a)", "xaxbx", "]a]1", "aaa bbb"};
    // The fixed seed repeats the run, and the raw output is reduced with % because the standard
    // fixes this engine's sequence but leaves the library's distributions open.
    std::mt19937 random(23);
    int accepted = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string pattern;
        for (int n = 1 + static_cast<int>(random() % 6); n > 0; --n)
            pattern += pieces[random() % (sizeof pieces / sizeof pieces[0])];
        int cflags = (random() % 2 ? REG_EXTENDED : 0) | (random() % 4 == 0 ? REG_ICASE : 0) |
                     (random() % 4 == 0 ? REG_NEWLINE : 0);
        bool escapedLetter = false;
        for (std::size_t i = 0; i + 1 < pattern.size(); ++i)
            if (pattern[i] == '\\') {
                // The increment consumes the escaped character, so the second of two backslashes
                // does not start another escape. The letters in "wWsSbB" are operators after a
                // backslash, not literals, and so don't count.
                char c = pattern[++i];
                escapedLetter |=
                    ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && !std::strchr("wWsSbB", c);
            }
        if ((cflags & REG_ICASE) && escapedLetter) continue;
        Glibc glibc(pattern, cflags);
        PosixMatch probe;
        // The search on an empty text serves only to learn whether the pattern compiled: -1 means
        // that glibc refused it. Refused patterns are dropped without asking what our compiler
        // says of them.
        if (glibc.Search("", 0, &probe) < 0) continue;
        ++accepted;
        PosixRegex ours;
        ASSERT_EQ(ours.Compile(pattern.c_str(), cflags, 10000000), 0) << pattern;
        // This also finds the "^" of a set such as "[^a]", so a few more pairs are skipped below
        // than the anchors alone would need.
        bool anchors = pattern.find_first_of("^$") != std::string::npos;
        bool backReference = pattern.find("\\1") != std::string::npos;
        for (const char* t : texts)
            for (int ef : {0, REG_NOTBOL, REG_NOTEOL}) {
                if (!(cflags & REG_NEWLINE) && anchors && std::strchr(t, '\n')) continue;
                PosixMatch want, got;
                int expected = glibc.Search(t, ef, &want);
                PosixRegex::Result r = ours.Search(t, std::strlen(t), ef, &got);
                // With a back-reference the matcher may stop at a shorter match than glibc's, so
                // the end is copied over and only the outcome and the start are compared.
                if (backReference && expected == 1 && r == PosixRegex::kMatch) got.end = want.end;
                ASSERT_EQ(Show(r == PosixRegex::kMatch     ? 1
                               : r == PosixRegex::kNoMatch ? 0
                                                           : -1,
                               got),
                          Show(expected, want))
                    << "pattern [" << pattern << "] cflags " << cflags << " eflags " << ef << " text [" << t
                    << "]";
            }
    }
    // Guards against the filters above leaving the loop with almost nothing to compare.
    EXPECT_GT(accepted, 200);
}

// Back-references run on the backtracking matcher, which takes the first
// match it finds; where that is not the longest, the difference is pinned.
TEST(PosixTranslation, BackReferences) {
    // In the last row ours tries "a" first; the optional "\1" can't match the "b" that follows, so
    // it matches nothing and the result is 0-1, where glibc takes "ab" twice for 0-4. In
    // "(a|ab)\1" the reference is required, so the same first try fails, backtracking moves on to
    // "ab" and both reach 0-4.
    const struct {
        const char* pattern;
        int cflags;
        const char* text;
        const char* glibc;
        const char* ours;
    } cases[] = {
        {"\\(ab\\)\\1", 0, "xxabab", "2-6", "2-6"},         {"\\(a*\\)b\\1", 0, "aabaa", "0-5", "0-5"},
        {"(a|ab)\\1", REG_EXTENDED, "abab", "0-4", "0-4"},  {"\\(A\\)\\1", REG_ICASE, "aA", "0-2", "0-2"},
        {"(a|ab)\\1?", REG_EXTENDED, "abab", "0-4", "0-1"},
    };
    for (const auto& c : cases) {
        PosixMatch want, got;
        int found = GlibcSearch(c.pattern, c.cflags, c.text, 0, &want);
        EXPECT_EQ(Show(found, want), c.glibc) << c.pattern;
        PosixRegex ours;
        ASSERT_EQ(ours.Compile(c.pattern, c.cflags, 10000000), 0) << c.pattern;
        PosixRegex::Result r = ours.Search(c.text, std::strlen(c.text), 0, &got);
        EXPECT_EQ(Show(r == PosixRegex::kMatch ? 1 : 0, got), c.ours) << c.pattern;
    }
}

// A search that would run away stops at the bound and fails the tag.
class RegexLimit : public RegexTags {
protected:
    vexil::test::TempDir dir;
    // Taken while the fixture is constructed, before SetUp redirects the registry, so it is the
    // snapshot from before the test.
    std::shared_ptr<const EngineSettings> saved = CurrentSettings();
    void SetUp() override { ::setenv("TALVERN_REGISTRY", dir.path.c_str(), 1); }
    // The published settings and the environment variable belong to the process, not to the
    // fixture, so both have to be restored for the tests that follow.
    void TearDown() override {
        PublishSettings(saved);
        ::unsetenv("TALVERN_REGISTRY");
    }
    // The value has to be in the registry before the publish that prompts a new read. A failed
    // assertion returns from this helper only; the calling test carries on with the old limit.
    void SetLimit(const char* value) {
        winreg::Key key;
        ASSERT_EQ(key.create(winreg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Dravik\\Vexil\\CurrentVersion"),
                  winreg::ERROR_SUCCESS);
        ASSERT_EQ(key.setString("RegexMatchLimit", value), winreg::ERROR_SUCCESS);
        // A new snapshot stands for the settings being read again.
        PublishSettings(std::make_shared<const EngineSettings>(*CurrentSettings()));
    }
};

TEST_F(RegexLimit, RunawaySearchesEnd) {
    std::string as(4000, 'a');
    TagResult r = Run(RegexFindTag, "iregexfind SRC=" + as + " REGEX=\"\\(.*\\)\\1y\"");
    // With the default limit either ending is accepted, a finished search without a match or a
    // stop at the bound; what matters is that the search ends.
    EXPECT_TRUE((r.ok == 1 && r.output == "0") || (r.ok == 0 && r.error == "4000")) << r.output << r.error;

    SetLimit("1000");
    std::string text(30, 'a');
    text += "b";
    // The final "b" makes the match impossible, and the nested stars can divide the 30 letters in
    // a huge number of ways before that is settled, far beyond 1000 steps.
    EXPECT_EQ(Err(RegexFindTag, "iregexfind SRC=" + text + " REGEX=\"^\\(a*\\)*\\1$\""), "4000");
    EXPECT_STREQ(block_find(store, "i_errortext"), "Invalid Regex Pattern");
    EXPECT_EQ(Err(RegexReplaceTag, "iregexreplace SRC=" + text + " REGEX=\"^\\(a*\\)*\\1$\""), "4000");
    // A cheap search still succeeds under the small limit, right after searches that used theirs
    // up.
    EXPECT_EQ(Out(RegexFindTag, "iregexfind SRC=xaa REGEX=\"\\(a\\)\\1\""), "2");

    SetLimit("0");
    // A limit of 0 does not mean that no work is allowed: the same search still finds its match.
    EXPECT_EQ(Out(RegexFindTag, "iregexfind SRC=xaa REGEX=\"\\(a\\)\\1\""), "2");
}

TEST_F(RegexLimit, TheLimitHoldsForAWholeSearchAndForCompiling) {
    SetLimit("4000");
    // No start position on its own is costly; together they are quadratic.
    std::string as(40000, 'a');
    // From each of 40000 starts the repeat can run to the end of the text, on average 20000
    // letters, which comes to about 800 million steps.
    EXPECT_EQ(Err(RegexFindTag, "iregexfind SRC=" + as + " REGEX=\"(a|b)*c|x\" FLAGS=e"), "4000");
    // Cheap matches, but many: the list's searches share the one limit.
    std::string pairs;
    // This gives 3000 matches, below the tag's MAX of 5000, so it is the limit and not MAX that
    // ends the list.
    for (int i = 0; i < 3000; ++i) pairs += "ab";
    std::string list = "iregexlist SRC=" + pairs + " REGEX=a LISTNAME=l MAX=5000";
    EXPECT_EQ(Err(RegexListTag, list), "4000");
    EXPECT_FALSE(IsBlock(store, "l"));
    SetLimit("0");
    // The identical tag now completes, which shows that the failure above came from the limit of
    // 4000 and not from the text or pattern.
    EXPECT_EQ(Out(RegexListTag, list), "");
    EXPECT_TRUE(IsBlock(store, "l"));

    // The compiler's work is bounded by the same limit before it starts.
    struct Case {
        const char* regex;
        // Holds an error code in the first table, but the expected output of a successful search
        // in the second.
        const char* error;
    } const cases[] = {
        {"(((a{1,100}){1,100}){1,100})", "4130"},
        {"a{1,32767}", "4130"},
        {"\\(\\(a\\{1,100\\}\\)\\{1,100\\}\\)\\{1,100\\}", "4130"},
    };
    for (const Case& c : cases) {
        // Basic patterns are recognised by their leading backslash, so a new basic row must begin
        // with one or it will be sent with FLAGS=e.
        bool basic = c.regex[0] == '\\';
        EXPECT_EQ(Err(RegexFindTag, std::string("iregexfind SRC=aaa REGEX=\"") + c.regex + "\"" +
                                        (basic ? "" : " FLAGS=e")),
                  c.error)
            << c.regex;
    }
    // Reads the text left by the last row above, so it must come before any other tag runs.
    EXPECT_STREQ(block_find(store, "i_errortext"), "Invalid Regex Compiled Pattern Too Big");
    // Nested counts multiply: 100 times 10 allows 1000 copies and passes, while three levels of
    // 100 allow a million and are refused above. A fixed "a{32767}" is accepted although the range
    // "a{1,32767}" is not. In "b aa" the first "a" is the third character, hence "3".
    const Case fine[] = {
        {"((a{1,100}){1,10})", "3"}, {"a{1,1000}", "3"}, {"[a-z]{2,30}(x|y){3}", "0"}, {"a{32767}", "0"}};
    for (const Case& c : fine)
        EXPECT_EQ(Out(RegexFindTag, std::string("iregexfind SRC=\"b aa\" REGEX=\"") + c.regex + "\" FLAGS=e"),
                  c.error)
            << c.regex;
}

}  // namespace
}  // namespace vexil::data::test
