// The main window's handlers around the active document: its caret and
// insert mode in the status bar, Ctrl+Enter for a line break tag, and the
// command that makes double-spaced lines single.
#pragma once

#include <QWidget>

namespace pennwick {

class TqvHTMLEditorTab;

// `main` holds the status panels and commands by their object names.
void ConnectDocumentHandlers(QWidget& main, TqvHTMLEditorTab* tabs);

}  // namespace pennwick
