/*
 * Compiles POSIX patterns, basic or extended, by rewriting them for PCRE2, and searches with them
 * under a limit on work. Compile estimates what the pattern would cost glibc, asks glibc whether
 * it is valid, translates it, and then builds the PCRE2 code, match context and match data that
 * Search needs. Search uses the DFA matcher to get the longest match at the leftmost start, and
 * the backtracking matcher only for patterns with back-references. The step counter lives in the
 * object and is reset by Compile alone, so successive searches draw on one budget.
 */
#include "engine/tags-data/posix_regex.h"

// Must precede pcre2.h, where it selects the 8-bit versions of the unsuffixed PCRE2 names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <locale.h>
#include <pcre2.h>
#include <regex.h>

#include <vector>

namespace vexil::data {
namespace {

// Fixed ASCII ranges keep the answer independent of the locale. Literal relies on that, because a
// backslash before a letter or digit has a meaning of its own in PCRE2.
bool IsAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One literal byte in PCRE2 syntax, inside or outside a class.
void Literal(std::string* out, unsigned char c) {
    // A backslash before ASCII punctuation makes it literal, so "." becomes "\." and "-" is
    // harmless inside a class. Bytes from 0x80 up are copied as they are.
    if (!IsAlnum(c) && c < 0x80 && c != '\n') out->push_back('\\');
    out->push_back(static_cast<char>(c));
}

// Reads the pattern one item at a time and appends the PCRE2 form to out_. The state between items
// is where the last repeatable item starts, whether it already has a quantifier, which groups are
// open, and whether "^" would anchor in a basic expression.
class Translator {
public:
    Translator(const std::string& pattern, int cflags)
        : p_(pattern), ere_(cflags & REG_EXTENDED), newline_(cflags & REG_NEWLINE) {}

    bool Run(std::string* out, bool* backReferences) {
        while (i_ < p_.size()) {
            if (!Step()) return false;
        }
        // A group left open fails the translation, and the caller's outputs are then untouched.
        if (!groups_.empty()) return false;
        *out = out_;
        *backReferences = backReferences_;
        return true;
    }

private:
    // The next item of the pattern.
    bool Step() {
        unsigned char c = static_cast<unsigned char>(p_[i_]);
        if (c == '\\') return Escape();
        if (c == '[') return Bracket();
        if (c == '.') {
            Atom(".");
            ++i_;
            return true;
        }
        if (c == '*') {
            ++i_;
            return Repeat("*");
        }
        if (c == '^') {
            ++i_;
            // In a basic expression "^" anchors only at the start, after "\(" or after "\|". So
            // "a^b" becomes "a\^b".
            if (ere_ || contextStart_) return Anchor("^");
            LiteralAtom(c);
            return true;
        }
        if (c == '$') {
            // The step past "$" must come first, because AtBasicEnd looks at the character that
            // follows.
            ++i_;
            if (ere_ || AtBasicEnd()) return Anchor("$");
            LiteralAtom(c);
            return true;
        }
        if (ere_) {
            if (c == '(') {
                ++i_;
                return Open();
            }
            // With no group open, an extended ")" falls through and becomes a literal.
            if (c == ')' && !groups_.empty()) {
                ++i_;
                return Close();
            }
            if (c == '|') {
                ++i_;
                return Alternative();
            }
            if (c == '+' || c == '?') {
                ++i_;
                return Repeat(c == '+' ? "+" : "?");
            }
            if (c == '{') {
                ++i_;
                return Interval();
            }
        }
        ++i_;
        LiteralAtom(c);
        return true;
    }

    bool Escape() {
        // A lone backslash at the end has nothing to escape.
        if (i_ + 1 >= p_.size()) return false;
        unsigned char c = static_cast<unsigned char>(p_[i_ + 1]);
        i_ += 2;
        // These are operators only in basic expressions. In extended ones the same escapes reach
        // the default below and become literal characters.
        if (!ere_) {
            switch (c) {
                case '(':
                    return Open();
                case ')':
                    return Close();
                case '|':
                    return Alternative();
                case '{':
                    return Interval();
                case '+':
                    return Repeat("+");
                case '?':
                    return Repeat("?");
                default:
                    break;
            }
        }
        if (c >= '1' && c <= '9') {
            backReferences_ = true;
            // The braces keep a following digit apart: "\11" becomes "\g{1}1", group 1 and then
            // the character 1, not group 11.
            Atom(std::string("\\g{") + static_cast<char>(c) + "}");
            return true;
        }
        switch (c) {
            case 'w':
                Atom("\\w");
                return true;
            case 'W':
                Atom("\\W");
                return true;
            case 's':
                Atom("\\s");
                return true;
            case 'S':
                Atom("\\S");
                return true;
            case 'b':
                return Anchor("\\b");
            case 'B':
                return Anchor("\\B");
            case '<':
                // A word boundary holds at both ends of a word. The lookahead keeps only the
                // start, and the lookbehind of the next case only the end.
                return Anchor("\\b(?=\\w)");
            case '>':
                return Anchor("\\b(?<=\\w)");
            case '`':
                // Unlike "^" and "$", these two stay at the ends of the whole text even when
                // REG_NEWLINE turns on multiline matching.
                return Anchor("\\A");
            case '\'':
                return Anchor("\\z");
            default:
                // Other escapes stand for the character itself, so "\d" is the letter d and not
                // PCRE2's digit class.
                LiteralAtom(c);
                return true;
        }
    }

    // "$" of a basic expression anchors only at the end or before "\)" or "\|".
    bool AtBasicEnd() const {
        if (i_ == p_.size()) return true;
        return i_ + 1 < p_.size() && p_[i_] == '\\' && (p_[i_ + 1] == ')' || p_[i_ + 1] == '|');
    }

    void Atom(const std::string& text) {
        // Recorded before the text is appended, so that Repeat can later wrap exactly this item.
        atom_ = out_.size();
        quantified_ = false;
        contextStart_ = false;
        out_ += text;
    }

    void LiteralAtom(unsigned char c) {
        std::string text;
        Literal(&text, c);
        Atom(text);
    }

    bool Anchor(const char* text) {
        out_ += text;
        // A repetition after an anchor is a plain character in basic
        // expressions (glibc refuses it in extended ones).
        atom_ = std::string::npos;
        contextStart_ = false;
        return true;
    }

    bool Repeat(const std::string& op) {
        // Applies at the start and after an anchor, "(" or "|". A basic "^*a" thus becomes "^\*a",
        // and the new literal can itself be repeated.
        if (atom_ == std::string::npos) {
            // Nothing to repeat: the operator stands for itself.
            LiteralAtom(static_cast<unsigned char>(op == "*" ? '*' : op[0]));
            return true;
        }
        // PCRE2 would read a second "?" or "+" as a lazy or possessive mark, so "a*?" becomes
        // "(?:a*)?". The added group does not capture, which keeps back-reference numbers right.
        // Offsets in groups_ stay valid because open groups start before atom_, and atom_ now
        // marks the wrapper, ready for another repetition.
        if (quantified_) {
            out_.insert(atom_, "(?:");
            out_ += ")";
        }
        out_ += op;
        quantified_ = true;
        return true;
    }

    bool Interval() {
        // Digits, an optional comma and digits, then "}" or "\}".
        std::string low, high;
        bool comma = false;
        while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') low += p_[i_++];
        if (i_ < p_.size() && p_[i_] == ',') {
            comma = true;
            ++i_;
            while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') high += p_[i_++];
        }
        if (!ere_) {
            if (i_ + 1 >= p_.size() || p_[i_] != '\\' || p_[i_ + 1] != '}') return false;
            i_ += 2;
        } else {
            if (i_ >= p_.size() || p_[i_] != '}') return false;
            ++i_;
        }
        // A missing lower bound is written out, so "{,3}" becomes "{0,3}", while "{2,}" keeps its
        // open end.
        std::string op = "{" + (low.empty() ? std::string("0") : low);
        if (comma) op += "," + high;
        op += "}";
        // Refused here, before Repeat, which would otherwise turn the brace into a literal and
        // lose the digits.
        if (atom_ == std::string::npos) return false;
        return Repeat(op);
    }

    bool Open() {
        // The offset of the "(" is kept so that Close can make the whole group the item that a
        // following quantifier applies to.
        groups_.push_back(out_.size());
        out_ += "(";
        atom_ = std::string::npos;
        quantified_ = false;
        contextStart_ = true;
        return true;
    }

    bool Close() {
        if (groups_.empty()) return false;
        atom_ = groups_.back();
        groups_.pop_back();
        out_ += ")";
        quantified_ = false;
        contextStart_ = false;
        return true;
    }

    bool Alternative() {
        out_ += "|";
        atom_ = std::string::npos;
        quantified_ = false;
        contextStart_ = true;
        return true;
    }

    // One element of a bracket expression: a character, or a collating or
    // equivalence element of one character. False for a longer one.
    bool Element(unsigned char* c) {
        // Callers make sure that i_ is inside the pattern. "[.-.]" yields "-", with its closing
        // mark exactly three places after the opening bracket; any other distance means a longer
        // name and is refused.
        if (p_.compare(i_, 2, "[.") == 0 || p_.compare(i_, 2, "[=") == 0) {
            char kind = p_[i_ + 1];
            std::size_t close = p_.find(std::string(1, kind) + "]", i_ + 2);
            if (close == std::string::npos || close != i_ + 3) return false;
            *c = static_cast<unsigned char>(p_[i_ + 2]);
            i_ = close + 2;
            return true;
        }
        *c = static_cast<unsigned char>(p_[i_++]);
        return true;
    }

    bool Bracket() {
        ++i_;
        std::string cls = "[";
        bool negated = i_ < p_.size() && p_[i_] == '^';
        if (negated) {
            cls += '^';
            ++i_;
        }
        bool first = true;
        for (;;) {
            if (i_ >= p_.size()) return false;
            // A "]" in first place, also after "^", is a member: "[]a]" becomes "[\]a]".
            if (p_[i_] == ']' && !first) {
                ++i_;
                break;
            }
            first = false;
            if (p_.compare(i_, 2, "[:") == 0) {
                std::size_t close = p_.find(":]", i_ + 2);
                if (close == std::string::npos) return false;
                // PCRE2 knows the same notation for classes such as [:alpha:], so the name is
                // copied unchanged.
                cls.append(p_, i_, close + 2 - i_);
                i_ = close + 2;
                continue;
            }
            unsigned char from;
            if (!Element(&from)) return false;
            // A range, unless the "-" is the last character before "]".
            if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
                ++i_;
                unsigned char to;
                if (!Element(&to)) return false;
                Literal(&cls, from);
                cls += '-';
                Literal(&cls, to);
            } else {
                // A backslash is an ordinary member in POSIX lists, and Literal escapes it: "[\n]"
                // becomes "[\\n]", a backslash or the letter n. In "[a-]" the "-" also arrives
                // here.
                Literal(&cls, from);
            }
        }
        // Under REG_NEWLINE a negated list must not match a newline, so "[^a]" becomes "[^a\n]".
        if (negated && newline_) cls += "\\n";
        cls += "]";
        Atom(cls);
        return true;
    }

    // Held by reference, so the pattern must outlive the translator.
    const std::string& p_;
    bool ere_;
    bool newline_;
    std::size_t i_ = 0;
    std::string out_;
    std::vector<std::size_t> groups_;
    // Offset in out_ of the item a quantifier would apply to, or npos when there is none.
    std::size_t atom_ = std::string::npos;
    bool quantified_ = false;
    bool contextStart_ = true;
    bool backReferences_ = false;
};

// What compiling a pattern costs the POSIX compiler, which copies the operand
// of every interval once per repetition and chains the optional copies: the
// estimate grows with the copies and with the chains over them, nested
// intervals multiplying. A bracket expression, an escape and any other
// character are one item each; intervals that do not parse are characters.
class CompileCost {
public:
    // The bottom frame stands for the pattern outside any group. Close does not pop it, so
    // frames_.back() is valid throughout.
    CompileCost(const std::string& pattern, bool ere) : p_(pattern), ere_(ere) { frames_.push_back({}); }

    double Run() {
        while (i_ < p_.size()) Step();
        double cost = 0;
        // Groups that were not closed still have their frames here and are counted too.
        for (const Frame& f : frames_) cost += f.cost + f.size;
        return cost;
    }

private:
    // size is the number of items after copying, and cost the work of chaining those copies.
    struct Item {
        double size = 0, cost = 0;
    };
    struct Frame {
        double size = 0, cost = 0;
        // The item an interval would multiply. Its share is already included in the totals above.
        Item last;
    };

    void Atom(Item item) {
        Frame& f = frames_.back();
        f.size += item.size;
        f.cost += item.cost;
        f.last = item;
    }
    void Open() { frames_.push_back({}); }
    void Close() {
        // A close without an open group counts as one character.
        if (frames_.size() < 2) return Atom({1, 0});
        Frame done = frames_.back();
        frames_.pop_back();
        // The group becomes a single item of the enclosing frame, so an interval after it
        // multiplies everything inside.
        Atom({done.size, done.cost});
    }
    // {m}, {m,} or {m,n} from the position after the brace; false when it is
    // no interval.
    bool Interval() {
        // Parsing moves a local position, and i_ follows only on success. After a failure the
        // caller counts the brace as a character and reads the digits normally.
        std::size_t k = i_;
        auto number = [&](double* value) {
            std::size_t start = k;
            *value = 0;
            while (k < p_.size() && p_[k] >= '0' && p_[k] <= '9') *value = *value * 10 + (p_[k++] - '0');
            return k > start;
        };
        double low = 0, high = 0;
        if (!number(&low)) return false;
        high = low;
        if (k < p_.size() && p_[k] == ',') {
            ++k;
            // An open end counts as one optional copy, so "{2,}" is costed like "{2,3}".
            if (!number(&high)) high = low + 1;
        }
        if (ere_) {
            if (k >= p_.size() || p_[k] != '}') return false;
            ++k;
        } else {
            if (k + 1 >= p_.size() || p_[k] != '\\' || p_[k + 1] != '}') return false;
            k += 2;
        }
        i_ = k;
        Frame& f = frames_.back();
        Item before = f.last;
        double copies = high > 1 ? high : 1;
        double optional = high > low ? high - low : 0;
        Item after{copies * before.size, 0};
        // For "a{2,5}" there are 5 copies, 3 of them optional, giving size 5 and cost 4 * 5 = 20.
        // In "(a{2,5}){3}" the group enters with those figures and leaves with size 15 and cost 3
        // * 20 + 15 = 75, so Run returns 90.
        after.cost = copies * before.cost + (optional + 1) * after.size;
        // Only the difference is added, because the totals already hold the single item. Saving
        // the result as last lets "a{3}{4}" grow to 12 copies.
        f.size += after.size - before.size;
        f.cost += after.cost - before.cost;
        f.last = after;
        return true;
    }
    void Bracket() {
        std::size_t k = i_ + 1;
        if (k < p_.size() && p_[k] == '^') ++k;
        // A "]" in first place is a member and does not close the list.
        if (k < p_.size() && p_[k] == ']') ++k;
        while (k < p_.size() && p_[k] != ']') {
            // Skips a named element whole, so that the "]" of "[:alpha:]" does not end the list
            // early.
            if (p_[k] == '[' && k + 1 < p_.size() &&
                (p_[k + 1] == ':' || p_[k + 1] == '=' || p_[k + 1] == '.')) {
                std::size_t close = p_.find(std::string(1, p_[k + 1]) + "]", k + 2);
                k = close == std::string::npos ? p_.size() : close + 2;
            } else {
                ++k;
            }
        }
        i_ = k < p_.size() ? k + 1 : k;
        Atom({1, 0});
    }
    void Step() {
        char c = p_[i_];
        if (c == '[') return Bracket();
        if (c == '\\' && i_ + 1 < p_.size()) {
            char next = p_[i_ + 1];
            i_ += 2;
            if (!ere_ && next == '(') return Open();
            if (!ere_ && next == ')') return Close();
            // When this is no interval, control goes on to the return that counts the escape as
            // one character.
            if (!ere_ && next == '{' && Interval()) return;
            if (!ere_ && (next == '|' || next == '+' || next == '?')) return;
            return Atom({1, 0});
        }
        ++i_;
        if (ere_ && c == '(') return Open();
        if (ere_ && c == ')') return Close();
        if (ere_ && c == '{' && Interval()) return;
        // Operators add no item of their own, and unlike intervals they do not multiply the one
        // before.
        if (c == '*' || (ere_ && (c == '+' || c == '?' || c == '|'))) return;
        Atom({1, 0});
    }

    const std::string& p_;
    bool ere_;
    std::size_t i_ = 0;
    std::vector<Frame> frames_;
};

// Every matching step of a search calls this (the pattern is compiled with
// automatic callouts): the steps of all the searches of one compiled pattern
// count against one limit.
int CountStep(pcre2_callout_block*, void* data) {
    auto* steps = static_cast<PosixRegex::Steps*>(data);
    // The step that exceeds the limit returns a negative code, which makes PCRE2 stop the match
    // and hand that code back. Search reports it as kLimit.
    return ++steps->taken > steps->limit ? PCRE2_ERROR_CALLOUT : 0;
}

locale_t CLocale() {
    // Created once and shared by later calls, so callers must not free it.
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

// glibc's verdict on the pattern, in the C locale whatever the thread's.
int CheckWithGlibc(const char* pattern, int cflags) {
    // uselocale changes the calling thread only. The previous locale has to be put back on every
    // path, which is why the verdict is kept in code until the end.
    locale_t before = uselocale(CLocale());
    regex_t compiled;
    int code = regcomp(&compiled, pattern, cflags | REG_NOSUB);
    if (code == 0) regfree(&compiled);
    uselocale(before);
    return code;
}

}  // namespace

bool TranslatePosix(const std::string& pattern, int cflags, std::string* out, bool* backReferences) {
    return Translator(pattern, cflags).Run(out, backReferences);
}

PosixRegex::~PosixRegex() {
    // The PCRE2 free functions accept null, so an object whose Compile stopped early can be
    // destroyed too.
    pcre2_match_data_free(static_cast<pcre2_match_data*>(data_));
    pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
    pcre2_code_free(static_cast<pcre2_code*>(code_));
}

int PosixRegex::Compile(const char* pattern, int cflags, std::uint32_t matchLimit) {
    if (!pattern) return REG_BADPAT;
    // The POSIX compiler cannot be stopped once it runs: a pattern that would
    // cost it more than a search may is refused before it starts.
    if (CompileCost(pattern, cflags & REG_EXTENDED).Run() > static_cast<double>(matchLimit)) return REG_ESIZE;
    int code = CheckWithGlibc(pattern, cflags);
    if (code != 0) return code;
    std::string translated;
    if (!TranslatePosix(pattern, cflags, &translated, &backReferences_)) return REG_BADPAT;

    // Automatic callouts are what make CountStep run; without them steps_ would stay at zero.
    std::uint32_t options = PCRE2_AUTO_CALLOUT;
    if (cflags & REG_ICASE) options |= PCRE2_CASELESS;
    // REG_NEWLINE lets "^" and "$" match at inner lines and keeps "." off newlines. Otherwise "."
    // matches a newline as well, and "$" holds only at the very end, where PCRE2 by default would
    // also accept the place before a final newline.
    if (cflags & REG_NEWLINE)
        options |= PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX;
    else
        options |= PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY;
    pcre2_compile_context* compileContext = pcre2_compile_context_create(nullptr);
    if (!compileContext) return REG_ESPACE;
    // Set explicitly because PCRE2's default newline is chosen when the library is built.
    pcre2_set_newline(compileContext, PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(), options, &error,
                          &offset, compileContext);
    pcre2_compile_context_free(compileContext);
    if (!code_) return error == PCRE2_ERROR_HEAPLIMIT ? REG_ESPACE : REG_BADPAT;
    auto* context = pcre2_match_context_create(nullptr);
    context_ = context;
    // Back-references reach at most group 9, so ten pairs hold the whole match and those groups.
    // The DFA matcher needs only one pair, as it puts the longest match first.
    data_ = pcre2_match_data_create(backReferences_ ? 10 : 1, nullptr);
    if (!context || !data_) return REG_ESPACE;
    pcre2_set_match_limit(context, matchLimit);
    pcre2_set_depth_limit(context, matchLimit);
    steps_ = {0, matchLimit};
    // The context keeps the address of steps_, so the object must stay where it is for as long as
    // it searches.
    pcre2_set_callout(context, CountStep, &steps_);
    return 0;
}

PosixRegex::Result PosixRegex::Search(const char* text, std::size_t length, int eflags, PosixMatch* match) {
    if (!code_) return kFailed;
    auto* code = static_cast<pcre2_code*>(code_);
    auto* data = static_cast<pcre2_match_data*>(data_);
    auto* context = static_cast<pcre2_match_context*>(context_);
    std::uint32_t options = 0;
    if (eflags & REG_NOTBOL) options |= PCRE2_NOTBOL;
    if (eflags & REG_NOTEOL) options |= PCRE2_NOTEOL;
    auto subject = reinterpret_cast<PCRE2_SPTR>(text ? text : "");
    int rc;
    if (backReferences_) {
        // The alternative-matching algorithm cannot follow back-references:
        // those patterns take the first match found.
        rc = pcre2_match(code, subject, length, 0, options, data, context);
    } else {
        for (;;) {
            // A retry starts the search again with a larger workspace, and its steps are added to
            // those already counted. The grown size stays in workspaceSize_, which spares later
            // searches the same retries.
            std::vector<int> workspace(workspaceSize_);
            rc = pcre2_dfa_match(code, subject, length, 0, options, data, context, workspace.data(),
                                 workspace.size());
            if (rc != PCRE2_ERROR_DFA_WSSIZE || workspaceSize_ >= (1u << 22)) break;
            workspaceSize_ *= 4;
        }
    }
    if (rc == PCRE2_ERROR_NOMATCH) return kNoMatch;
    // Running out of steps or memory says nothing about whether the text matches, so it is kept
    // apart from kNoMatch.
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_DFA_WSSIZE || rc == PCRE2_ERROR_DFA_RECURSE || rc == PCRE2_ERROR_CALLOUT)
        return kLimit;
    // Zero is a success: it means there were more matches than the one pair can hold.
    if (rc < 0) return kFailed;
    // The first pair holds the longest of the matches at the leftmost start.
    PCRE2_SIZE* pairs = pcre2_get_ovector_pointer(data);
    // Byte offsets, the end exclusive. For "a|ab" on "abc" the DFA matcher gives 0 and 2, where
    // backtracking would have stopped at 0 and 1. On any other result match is left unchanged.
    match->start = pairs[0];
    match->end = pairs[1];
    return kMatch;
}

}  // namespace vexil::data
