// The main window: tool bar, status line and the splitter with the server
// pane on the left and the link tree on the right; its commands, their
// states, and the placement kept in the profile.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

class QAction;
class QLabel;
class QMenu;
class QSplitter;
class QTreeView;

namespace lorvish {

class Mapper;
class LinkTreeView;
class LinkActions;
class ServerPane;
struct OutlineItem;

// Command ids of the menus, tool bar and keys.
enum Command : int {
    kEditLink = 32853,
    kProperties = 32771,
    kExpand = 32782,
    kCollapse = 32783,
    kModeFirst = 32777,  // up to 32781
    kFindDialog = 32784,
    kBrowserPreview = 32767,
    kRefresh = 32793,
    kStop = 32794,
    kViewFromHere = 32826,
    kLinkActivity = 32833,
    kOpen = 32843,
    kEditWith = 32842,
    kOpenWith = 32841,
    kServerProperties = 32788,
    kIndexing = 32790,
    kImageMapEditor = 32791,
    kActivity = 32802,
    kWizards = 32792,
    kOpenTree = 57600,
    kPreferences = 32801,
    kStartupUrl = 32844,
    kExit = 57665,
    kPrint = 57607,
    kPrintPreview = 57609,
    kPreviousTree = 32846,
    kFind = 32866,
    kHtmlEditor = 32840,
    kToolbar = 59392,
    kStatusBar = 59393,
    kAbout = 57664,
};

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit MainFrame(Mapper& app);
    ~MainFrame() override;

    QAction* action(int id) const;
    LinkTreeView* links() const { return links_; }
    ServerPane* server() const { return server_; }
    LinkActions& actions() { return *linkActions_; }
    QSplitter* splitter() const { return splitter_; }

    // A new tree at `url` (OpenDocumentFile); `then` runs once it is shown.
    // Nothing while busy.
    void OpenDocumentFile(const std::string& url, std::function<void()> then = {});
    // Builds the tree the program starts with, if any.
    void openStartTree(const std::string& commandLineUrl);
    // True while a tree is built or the link pane works.
    bool working() const;
    void SetStatusText(const QString& text);
    QString statusText() const;
    // Whether the link pane is the active one.
    bool linksActive() const;
    // Shows the start-up panel.
    void showSplash();

public slots:
    void findCommand();
    void openFile(const QString& path);
    void updateToolCommands();
    void updateCommands();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    QAction* add(int id, const QString& text, std::function<void()> handler, const QKeySequence& key = {});
    void buildMenus();
    // buildMenus' steps: the commands by the menu they first appear in, the
    // pane-only keys, then the menu bar itself.
    void addFileCommands();
    void addViewCommands();
    void addLinkCommands();
    void addToolCommands();
    void addPaneKeys();
    void buildMenuBar();
    void buildToolBar();
    void restorePlacement();
    void savePlacement();
    void newTree(std::function<void()> then);
    void replaceLinks();
    void openTreeCommand();
    void printCommand(bool preview);
    void htmlEditor();
    void about();
    void fillRecent();

    Mapper& app_;
    QSplitter* splitter_ = nullptr;
    ServerPane* server_ = nullptr;
    std::unique_ptr<LinkActions> linkActions_;
    LinkTreeView* links_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QList<QAction*> recent_;
    std::map<int, QAction*> actions_;
    std::set<int> handled_;  // commands with a handler
    QLabel* status_ = nullptr;
    bool building_ = false;
    QPointer<QWidget> splash_;
};

}  // namespace lorvish
