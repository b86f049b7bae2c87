// TfMain, the editor's only frame window: menus, bars, panes and the status
// bar, the caption and status texts, the grouped enabling of commands, the
// word-wrap and colour-coding switches, and where a second start's file or
// the validator's results arrive.
#pragma once

#include <QMainWindow>
#include <QPointer>

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class QWidget;

namespace talvern::ui {
class SingleInstance;
}

namespace pennwick {

struct CommandLine;
class TqvHTMLEditor;
class TqvHTMLEditorTab;

class TfMain : public QMainWindow {
    Q_OBJECT
public:
    explicit TfMain(QWidget* parent = nullptr);
    ~TfMain() override;

    // The editor of the current tab; there is always one.
    TqvHTMLEditor* ActiveEditor() const;
    TqvHTMLEditorTab* TabHost() const { return tabHost_; }
    // The active document's file name, empty for an untitled one.
    QString ActiveFileName() const { return activeFileName_; }

    // Interprets the command line, shows the window and marks start-up done.
    void InterpretCommandLine(const CommandLine& line);
    // The post-create set-up, once every start-up form exists. The window
    // takes the listening single-instance channel, when there is one, and
    // handles its messages from then on until it is destroyed.
    void AfterCreate(talvern::ui::SingleInstance* channel = nullptr);
    bool StartupDone() const { return startupDone_; }
    // The folder the open dialog starts in.
    QString OpenDialogFolder() const { return openFolder_; }

    void UpdateCaption();
    void ShowStatusText(const QString& text = QString());
    QString StatusText() const;
    void SetSaveEnabled(bool on);
    void EnableCommands(bool on);
    void SetWordWrap(bool on);
    bool WordWrapOn() const { return wordWrapOn_; }
    void SetColorCoding(bool on);
    void UpdateColorCodingCheck();

    // A second start's hand-over (the text it was given, an absolute path):
    // the window comes forward and the file is opened, unless a modal window
    // is up, which comes forward instead. Returns once it is handled.
    void ReceiveCommandLine(const QString& path);
    // The validator's result file: taken only while one is awaited.
    void ReceiveValidatorResults(const QString& path);

    QAction* action(const QString& objectName) const;

signals:
    // The document and project opening of the later commands connect here.
    void openDocumentRequested(const QString& path);
    void openProjectRequested(const QString& path);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildBars();
    void buildPanes();
    void buildStatus();
    QAction* button(QToolBar* bar, const QString& hint, const QString& name);
    void openHandedOver(const QString& path);

    bool startupDone_ = false;
    bool wordWrapOn_ = false;
    bool statusBarVisible_ = true;
    bool colorBarVisible_ = true;
    bool customToolbarVisible_ = true;
    bool secondaryToolbarVisible_ = true;
    bool specialCharVisible_ = true;
    bool fileListEnabled_ = true;
    bool fullScreen_ = false;
    bool docListVisible_ = true;
    bool rulersVisible_ = false;
    bool mainToolbarVisible_ = true;
    bool speedbarVisible_ = true;
    int toolbarLayout_ = 0;
    QString activeFileName_;
    QString openFolder_;

    QToolBar* mainUpper_ = nullptr;
    QToolBar* mainLower_ = nullptr;
    QToolBar* speedBar_ = nullptr;
    QToolBar* custom_ = nullptr;
    QToolBar* colorBar_ = nullptr;
    QToolBar* secondary_ = nullptr;
    QTabWidget* palette_ = nullptr;
    TqvHTMLEditorTab* tabHost_ = nullptr;
    QLabel* statusPanel_[3] = {};
    QList<QMenu*> groupedMenus_;
    QList<QAction*> groupedButtons_;
    QPointer<talvern::ui::SingleInstance> messageWindow_;
};

}  // namespace pennwick
