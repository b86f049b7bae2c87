// The line printer's layout rules, measured in characters.
#include "editor/core/core/line_layout.h"

#include <gtest/gtest.h>

using namespace pennwick;

namespace {
// Every character ten pixels wide.
const TextWidth kMono = [](const QString& s) { return static_cast<int>(s.size()) * 10; };
}  // namespace

// A width of nine characters is 90 pixels. "aaaa bbbbb" needs 100, so it breaks after the blank,
// which stays on the first line. "aaaa bbbb cc" fills the 90 exactly with "aaaa bbbb", and the
// blank at the break is dropped. Without wrap only the first piece is kept, and an empty text
// still gives one empty line.
TEST(LineLayout, WrapsAtBlanksOrWhereACharacterNoLongerFits) {
    const struct {
        const char* text;
        int chars;  // the body width in characters
        bool wrap;
        QStringList lines;
    } cases[] = {
        {"aaaa bbbb", 9, true, {"aaaa bbbb"}},          {"aaaa bbbbb", 9, true, {"aaaa ", "bbbbb"}},
        {"aaaa bbbb cc", 9, true, {"aaaa bbbb", "cc"}}, {"abcdefghijk", 4, true, {"abcd", "efgh", "ijk"}},
        {"aaaa bbbbb", 9, false, {"aaaa bbbb"}},        {"", 4, true, {""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WrapText(QString::fromLatin1(c.text), c.chars * 10, kMono, c.wrap), c.lines) << c.text;
    // Narrower than one character: still one a line, never stuck.
    EXPECT_EQ(WrapText(QStringLiteral("abc"), 5, kMono, true), (QStringList{"a", "b", "c"}));
}

TEST(LineLayout, TabsColumnsMeasuresAndMacros) {
    EXPECT_EQ(ExpandTabs(QStringLiteral("a\tb"), 8), QStringLiteral("a       b"));
    EXPECT_EQ(ExpandTabs(QStringLiteral("\tx"), 4), QStringLiteral("    x"));
    // A tab that starts on a stop moves a whole stop further: four letters, then four blanks. In
    // the first case "a" needs only seven to reach column 8.
    EXPECT_EQ(ExpandTabs(QStringLiteral("abcd\tx"), 4), QStringLiteral("abcd    x"));

    // The sign before the number sets the alignment, and "^" without a number takes the default
    // width of 0.5.
    const QList<TColumnSpec> cols = ParseColumnFormat(QStringLiteral(">1|<2|^"), 0.5);
    ASSERT_EQ(cols.size(), 3);
    EXPECT_EQ(cols[0].align, TColumnAlign::right);
    EXPECT_DOUBLE_EQ(cols[0].width, 1);
    EXPECT_EQ(cols[1].align, TColumnAlign::left);
    EXPECT_DOUBLE_EQ(cols[1].width, 2);
    EXPECT_EQ(cols[2].align, TColumnAlign::centre);
    EXPECT_DOUBLE_EQ(cols[2].width, 0.5);
    // An empty field and one that is no number still count as columns, at the default width.
    const QList<TColumnSpec> odd = ParseColumnFormat(QStringLiteral("|x|<5|>1.5"), 0.25);
    ASSERT_EQ(odd.size(), 4);
    EXPECT_DOUBLE_EQ(odd[0].width, 0.25);
    EXPECT_DOUBLE_EQ(odd[1].width, 0.25);
    EXPECT_DOUBLE_EQ(odd[3].width, 1.5);

    EXPECT_DOUBLE_EQ(ConvertMeasure(1, TMeasureUnit::muInches, TMeasureUnit::muMillimeters), 25.4);
    EXPECT_DOUBLE_EQ(ConvertMeasure(25.4, TMeasureUnit::muMillimeters, TMeasureUnit::muInches), 1);
    // 25.4 mm is one inch, so 300 dots at 300 to the inch.
    EXPECT_EQ(ToPixels(25.4, 300, TMeasureUnit::muMillimeters), 300);
    EXPECT_EQ(ToPixels(0.25, 300, TMeasureUnit::muInches), 75);
    EXPECT_DOUBLE_EQ(FromPixels(150, 300, TMeasureUnit::muInches), 0.5);

    try {
        CheckedDefaultColWidth(-1);
        ADD_FAILURE() << "no error";
    } catch (const ELinePrinter& e) {
        EXPECT_EQ(e.text, QStringLiteral("DefaultColWidth must be greater than or equal to 0"));
    }

    // The title carries a macro of its own, to show that text put in is not expanded again.
    const TPageMacros m{7, 3, QStringLiteral("1/2/27"), QStringLiteral("10:00"),
                        QStringLiteral("a {$PAGE} b")};
    EXPECT_EQ(ReplaceMacros(QStringLiteral("Page {$PAGE} of {$TITLE}, {$PAGE}"), m),
              QStringLiteral("Page 3 of a {$PAGE} b, 3"));
    // Macro names are matched by case, so the lower-case one stays as typed.
    EXPECT_EQ(ReplaceMacros(QStringLiteral("{$LINE} {$page} {$DATE}"), m),
              QStringLiteral("7 {$page} 1/2/27"));
    // A title that holds its own macro stays as it is.
    EXPECT_EQ(ReplaceMacros(QStringLiteral("{$TITLE}"), {1, 1, {}, {}, QStringLiteral("x{$TITLE}")}),
              QStringLiteral("{$TITLE}"));
}
