// The HTML help library's topic file: lines of "keyword,page" naming the
// reference page for a tag, and the pages found in the topic file's folder.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace pennwick {

// The keyword F2 looks up for a tag's text: '<table border=1>' and
// "</TABLE>" both give "<TABLE"; no tag gives an empty keyword.
QString HelpKeywordOfTag(const QString& tagText);

// The lines of a topic file's bytes (UTF-8, CR LF or LF).
QStringList HelpTopicsOfText(const QByteArray& text);
// The topic file's lines; nothing when it cannot be read.
std::optional<QStringList> LoadHelpTopics(const QString& topicFile);

// The page of the first line whose keyword (the text before its first comma)
// equals KEYWORD without regard to ASCII case; empty when no line matches.
QString FindHelpPage(const QStringList& topics, const QString& keyword);

// The file PAGE names in FOLDER, each part of its path matched without
// regard to case when no file of that exact name is there (the pages are
// named in any case), as a file URL that keeps an optional "#anchor".
// Empty when there is no such file or the name would leave the folder.
QUrl ResolveHelpPage(const QString& folder, const QString& page);

}  // namespace pennwick
