// What the editor knows about HTML documents and tags without a window: the
// document extensions, file and tag kinds, the case tags are written in, one
// attribute of a tag's text, relative links, titles and quoted values.
// Paths use "/" only; a ":" in a link marks a scheme.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pennwick {

// ---- the document extensions (without dots), shared by every caller ----
const QStringList& HTMLExtensionList();
void SetHTMLExtensionList(const QStringList& extensions);
// Appends ROOT\HTMLExtensions "Extension1".."Extension40" (up to the first
// empty one), or the ten defaults when "Extension1" is empty.
void LoadHTMLExtensions(const QString& rootKey);
// Erases the key and writes the list as "Extension1", "Extension2", ...
bool SaveHTMLExtensions(const QString& rootKey);
bool IsHTMLExtension(const QString& fileName);
// "*.EXT" + separator for every entry, the separator after the last too.
QString HTMLExtensionMask(const QString& separator);

enum FileKind { kHTMLDocument = 0, kStyleSheet, kImage, kSound, kVideo, kOtherFile, kInternetShortcut };
int FileKindOf(const QString& fileName);

// 0..32: the dialog that edits the tag; 26 for any other tag.
inline constexpr int kOtherTag = 26;
int TagKindOf(const QString& tagText);

void SetLowerCaseTags(bool lower);
bool GetLowerCaseTags();
// The whole text in lower case with lower-case tags on, else in upper case.
QString ApplyTagCase(const QString& text);

// NAME is "SRC=" for a valued attribute, "LOOP" for one that stands alone.
QString GetTagAttribute(const QString& tagText, const QString& name);
// VALUE carries its own quotes; empty or '""' removes the attribute.
void SetTagAttribute(QString& tagText, const QString& name, const QString& value);

// The folder part (ending in "/", empty for the same folder) from the
// document's folder to the target's folder.
QString RelativePathTo(const QString& documentFolder, const QString& targetPath, bool lowerCase);
// The local path a link names, from a document's folder or file.
QString ResolveLinkPath(const QString& base, const QString& link);

// "File not found", "Binary file", "Error", "[Untitled]" or the title.
QString DocumentTitleOf(const QString& fileName);

// What a routine that reads or writes a file has to tell the user.
struct Report {
    enum Kind { none, warning, error } kind = none;
    QString text;
};
// Rewrites the file with the new TITLE element; `report` says why it did not.
bool SetDocumentTitle(const QString& fileName, const QString& title, Report& report);
// Every value after PATTERN (without case) up to the next double quote,
// sorted; from the file when one is named (none when it cannot be read).
std::optional<QStringList> CollectQuotedValues(const QString& pattern, const QString& text,
                                               const QString& fileName, bool unique, Report& report);
// The document's quoted SRC values and its BODY background, sorted, once each.
std::optional<QStringList> ImageSourcesOf(const QString& fileName, Report& report);
// The URL of an Internet shortcut file; empty when file or entry is missing.
QString ShortcutURLOf(const QString& fileName);

// "#RRGGBB" for 0xRRGGBB.
QString HTMLColorText(unsigned int rgb);
// A name of the editor's own temporary copies: "~pw" first, without case.
bool IsTempDocumentName(const QString& fileName);

}  // namespace pennwick
