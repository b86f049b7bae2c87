/*
 * Builds the editor's main window and runs the steps that start it. Menus, tool bars and status
 * bar come from tables or short lists of captions, and the actions and widgets get object names,
 * by which later steps find them again through action() or findChild. The constructor therefore
 * creates everything first and connects the commands afterwards. InterpretCommandLine then opens
 * the files asked for, and AfterCreate finishes the start and listens for paths handed over by
 * another instance. While the window lives, eventFilter serves the splitters and panes, and
 * setters such as SetWordWrap keep the editor, the stored setting and the check marks in step.
 */
#include "editor/core/ui/main_window.h"

#include "editor/core/controls/folders.h"
#include "editor/core/controls/line_printer.h"
#include "editor/core/controls/tag_buttons.h"
#include "editor/core/core/files.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/document_handlers.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/named.h"
#include "editor/core/ui/notice.h"
#include "editor/dialogs/ui/link_window.h"
#include "editor/dialogs/ui/project_tree.h"

#include "platform/ui/instance.h"
#include "platform/ui/placement.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <vector>

namespace pennwick {

namespace {

// One row of a menu table, nesting through sub to any depth. The pointers are kept as they are, so
// they must refer to text that outlives the table, as string literals do. With a null caption the
// other two fields are ignored.
struct Item {
    const char* caption;  // null: a separator
    const char* name;     // the handler's name without "Click"; null: made from the caption
    // A non-empty list turns the row into a submenu; the default lets plain rows be written with
    // two values.
    std::vector<Item> sub = {};
};

// "Se&lect All" -> "SelectAll": object names for items the table does not name.
QString camel(const QString& caption) {
    // Builds the name one character at a time; up means that the next kept character starts a
    // word. Letters inside a word keep their case, so capitals in the caption survive.
    QString out;
    bool up = true;
    for (QChar c : caption) {
        // Accents and symbols are dropped, so names stay plain ASCII. An ampersand vanishes
        // without ending the word, while other dropped characters end it: "&Non-breaking Space"
        // gives "NonBreakingSpace" and "H&1" gives "H1".
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            out += up ? c.toUpper() : c;
            up = false;
        } else if (c != QLatin1Char('&')) {
            up = true;
        }
    }
    return out;
}

// Adds the rows to the menu in table order and calls itself for submenus. A row without a name
// gets the prefix plus its caption in camel form: "Quick &Start" under mnuTools becomes
// mnuToolsQuickStart. Rewording such a caption therefore renames the action, and lookups by the
// old name stop finding it.
void fill(QMenu* menu, const QString& prefix, const std::vector<Item>& items) {
    for (const Item& it : items) {
        if (!it.caption) {
            menu->addSeparator();
            continue;
        }
        const QString caption = QString::fromUtf8(it.caption);
        const QString name = it.name ? QString::fromUtf8(it.name) : prefix + camel(caption);
        if (!it.sub.empty()) {
            QMenu* sub = menu->addMenu(caption);
            sub->setObjectName(name);
            // The submenu and the action that opens it share one name. Lookups tell them apart by
            // type, so action() gets the QAction and a search for a QMenu gets the menu.
            sub->menuAction()->setObjectName(name);
            // The submenu's own name is the prefix one level down, so "New..." inside mnuPE_File
            // becomes mnuPE_FileNew, not mnuPopupEditNew.
            fill(sub, name, it.sub);
        } else {
            menu->addAction(caption)->setObjectName(name);
        }
    }
}

// Ten places for the Reopen submenu. They share a caption and so also the name mnuFileReopenEmpty;
// to reach a particular one, go through the submenu's list of actions, since a lookup by name
// returns a single match.
std::vector<Item> reopenItems() {
    std::vector<Item> items;
    for (int i = 0; i < 10; ++i) items.push_back({"[Empty]", nullptr});
    return items;
}

// Used by both the Tags menu and the edit popup. The prefix keeps the names apart: "Short Date"
// becomes mnuTagsDatetimeShortDate in one and mnuPE_DatetimeShortDate in the other.
const std::vector<Item> kDatetime = {
    {"Short Date", nullptr}, {"Long Date", nullptr}, {"Short Datetime", nullptr}, {"Long Datetime", nullptr}};

// Several names here and in the Edit and Search tables are looked up again by buildMenus for their
// shortcut keys, and the result is used without a null test. Rename an entry in both places or not
// at all.
Item fileMenu() {
    return {"&File",
            "mnuFile",
            {{"&New...", "mnuFileNew"},
             {"&Open...", "mnuFileOpen"},
             {"Open from the &Web...", "mnuFileOpenWeb"},
             {"&Reopen", "mnuFileReopen", reopenItems()},
             {nullptr, nullptr},
             {"&Insert...", "mnuFileInsert"},
             {"Current &Documents...", "mnuFileCurrentDocs"},
             {nullptr, nullptr},
             {"&Save", "mnuFileSave"},
             {"Save &As...", "mnuFileSaveAs"},
             {"Sa&ve All", "mnuFileSaveAll"},
             {"Save as &Unix (LF only)...", "mnuFileSaveAsUnix"},
             {nullptr, nullptr},
             {"&Close", "mnuFileClose"},
             {"C&lose All", "mnuFileCloseAll"},
             {nullptr, nullptr},
             {"&Print...", "mnuFilePrint"},
             {nullptr, nullptr},
             {"E&xit", "mnuFileExit"}}};
}

Item editMenu() {
    return {"&Edit",
            "mnuEdit",
            {{"&Undo", "mnuEditUndo"},
             {"&Redo", "mnuEditRedo"},
             {nullptr, nullptr},
             {"Cu&t", "mnuEditCut"},
             {"&Copy", "mnuEditCopy"},
             {"&Paste", "mnuEditPaste"},
             {"Se&lect All", "mnuEditSelectAll"},
             {nullptr, nullptr},
             {"&Indent", "mnuEditIndent"},
             {"U&nindent", "mnuEditUnindent"},
             {"Convert Tag Case...", "mnuEditConvertTags"},
             {"&Strip All Tags", "mnuEditStripAllTags"},
             {"Convert Lines to Ordered List", "mnuSelect_OrdList"},
             {nullptr, nullptr},
             {"&Go to Line...", "mnuEditGoto"},
             {"Edit Tag", "mnuEdit_EditTag"}}};
}

Item searchMenu() {
    return {"&Search",
            "mnuSearch",
            {{"&Find...", "mnuSearchFind"},
             {"&Replace...", "mnuSearchReplace"},
             {"&Extended Replace...", "mnuSearchReplaceEx"},
             {"Ex&tended Find...", "mnuSearchFindEx"},
             {nullptr, nullptr},
             {"Replace &Slashes...", "mnuSearchReplaceSlashes"},
             {"Replace Extended &Characters...", "mnuSearchReplaceExtChars"},
             {"Replace double spacing with single spacing...", "mnuSearchReplaceDblSpace"}}};
}

// Entries with a null name take theirs from the caption, for example mnuToolsTableWizard for
// "&Table Wizard". The ampersand can move without changing the name, but the words cannot.
Item toolsMenu() {
    return {"&Tools",
            "mnuTools",
            {{"Spell &Check", "mnuToolsSpellCheck"},
             {"Spell Chec&k All", "mnuToolsSpellCheckAll"},
             {nullptr, nullptr},
             {"Quick &Start", nullptr},
             {"Quick &Anchor", nullptr},
             {"Quick &Image", nullptr},
             {"Quick &Font", nullptr},
             {"&Table Wizard", nullptr},
             {"Frame &Wizard", nullptr},
             {"&List Editor", nullptr},
             {"&Horizontal Rule Editor", nullptr},
             {nullptr, nullptr},
             {"&Document Weight", "mnuToolsDocumentWeight"},
             {"&Publish Document...", "mnuToolsPublish"},
             {"&Verify Links...", "mnuToolsVerifyLinks"},
             {"Validat&e HTML", "mnuToolsValidate"}}};
}

// Most names here are made from captions, such as mnuTagsBold or mnuTagsH1. The entries whose
// captions hold tag signs or font sizes carry explicit names.
Item tagsMenu() {
    return {"T&ags",
            "mnuTags",
            {{"&Bold", nullptr},
             {"&Italic", nullptr},
             {"&Underline", nullptr},
             {nullptr, nullptr},
             {"&Start Tag <>", "mnuTagsStartTag"},
             {"&End Tag </>", "mnuTagsEndTag"},
             {"&ASP Tag <% %>", "mnuTagsASPTag"},
             {"Co&mment", nullptr},
             {nullptr, nullptr},
             {"&Center", nullptr},
             {"&Paragraph", nullptr},
             {"B&reak", nullptr},
             {"&Non-breaking Space", nullptr},
             {"Bloc&kquote", nullptr},
             {nullptr, nullptr},
             {"H&1", nullptr},
             {"H&2", nullptr},
             {"H&3", nullptr},
             {"H&4", nullptr},
             {"H&5", nullptr},
             {"H&6", nullptr},
             {nullptr, nullptr},
             {"Insert &Datetime", "mnuTagsDatetime", kDatetime},
             {nullptr, nullptr},
             {"&Font Size +1", "mnuTagsFontPlus"},
             {"Font Si&ze - 1", "mnuTagsFontMinus"}}};
}

Item viewMenu() {
    return {"&View",
            "mnuView",
            {{"C&olor Bar", "mnuViewColorBar"},
             {"&Custom Toolbar", "mnuViewCustom"},
             {"&HTML Speedbar", "mnuViewSpeedbar"},
             {"Main &Toolbar", "mnuViewMainToolbar"},
             {"Secon&dary Toolbar", "mnuViewSecondary"},
             {"&Special Characters", "mnuViewSpecialChar"},
             {nullptr, nullptr},
             {"Document &List", "mnuViewDocList"},
             {"&Rulers", "mnuViewRulers"},
             {"T&ag List", "mnuViewTagList"},
             {"&Folio siteDirector Tags", "mnuViewFolio"},
             {"Stat&us Bar", "mnuViewStatusBar"},
             {nullptr, nullptr},
             {"Ne&xt Document", "mnuViewNext"},
             {"&Previous Document", "mnuViewPrevious"},
             {nullptr, nullptr},
             {"&View in External Browser", "mnuViewExtBrowser"},
             {"Toggle Edit/&Browse", "mnuViewEditBrowse"}}};
}

// buildMenus makes the two layout entries, Word Wrap and Color Coding checkable and looks them up
// by these names, so the names must match there too.
Item optionsMenu() {
    return {"&Options",
            "mnuOpt",
            {{"Toolbar &Layout",
              "mnuTBLayout",
              {{"&Vertical", "mnuTBLayoutVertical"}, {"&Horizontal", "mnuTBLayoutHorizontal"}}},
             {"&Full Screen", "mnuOptFullScreen"},
             {"&Word Wrap", "mnuOptWordWrap"},
             {"Color Coding", "mnuOptColorCoding"},
             {nullptr, nullptr},
             {"&Settings...", "mnuOptSettings"}}};
}

Item helpMenu() {
    return {"&Help",
            "mnuHelp",
            {{"&Help Topics...", "mnuHelpTopics"},
             {"Pennwick &User's Guide...", "mnuHelpGuide"},
             {"&Keyboard Shortcuts", "mnuHelpKeyboard"},
             {"&Common Questions", "mnuHelpQuestions"},
             {"Technical Su&pport", "mnuHelpSupport"},
             {nullptr, nullptr},
             {"HTM&L Help", "mnuHelpHTMLib"},
             {"Pennwick &Tips", "mnuHelpTips"},
             {nullptr, nullptr},
             {"&About", "mnuHelpAbout"}}};
}

// The order here is the order on the menu bar. View, Options and Help are marked false, so they
// stay usable while EnableCommands(false) has the other five greyed out.
std::vector<std::pair<Item, bool>> mainMenus() {
    // The second member says whether the menu is one of those EnableCommands switches.
    return {{fileMenu(), true}, {editMenu(), true},  {searchMenu(), true},   {toolsMenu(), true},
            {tagsMenu(), true}, {viewMenu(), false}, {optionsMenu(), false}, {helpMenu(), false}};
}

// The shortcut menus, built once and shown by the panes they belong to.
std::vector<Item> popupMenus() {
    // The caption of a top row is not shown, because buildMenus takes just its name and its sub
    // rows. Rows without a name are prefixed with the popup's full name: "Fonts" becomes
    // mnuPopupToolbarFonts, while its neighbour is called mnuTB_TSML because it says so.
    return {
        {"mnuPopupEdit",
         "mnuPopupEdit",
         {{"Edit Tag...", "mnuPE_EditTag"},
          {"Edit Image...", "mnuPE_EditImage"},
          {"Edit Linked Document...", "mnuPE_EditLinked"},
          {nullptr, nullptr},
          {"Close", "mnuPE_Close"},
          {"&File",
           "mnuPE_File",
           {{"New...", nullptr},
            {"Reload", nullptr},
            {"Open...", nullptr},
            {"Save", nullptr},
            {"Save As...", nullptr},
            {"Save All", nullptr},
            {"Close All", nullptr},
            {"Current Documents...", nullptr}}},
          {nullptr, nullptr},
          {"Undo", "mnuPE_Undo"},
          {"Cut", "mnuPE_Cut"},
          {"Copy", "mnuPE_Copy"},
          {"Paste", "mnuPE_Paste"},
          {nullptr, nullptr},
          {"Selection",
           "mnuPE_Selection",
           {{"Convert Lines to Ordered List", nullptr},
            {"Convert Lines to Unordered List", nullptr},
            {"Convert Lines to Table...", nullptr},
            {"Add line breaks <BR>", "mnuPE_SelectionAddBR"},
            {"Strip All Tags", nullptr},
            {"Strip Outermost Tags", nullptr},
            {"Uppercase", nullptr},
            {"Lowercase", nullptr}}},
          {"&Options",
           "mnuPE_Options",
           {{"&Word Wrap", "mnuPE_WordWrap"},
            {"Full &Screen", nullptr},
            {"Rulers", nullptr},
            {"Settings...", nullptr}}},
          {"Insert Datetime", "mnuPE_Datetime", kDatetime},
          {"Document &Weight", "mnuPE_DocWeight"}}},
        {"mnuPopupBrowse",
         "mnuPopupBrowse",
         {{"&Reload Original", "mnuPB_Reload"},
          {"Full &Screen", "mnuPB_FullScreen"},
          {"Ru&lers", "mnuPB_Rulers"},
          {"Settings...", "mnuPB_Settings"}}},
        {"mnuPopupFile",
         "mnuPopupFile",
         {{"&Edit", "mnuPF_Edit"},
          {"Insert &Tag...", "mnuPF_InsertTag"},
          {"&File",
           "mnuPF_File",
           {{"&Copy", nullptr}, {"&Move...", nullptr}, {"&Rename", nullptr}, {"&Delete", nullptr}}},
          {"T&ools",
           "mnuPF_Tools",
           {{"Pu&blish...", nullptr},
            {"Verify Links...", nullptr},
            {"&View Thumbnails", nullptr},
            {"Document &Weight", nullptr}}},
          {nullptr, nullptr},
          {"Refresh", "mnuPF_Refresh"},
          {"Disable File &List", "mnuPF_DisableList"},
          {"&Properties...", "mnuPF_Properties"}}},
        {"mnuPopupToolbar",
         "mnuPopupToolbar",
         {{"Fonts", nullptr},
          {"Tables", nullptr},
          {"Frames", nullptr},
          {"Forms", nullptr},
          {"Lists", nullptr},
          {"Tags", nullptr},
          {"Styles", nullptr},
          {"JavaScript", nullptr},
          {"Other", nullptr},
          {"TSML (Tessaline)", "mnuTB_TSML"},
          {"ASP (IIS 3.0)", "mnuTB_ASP"},
          {"Apps", nullptr}}},
    };
}

// Page captions in tab order; the widget of a page is named "tbs" plus the caption, as in
// tbsFonts. Apart from QuickTab, the pages appear in the same order as the entries of
// mnuPopupToolbar.
const char* const kPalettePages[] = {"QuickTab", "Fonts",      "Tables", "Frames", "Forms", "Lists", "Tags",
                                     "Styles",   "JavaScript", "Other",  "TSML",   "ASP",   "Apps"};

// One string serves three uses in buildColorBar: the hint, the object name (clrBlack) and, in
// lower case, the colour itself. A new entry must therefore be a colour name that QColor knows.
const char* const kColorNames[] = {"Black",  "Maroon",  "Green",  "Olive", "Navy", "Teal",
                                   "Purple", "Gray",    "Silver", "Red",   "Lime", "Yellow",
                                   "Blue",   "Fuchsia", "Aqua",   "White"};

// Returns the widget so that it can be created and named in one expression. The result is a plain
// QWidget pointer, whatever the type passed in.
QWidget* named(QWidget* w, const QString& name) {
    w->setObjectName(name);
    return w;
}

// A tool-bar picture of the program's own, drawn at the sizes a screen may
// ask for, so it stays sharp at any scale.
QIcon toolIcon(const QString& name) {
    // The name is the file's base name in the program's resources. If no such picture loads,
    // nothing is drawn and the icon comes out transparent instead of stopping the start.
    QSvgRenderer svg(QStringLiteral(":/pennwick/icons/%1.svg").arg(name));
    QIcon icon;
    for (int size : {16, 24, 32, 48}) {
        QPixmap p(size, size);
        // A new pixmap holds undefined pixels, so it has to be cleared before the drawing goes
        // over it.
        p.fill(Qt::transparent);
        QPainter painter(&p);
        svg.render(&painter);
        // Painting must be finished before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(p);
    }
    return icon;
}

}  // namespace

// A tool-bar button: its hint, object name, whether EnableCommands switches
// it, and its picture.
struct BarButton {
    // Also serves as the action's text and its accessible name, and it is what the status bar
    // shows while the mouse is over the button.
    const char* hint;
    const char* name;
    bool grouped;
    // Base name of the picture: "verify-links" loads :/pennwick/icons/verify-links.svg through
    // toolIcon.
    const char* icon;
};

namespace {

// Buttons of the upper row, left to right. addButtons takes the length from the array, so a new
// row here needs no count changed. The external browser button is not grouped and stays enabled
// when EnableCommands switches the others off.
const BarButton kMainUpper[] = {
    {"New", "spdNew", true, "new"},
    {"Open", "spdOpen", true, "open"},
    {"Verify links", "spdVerifyLinks", true, "verify-links"},
    {"Publish current document", "spdPublish", true, "publish"},
    {"Validate HTML (requires CSE 3310 Validator)", "spdValidate", true, "validate"},
    {"Spell check", "spdSpellCheck", true, "spell-check"},
    {"Find", "spdFind", true, "find"},
    {"Replace", "spdReplace", true, "replace"},
    {"Extended replace", "spdReplaceEx", true, "replace-extended"},
    {"Open in external browser", "spdBrowseExternal", false, "browser"}};

// Buttons of the lower row. Save is not grouped because SetSaveEnabled switches it by itself.
// buildBars looks up spdWordWrap and uses it without a null test, so that name has to stay.
const BarButton kMainLower[] = {{"Save", "spdSave", false, "save"},
                                {"Save all", "spdSaveAll", false, "save-all"},
                                {"Cut", "spdCut", true, "cut"},
                                {"Copy", "spdCopy", true, "copy"},
                                {"Paste", "spdPaste", true, "paste"},
                                {"Document List", "spdDocList", false, "document-list"},
                                {"Undo", "spdUndo", true, "undo"},
                                {"Redo", "spdRedo", true, "redo"},
                                {"Word wrap", "spdWordWrap", true, "word-wrap"},
                                {"HTML Help (F2)", "spdHTMLib", false, "help"}};

}  // namespace

// The order of the steps matters. buildBars creates header_, which buildPanes places in the
// central column, and buildPanes creates tabHost_, which ConnectDocumentHandlers is given.
// Accessible names and command connections come after the four build steps because a lookup by
// name finds only what already exists.
TfMain::TfMain(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("TfMain"));
    setWindowTitle(kCaptionBase);
    buildMenus();
    buildBars();
    buildPanes();
    buildStatus();
    // Names for the controls that show no text of their own.
    const std::pair<const char*, const char*> names[] = {{"pgSpeedbar", "Tag palette"},
                                                         {"tabDocList", "Document list"},
                                                         {"pgHTML", "Edit and browse"},
                                                         {"qvHTMLTab", "Documents"},
                                                         {"tabDocuments", "Document tabs"},
                                                         {"qvProjectTree", "Projects"},
                                                         {"pnlValidator", "Validator"},
                                                         {"pnlSpecialChar", "Special characters"},
                                                         {"pnlTBMain_Upper", "Main toolbar"},
                                                         {"pnlTBMain_Lower", "Main toolbar, lower row"},
                                                         {"oxDockCustom", "Custom"},
                                                         {"oxDockColorBar", "Color Selection"},
                                                         {"oxDockSecondary", "Secondary Toolbar"},
                                                         {"staMain", "Status bar"},
                                                         {"pgMSIEToolbar", "Browser toolbar"}};
    // Looks for widgets, so an action of the same name is not mistaken for one. A name with no
    // widget is passed over.
    for (const auto& [object, text] : names)
        if (QWidget* c = findChild<QWidget*>(QString::fromUtf8(object)))
            c->setAccessibleName(QString::fromUtf8(text));
    connectFileCommands();
    connectLayoutCommands();
    connectEditCommands();
    connectToolCommands();
    connectValidatorCommands();
    connectPreviewCommands();
    connectNetCommands();
    connectHelpCommands();
    connectPaneCommands();
    connectSettingsCommands();
    ConnectDocumentHandlers(*this, tabHost_);
    talvern::ui::keepWhole(this, [this] { keepWholeOnScreen(); });
    readCreateSettings();
    SetupInsertControls();  // after the palette holds its stock buttons
    connectSearchCommands();
    // Replaces the bare caption set at the top with the one made from activeFileName_.
    UpdateCaption();
}

// A print job still running owns the printer it prints on.
TfMain::~TfMain() { WaitForPrintJob(); }

// Creates the bar menus, the popups and the browser list first, then finds single actions again by
// name to give them keys, check marks and handlers. The second half relies on the names given in
// the first.
void TfMain::buildMenus() {
    for (const auto& [menu, grouped] : mainMenus()) {
        QMenu* m = menuBar()->addMenu(QString::fromUtf8(menu.caption));
        m->setObjectName(QString::fromUtf8(menu.name));
        m->menuAction()->setObjectName(QString::fromUtf8(menu.name));
        fill(m, QString::fromUtf8(menu.name), menu.sub);
        // Remembered so that EnableCommands can grey out the whole menu through its menu action.
        if (grouped) groupedMenus_ << m;
    }
    for (const Item& popup : popupMenus()) {
        // The window is the parent, although the popup is not on the menu bar. That ties the
        // popup's lifetime to the window and lets action() find its entries.
        auto* m = new QMenu(this);
        m->setObjectName(QString::fromUtf8(popup.name));
        fill(m, QString::fromUtf8(popup.name), popup.sub);
    }
    // Fifteen numbered entries, mnuBrowser1 to mnuBrowser15, whose captions start as the bare
    // number. This menu too belongs to the window, so its entries can be found by name.
    auto* browsers = new QMenu(this);
    browsers->setObjectName(QStringLiteral("mnuPopupBrowserList"));
    for (int i = 1; i <= 15; ++i)
        browsers->addAction(QString::number(i))->setObjectName(QStringLiteral("mnuBrowser%1").arg(i));

    // The desktop's keys for the commands that have one, the usual key
    // where its scheme gives none; the menus show them.
    static const struct {
        // Has to match an object name in the menu tables exactly, because the loop below uses the
        // action found without testing it.
        const char* name;
        QKeySequence::StandardKey key;
        QKeyCombination fallback;
    } kKeys[] = {
        {"mnuFileNew", QKeySequence::New, Qt::CTRL | Qt::Key_N},
        {"mnuFileOpen", QKeySequence::Open, Qt::CTRL | Qt::Key_O},
        {"mnuFileSave", QKeySequence::Save, Qt::CTRL | Qt::Key_S},
        {"mnuFileSaveAs", QKeySequence::SaveAs, Qt::CTRL | Qt::SHIFT | Qt::Key_S},
        {"mnuFilePrint", QKeySequence::Print, Qt::CTRL | Qt::Key_P},
        {"mnuFileClose", QKeySequence::Close, Qt::CTRL | Qt::Key_W},
        {"mnuFileExit", QKeySequence::Quit, Qt::CTRL | Qt::Key_Q},
        {"mnuEditUndo", QKeySequence::Undo, Qt::CTRL | Qt::Key_Z},
        {"mnuEditRedo", QKeySequence::Redo, Qt::CTRL | Qt::Key_Y},
        {"mnuEditCut", QKeySequence::Cut, Qt::CTRL | Qt::Key_X},
        {"mnuEditCopy", QKeySequence::Copy, Qt::CTRL | Qt::Key_C},
        {"mnuEditPaste", QKeySequence::Paste, Qt::CTRL | Qt::Key_V},
        {"mnuEditSelectAll", QKeySequence::SelectAll, Qt::CTRL | Qt::Key_A},
        {"mnuSearchFind", QKeySequence::Find, Qt::CTRL | Qt::Key_F},
        {"mnuSearchReplace", QKeySequence::Replace, Qt::CTRL | Qt::Key_H},
    };
    for (const auto& k : kKeys) {
        QAction* a = action(QString::fromUtf8(k.name));
        // Gives the action every key the platform defines for the command, which may be more than
        // one or none.
        a->setShortcuts(k.key);
        // Steps in when the platform's list is empty. Where it defines no key for Quit, for
        // example, mnuFileExit gets Ctrl+Q.
        if (a->shortcuts().isEmpty()) a->setShortcut(QKeySequence(k.fallback));
    }
    // No desktop has a key for it; Ctrl+G is the one editors use.
    action(QStringLiteral("mnuEditGoto"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));

    // A checkable action flips its own mark when clicked, before its handler runs. SetWordWrap and
    // UpdateColorCodingCheck therefore set the marks again from the real state.
    for (const char* name : {"mnuOptWordWrap", "mnuPE_WordWrap", "mnuOptColorCoding", "mnuTBLayoutVertical",
                             "mnuTBLayoutHorizontal"})
        action(QString::fromUtf8(name))->setCheckable(true);
    // Toggles from wordWrapOn_ and ignores the mark of the clicked action, since two menu entries
    // and a tool button share this one state. With wrap off, a click on any of them calls
    // SetWordWrap(true), which then checks all three. Setting a mark from code does not emit
    // triggered, so the handlers do not set each other off.
    connect(action(QStringLiteral("mnuOptWordWrap")), &QAction::triggered, this,
            [this] { SetWordWrap(!wordWrapOn_); });
    connect(action(QStringLiteral("mnuPE_WordWrap")), &QAction::triggered, this,
            [this] { SetWordWrap(!wordWrapOn_); });
    // Passes on the new mark of the clicked action, unlike word wrap; SetColorCoding then reads
    // the editor's state back into the marks.
    connect(action(QStringLiteral("mnuOptColorCoding")), &QAction::triggered, this,
            [this](bool on) { SetColorCoding(on); });
    // Exit goes through close(), so it raises the same close event as the window's own close
    // button.
    connect(action(QStringLiteral("mnuFileExit")), &QAction::triggered, this, &QWidget::close);
}

// Adds one button and gives the action and the widget that the bar makes for it the same name, so
// either can be looked up by type. The hint is also the text, which shows on buttons that get no
// icon.
QAction* TfMain::button(QToolBar* bar, const QString& hint, const QString& name) {
    QAction* a = bar->addAction(hint);
    a->setObjectName(name);
    a->setToolTip(hint);
    if (QWidget* w = bar->widgetForAction(a)) {
        w->setObjectName(name);
        w->setAccessibleName(hint);
    }
    return a;
}

// Adds a table's buttons in order and collects the grouped ones for EnableCommands. The span
// accepts tables of any length.
void TfMain::addButtons(QToolBar* bar, std::span<const BarButton> buttons) {
    bar->setIconSize(QSize(16, 16));
    for (const BarButton& b : buttons) {
        QAction* a = button(bar, QString::fromUtf8(b.hint), QString::fromUtf8(b.name));
        a->setIcon(toolIcon(QString::fromUtf8(b.icon)));
        if (b.grouped) groupedButtons_ << a;
    }
}

// buildMainBar has to come first, because it creates header_, the parent that buildSpeedBar needs.
// The hover hints are connected once the three bars hold their buttons; a button added later would
// need its own connection. The hint is read at the moment of hovering, so a changed tooltip shows
// at once.
void TfMain::buildBars() {
    buildMainBar();
    buildSpeedBar();
    buildCustomBar();
    buildColorBar();
    buildSecondaryBar();

    // Hints of the main and secondary bars show in the status bar as the mouse passes.
    for (QToolBar* bar : {mainUpper_, mainLower_, secondary_})
        for (QAction* a : bar->actions())
            connect(a, &QAction::hovered, this, [this, a] { ShowStatusText(a->toolTip()); });

    // The button's mark is one of the three that SetWordWrap keeps alike, so it toggles from
    // wordWrapOn_ just as the menu entries do.
    QAction* wrap = action(QStringLiteral("spdWordWrap"));
    wrap->setCheckable(true);
    connect(wrap, &QAction::triggered, this, [this] { SetWordWrap(!wordWrapOn_); });
    // This name is not written out in a table: buildSecondaryBar makes it from the hint "Color
    // coding". Changing that hint would leave this lookup with a null pointer.
    QAction* coding = action(QStringLiteral("spd2ColorCoding"));
    coding->setCheckable(true);
    connect(coding, &QAction::triggered, this, [this](bool on) { SetColorCoding(on); });
}

// The header holds the main tool bar (two rows or one) and the speed bar;
// ArrangeToolbars places them.
void TfMain::buildMainBar() {
    // Giving the header the window as parent makes its buttons reachable through action() at once,
    // which buildBars needs before buildPanes moves the header into the central widget.
    header_ = named(new QWidget(this), QStringLiteral("pnlHeader"));
    mainBar_ = named(new QWidget(header_), QStringLiteral("pnlTB_Main"));
    // Both rows are ordinary children of mainBar_ and are not registered with QMainWindow, so the
    // window does not dock or arrange them.
    mainUpper_ = new QToolBar(QStringLiteral("Main"), mainBar_);
    mainUpper_->setObjectName(QStringLiteral("pnlTBMain_Upper"));
    addButtons(mainUpper_, kMainUpper);
    mainLower_ = new QToolBar(QStringLiteral("Main (lower)"), mainBar_);
    mainLower_->setObjectName(QStringLiteral("pnlTBMain_Lower"));
    addButtons(mainLower_, kMainLower);
    for (QToolBar* bar : {mainUpper_, mainLower_}) {
        bar->setMovable(false);
        // No layout is set on mainBar_, so the rows must take their size from their contents here.
        bar->adjustSize();
    }
}

// The tag palette, and the browser's bar that takes its place.
void TfMain::buildSpeedBar() {
    speedBar_ = named(new QWidget(header_), QStringLiteral("pnlTB_SpeedBar"));
    auto* speedLayout = new QHBoxLayout(speedBar_);
    speedLayout->setContentsMargins(0, 0, 0, 0);
    // Created without a parent; adding it to the layout below makes speedBar_ its owner.
    palette_ = new QTabWidget;
    palette_->setObjectName(QStringLiteral("pgSpeedbar"));
    // The pages start as empty named widgets. The constructor calls SetupInsertControls only after
    // readCreateSettings, when the palette has its stock buttons.
    for (const char* page : kPalettePages)
        palette_->addTab(named(new QWidget, QStringLiteral("tbs") + QString::fromUtf8(page)),
                         QString::fromUtf8(page));
    speedLayout->addWidget(palette_);
    auto* msie = new QTabWidget;
    msie->setObjectName(QStringLiteral("pgMSIEToolbar"));
    auto* msiePage = new QToolBar;
    msiePage->setObjectName(QStringLiteral("tbsMSIE"));
    // These buttons get no icon and show their captions. The names come from the captions: "Edit
    // this page" becomes spdBrowserEditThisPage.
    for (const char* b : {"Back", "Next", "Stop", "Refresh", "Edit this page"})
        button(msiePage, QString::fromUtf8(b), QStringLiteral("spdBrowser") + camel(QString::fromUtf8(b)));
    auto* mapping = new QLabel;
    mapping->setObjectName(QStringLiteral("lblMapping"));
    msiePage->addWidget(mapping);
    msie->addTab(msiePage, QStringLiteral("Internet Explorer"));
    msie->hide();  // in the palette's place only while that browser shows
    speedLayout->addWidget(msie);
    // Nothing lays out the children of header_ here, so the bar is given its preferred size by
    // hand.
    speedBar_->resize(speedBar_->sizeHint());
}

// Six list buttons, qvListButton1 to qvListButton6. addWidget wraps a button in an action, and
// through those actions EnableCommands can switch them although they are widgets.
void TfMain::buildCustomBar() {
    custom_ = new QToolBar(QStringLiteral("Custom"), this);
    custom_->setObjectName(QStringLiteral("oxDockCustom"));
    addToolBar(Qt::TopToolBarArea, custom_);
    for (int i = 1; i <= 6; ++i) {
        auto* b = new TqvListButton;
        b->setObjectName(QStringLiteral("qvListButton%1").arg(i));
        b->SetCaption(QStringLiteral("Custom %1").arg(i));
        // Read back from the button, so the caption must be set first.
        b->setAccessibleName(b->Caption());
        custom_->addWidget(b);
    }
}

// The sixteen named colours, "Define custom colors" and the sixteen custom cells.
void TfMain::buildColorBar() {
    colorBar_ = new QToolBar(QStringLiteral("Color Selection"), this);
    colorBar_->setObjectName(QStringLiteral("oxDockColorBar"));
    addToolBar(Qt::TopToolBarArea, colorBar_);
    colorBar_->setIconSize(QSize(12, 12));  // the cells' own size: all 33 fit beside the custom bar
    for (const char* c : kColorNames) {
        // "Black" gives the button clrBlack with the hint "Black".
        QAction* a = button(colorBar_, QString::fromUtf8(c), QStringLiteral("clr") + QString::fromUtf8(c));
        a->setIcon(ColorCell(QColor(QString::fromUtf8(c).toLower())));  // the HTML colours of these names
    }
    QAction* define =
        button(colorBar_, QStringLiteral("Define custom colors"), QStringLiteral("spdCustomColor"));
    // Shortens just the visible text. The tooltip and the accessible name were set from the full
    // hint by button() and stay as they are.
    define->setText(QStringLiteral("C"));
    // buildBars does not connect hover hints for the colour bar, so this button gets its own
    // connection.
    connect(define, &QAction::hovered, this, [this, define] { ShowStatusText(define->toolTip()); });
    const QStringList custom = pennwick::LoadCustomColors(kRootKey);
    for (int i = 1; i <= 16; ++i) {
        QAction* a =
            button(colorBar_, QStringLiteral("Custom color %1").arg(i), QStringLiteral("clrCustom%1").arg(i));
        // Buttons count from 1 and the list from 0, so clrCustom1 shows entry 0. value() returns
        // an empty string for an index past the end, so a list with fewer than sixteen entries is
        // not read out of range.
        a->setIcon(ColorCell(ColorOfCustomEntry(custom.value(i - 1))));
    }
}

void TfMain::buildSecondaryBar() {
    secondary_ = new QToolBar(QStringLiteral("Secondary Toolbar"), this);
    secondary_->setObjectName(QStringLiteral("oxDockSecondary"));
    // A row of its own: beside the custom and colour bars it would not fit.
    addToolBarBreak(Qt::TopToolBarArea);
    addToolBar(Qt::TopToolBarArea, secondary_);
    secondary_->setIconSize(QSize(16, 16));
    // One hint yields the tooltip, the object name and the picture: "Go to line" becomes
    // spd2GoToLine with go-to-line.svg. Rewording a hint means renaming its picture and any lookup
    // of the button.
    for (const char* b :
         {"Indent", "Start tag", "End tag", "Rulers", "Go to line", "Current documents", "Tag list",
          "Special characters", "Replace special characters", "Color bar", "Replace slashes",
          "Convert tag case", "Strip all tags", "Unindent", "Color coding"}) {
        const QString hint = QString::fromUtf8(b);
        QAction* a = button(secondary_, hint, QStringLiteral("spd2") + camel(hint));
        a->setIcon(toolIcon(hint.toLower().replace(u' ', u'-')));
    }
    // These lookups depend on the hints above. A name that does not match would put a null pointer
    // in the list, which EnableCommands later uses untested.
    groupedButtons_ << action(QStringLiteral("spd2Indent")) << action(QStringLiteral("spd2Unindent"))
                    << action(QStringLiteral("spd2TagList"));
}

// The work area's row: the document list, its splitter, the edit and browse
// pages and the help pane; the special characters below it.
void TfMain::buildPanes() {
    auto* row = named(new QWidget, QStringLiteral("pnlWorkArea"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);

    // Creates docList_, which the next lines show or hide and place.
    buildDocList();
    docList_->setVisible(docListVisible_);
    rowLayout->addWidget(docList_);
    splitHorz_ = named(new QWidget, QStringLiteral("pnlSplitHorz"));
    // A thin strip that serves as the splitter's handle. It has no behaviour of its own; the event
    // filter installed below passes its events to splitterEvent.
    splitHorz_->setFixedWidth(4);
    splitHorz_->setCursor(Qt::SplitHCursor);
    splitHorz_->installEventFilter(this);
    // Must follow the same flag as the list, or a handle would be left with nothing beside it to
    // resize.
    splitHorz_->setVisible(docListVisible_);
    rowLayout->addWidget(splitHorz_);
    rowLayout->addWidget(buildEditPages(), 1);  // the editing area takes what the lists leave
    rowLayout->addWidget(buildHelpPane());
    // Sets special_, so it has to run before the column below takes it in.
    buildSpecialChars();

    auto* central = named(new QWidget, QStringLiteral("pnlCentral"));
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    centralLayout->addWidget(header_);
    bevel_ = new QFrame;
    bevel_->setObjectName(QStringLiteral("bvlMenuSeparator"));
    bevel_->setFrameShape(QFrame::HLine);
    // The line stands in for the header and shows only when both the main bar and the speed bar
    // are hidden.
    bevel_->setVisible(!mainToolbarVisible_ && !speedbarVisible_);
    centralLayout->addWidget(bevel_);
    // The stretch gives spare height to the work area, not to the header or the special
    // characters.
    centralLayout->addWidget(row, 1);
    centralLayout->addWidget(special_);
    // From here on the panes belong to the window, and findChild on the window can reach them.
    // Before this line they hang on a widget without a parent.
    setCentralWidget(central);
}

// The Files and Projects tabs.
void TfMain::buildDocList() {
    docList_ = named(new QWidget, QStringLiteral("pnlDocList"));
    docList_->setFixedWidth(138);
    auto* docLayout = new QVBoxLayout(docList_);
    docLayout->setContentsMargins(0, 0, 0, 0);
    auto* tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("tabDocList"));
    // Blanks around the names gave the old tabs their width; here they would
    // push "Projects" out of the narrow pane.
    tabs->addTab(buildFilesPane(), QStringLiteral("Files"));
    auto* projects = named(new QWidget, QStringLiteral("pnlProjects"));
    auto* projectTree = new TqvProjectTree;
    // The hooks are set before the tree first loads, which happens when its tab is chosen.
    hookProjectTree(*projectTree);
    (new QVBoxLayout(projects))->addWidget(projectTree);
    tabs->addTab(projects, QStringLiteral("Projects"));
    tabs->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 2px 6px; }"));
    // With scroll buttons and shortened captions both off, the two tab names have to fit the
    // pane's width, which is why the padding above is small.
    tabs->tabBar()->setUsesScrollButtons(false);
    tabs->tabBar()->setElideMode(Qt::ElideNone);
    // Index 1 is the Projects tab, the second one added, so a tab put before it would change the
    // number. The tree loads whenever that tab becomes current, not at the start. The tree is the
    // context object, so the connection ends with it.
    connect(tabs, &QTabWidget::currentChanged, projectTree, [projectTree](int tab) {
        if (tab == 1) projectTree->LoadTree();
    });
    docLayout->addWidget(tabs);
}

// Drive, folders, their splitter, filter and files, top to bottom.
QWidget* TfMain::buildFilesPane() {
    auto* files = named(new QWidget, QStringLiteral("pnlFiles"));
    auto* filesLayout = new QVBoxLayout(files);
    filesLayout->setContentsMargins(3, 3, 3, 3);
    filesLayout->setSpacing(3);
    drives_ = new TqvDriveCombo;
    drives_->setObjectName(QStringLiteral("qvDriveCombo"));
    drives_->setAccessibleName(QStringLiteral("Drive"));
    filesLayout->addWidget(drives_);
    dirList_ = new TqvDirList;
    dirList_->setObjectName(QStringLiteral("qvDirList"));
    dirList_->setAccessibleName(QStringLiteral("Folders"));
    dirList_->setFixedHeight(84);
    filesLayout->addWidget(dirList_);
    splitVert_ = named(new QWidget, QStringLiteral("pnlSplitVert"));
    splitVert_->setFixedHeight(4);
    splitVert_->setCursor(Qt::SplitVCursor);
    // Vertical counterpart of splitHorz_, handled by the same branch of eventFilter.
    splitVert_->installEventFilter(this);
    filesLayout->addWidget(splitVert_);
    filter_ = new QComboBox;
    filter_->setObjectName(QStringLiteral("cboFilter"));
    filter_->setAccessibleName(QStringLiteral("Filter"));
    filter_->addItems({QStringLiteral("Web Documents"), QStringLiteral("Web Images"),
                       QStringLiteral("All Web Files"), QStringLiteral("All Files")});
    filesLayout->addWidget(filter_);
    fileList_ = new TqvFileView;
    fileList_->setObjectName(QStringLiteral("qvFileList"));
    fileList_->setAccessibleName(QStringLiteral("Files"));
    fileList_->IgnorePrefix = QStringLiteral("~pw");
    fileList_->CreateColumns();
    // With this policy the list emits customContextMenuRequested instead of handling the menu
    // itself.
    fileList_->setContextMenuPolicy(Qt::CustomContextMenu);
    filesLayout->addWidget(fileList_, 1);  // the file list takes what the others leave
    return files;
}

// What the project tree asks of the window: its documents and commands.
void TfMain::hookProjectTree(TqvProjectTree& tree) {
    // The hooks hold a plain pointer to the window, so the tree must not call them once the window
    // is gone. The tree is hooked up before buildEditPages creates tabHost_, which is why the
    // hooks that use it directly test it first.
    tree.hooks.openDocument = [this](const QString& file, const QString& project) {
        OpenDocument(file, 0, project);
    };
    tree.hooks.showStatus = [this](const QString& text) { ShowStatusText(text); };
    // Any answer other than 2 is reported to the tree as true.
    tree.hooks.showNotice = [this](int number) { return ShowNotice(number, this) != 2; };
    tree.hooks.openProject = [this](const QString& project) { emit openProjectRequested(project); };
    tree.hooks.verifyLinks = [this](const QString& file) { VerifyLinks(file, this); };
    // Returns one entry per document, even when its editor pointer is null; such an entry has no
    // project and counts as unmodified. Skipping it would shift the positions after it, and
    // setEditorProject uses a position as its index.
    tree.hooks.openEditors = [this] {
        QList<OpenEditor> out;
        if (tabHost_)
            for (const TqvHTMLEditorTab::Document& d : tabHost_->Documents())
                out.append({d.fileName, d.editor ? d.editor->ProjectFile() : QString(),
                            d.editor && d.editor->isModified()});
        return out;
    };
    // Gives -1 when there is no tab host yet.
    tree.hooks.activeEditor = [this] { return tabHost_ ? tabHost_->TabIndex() : -1; };
    tree.hooks.activateEditor = [this](int index) {
        if (tabHost_) tabHost_->SetTabIndex(index);
    };
    // SaveActiveDocument works on the active document, so the wanted tab has to be brought forward
    // first, and it stays in front afterwards. False also covers the case without a tab host.
    tree.hooks.saveEditor = [this](int index) {
        if (!tabHost_) return false;
        tabHost_->SetTabIndex(index);
        return SaveActiveDocument();
    };
    tree.hooks.retitleOpenEditors = [this](const QString& file, const QString& title) {
        if (tabHost_) RetitleOpenDocuments(tabHost_, file, title);
    };
    tree.hooks.setEditorProject = [this](int index, const QString& project) {
        // The range test also turns away the -1 that activeEditor can give. A document without an
        // editor is left alone.
        if (tabHost_ && index >= 0 && index < tabHost_->Documents().size())
            if (TqvHTMLEditor* editor = tabHost_->Documents()[index].editor) editor->SetProjectFile(project);
    };
}

// The Edit page (rulers, documents, validator) and the Browse page.
QTabWidget* TfMain::buildEditPages() {
    // Lays the Edit page out as a grid: the horizontal ruler across row 0, the vertical ruler and
    // the documents in row 1, and the validator across row 2. Rulers and validator start hidden
    // and then take no space.
    auto* pages = new QTabWidget;
    pages->setObjectName(QStringLiteral("pgHTML"));
    auto* edit = named(new QWidget, QStringLiteral("tbsHTMLEdit"));
    auto* editLayout = new QGridLayout(edit);
    editLayout->setContentsMargins(0, 0, 0, 0);
    editLayout->setSpacing(0);
    rulerHorz_ = named(new QFrame, QStringLiteral("pnlRulerHorz"));
    rulerVert_ = named(new QFrame, QStringLiteral("pnlRulerVert"));
    rulerHorz_->setFixedHeight(22);
    rulerVert_->setFixedWidth(22);
    rulerHorz_->setVisible(false);
    rulerVert_->setVisible(false);
    editLayout->addWidget(rulerHorz_, 0, 0, 1, 2);
    editLayout->addWidget(rulerVert_, 1, 0);
    tabHost_ = new TqvHTMLEditorTab;
    // The same key under which SetColorCoding stores its setting.
    tabHost_->SetFontRegistryKey(kRootKey + QStringLiteral("\\ColorCoding"));
    tabHost_->SetAcceptFiles(true);
    // Dropped documents open; other files become tags at the caret.
    connect(tabHost_, &TqvHTMLEditorTab::dropFiles, this,
            [this](const QStringList& files) { DropShellFiles(files); });
    editLayout->addWidget(tabHost_, 1, 1);
    // Row 1 and column 1 alone stretch, so the documents get the spare room and the rulers keep
    // their 22 pixels.
    editLayout->setRowStretch(1, 1);
    editLayout->setColumnStretch(1, 1);
    auto* validator = named(new QTreeView, QStringLiteral("pnlValidator"));
    validator->setVisible(false);
    editLayout->addWidget(validator, 2, 0, 1, 2);
    pages->addTab(edit, QStringLiteral("Edit"));
    pages->addTab(named(new QWidget, QStringLiteral("tbsHTMLBrowse")), QStringLiteral("Browse"));
    // Without tracking, mouse moves arrive only while a button is held. The filter needs them to
    // put the status text back to " Ready." once the mouse has left a tool button for the pages.
    pages->setMouseTracking(true);
    pages->installEventFilter(this);
    return pages;
}

// Makes three empty named pages in a strip of limited height and leaves the result in special_ for
// buildPanes to place.
void TfMain::buildSpecialChars() {
    auto* special = new QTabWidget;
    special->setObjectName(QStringLiteral("pnlSpecialChar"));
    for (const auto& [name, page] :
         {std::pair{"tbsSpecialChar", "Special"}, std::pair{"tbsExtendedLCase", "Extended (Lower Case)"},
          std::pair{"tbsExtendedUCase", "Extended (Upper Case)"}})
        special->addTab(named(new QWidget, QString::fromUtf8(name)), QString::fromUtf8(page));
    special->setMaximumHeight(90);
    special->setVisible(specialCharVisible_);
    special_ = special;
}

void TfMain::buildStatus() {
    progressLabel_ = new QLabel(QStringLiteral("Progress..."));
    progressLabel_->setObjectName(QStringLiteral("lblProgress"));
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("prgProgress"));
    // The progress controls share the bar with the text panels and stay hidden until something
    // shows them.
    progressLabel_->hide();
    progress_->hide();
    statusBar()->setObjectName(QStringLiteral("staMain"));
    statusBar()->addWidget(progressLabel_);
    statusBar()->addWidget(progress_, 1);
    // The third panel gets the stretch because ShowStatusText writes its messages there; the first
    // two have a minimum width instead.
    for (int i = 0; i < 3; ++i) {
        statusPanel_[i] = new QLabel;
        statusPanel_[i]->setObjectName(QStringLiteral("staMainPanel%1").arg(i));
        statusBar()->addWidget(statusPanel_[i], i == 2 ? 1 : 0);
    }
    statusPanel_[0]->setMinimumWidth(80);
    statusPanel_[1]->setMinimumWidth(80);
    statusBar()->setVisible(statusBarVisible_);
}

// Returning true ends an event here; otherwise it goes on to the base class. The splitter handles
// and the Enter key can consume events, while the resize and mouse move branches just react and
// let the event continue.
bool TfMain::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == splitHorz_ || watched == splitVert_) &&
        splitterEvent(static_cast<QWidget*>(watched), event))
        return true;
    if (watched == splitHTMLib_ && helpSplitterEvent(event)) return true;
    if (watched == htmlibButtons_ && event->type() == QEvent::Resize) layoutHelpButtons();
    // The pages are recognised by object name, so renaming pgHTML in buildEditPages would stop
    // this reset.
    if (event->type() == QEvent::MouseMove && watched->objectName() == QLatin1String("pgHTML"))
        ShowStatusText();
    if (watched == custom_ && event->type() == QEvent::Resize) LayoutCustomToolbar();
    // Enter opens a file as a double click does, unless a caption is being edited.
    // Not for a key that an open caption editor passed on to the list.
    if (watched == fileList_ && event->type() == QEvent::KeyPress && fileList_->hasFocus()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Enter is the one on the number pad. With several rows selected the first is opened;
        // with none the key falls through to the normal handling.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !fileList_->SelectedRows().isEmpty()) {
            FileDoubleClick(fileList_->ItemPath(fileList_->SelectedRows().first()));
            // Consumed, so the list does not act on the same key press as well.
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Searches the whole tree below the window and returns null when no action has the name. Many
// callers here use the result directly, so the names they pass must exist.
QAction* TfMain::action(const QString& objectName) const { return findChild<QAction*>(objectName); }

// Connects a command by name and passes over a name that has no action. The checked state is not
// handed on, and a second call for the same name adds a second handler instead of replacing the
// first.
void TfMain::onTriggered(const char* objectName, std::function<void()> f) {
    if (QAction* a = action(QString::fromUtf8(objectName)))
        connect(a, &QAction::triggered, this, std::move(f));
}

// Needs tabHost_, so it cannot be called before buildPanes has run. The callers here use the
// result without a null test and so rely on a document being active.
TqvHTMLEditor* TfMain::ActiveEditor() const { return tabHost_->ActiveEditor(); }

// Has to be called after activeFileName_ changes, since it reads the name just once.
void TfMain::UpdateCaption() { setWindowTitle(MainCaption(activeFileName_)); }

// An empty text means idle and shows " Ready."; other text gets a leading space, so "Open" is
// shown as " Open".
void TfMain::ShowStatusText(const QString& text) {
    statusPanel_[2]->setText(text.isEmpty() ? QStringLiteral(" Ready.") : QLatin1Char(' ') + text);
}

// Returns the text as displayed, leading space included, so comparisons must allow for it.
QString TfMain::StatusText() const { return statusPanel_[2]->text(); }

// Switches the tool button alone and leaves the mnuFileSave entry as it is.
void TfMain::SetSaveEnabled(bool on) { action(QStringLiteral("spdSave"))->setEnabled(on); }

// Switches the grouped buttons and menus, the palette, and the custom and secondary bars as a
// whole. Save, Save all, Document List, the external browser and HTML Help keep their state, as do
// the View, Options and Help menus.
void TfMain::EnableCommands(bool on) {
    for (QAction* a : groupedButtons_) a->setEnabled(on);
    for (QMenu* m : groupedMenus_) m->menuAction()->setEnabled(on);
    palette_->setEnabled(on);
    for (QAction* a : custom_->actions()) a->setEnabled(on);
    for (QAction* a : secondary_->actions()) a->setEnabled(on);
}

void TfMain::SetWordWrap(bool on) {
    // The editor and the stored setting are touched only on a real change, so a call with the
    // current value is cheap and leaves the caret where it is.
    if (on != wordWrapOn_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ActiveEditor()->SetWordWrap(on);
        QApplication::restoreOverrideCursor();
        wordWrapOn_ = on;
        RegPutString(kRootKey, QStringLiteral("WordWrap"), on);
        // Keeps the caret on its line and sets its other coordinate to 1.
        ActiveEditor()->setCaret({ActiveEditor()->caret().line, 1});
    }
    // Runs even when nothing changed, because a clicked action has already flipped its own mark
    // and the other two have not followed.
    action(QStringLiteral("mnuOptWordWrap"))->setChecked(wordWrapOn_);
    action(QStringLiteral("mnuPE_WordWrap"))->setChecked(wordWrapOn_);
    action(QStringLiteral("spdWordWrap"))->setChecked(wordWrapOn_);
}

// The marks come from the editor after the change, while the stored setting takes the value that
// was asked for.
void TfMain::SetColorCoding(bool on) {
    ActiveEditor()->SetColorCoding(on);
    UpdateColorCodingCheck();
    RegPutString(kRootKey + QStringLiteral("\\ColorCoding"), QStringLiteral("ColorCoding"), on);
}

// Colour coding is read from the active editor, so this has to run again whenever another
// document, or its setting, becomes the one to show.
void TfMain::UpdateColorCodingCheck() {
    const bool on = ActiveEditor()->ColorCoding();
    action(QStringLiteral("mnuOptColorCoding"))->setChecked(on);
    action(QStringLiteral("spd2ColorCoding"))->setChecked(on);
}

// Shows the window and opens the files named at start. The last document opened decides
// openFolder_ and the folder shown in the panes. If no named file exists, both come from the
// stored initial folder, or from the program's folder when none is stored.
void TfMain::InterpretCommandLine(const CommandLine& line) {
    ActiveEditor()->document()->setModified(false);
    show();
    bool opened = false;
    for (const QString& file : line.files) {
        if (!QFileInfo(file).isFile()) continue;  // ignored, as a single missing file is
        // A project counts as opened too, so a command line with just a project does not fall back
        // to the stored initial folder.
        opened = true;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QString path = LongPathOf(file);
        if (IsProjectFile(path)) {
            emit openProjectRequested(path);
        } else {
            // Set before the signal, so that handlers see the document's own folder, and set again
            // after it from taken, which may differ.
            openFolder_ = QFileInfo(path).path();
            // A browser's view-source starts the editor on its cache: the
            // next open starts from the program's folder instead.
            QString taken = openFolder_;
            // Lower case makes the match independent of how the folders are written: a path
            // containing "Netscape/Cache" matches "netscape/cache".
            const QString lower = path.toLower();
            if (lower.contains(QLatin1String("temporary internet files/cache")) ||
                lower.contains(QLatin1String("netscape/cache"))) {
                taken = ProgramFolder();
                QDir::setCurrent(taken);
            }
            emit openDocumentRequested(path);
            openFolder_ = taken;
            // The panes show the folder the file really lies in, even when the next open is to
            // start elsewhere.
            ShowFolderInPanes(QFileInfo(path).absolutePath());
        }
        QApplication::restoreOverrideCursor();
    }
    if (!opened) {
        openFolder_ = RegGetString(kRootKey, QStringLiteral("InitialDir"), ProgramFolder());
        ShowFolderInPanes(openFolder_);
    }
    startupDone_ = true;
    FillFileList(CurrentFolder());
    // Opening files may have changed the active document or made another one active, so the mark
    // is cleared once more and the start does not count as an edit.
    ActiveEditor()->document()->setModified(false);
    // From the event loop: the verifier's window must not hold up the rest
    // of the start, the hand-over channel among it.
    if (line.verify)
        QTimer::singleShot(0, this, [this, verified = ActiveEditor()->FileName()] { runVerifier(verified); });
}

// Finishes the start. The default for ShowTips equals the value it is compared with, so the tips
// appear when nothing is stored. The channel may be null, in which case the window runs without
// receiving hand-overs.
void TfMain::AfterCreate(talvern::ui::SingleInstance* channel) {
    // The tip of the day; an unattended run has nobody to read it.
    if (RegGetString(kRootKey, QStringLiteral("ShowTips"), "-1") == QLatin1String("-1") &&
        !talvern::ui::unattended())
        ShowTips();
    // Focus is given only to a visible editor, for another page may be in front.
    if (ActiveEditor()->isVisible()) ActiveEditor()->setFocus();
    readAfterCreateSettings();
    ShowStatusText();
    if (channel) {
        // The window becomes the channel's owner and deletes it with its other children, so the
        // caller must not delete it as well.
        channel->setParent(this);
        messageWindow_ = channel;
        connect(channel, &talvern::ui::SingleInstance::received, this,
                [this](quint32 kind, const QString& path) {
                    // Other kinds, and results nobody awaits, are dropped unread.
                    if (kind == kHandOverCommandLine)
                        ReceiveCommandLine(path);
                    else if (kind == kHandOverValidatorResults)
                        ReceiveValidatorResults(path);
                });
    }
    UpdateForActiveDocument();
    // Connected this late, so activations during the steps above do not call AppOnActivate.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) AppOnActivate();
    });
    // Comes after readAfterCreateSettings, so the bars are placed with the settings already read.
    ArrangeToolbars();
}

// Handles paths sent by another instance in two passes: it sorts them first and touches the window
// only if something is left to open. Of a document, a project and a path classed as none, the
// first two are kept in their order.
void TfMain::ReceiveCommandLine(const QString& text) {
    std::vector<std::pair<HandOverAction, QString>> wanted;
    for (const QString& path : HandOverFiles(text))
        if (const HandOverAction what = ClassifyHandOver(path); what != HandOverAction::none)
            wanted.emplace_back(what, path);
    // A message with nothing to open does not pull the window to the front.
    if (wanted.empty()) return;
    // An open modal dialog takes precedence. It is brought forward and the request is dropped, not
    // kept for later, so the sender's files are not opened.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
        return;
    }
    // Restores only a minimized window, since showNormal would also undo a maximized one.
    if (isMinimized()) showNormal();
    raise();
    activateWindow();
    for (const auto& [what, path] : wanted) {
        if (what == HandOverAction::openProject)
            emit openProjectRequested(path);
        else
            emit openDocumentRequested(path);
    }
}

}  // namespace pennwick
