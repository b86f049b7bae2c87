// TfMain's settings at start, its bars and panes, the tool-bar layout, full
// screen, the window's placement and the splitter drags.
#include "editor/core/controls/app_box.h"
#include "editor/core/controls/folders.h"
#include "editor/core/controls/rulers.h"
#include "editor/core/controls/tag_buttons.h"
#include "editor/core/core/colors.h"
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/file_info.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/notice.h"
#include "editor/dialogs/ui/folio_window.h"
#include "editor/dialogs/ui/tag_list_window.h"

#include "platform/ui/placement.h"
#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QRubberBand>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <algorithm>

namespace pennwick {

namespace {

const QString kDocList = kRootKey + QStringLiteral("\\DocumentList");
const QString kToolbars = kRootKey + QStringLiteral("\\Toolbars");
const QString kMainForm = kRootKey + QStringLiteral("\\MainForm");
const QString kColorKey = kRootKey + QStringLiteral("\\ColorCoding");

QString s(const char* text) { return QString::fromUtf8(text); }

// A stored colour number holds red in its lowest byte.

void setChecked(const TfMain* w, const char* name, bool on) {
    // The action is made checkable first, as a plain one would show no mark. setChecked does not
    // emit triggered(), so ticking a mark from code does not run the command again. A name without
    // an action is passed over.
    if (QAction* a = w->action(s(name))) {
        a->setCheckable(true);
        a->setChecked(on);
    }
}

}  // namespace

// ---- TSplitControl ----

TSplitControl::~TSplitControl() { delete line_; }

// Starts a drag: panel is the splitter strip, control the pane it resizes. MoveSplit then moves a
// line only, and the pane keeps its size until EndSplit, so the layout is not worked out anew at
// each mouse move.
void TSplitControl::BeginSplit(QWidget* panel, QWidget* control) {
    panel_ = panel;
    control_ = control;
    // The strip is thin and the mouse soon leaves it; the grab keeps moves and the release coming
    // here. EndSplit gives it back.
    panel->grabMouse();
    // A strip wider than it is high is dragged up and down, so position_ is a y value; otherwise
    // it is an x value.
    horizontal_ = panel->width() > panel->height();
    // Starting at the panel's own edge, a release without a move changes nothing.
    position_ = 0;
    // Made at the first drag and reused by later ones.
    if (!line_) line_ = new QRubberBand(QRubberBand::Line, form_);
    draw();
    line_->show();
}

void TSplitControl::draw() {
    if (!panel_ || !line_) return;
    // position_ is measured from the strip's own edge, but the line is a child of the form, hence
    // the mapping before it is placed.
    const QPoint at = horizontal_ ? QPoint(0, position_) : QPoint(position_, 0);
    const QPoint topLeft = panel_->mapTo(form_, at);
    line_->setGeometry(horizontal_ ? QRect(topLeft, QSize(panel_->width(), panel_->height()))
                                   : QRect(topLeft, QSize(panel_->width(), panel_->height())));
    line_->raise();
}

void TSplitControl::MoveSplit(int x, int y) {
    // Keeps just the coordinate across the strip; movement along it has no effect.
    position_ = horizontal_ ? y : x;
    draw();
}

void TSplitControl::EndSplit(bool apply) {
    // panel_ is null outside a drag, so a second call, or one without a BeginSplit, does nothing.
    if (!panel_) return;
    if (line_) line_->hide();
    const QPoint inPanel = horizontal_ ? QPoint(0, position_) : QPoint(position_, 0);
    // Worked out while panel_ is still set. Seen from the control's own corner, the line's place
    // is the new size: for a pane 138 wide with the strip at its right edge, a drag of 20 to the
    // right gives 158.
    const QPoint inControl = control_->mapFrom(form_, panel_->mapTo(form_, inPanel));
    panel_->releaseMouse();
    panel_ = nullptr;
    if (apply) {
        // The line may end up before the control's own edge, which gives a negative value; a fixed
        // size must not go below 0.
        if (horizontal_)
            control_->setFixedHeight(qMax(0, inControl.y()));
        else
            control_->setFixedWidth(qMax(0, inControl.x()));
    }
}

bool TfMain::splitterEvent(QWidget* panel, QEvent* event) {
    // In spite of its name, splitHorz_ changes the width of the document list. Any other strip
    // passed in is taken for the one that changes the height of the folder list.
    const bool docList = panel == splitHorz_;
    // Events reach the filter while the panes are still being built.
    TSplitControl* control = docList ? docListSplit_.get() : dirListSplit_.get();
    auto* me = dynamic_cast<QMouseEvent*>(event);
    // Returning false lets the event go on to the strip as usual; true further down means it has
    // been dealt with.
    if (!control || !me) return false;
    TSplitControl& split = *control;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
            // A drag starts with the left button alone and no modifier key. Other presses are
            // swallowed without effect.
            if (me->button() == Qt::LeftButton && me->buttons() == Qt::LeftButton &&
                me->modifiers() == Qt::NoModifier)
                split.BeginSplit(panel, docList ? docList_ : static_cast<QWidget*>(dirList_));
            return true;
        case QEvent::MouseMove: {
            // Moves can arrive with no button down, and they must not shift a line that is not on
            // show.
            if (!split.IsSplitting()) return true;
            const QPoint p = me->position().toPoint();
            // Bounds in the pane's parent: the splitter's own place plus the mouse.
            const int at = docList ? panel->x() + p.x() : panel->y() + p.y();
            // Outside the bounds the line stays at its last allowed place, and the release uses
            // that place. With the strip at x 138, a mouse 20 to the right gives 158 and is
            // accepted; 110 to the left gives 28, below 40, and is ignored.
            const bool inside = docList ? (at >= 40 && at <= 600) : (at >= 30 && at <= 300);
            if (inside) split.MoveSplit(p.x(), p.y());
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (split.IsSplitting()) {
                split.EndSplit(true);
                pnlDocListResize();
            }
            return true;
        default:
            return false;
    }
}

// ---- settings at start ----

void TfMain::readCreateSettings() {
    // The first batch of settings. It uses the panes, the tab host and the active editor directly,
    // so all of those must exist before it is called.
    settings_.fileListEnabled = RegGetBool(kDocList, s("FileListEnabled"), true);
    docListSplit_ = std::make_unique<TSplitControl>(this);
    dirListSplit_ = std::make_unique<TSplitControl>(this);
    helpPaneSplit_ = std::make_unique<TSplitControl>(this);
    settings_.resetDirOnOpen = RegGetBool(kDocList, s("ResetDirOnOpen"), true);
    // Just the number -1 turns this on; a stored 1 counts as off. ColorCoding and AutoIndent below
    // follow the same rule, but with -1 as their default they start on.
    settings_.allowCustomMenuShortcuts = RegGetInt(kRootKey, s("AllowCustomMenuShortcuts"), 0) == -1;
    // With nothing stored, the background is the palette's own colour for text fields, turned into
    // a number so that it passes through the same conversion as a stored one.
    tabHost_->SetDocumentBackColor(ColorOfNumber(
        RegGetInt(kColorKey, s("BackgroundColor"), int(NumberOfColor(palette().color(QPalette::Base))))));
    tabHost_->SetDocumentForeColor(ColorOfNumber(RegGetInt(kColorKey, s("ForegroundColor"), 0)));
    settings_.defaultExtension = RegGetString(kRootKey, s("DefaultExtension"), "html");
    SetHTMLExtensionList({});  // read afresh, not added to a list read before
    LoadHTMLExtensions(kRootKey);
    QStringList masks;
    // Extensions html and htm become "*.html *.htm" in the first entry of the open dialog's
    // filter, so the list has to be loaded before this point.
    for (const QString& e : HTMLExtensionList()) masks << QStringLiteral("*.") + e;
    openFilter_ = QStringLiteral(
                      "HTML Documents (%1);;Text Files (*.txt);;Style Sheets (*.css);;"
                      "Tessaline Templates (*.tsm);;All Files (*)")
                      .arg(masks.join(u' '));
    SetColorCoding(RegGetInt(kColorKey, s("ColorCoding"), -1) == -1);
    tabHost_->SetFullCommentColoring(RegGetBool(kColorKey, s("FullCommentColoring"), true));
    tabHost_->commentLookBack = RegGetInt(kColorKey, s("MaxScanInComment"), 50);
    tabHost_->SetFullScriptColoring(RegGetBool(kColorKey, s("FullScriptColoring"), false));
    tabHost_->scriptLookBack = RegGetInt(kColorKey, s("MaxScanInScript"), 100);
    tabHost_->tagLookBack = RegGetInt(kColorKey, s("MaxScanNearestTag"), 10);
    tabHost_->SetTabSize(RegGetInt(kRootKey, s("TabSize"), 4));
    tabHost_->SetAutoIndent(RegGetInt(kRootKey, s("AutoIndent"), -1) == -1);
    // The active editor has coding options of its own, which are set here from the same values so
    // that it agrees with the tab host.
    CodingOptions& coding = ActiveEditor()->Coding();
    coding.fullCommentColoring = RegGetBool(kColorKey, s("FullCommentColoring"), true);
    coding.commentLookBack = tabHost_->commentLookBack;
    coding.fullScriptColoring = RegGetBool(kColorKey, s("FullScriptColoring"), false);
    coding.scriptLookBack = tabHost_->scriptLookBack;
    SetWordWrap(RegGetBool(kRootKey, s("WordWrap"), false));
    int filter = RegGetInt(kDocList, s("FilterIndex"), 2);
    // The filter box is used with indexes 0 to 3. Nothing stored gives 2, but a number out of
    // range, say 7, gives 3.
    if (filter < 0 || filter > 3) filter = 3;
    settings_.filterIndex = filter;
    {
        // Keeps the box's change signal quiet, so that setting the stored value is not taken for a
        // choice by the user.
        const QSignalBlocker block(filter_);
        filter_->setCurrentIndex(filter);
    }
    RestoreWindowPlacement();
    SetStatusBarVisible(RegGetBool(kRootKey, s("StatusBar"), true));
    // Read as text: anything except "0" counts as on, and so does a missing value. CustomToolbar
    // below works the same way, while SecondaryToolbar starts off.
    SetColorBarVisible(RegGetString(kRootKey, s("ColorBar"), "-1") != QLatin1String("0"));
    SetupTagPalette();
    // While the window is hidden, this setter and the next record their state without arranging
    // the bars. SetToolbarLayout after them does arrange, and needs both states to be right by
    // then. Keep the three in this order.
    SetMainToolbarVisible(RegGetBool(kToolbars, s("MainVisible"), true));
    SetSpeedbarVisible(RegGetBool(kToolbars, s("SpeedbarVisible"), true));
    // Any number but 0 becomes 1, since there are two layouts.
    SetToolbarLayout(RegGetInt(kToolbars, s("ToolbarLayout"), 0) == 0 ? 0 : 1);
    SetCustomToolbarVisible(RegGetString(kRootKey, s("CustomToolbar"), "-1") != QLatin1String("0"));
    SetSecondaryToolbarVisible(RegGetString(kRootKey, s("SecondaryToolbar"), "0") != QLatin1String("0"));
    SetSpecialCharVisible(RegGetBool(kRootKey, s("SpecialChar"), false));
    SetDocListVisible(RegGetBool(kDocList, s("Visible"), true));
    // These sizes were written by closeEvent. A negative number from the settings is raised to 0,
    // which a fixed size requires.
    docList_->setFixedWidth(qMax(0, RegGetInt(kDocList, s("DocListWidth"), 138)));
    dirList_->setFixedHeight(qMax(0, RegGetInt(kDocList, s("DirListHeight"), 84)));
    fileList_->SetListOnlyFileNames(RegGetBool(kDocList, s("ListOnlyFileNames"), false));
    static const int kWidths[] = {128, 50, 50, 150, 140, 140};
    // A list of file names alone has one column to size; the full list has six, with the defaults
    // above for widths not stored.
    const int columns = fileList_->ListOnlyFileNames() ? 1 : 6;
    for (int i = 0; i < columns; ++i)
        fileList_->setColumnWidth(
            i, qMax(0, RegGetInt(kDocList, QStringLiteral("ColWidth_%1").arg(i), kWidths[i])));
    settings_.reloadPromptOnChange = RegGetBool(kRootKey, s("ReloadPromptOnChange"), false);
    LoadRecentFiles();
}

void TfMain::readAfterCreateSettings() {
    // The second batch of settings. It relies on actions, panes and the custom drop-down buttons
    // being in place, and fills in the rest of settings_.
    MainSettings& m = settings_;
    const QString program = ProgramFolder() + u'/';
    m.showTips = RegGetBool(kRootKey, s("ShowTips"), true);
    const QString mappings = kRootKey + s("\\Mappings");
    m.defaultMapFrom = RegGetString(mappings, s("DefaultMapFrom"), "");
    m.defaultMapTo = RegGetString(mappings, s("DefaultMapTo"), "");
    m.userGuideIndex = RegGetString(kRootKey, s("UserGuideIndex"), program + s("guide/index.htm"));
    m.useMSIE = RegGetBool(kRootKey + s("\\InternalBrowser"), s("UseMSIE"), false);
    m.useInternalHTMLHelp = RegGetBool(kRootKey, s("UseInternalHTMLHelp"), true);
    // Falls back on useMSIE, which therefore has to be read first.
    m.useMSIEForHelp = RegGetBool(kRootKey, s("UseMSIEForHelp"), m.useMSIE);
    m.singleClickOpensFolders = RegGetBool(kDocList, s("SingleClickOpensFolders"), true);
    dirList_->SetSingleClickOpensFolders(m.singleClickOpensFolders);
    m.thumbnailDir = RegGetString(kRootKey, s("ThumbnailDir"), "");
    // A folder that is not there is replaced for this run only; the stored value stays.
    if (m.thumbnailDir.isEmpty() || !QFileInfo(m.thumbnailDir).isDir())
        m.thumbnailDir = CacheFolder() + s("/Thumbnails");
    // The folder ends in a slash from here on, so that a file name can be appended as it is.
    if (!m.thumbnailDir.endsWith(u'/')) m.thumbnailDir += u'/';
    // The thumbnail browser's cache of an earlier run is stale.
    QFile::remove(CacheFolder() + s("/thumbnail.dat"));
    const QDir thumbs(m.thumbnailDir);
    // Clears out the .THB files of earlier runs, in any letter case and hidden ones too. Other
    // files and subfolders stay, which matters because the folder may be one the user has set.
    for (const QFileInfo& f : thumbs.entryInfoList(QDir::Files | QDir::Hidden))
        if (f.fileName().endsWith(s(".THB"), Qt::CaseInsensitive) && f.isFile()) QFile::remove(f.filePath());
    m.spellSkipTags = RegGetBool(kRootKey, s("SpellSkipTags"), true);
    m.readOnlyWarning = RegGetBool(kRootKey, s("ReadOnlyWarning"), false);
    m.autoFillHREF = RegGetBool(kRootKey, s("AutoFillHREF"), true);
    m.documentTemplate =
        RegGetString(kRootKey, s("DocumentTemplate"), TemplateFolder() + s("Default Template.pwt"));
    m.useLogicalTags = RegGetBool(kRootKey, s("UseLogicalTags"), false);
    m.multimediaFormat = RegGetInt(kRootKey, s("MultimediaFormat"), 0) != 0;
    m.siteDirector = RegGetBool(kRootKey, s("siteDirector"), false);
    // The menu item is hidden altogether, not just disabled, while this setting is off.
    if (QAction* folio = action(s("mnuViewFolio"))) folio->setVisible(m.siteDirector);
    browsers_ = LoadBrowserList();
    m.saveAsUnix = RegGetBool(kRootKey, s("SaveAsUnix"), false);
    m.externalHTMLHelp = RegGetString(kRootKey, s("ExternalHTMLHelp"), "");
    m.lowerCaseFiles = RegGetBool(kRootKey, s("LowerCaseFiles"), false);
    tabHost_->SetAllowTextDrag(RegGetBool(kRootKey, s("AllowTextDrag"), true));
    SetLowerCaseTags(RegGetBool(kRootKey, s("LowerCaseTags"), false));
    // Called just for true, because SetRulersVisible makes the rulers even when it is asked to
    // hide them; this way they are not made until wanted.
    if (RegGetBool(kRootKey, s("Rulers"), false)) SetRulersVisible(true);
    m.htmlibTopicFile = RegGetString(kRootKey + s("\\HTMLib"), s("HTMLibTopicFile"), "");
    if (m.htmlibTopicFile.isEmpty()) m.htmlibTopicFile = ShippedFile(s("HTMLHelp/htmlib.dat"));
    m.printLineNumbers = RegGetBool(kRootKey, s("PrintLineNumbers"), true);
    const int launch = RegGetInt(kRootKey, s("BrowserLaunchSetting"), 0);
    // A missing value gives 0, but one outside 0 to 2 gives 1.
    m.browserLaunchSetting = launch >= 0 && launch <= 2 ? launch : 1;
    for (int i = 1; i <= 6; ++i) {
        auto* b = findChild<TqvListButton*>(QStringLiteral("qvListButton%1").arg(i));
        if (!b) continue;
        // The first button's key has no number: button 1 reads \CustomButtons and button 2 reads
        // \CustomButtons2. The location has to be set before LoadMenu, which takes no argument to
        // say where to read.
        b->RegistryLocation = kRootKey + s("\\CustomButtons") + (i == 1 ? QString() : QString::number(i));
        b->LoadMenu();
    }
    m.closeParagraphTags = RegGetBool(kRootKey, s("CloseParagraphTags"), false);
    const int display = RegGetInt(kRootKey, s("ProjectTreeDisplayType"), 0);
    m.projectTreeDisplayType = display >= 0 && display <= 3 ? display : 0;
    UpdateParagraphButton();
}

// ---- bars ----

void TfMain::SetStatusBarVisible(bool on) {
    // The status, colour, custom, secondary and character bars share this pattern: record the
    // state, tick the actions, show or hide, and store at once. The other bars, the document list
    // and the rulers are stored by closeEvent instead.
    statusBarVisible_ = on;
    setChecked(this, "mnuViewStatusBar", on);
    statusBar()->setVisible(on);
    RegPutString(kRootKey, s("StatusBar"), on);
}

void TfMain::SetColorBarVisible(bool on) {
    colorBarVisible_ = on;
    setChecked(this, "mnuViewColorBar", on);
    setChecked(this, "spd2ColorBar", on);
    colorBar_->setVisible(on);
    RegPutString(kRootKey, s("ColorBar"), on);
}

void TfMain::SetCustomToolbarVisible(bool on) {
    customToolbarVisible_ = on;
    setChecked(this, "mnuViewCustom", on);
    custom_->setVisible(on);
    RegPutString(kRootKey, s("CustomToolbar"), on);
}

void TfMain::SetSecondaryToolbarVisible(bool on) {
    secondaryToolbarVisible_ = on;
    setChecked(this, "mnuViewSecondary", on);
    secondary_->setVisible(on);
    RegPutString(kRootKey, s("SecondaryToolbar"), on);
}

void TfMain::SetSpecialCharVisible(bool on) {
    // The buttons are built when the bar is first shown, and before it becomes visible, so that it
    // does not appear empty.
    if (on) BuildCharacterButtons();
    specialCharVisible_ = on;
    setChecked(this, "mnuViewSpecialChar", on);
    setChecked(this, "spd2SpecialCharacters", on);
    special_->setVisible(on);
    RegPutString(kRootKey, s("SpecialChar"), on);
}

void TfMain::SetToolbarLayout(int layout) {
    toolbarLayout_ = layout;
    // The two marks act as a pair. Choosing the layout already in use unticks its action, and
    // setting both marks again ticks it back.
    setChecked(this, "mnuTBLayoutVertical", layout == 0);
    setChecked(this, "mnuTBLayoutHorizontal", layout == 1);
    ArrangeToolbars();
}

void TfMain::SetDocListVisible(bool on) {
    docListVisible_ = on;
    docList_->setVisible(on);
    // The strip goes with its pane; left alone it would offer to resize something hidden.
    splitHorz_->setVisible(on);
    setChecked(this, "spdDocList", on);
    setChecked(this, "mnuViewDocList", on);
    pnlDocListResize();
}

void TfMain::CreateRulers() {
    // The first ruler marks that both exist, so later calls return at once.
    if (rulers_[0]) return;
    auto* horz = new THRuler(rulerHorz_);
    auto* vert = new TVRuler(rulerVert_);
    horz->setObjectName(s("rulHorz"));
    vert->setObjectName(s("rulVert"));
    rulers_[0] = horz;
    rulers_[1] = vert;
    auto* horzLayout = new QHBoxLayout(rulerHorz_);
    // The horizontal ruler starts to the right of the vertical one, so its scale does not run over
    // the corner where they meet.
    horzLayout->setContentsMargins(rulerVert_->width(), 0, 0, 0);
    horzLayout->addWidget(horz);
    auto* vertLayout = new QVBoxLayout(rulerVert_);
    vertLayout->setContentsMargins(0, 0, 0, 0);
    vertLayout->addWidget(vert);
    for (TqvRuler* r : rulers_) {
        r->SetUnits(ruPixels);
        r->SetBrush(palette().color(QPalette::Button));
        r->SetShowScreenRes(true);
    }
}

void TfMain::SetRulersVisible(bool on) {
    CreateRulers();
    rulersVisible_ = on;
    setChecked(this, "spd2Rulers", on);
    setChecked(this, "mnuViewRulers", on);
    setChecked(this, "mnuPE_OptionsRulers", on);
    setChecked(this, "mnuPB_Rulers", on);
    // Painting is held back while the two rulers change, so that they come and go together.
    setUpdatesEnabled(false);
    rulerHorz_->setVisible(on);
    rulerVert_->setVisible(on);
    setUpdatesEnabled(true);
}

TfTagList* TfMain::TagList() {
    // Made on first use. The editor is handed over as a function, not a pointer, so the window
    // gets the active document each time it asks. Closing the window from its own side comes back
    // through SetTagListVisible, which keeps the flag and the marks right.
    if (!tagList_) {
        tagList_ = new TfTagList(this);
        tagList_->editor = [this]() -> EditorBase* { return ActiveEditor(); };
        tagList_->closed = [this] { SetTagListVisible(false); };
    }
    return tagList_;
}

void TfMain::SetTagListVisible(bool on) {
    tagListVisible_ = on;
    setChecked(this, "mnuViewTagList", on);
    setChecked(this, "spd2TagList", on);
    // Hiding tests the pointer and does not call TagList(), which would create a window just to
    // hide it. The visibility test also covers the call made by the closed callback.
    if (on)
        TagList()->show();
    else if (tagList_ && tagList_->isVisible())
        tagList_->hide();
}

TfFolio* TfMain::Folio() {
    // Works as the tag list does: made on first use, asks for the active editor through a
    // function, and reports its closing to the setter.
    if (!folio_) {
        folio_ = new TfFolio(this);
        folio_->editor = [this]() -> EditorBase* { return ActiveEditor(); };
        folio_->closed = [this] { SetFolioVisible(false); };
    }
    return folio_;
}

void TfMain::SetFolioVisible(bool on) {
    folioVisible_ = on;
    setChecked(this, "mnuViewFolio", on);
    if (on)
        Folio()->show();
    else if (folio_ && folio_->isVisible())
        folio_->hide();
}

void TfMain::SetMainToolbarVisible(bool on) {
    mainToolbarVisible_ = on;
    setChecked(this, "mnuViewMainToolbar", on);
    mainBar_->setVisible(on);
    // Before the window is on show there is nothing to measure. At start the bars are arranged by
    // SetToolbarLayout once both flags are set.
    if (isVisible()) ArrangeToolbars();
}

void TfMain::SetSpeedbarVisible(bool on) {
    speedbarVisible_ = on;
    setChecked(this, "mnuViewSpeedbar", on);
    speedBar_->setVisible(on);
    if (isVisible()) ArrangeToolbars();
}

bool TfMain::UsesLargeFonts() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // 120 dots per inch is 125 percent of the usual 96. Other scales, 144 for instance, count as
    // normal here.
    return screen && qRound(screen->logicalDotsPerInchX()) == 120;
}

void TfMain::ArrangeToolbars() {
    const bool large = UsesLargeFonts();
    // Picks the second of two fixed sizes when large fonts are in use.
    auto scaled = [large](int normal, int big) { return large ? big : normal; };
    // The Part's sizes, widened where the buttons' own texts need more.
    const QWidget* browse = mainUpper_->widgetForAction(action(s("spdBrowseExternal")));
    // The buttons' texts may need more than the Part's widths; beside the
    // speed bar the main bar takes at most half the header, and what does not
    // fit goes to the bar's extension menu.
    const int room = toolbarLayout_ == 0 && speedbarVisible_ ? qMax(scaled(282, 348), header_->width() / 2)
                                                             : qMax(scaled(640, 756), header_->width() - 4);
    // In layout 0 beside a speed bar, with normal fonts and a header 1000 wide, room is the larger
    // of 282 and 500. An upper row that wants 540 gets 500; the lower row gets at most 495,
    // because it starts 5 pixels in.
    const int upperWidth = qMin(mainUpper_->sizeHint().width(), room);
    const int lowerWidth = qMin(mainLower_->sizeHint().width(), room - 5);
    int headerHeight = 0;
    // fullScreen_ overrides both flags, which keep their values, so the same bars come back when
    // full screen ends.
    if (fullScreen_ || (!mainToolbarVisible_ && !speedbarVisible_)) {
        header_->hide();
    } else {
        header_->show();
        mainUpper_->setGeometry(0, 0, upperWidth, mainUpper_->sizeHint().height());
        const int speedHeight = speedBar_->sizeHint().height();
        if (toolbarLayout_ == 0) {
            // With the speed bar on, the main bar stacks its two rows to leave room beside it.
            // With the main bar alone, the lower row moves up next to the upper one.
            if (!mainToolbarVisible_ || speedbarVisible_) {
                mainLower_->setGeometry(5, scaled(33, 41), lowerWidth, mainLower_->sizeHint().height());
                mainBar_->resize(std::max({scaled(282, 348), upperWidth, lowerWidth + 5}), scaled(64, 80));
            } else {
                // Starts 4 pixels after the external browser button, or after the whole upper row
                // if that button has no widget.
                const int left = (browse ? browse->geometry().right() + 1 : upperWidth) + 4;
                // Takes what is left of the room, but no less than 40: with room 996 and left 700
                // it may have up to 296.
                mainLower_->setGeometry(left, 6, qMin(lowerWidth, qMax(40, room - left)),
                                        mainLower_->sizeHint().height());
                mainBar_->resize(qMax(scaled(640, 756), left + mainLower_->width()), scaled(36, 45));
            }
            mainBar_->move(0, 0);
            // The speed bar follows the main bar with a gap of 2, or starts at 4 when there is no
            // main bar.
            const int speedLeft = !mainToolbarVisible_ ? 4 : mainBar_->width() + 2;
            speedBar_->move(speedLeft, 0);
            // Sets the height alone; the width is settled at the end, when both the bar's position
            // and the header are final.
            speedBar_->resize(speedBar_->width(), speedHeight);
            headerHeight = mainToolbarVisible_ ? mainBar_->height() + 2 : speedHeight + 2;
        } else if (mainToolbarVisible_) {
            // Layout 1 puts the main bar across the whole header in a single row, with the speed
            // bar below it.
            const int left = (browse ? browse->geometry().right() + 1 : upperWidth) + 4;
            mainLower_->setGeometry(left, 6, qMin(lowerWidth, qMax(40, room - left)),
                                    mainLower_->sizeHint().height());
            mainBar_->setGeometry(0, 0, qMax(header_->width() - 2, left + mainLower_->width()),
                                  scaled(36, 44));
            speedBar_->move(0, mainBar_->height() + 1);
            speedBar_->resize(speedBar_->width(), speedHeight);
            headerHeight = speedbarVisible_ ? mainBar_->height() + speedHeight + 6 : mainBar_->height() + 6;
        } else {
            headerHeight = speedHeight + 6;
            speedBar_->move(0, 0);
            speedBar_->resize(speedBar_->width(), speedHeight);
        }
        header_->setFixedHeight(headerHeight);
    }
    // The bevel shows when the header does not. isHidden() tells whether the header itself was
    // hidden, and so is right even before the window is on show, when isVisible() would be false
    // in any case.
    bevel_->setVisible(header_->isHidden());
    // Stretches the speed bar from where it now stands to 2 pixels short of the header's right
    // edge, never below 0.
    if (speedbarVisible_)
        speedBar_->resize(qMax(0, header_->width() - speedBar_->x() - 2), speedBar_->height());
}

void TfMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Stretching the speed bar is enough during startup. The full arrangement waits for
    // startupDone_.
    if (speedbarVisible_)
        speedBar_->resize(qMax(0, header_->width() - speedBar_->x() - 2), speedBar_->height());
    statusBar()->setSizeGripEnabled(!isMaximized());
    if (startupDone_) ArrangeToolbars();
}

void TfMain::pnlDocListResize() {
    // The pane's inner controls follow its layout; only the dragged sizes are fixed.
    if (docList_->isVisible()) docList_->updateGeometry();
}

// ---- full screen and placement ----

void TfMain::SetFullScreen(bool on) {
    ShowNotice(5, this);
    // Set before any bar changes, because resizing can call ArrangeToolbars, which reads it.
    fullScreen_ = on;
    setChecked(this, "mnuOptFullScreen", on);
    setChecked(this, "mnuPE_OptionsFullScreen", on);
    setChecked(this, "mnuPB_FullScreen", on);
    setUpdatesEnabled(false);
    if (on) {
        // The present states must be saved first, since the setters below overwrite the very
        // members read here.
        savedColorBar_ = colorBarVisible_;
        savedDocList_ = docListVisible_;
        savedStatusBar_ = statusBarVisible_;
        savedSecondary_ = secondaryToolbarVisible_;
        savedCustom_ = customToolbarVisible_;
        savedSpecialChar_ = specialCharVisible_;
        savedMaximized_ = isMaximized();
        // Hidden directly and not through the setters, so the flags of the main bar and the speed
        // bar survive for the way back.
        header_->hide();
        SetDocListVisible(false);
        SetStatusBarVisible(false);
        SetColorBarVisible(false);
        SetCustomToolbarVisible(false);
        SetSpecialCharVisible(false);
        SetSecondaryToolbarVisible(false);
        // Has to come before showMaximized(); afterwards the window counts as maximized, and its
        // normal place would not be stored for the way back.
        SaveWindowPlacement();
        showMaximized();
    } else {
        SetStatusBarVisible(savedStatusBar_);
        SetColorBarVisible(savedColorBar_);
        SetDocListVisible(savedDocList_);
        SetCustomToolbarVisible(savedCustom_);
        SetSpecialCharVisible(savedSpecialChar_);
        SetSecondaryToolbarVisible(savedSecondary_);
        header_->show();
        // The window is made normal first, so that the stored place is applied to its normal
        // geometry. A window that was maximized before is then maximized again on top of that.
        showNormal();
        RestoreWindowPlacement();
        if (savedMaximized_) showMaximized();
    }
    setUpdatesEnabled(true);
    // Runs for both directions and settles the header: it stays hidden in full screen, and is laid
    // out again on leaving it.
    ArrangeToolbars();
}

void TfMain::SaveWindowPlacement() {
    // A minimized window has no useful place, so what was stored earlier is kept.
    if (isMinimized()) return;
    // Just the state is written, so the numbers of the last normal place remain for when the
    // window is restored.
    if (isMaximized()) {
        RegPutString(kMainForm, s("WindowState"), "Maximized");
        return;
    }
    const QRect g = geometry();
    // The first write that fails ends the chain. "Normal" comes last, so it is stored only after
    // all four numbers are.
    RegPutString(kMainForm, s("Left"), g.x()) && RegPutString(kMainForm, s("Top"), g.y()) &&
        RegPutString(kMainForm, s("Width"), g.width()) && RegPutString(kMainForm, s("Height"), g.height()) &&
        RegPutString(kMainForm, s("WindowState"), "Normal");
}

void TfMain::RestoreWindowPlacement() {
    // This area serves when the middle of the stored place lies on no screen.
    QRect area = talvern::ui::availableArea(this);
    const QMargins frame = talvern::ui::frameMargins(this);
    // Nothing stored yet: a good share of the screen, in its middle.
    const QRect first = talvern::ui::centred(area.size() * 0.8, area).marginsRemoved(frame);
    const QRect own(
        RegGetInt(kMainForm, s("Left"), first.left()), RegGetInt(kMainForm, s("Top"), first.top()),
        RegGetInt(kMainForm, s("Width"), first.width()), RegGetInt(kMainForm, s("Height"), first.height()));
    // Stored on a screen that has since grown smaller, or gone: brought back
    // whole onto the one it would lie on.
    if (const QScreen* at = QGuiApplication::screenAt(own.center())) area = at->availableGeometry();
    // Too wide or tall a window keeps a margin of the screen beside and
    // below it, then moves in from the right and the bottom.
    QRect whole = own.marginsAdded(frame);
    // From here the frame is included, so the title bar and borders stay on the screen too. On a
    // screen 1280 wide, a window 1400 wide at x 50 is cut to 1270; its right edge then lies at
    // 1319, past 1279, so it moves left to x 10.
    if (whole.left() < area.left()) whole.moveLeft(area.left());
    if (whole.top() < area.top()) whole.moveTop(area.top());
    if (whole.width() > area.width()) whole.setWidth(area.width() - 10);
    if (whole.height() > area.height()) whole.setHeight(area.height() - 28);
    if (whole.right() > area.right()) whole.moveRight(area.right());
    if (whole.bottom() > area.bottom()) whole.moveBottom(area.bottom());
    // setGeometry takes the rectangle without the frame, so the margins added above come off
    // again.
    setGeometry(talvern::ui::fitted(whole, area).marginsRemoved(frame));
    // Maximized, it still has a place of its own to return to.
    if (RegGetString(kMainForm, s("WindowState"), "Normal") == QLatin1String("Maximized"))
        setWindowState(windowState() | Qt::WindowMaximized);
}

void TfMain::keepWholeOnScreen() {
    const QMargins frame = talvern::ui::frameMargins(this);
    // Fits the outer rectangle, frame included, and takes the frame off before setting it, as
    // RestoreWindowPlacement does.
    setGeometry(talvern::ui::fitted(frameGeometry(), talvern::ui::availableArea(this)).marginsRemoved(frame));
}

void TfMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // A maximized window cannot be dragged larger, so it has no grip. It is set here as well as in
    // resizeEvent, as the state may change apart from a resize.
    if (event->type() == QEvent::WindowStateChange) statusBar()->setSizeGripEnabled(!isMaximized());
}

bool TfMain::event(QEvent* event) {
    // The browser view, shown the first time, turns the window into an OpenGL
    // one: it is made anew and mapped again, and without a window manager it
    // would then cover the notice already open over it.
    if (event->type() == QEvent::WinIdChange)
        QTimer::singleShot(0, this, [] {
            // Runs once control is back in the event loop, after the window has been made anew.
            // With no modal window open there is nothing to raise.
            if (QWidget* modal = QApplication::activeModalWidget()) {
                modal->raise();
                modal->activateWindow();
            }
        });
    return QMainWindow::event(event);
}

// ---- progress ----

void TfMain::ShowProgress(const QString& caption) {
    progress_->setValue(0);
    // The bar and its label take the place of the status panels. HideProgress brings the panels
    // back, so each ShowProgress needs a HideProgress after it.
    for (QLabel* panel : statusPanel_) panel->hide();
    progressLabel_->setText(caption);
    progressLabel_->show();
    progress_->show();
}

void TfMain::SetProgress(int position) { progress_->setValue(position); }

void TfMain::HideProgress() {
    progress_->setValue(0);
    progressLabel_->hide();
    progress_->hide();
    for (QLabel* panel : statusPanel_) panel->show();
}

// ---- the toggles ----

void TfMain::connectLayoutCommands() {
    // The toggles below go by the window's own flag, not by the action's mark, which the click may
    // already have changed. The setter then corrects the marks of all actions for that bar, so
    // menus and buttons agree.
    onTriggered("mnuViewStatusBar", [this] { SetStatusBarVisible(!statusBarVisible_); });
    onTriggered("mnuViewColorBar", [this] { SetColorBarVisible(!colorBarVisible_); });
    onTriggered("spd2ColorBar", [this] { SetColorBarVisible(!colorBarVisible_); });
    onTriggered("mnuViewCustom", [this] { SetCustomToolbarVisible(!customToolbarVisible_); });
    onTriggered("mnuViewSecondary", [this] { SetSecondaryToolbarVisible(!secondaryToolbarVisible_); });
    onTriggered("mnuViewSpecialChar", [this] { SetSpecialCharVisible(!specialCharVisible_); });
    onTriggered("spd2SpecialCharacters", [this] { SetSpecialCharVisible(!specialCharVisible_); });
    onTriggered("mnuTBLayoutVertical", [this] { SetToolbarLayout(0); });
    onTriggered("mnuTBLayoutHorizontal", [this] { SetToolbarLayout(1); });
    onTriggered("spdDocList", [this] { SetDocListVisible(!docListVisible_); });
    onTriggered("mnuViewDocList", [this] { SetDocListVisible(!docListVisible_); });
    onTriggered("mnuViewFolio", [this] { SetFolioVisible(!folioVisible_); });
    onTriggered("spd2TagList", [this] { SetTagListVisible(!tagListVisible_); });
    onTriggered("mnuViewTagList", [this] { SetTagListVisible(!tagListVisible_); });
    onTriggered("spd2Rulers", [this] { SetRulersVisible(!rulersVisible_); });
    onTriggered("mnuViewRulers", [this] { SetRulersVisible(!rulersVisible_); });
    onTriggered("mnuPE_OptionsRulers", [this] { SetRulersVisible(!rulersVisible_); });
    onTriggered("mnuPB_Rulers", [this] { SetRulersVisible(!rulersVisible_); });
    auto headerBar = [this](bool main) {
        // Full screen keeps the header hidden, so a change made there would not be seen; the
        // command is refused with a message.
        if (fullScreen_) {
            AppBox(this, s("This toolbar cannot be displayed in full-screen mode."),
                   talvern::ui::Icon::warning);
            // The click has already ticked the action, and the mark is taken off again because the
            // bar is not on show.
            setChecked(this, main ? "mnuViewMainToolbar" : "mnuViewSpeedbar", false);
            return;
        }
        if (main)
            SetMainToolbarVisible(!mainToolbarVisible_);
        else
            SetSpeedbarVisible(!speedbarVisible_);
    };
    onTriggered("mnuViewMainToolbar", [headerBar] { headerBar(true); });
    onTriggered("mnuViewSpeedbar", [headerBar] { headerBar(false); });
    onTriggered("mnuOptFullScreen", [this] { SetFullScreen(!fullScreen_); });
    onTriggered("mnuPE_OptionsFullScreen", [this] { SetFullScreen(!fullScreen_); });
    onTriggered("mnuPB_FullScreen", [this] { SetFullScreen(!fullScreen_); });
    // Catches the colour bar being closed by some way other than its commands. The setter clears
    // its flag before hiding the bar, so its own call does not come back here, and isVisible()
    // leaves out the hiding of the whole window.
    connect(colorBar_, &QToolBar::visibilityChanged, this, [this](bool visible) {
        if (!visible && colorBarVisible_ && isVisible() && !colorBar_->isVisible()) SetColorBarVisible(false);
    });
}

// ---- closing ----

void TfMain::closeEvent(QCloseEvent* event) {
    // The run walks the documents; closing them under it would leave it nothing.
    if (spellChecking_ || !CloseAllDocuments()) {
        // Ignoring the event keeps the window open, and nothing has been stored yet.
        event->ignore();
        return;
    }
    // Changes the setting for the rest of this run only; the stored value is not written here.
    settings_.reloadPromptOnChange = false;
    fileList_->StopScan();
    if (!CurrentFolder().isEmpty()) RegPutString(kRootKey, s("InitialDir"), CurrentFolder());
    // In full screen the bars and panes are hidden for the time being, and storing that would lose
    // the user's normal layout.
    if (!fullScreen_) {
        // Errors are ignored so that the window always closes.
        SaveWindowPlacement();
        bool ok = RegPutString(kDocList, s("Visible"), docListVisible_);
        // Sizes are stored just while the list is shown. If it is hidden, the widths and heights
        // of earlier runs stay in the settings.
        if (ok && docListVisible_) {
            ok = RegPutString(kDocList, s("DocListWidth"), docList_->width()) &&
                 RegPutString(kDocList, s("DirListHeight"), dirList_->height());
            // ok carries on through the whole sequence: once a write fails, the later ones in this
            // block are skipped, but closing goes on.
            for (int i = 0; ok && i < 6; ++i)
                ok = RegPutString(kDocList, QStringLiteral("ColWidth_%1").arg(i), fileList_->columnWidth(i));
            ok = ok && RegPutString(kDocList, s("FileListEnabled"), settings_.fileListEnabled) &&
                 RegPutString(kDocList, s("FilterIndex"), filter_->currentIndex());
        }
        // The setters for these do not store anything themselves, so this is where their state is
        // kept for readCreateSettings and readAfterCreateSettings at the next start.
        ok = ok && RegPutString(kRootKey, s("Rulers"), rulersVisible_) &&
             RegPutString(kToolbars, s("ToolbarLayout"), toolbarLayout_) &&
             RegPutString(kToolbars, s("MainVisible"), mainToolbarVisible_) &&
             RegPutString(kToolbars, s("SpeedbarVisible"), speedbarVisible_);
    }
    // Outside the block above, so the recent files are kept even when closing from full screen.
    SaveRecentFiles();
    event->accept();
}

}  // namespace pennwick
