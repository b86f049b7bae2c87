/*
 * Does the text work behind edit commands, mostly as functions from values to new values;
 * ConvertSelectedLines alone changes an editor. It widens the selection to whole lines and
 * replaces them through InsertText with what ConvertLinesText builds. Where there is no answer,
 * StripOuterTags and GotoLineOf return an empty optional and LocalFileOfLink an empty string.
 */
#include "editor/core/core/selection_commands.h"

#include "editor/core/core/document_file.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/html.h"

#include <QDir>
#include <QFileInfo>

namespace pennwick {

QString ConvertLinesText(const QStringList& lines, LineConversion kind) {
    const QString tab = QStringLiteral("\t");
    QString header, footer, prefix, suffix;
    switch (kind) {
        case LineConversion::orderedList:
            header = ApplyTagCase(QStringLiteral("<OL>"));
            prefix = ApplyTagCase(tab + QStringLiteral("<LI>"));
            footer = ApplyTagCase(QStringLiteral("</OL>"));
            break;
        case LineConversion::unorderedList:
            header = ApplyTagCase(QStringLiteral("<UL>"));
            prefix = ApplyTagCase(tab + QStringLiteral("<LI>"));
            footer = ApplyTagCase(QStringLiteral("</UL>"));
            break;
        case LineConversion::tableRows:
            header = ApplyTagCase(QStringLiteral("<TABLE>"));
            prefix = tab + ApplyTagCase(QStringLiteral("<TR><TD>"));
            suffix = ApplyTagCase(QStringLiteral("</TD></TR>"));
            footer = ApplyTagCase(QStringLiteral("</TABLE>"));
            break;
        case LineConversion::tableCells:
            header = ApplyTagCase(QStringLiteral("<TABLE>"));
            prefix = tab + ApplyTagCase(QStringLiteral("<TD>"));
            suffix = ApplyTagCase(QStringLiteral("</TD>"));
            footer = ApplyTagCase(QStringLiteral("</TABLE>"));
            break;
        case LineConversion::breaks:
            suffix = QStringLiteral("<BR>");  // always upper case
            break;
    }
    QString out;
    if (!header.isEmpty()) out = header + QStringLiteral("\r\n");
    for (const QString& line : lines) out += prefix + line + suffix + QStringLiteral("\r\n");
    return out + footer;
}

void ConvertSelectedLines(EditorBase& editor, LineConversion kind) {
    if (!editor.hasSelection()) return;
    const TextRange r = editor.selection();
    int last = r.end.line;
    if (r.end.column == 1 && last > r.start.line) --last;
    QStringList lines;
    for (int l = r.start.line; l <= last; ++l) lines << editor.lineText(l);
    // Ends just after the last character, so the line break behind the last line is not replaced.
    editor.select({r.start.line, 1}, {last, editor.lineLength(last) + 1});
    InsertText(editor, ConvertLinesText(lines, kind));
}

std::optional<QString> StripOuterTags(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    const qsizetype open = text.indexOf(u'<');
    if (open < 0) return std::nullopt;
    const qsizetype close = text.indexOf(u'>');
    if (close < open) return std::nullopt;
    QString kept = text.mid(close + 1);
    bool mark = false;
    // Searches backwards for the last ">" and then the nearest "<" before it, so inner tags
    // survive: <B><I>x</I></B> becomes <I>x</I>. Without a second tag end the result is none.
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        if (kept[i] == u'>') {
            mark = true;
        } else if (kept[i] == u'<' && mark) {
            kept.truncate(i);
            break;
        }
    }
    if (!mark) return std::nullopt;
    return kept;
}

QString AsciiCase(const QString& text, bool upper) {
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (upper && u >= u'a' && u <= u'z') c = QChar(char16_t(u - 32));
        if (!upper && u >= u'A' && u <= u'Z') c = QChar(char16_t(u + 32));
    }
    return out;
}

std::optional<int> GotoLineOf(const QString& answer, int lines) {
    bool ok = false;
    const int n = answer.trimmed().toInt(&ok);
    const int line = ok ? n : 1;
    if (line <= 0 || line > lines) return std::nullopt;
    return line;
}

bool NamesRemoteFile(const QString& value) { return value.contains(QLatin1String("://")); }

QString LocalFileOfLink(const QString& base, const QString& value, bool dropQuery) {
    QString v = value;
    // Cut before the test for "://", so such a sequence inside the query does not make the value
    // remote. A value that is all query becomes empty.
    if (dropQuery) {
        const qsizetype q = v.indexOf(u'?');
        if (q >= 0) v.truncate(q);
    }
    if (v.isEmpty() || NamesRemoteFile(v)) return QString();
    // Done before the test for a leading slash, so "\img" counts as absolute too. From base /a/b,
    // "..\c.gif" gives /a/c.gif.
    v.replace(u'\\', u'/');
    if (v.startsWith(u'/')) return QDir::cleanPath(v);
    return QDir::cleanPath(QDir(base).filePath(v));
}

}  // namespace pennwick
