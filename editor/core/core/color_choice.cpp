/*
 * Converts a colour box's choice between an entry index, a 0xRRGGBB number and an HTML text. The
 * state is index_ plus the custom colour. A number goes through SetColor, which prefers a named
 * entry to the custom one; a text is first matched against the entry texts and otherwise parsed
 * and handed to SetColor. Reading goes the other way, starting from index_.
 */
#include "editor/core/core/color_choice.h"

#include "editor/core/core/colors.h"
#include "editor/core/core/html.h"

namespace pennwick {

namespace {

struct NamedEntry {
    const char* name;
    int rgb;
};
// Entry i of the box is row i - kFirstNamed: 3 is Aqua, 18 is Yellow. Rows and kEntries must
// change together, as IsNamed checks an index against the constants alone.
const NamedEntry kNamed[] = {
    {"Aqua", 0x00FFFF},   {"Black", 0x000000}, {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF},
    {"Gray", 0x808080},   {"Green", 0x008000}, {"Lime", 0x00FF00},   {"Maroon", 0x800000},
    {"Navy", 0x000080},   {"Olive", 0x808000}, {"Purple", 0x800080}, {"Red", 0xFF0000},
    {"Silver", 0xC0C0C0}, {"Teal", 0x008080},  {"White", 0xFFFFFF},  {"Yellow", 0xFFFF00}};

bool IsNamed(int index) { return index >= ColorChoice::kFirstNamed && index < ColorChoice::kEntries; }

}  // namespace

int ColorChoice::NamedColor(int index) { return IsNamed(index) ? kNamed[index - kFirstNamed].rgb : 0; }
QString ColorChoice::NamedText(int index) {
    return IsNamed(index) ? QString::fromLatin1(kNamed[index - kFirstNamed].name) : QString();
}

QString ColorChoice::ColorToHTML(int rgb) { return HTMLColorText(static_cast<unsigned>(rgb)); }

int ColorChoice::HexToColor(const QString& text) { return HexPairsToColor(text, QLatin1Char('#')); }

QString ColorChoice::EntryText(int index) const {
    switch (index) {
        case kUnassigned:
            return unassignedCaption;
        case kCustom:
            return QStringLiteral("Custom...");
        default:
            return NamedText(index);
    }
}

int ColorChoice::EntryColor(int index) const {
    switch (index) {
        case -1:
            return 0xFFFFFF;
        case kCustom:
            return custom;
        case kUnassigned:
        case kSeparator:
            return background;
        default:
            return NamedColor(index);
    }
}

int ColorChoice::GetColor() const { return EntryColor(index_); }

void ColorChoice::SetColor(int rgb) {
    rgb &= 0xFFFFFF;
    for (int i = kFirstNamed; i < kEntries; ++i)
        if (NamedColor(i) == rgb) {
            index_ = i;
            return;
        }
    custom = rgb;
    index_ = kCustom;
}

// The unassigned entry, the separator and index -1 give an empty text, which SetHTMLColor reads
// back as unassigned.
QString ColorChoice::GetHTMLColor() const {
    if (index_ == kCustom) return ColorToHTML(custom);
    if (!IsNamed(index_)) return {};
    return forceHex ? ColorToHTML(NamedColor(index_)) : NamedText(index_);
}

void ColorChoice::SetHTMLColor(const QString& text) {
    if (text.isEmpty()) {
        index_ = kUnassigned;
        return;
    }
    if (!text.contains(QLatin1Char('#'))) {
        const QString upper = text.toUpper();
        for (int i = 0; i < kEntries; ++i)
            if (i != kSeparator && EntryText(i).toUpper() == upper) {
                index_ = i;
                return;
            }
    }
    const int rgb = HexToColor(text);
    // HexToColor gives 0 both for black and for text it cannot parse, so "#000" becomes Black
    // while "#zzz" becomes unassigned.
    bool onlyZeros = true;
    for (QChar c : text)
        if (c != QLatin1Char('#') && c != QLatin1Char('0')) onlyZeros = false;
    if (rgb == 0 && !onlyZeros)
        index_ = kUnassigned;
    else
        SetColor(rgb);
}

}  // namespace pennwick
