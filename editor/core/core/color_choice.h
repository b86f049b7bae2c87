// What a colour box holds, without its window: an unassigned entry, a custom
// colour, a separator and the sixteen named HTML colours, read and written
// as HTML colour texts. Colours are 0xRRGGBB.
#pragma once

#include <QString>

namespace pennwick {

class ColorChoice {
public:
    static constexpr int kEntries = 19;
    static constexpr int kUnassigned = 0, kCustom = 1, kSeparator = 2, kFirstNamed = 3;

    // The named entries' colours and names, index kFirstNamed on.
    static int NamedColor(int index);
    static QString NamedText(int index);

    // "#" and six upper-case hexadecimal digits.
    static QString ColorToHTML(int rgb);
    // The text without its first "#", padded with "0" in front to six
    // digits, read as three pairs; a pair that does not parse counts 0.
    static int HexToColor(const QString& text);

    int Index() const { return index_; }
    void SetIndex(int index) { index_ = index >= -1 && index < kEntries ? index : -1; }
    // The entry's text as it shows.
    QString EntryText(int index) const;
    int EntryColor(int index) const;

    int GetColor() const;
    void SetColor(int rgb);
    bool IsUnassigned() const { return index_ == kUnassigned; }
    QString GetHTMLColor() const;
    void SetHTMLColor(const QString& text);

    bool forceHex = false;
    QString unassignedCaption = QStringLiteral("Unassigned");
    // The value of the unassigned entry and of the separator: the box's own
    // background.
    int background = 0xFFFFFF;
    int custom = 0x808080;

private:
    int index_ = -1;
};

}  // namespace pennwick
