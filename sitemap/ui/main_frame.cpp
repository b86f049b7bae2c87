/*
 * Builds the program's main window and routes its commands to the server pane, the link tree and
 * the link actions. The constructor creates the panes, registers commands as QActions under
 * numeric ids, then hangs those shared actions on the menus, the tool bar and the link pane, so
 * the actions must exist before anything looks them up. Opening a tree goes through
 * OpenDocumentFile or the Open Tree command into newTree, which swaps in a fresh link pane, has
 * the worker load the document and builds the outline when the worker is done. Meanwhile working()
 * is true, which holds off further openings and closing the window, and updateCommands derives the
 * enabled state of most commands from it and from the selected row.
 */
#include "sitemap/ui/main_frame.h"

#include <utility>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <vector>

#include "platform/process/command_line.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"
#include "platform/ui/session.h"
#include "sitemap/core/node.h"
#include "sitemap/ui/find_dialogs.h"
#include "sitemap/ui/link_actions.h"
#include "sitemap/ui/link_properties.h"
#include "sitemap/ui/link_view.h"
#include "sitemap/ui/mapper.h"
#include "sitemap/ui/preferences.h"
#include "sitemap/ui/server_pane.h"

namespace lorvish {

namespace {

constexpr const char* kMainSection = "MainWindow";

// A small picture with a letter for the tool bar's commands that have no
// picture of their own.
QIcon letterIcon(const QString& letters, QColor colour) {
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(1, 1, 18, 18), 3, 3);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(letters.size() > 1 ? 9 : 12);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 20, 20), Qt::AlignCenter, letters);
    return QIcon(pm);
}

// A frameless start-up panel that owns itself: it is shown without blocking, closes on a timer or
// on the first key or mouse press in the program, and is deleted by that close. A caller must not
// keep a plain pointer to it.
class Splash : public QDialog {
public:
    explicit Splash(QWidget* owner) : QDialog(owner, Qt::SplashScreen | Qt::FramelessWindowHint) {
        setObjectName(QStringLiteral("Splash"));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(8, 12, 8, 12);
        auto* picture = new QPushButton;
        picture->setFlat(true);
        picture->setIcon(NamedIcon(QStringLiteral("TVPROU")));
        picture->setIconSize(QSize(200, 250));
        picture->setFocusPolicy(Qt::NoFocus);
        layout->addWidget(picture);
        // The fixed size is the picture plus the layout margins: 200 + 8 + 8 = 216 wide and 250 +
        // 12 + 12 = 274 high. Change them together.
        setFixedSize(216, 274);
        // The size has to be fixed before this, since rect() is used to centre the panel. With the
        // owner at (100, 50) and 640 by 440 in size, the centres are (419, 269) and (107, 136), so
        // the panel moves to (312, 133).
        if (owner) move(owner->geometry().center() - rect().center());
        // Any key or button anywhere ends it, and so does the time.
        qApp->installEventFilter(this);
        // The panel is the timer's context object, so a timer still pending when the panel is
        // deleted early does not fire on it.
        QTimer::singleShot(2500, this, &QWidget::close);
        setAttribute(Qt::WA_DeleteOnClose);
    }
    ~Splash() override { qApp->removeEventFilter(this); }
    // Sees events of the whole application, because it is installed on qApp. It returns false, so
    // the key or click that ends the panel still reaches the widget it was meant for.
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
            case QEvent::KeyPress:
            case QEvent::MouseButtonPress:
            case QEvent::NonClientAreaMouseButtonPress:
                // Closing waits for the next turn of the event loop, so the panel does not go away
                // in the middle of the event being filtered. Several presses may queue several
                // closes.
                QTimer::singleShot(0, this, &QWidget::close);
                break;
            default:
                break;
        }
        return false;
    }
};

}  // namespace

// The order matters. The status label exists before the sink that writes to it, the link actions
// before the server pane that holds on to them, and the commands before the tool bar and the link
// pane's menu that look them up. The placement comes after the tool bar, because restoring the
// bars needs the bar to be there. Focus changes are connected only once everything updateCommands
// touches is built.
MainFrame::MainFrame(Mapper& app) : app_(app) {
    setObjectName(QStringLiteral("Lorvish"));
    setWindowTitle(QStringLiteral("Lorvish"));
    setWindowIcon(NamedIcon(QStringLiteral("LORVISH")));
    status_ = new QLabel(QStringLiteral("Ready"));
    talvern::ui::nameControl(status_, QStringLiteral("Status"));
    status_->setMinimumWidth(10);
    statusBar()->addWidget(status_, 1);
    app_.statusSink = [this](const QString& text) { SetStatusText(text); };

    splitter_ = new QSplitter(Qt::Horizontal, this);
    linkActions_ = std::make_unique<LinkActions>(app_, this);
    server_ = new ServerPane(app_, *linkActions_);
    server_->openTree = [this](const std::string& url) { OpenDocumentFile(url); };
    splitter_->addWidget(server_);
    links_ = new LinkTreeView(app_);
    splitter_->addWidget(links_);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // The two widths add up to 640, the default window width in restorePlacement. With the stretch
    // factors above, extra width goes to the link pane and the server pane keeps its own.
    splitter_->setSizes({176, 464});
    setCentralWidget(splitter_);

    buildMenus();
    buildToolBar();
    replaceLinks();
    restorePlacement();
    connect(qApp, &QApplication::focusChanged, this, &MainFrame::updateCommands);
    updateCommands();
    updateToolCommands();
    server_->Refresh();
}

MainFrame::~MainFrame() {
    // Its pane goes before the actions it uses; a pane losing the focus as it
    // goes must not reach back into this half-destroyed frame.
    disconnect(qApp, nullptr, this, nullptr);
    // The link actions are a member and would be destroyed before Qt deletes the child widgets, so
    // the server pane has to be deleted by hand here. The exchange sets server_ to null first, so
    // that working(), if reached meanwhile, skips the pane.
    delete std::exchange(server_, nullptr);
    // The sink captures this frame, and the application object outlives the call, so it must not
    // keep the function.
    app_.statusSink = nullptr;
}

// Gives null for an id that was not added. Most callers here use the result unchecked, so an id
// must be added in buildMenus before a menu, the tool bar or updateCommands names it.
QAction* MainFrame::action(int id) const {
    const auto it = actions_.find(id);
    return it == actions_.end() ? nullptr : it->second;
}

// Creates the action, owned by the frame, and files it under its id. An empty handler is allowed,
// for commands that work through their toggled signal. Such an id stays out of handled_, and the
// state updates never enable an id that is not in there.
QAction* MainFrame::add(int id, const QString& text, std::function<void()> handler, const QKeySequence& key) {
    auto* a = new QAction(text, this);
    a->setObjectName(talvern::ui::controlName(text));
    if (!key.isEmpty()) a->setShortcut(key);
    if (handler) {
        connect(a, &QAction::triggered, this, [handler] { handler(); });
        handled_.insert(id);
    }
    actions_[id] = a;
    // Adding the action to the window itself makes its shortcut work even when the command sits in
    // no menu of the menu bar.
    addAction(a);
    return a;
}

// The add steps come first, since buildMenuBar only looks up actions that already exist.
void MainFrame::buildMenus() {
    addFileCommands();
    addViewCommands();
    addLinkCommands();
    addToolCommands();
    addPaneKeys();
    buildMenuBar();
}

void MainFrame::addFileCommands() {
    add(
        kOpenTree, QStringLiteral("&Open Tree..."), [this] { openTreeCommand(); },
        QKeySequence(Qt::CTRL | Qt::Key_O));
    add(
        kPrint, QStringLiteral("&Print..."), [this] { printCommand(false); },
        QKeySequence(Qt::CTRL | Qt::Key_P));
    add(kPrintPreview, QStringLiteral("Print Pre&view"), [this] { printCommand(true); });
    add(kExit, QStringLiteral("E&xit"), [this] { close(); });
    // The address is read from the registry at the moment of use, so a changed home page counts at
    // once. If it is empty, OpenDocumentFile opens nothing and only clears the pending address.
    add(kStartupUrl, QStringLiteral("&Startup URL"), [this] {
        std::string home;
        app_.registry().own.queryString("HomePageURL", home);
        OpenDocumentFile(home);
    });
    add(kPreviousTree, QStringLiteral("&Previous Tree"), [this] {
        if (!app_.busy() && !app_.state().previous.empty()) OpenDocumentFile(app_.state().previous);
    });
    // No check for work under way here: findCommand makes its own, as it is also a public slot.
    add(kFind, QStringLiteral("F&ind..."), [this] {
        findCommand();
    })->setStatusTip(QStringLiteral("Searches your web for certain links"));
    // Unlike the other commands it does not test for work under way, since that is just when it is
    // needed. It stops both the worker's job and the link pane's own work.
    add(kStop, QStringLiteral("St&op"), [this] {
        app_.worker().stop();
        if (links_) links_->Stop();
    });
    add(
        kRefresh, QStringLiteral("Re&fresh"),
        [this] {
            // The active pane's: the server pane refreshes its own tree.
            if (linksActive() && links_) links_->RefreshLinks();
        },
        QKeySequence(Qt::Key_F5));
    add(kViewFromHere, QStringLiteral("&View from here"), [this] {
        OutlineItem* item = links_ ? links_->selectedItem() : nullptr;
        if (item && !app_.busy()) OpenDocumentFile(item->node->GetFullUrl());
    });
}

void MainFrame::addViewCommands() {
    static const char* const kModes[] = {"&Hyperlink", "&File Name", "T&itle", "&Label", "&URL"};
    // The group is exclusive, so checking one display mode unchecks the others.
    auto* modes = new QActionGroup(this);
    for (int m = 0; m < 5; ++m) {
        // The ids run from kModeFirst, 32777 for mode 0, to 32781 for mode 4. The mode is captured
        // by value, because the loop variable has moved on by the time the command is triggered.
        QAction* a = add(kModeFirst + m, QString::fromLatin1(kModes[m]), [this, m] {
            if (links_) links_->SetDisplayMode(m);
        });
        a->setCheckable(true);
        a->setChecked(m == 0);
        modes->addAction(a);
    }
    // No handler: the check itself does the work through toggled. The tool bar does not exist yet
    // at this point, so buildToolBar makes the connection, while the status bar is connected right
    // here.
    QAction* toolbar = add(kToolbar, QStringLiteral("&Toolbar"), {});
    toolbar->setCheckable(true);
    toolbar->setChecked(true);
    QAction* statusBarAction = add(kStatusBar, QStringLiteral("&Status Bar"), {});
    statusBarAction->setCheckable(true);
    statusBarAction->setChecked(true);
    connect(statusBarAction, &QAction::toggled, statusBar(), &QWidget::setVisible);
    add(kHtmlEditor, QStringLiteral("&HTML Editor"), [this] { htmlEditor(); });
}

void MainFrame::addLinkCommands() {
    // The link actions, on the selected row.
    const auto onLink = [this](void (LinkActions::*act)(CNode&)) {
        // Returns a handler bound to one member function of LinkActions. It captures by value, as
        // it outlives this function, and asks for the selected row when triggered, so it follows
        // the selection and a replaced link pane.
        return [this, act] {
            OutlineItem* item = links_ ? links_->selectedItem() : nullptr;
            if (item && !working()) (linkActions_.get()->*act)(*item->node);
        };
    };
    add(kEditLink, QStringLiteral("&Edit"), onLink(&LinkActions::EditLink));
    add(kBrowserPreview, QStringLiteral("&Browser Preview"), onLink(&LinkActions::BrowserPreview),
        QKeySequence(Qt::CTRL | Qt::Key_B));
    add(kLinkActivity, QStringLiteral("Link &Activity"), onLink(&LinkActions::LinkActivity));
    add(kOpen, QStringLiteral("&Open"), onLink(&LinkActions::OpenDocument));
    add(kEditWith, QStringLiteral("&Edit With..."), onLink(&LinkActions::EditWithDocument));
    add(kOpenWith, QStringLiteral("O&pen With..."), onLink(&LinkActions::OpenWithDocument));
    add(
        kProperties, QStringLiteral("P&roperties"),
        [this] {
            OutlineItem* item = links_ ? links_->selectedItem() : nullptr;
            if (!item || working()) return;
            // The sheet refers to the node of the selected row, so the tree must stay in place
            // while the dialog runs. That is why nothing is opened while a tree is being built.
            LinkProperties sheet(*item->node, &app_, this);
            app_.execDialog(sheet);
        },
        QKeySequence(Qt::ALT | Qt::Key_Return));
}

void MainFrame::addToolCommands() {
    // Looks up the node at the time of the call and gives null when no row is selected. The two
    // tools that use it are started even then and are handed the null.
    const auto selectedNode = [this]() -> CNode* {
        OutlineItem* item = links_ ? links_->selectedItem() : nullptr;
        return item ? item->node : nullptr;
    };
    add(kServerProperties, QStringLiteral("Server P&roperties"),
        [this] { linkActions_->ServerProperties(); });
    add(kImageMapEditor, QStringLiteral("Image &Map Editor"),
        [this, selectedNode] { linkActions_->ImageMapEditor(selectedNode()); });
    add(kActivity, QStringLiteral("&Activity"), [this] { linkActions_->Activity(); });
    add(kIndexing, QStringLiteral("&Indexing"), [this] { linkActions_->Indexing(); });
    add(kWizards, QStringLiteral("&Wizards..."),
        [this, selectedNode] { linkActions_->Wizards(selectedNode()); });
    add(kAbout, QStringLiteral("&About Lorvish..."), [this] { about(); });
    add(
        kPreferences, QStringLiteral("Pre&ferences..."),
        [this] {
            if (working()) return;
            // The dialog lives on the stack and runs modally, so it is gone when the handler
            // returns.
            PreferencesDialog dialog(app_, this);
            app_.execDialog(dialog);
        },
        QKeySequence(Qt::CTRL | Qt::Key_F));
}

void MainFrame::addPaneKeys() {
    // Only the active pane expands and collapses.
    const auto paneKey = [this](int id, const QString& text, Qt::Key key, std::function<void()> handler) {
        QAction* a = add(id, text, std::move(handler), QKeySequence(key));
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // add() put the action on the window, and with this shortcut context that would make the
        // key work in the whole frame, as the panes are its children. It is taken off here, and
        // replaceLinks adds it to the link pane alone.
        removeAction(a);
        return a;
    };
    paneKey(kExpand, QStringLiteral("Expand"), Qt::Key_Plus, [this] {
        if (OutlineItem* item = links_ ? links_->selectedItem() : nullptr;
            item && item->expandable && !app_.busy())
            links_->Expand(item);
    });
    paneKey(kCollapse, QStringLiteral("Collapse"), Qt::Key_Minus, [this] {
        if (OutlineItem* item = links_ ? links_->selectedItem() : nullptr;
            item && item->expanded && !app_.busy())
            links_->Collapse(item);
    });
}

// Menus and tool bar share the same QAction objects, so a state set once shows everywhere. Startup
// URL, for example, appears both in File and in Navigate.
void MainFrame::buildMenuBar() {
    fileMenu_ = menuBar()->addMenu(QStringLiteral("&File"));
    for (int id : {kOpenTree, kPrint, kPrintPreview, kPreferences}) fileMenu_->addAction(action(id));
    fileMenu_->addSeparator();
    fileMenu_->addAction(action(kExit));
    fileMenu_->addSeparator();
    fileMenu_->addAction(action(kStartupUrl));
    // The recent addresses are rebuilt each time the menu opens and land at its end, after Startup
    // URL.
    connect(fileMenu_, &QMenu::aboutToShow, this, [this] {
        fillRecent();
        updateCommands();
    });
    QMenu* navigate = menuBar()->addMenu(QStringLiteral("&Navigate"));
    for (int id : {kStartupUrl, kPreviousTree, kFind, kStop}) navigate->addAction(action(id));
    QMenu* link = menuBar()->addMenu(QStringLiteral("&Link"));
    link->setObjectName(QStringLiteral("Link"));
    link->addAction(action(kEditLink));
    link->addAction(action(kBrowserPreview));
    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    for (int m = 0; m < 5; ++m) view->addAction(action(kModeFirst + m));
    view->addSeparator();
    view->addAction(action(kToolbar));
    view->addAction(action(kStatusBar));
    QMenu* tools = menuBar()->addMenu(QStringLiteral("T&ools"));
    tools->setObjectName(QStringLiteral("Tools"));
    // Qt menus do not show the tool tips of their actions by default. updateToolCommands puts the
    // reason for a missing program into the tool tip, so it would not be seen here without this.
    tools->setToolTipsVisible(true);
    connect(tools, &QMenu::aboutToShow, this, &MainFrame::updateToolCommands);
    tools->addAction(action(kServerProperties));
    tools->addAction(action(kHtmlEditor));
    for (int id : {kImageMapEditor, kActivity, kIndexing, kWizards}) tools->addAction(action(id));
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(action(kAbout));
    for (QMenu* m : {fileMenu_, navigate, link, view, tools, help})
        connect(m, &QMenu::aboutToShow, this, &MainFrame::updateCommands);
}

void MainFrame::buildToolBar() {
    QToolBar* bar = addToolBar(QStringLiteral("Lorvish"));
    // saveState and restoreState match tool bars by object name, and restorePlacement also finds
    // the bar by it. Renaming it loses the saved layout and the link to the View menu's check.
    bar->setObjectName(QStringLiteral("Toolbar"));
    bar->setIconSize(QSize(20, 20));
    connect(action(kToolbar), &QAction::toggled, bar, &QWidget::setVisible);
    QStyle* s = style();
    action(kOpenTree)->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
    action(kPrint)->setIcon(letterIcon(QStringLiteral("Pr"), QColor(0x55, 0x55, 0x55)));
    action(kStartupUrl)->setIcon(s->standardIcon(QStyle::SP_DirHomeIcon));
    action(kPreviousTree)->setIcon(s->standardIcon(QStyle::SP_ArrowBack));
    action(kFind)->setIcon(s->standardIcon(QStyle::SP_FileDialogContentsView));
    action(kStop)->setIcon(s->standardIcon(QStyle::SP_BrowserStop));
    static const char* const kLetters[] = {"H", "F", "T", "L", "U"};
    for (int m = 0; m < 5; ++m)
        action(kModeFirst + m)
            ->setIcon(letterIcon(QString::fromLatin1(kLetters[m]), QColor(0x2f, 0x6d, 0xb5)));
    action(kHtmlEditor)->setIcon(letterIcon(QStringLiteral("Ed"), QColor(0x3a, 0x9a, 0x4a)));
    for (int id : {kOpenTree, kPrint}) bar->addAction(action(id));
    bar->addSeparator();
    for (int id : {kStartupUrl, kPreviousTree, kFind, kStop}) bar->addAction(action(id));
    bar->addSeparator();
    for (int m = 0; m < 5; ++m) bar->addAction(action(kModeFirst + m));
    bar->addSeparator();
    action(kServerProperties)->setIcon(letterIcon(QStringLiteral("SP"), QColor(0x8a, 0x3a, 0x3a)));
    action(kImageMapEditor)->setIcon(letterIcon(QStringLiteral("M"), QColor(0x2a, 0x8a, 0x8a)));
    action(kActivity)->setIcon(letterIcon(QStringLiteral("Ac"), QColor(0x1a, 0x6a, 0x3a)));
    action(kIndexing)->setIcon(letterIcon(QStringLiteral("Ix"), QColor(0x6a, 0x4a, 0x7a)));
    action(kWizards)->setIcon(letterIcon(QStringLiteral("W"), QColor(0xc0, 0x8a, 0x1a)));
    bar->addAction(action(kServerProperties));
    bar->addAction(action(kHtmlEditor));
    for (int id : {kImageMapEditor, kActivity, kIndexing, kWizards}) bar->addAction(action(id));
    // Runs after the bar is filled, so it covers the commands added above, and makes the tip from
    // the command's text without the trailing dots. updateToolCommands later replaces the tips of
    // the image map editor and the indexer.
    for (QAction* a : bar->actions())
        if (!a->isSeparator())
            a->setToolTip(talvern::ui::controlName(a->text()).remove(QStringLiteral("...")));
}

// Removes and deletes the entries of the last run before adding the current ones, so opening the
// menu again gives no duplicates.
void MainFrame::fillRecent() {
    for (QAction* a : recent_) {
        fileMenu_->removeAction(a);
        delete a;
    }
    recent_.clear();
    int n = 0;
    for (const std::string& url : RecentFileList()) {
        ++n;
        QString shown = QString::fromStdString(url);
        // Shortens only what is shown: an address of 300 characters becomes its first 253 plus
        // three dots, 256 in all. The object name and the handler keep the full address.
        if (shown.size() > 256) shown = shown.left(253) + QStringLiteral("...");
        // The number serves as the menu key, so the first entry answers to 1. The address is
        // filled in last, so percent signs in it are not taken for place markers.
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(n).arg(shown), fileMenu_);
        a->setObjectName(QString::fromStdString(url));
        connect(a, &QAction::triggered, this, [this, url] { OpenDocumentFile(url); });
        a->setEnabled(!app_.busy());
        fileMenu_->addAction(a);
        recent_ << a;
    }
}

// Walks from the focused widget up through its parents, so focus in a child of a pane counts for
// that pane.
bool MainFrame::linksActive() const {
    // The pane that had the focus last; the link pane when neither has.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget()) {
        if (w == server_) return false;
        if (w == links_) return true;
    }
    return !server_->hasFocus();
}

// The wide test for work under way: building_ covers newTree from the swap until the worker's
// completion, and the two panes add their own work. Either pane may be null while the frame is
// being set up or taken down.
bool MainFrame::working() const {
    return building_ || app_.busy() || (links_ && links_->working()) || (server_ && server_->filling());
}

// Recomputes the command states from scratch, so it can be called at any time after the commands
// are built. It is connected to focus changes, to the link pane's state changes and to the opening
// of the menus.
void MainFrame::updateCommands() {
    const bool busy = working();
    OutlineItem* item = links_ ? links_->selectedItem() : nullptr;
    const bool selected = item != nullptr;
    // A command is enabled only if it also has a handler. An unknown id is passed over.
    const auto set = [this](int id, bool on) {
        if (QAction* a = action(id)) a->setEnabled(on && handled_.count(id));
    };
    for (int id : {kEditLink, kProperties, kBrowserPreview, kOpen, kEditWith, kOpenWith})
        set(id, !busy && selected);
    set(kLinkActivity, !busy && selected && !(item->flags & (kExternal | kNotVerified)));
    set(kExpand, selected && !busy && item->expandable);
    set(kCollapse, selected && !busy && item->expanded);
    for (int m = 0; m < 5; ++m) {
        set(kModeFirst + m, !busy);
        // Checking an action in code emits toggled but not triggered, so this does not call
        // SetDisplayMode again. It also brings the checks in line with a fresh pane after newTree.
        if (links_) action(kModeFirst + m)->setChecked(links_->displayMode() == m);
    }
    set(kRefresh, true);
    set(kStop, true);
    set(kViewFromHere, !busy && selected);
    set(kOpenTree, !busy);
    set(kPreferences, !busy);
    set(kStartupUrl, !busy && selected);
    set(kExit, !busy && selected);
    set(kPrint, !busy && selected);
    set(kPrintPreview, !busy && selected);
    set(kPreviousTree, !app_.state().previous.empty());
    set(kFind, !busy);
    // An empty tree leaves the program's own commands open.
    if (!links_ || !links_->model().rootItem()) {
        set(kStartupUrl, !busy);
        set(kExit, !busy);
    }
}

void MainFrame::updateToolCommands() {
    // The image map editor and the indexer come from outside the suite: a
    // command whose program is not there says so instead of doing nothing.
    // Asked at start and as the menu opens, not at each change of state: it
    // reads the settings, which may be another machine's.
    OutlineItem* item = links_ ? links_->selectedItem() : nullptr;
    // Applies one lookup to both the state and the tip. The name passed in starts the message, so
    // it is written as the beginning of a sentence.
    const auto tool = [this](int id, const Start& start, const QString& what) {
        QAction* a = action(id);
        if (!a) return;
        const bool found = ProgramFound(start);
        a->setEnabled(found && handled_.count(id));
        a->setToolTip(found ? a->text().remove(QLatin1Char('&'))
                            : QStringLiteral("%1 is not installed: there is no program at %2")
                                  .arg(what, QString::fromStdString(ProgramPath(start))));
    };
    tool(kImageMapEditor, linkActions_->mapEditorStart(item ? item->node : nullptr),
         QStringLiteral("The image map editor"));
    tool(kIndexing, linkActions_->indexStart(), QStringLiteral("The indexer"));
}

// Repaints at once instead of waiting for the event loop, so a message shows even if this thread
// is busy right afterwards. An unchanged text costs no repaint.
void MainFrame::SetStatusText(const QString& text) {
    if (status_->text() != text) {
        status_->setText(text);
        status_->repaint();
    }
}

QString MainFrame::statusText() const { return status_->text(); }

// Equips the pane links_ points to at the moment. It runs in the constructor and again after each
// swap in newTree, because menu, keys, signal and callback are tied to the pane and go with the
// old one.
void MainFrame::replaceLinks() {
    // The shortcut menu of the link pane; its commands come with the link
    // actions.
    auto* menu = new QMenu(links_);
    menu->setObjectName(QStringLiteral("Shortcut"));
    for (int id : {kViewFromHere, kBrowserPreview, kLinkActivity}) menu->addAction(action(id));
    menu->addSeparator();
    menu->addAction(action(kEditLink));
    menu->addAction(action(kOpen));
    QMenu* associate = menu->addMenu(QStringLiteral("A&ssociate"));
    associate->addAction(action(kEditWith));
    associate->addAction(action(kOpenWith));
    menu->addSeparator();
    menu->addAction(action(kRefresh));
    menu->addSeparator();
    menu->addAction(action(kProperties));
    menu->setDefaultAction(action(kEditLink));
    connect(menu, &QMenu::aboutToShow, this, &MainFrame::updateCommands);
    links_->outline()->shortcutMenu = menu;
    links_->addAction(action(kExpand));
    links_->addAction(action(kCollapse));
    connect(links_, &LinkTreeView::stateChanged, this, &MainFrame::updateCommands);
    links_->editLink = [this](OutlineItem* item) { linkActions_->EditLink(*item->node); };
}

// Returns without a word while work is under way, and then `then` is dropped, not kept for later.
// An empty address clears the pending one and does not call `then` either.
void MainFrame::OpenDocumentFile(const std::string& url, std::function<void()> then) {
    if (working()) return;
    if (url.empty()) {
        app_.state().pending.reset();
        return;
    }
    // newTree takes no address: it reaches the document through this shared state, so it must be
    // set before the call.
    app_.state().pending = url;
    newTree(std::move(then));
    SetStatusText(QStringLiteral("Ready"));
}

// Swaps the link pane, marks the program busy and hands the loading to the worker. Callers check
// working() first and set the pending address; this method does neither.
void MainFrame::newTree(std::function<void()> then) {
    // The old rows go before their nodes do.
    const bool focused = links_ && linksActive();
    auto* fresh = new LinkTreeView(app_);
    // replaceWidget puts the new pane in the place of the one at index 1 and hands the old one
    // back without a parent, so it has to be deleted here.
    delete splitter_->replaceWidget(1, fresh);
    links_ = fresh;
    replaceLinks();
    if (focused) links_->setFocus();
    // From here on the flag, the shared busy state and the override cursor belong together.
    // Override cursors stack, so each path out must undo this set exactly once: the completion
    // handler, or the branch for a call that was not started.
    building_ = true;
    app_.state().busy = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Only for the message: the pending address, or the buffer when none is pending.
    const QString url = QString::fromStdString(app_.state().pending.value_or(app_.state().buffer));
    SetStatusText(QStringLiteral("Parsing %1...").arg(url));
    updateCommands();
    LinkTreeDocument& doc = app_.document();
    const bool started = app_.worker().call(
        [&doc](const VerifyContext&) { return doc.OnNewDocument() ? 1 : 0; },
        [this, then](int) {
            // The busy state is cleared before the outline is built and before `then` runs. A
            // follow-up such as the search in findCommand tests working() and would otherwise do
            // nothing.
            building_ = false;
            app_.state().busy = false;
            QApplication::restoreOverrideCursor();
            links_->BuildOutline();
            const std::string& title = app_.document().title();
            setWindowTitle(title.empty() ? QStringLiteral("Lorvish")
                                         : QString::fromStdString(title) + QStringLiteral(" - Lorvish"));
            SetStatusText(QStringLiteral("Lorvish"));
            updateCommands();
            // Runs last, when the outline, title and commands already match the new tree.
            if (then) then();
        });
    // No job was taken on, so the busy state is undone here, or the window could neither open
    // another tree nor be closed. `then` is not called on this path.
    if (!started) {
        building_ = false;
        app_.state().busy = false;
        QApplication::restoreOverrideCursor();
        updateCommands();
    }
}

// While the server pane is still filling, OpenDocumentFile would turn the request down, so it is
// put off until the pane reports that it is filled.
void MainFrame::openStartTree(const std::string& commandLineUrl) {
    // The server pane reads its tree on the worker first.
    if (server_->filling()) {
        // The handler needs its own connection to cut it, but that is known only after connect
        // returns, hence the shared holder. Without the disconnect, each later refill of the
        // server pane would open the start tree again.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(server_, &ServerPane::filled, this, [this, once, commandLineUrl] {
            disconnect(*once);
            openStartTree(commandLineUrl);
        });
        return;
    }
    // An address from the command line wins over the home page in the settings. If both are empty,
    // the program starts without a tree.
    std::string url = commandLineUrl;
    if (url.empty()) url = app_.settings().HomePageURL;
    if (!url.empty()) OpenDocumentFile(url);
}

void MainFrame::openTreeCommand() {
    if (working()) return;
    OpenTreeDialog dialog(app_.state().buffer, this);
    // Tested again after the dialog, because its event loop lets other work begin while it is
    // open.
    if (app_.execDialog(dialog) != QDialog::Accepted || working()) return;
    app_.state().pending = app_.state().buffer;
    newTree({});
    SetStatusText(QStringLiteral("Lorvish"));
}

// With no row selected it searches the tree already shown. Otherwise it first opens a tree at the
// selected link, and the search waits for that tree.
void MainFrame::findCommand() {
    if (working()) return;
    OutlineItem* item = links_ ? links_->selectedItem() : nullptr;
    if (!item) {
        if (links_) links_->Find();
        return;
    }
    // The search starts at the selected link as the root of a tree of its own.
    OpenDocumentFile(item->node->GetFullUrl(), [this] {
        if (!working() && links_) links_->Find();
    });
}

void MainFrame::printCommand(bool preview) {
    if (!links_ || working()) return;
    // Declared before the dialogs, so it outlives them: both keep a pointer to it.
    QPrinter printer(QPrinter::HighResolution);
    if (preview) {
        QPrintPreviewDialog dialog(&printer, this);
        // The preview asks for painting again whenever its layout changes, so the handler may run
        // several times and must draw on the printer it is given.
        connect(&dialog, &QPrintPreviewDialog::paintRequested, this,
                [this](QPrinter* p) { links_->print(p); });
        app_.execDialog(dialog);
        return;
    }
    QPrintDialog dialog(&printer, this);
    if (app_.execDialog(dialog) == QDialog::Accepted) links_->print(&printer);
}

void MainFrame::htmlEditor() {
    // The program of the pages' Edit command, started on its own.
    const std::string type = ClassesDefault(".html");
    const std::vector<std::string> words =
        type.empty() ? std::vector<std::string>()
                     : talvern::process::SplitCommandLine(ClassesDefault(type + "\\shell\\edit\\command"));
    if (words.empty()) {
        Say(this, QStringLiteral("HTML Editor"),
            QStringLiteral("No HTML editor is set up: the file type of .html has no Edit command."),
            talvern::ui::Icon::error);
        return;
    }
    Start s;
    // Only the first word, the program, is taken. The arguments are dropped, as they are meant for
    // a document and none is opened here.
    s.program = words[0];
    actions().startTool(s, nullptr, QStringLiteral("HTML Editor"));
}

// Hands the path to the desktop's opener. Folders go straight through, while files in the server's
// temporary folder need a yes first, because what opens is a copy.
void MainFrame::openFile(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) {
        QProcess::startDetached(QStringLiteral("xdg-open"), {path});
        return;
    }
    // Bodies lie in the server's TempDir, relative to its root: a plain
    // "temp" in some other path is no body.
    std::string root, tempDir;
    app_.registry().server.queryString("ServerRoot", root);
    app_.registry().server.queryString("TempDir", tempDir);
    // A relative folder is joined to the server root: "/srv/web" and "temp" give "/srv/web/temp".
    if (!tempDir.empty() && tempDir[0] != '/') tempDir = root + "/" + tempDir;
    // The slash added to the folder keeps the test to whole names, so "/srv/web/temp2/a" is not
    // taken for a file in "/srv/web/temp". The question is also skipped when the folder does not
    // exist.
    if (!tempDir.empty() && QFileInfo(QString::fromStdString(tempDir)).isDir() &&
        path.startsWith(QString::fromStdString(tempDir) + QLatin1Char('/'))) {
        talvern::ui::Prompt p;
        p.caption = QStringLiteral("Open Virtual Document");
        p.text = QStringLiteral("A copy of this virtual document can be opened.\nDo you wish to continue?");
        p.icon = talvern::ui::Icon::question;
        p.buttons = talvern::ui::Buttons::yesNo;
        if (talvern::ui::ask(p, this).answer != talvern::ui::Answer::yes) return;
    }
    QProcess::startDetached(QStringLiteral("xdg-open"), {path});
}

void MainFrame::about() {
    QDialog box(this);
    box.setWindowTitle(QStringLiteral("About Lorvish"));
    talvern::ui::nameControl(&box, QStringLiteral("About Lorvish"));
    auto* layout = new QVBoxLayout(&box);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setPixmap(NamedIcon(QStringLiteral("LORVISH")).pixmap(32, 32));
    row->addWidget(icon);
    auto* version = new QLabel(QStringLiteral("Lorvish 2.0"));
    talvern::ui::nameControl(version, QStringLiteral("Version"));
    row->addWidget(version, 1);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    talvern::ui::fitCaption(&box);
    app_.execDialog(box);
}

void MainFrame::showSplash() {
    // No panel in unattended or scripted runs, where its filter on the application's events and
    // its timed close would have no one to serve.
    if (talvern::ui::unattended() || talvern::ui::scriptRunning()) return;
    auto* s = new Splash(this);
    // A guarded pointer, which turns null by itself when the panel closes and deletes itself.
    splash_ = s;
    s->show();
}

// Runs before the window is first shown. That is why the bar is tested with isHidden at the end:
// isVisible would be false for a bar in a window not yet on screen.
void MainFrame::restorePlacement() {
    const QRect saved = Mapper::windowRect(kMainSection, QRect(0, 0, 640, 440));
    // The size is applied first, as the centring below needs it. For a 640 by 440 window and an
    // available area of 1920 by 1080 at the origin, the centre (959, 539) less (320, 220) puts the
    // corner at (639, 319).
    resize(Mapper::fitToScreen(saved).size());
    // A saved Left of 0 means no placement yet: the window is centred.
    if (saved.left() != 0) {
        setGeometry(Mapper::fitToScreen(saved));
    } else if (QScreen* screen = QApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    winreg::Key key;
    std::vector<winreg::BYTE> bars;
    // The bar layout is restored only if both the key and the value can be read; otherwise the
    // bars stay as buildToolBar left them.
    if (key.open(winreg::HKEY_CURRENT_USER, std::string(kProfileKey) + "\\" + kMainSection) ==
            winreg::ERROR_SUCCESS &&
        key.query("Bars", bars) == winreg::ERROR_SUCCESS)
        restoreState(
            QByteArray(reinterpret_cast<const char*>(bars.data()), static_cast<qsizetype>(bars.size())));
    // The View menu's check follows a bar that was hidden when the window closed.
    if (const auto* bar = findChild<QToolBar*>(QStringLiteral("Toolbar")))
        action(kToolbar)->setChecked(!bar->isHidden());
}

// Writes what restorePlacement reads. A minimized, maximized or full-screen window saves nothing,
// neither rectangle nor bars, so the last normal placement stays in the profile.
void MainFrame::savePlacement() {
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    Mapper::saveWindowRect(kMainSection, *this);
    winreg::Key key;
    if (key.create(winreg::HKEY_CURRENT_USER, std::string(kProfileKey) + "\\" + kMainSection) ==
        winreg::ERROR_SUCCESS) {
        const QByteArray bars = saveState();
        key.set("Bars", winreg::REG_BINARY, bars.constData(), static_cast<std::size_t>(bars.size()));
    }
}

// Exit in the File menu calls close() and so comes through here too. The wait has to end before
// working() is asked, and the placement is saved only when the window really closes.
void MainFrame::closeEvent(QCloseEvent* e) {
    // A wait on the store ends; a tree, an expansion or a search under way
    // keeps the window open.
    server_->EndWait();
    if (working()) {
        e->ignore();
        return;
    }
    savePlacement();
    e->accept();
}

}  // namespace lorvish
