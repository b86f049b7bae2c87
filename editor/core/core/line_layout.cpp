/*
 * Works out the line printer's layout from plain numbers and strings, with no state kept between
 * calls. Text widths come from the caller's measure function, so no device is needed here.
 * WrapText cuts its lines with LongestFittingPart, and PrintCommandLines prepares its lines with
 * ExpandTabs.
 */
#include "editor/core/core/line_layout.h"

#include <cmath>

namespace pennwick {

// 25.4 mm at 300 dpi gives 300 pixels. Halves are rounded away from zero.
int ToPixels(double value, int dpi, TMeasureUnit unit) {
    if (unit == TMeasureUnit::muMillimeters) value /= 25.4;
    return static_cast<int>(std::lround(dpi * value));
}

double FromPixels(int pixels, int dpi, TMeasureUnit unit) {
    const double inches = static_cast<double>(pixels) / dpi;
    return unit == TMeasureUnit::muMillimeters ? inches * 25.4 : inches;
}

double ConvertMeasure(double value, TMeasureUnit from, TMeasureUnit to) {
    if (from == to) return value;
    return to == TMeasureUnit::muMillimeters ? value * 25.4 : value / 25.4;
}

double CheckedDefaultColWidth(double value) {
    if (value < 0) throw ELinePrinter(QStringLiteral("DefaultColWidth must be greater than or equal to 0"));
    return value;
}

// With a default of 1.5, "<2|>1|^" gives left 2, right 1 and centre 1.5. Empty parts are kept by
// the split, so an empty format still gives one left-aligned column of the default width.
QList<TColumnSpec> ParseColumnFormat(const QString& format, double defaultWidth) {
    QList<TColumnSpec> out;
    for (QString spec : format.split(QLatin1Char('|'))) {
        TColumnSpec c;
        if (spec.startsWith(QLatin1Char('<')) || spec.startsWith(QLatin1Char('>')) ||
            spec.startsWith(QLatin1Char('^'))) {
            c.align = spec[0] == QLatin1Char('>')   ? TColumnAlign::right
                      : spec[0] == QLatin1Char('^') ? TColumnAlign::centre
                                                    : TColumnAlign::left;
            spec.remove(0, 1);
        }
        bool ok = false;
        // Widths are written with a point, whatever the locale.
        const double w = spec.trimmed().toDouble(&ok);
        // A negative width is treated like an unreadable one, while 0 is accepted.
        c.width = ok && w >= 0 ? w : defaultWidth;
        out << c;
    }
    return out;
}

QString ExpandTabs(const QString& text, int tabSize) {
    // A size of 0 would make the remainder below divide by zero.
    if (tabSize < 1) tabSize = 1;
    QString out;
    for (QChar c : text) {
        // The blanks depend on what is already out: with size 4, "ab" and a tab add two, and a tab
        // that stands on a stop adds four.
        if (c == QLatin1Char('\t'))
            out += QString(tabSize - out.size() % tabSize, QLatin1Char(' '));
        else
            out += c;
    }
    return out;
}

int LongestFittingPart(const QString& text, int width, const TextWidth& measure) {
    const int n = static_cast<int>(text.size());
    if (n == 0 || measure(text) <= width) return n;
    // A binary search, which needs texts that don't get narrower as they grow. One character is
    // taken as fitting without being measured, so the result is at least 1 and the loop in
    // WrapText moves on even when WIDTH is too small.
    int lo = 1, hi = n;
    while (lo < hi) {
        // Rounding up is needed for the loop to end: with lo 3 and hi 4, rounding down would give
        // 3 again and lo = mid would change nothing.
        const int mid = (lo + hi + 1) / 2;
        if (measure(text.left(mid)) <= width)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

namespace {
bool IsBreak(QChar c) { return c == QLatin1Char(' ') || c.unicode() < 32; }
}  // namespace

QStringList WrapText(const QString& text, int width, const TextWidth& measure, bool wordWrap) {
    if (text.isEmpty() || measure(text) <= width) return {text};
    if (!wordWrap) return {text.left(LongestFittingPart(text, width, measure))};
    QStringList out;
    QString rest = text;
    while (!rest.isEmpty()) {
        int take = LongestFittingPart(rest, width, measure);
        QString part = rest.left(take);
        // PART was taken before the step, so this blank is dropped from the output: "abcd ef" at
        // four characters gives "abcd" and "ef".
        if (take < rest.size() && IsBreak(rest[take])) {
            ++take;  // the blank at the break goes with the line
        } else if (take < rest.size()) {
            // The break fell inside a word, so the search goes back to the last blank, which stays
            // at the end of the line: "ab cde" at four characters gives "ab " and "cde". With no
            // blank in the part, the word is cut where it stops fitting.
            int cut = take - 1;
            while (cut >= 0 && !IsBreak(part[cut])) --cut;
            if (cut >= 0) {
                take = cut + 1;
                part = rest.left(take);
            }
        }
        out << part;
        rest.remove(0, take);
    }
    return out;
}

QString ReplaceMacros(const QString& cell, const TPageMacros& v) {
    if (!cell.contains(QLatin1String("{$"))) return cell;
    QString out = cell;
    const std::pair<const char*, QString> macros[] = {{"{$LINE}", QString::number(v.line)},
                                                      {"{$PAGE}", QString::number(v.page)},
                                                      {"{$DATE}", v.date},
                                                      {"{$TIME}", v.time},
                                                      {"{$TITLE}", v.title}};
    // The order matters: a title put in last is not searched for the other macros, while a date
    // that held "{$TITLE}" would have it replaced.
    for (const auto& [name, value] : macros) {
        const QString macro = QString::fromLatin1(name);
        // A value that holds its own macro would be replaced for ever.
        if (!value.contains(macro)) out.replace(macro, value);
    }
    return out;
}

QStringList PrintCommandLines(const QStringList& document, const QString& title, const QString& date,
                              bool lineNumbers, int tabSize) {
    QStringList out{QStringLiteral("Pennwick 2.5 - ") + title, QStringLiteral("Print Date: ") + date,
                    QString()};
    int n = 0;
    for (const QString& line : document) {
        // Tabs are expanded before the cut, so their blanks count towards the 1,023 characters;
        // the line number does not.
        const QString text = ExpandTabs(line, tabSize).left(1023);
        ++n;
        out << (lineNumbers ? QString::number(n) + QStringLiteral(":     ") + text : text);
    }
    return out;
}

}  // namespace pennwick
