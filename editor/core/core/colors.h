// Colour texts: six hexadecimal digits, as an HTML colour writes them.
#pragma once

#include <QColor>
#include <QString>

namespace pennwick {

// 0xRRGGBB (any alpha above it ignored) as "RRGGBB", upper case.
QString ColorToHexText(unsigned int rgb);
// The text without its first "$", left-padded with "0" to six digits, read as
// three hexadecimal pairs, first pair highest; a pair that does not parse
// counts 0 and characters past the sixth are ignored. '$FF' gives 255.
int HexTextToColor(const QString& text);
// The same with MARKER in place of "$".
int HexPairsToColor(const QString& text, QChar marker);

// The settings' colour numbers: red in the lowest byte, blue in the highest.
inline QColor ColorOfNumber(unsigned int v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }
inline unsigned int NumberOfColor(const QColor& c) {
    return unsigned(c.red()) | (unsigned(c.green()) << 8) | (unsigned(c.blue()) << 16);
}

}  // namespace pennwick
