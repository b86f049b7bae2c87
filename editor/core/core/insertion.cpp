#include "insertion.h"

#include "editing.h"
#include "editor_base.h"
#include "html.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pennwick {

namespace {
QString s(const char* text) { return QString::fromUtf8(text); }
}  // namespace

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

QStringList ReadTagListFile(const QString& folder) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) {
        if (name.compare(QLatin1String("tags.dat"), Qt::CaseInsensitive) != 0) continue;
        QFile f(dir.filePath(name));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList out;
        for (QByteArray line : f.readAll().split('\n')) {
            if (line.endsWith('\r')) line.chop(1);
            if (!line.isEmpty()) out << QString::fromUtf8(line);
        }
        return out;
    }
    return {};
}

std::pair<QString, QString> TagListEntryTags(const QString& entry) {
    const qsizetype at = entry.indexOf(QLatin1String(".."));
    if (at < 0) return {ApplyTagCase(entry), QString()};
    return {ApplyTagCase(entry.left(at)), ApplyTagCase(entry.mid(at + 2))};
}

QString NamedColorText(const QString& name, unsigned int rgb, bool forceHex) {
    return forceHex ? HTMLColorText(rgb) : u'"' + name + u'"';
}

void InsertColorText(EditorBase& editor, const QString& colorText) {
    if (editor.hasSelection()) {
        const TextRange first = editor.selection();
        if (first.start.column > 1) {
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
