// Colour coding of one line of an HTML document: which characters show in
// which of the seven tag colours or the font colour, from the line itself
// and a bounded look back at the lines above it. Also the search for the tag
// that encloses a position, which colouring and the tag dialogs rely on.
#pragma once

#include "editor/core/core/editor_base.h"
#include "editor/core/core/html.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace pennwick {

enum class ColorClass { font, tags, anchors, images, comments, tables, scripts, fontStyles };
const char* ColorClassName(ColorClass c);  // "font", "tags", ... "fontstyles"

struct CodingOptions {
    bool colorCoding = true;
    bool fullScriptColoring = true;
    bool fullCommentColoring = true;
    int scriptLookBack = 200;
    int commentLookBack = 75;
    int tagLookBack = 10;
};

// A run of one colour: columns from 1, end exclusive.
struct ColorRun {
    int from = 0, to = 0;
    ColorClass color = ColorClass::font;
    friend bool operator==(const ColorRun&, const ColorRun&) = default;
};

ColorClass TagColorOf(const QString& tagText);
bool InScriptBlock(const EditorBase& editor, int line, int lookBack);
bool InCommentBlock(const EditorBase& editor, int line, int lookBack);
// The runs of LINE in order, covering it whole; none when colour coding is
// off or the line is empty (the line shows in the font colour).
std::vector<ColorRun> LineColors(const EditorBase& editor, int line, const CodingOptions& options);

// The tag that encloses (line, column); with head-only its first ten
// characters from the "<". SELECT selects a tag that was found whole.
QString FindTagAtCaret(EditorBase& editor, int line, int column, bool select, bool headOnly, int tagLookBack);
// The tag search without selecting, for painting.
QString TagHeadBefore(const EditorBase& editor, int line, int column, int tagLookBack);

// On one line from START up to END's column (exclusive); over several lines
// through END's column.
QString TextBetween(const EditorBase& editor, TextPos start, TextPos end);

// ---- the colours and font a control reads from the settings store ----

struct FontSettings {
    QString name = QStringLiteral("Courier New");
    int size = 10;
    bool bold = false, italic = false, underline = false, strikeOut = false;
};
// Colours as 0xRRGGBB; index by ColorClass (font is not stored here).
struct ColorSettings {
    unsigned int colors[8] = {0x000000, 0x000080, 0x008000, 0x800080, 0x808080, 0x008080, 0x800000, 0x0000FF};
    FontSettings font;
    unsigned int of(ColorClass c) const { return colors[static_cast<int>(c)]; }
};
// Reads the font and seven colours under KEY (stored as numbers with red in
// the lowest byte, decimal or "0x" hexadecimal). An empty key is reported.
bool ReadFontSettings(const QString& key, ColorSettings& settings, Report& report);
bool WriteFontSettings(const QString& key, const ColorSettings& settings, Report& report);
// The coding switches and look-backs the main window reads at start, with
// their stored defaults, as a tab host passes them to new controls.
CodingOptions CodingOptionsFromSettings();

}  // namespace pennwick
