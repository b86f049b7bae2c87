/*
 * Turns colour numbers into six hexadecimal digits and back; both readers share one parser and
 * differ only in the marker it drops.
 */
#include "editor/core/core/colors.h"

#include "platform/text/ascii.h"

namespace pennwick {

QString ColorToHexText(unsigned int rgb) {
    return QStringLiteral("%1").arg(rgb & 0xFFFFFFu, 6, 16, QLatin1Char('0')).toUpper();
}

int HexTextToColor(const QString& text) { return HexPairsToColor(text, QLatin1Char('$')); }

int HexPairsToColor(const QString& text, QChar marker) {
    QString digits = text;
    qsizetype dollar = digits.indexOf(marker);
    if (dollar >= 0) digits.remove(dollar, 1);
    // Guarantees the six digits that the loop indexes: "FF" becomes "0000FF", which is 255.
    if (digits.size() < 6) digits = QString(6 - digits.size(), QLatin1Char('0')) + digits;
    int value = 0;
    for (int pair = 0; pair < 3; ++pair) {
        QChar hi = digits[pair * 2], lo = digits[pair * 2 + 1];
        // Tested before the cast, which could otherwise narrow a character such as U+0141 to "A".
        int h = hi.unicode() < 128 ? ascii::hexValue(static_cast<char>(hi.unicode())) : -1;
        int l = lo.unicode() < 128 ? ascii::hexValue(static_cast<char>(lo.unicode())) : -1;
        value = value * 256 + (h < 0 || l < 0 ? 0 : h * 16 + l);
    }
    return value;
}

}  // namespace pennwick
