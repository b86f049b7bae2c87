// The number tags: ieval, iMath, iCeil, iFloor, iAbs, imax, imin, iBit,
// iShift, iBaseConv and iNumText.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

#include "engine/core/block.h"
#include "engine/core/core_handlers.h"
#include "engine/core/expr.h"
#include "engine/core/tag_args.h"

namespace vexil {
namespace {

// Decimals beyond this carry nothing a double holds.
constexpr long kMaxPrecision = 100;

// Clamps the precision to 0..kMaxPrecision, so a negative request gives no decimals, and turns a
// NaN into the text "nan". With precision 2, 3.14159 comes back as "3.14".
std::string Fixed(double value, long precision) {
    if (precision < 0) precision = 0;
    if (precision > kMaxPrecision) precision = kMaxPrecision;
    if (std::isnan(value)) return "nan";
    // The largest double has 309 digits before the point; with a sign, the point and 100 decimals
    // that makes 411 characters, so the text fits and is cut to its real length afterwards.
    std::string text(400 + kMaxPrecision, '\0');
    auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed,
                                   static_cast<int>(precision));
    if (ec != std::errc()) return "nan";
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

int Output(Block* store, char** output, const std::string& text) {
    return BufSet(store, output, text.c_str());
}

// A real cut toward zero to 32 bits, wrapping beyond them as the integer
// operators do.
std::int32_t Truncated(double value) {
    // NaN and the infinities have no integer value, and casting them would be undefined, so they
    // count as 0.
    if (!std::isfinite(value)) return 0;
    double cut = std::trunc(value);
    // Keeps the cast below inside the 64-bit range, whose limit is about 9.223e18; anything larger
    // in size gives 0.
    if (cut >= 9.2e18 || cut <= -9.2e18) return 0;
    // Going through the unsigned type drops the high bits: 4294967297 becomes 1 and 3000000000
    // becomes -1294967296.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::int64_t>(cut)));
}

// Applies one operator and returns 1 with the value in `*result`; on an error it returns what Fail
// gives and leaves `*result` alone. The operators from '~' down take their operand from b alone,
// which is why MathTag lets A default but insists on B. The integer operators work on ia and ib,
// the truncated operands.
int MathResult(Block* store, char op, double a, double b, double* result) {
    auto flag = [&](bool v) { return *result = v ? 1 : 0, 1; };
    std::int32_t ia = Truncated(a), ib = Truncated(b);
    switch (op) {
        case '+':
            return *result = a + b, 1;
        case '-':
            return *result = a - b, 1;
        case '*':
            return *result = a * b, 1;
        case '/':
            if (b == 0) return Fail(store, 500);
            return *result = a / b, 1;
        case '=':
            return flag(a == b);
        case '#':
            return flag(a != b);
        case '<':
            return flag(a < b);
        case '>':
            return flag(a > b);
        case '^':
            return *result = std::pow(a, b), 1;
        case '%':
            // The test is on the truncated divisor, so a b of 0.5 counts as zero here although '/'
            // accepts it.
            if (ib == 0) return Fail(store, 500);
            // The remainder by -1 is 0 for every ia, and answering it directly avoids the overflow
            // of the smallest 32-bit integer divided by -1. Otherwise the sign follows ia: -7 % 3
            // gives -1.
            return *result = ib == -1 ? 0 : ia % ib, 1;
        case '&':
            return *result = ia & ib, 1;
        case '|':
            return *result = ia | ib, 1;
        case 'X':
            return *result = ia ^ ib, 1;
        case '~':
            return *result = -b, 1;
        case '!': {
            if (b < 0) return Fail(store, 500);
            double product = 1;
            // For b from 0 up to just under 1 the loop is skipped and the product stays 1; b = 4
            // gives 4 * 3 * 2 * 1 = 24. The isfinite test ends the loop soon for a huge b, where
            // subtracting 1 no longer changes f.
            if (std::floor(b) > 0)
                for (double f = b; f > 0 && std::isfinite(product); f -= 1) product *= f;
            return *result = product, 1;
        }
        case 'C':
            return *result = std::cos(DegreesToRadians(b)), 1;
        case 'S':
            return *result = std::sin(DegreesToRadians(b)), 1;
        case 'T':
            // The tangent has no value at odd multiples of 90 degrees. The angle is compared in
            // steps of 1/100000 degree, modulo 180 degrees: 270 becomes 27000000, which leaves
            // 9000000 and fails, and fabs makes -90 fail as well.
            if (std::fmod(std::trunc(std::fabs(b) * 100000), 18000000) == 9000000) return Fail(store, 500);
            return *result = std::tan(DegreesToRadians(b)), 1;
        case 'E':
            return *result = std::exp(b), 1;
        case 'N':
            if (b <= 0) return Fail(store, 500);
            return *result = std::log(b), 1;
        case 'G':
            if (b <= 0) return Fail(store, 500);
            return *result = std::log10(b), 1;
        case 'P':
            return *result = std::pow(10.0, b), 1;
        default:
            return Fail(store, 520);
    }
}

// scanf's "%d", "%x" and "%o": blanks, a sign, digits to the first other
// character, read wide and wrapped to 32 bits.
std::uint32_t ScanRadix(const char* p, unsigned radix) {
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // A hex prefix is skipped only when a hex digit follows it. For a bare "0x" the pointer stays
    // on the 0, which is read as the value before the x ends the scan.
    if (radix == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        char c = p[2];
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) p += 2;
    }
    std::uint32_t value = 0;
    for (;; ++p) {
        unsigned digit;
        char c = *p;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'z')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        // Letters count up to 35 above, so this test is what stops the scan at an 8 in octal or a
        // g in hex.
        if (digit >= radix) break;
        value = value * radix + digit;
    }
    // Negation in unsigned arithmetic is defined for every value: "-1" gives 4294967295, the same
    // bits as a signed -1.
    return negative ? 0u - value : value;
}

// Gives 0 for anything but the four letters, an empty text's terminator included. BaseConvTag then
// falls back to decimal for FROM and to the numeric value for TO.
unsigned RadixLetter(char c) {
    switch (AsciiLower(static_cast<unsigned char>(c))) {
        case 'b':
            return 2;
        case 'd':
            return 10;
        case 'h':
            return 16;
        case 'o':
            return 8;
        default:
            return 0;
    }
}

// In these tables the first index is the form, 0 for cardinal and 1 for ordinal, and the second is
// the digit or, in kScales, the group of three digits.
const char* const kUnits[2][10] = {
    {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"},
    {"zero", "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth"}};
const char* const kTeens[2][10] = {{"ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
                                    "seventeen", "eighteen", "nineteen"},
                                   {"tenth", "eleventh", "twelveth", "thirteenth", "fourteenth", "fifteenth",
                                    "sixteenth", "seventeenth", "eighteenth", "nineteenth"}};
// The first two entries are placeholders: a tens digit of 0 adds no word, and a 1 is taken from
// kTeens.
const char* const kTens[2][10] = {
    {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninty"},
    {"", "", "twentieth", "thirtieth", "fortieth", "fiftieth", "sixtieth", "seventieth", "eightieth",
     "nintieth"}};
const char* const kScales[2][5] = {{"", "thousand", "million", "billion", "trillion"},
                                   {"", "thousandth", "millionth", "billionth", "trillionth"}};

// Built from the last digit to the first, each piece put in front; a word is
// ordinal while what is built so far is shorter than three characters, so
// only the number's last word takes the ordinal form.
std::string NumberWords(std::int32_t value, bool ordinal) {
    // The sign is dropped, so -5 reads as five; negating as unsigned also copes with the smallest
    // 32-bit integer.
    std::uint32_t magnitude =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    if (magnitude == 0) return "zero  ";
    std::string digits = std::to_string(magnitude);
    std::string built;
    // Asked afresh for each piece, before that piece goes in front. For an ordinal 21, `built`
    // holds one blank when "first" is chosen and seven characters when the tens are, giving
    // "twenty first".
    auto form = [&] { return ordinal && built.size() < 3 ? 1 : 0; };
    auto front = [&](const std::string& piece) { built.insert(0, piece); };
    int n = static_cast<int>(digits.size());
    // Counts places from the right, starting at 1 for the units; -1 marks a place beyond the
    // number's first digit.
    auto digitAt = [&](int p) { return p <= n ? digits[static_cast<std::size_t>(n - p)] - '0' : -1; };
    for (int group = 0; 3 * group < n; ++group) {
        int p = 3 * group + 1;
        int u = digitAt(p), t = digitAt(p + 1), h = digitAt(p + 2);
        // A group of three zeros adds no scale word, so 1000000 reads "one million" with no
        // thousand in it.
        if (u <= 0 && t <= 0 && h <= 0) continue;
        front(group == 0 ? std::string(" ") : std::string(kScales[form()][group]) + " ");
        if (t == 1) {
            front(std::string(kTeens[form()][u]) + " ");
        } else {
            if (u > 0) front(std::string(kUnits[form()][u]) + " ");
            if (t >= 2) front(std::string(kTens[form()][t]) + " ");
        }
        // The digit that counts the hundreds stays cardinal; only the word after it may turn
        // ordinal, as in "one hundredth" for 100.
        if (h > 0) front(std::string(kUnits[0][h]) + (form() ? " hundredth " : " hundred "));
    }
    return built;
}

}  // namespace

int EvalTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr expr, prec;
    if (!expr.Read(text, store, "EXPR", "") || !prec.Read(text, store, "PREC", "")) return 0;
    // PRECISION is looked at only when PREC is absent or empty.
    if (prec.empty() && !prec.Read(text, store, "PRECISION", "")) return 0;
    if (expr.empty()) return Fail(store, 710);
    // EvalExpression is given a writable buffer, so it works on a copy of the attribute.
    std::string work = expr.c_str();
    char* result = nullptr;
    if (!EvalExpression(store, work.data(), &result)) {
        MemFree(result);
        return 0;
    }
    std::string value = result ? result : "";
    MemFree(result);
    double number = OperandNumber(value.c_str());
    // A result counts as real when its text is exactly what OperandRealText makes of its number.
    // Without a precision, other results go out unchanged, while a real one is rounded to no
    // decimals; with a precision, every result is formatted as a number.
    bool real = value == OperandRealText(number);
    if (prec.empty() && !real) return Output(store, output, value);
    return Output(store, output, Fixed(number, prec.empty() ? 0 : DecimalValue(prec.c_str())));
}

int MathTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr a, b, o, precision;
    if (!a.Read(text, store, "A", "0") || !b.Read(text, store, "B", "") || !o.Read(text, store, "O", "") ||
        !precision.Read(text, store, "PRECISION", "0"))
        return 0;
    // A PRECISION that starts with '0', the default included, gives way to PREC; a PRECISION of 2
    // is kept and PREC is not read.
    if (precision.c_str()[0] == '0' && !precision.Read(text, store, "PREC", "0")) return 0;
    if (b.empty() || o.empty()) return Fail(store, 710);
    if (o.view().size() > 1) return Fail(store, 520);
    double result = 0;
    if (!MathResult(store, o.c_str()[0], OperandNumber(a.c_str()), OperandNumber(b.c_str()), &result))
        return 0;
    return Output(store, output, Fixed(result, DecimalValue(precision.c_str())));
}

namespace {

// Shared body of the ceil, floor and abs tags: reads VALUE, applies f and prints with the fixed
// number of decimals, so the abs tag turns -2.5 into "2.500000".
int OneValue(const char* text, Block* store, char** output, double (*f)(double), int precision) {
    ClearOutput(output);
    Attr value;
    if (!value.Read(text, store, "VALUE", "0")) return 0;
    return Output(store, output, Fixed(f(OperandNumber(value.c_str())), precision));
}

int Extreme(const char* text, Block* store, char** output, bool largest) {
    ClearOutput(output);
    char* word = nullptr;
    int end = 0;
    double best = 0;
    int ok = 1;
    for (int n = 1;; ++n) {
        if (!GetDirectiveX(text, store, n, &word, &end)) {
            // Errors leave by break, not return, so that `word` is freed below on every path.
            ok = 0;
            break;
        }
        if (end) {
            if (n == 1) ok = Fail(store, 710);
            break;
        }
        double v = OperandNumber(word);
        // The first value seeds `best`; starting from 0 instead would give a wrong maximum for -5
        // and -2.
        if (n == 1 || (largest ? v > best : v < best)) best = v;
    }
    MemFree(word);
    return ok && Output(store, output, OperandRealText(best));
}

}  // namespace

int CeilTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    return OneValue(
        text, store, output, [](double v) { return std::ceil(v); }, 0);
}

int FloorTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    return OneValue(
        text, store, output, [](double v) { return std::floor(v); }, 0);
}

int AbsTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    return OneValue(
        text, store, output, [](double v) { return std::fabs(v); }, 6);
}

int MaxTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    return Extreme(text, store, output, true);
}

int MinTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    return Extreme(text, store, output, false);
}

int BitTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr op, a, b;
    if (!op.Read(text, store, "OP", "AND") || !a.Read(text, store, "A", "0") ||
        !b.Read(text, store, "B", "0"))
        return 0;
    auto x = static_cast<std::uint32_t>(OperandInteger(a.c_str()));
    auto y = static_cast<std::uint32_t>(OperandInteger(b.c_str()));
    std::string verb = op.c_str();
    for (char& c : verb) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    // AND is both the default and the answer to an unknown OP. With A = 12 and B = 10 it gives 8,
    // "or" gives 14 and "xor" 6; "not" uses B alone. The result prints unsigned, so "not" of 0 is
    // 4294967295.
    std::uint32_t r = x & y;
    if (verb == "or")
        r = x | y;
    else if (verb == "xor")
        r = x ^ y;
    else if (verb == "not")
        r = ~y;
    else if (verb == "nand")
        r = ~(x & y);
    else if (verb == "nor")
        r = ~(x | y);
    else if (verb == "xnor")
        r = ~(x ^ y);
    return Output(store, output, std::to_string(r));
}

int ShiftTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr dir, src, num;
    if (!dir.Read(text, store, "DIR", "left") || !src.Read(text, store, "SRC", "") ||
        !num.Read(text, store, "NUM", ""))
        return 0;
    if (src.empty() || num.empty()) return Fail(store, 710);
    auto value = static_cast<std::uint32_t>(OperandInteger(src.c_str()));
    // Brings the count into 0..31, because shifting a 32-bit value by 32 or more, or by a negative
    // count, is undefined: 33 becomes 1 and -1 becomes 31.
    int count = ((OperandInteger(num.c_str()) % 32) + 32) % 32;
    std::string way = dir.c_str();
    for (char& c : way) c = static_cast<char>(AsciiLower(static_cast<unsigned char>(c)));
    // Any direction other than "left" shifts right, and the unsigned type fills with zeros: -1
    // shifted right by 28 gives 15.
    value = way == "left" ? value << count : value >> count;
    return Output(store, output, std::to_string(value));
}

int BaseConvTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr from, to, value;
    if (!from.Read(text, store, "FROM", "") || !to.Read(text, store, "TO", "") ||
        !value.Read(text, store, "VALUE", ""))
        return 0;
    std::int32_t toNumber = OperandInteger(to.c_str());
    // TO can be a number or a letter. The numeric reading is range-checked first; 0 and 1 pass
    // here and are refused below unless a letter sets the radix.
    if (toNumber > 36 || toNumber < 0) return Fail(store, 600);
    std::uint32_t bits = 0;
    unsigned fromRadix = RadixLetter(from.c_str()[0]);
    if (fromRadix == 2) {
        std::string_view digits = value.view();
        for (std::size_t i = 0; i < digits.size(); ++i)
            if (digits[digits.size() - 1 - i] != '0') bits += 1u << (i % 32);
    } else {
        bits = ScanRadix(value.c_str(), fromRadix == 16 || fromRadix == 8 ? fromRadix : 10);
    }
    unsigned radix = RadixLetter(to.c_str()[0]);
    if (!radix) radix = static_cast<unsigned>(toNumber);
    if (radix < 2 || radix > 36) return Fail(store, 600);
    char digits[40];
    // Decimal output is signed and the other radixes are unsigned: hex FFFFFFFF becomes -1 in
    // decimal but 32 ones in binary, which the 40 characters hold.
    auto written = radix == 10
                       ? std::to_chars(digits, digits + sizeof digits, static_cast<std::int32_t>(bits))
                       : std::to_chars(digits, digits + sizeof digits, bits, static_cast<int>(radix));
    return Output(store, output, std::string(digits, written.ptr));
}

int NumTextTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    Attr value, type;
    if (!value.Read(text, store, "VALUE", "") || !type.Read(text, store, "TYPE", "LIT")) return 0;
    char kind = type.c_str()[0];
    // Only a TYPE that begins with L or l gives cardinal words; any other first letter gives
    // ordinals.
    return Output(store, output, NumberWords(OperandInteger(value.c_str()), kind != 'L' && kind != 'l'));
}

}  // namespace vexil
