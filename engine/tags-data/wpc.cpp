/*
 * Walks the data from the offset in its header, one code at a time, and appends HTML for the codes
 * it knows. Each turn of the loop first settles how many bytes the current code takes and moves on
 * only if all of them lie inside the data. Text converted before a cut-off code therefore stays in
 * html, and the result is still Converted.
 */
#include "engine/tags-data/wpc.h"

#include <cstdint>

namespace vexil::data {
namespace {

// The low five bits pick the attribute: 0x0C is 12 and gives the bold tag. Other numbers give an
// empty string, so the caller can append the result unchecked.
const char* AttributeTag(unsigned char code, bool on) {
    static const char* const kOn[] = {"<h1>", "<h2>", "<h3>"};
    static const char* const kOff[] = {"</h1>", "</h2>", "</h3>"};
    switch (code & 0x1F) {
        case 0:
        case 1:
        case 2:
            return on ? kOn[code & 0x1F] : kOff[code & 0x1F];
        case 8:
            return on ? "<i>" : "</i>";
        case 12:
            return on ? "<b>" : "</b>";
        default:
            return "";
    }
}

// The bytes a fixed-length function code takes, 0 for a plain byte.
std::size_t FixedLength(unsigned char code) {
    switch (code) {
        case 0xC1:
            return 9;
        case 0xC2:
            return 11;
        case 0xC6:
        case 0xFB:
        case 0xFC:
            return 6;
        case 0xF0:
        case 0xF6:
        case 0xF7:
        case 0xF8:
            return 4;
        case 0xF1:
        case 0xF9:
        case 0xFA:
            return 5;
        case 0xF4:
        case 0xF5:
            return 3;
        case 0xFD:
        case 0xFE:
            return 8;
        default:
            return 0;
    }
}

}  // namespace

WpcResult WpcToHtml(const unsigned char* data, std::size_t size, std::string* html) {
    html->clear();
    if (size < 8 || data[1] != 'W' || data[2] != 'P' || data[3] != 'C') return WpcResult::NotWpc;
    // The bytes are widened before shifting, since byte 7 shifted by 24 could overflow an int.
    // Bytes 10 00 00 00 (hex) give offset 16.
    std::size_t at = static_cast<std::size_t>(data[4]) | static_cast<std::size_t>(data[5]) << 8 |
                     static_cast<std::size_t>(data[6]) << 16 | static_cast<std::size_t>(data[7]) << 24;
    while (at < size) {
        unsigned char c = data[at];
        std::size_t step = 1;
        if (c == 0x0A) {
            *html += "<br>";
        } else if (c > 0 && c < 0x80) {
            *html += static_cast<char>(c);
        } else if (c == 0xA9) {
            *html += '-';
        } else if (c == 0xC3 || c == 0xF2 || c == 0xC4 || c == 0xF3) {
            if (at + 1 >= size) break;
            *html += AttributeTag(data[at + 1], c == 0xC3 || c == 0xF2);
            step = 3;
        } else if (c >= 0xD0 && c <= 0xEF) {
            if (at + 3 >= size) break;
            // The two length bytes count what follows the first four: 08 00 gives a step of 12.
            step = 4 + (static_cast<std::size_t>(data[at + 2]) | static_cast<std::size_t>(data[at + 3]) << 8);
        } else if (std::size_t fixed = FixedLength(c)) {
            step = fixed;
        }
        // Comparing with the bytes left, rather than adding step to at, cannot wrap, because at is
        // below size here.
        if (step > size - at) break;
        at += step;
    }
    return WpcResult::Converted;
}

}  // namespace vexil::data
