// TfMain, the editor's only frame window: menus, bars, panes and the status
// bar, the caption and status texts, the grouped enabling of commands, the
// word-wrap and colour-coding switches, and where a second start's file or
// the validator's results arrive.
#pragma once

#include "editor/core/core/tag_actions.h"

#include <QFutureWatcher>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <span>

#include "editor/core/core/browsers.h"
#include "editor/core/core/editor_base.h"

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QPrinter;
class QProgressBar;
class QRubberBand;
class QSplitter;
class QTabWidget;
class QTextBrowser;
class QVBoxLayout;
class QToolBar;
class QTreeView;
class QUrl;
class QWidget;

namespace talvern::ui {
class SingleInstance;
}

namespace pennwick {

struct CommandLine;
class TfSearchDialog;
class TfExtendedSearch;
struct ReplaceOptions;
class TqvDirList;
class TqvRuler;
class TqvDriveCombo;
class TqvFileView;
class TqvScriptTree;
class TqvHTMLViewer;
struct SettingsValues;
class TqvBrowserControl;
class TqvHTMLEditor;
class TqvHTMLEditorTab;
class TagLaunchers;
class TPrntProgDlg;
class TqvBrowserControl;
class TfTagList;
class TfFolio;
class TqvProjectTree;
struct BarButton;

// A splitter drag: the line follows the mouse as a rubber band and the
// pane's size changes only when the drag ends with apply.
class TSplitControl {
public:
    explicit TSplitControl(QWidget* form) : form_(form) {}
    ~TSplitControl();
    bool IsSplitting() const { return panel_ != nullptr; }
    void BeginSplit(QWidget* panel, QWidget* control);
    // In the panel's own coordinates.
    void MoveSplit(int x, int y);
    void EndSplit(bool apply);
    bool Horizontal() const { return horizontal_; }
    int Position() const { return position_; }

private:
    void draw();

    QWidget* form_;
    QWidget* panel_ = nullptr;
    QWidget* control_ = nullptr;
    QRubberBand* line_ = nullptr;
    bool horizontal_ = false;
    int position_ = 0;
};

// The settings the window reads as it is made and in its post-create set-up.
struct MainSettings {
    bool fileListEnabled = true;
    bool resetDirOnOpen = true;
    bool allowCustomMenuShortcuts = false;
    QString defaultExtension = QStringLiteral("html");
    int filterIndex = 2;
    bool reloadPromptOnChange = false;
    bool showTips = true;
    QString defaultMapFrom, defaultMapTo, userGuideIndex;
    bool useMSIE = false, useInternalHTMLHelp = true, useMSIEForHelp = false;
    bool singleClickOpensFolders = true;
    QString thumbnailDir;
    bool spellSkipTags = true, readOnlyWarning = false, autoFillHREF = true;
    QString documentTemplate;
    bool useLogicalTags = false, multimediaFormat = false, siteDirector = false, saveAsUnix = false;
    QString externalHTMLHelp;
    bool lowerCaseFiles = false, closeParagraphTags = false, printLineNumbers = true;
    QString htmlibTopicFile;
    int browserLaunchSetting = 0;
    int projectTreeDisplayType = 0;
};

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

    // A second start's hand-over (the files it was given, absolute paths,
    // see HandOverText): the window comes forward and the files are opened,
    // unless a modal window is up, which comes forward instead. Returns once
    // it is handled.
    void ReceiveCommandLine(const QString& text);
    // The validator's result file: taken only while one is awaited.
    void ReceiveValidatorResults(const QString& path);

    QAction* action(const QString& objectName) const;
    const MainSettings& Settings() const { return settings_; }
    MainSettings& Settings() { return settings_; }
    QString OpenDialogFilter() const { return openFilter_; }

    // ---- documents ----
    enum OpenFlag { FollowFolder = 1, MoreToCome = 2 };
    void NewDocument(const QString& templateFile = QString());
    void OpenDocument(const QString& file = QString(), int flags = 0, const QString& project = QString());
    void InsertDocument(const QString& file = QString());
    bool SaveActiveDocument();
    bool SaveActiveDocumentAs();
    bool SaveActiveDocumentUnix(const QString& file = QString());
    void SaveAllDocuments();
    // Checks the active document, or every one in turn, with the window locked.
    void SpellCheck(bool allDocuments);
    bool SpellChecking() const { return spellChecking_; }
    // Starts the validator on a copy of the active document; its results
    // come back through ReceiveValidatorResults.
    void ValidateDocument();
    // Prints the active document's lines with a heading and page footers, off
    // the window thread, with the progress window; printFinished follows.
    void PrintDocument(std::unique_ptr<QPrinter> printer, const QString& title, bool lineNumbers);
    bool PrintJobRunning() const { return printJob_ != nullptr; }
    void WaitForPrintJob();
    // The progress window of the running job (DONE: it goes).
    void ShowPrintProgress(const QString& status, const QString& title, int page, bool done);
    void ShowValidatorResults(const QString& file);
    void CloseValidatorOutput();
    void GoToValidatorLine();
    // The results file the started validator was told to write.
    QString AwaitedValidatorResults() const { return awaitedResults_; }
    // The validator program (tests); empty: the one beside the program.
    void SetValidatorProgram(const QString& path) { validatorProgram_ = path; }
    void CloseActiveDocument();
    void AppOnActivate();
    bool ConfirmSaveActive();
    bool CloseAllDocuments();
    // Opens every listed document of the project that still exists; false
    // when it lists none or closing the open ones was cancelled.
    bool OpenProject(const QString& projectFile);
    void UpdateForActiveDocument();

    // ---- recently used files and typed URLs ----
    void LoadRecentFiles();
    void SaveRecentFiles();
    void AddRecentFile(const QString& file);
    void UpdateRecentMenu();
    const QStringList& RecentFiles() const { return recent_; }
    QStringList GetURLChoices() const;
    void AddURLHistory(const QString& url);

    // ---- the file pane ----
    TqvFileView* FileList() const { return fileList_; }
    QString CurrentFolder() const;
    void ShowFolderInPanes(const QString& path);
    void FillFileList(const QString& folder);
    void SetFileListEnabled(bool on);
    // The file pane's shortcut menu as it opens.
    void FilePopupOpening();
    void FileEdit();
    // A double click on a file row: documents open, media and shortcuts go to their tag dialog.
    void FileDoubleClick(const QString& path);
    void FileCopy();
    void FileDelete();
    void FileProperties();

    // ---- edit and selection commands ----
    void ConvertSelectedLines(int kind);  // a LineConversion
    // Each asks its question first; Cancel changes nothing.
    void ConvertLinesToTable();
    void ConvertTagCaseOfDocument();
    void StripOuterTagsOfSelection();
    void SelectionCase(bool upper);
    void StripAllTagsOfDocument();
    void ReplaceSlashes();
    void GotoLine();
    void EditTagAtCaret();
    void EditTagFromPopup();
    // The image an IMG tag at the caret names, or the document an anchor links to.
    void EditLinkedFile(bool anchor);
    void ReloadActive();
    // The editor's shortcut menu as it opens at a point of the editor's viewport.
    void EditPopupOpening(const QPoint& viewportPos);
    // The Edit menu as it opens.
    void EditMenuOpening();
    // The Find and Replace boxes, made on first use.
    TfSearchDialog* FindDialog();
    TfSearchDialog* ReplaceDialog();

    // ---- the tag palette's pages ----
    void SetupTagPalette();
    // The Paragraph button's end tag follows CloseParagraphTags.
    void UpdateParagraphButton();
    // The palette pop-up's item of that caption: shows or hides its page.
    void TogglePalettePage(const QString& caption);
    void PalettePopupOpening();

    // ---- the Edit and Browse pages ----
    bool Browsing() const;
    void ToggleEditBrowse();
    // What a page change does: the Edit page back to editing, the Browse
    // page previewing the active document.
    void pgHTMLChange();
    void BrowseActiveDocument();
    void SetUseBrowserControl(bool on);
    bool CreateInternalViewer();
    bool CreateBrowserControl();
    void PreviewInBrowserControl();
    // A link clicked in the internal viewer.
    void HotSpotClick(const QUrl& link);
    // Opens the page the browser view shows as a document.
    void EditThisPage();
    TqvHTMLViewer* InternalViewer() const { return viewer_; }
    TqvBrowserControl* BrowserControl() const { return browser_; }

    // ---- the settings dialog ----
    // Runs it on that page (2 Files, 3 Editor, 4 Internal Browser, 5 External
    // Browser, 6 SpeedBar, else General); OK writes and applies what changed.
    void ShowSettings(int page = 0);
    SettingsValues CurrentSettingsValues() const;
    void ApplySettings(const SettingsValues& before, const SettingsValues& after, bool browserListChanged);

    // ---- outside browsers ----
    QList<TExternalBrowserInfo>& Browsers() { return browsers_; }
    // Shows the active document in that browser; SETTING 0 asks to save, 1
    // saves, 2 shows a temporary copy.
    bool LaunchBrowser(const QString& location, bool useDDE, int setting);
    void BrowseExternal();
    void BrowserPopupOpening();
    void BrowserItemClicked(const QString& name);

    // ---- bars, panes and placement ----
    void SetStatusBarVisible(bool on);
    void SetColorBarVisible(bool on);
    void SetCustomToolbarVisible(bool on);
    void SetSecondaryToolbarVisible(bool on);
    void SetSpecialCharVisible(bool on);
    void SetToolbarLayout(int layout);
    void SetDocListVisible(bool on);
    void SetRulersVisible(bool on);
    // Shows or hides the tag list window; its close button hides it through here.
    void SetTagListVisible(bool on);
    TfTagList* TagList();
    // The style list of the palette, from the saved styles.
    void RefillStyleList();
    // The same for the siteDirector variables window.
    void SetFolioVisible(bool on);
    TfFolio* Folio();
    void SetMainToolbarVisible(bool on);
    void SetSpeedbarVisible(bool on);
    void ArrangeToolbars();
    void SetFullScreen(bool on);
    bool FullScreen() const { return fullScreen_; }
    void SaveWindowPlacement();
    void RestoreWindowPlacement();
    void CreateRulers();
    void ShowProgress(const QString& caption);
    void SetProgress(int position);
    void HideProgress();
    bool UsesLargeFonts() const;
    int ToolbarLayout() const { return toolbarLayout_; }
    TSplitControl& DocListSplit() { return *docListSplit_; }
    TSplitControl& DirListSplit() { return *dirListSplit_; }

    // ---- new documents, web pages, document windows and tools ----
    // "New HTML Document": a template or a blank document.
    void NewFromTemplate();
    // URL: the address to show first (empty: "http://").
    void OpenFromWeb(const QString& url = QString());
    void ShowCurrentDocuments();
    void ShowDocumentWeight(const QString& file);
    void ActiveDocumentWeight();
    void PublishActiveDocument();
    void PublishSelectedFiles();
    void ShowTips();
    void ShowAbout();
    // The thumbnail browser over that folder's images.
    void ShowThumbnails(const QString& folder);
    void VerifyActiveDocumentLinks();
    // A file of the panes; a change to it offers to reload its open tab.
    void VerifyFileLinks(const QString& file);
    // The "Apps" page's bar, made once; true when it exists.
    bool CreateLauncherBar();
    void AppButtonClick(int index, const QString& appFilename, const QString& commandLine);
    // The script reference panel, made hidden on first use.
    TqvScriptTree* ScriptTree();
    void ToggleScriptTree();

    // ---- the HTML help library ----
    // Makes the pane's viewer and reads the topic file; false when the file
    // is missing or the viewer was already there.
    bool CreateHelpPane();
    // The keyword's page; empty: the contents; "RESOURCES": the resources.
    void ShowHelpTopic(const QString& keyword);
    void SetHTMLibVisible(bool on);
    bool HTMLibVisible() const;
    void ReleaseHelpPane();
    // Hides the pane when it shows.
    void CloseHTMLibPane();
    // After the settings changed the help choices (their values before).
    void HelpSettingsApplied(bool internalBefore, bool browserBefore);
    // F2: the reference page of the tag at the caret, or the outside help file.
    void HelpLookup();
    void HelpButtonClicked();
    void HelpLinkClicked(const QUrl& url);

    // ---- tag dialogs ----
    // A tag button's or drop-down entry's action; the tag under the caret.
    void PerformTagAction(TqvAction action, const QString& tagStart, const QString& tagEnd, bool reCase);
    void RunDialogForTag(const QString& tagText);
    TagLaunchers& Launchers();

    // ---- tag insertion ----
    // The controls the insertion commands need on the palette's pages.
    void SetupInsertControls();
    // The character bar's 86 buttons, once a run.
    void BuildCharacterButtons();
    void SpecialCharButtonClick(const QString& tagStart);
    void RunReplaceExtChars();
    // Hides the quick table picker (and the object tree, once it exists).
    void HidePopupPanels();
    void QuickTableClick();
    QWidget* QuickTablePicker() const { return tableSizer_; }
    void TableSizerCellSelect(int rows, int columns);
    void TagListInsert();
    // A colour cell of the colour bar: 0..15, named or custom.
    void ColorCellClick(int cell, bool custom);
    void DefineCustomColors();
    void RefreshCustomColors();
    void ListButtonItemClick(TqvAction action, const QString& tagStart, const QString& tagEnd,
                             const QString& fileName);
    void InsertStyleSheetLink(const QString& file);
    void InsertInclude(bool asp);
    // A tag for FILE by its kind, through its dialog when SHOW.
    void InsertTagForFile(const QString& file, bool show);
    void InsertTagForSelectedFile();
    // Files dropped from a file manager.
    void DropShellFiles(const QStringList& files);
    // Files dragged from the file pane, dropped at that place of the editor;
    // a document from the project tree becomes a link.
    void DropPaneFiles(const QStringList& files, TextPos at, bool fromProject = false);

    // ---- extended find and replace ----
    TfExtendedSearch* ExtendedFindDialog();
    TfExtendedSearch* ExtendedReplaceDialog();
    void RunExtendedFind();
    void RunExtendedReplace();
    // Whether a run over files goes on; Stop ends it after the current file.
    bool ExtendedRunBusy() const { return fileRun_ != nullptr; }
    void StopExtendedRun();

    // ---- the panes ----
    void RenameSelectedFile();
    // The end of a caption edit: false when the caption goes back.
    bool RenameFileRow(int row, const QString& newName);
    void MoveSelectedFiles();
    // An open document whose file was renamed or moved in the file list
    // follows it, so its next save goes to the file where it now is.
    void FollowMovedFile(const QString& from, const QString& to);
    void NewFolder();
    void RefreshFolders();
    void ExploreFolder();
    // The drive pop-up's "Connect network drive..." and "Disconnect network drive...".
    void ConnectNetworkDrive();
    void DisconnectNetworkDrive();
    void LayoutCustomToolbar();

signals:
    // A find or replace over files has ended (also when stopped or refused).
    void extendedRunFinished();
    // The document and project opening of the later commands connect here.
    void openDocumentRequested(const QString& path);
    void openProjectRequested(const QString& path);
    void printFinished();
    // "Edit this page" on a page that maps to no local file.
    void openFromWebRequested(const QString& url);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void readCreateSettings();
    // The window with its frame made to lie whole on its screen.
    void keepWholeOnScreen();
    void readAfterCreateSettings();
    // Runs `f` when the action of that object name is triggered, if the
    // window has one.
    void onTriggered(const char* objectName, std::function<void()> f);
    void connectFileCommands();
    void connectLayoutCommands();
    void connectEditCommands();
    // connectEditCommands' steps.
    void connectSelectionCommands();
    void connectMenuPopups();
    void connectFindCommands();
    void connectTagCommands();
    void connectEditorCommands();
    void connectToolCommands();
    void connectValidatorCommands();
    void connectPrintCommands();
    void connectPreviewCommands();
    void connectSettingsCommands();
    // ApplySettings' steps, one a group of the dialog.
    void applyGeneralSettings(const SettingsValues& v);
    void applyTemplateSetting(const SettingsValues& v);
    void applyLinkSourceSettings(const SettingsValues& v);
    void applyHelpSettings(const SettingsValues& v);
    void applyInternalBrowserSettings(const SettingsValues& v);
    void applyBrowserLaunchSetting(const SettingsValues& v);
    void applyExtensionSettings(const SettingsValues& v);
    void applyDefaultExtensionSetting(const SettingsValues& v);
    void applyBackColorSetting(const SettingsValues& v);
    void applyForeColorSetting(const SettingsValues& v);
    void applyTabSizeSetting(const SettingsValues& v);
    void applyEditorSettings(const SettingsValues& v);
    void applySpeedBarSettings(const SettingsValues& v);
    void applyMappingSettings(const SettingsValues& v);
    QTabWidget* pages() const;
    void connectNetCommands();
    void connectHelpCommands();
    QWidget* buildHelpPane();
    void layoutHelpButtons();
    bool helpSplitterEvent(QEvent* event);
    void showHelpPage(const QUrl& page);
    bool runVerifier(const QString& file);
    // A document on disk before a command reads it: saved when untitled,
    // else the save question.
    bool saveActiveFirst();
    QTreeView* validatorView() const;
    int validatorRowLine() const;
    bool splitterEvent(QWidget* panel, QEvent* event);
    void pnlDocListResize();
    int findOpenTab(const QString& file) const;
    void addFileRowIfMissing(const QString& file);
    bool askOverwrite(const QString& file);
    void buildMenus();
    void buildBars();
    // buildBars' steps.
    void buildMainBar();
    void buildSpeedBar();
    void buildCustomBar();
    void buildColorBar();
    void buildSecondaryBar();
    // Pictures with the hints as tooltips: the hints as texts would need
    // twice the room the bar has.
    void addButtons(QToolBar* bar, std::span<const BarButton> buttons);
    void buildPanes();
    // buildPanes' steps.
    void buildDocList();
    QWidget* buildFilesPane();
    void hookProjectTree(TqvProjectTree& tree);
    QTabWidget* buildEditPages();
    void buildSpecialChars();
    void buildStatus();
    QAction* button(QToolBar* bar, const QString& hint, const QString& name);
    void openHandedOver(const QString& path);
    void connectInsertCommands();
    void connectSearchCommands();
    struct FileRun;
    void runOffThread(const QString& caption, std::function<void(FileRun&)> work, std::function<void()> then);
    void prepareExtendedDialog(TfExtendedSearch& dialog);
    void findInFiles(const QString& folder, bool deep, const QStringList& listed, const QString& text,
                     bool matchCase);
    void replaceInFiles(const QStringList& files, const QString& find, const QString& replacement,
                        const ReplaceOptions& options);
    std::shared_ptr<FileRun> fileRun_;
    TfExtendedSearch* extFind_ = nullptr;
    TfExtendedSearch* extReplace_ = nullptr;
    void connectPaneCommands();
    QString insertBaseFolder() const;

    std::shared_ptr<TagLaunchers> launchers_;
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
    bool tagListVisible_ = false;
    TfTagList* tagList_ = nullptr;
    bool folioVisible_ = false;
    TfFolio* folio_ = nullptr;
    bool mainToolbarVisible_ = true;
    bool speedbarVisible_ = true;
    int toolbarLayout_ = 0;
    QString activeFileName_;
    QString openFolder_;
    QString saveFolder_;
    QString openFilter_;
    MainSettings settings_;
    QStringList recent_;
    QList<TExternalBrowserInfo> browsers_;
    bool savedColorBar_ = false, savedDocList_ = false, savedStatusBar_ = false, savedSecondary_ = false,
         savedCustom_ = false, savedSpecialChar_ = false, savedMaximized_ = false;
    bool activating_ = false;
    bool spellChecking_ = false;
    QString awaitedResults_, validatorCopy_, validatorProgram_;
    std::unique_ptr<TSplitControl> docListSplit_, dirListSplit_, helpPaneSplit_;

    TqvHTMLViewer* viewer_ = nullptr;
    TqvBrowserControl* browser_ = nullptr;
    bool browserLoaded_ = false;
    QWidget* tableSizer_ = nullptr;
    bool characterButtonsBuilt_ = false;
    TfSearchDialog* findDialog_ = nullptr;
    TfSearchDialog* replaceDialog_ = nullptr;
    bool searchOnce(TfSearchDialog* dialog);
    QWidget* header_ = nullptr;
    QWidget* mainBar_ = nullptr;
    QFrame* bevel_ = nullptr;
    QWidget* docList_ = nullptr;
    QWidget* splitHorz_ = nullptr;
    QWidget* splitVert_ = nullptr;
    QWidget* special_ = nullptr;
    QWidget* rulerHorz_ = nullptr;
    QWidget* rulerVert_ = nullptr;
    TqvRuler* rulers_[2] = {};
    TqvDriveCombo* drives_ = nullptr;
    TqvDirList* dirList_ = nullptr;
    QComboBox* filter_ = nullptr;
    TqvFileView* fileList_ = nullptr;
    QLabel* progressLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;

    QToolBar* mainUpper_ = nullptr;
    QToolBar* mainLower_ = nullptr;
    QWidget* speedBar_ = nullptr;
    QToolBar* custom_ = nullptr;
    QToolBar* colorBar_ = nullptr;
    QToolBar* secondary_ = nullptr;
    QTabWidget* palette_ = nullptr;
    TqvHTMLEditorTab* tabHost_ = nullptr;
    QLabel* statusPanel_[3] = {};
    QList<QMenu*> groupedMenus_;
    QList<QAction*> groupedButtons_;
    QPointer<talvern::ui::SingleInstance> messageWindow_;
    QWidget* htmlib_ = nullptr;
    QWidget* splitHTMLib_ = nullptr;
    QWidget* htmlibButtons_ = nullptr;
    QVBoxLayout* htmlibLayout_ = nullptr;
    QTextBrowser* htmlibViewer_ = nullptr;
    TqvBrowserControl* htmlibBrowser_ = nullptr;
    QStringList helpTopics_;
    bool helpLoaded_ = false;
    QFutureWatcher<QString>* printJob_ = nullptr;
    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<TPrntProgDlg> printProgress_;
};

}  // namespace pennwick
