/*
 * Evaluates infix expressions with two stacks, one of operand texts and one of operators still
 * waiting to be applied. EvalExpression lower-cases the text and runs Evaluate, which pulls tokens
 * from NextExprToken and pushes them. A pending operator is applied once a later one binds no
 * tighter, a bracket closes or the text ends. Applying it pops two texts, reads them as numbers or
 * plain texts according to its code, and pushes the result as a text again.
 */
#include "engine/core/expr.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "engine/core/block.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/tags.h"
#include "platform/text/ascii.h"

namespace vexil {
namespace {

// Limits what is pending at one time, not the length of the expression: 1 + 1 + 1 folds at each
// further operator and never holds more than two operands.
constexpr int kStackDepth = 150;
constexpr double kPi = 3.14159265359;  // the value pages have always computed with

// Base precedence of codes 1 to 43.
constexpr int kPrecedence[44] = {
    0,  44, 44, 54, 54, 50, 67, 37, 37, 32, 31,  // 0-10
    37, 60, 60, 60, 67, 67, 67, 67, 47, 37,      // 11-20
    30, 64, 34, 37, 37, 57, 57, 57, 70, 70,      // 21-30
    40, 37, 37, 37, 37, 40, 40, 37, 37, 28,      // 31-40
    25, 47, 37,                                  // 41-43
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Created at the first call and never freed; initialisation of a local static is thread-safe.
// Under a process locale with a decimal comma, plain strtod would read 1.5 as 1.
locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    return c;
}

// What atof reads, in the C locale whatever the process locale is.
double NumericValue(const std::string& text) { return strtod_l(text.c_str(), nullptr, CLocale()); }

// What atoi reads: digits to the first other character; the value wraps to
// 32 bits however many digits there are.
std::int32_t IntegerValue(const std::string& text) {
    const char* p = text.c_str();
    while (IsSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    std::uint64_t value = 0;
    for (; IsDigit(*p); ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
    if (negative) value = 0 - value;
    // Unsigned overflow is defined, and wrapping at 64 bits leaves the low 32 bits correct, so
    // long inputs need no check. 4294967297 gives 1 and 2147483648 gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

// The "%f" text without the locale; NaN of either sign is "nan".
std::string RealText(double value) {
    if (std::isnan(value)) return "nan";
    // The largest double has 309 digits before the point; with sign, point and six decimals that
    // is 317 characters, so 400 suffice.
    char text[400];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) return "nan";
    return std::string(text, end);
}

std::string IntegerText(std::int32_t value) { return std::to_string(value); }
std::string FlagText(bool value) { return value ? "1" : "0"; }
// Number comparisons answer in the form of a real, text tests through FlagText in the short form.
// The difference shows when a text operator takes the result: joining a text to a true comparison
// joins it to 1.000000.
std::string CompareText(bool value) { return value ? "1.000000" : "0.000000"; }

bool ContainsNoCase(const std::string& haystack, const std::string& needle) {
    return ascii::findNoCase(haystack, needle) != std::string_view::npos;
}

// The factor is 1/180, so 30 degrees become about 0.523599.
double Radians(double degrees) { return degrees * kPi * 0.005555555555555556; }
double Degrees(double radians) { return radians / kPi * 180; }

struct Operator {
    int code;
    int precedence;
};

// The state of one evaluation. Only entries below the two counts are live, and the store serves
// for reporting errors.
struct Evaluation {
    Block* store;
    std::string operands[kStackDepth];
    int operandCount = 0;
    Operator operators[kStackDepth];
    int operatorCount = 0;

    // Returns 0, the failure status of the methods here, so a caller can report and leave in one
    // statement.
    int Fail(int code) {
        SetError(store, code);
        return 0;
    }
    int PushOperand(std::string text) {
        if (operandCount >= kStackDepth) return Fail(530);
        operands[operandCount++] = std::move(text);
        return 1;
    }
    int PushOperator(int code, int precedence) {
        if (operatorCount >= kStackDepth) return Fail(530);
        operators[operatorCount++] = Operator{code, precedence};
        return 1;
    }
    // Needs at least one pending operator; callers test operatorCount first.
    int TopPrecedence() const { return operators[operatorCount - 1].precedence; }
    int Apply();
    int Compute(int code, const std::string& l, const std::string& r, std::string& out);
    int ComputeNumber(int code, const std::string& l, const std::string& r, std::string& out);
    int ComputeText(int code, const std::string& l, const std::string& r, std::string& out);
};

// Applies the top operator to the two top operands. The right one was pushed last and so is popped
// first.
int Evaluation::Apply() {
    if (operandCount < 2) {
        DiagLog("empty stack", true);
        // Dropping the pending operators ends the callers' loops, which run while one is left.
        operatorCount = 0;
        return 1;
    }
    std::string r = std::move(operands[--operandCount]);
    std::string l = std::move(operands[--operandCount]);
    // Two operands without an operator, as in 1 (2), give code 0, which ComputeNumber refuses with
    // error 560.
    int code = operatorCount > 0 ? operators[--operatorCount].code : 0;
    std::string out;
    if (!Compute(code, l, r, out)) {
        // The left operand goes back, so a failure still shows the bottom text.
        operands[operandCount++] = std::move(l);
        return 0;
    }
    operands[operandCount++] = std::move(out);
    return 1;
}

// The operators on texts (31 to 43 but 42) and those on numbers (the rest).
int Evaluation::Compute(int code, const std::string& l, const std::string& r, std::string& out) {
    const bool text = code >= 31 && code <= 43 && code != 42;
    return text ? ComputeText(code, l, r, out) : ComputeNumber(code, l, r, out);
}

int Evaluation::ComputeNumber(int code, const std::string& l, const std::string& r, std::string& out) {
    auto real = [&](double value) {
        out = RealText(value);
        return 1;
    };
    auto integer = [&](std::int32_t value) {
        out = IntegerText(value);
        return 1;
    };
    auto compare = [&](bool value) {
        out = CompareText(value);
        return 1;
    };
    // The bit operators work on unsigned values, where wrapping is defined. Both sides pass
    // through IntegerValue, so an earlier real result of 6.750000 enters as 6.
    auto ul = [&] { return static_cast<std::uint32_t>(IntegerValue(l)); };
    auto ur = [&] { return static_cast<std::uint32_t>(IntegerValue(r)); };
    auto asInt = [](std::uint32_t v) { return static_cast<std::int32_t>(v); };
    switch (code) {
        case 1:
            return real(NumericValue(l) + NumericValue(r));
        case 2:
            return real(NumericValue(l) - NumericValue(r));
        case 3:
            return real(NumericValue(l) * NumericValue(r));
        case 4: {
            double d = NumericValue(r);
            // A text that does not start with a number reads as 0 and fails here too.
            if (d == 0) return Fail(500);
            return real(NumericValue(l) / d);
        }
        case 5:
        case 19: {
            std::int32_t a = IntegerValue(l);
            std::int32_t b = IntegerValue(r);
            // Tested after the cut to an integer, so a divisor of 0.5 counts as 0 and fails.
            // Otherwise the quotient is cut towards zero: -7 and 2 give -3, remainder -1.
            if (b == 0) return Fail(500);
            // The one quotient that does not fit: the division wraps, the remainder is 0.
            if (b == -1) return integer(code == 5 ? asInt(0u - static_cast<std::uint32_t>(a)) : 0);
            return integer(code == 5 ? a / b : a % b);
        }
        case 6:
            return real(std::pow(NumericValue(l), NumericValue(r)));
        case 7:
            return compare(NumericValue(l) < NumericValue(r));
        case 8:
            return compare(NumericValue(l) > NumericValue(r));
        case 9:
            return integer(asInt(ul() & ur()));
        case 10:
            return integer(asInt(ul() | ur()));
        case 11:
            return compare(NumericValue(l) == NumericValue(r));
        case 12:
            // The functions multiply by their left operand. Evaluate supplies a 1 when such an
            // operator opens the expression, so 30 alone on the right gives 0.500000, and a 2 on
            // the left gives 1.000000.
            return real(NumericValue(l) * std::sin(Radians(NumericValue(r))));
        case 13:
            return real(NumericValue(l) * std::cos(Radians(NumericValue(r))));
        case 14:
            return real(NumericValue(l) * std::tan(Radians(NumericValue(r))));
        case 15:
            return real(NumericValue(l) * std::log(NumericValue(r)));
        case 16:
            return real(NumericValue(l) * std::log10(NumericValue(r)));
        case 17:
            return real(NumericValue(l) * std::exp(NumericValue(r)));
        case 18:
            return real(NumericValue(l) * std::pow(10.0, NumericValue(r)));
        case 20:
            return compare(NumericValue(l) != NumericValue(r));
        case 21:
            return integer(asInt(ul() ^ ur()));
        case 22: {
            std::int32_t n = IntegerValue(r);
            if (n == 0) return Fail(500);
            double product = 1;
            // 5 gives 5 * 4 * 3 * 2 = 120. From 171 on the product overflows to infinity; stopping
            // there spares up to two billion useless rounds for a huge operand.
            for (std::int32_t i = n; i > 1 && !std::isinf(product); --i) product *= i;
            return real(NumericValue(l) * product);
        }
        case 23:
            // With the 0 that Evaluate supplies before a leading operator this is the plain
            // complement: 5 gives -6.
            return integer(asInt(~ur() + ul()));
        case 24:
            return compare(NumericValue(l) <= NumericValue(r));
        case 25:
            return compare(NumericValue(l) >= NumericValue(r));
        case 26:
            return real(NumericValue(l) * Degrees(std::atan(NumericValue(r))));
        case 27:
            return real(NumericValue(l) * Degrees(std::asin(NumericValue(r))));
        case 28:
            return real(NumericValue(l) * Degrees(std::acos(NumericValue(r))));
        case 29:
            // The mask keeps the count within 0 to 31, since a shift by 32 or more is undefined; a
            // count of 33 shifts by 1.
            return integer(IntegerValue(l) >> (ur() & 31));  // arithmetic: the sign is copied in
        case 30:
            return integer(asInt(ul() << (ur() & 31)));
        case 42:
            // The result takes the sign of the left operand: -7.5 and 2 give -1.500000. A zero on
            // the right gives nan.
            return real(std::fmod(NumericValue(l), NumericValue(r)));
        default:
            DiagLog("invalid operation", true);
            return Fail(560);
    }
}

int Evaluation::ComputeText(int code, const std::string& l, const std::string& r, std::string& out) {
    auto flag = [&](bool value) {
        out = FlagText(value);
        return 1;
    };
    switch (code) {
        case 31:
            out = l + r;
            return 1;
        case 32:
            return flag(ContainsNoCase(l, r));
        case 33:
            return flag(!ContainsNoCase(l, r));
        case 34:
            return flag(ContainsNoCase(r, l));
        case 35:
            return flag(!ContainsNoCase(r, l));
        case 36:
        case 37: {
            std::int32_t n = IntegerValue(r);
            // The negative case must come before the cast, which would turn -1 into a huge count
            // and return the whole text. For abcdef and 2, code 36 gives ab and code 37 gives ef.
            if (n < 0) {
                out.clear();
            } else if (static_cast<std::size_t>(n) >= l.size()) {
                out = l;
            } else {
                out = code == 36 ? l.substr(0, static_cast<std::size_t>(n))
                                 : l.substr(l.size() - static_cast<std::size_t>(n));
            }
            return 1;
        }
        case 38:
            return flag(l.size() < r.size());
        case 39:
            return flag(l.size() > r.size());
        case 40:
            return flag((IsTrueSetting(l.c_str()) != 0) == (IsTrueSetting(r.c_str()) != 0));
        case 41:
            // An implication: a false left side gives 1, a true one hands on the right text
            // unchanged, not reduced to a flag.
            out = IsTrueSetting(l.c_str()) ? r : "1";
            return 1;
        default:  // 43
            // Equal length plus containment means equality without regard to case; containment
            // alone would also accept abc against ab.
            return flag(l.size() == r.size() && ContainsNoCase(l, r));
    }
}

// Replaces the text in the caller's handle, or does nothing when no handle is given. The pointer
// is cleared after the release so that BufSet does not start from freed memory.
int SetResult(Block* store, char** result, const std::string& text) {
    if (!result) return 1;
    MemFree(*result);
    *result = nullptr;
    return BufSet(store, result, text.c_str());
}

// Returns 1 with the result in operands[0], or 0 after an error. The level counts open brackets
// and signs, and is built into each operator's precedence when it is pushed.
int Evaluate(Evaluation& ev, char* expression) {
    Block* store = ev.store;
    int level = 0;
    bool levelStart = true;
    bool noOperandYet = true;
    ExprToken previous = ExprToken::None;
    char* token = nullptr;
    std::size_t position = 0;
    // Holds a reference to the pointer, because NextExprToken replaces the token at each call; the
    // last one is thus released on every way out.
    struct Release {
        char*& t;
        ~Release() { MemFree(t); }
    } release{token};

    for (;;) {
        ExprToken kind = ExprToken::None;
        if (!NextExprToken(store, expression, &position, &token, &kind)) return 0;
        if (kind == ExprToken::End) break;
        switch (kind) {
            case ExprToken::Operand:
                if (previous == ExprToken::Operand) return ev.Fail(560);
                if (!ev.PushOperand(token)) return 0;
                noOperandYet = false;
                break;
            case ExprToken::Operator: {
                int code = LookupOperator(token);
                if (previous == ExprToken::Operator || previous == ExprToken::Open) {
                    // Directly after an operator or an opening bracket only code 2 is accepted. In
                    // 2 * -3 the multiplication waits at 54 and the sign goes in at 144, so 0 - 3
                    // is formed first and the result is -6.000000.
                    if (code != 2) return ev.Fail(570);
                    // A sign: 0 minus what follows, formed before anything else of the bracket.
                    if (!ev.PushOperand("0")) return 0;
                    noOperandYet = false;
                    ++level;
                    if (!ev.PushOperator(code, OperatorPrecedence(code, level))) return 0;
                } else if (levelStart) {
                    // Reached only by an operator that opens the whole expression. It gets a
                    // neutral left operand: 1 for the functions that multiply by it, otherwise 0,
                    // so -5 is computed as 0 - 5.
                    if (noOperandYet) {
                        bool timesOne = (code >= 12 && code <= 18) || (code >= 26 && code <= 28);
                        if (!ev.PushOperand(timesOne ? "1" : "0")) return 0;
                        noOperandYet = false;
                    }
                    if (!ev.PushOperator(code, OperatorPrecedence(code, level))) return 0;
                } else {
                    int p = OperatorPrecedence(code, level);
                    // Taking equal precedence as well makes operators group from the left: 8 - 3 -
                    // 2 is 5 - 2, not 8 - 1.
                    while (ev.operatorCount > 0 && ev.TopPrecedence() >= p)
                        if (!ev.Apply()) return 0;
                    if (!ev.PushOperator(code, p)) return 0;
                }
                levelStart = false;
                break;
            }
            case ExprToken::Open:
                // The first operator inside can be pushed without folding, as whatever waits
                // outside has a lower precedence.
                levelStart = true;
                ++level;
                break;
            case ExprToken::Close:
                for (int pass = 0; pass < 2; ++pass) {
                    if (pass == 1 && !(ev.operatorCount > 0 && ev.TopPrecedence() >= (level - 1) * 100 &&
                                       level >= 0 && ev.operandCount >= 2))
                        break;
                    int threshold = level * 100;
                    while (ev.operatorCount > 0 && ev.TopPrecedence() >= threshold)
                        if (!ev.Apply()) return 0;
                    --level;
                }
                // A surplus closing bracket is tolerated: 1) + 2 goes on at level 0 and gives
                // 3.000000.
                if (level < 0) level = 0;
                levelStart = false;
                break;
            default:
                break;
        }
        previous = kind;
    }
    // Works from the top down: 1 + 2 * 3 makes 2 * 3, then 1 + 6. A bracket left open is no error,
    // its operators are simply applied here.
    while (ev.operandCount >= 2)
        if (!ev.Apply()) return 0;
    return 1;
}

}  // namespace

int OperatorPrecedence(int code, int level) {
    if (code < 1 || code > 43) return 0;
    // The base values lie between 25 and 70, so one level outweighs any difference between them:
    // an addition in a bracket has 144, a multiplication outside it 54.
    return level * 100 + kPrecedence[code];
}

int NextExprToken(Block* store, const char* expression, std::size_t* position, char** token,
                  ExprToken* kind) {
    const char* text = expression ? expression : "";
    std::size_t p = position ? *position : 0;
    while (text[p] && IsSpace(text[p])) ++p;
    std::string value;
    ExprToken found;
    char c = text[p];
    if (!c) {
        found = ExprToken::End;
    } else if (IsDigit(c) || c == '.') {
        // Takes neither sign nor exponent, and accepts several points: 1.2.3 is one operand, of
        // which NumericValue reads 1.2.
        std::size_t start = p;
        while (IsDigit(text[p]) || text[p] == '.') ++p;
        value.assign(text + start, p - start);
        found = ExprToken::Operand;
    } else if (c == '$') {
        // $a$$b$ gives a$b. Without a closing mark the text runs to the end of the expression.
        for (++p; text[p]; ++p) {
            if (text[p] == '$') {
                if (text[p + 1] != '$') {
                    ++p;
                    break;
                }
                ++p;  // "$$" stands for one "$"
            }
            value += text[p];
        }
        found = ExprToken::Operand;
    } else if (c == '(' || c == ')') {
        ++p;
        found = c == '(' ? ExprToken::Open : ExprToken::Close;
    } else {
        std::size_t start = p;
        while (text[p] && !IsDigit(text[p]) && !IsSpace(text[p]) && !std::strchr("$().", text[p])) ++p;
        // Gives a trailing minus back, so that *- is read as an operator and then a sign. The
        // length test keeps a lone minus, without which the position would not advance.
        if (p - start > 1 && text[p - 1] == '-') --p;
        value.assign(text + start, p - start);
        found = ExprToken::Operator;
        if (value == "true" || value == "false") {
            value = value == "true" ? "1" : "0";
            found = ExprToken::Operand;
        }
    }
    if (position) *position = p;
    if (kind) *kind = found;
    if (!token) return 1;
    MemFree(*token);
    *token = nullptr;
    return BufSet(store, token, value.c_str());
}

int EvalExpression(Block* store, char* expression, char** result) {
    // Null or empty input is not an error but evaluates to 0, as does a text of nothing but spaces
    // further down.
    if (!expression || !*expression) return SetResult(store, result, "0");
    AsciiLowerInPlace(expression);
    int ok = 0;
    std::string answer;
    try {
        // On the heap, because the two arrays of 150 entries take several kilobytes.
        auto ev = std::make_unique<Evaluation>();
        ev->store = store;
        ok = Evaluate(*ev, expression);
        // After a failure this is the first operand: 5 / 0 leaves 5, which Apply put back.
        answer = ev->operandCount > 0 ? ev->operands[0] : (ok ? "0" : "");
    } catch (const std::bad_alloc&) {
        SetError(store, 110);
        ok = 0;
        answer.clear();
    }
    // The handle is filled on failure as well, and only now, when the expression is no longer
    // read.
    if (!SetResult(store, result, answer)) return 0;
    return ok;
}

// Null is taken as the empty text, which reads as 0.
double OperandNumber(const char* text) { return NumericValue(text ? text : ""); }
std::int32_t OperandInteger(const char* text) { return IntegerValue(text ? text : ""); }
std::string OperandRealText(double value) { return RealText(value); }
double DegreesToRadians(double degrees) { return Radians(degrees); }

}  // namespace vexil
