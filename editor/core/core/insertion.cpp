/*
 * Builds pieces of markup as strings and, for colours, puts one into the editor. The text builders
 * touch no document; InsertColorText changes one through InsertTags. Fixed markup goes through
 * ApplyTagCase piece by piece, and file references are joined on afterwards so that the tag case
 * doesn't alter them.
 */
#include "editor/core/core/insertion.h"

#include "editor/core/core/editing.h"
#include "editor/core/core/editor_base.h"
#include "editor/core/core/html.h"

#include <QFileInfo>

namespace pennwick {

namespace {
QString s(const char* text) { return QString::fromUtf8(text); }
}  // namespace

// Each row begins with its own line break, so no rows at all give just the two TABLE tags on
// separate lines.
QString QuickTableText(int rows, int columns) {
    const QString crlf = s("\r\n");
    QString text = ApplyTagCase(s("<TABLE>"));
    for (int r = 0; r < rows; ++r) {
        text += crlf + ApplyTagCase(s("<TR>")) + crlf;
        for (int c = 0; c < columns; ++c) text += u'\t' + ApplyTagCase(s("<TD></TD>")) + crlf;
        text += ApplyTagCase(s("</TR>"));
    }
    return text + crlf + ApplyTagCase(s("</TABLE>"));
}

QString NamedColorText(const QString& name, unsigned int rgb, bool forceHex) {
    return forceHex ? HTMLColorText(rgb) : u'"' + name + u'"';
}

void InsertColorText(EditorBase& editor, const QString& colorText) {
    if (editor.hasSelection()) {
        const TextRange first = editor.selection();
        if (first.start.column > 1) {
            // The selection is widened by one character to look for a "#" and put back when there
            // is none. With "FF0000" selected in "#FF0000" the old "#" is replaced too, not
            // doubled.
            editor.select({first.start.line, first.start.column - 1}, first.end);
            if (!editor.selectedText().startsWith(u'#')) editor.select(first.start, first.end);
        }
    }
    InsertTags(editor, colorText, QString(), true);
}

QString RelativeFileRef(const QString& baseFolder, const QString& file, bool lowerCase) {
    return RelativePathTo(baseFolder, file, lowerCase) + QFileInfo(file).fileName();
}

QString StyleSheetLinkText(const QString& baseFolder, const QString& file, bool lowerCase) {
    // The content type stays out of ApplyTagCase so that it is lower case under either setting.
    return ApplyTagCase(s("<LINK REL=\"STYLESHEET\" TYPE=")) + s("\"text/css\"") +
           ApplyTagCase(s(" HREF=\"")) + RelativeFileRef(baseFolder, file, lowerCase) + s("\">");
}

QString IncludeText(bool asp, const QString& baseFolder, const QString& file, bool lowerCase) {
    const QString path = RelativeFileRef(baseFolder, file, lowerCase);
    if (asp) return s("<!--#include file=\"") + path + s("\"-->\r\n");
    return ApplyTagCase(s("<TSINCLUDE TEMPLATE=\"")) + path + s("\">\r\n");
}

QString MissingItemFileText(const QString& file) {
    return s("The file referenced by this item (\"") + file + s("\") doesn't exist.");
}

}  // namespace pennwick
