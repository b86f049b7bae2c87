// Shaping text for output: block filters, one-value formatting, word-processor
// documents, and small tests and cuts.
#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/core/block.h"
#include "engine/core/execute.h"
#include "engine/core/memory.h"
#include "engine/core/resolver.h"
#include "engine/core/services.h"
#include "engine/core/tags.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/wpc.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// ANSI is Windows-1252, OEM code page 437; a character the target lacks
// becomes "?".
std::string Recode(const std::string& text, const char* from, const char* to) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return text;
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(text.data());
    std::size_t left = text.size();
    while (left > 0) {
        char* put = buffer;
        std::size_t room = sizeof buffer;
        std::size_t r = ::iconv(cd, &in, &left, &put, &room);
        out.append(buffer, static_cast<std::size_t>(put - buffer));
        if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // One unconvertible or undefined byte.
            out += '?';
            ++in;
            --left;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(cd);
    return out;
}

}  // namespace

VEXIL_DATA_HANDLER(FormatTag) {
    ClearOutput(output);
    Attr filt;
    if (!filt.Read(text, store, "FILT", "nocrlf")) return 0;
    std::size_t at = *pagePos, end = 0;
    std::string before = block_find(store, "i_error");
    if (!FindTagInPage(store, page, "/iFORMAT", &at, &end)) {
        // An unclosed tag on the way keeps its own error.
        if (before == block_find(store, "i_error")) SetError(store, 730);
        return 0;
    }
    std::string block(page + *pagePos, end + 1 - *pagePos);
    *pagePos = end + 1;
    char* resolved = nullptr;
    if (!ResolveVexil(store, block.c_str(), &resolved)) {
        MemFree(resolved);
        return 0;
    }
    std::string result = resolved ? resolved : "";
    MemFree(resolved);
    std::string which;
    for (char c : filt.view().substr(0, 4)) which += ascii::lower(c);
    if (which == "tooe") {
        result = Recode(result, "CP1252", "IBM437");
    } else if (which == "toan") {
        result = Recode(result, "IBM437", "CP1252");
    } else if (which == "crlf" || which == "nocr") {
        std::string kept;
        for (char c : result)
            if (c != '\t' && c != '\r' && c != '\n') kept += c;
        result = kept;
    } else {
        return Fail(store, 820);
    }
    return SetOutput(store, output, result);
}

namespace {

enum class PrintfClass { None, Integer, Long, Float, Text, Character };

constexpr long kMaxFieldWidth = 4096;

// The class of a format by the engine's rule, or None for a format that the
// formatter could not take safely: one conversion letter, last, agreeing with
// the class; flags, then width, precision and "l"; no field above 4096.
PrintfClass ClassOf(const std::string& fmt) {
    if (fmt.empty() || fmt.find_first_not_of(".ldiouxXfegEGsc-+ #0123456789") != std::string::npos)
        return PrintfClass::None;
    PrintfClass kind = PrintfClass::None;
    if (fmt.find_first_of("diouxXc") != std::string::npos) kind = PrintfClass::Integer;
    if (fmt.find_first_of("fegEG") != std::string::npos) kind = PrintfClass::Float;
    if (fmt.find('s') != std::string::npos) kind = PrintfClass::Text;
    if (fmt.find('l') != std::string::npos && kind == PrintfClass::Integer) kind = PrintfClass::Long;
    if (fmt.find('c') != std::string::npos) kind = PrintfClass::Character;
    // The shape: [-+ #0]* digits? (. digits?)? l? letter
    std::size_t k = fmt.find_first_not_of("-+ #0");
    if (k == std::string::npos) return PrintfClass::None;
    auto field = [&](std::size_t& at) {
        std::size_t start = at;
        while (at < fmt.size() && ascii::isDigit(fmt[at])) ++at;
        long value = 0;
        for (std::size_t i = start; i < at && value <= kMaxFieldWidth; ++i)
            value = value * 10 + (fmt[i] - '0');
        return value <= kMaxFieldWidth;
    };
    if (!field(k)) return PrintfClass::None;
    if (k < fmt.size() && fmt[k] == '.') {
        ++k;
        if (!field(k)) return PrintfClass::None;
    }
    bool longSize = k < fmt.size() && fmt[k] == 'l';
    if (longSize) ++k;
    if (k + 1 != fmt.size()) return PrintfClass::None;
    char letter = fmt[k];
    bool agrees = false;
    switch (kind) {
        case PrintfClass::Integer:
            agrees = std::strchr("diouxX", letter) && !longSize;
            break;
        case PrintfClass::Long:
            agrees = std::strchr("diouxX", letter) != nullptr;
            break;
        case PrintfClass::Float:
            agrees = std::strchr("fegEG", letter) != nullptr;
            break;
        case PrintfClass::Text:
            agrees = letter == 's' && !longSize;
            break;
        case PrintfClass::Character:
            agrees = letter == 'c';
            break;
        case PrintfClass::None:
            break;
    }
    return agrees ? kind : PrintfClass::None;
}

// A value written as a plain decimal (digits, a point, at most `precision`
// digits after it, 15 significant in all) is its own "%.Nf", padded with
// zeros: the double nearest it lies within 2^-53 of it, far closer than the
// half unit at which rounding to N places would move it. Written to `out`,
// its length returned; 0 for a text of any other form.
std::size_t FixedFromText(std::string_view text, int precision, char* out) {
    std::size_t i = text.size() && text[0] == '-' ? 1 : 0;
    std::size_t intStart = i;
    while (i < text.size() && ascii::isDigit(text[i])) ++i;
    std::size_t intEnd = i;
    if (intEnd == intStart) return 0;
    std::size_t fracStart = i, fracEnd = i;
    if (i < text.size() && text[i] == '.') {
        fracStart = ++i;
        while (i < text.size() && ascii::isDigit(text[i])) ++i;
        fracEnd = i;
    }
    std::size_t fraction = fracEnd - fracStart, places = static_cast<std::size_t>(precision);
    if (i != text.size() || fraction > places) return 0;
    while (intStart + 1 < intEnd && text[intStart] == '0') ++intStart;
    std::size_t whole = intEnd - intStart;
    if (whole == 1 && text[intStart] == '0') whole = 0;
    if (whole + places > 15) return 0;
    char* put = out;
    if (text[0] == '-') *put++ = '-';
    put = std::copy(text.data() + intStart, text.data() + intEnd, put);
    if (places > 0) {
        *put++ = '.';
        put = std::copy(text.data() + fracStart, text.data() + fracEnd, put);
        put = std::fill_n(put, places - fraction, '0');
    }
    return static_cast<std::size_t>(put - out);
}

// "%.Nf", the usual form of prices and measures, straight into `out` (room
// for kFixedRoom bytes): to_chars rounds the exact value to the nearest, ties
// to even, as printf does in the C locale. Its length, or 0 for any other
// form or a value that is not finite.
constexpr std::size_t kFixedRoom = 400;
std::size_t FixedPoint(const char* fmt, std::string_view text, char* out) {
    if (fmt[0] != '.' || !ascii::isDigit(fmt[1])) return 0;
    int precision = fmt[1] - '0';
    std::size_t k = 2;
    if (ascii::isDigit(fmt[2])) precision = precision * 10 + (fmt[k++] - '0');
    if (fmt[k] != 'f' || fmt[k + 1] != '\0' || precision > 20) return 0;
    if (std::size_t n = FixedFromText(text, precision, out)) return n;
    double value = ascii::leadingDecimal(text);
    if (!std::isfinite(value)) return 0;
    auto [end, failed] = std::to_chars(out, out + kFixedRoom, value, std::chars_format::fixed, precision);
    if (failed != std::errc()) return 0;
    return static_cast<std::size_t>(end - out);
}

// snprintf in the C locale, whatever the process's locale.
template <class T>
std::string Formatted(const std::string& conversion, T value) {
    static locale_t c = ::newlocale(LC_ALL_MASK, "C", nullptr);
    locale_t before = c ? ::uselocale(c) : nullptr;
    // Most results fit the small buffer: formatted once, not measured first.
    char small[128];
    int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
    std::string out;
    if (n > 0 && static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else if (n > 0) {
        out.assign(static_cast<std::size_t>(n), '\0');
        std::snprintf(out.data(), out.size() + 1, conversion.c_str(), value);
    }
    if (before) ::uselocale(before);
    return out;
}

}  // namespace

VEXIL_DATA_HANDLER(PrintfTag) {
    ClearOutput(output);
    Attr fmt, var;
    const DirectiveStarts tag(text);
    if (!fmt.Read(tag, store, "FMT", "") || !var.Read(tag, store, "VAR", "")) return 0;
    if (fmt.empty()) return Fail(store, 710);
    // The fixed-point form is a Float conversion: written at once.
    char fixed[kFixedRoom];
    if (std::size_t n = fmt.c_str()[0] == '.' ? FixedPoint(fmt.c_str(), var.view(), fixed) : 0)
        return SetOutput(store, output, {fixed, n});
    std::string conversion = std::string("%") + fmt.c_str();
    switch (ClassOf(fmt.c_str())) {
        case PrintfClass::Integer:
            return SetOutput(store, output, Formatted(conversion, static_cast<int>(Number(var.c_str()))));
        case PrintfClass::Long:
            return SetOutput(store, output, Formatted(conversion, Number(var.c_str())));
        case PrintfClass::Float: {
            return SetOutput(store, output, Formatted(conversion, ascii::leadingDecimal(var.view())));
        }
        case PrintfClass::Text:
            return SetOutput(store, output, Formatted(conversion, var.c_str()));
        case PrintfClass::Character: {
            char c = static_cast<char>(Number(var.c_str()));
            return SetOutput(store, output, c ? std::string(1, c) : std::string());
        }
        case PrintfClass::None:
            break;
    }
    return Fail(store, 1500);
}

namespace {

// "iPrintf FMT=.Nf VAR=:name" (each value plain): the handler writes
// FixedPoint of the variable and changes nothing else, so a row's run
// writes that after the tag's marks. The format is kept in quickText.
bool PlanPrintf(PlannedStep* tag) {
    if (tag->colons.size() != 1 || tag->colons[0].end != tag->text.size() || !tag->outvarFree) return false;
    const char* text = tag->text.c_str();
    DirectiveValue fmt, var;
    if (FindDirectiveValue(text, "FMT", &fmt) != DirectiveFound::Value ||
        FindDirectiveValue(text, "VAR", &var) != DirectiveFound::Value)
        return false;
    const std::string_view format(fmt.begin, fmt.length);
    char probe[kFixedRoom];
    if (fmt.quote || fmt.full || !PlainWordValue(format) || var.quote || var.full ||
        var.begin != text + tag->colons[0].colon)
        return false;
    tag->quickText.assign(format);
    return FixedPoint(tag->quickText.c_str(), "1", probe) != 0;
}

int RunPrintf(Block* store, const PlannedStep& tag, const char*, char** output, std::size_t* position,
              std::size_t* outputPosition, PlanRunState* state) {
    PlannedValues read;
    if (!QuickRunReads(store, tag, PrintfTag, output, state, &read)) return -1;
    const std::string_view value(read.values[0], read.lengths[0]);
    char fixed[kFixedRoom];
    std::size_t n = PlainWordValue(value) ? FixedPoint(tag.quickText.c_str(), value, fixed) : 0;
    return n && WriteQuickRun(store, tag, output, position, outputPosition, state, {fixed, n}) ? 1 : -1;
}

}  // namespace

void RegisterQuickFormats() { SetQuickRun(PrintfTag, PlanPrintf, RunPrintf); }

VEXIL_DATA_HANDLER(ViewFileTag) {
    ClearOutput(output);
    Attr name, type;
    if (!name.Read(text, store, "NAME", "") || !type.Read(text, store, "TYPE", "WP")) return 0;
    // The errors are recorded and the page goes on.
    char* path = nullptr;
    if (!GetAbsPath(store, name.c_str(), &path)) {
        MemFree(path);
        return 1;
    }
    char* data = nullptr;
    int count = 0;
    int read = iReadFile(store, path ? path : "", 0, &count, &data, 1);
    MemFree(path);
    if (!read) {
        MemFree(data);
        SetError(store, 920);
        return 1;
    }
    std::string html;
    if (!ascii::equalsNoCase(type.view(), "WP")) {
        SetError(store, 2720);
    } else if (WpcToHtml(reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(count),
                         &html) == WpcResult::NotWpc) {
        SetError(store, 2700);
    }
    MemFree(data);
    return SetOutput(store, output, html) ? 1 : 0;
}

VEXIL_DATA_HANDLER(IsFormatTag) {
    ClearOutput(output);
    Attr src, fmt;
    if (!src.Read(text, store, "SRC", "") || !fmt.Read(text, store, "FMT", "")) return 0;
    std::string a = ascii::toLower(src.view()), b = ascii::toLower(fmt.view());
    bool found = a.empty() ? b.empty() : b.find(a) != std::string::npos;
    return SetOutput(store, output, found ? "true" : "false");
}

VEXIL_DATA_HANDLER(StripChrTag) {
    ClearOutput(output);
    Attr src, chr;
    if (!src.Read(text, store, "SRC", "") || !chr.Read(text, store, "CHR", "")) return 0;
    std::string out;
    for (char c : src.view())
        if (chr.empty() || c != chr.c_str()[0]) out += c;
    return SetOutput(store, output, out);
}

VEXIL_DATA_HANDLER(ValTag) {
    ClearOutput(output);
    Attr src;
    if (!src.Read(text, store, "SRC", "")) return 0;
    std::string_view s = src.view();
    std::size_t n = 0;
    while (n < s.size() && n < 32 && std::strchr("-0123456789E.", s[n])) ++n;
    return SetOutput(store, output, n ? s.substr(0, n) : "0");
}

VEXIL_DATA_HANDLER(FiltTag) {
    ClearOutput(output);
    Attr src, type;
    if (!src.Read(text, store, "SRC", "") || !type.Read(text, store, "TYPE", "ASCII")) return 0;
    return 1;
}

}  // namespace vexil::data
