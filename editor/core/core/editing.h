// The operations that change an HTML document in its editor: wrapping the
// selection in tags, inserting text, replacing all, re-casing and stripping
// tags, indenting.
#pragma once

#include "editor/core/core/editor_base.h"

#include <QString>

namespace pennwick {

// Wraps the selection in START and END, inserts both at the caret, or (in
// overwrite mode or with REPLACE) puts both in place of the selection; one
// undo step.
void InsertTags(EditorBase& editor, const QString& start, const QString& end, bool replace);
// Nothing on a read-only control.
void InsertText(EditorBase& editor, const QString& text);
// The whole file at the caret in place of the selection, read as a document
// is; the undo buffer is cleared. False when the file cannot be read.
bool InsertFileText(EditorBase& editor, const QString& fileName);
// Every occurrence in the document; the caret keeps its line and column.
int ReplaceAll(EditorBase& editor, const QString& find, const QString& replacement, bool matchCase);
// The Replace dialog's Replace All, as one undo step: the occurrences that
// the document's own find takes one after the other from the top (within a
// line; a no-break space in the text matches a blank; whole words between
// characters that are no letters or digits). The caret ends after the last
// replacement. A read-only control is only counted; when a line would pass
// the limit nothing changes, the error is reported and 0 returned.
int ReplaceAllFound(EditorBase& editor, const QString& find, const QString& replacement, bool matchCase,
                    bool wholeWords);

// Tags outside comments, server blocks and script contents re-cased; quoted
// values keep their case.
QString ConvertTagCaseText(const QString& text, bool upper);
void ConvertTagCase(EditorBase& editor, bool upper);
// Every "<...>" taken out while the first ">" follows the first "<".
QString StripTagsText(const QString& text);
void StripTags(EditorBase& editor, bool wholeDocument);

// A text drag's end: the dragged range copied or moved to DROP and selected
// there, as one undo step; a drop inside the range only moves the caret.
void DropText(EditorBase& editor, const TextRange& dragged, TextPos drop, bool copy);

// The number of tabs that begin the line; 0 for a line out of range.
int LeadingTabCount(const EditorBase& editor, int line);
// Whether a selection exists and (line, column) lies in it, both ends included.
bool PosInSelection(const EditorBase& editor, TextPos pos);

void IndentLines(EditorBase& editor);
void UnindentLines(EditorBase& editor);

}  // namespace pennwick
