// TfMain's HTML help library: the pane at the window's right edge that shows
// a tag's reference page, the F2 lookup, and the outside help file.
#include "editor/core/core/help_topics.h"
#include "editor/core/core/preview_links.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/notice.h"
#include "editor/core/ui/preview.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Bounds in pixels for dragging the splitter. The starting width of 300 set in buildHelpPane lies
// between them.
constexpr int kHelpPaneMin = 266;
constexpr int kHelpPaneMax = 500;

}  // namespace

// Builds the frame of the pane only: a splitter strip, a button row and an empty space below.
// CreateHelpPane later adds the viewer to htmlibLayout_, so no page costs anything until help is
// asked for. The widget is returned without a parent, and the caller has to place it in the
// window.
QWidget* TfMain::buildHelpPane() {
    htmlib_ = new QWidget;
    htmlib_->setObjectName(s("pnlHTMLib"));
    htmlib_->setAccessibleName(s("HTML Help"));
    htmlib_->setFixedWidth(300);
    auto* row = new QHBoxLayout(htmlib_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    splitHTMLib_ = new QWidget;
    splitHTMLib_->setObjectName(s("pnlSplitHTMLib"));
    splitHTMLib_->setFixedWidth(4);
    splitHTMLib_->setCursor(Qt::SplitHCursor);
    // The strip handles no mouse events itself. They pass through this window's event filter.
    splitHTMLib_->installEventFilter(this);
    row->addWidget(splitHTMLib_);
    auto* inner = new QWidget;
    htmlibLayout_ = new QVBoxLayout(inner);
    htmlibLayout_->setContentsMargins(0, 2, 2, 2);
    htmlibLayout_->setSpacing(2);
    htmlibButtons_ = new QWidget;
    htmlibButtons_->setObjectName(s("pnlHTMLibBtns"));
    htmlibButtons_->installEventFilter(this);
    int height = 0;
    // Each object name comes from its caption with the blanks taken out: "Hide Help" gives
    // spdHTMLib_HideHelp. connectHelpCommands and layoutHelpButtons find the buttons by these
    // names and skip one they can't find, so a changed caption would leave a button dead and
    // unplaced with no error.
    for (const char* caption : {" Contents", "Hide Help", "Resources "}) {
        auto* b = new QPushButton(s(caption), htmlibButtons_);
        const QString name = s(caption).trimmed().remove(u' ');
        b->setObjectName(s("spdHTMLib_") + name);
        b->setAccessibleName(s(caption).trimmed());
        b->setAutoDefault(false);
        height = qMax(height, b->sizeHint().height());
    }
    // The two spare pixels are taken off again in layoutHelpButtons, which sets the buttons one
    // pixel down.
    htmlibButtons_->setFixedHeight(height + 2);
    htmlibLayout_->addWidget(htmlibButtons_);
    row->addWidget(inner, 1);
    htmlib_->setVisible(false);  // the pane shows on its command
    return htmlib_;
}

void TfMain::connectHelpCommands() {
    if (QAction* f2 = action(s("mnuHelpHTMLib"))) f2->setShortcut(Qt::Key_F2);
    onTriggered("mnuHelpHTMLib", [this] { HelpLookup(); });
    if (QAction* b = action(s("spdHTMLib"))) {
        b->setCheckable(true);
        connect(b, &QAction::triggered, this, [this] { HelpButtonClicked(); });
    }
    // The search goes through this window's children, so the pane must already be in the window
    // when this runs.
    auto click = [this](const char* name, auto f) {
        if (auto* b = findChild<QPushButton*>(s(name))) connect(b, &QPushButton::clicked, this, f);
    };
    click("spdHTMLib_Contents", [this] { ShowHelpTopic(QString()); });
    click("spdHTMLib_Resources", [this] { ShowHelpTopic(s("RESOURCES")); });
    click("spdHTMLib_HideHelp", [this] { SetHTMLibVisible(false); });
    // The program's own help is a set of HTML pages beside it, opened with
    // the desktop's browser: the contents, and the three pages the Help menu
    // names.
    const std::pair<const char*, const char*> pages[] = {{"mnuHelpTopics", "index.htm"},
                                                         {"mnuHelpKeyboard", "keyboard.htm"},
                                                         {"mnuHelpQuestions", "questions.htm"},
                                                         {"mnuHelpSupport", "support.htm"}};
    // Each handler keeps its own QString copy of the page name, because it runs long after this
    // local table is gone.
    for (const auto& [item, page] : pages)
        onTriggered(item, [this, page = s(page)] {
            ShellOpenFileWithMessages(ShippedFile(s("Help/") + page), this);
        });
}

// Places the three buttons by hand, since the row has no layout. A row 296 wide gives buttons of
// 296 / 3 - 5 = 93, at x = 0, 97 and 194, the last one ending at 287.
void TfMain::layoutHelpButtons() {
    const int width = htmlibButtons_->width();
    // A row narrower than this keeps the places it had, as a third of it would leave no useful
    // button.
    if (width < 100) return;
    const int w = width / 3 - 5;
    const int h = htmlibButtons_->height() - 2;
    int x = 0;
    for (const char* name : {"spdHTMLib_Contents", "spdHTMLib_HideHelp", "spdHTMLib_Resources"}) {
        if (auto* b = htmlibButtons_->findChild<QPushButton*>(s(name))) b->setGeometry(x, 1, w, h);
        x += w + 4;
    }
}

// Turns mouse events on the splitter strip into a new pane width. True means the event is used up;
// events that aren't mouse events fail the cast and go on to their normal handling.
bool TfMain::helpSplitterEvent(QEvent* event) {
    auto* me = dynamic_cast<QMouseEvent*>(event);
    if (!helpPaneSplit_ || !me) return false;
    TSplitControl& split = *helpPaneSplit_;
    // Measured from the strip's own left edge, so it is negative when the pointer is to the left
    // of it.
    const int x = me->position().toPoint().x();
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (me->button() == Qt::LeftButton && me->buttons() == Qt::LeftButton &&
                me->modifiers() == Qt::NoModifier)
                split.BeginSplit(splitHTMLib_, htmlib_);
            return true;
        case QEvent::MouseMove: {
            // The splitter is the pane's left edge: left widens the pane.
            const int width = htmlib_->width() - x;
            // With the pane at 300, x = -50 asks for 350 and the split line moves; x = 40 asks for
            // 260, below the minimum, and the line stays where it was.
            if (split.IsSplitting() && width >= kHelpPaneMin && width <= kHelpPaneMax)
                split.MoveSplit(x, me->position().toPoint().y());
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (split.IsSplitting()) {
                split.EndSplit(false);
                // Here the width is clamped rather than refused: a release at x = -250 on a 300
                // pane asks for 550 and gets 500.
                htmlib_->setFixedWidth(qBound(kHelpPaneMin, htmlib_->width() - x, kHelpPaneMax));
            }
            return true;
        default:
            return false;
    }
}

// Loads the topic list and readies the viewer the settings ask for. Both viewers share one layout,
// so the other one is hidden. The result is false when the topic list can't be loaded, and
// ShowHelpTopic then gives up.
bool TfMain::CreateHelpPane() {
    const QString topicFile = settings_.htmlibTopicFile;
    std::optional<QStringList> topics = LoadHelpTopics(topicFile);
    if (!topics) {
        ui::error(
            kAppTitle,
            s("Pennwick was unable to find the HTML help topic file (") + topicFile +
                s(").  Make sure that when you installed Pennwick you also installed the HTML reference."),
            this);
        // A click has already checked the button by itself, so it is put back when no pane opens.
        if (QAction* b = action(s("spdHTMLib"))) b->setChecked(false);
        return false;
    }
    helpTopics_ = *topics;
    // Kept so that the progress text shown below can be replaced by what stood there before.
    const QString status = statusPanel_[2]->text();
    WaitCursor wait;
    ShowStatusText(s("Creating HTML Help viewer..."));
    htmlib_->setVisible(true);
    bool made = false;
    if (settings_.useMSIEForHelp) {
        // The browser view: it follows the reference's links and web pages itself.
        if (!htmlibBrowser_) {
            htmlibBrowser_ = new TqvBrowserControl;
            htmlibBrowser_->setObjectName(s("htmlibBrowser"));
            htmlibBrowser_->setAccessibleName(s("HTML Help page"));
            htmlibLayout_->addWidget(htmlibBrowser_, 1);
        }
        if (htmlibViewer_) htmlibViewer_->hide();
        htmlibBrowser_->show();
        helpLoaded_ = made = true;
    } else if (!htmlibViewer_) {
        if (htmlibBrowser_) htmlibBrowser_->hide();
        htmlibViewer_ = new QTextBrowser;
        htmlibViewer_->setObjectName(s("htmlibViewer"));
        htmlibViewer_->setAccessibleName(s("HTML Help page"));
        htmlibViewer_->setFrameShape(QFrame::Box);
        // With its own link handling off the viewer only reports clicks, and HelpLinkClicked
        // decides where each one leads.
        htmlibViewer_->setOpenLinks(false);
        connect(htmlibViewer_, &QTextBrowser::anchorClicked, this,
                [this](const QUrl& url) { HelpLinkClicked(url); });
        htmlibLayout_->addWidget(htmlibViewer_, 1);
        helpLoaded_ = made = true;
    }
    statusPanel_[2]->setText(status);
    return made;
}

void TfMain::HelpLinkClicked(const QUrl& url) {
    // As in the preview: web addresses go to the desktop's browser. The
    // viewer gives the other links resolved against the page, so a page of
    // the reference (a file in the topic folder) stays in the pane and
    // anything else goes nowhere.
    if (HotSpotActionOf(url.toString()) == HotSpot::open) {
        ShellOpenFileWithMessages(url.toString(), this);
        return;
    }
    if (!url.isLocalFile() || !htmlibViewer_) return;
    // Both paths are cleaned before they are compared, so ".." steps can't make a file outside the
    // folder look like one inside. The slash added in the test keeps a folder "ref" from matching
    // a neighbour "ref2".
    const QString folder = QDir::cleanPath(QFileInfo(settings_.htmlibTopicFile).absolutePath());
    const QString path = QDir::cleanPath(url.toLocalFile());
    if (!path.startsWith(folder + u'/')) return;
    // For folder /ref and file /ref/tags/a.htm this leaves "tags/a.htm". The local path has lost
    // the link's anchor, so it is joined on again.
    QString page = path.mid(folder.size() + 1);
    if (url.hasFragment()) page += u'#' + url.fragment();
    showHelpPage(ResolveHelpPage(folder, page));
}

// Shows a page in whichever viewer is in use. An empty address leaves the present page standing.
void TfMain::showHelpPage(const QUrl& page) {
    if (page.isEmpty()) return;
    if (settings_.useMSIEForHelp && htmlibBrowser_) {
        htmlibBrowser_->Stop();
        // The browser gets the page and the anchor in two steps, the page first because the anchor
        // lies within it.
        htmlibBrowser_->Navigate(page.toString(QUrl::RemoveFragment));
        if (page.hasFragment()) htmlibBrowser_->ShowAnchor(page.fragment());
        htmlibBrowser_->show();
        // The editor keeps the keys while the Edit page shows.
        if (auto* pages = findChild<QTabWidget*>(s("pgHTML")); pages && pages->currentIndex() == 0)
            ActiveEditor()->setFocus();
        return;
    }
    if (htmlibViewer_) htmlibViewer_->setSource(page);
}

// Entry point for the lookup and the pane's buttons. It creates the viewer when there is none,
// shows the pane and then picks a page; a keyword that isn't found gets the main page.
void TfMain::ShowHelpTopic(const QString& keyword) {
    QString key = keyword;
    if (!helpLoaded_) {
        if (!CreateHelpPane()) return;
        key.clear();  // the first request shows the contents
    }
    SetHTMLibVisible(true);
    const QString folder = QFileInfo(settings_.htmlibTopicFile).absolutePath();
    QString page = s("qr-main.htm");
    if (key == QLatin1String("RESOURCES")) {
        page = s("resources.htm");
    } else {
        // The resources page needs no topic list, so only the keyword lookup stops here.
        if (helpTopics_.isEmpty()) return;
        if (const QString found = FindHelpPage(helpTopics_, key); !found.isEmpty()) page = found;
    }
    showHelpPage(ResolveHelpPage(folder, page));
}

// Keeps the toolbar button in step with the pane. Setting the check doesn't fire the action's
// triggered signal, so this can't loop back into HelpButtonClicked.
void TfMain::SetHTMLibVisible(bool on) {
    htmlib_->setVisible(on);
    if (QAction* b = action(s("spdHTMLib"))) b->setChecked(on);
}

bool TfMain::HTMLibVisible() const { return htmlib_->isVisible(); }

// Frees the browser view but keeps a text viewer for next time. That is why helpLoaded_ is cleared
// only when the browser was the viewer in use.
void TfMain::ReleaseHelpPane() {
    if (!helpLoaded_) return;
    if (htmlibBrowser_) {
        delete htmlibBrowser_;
        htmlibBrowser_ = nullptr;
        // The browser was the pane's viewer: the next request makes another.
        if (settings_.useMSIEForHelp) helpLoaded_ = false;
    }
    SetHTMLibVisible(false);
}

// Runs once settings_ holds the new values; the two arguments are the values from before.
void TfMain::HelpSettingsApplied(bool internalBefore, bool browserBefore) {
    // Another kind of viewer: both go, and the next request makes the one chosen.
    if (settings_.useMSIEForHelp != browserBefore) {
        delete htmlibViewer_;
        htmlibViewer_ = nullptr;
        delete htmlibBrowser_;
        htmlibBrowser_ = nullptr;
        helpLoaded_ = false;
    }
    // ReleaseHelpPane returns early when no viewer was loaded, so the pane is hidden here as well.
    if (internalBefore && !settings_.useInternalHTMLHelp) {
        ReleaseHelpPane();
        SetHTMLibVisible(false);
    }
}

void TfMain::CloseHTMLibPane() {
    if (htmlib_->isVisible()) SetHTMLibVisible(false);
}

void TfMain::HelpLookup() {
    // F2 on the file list renames the file there instead.
    if (fileList_ && fileList_->hasFocus()) {
        RenameSelectedFile();
        return;
    }
    TqvHTMLEditor* e = ActiveEditor();
    const TextPos at = e->caret();
    // Putting the caret where it already stands drops the selection.
    e->setCaret(at);
    const QString keyword = HelpKeywordOfTag(e->FindTagAtCaret(at.line, at.column, false, false));
    if (settings_.useInternalHTMLHelp) {
        ShowHelpTopic(keyword);
        return;
    }
    // Outside help opens no pane, so a button that checked itself on the click must not stay down.
    if (QAction* b = action(s("spdHTMLib"))) b->setChecked(false);
    if (settings_.externalHTMLHelp.isEmpty()) {
        ui::inform(kAppTitle, s("Please specify an external HTML help file."), this);
        ShowSettings(2);  // the Files page, where the help file is chosen
        return;
    }
    // A keyword lookup inside an outside help file has no counterpart here:
    // the file opens at its start.
    ShellOpenFileWithMessages(settings_.externalHTMLHelp, this);
}

void TfMain::HelpButtonClicked() {
    if (!settings_.useInternalHTMLHelp) {
        HelpLookup();
        return;
    }
    // The pane is asked, not the button: the click has already flipped the button's check.
    if (htmlib_->isVisible()) {
        SetHTMLibVisible(false);
        return;
    }
    if (settings_.useMSIEForHelp) ShowNotice(8, this);
    ShowHelpTopic(QString());
}

}  // namespace pennwick
