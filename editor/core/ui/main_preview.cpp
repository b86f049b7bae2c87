// TfMain's Edit and Browse pages: what a page change does, the preview in
// the internal viewer or the browser view, and "Edit this page".
#include "editor/core/core/browsers.h"
#include "editor/core/core/html.h"
#include "editor/core/core/preview_links.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/named.h"
#include "editor/core/ui/notice.h"
#include "editor/core/ui/preview.h"
#include "editor/dialogs/core/project_store.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QTabWidget>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

const QString kInternalBrowser = kRootKey + QStringLiteral("\\InternalBrowser");

// Gives the page's grid, made on first use: qobject_cast turns a missing layout into null, so a
// bare page gets one here. Row 1 and column 1 take all the stretch, so the view placed in cell
// (1,1) fills the page while the rulers in row 0 and column 0 keep their own size.
QGridLayout* gridOf(QWidget* page) {
    if (auto* g = qobject_cast<QGridLayout*>(page->layout())) return g;
    auto* g = new QGridLayout(page);
    g->setContentsMargins(0, 0, 0, 0);
    g->setSpacing(0);
    g->setRowStretch(1, 1);
    g->setColumnStretch(1, 1);
    return g;
}

}  // namespace

// Looks the tab widget up by object name on each call. Callers use the result without a test, so
// the widget named pgHTML must exist before any of them runs.
QTabWidget* TfMain::pages() const { return findChild<QTabWidget*>(s("pgHTML")); }

// Page 0 is Edit and page 1 is Browse; the other methods here rely on these two numbers.
bool TfMain::Browsing() const { return pages()->currentIndex() == 1; }

// Changes only the index. The real work hangs on currentChanged, which connectPreviewCommands ties
// to pgHTMLChange.
void TfMain::ToggleEditBrowse() { pages()->setCurrentIndex(Browsing() ? 0 : 1); }

// Runs after the index has changed, so Browsing() already tells the new page. Going to Edit
// restores the commands and blanks the view that was in use; going to Browse turns the commands
// off and renders the document. That rendering may set the index back to 0, in which case this
// method runs again, nested, before the outer call returns.
void TfMain::pgHTMLChange() {
    PurgeTempCopies();
    CloseValidatorOutput();
    // The rulers follow the page that shows.
    QWidget* page = pages()->currentWidget();
    QGridLayout* grid = gridOf(page);
    // Each ruler leaves its old page's layout before the new grid takes it over. A ruler with no
    // parent, or whose parent has no layout, has nothing to leave.
    for (QWidget* ruler : {rulerHorz_, rulerVert_})
        if (QLayout* from = ruler->parentWidget() ? ruler->parentWidget()->layout() : nullptr)
            from->removeWidget(ruler);
    grid->addWidget(rulerHorz_, 0, 0, 1, 2);
    grid->addWidget(rulerVert_, 1, 0);
    QWidget* browserBar = findChild<QWidget*>(s("pgMSIEToolbar"));
    if (!Browsing()) {
        palette_->show();
        browserBar->hide();
        EnableCommands(true);
        // browserLoaded_ is false after a switch of viewer until the control is next used, so a
        // control that shows nothing is left alone. A load under way is stopped before the blank
        // page is asked for.
        if (settings_.useMSIE && browserLoaded_) {
            browser_->Stop();
            const QString blank = ShippedFile(s("empty.htm"));
            if (QFileInfo(blank).isFile())
                browser_->Navigate(blank);
            else
                browser_->Clear();
        } else if (!settings_.useMSIE && viewer_) {
            viewer_->Clear();
        }
        // Called again because the purge at the top ran while the browser still had the preview
        // open; by now it has been sent elsewhere.
        PurgeTempCopies();
        if (TqvHTMLEditor* e = ActiveEditor(); e && e->isVisible() && e->isEnabled()) e->setFocus();
        return;
    }
    if (settings_.useMSIE) {
        browserBar->setFixedWidth(palette_->width());
        palette_->hide();
        browserBar->show();
    }
    // This must come before browsing. An empty document sends the index back to 0 inside the next
    // call, and the nested page change enables the commands again; in the other order they would
    // end up disabled on the Edit page.
    EnableCommands(false);
    BrowseActiveDocument();
}

// Renders the active document by the current choice of view: the browser control gets a temporary
// copy on disk, the internal viewer gets the text straight from memory. Both start from the
// editor's text, so unsaved edits show. An active editor is required, as it is used untested.
void TfMain::BrowseActiveDocument() {
    TqvHTMLEditor* e = ActiveEditor();
    if (e->GetAllText().isEmpty()) {
        // The page goes back first, so the message appears over the Edit page.
        pages()->setCurrentIndex(0);
        AppBox(this, s("This document is empty - there is nothing to browse."), ui::Icon::information);
        return;
    }
    if (settings_.useMSIE) {
        if (browserLoaded_ || CreateBrowserControl()) {
            PreviewInBrowserControl();
        } else {
            AppBox(this, s("Reverting to Pennwick's default browser."), ui::Icon::information);
            SetUseBrowserControl(false);
        }
        return;
    }
    if (!CreateInternalViewer()) return;
    ShowNotice(3, this);
    // Relative names resolve against the document's folder; the process's
    // current folder stays, as the file view's thread shares it.
    const QString folder = e->FileName().isEmpty() ? QString() : QFileInfo(e->FileName()).absolutePath();
    viewer_->LoadFromBuffer(e->GetAllText(), folder);
    if (viewer_->isVisible()) viewer_->setFocus();
}

// Makes the viewer once and keeps it. It shares cell (1,1) of the Browse page with the browser
// control, so visibility decides which of the two is seen.
bool TfMain::CreateInternalViewer() {
    if (viewer_) return true;
    QWidget* page = pages()->widget(1);
    viewer_ = new TqvHTMLViewer(page);
    gridOf(page)->addWidget(viewer_, 1, 1);
    // The fallback values here are repeated in CurrentSettingsValues; change both together, or the
    // dialog will show something other than what the viewer uses.
    viewer_->SetDefaults(RegGetString(kInternalBrowser, s("DefFontName"), s("Times New Roman")),
                         RegGetInt(kInternalBrowser, s("DefFontSize"), 12),
                         unsigned(RegGetInt(kInternalBrowser, s("DefFontColor"), 0)),
                         unsigned(RegGetInt(kInternalBrowser, s("DefHotSpotColor"), 16711680)));
    // Qt sends an empty link when the mouse leaves one, which clears the status text.
    connect(viewer_, &QTextBrowser::highlighted, this,
            [this](const QUrl& link) { ShowStatusText(link.isEmpty() ? QString() : link.toString()); });
    connect(viewer_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) { HotSpotClick(link); });
    viewer_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(viewer_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (QMenu* popup = findChild<QMenu*>(s("mnuPopupBrowse"))) popup->popup(viewer_->mapToGlobal(at));
    });
    viewer_->setVisible(!settings_.useMSIE);
    return true;
}

// HotSpotActionOf sorts the link first: open hands it to the shell, follow stays in the viewer,
// refuse does nothing.
void TfMain::HotSpotClick(const QUrl& link) {
    const QString text = link.toString();
    switch (HotSpotActionOf(text)) {
        case HotSpot::open:
            ShellOpenFileWithMessages(text, this);
            break;
        case HotSpot::follow:
            // A link such as #top scrolls within the text already shown; nothing is loaded.
            if (text.startsWith(u'#')) {
                viewer_->scrollToAnchor(link.fragment());
            } else {
                // A relative link is completed from the document's base address, so with a base
                // ending in docs/ the link a/b.htm becomes docs/a/b.htm.
                const QUrl to = viewer_->document()->baseUrl().resolved(link);
                viewer_->setSource(to);
            }
            break;
        case HotSpot::refuse:
            break;
    }
}

// The control is made once, but browserLoaded_ is set on each call, since SetUseBrowserControl
// clears the flag while keeping the control.
bool TfMain::CreateBrowserControl() {
    if (!browser_) {
        QWidget* page = pages()->widget(1);
        browser_ = new TqvBrowserControl(page);
        gridOf(page)->addWidget(browser_, 1, 1);
        browser_->setVisible(settings_.useMSIE);
        // A page from the web arrives later: the status bar says so meanwhile.
        connect(browser_, &TqvBrowserControl::fetching, this,
                [this](const QString& address) { ShowStatusText(s("Retrieving ") + address + s("...")); });
        connect(browser_, &TqvBrowserControl::documentComplete, this, [this] { ShowStatusText(); });
    }
    browserLoaded_ = true;
    return true;
}

// Writes the editor's text to a temporary copy in the document's own folder, so that relative
// links keep working, then opens the copy directly or through its mapped address.
void TfMain::PreviewInBrowserControl() {
    if (!browserLoaded_ && !CreateBrowserControl()) return;
    ShowNotice(4, this);
    PurgeTempCopies();
    TqvHTMLEditor* e = ActiveEditor();
    const QString name = e->FileName();
    // The copy keeps the document's extension: page.shtml gives .shtml, while an unnamed document
    // or a name without an extension gives .htm.
    const QString suffix = name.isEmpty() || QFileInfo(name).suffix().isEmpty()
                               ? s(".htm")
                               : QLatin1Char('.') + QFileInfo(name).suffix();
    const QString folder = name.isEmpty() ? CurrentFolder() : QFileInfo(name).absolutePath();
    const QString preview = MakeTempCopyName(folder, suffix);
    // An empty name stops the test before anything is written. On failure the browser keeps its
    // page, and no copy is recorded.
    if (preview.isEmpty() || !e->WriteDocument(preview, LineBreaks::crlf)) {
        AppBox(this, s("Unable to create a temporary copy of this document in ") + folder + s("."),
               ui::Icon::error);
        return;
    }
    AddTempCopy(preview);
    auto* label = findChild<QLabel*>(s("lblMapping"));
    label->clear();
    label->setToolTip(QString());
    // A long address is cut at the bar's end rather than hidden behind its extension button.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    label->setMinimumWidth(60);
    QString from, to;
    // A project's mapping wins outright: when the document has a project file the defaults are not
    // consulted, even if the project's pair is empty. The defaults count only when both halves are
    // set.
    if (!e->ProjectFile().isEmpty()) {
        std::tie(from, to) = ReadProjectMappings(e->ProjectFile());
    } else if (!settings_.defaultMapFrom.isEmpty() && !settings_.defaultMapTo.isEmpty()) {
        from = settings_.defaultMapFrom;
        to = settings_.defaultMapTo;
    }
    QString address = preview;
    if (!from.isEmpty() || !to.isEmpty()) {
        const QString url = MapPathToURL(preview, from, to);
        // An empty or unchanged result means no mapping applied: the copy is opened as a file and
        // the label stays blank.
        if (!url.isEmpty() && url != preview) {
            address = url;
            label->setText(MappingLabel(url));
            label->setToolTip(label->text());
        }
    }
    browser_->Navigate(address);
    browser_->show();
}

// Switches between the two views and stores the choice. The setting is changed before
// BrowseActiveDocument runs, because that method and CreateBrowserControl both read it.
void TfMain::SetUseBrowserControl(bool on) {
    if (on) {
        if (viewer_) viewer_->hide();
        if (browser_) browser_->show();
    } else {
        if (!CreateInternalViewer()) return;
        // A viewer made just now, while the setting still named the browser control, starts
        // hidden, so it has to be shown explicitly.
        viewer_->show();
        if (browser_) browser_->hide();
    }
    settings_.useMSIE = on;
    RegPutString(kInternalBrowser, s("UseMSIE"), on);
    if (browser_) {
        browser_->Stop();
        browser_->Clear();
    }
    // With the flag down, the next preview goes through CreateBrowserControl again, and a page
    // change does not touch the control meanwhile.
    browserLoaded_ = false;
    if (Browsing()) {
        findChild<QWidget*>(s("pgMSIEToolbar"))->setVisible(on);
        palette_->setVisible(!on);
        BrowseActiveDocument();
    }
}

// Turns the browser's address into a local file and opens it for editing; an address that stays on
// the web is passed on by signal instead.
void TfMain::EditThisPage() {
    if (!browser_) return;
    const QString url = browser_->LocationURL();
    QString file;
    if (url.startsWith(s("file://"), Qt::CaseInsensitive)) {
        file = QUrl(url).toLocalFile();
    } else {
        QString from, to;
        if (!ActiveEditor()->ProjectFile().isEmpty())
            std::tie(from, to) = ReadProjectMappings(ActiveEditor()->ProjectFile());
        file = WithoutQueryAndFragment(MapURLToPath(url, from, to));
        // A scheme still present means that the mapping gave no local path.
        if (file.contains(s("://"))) {
            emit openFromWebRequested(file);
            return;
        }
    }
    if (!QFileInfo(file).isFile()) {
        AppBox(this, s("Unable to locate ") + file + s("."), ui::Icon::error);
        return;
    }
    // A previewed document is itself shown from a temporary copy, so the command serves pages
    // reached from it by links.
    if (IsTempDocumentName(file)) {
        AppBox(this,
               s("The document in the browser is a temporary file created by Pennwick and cannot be edited."),
               ui::Icon::warning);
        return;
    }
    // The address had to be read before this: the page change sends the browser to a blank page.
    pages()->setCurrentIndex(0);
    OpenDocument(file);
}

// The browser may not exist yet when these are connected, so each handler tests browser_ when it
// is triggered.
void TfMain::connectPreviewCommands() {
    connect(pages(), &QTabWidget::currentChanged, this, [this] { pgHTMLChange(); });
    onTriggered("mnuViewEditBrowse", [this] { ToggleEditBrowse(); });
    onTriggered("spdBrowserBack", [this] {
        if (browser_) browser_->GoBack();
    });
    onTriggered("spdBrowserNext", [this] {
        if (browser_) browser_->GoForward();
    });
    onTriggered("spdBrowserStop", [this] {
        if (browser_ && browserLoaded_) browser_->Stop();
        ShowStatusText();
    });
    onTriggered("spdBrowserRefresh", [this] {
        if (browser_) browser_->Refresh();
    });
    onTriggered("spdBrowserEditThisPage", [this] { EditThisPage(); });
    // Reload renders the editor's text anew rather than refreshing what the view holds.
    onTriggered("mnuPB_Reload", [this] {
        if (Browsing()) BrowseActiveDocument();
    });
    onTriggered("mnuPB_FullScreen", [this] { SetFullScreen(!FullScreen()); });
    onTriggered("mnuPB_Rulers", [this] { SetRulersVisible(!rulersVisible_); });
}

}  // namespace pennwick
