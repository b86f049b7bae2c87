// The line printer's layout rules without a printer: measures, column
// formats, tab expansion, wrapping and page macros.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace pennwick {

class ELinePrinter : public std::runtime_error {
public:
    explicit ELinePrinter(const QString& message)
        : std::runtime_error(message.toStdString()), text(message) {}
    QString text;
};

enum class TMeasureUnit { muInches, muMillimeters };

// round(dpi x value), the value in millimetres first turned into inches.
int ToPixels(double value, int dpi, TMeasureUnit unit);
double FromPixels(int pixels, int dpi, TMeasureUnit unit);
// A measure moved from one unit to the other.
double ConvertMeasure(double value, TMeasureUnit from, TMeasureUnit to);

enum class TColumnAlign { left, right, centre };
struct TColumnSpec {
    TColumnAlign align = TColumnAlign::left;
    double width = 0;  // in the measure unit
};
// "<2|>1|^" and the like; a missing or unreadable width is DEFAULT_WIDTH.
QList<TColumnSpec> ParseColumnFormat(const QString& format, double defaultWidth);
// A negative width raises "DefaultColWidth must be greater than or equal to 0".
double CheckedDefaultColWidth(double value);

// Every TAB expanded with blanks up to the next multiple of TAB_SIZE.
QString ExpandTabs(const QString& text, int tabSize);

// How wide a text prints, in device pixels.
using TextWidth = std::function<int(const QString&)>;
// The longest leading part of TEXT that fits WIDTH (one character at least).
int LongestFittingPart(const QString& text, int width, const TextWidth& measure);
// The printed lines of TEXT: wrapped at blanks where it can be, else where a
// character no longer fits; without WORD_WRAP only the part that fits.
QStringList WrapText(const QString& text, int width, const TextWidth& measure, bool wordWrap);

struct TPageMacros {
    int line = 0, page = 0;
    QString date, time, title;
};
// "{$LINE}", "{$PAGE}", "{$DATE}", "{$TIME}" and "{$TITLE}" in CELL.
QString ReplaceMacros(const QString& cell, const TPageMacros& values);

// The print command's lines: "Pennwick 2.5 - TITLE", "Print Date: DATE", an
// empty line, then each document line with its tabs expanded, at most 1,023
// characters long, after "N:     " when LINE_NUMBERS is on.
QStringList PrintCommandLines(const QStringList& document, const QString& title, const QString& date,
                              bool lineNumbers, int tabSize);

}  // namespace pennwick
