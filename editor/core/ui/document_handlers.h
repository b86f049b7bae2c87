// The main window's handlers around the active document: its caret and
// insert mode in the status bar, Ctrl+Enter for a line break tag, and the
// command that makes double-spaced lines single.
#pragma once

#include <QString>
#include <QWidget>

namespace pennwick {

class TqvHTMLEditorTab;

// `main` holds the status panels and commands by their object names.
void ConnectDocumentHandlers(QWidget& main, TqvHTMLEditorTab* tabs);

// The tag menu's first two items as logical tags ("Strong", "Emphasis")
// or as physical ones ("Bold", "Italic").
void SetUseLogicalTags(QWidget& main, bool on);

// A document's new title, written to its file already, put into every open
// editor of that file: between its TITLE tags, else in new ones after HEAD.
void RetitleOpenDocuments(TqvHTMLEditorTab* tabs, const QString& file, const QString& title);

}  // namespace pennwick
