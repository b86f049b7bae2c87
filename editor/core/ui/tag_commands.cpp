// The main window's way to the tag dialogs: the launchers work on the active
// editor and call back for the document's folder, the URL history and file
// insertion.
#include "editor/core/ui/file_properties.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/dialogs/ui/launchers.h"

#include <QFileInfo>

namespace pennwick {

// Builds the launchers on first use and returns the same object afterwards. The host's callbacks
// capture this window, so they may run only while it exists.
TagLaunchers& TfMain::Launchers() {
    if (!launchers_) {
        LauncherHost host;
        host.owner = this;
        // Asked anew at each call, so the launchers follow a change of tab.
        host.editor = [this]() -> EditorBase* { return ActiveEditor(); };
        host.baseFolder = [this] {
            const QString file = ActiveFileName();
            // The folder ends in a slash: /site/pages/index.html gives /site/pages/. A document
            // without a file name uses CurrentFolder() instead.
            return file.isEmpty() ? CurrentFolder() : QFileInfo(file).absolutePath() + QLatin1Char('/');
        };
        host.urlChoices = [this] { return GetURLChoices(); };
        host.addURLHistory = [this](const QString& url) { AddURLHistory(url); };
        host.insertDocument = [this](const QString& file) { InsertDocument(file); };
        host.focusEditor = [this] {
            if (TqvHTMLEditor* e = ActiveEditor(); e && e->isEnabled() && e->isVisible()) e->setFocus();
        };
        host.fixedFont = [this] { return ActiveEditor() ? ActiveEditor()->font() : QFont(); };
        // A plain value, fixed when the launchers are built, unlike the callbacks around it.
        host.openFilter = OpenDialogFilter();
        host.hidePopupPanels = [this] { HidePopupPanels(); };
        host.showProperties = [this](const QString& file) { ShowFileProperties(file, this); };
        host.stylesChanged = [this] { RefillStyleList(); };
        launchers_ = std::make_shared<TagLaunchers>(std::move(host));
    }
    return *launchers_;
}

// Goes through Launchers(), so the first tag command also builds them.
void TfMain::PerformTagAction(TqvAction action, const QString& tagStart, const QString& tagEnd, bool reCase) {
    Launchers().PerformTagAction(action, tagStart, tagEnd, reCase);
}

void TfMain::RunDialogForTag(const QString& tagText) { Launchers().RunDialogForTag(tagText); }

}  // namespace pennwick
