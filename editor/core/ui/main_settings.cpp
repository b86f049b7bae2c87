// TfMain's settings dialog: filled from the window and the store, and on OK
// each changed group written and applied to the running editor.
#include "editor/core/controls/folders.h"
#include "editor/core/controls/modal.h"
#include "editor/core/core/coloring.h"
#include "editor/core/core/colors.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/document_handlers.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/preview.h"
#include "editor/core/ui/settings_dialog.h"
#include "editor/dialogs/core/tag_dialogs.h"

#include <QAction>
#include <QTabWidget>

namespace pennwick {

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// An empty key string means the root key itself; otherwise the name is added below the root after
// a backslash. The first character is read directly, so key must not be null.
QString keyOf(const SettingsCheck& c) { return *c.key ? kRootKey + u'\\' + s(c.key) : kRootKey; }

const QString kColorKey = kRootKey + QStringLiteral("\\ColorCoding");
const QString kBrowserKey = kRootKey + QStringLiteral("\\InternalBrowser");

// A name missing from the map reads as false, so a misspelt one would silently switch its option
// off.
bool checked(const SettingsValues& v, const char* name) { return v.checks.value(s(name)); }

}  // namespace

// Collects the dialog's starting values from three places: settings_, the store, and live objects
// such as the file list and tabHost_. The names in the map have to match those that the apply
// methods look up. MultimediaFormat is turned round here, the box showing the opposite of the
// member.
SettingsValues TfMain::CurrentSettingsValues() const {
    SettingsValues v;
    const MainSettings& m = settings_;
    TqvHTMLEditor* e = ActiveEditor();
    const QMap<QString, bool> now = {
        {s("ShowSplash"), RegGetBool(kRootKey, s("ShowSplash"), true)},
        {s("ListOnlyFileNames"), fileList_->ListOnlyFileNames()},
        {s("SaveAsUnix"), m.saveAsUnix},
        {s("PrintLineNumbers"), m.printLineNumbers},
        {s("ReloadPromptOnChange"), m.reloadPromptOnChange},
        {s("SingleClickOpensFolders"), m.singleClickOpensFolders},
        {s("ReadOnlyWarning"), m.readOnlyWarning},
        {s("AllowCustomMenuShortcuts"), m.allowCustomMenuShortcuts},
        {s("AutoFillImageSize"), RegGetBool(kRootKey, s("AutoFillImageSize"), true)},
        {s("AutoFillAltText"), RegGetBool(kRootKey, s("AutoFillAltText"), false)},
        {s("LowerCaseFiles"), m.lowerCaseFiles},
        {s("LowerCaseTags"), GetLowerCaseTags()},
        {s("CloseParagraphTags"), m.closeParagraphTags},
        {s("MultimediaFormat"), !m.multimediaFormat},
        {s("SpellSkipTags"), m.spellSkipTags},
        {s("ForceHexColor"), RegGetBool(kRootKey, s("ForceHexColor"), false)},
        {s("UseLogicalTags"), property("pennwickLogicalTags").toBool()},
        {s("AutoIndent"), tabHost_->AutoIndent()},
        {s("FullScriptColoring"), tabHost_->FullScriptColoring()},
        {s("FullCommentColoring"), tabHost_->FullCommentColoring()},
        {s("AllowTextDrag"), tabHost_->AllowTextDrag()},
    };
    // This assignment replaces the whole map, so the tab entries below can be inserted only after
    // it.
    v.checks = now;
    // The checks of page 6 stand for tabs of the palette and are read from the tabs themselves.
    // The widget's name is tbs plus the part before the underscore, so Abc_Visible leads to
    // tbsAbc; TagList_Visible is the exception and leads to tbsTags. applySpeedBarSettings repeats
    // this rule, so the two must be changed together.
    for (const SettingsCheck& c : SettingsChecks())
        if (c.page == 6)
            v.checks.insert(
                s(c.value),
                palette_->isTabVisible(palette_->indexOf(findChild<QWidget*>(
                    s("tbs") +
                    (s(c.value) == s("TagList_Visible") ? s("Tags") : s(c.value).section(u'_', 0, 0))))));
    v.extensions = HTMLExtensionList();
    v.defaultExtension = m.defaultExtension;
    v.documentTemplate = m.documentTemplate;
    v.favoritesFolder = FavoritesFolder();
    v.bookmarkFile = BookmarkFile();
    v.useInternalHelp = m.useInternalHTMLHelp;
    v.externalHelp = m.externalHTMLHelp;
    v.useMSIEForHelp = m.useMSIEForHelp;
    // The colours are added in the order of CodingColors(), and applyEditorSettings finds them
    // again by the same index.
    for (const CodingColor& c : CodingColors()) {
        const unsigned rgb = e->Colors().colors[c.colorClass];
        v.codingColors << std::optional<QColor>(QColor::fromRgb(rgb));
    }
    v.foreground = tabHost_->DocumentForeColor();
    v.background = tabHost_->DocumentBackColor();
    v.tabSize = tabHost_->TabSize();
    v.font = e->font();
    v.mapFrom = m.defaultMapFrom;
    v.mapTo = m.defaultMapTo;
    v.viewerFontName = RegGetString(kBrowserKey, s("DefFontName"), s("Times New Roman"));
    v.viewerFontSize = RegGetInt(kBrowserKey, s("DefFontSize"), 12);
    // The store holds colours as numbers; ColorOfNumber reads them here, and NumberOfColor makes
    // them in applyInternalBrowserSettings.
    v.viewerFontColor = ColorOfNumber(unsigned(RegGetInt(kBrowserKey, s("DefFontColor"), 0)));
    v.viewerLinkColor = ColorOfNumber(unsigned(RegGetInt(kBrowserKey, s("DefHotSpotColor"), 16711680)));
    v.useMSIE = m.useMSIE;
    v.launchSetting = m.browserLaunchSetting;
    return v;
}

// Opens the dialog at the given page and applies the result only on OK. The pointer is declared
// outside the inner block because the dialog has to outlive the wait cursor, which must be gone
// before the modal loop starts.
void TfMain::ShowSettings(int page) {
    std::unique_ptr<TfSettings> dialog;
    {
        WaitCursor wait;
        dialog = std::make_unique<TfSettings>(browsers_, this);
        dialog->Fill(CurrentSettingsValues());
        dialog->SelectPage(page);
    }
    if (RunModal(*dialog) != QDialog::Accepted) return;
    // A second wait cursor covers the applying and ends with the method.
    WaitCursor wait;
    ApplySettings(dialog->Filled(), dialog->Values(), dialog->BrowserListChanged());
}

// Compares the values before and after as a bit mask of groups and runs a step only for a group
// that differs, so untouched groups are neither written nor applied again. The steps' order
// matters where one reads what an earlier one stored.
void TfMain::ApplySettings(const SettingsValues& before, const SettingsValues& v, bool browserListChanged) {
    const unsigned changed = before.DifferingGroups(v);
    using Step = std::pair<unsigned, void (TfMain::*)(const SettingsValues&)>;
    // Runs the steps in the order listed, each as a member call with the new values. A group's bit
    // set in changed is what lets its step through.
    const auto apply = [&](std::initializer_list<Step> steps) {
        for (const auto& [group, step] : steps)
            if (changed & group) (this->*step)(v);
    };
    // In this order: the browser list and the browser control are no group.
    apply({{sgGeneral, &TfMain::applyGeneralSettings},
           {sgTemplate, &TfMain::applyTemplateSetting},
           {sgLinkSources, &TfMain::applyLinkSourceSettings},
           {sgHelp, &TfMain::applyHelpSettings},
           {sgInternalBrowser, &TfMain::applyInternalBrowserSettings},
           {sgBrowserLaunch, &TfMain::applyBrowserLaunchSetting}});
    if (browserListChanged) SaveBrowserList(browsers_);
    apply({{sgExtensions, &TfMain::applyExtensionSettings},
           {sgDefaultExtension, &TfMain::applyDefaultExtensionSetting},
           {sgBackColor, &TfMain::applyBackColorSetting},
           {sgForeColor, &TfMain::applyForeColorSetting},
           {sgTabSize, &TfMain::applyTabSizeSetting},
           {sgEditor, &TfMain::applyEditorSettings},
           {sgSpeedBar, &TfMain::applySpeedBarSettings}});
    // Comes after the internal browser step, because switching may create the viewer, which takes
    // its font and colours from the store. It comes before the mapping step, which previews again
    // only if the browser control is by then the chosen view.
    if (v.useMSIE != settings_.useMSIE) SetUseBrowserControl(v.useMSIE);
    apply({{sgMapping, &TfMain::applyMappingSettings}});
}

// Writes the whole group to the store first, then copies it into the members and the live objects.
void TfMain::applyGeneralSettings(const SettingsValues& v) {
    MainSettings& m = settings_;
    for (const SettingsCheck& c : SettingsChecks()) {
        if (c.group != sgGeneral) continue;
        const bool value = v.checks.value(s(c.value), c.byDefault);
        // The box means the opposite of the stored value: ticked stores 0 and, further down, sets
        // the member to false. CurrentSettingsValues turns it back, so all three places must
        // agree.
        if (s(c.value) == s("MultimediaFormat"))
            RegPutString(keyOf(c), s(c.value), QString::number(value ? 0 : 1));
        else if (s(c.value) != s("ListOnlyFileNames") || value != fileList_->ListOnlyFileNames())
            RegPutString(keyOf(c), s(c.value), value);
    }
    m.saveAsUnix = checked(v, "SaveAsUnix");
    m.printLineNumbers = checked(v, "PrintLineNumbers");
    m.reloadPromptOnChange = checked(v, "ReloadPromptOnChange");
    m.singleClickOpensFolders = checked(v, "SingleClickOpensFolders");
    dirList_->SetSingleClickOpensFolders(m.singleClickOpensFolders);
    m.readOnlyWarning = checked(v, "ReadOnlyWarning");
    m.allowCustomMenuShortcuts = checked(v, "AllowCustomMenuShortcuts");
    m.lowerCaseFiles = checked(v, "LowerCaseFiles");
    SetLowerCaseTags(checked(v, "LowerCaseTags"));
    m.closeParagraphTags = checked(v, "CloseParagraphTags");
    // Follows the new value of closeParagraphTags, so it has to come after the assignment.
    UpdateParagraphButton();
    m.multimediaFormat = !checked(v, "MultimediaFormat");
    m.spellSkipTags = checked(v, "SpellSkipTags");
    m.useLogicalTags = checked(v, "UseLogicalTags");
    // CurrentSettingsValues reads this choice from a property of the window, not from the member,
    // so setting the member alone would not be enough.
    SetUseLogicalTags(*this, m.useLogicalTags);
    tabHost_->SetAllowTextDrag(checked(v, "AllowTextDrag"));
    // Last, because the loop above compares the new choice with the list's old state to decide
    // whether to store it. Changing the list earlier would make the two equal and the choice would
    // not be written.
    if (checked(v, "ListOnlyFileNames") != fileList_->ListOnlyFileNames()) {
        fileList_->SetListOnlyFileNames(checked(v, "ListOnlyFileNames"));
        FillFileList(CurrentFolder());
    }
}

void TfMain::applyTemplateSetting(const SettingsValues& v) {
    settings_.documentTemplate = v.documentTemplate;
    RegPutString(kRootKey, s("DocumentTemplate"), v.documentTemplate);
}

// Goes to the store only; neither value has a member to update here.
void TfMain::applyLinkSourceSettings(const SettingsValues& v) {
    RegPutString(kRootKey, s("FavoritesFolder"), v.favoritesFolder);
    RegPutString(kRootKey, s("BookmarkFile"), v.bookmarkFile);
}

// The two old choices are saved before the members are overwritten, since HelpSettingsApplied is
// given them while settings_ already holds the new ones.
void TfMain::applyHelpSettings(const SettingsValues& v) {
    MainSettings& m = settings_;
    const bool internalHelpBefore = m.useInternalHTMLHelp, browserHelpBefore = m.useMSIEForHelp;
    m.externalHTMLHelp = v.externalHelp;
    m.useInternalHTMLHelp = v.useInternalHelp;
    RegPutString(kRootKey, s("ExternalHTMLHelp"), v.externalHelp);
    RegPutString(kRootKey, s("UseInternalHTMLHelp"), v.useInternalHelp);
    if (v.useMSIEForHelp != m.useMSIEForHelp) {
        m.useMSIEForHelp = v.useMSIEForHelp;
        RegPutString(kRootKey, s("UseMSIEForHelp"), v.useMSIEForHelp);
    }
    HelpSettingsApplied(internalHelpBefore, browserHelpBefore);
}

// An unassigned colour falls back to black for text and blue for links. The store is always
// written, while an existing viewer is also updated at once; one that is made later reads the
// store in CreateInternalViewer.
void TfMain::applyInternalBrowserSettings(const SettingsValues& v) {
    const unsigned color = NumberOfColor(v.viewerFontColor.value_or(Qt::black));
    const unsigned link = NumberOfColor(v.viewerLinkColor.value_or(Qt::blue));
    RegPutString(kBrowserKey, s("DefFontName"), v.viewerFontName);
    RegPutString(kBrowserKey, s("DefFontSize"), QString::number(v.viewerFontSize));
    RegPutString(kBrowserKey, s("DefFontColor"), QString::number(color));
    RegPutString(kBrowserKey, s("DefHotSpotColor"), QString::number(link));
    if (viewer_) viewer_->SetDefaults(v.viewerFontName, v.viewerFontSize, color, link);
}

// The choice is a number, kept in settings_ for this session and as text in the store.
void TfMain::applyBrowserLaunchSetting(const SettingsValues& v) {
    settings_.browserLaunchSetting = v.launchSetting;
    RegPutString(kRootKey, s("BrowserLaunchSetting"), QString::number(v.launchSetting));
}

// The new list is set first, because saving, the file dialog's filter and the refilled file list
// all come after it and the filter reads it back through HTMLExtensionList().
void TfMain::applyExtensionSettings(const SettingsValues& v) {
    SetHTMLExtensionList(v.extensions);
    SaveHTMLExtensions(kRootKey);
    QStringList masks;
    // With htm and html the first filter reads HTML Documents (*.htm *.html); Qt separates the
    // filters by two semicolons.
    for (const QString& e : HTMLExtensionList()) masks << QStringLiteral("*.") + e;
    openFilter_ = s("HTML Documents (%1);;Text Files (*.txt);;Style Sheets (*.css);;All Files (*)")
                      .arg(masks.join(u' '));
    FillFileList(CurrentFolder());
}

void TfMain::applyDefaultExtensionSetting(const SettingsValues& v) {
    settings_.defaultExtension = v.defaultExtension;
    RegPutString(kRootKey, s("DefaultExtension"), v.defaultExtension);
}

// The store gets the colour as a number, the open documents get it as a colour through tabHost_.
void TfMain::applyBackColorSetting(const SettingsValues& v) {
    RegPutString(kColorKey, s("BackgroundColor"), QString::number(NumberOfColor(v.background)));
    tabHost_->SetDocumentBackColor(v.background);
}

void TfMain::applyForeColorSetting(const SettingsValues& v) {
    RegPutString(kColorKey, s("ForegroundColor"), QString::number(NumberOfColor(v.foreground)));
    tabHost_->SetDocumentForeColor(v.foreground);
}

void TfMain::applyTabSizeSetting(const SettingsValues& v) {
    RegPutString(kRootKey, s("TabSize"), QString::number(v.tabSize));
    tabHost_->SetTabSize(v.tabSize);
}

void TfMain::applyEditorSettings(const SettingsValues& v) {
    // The store first, then every document reads it: one font and seven
    // colours, an unassigned box giving its class's default.
    ColorSettings colors = ActiveEditor()->Colors();
    // Boxes and classes are matched by position. Should codingColors be shorter than the class
    // list, value(i) gives an empty optional and the class falls back to its default.
    for (int i = 0; i < CodingColors().size(); ++i) {
        const CodingColor& c = CodingColors()[i];
        const std::optional<QColor> chosen = v.codingColors.value(i);
        // rgb() carries the alpha in its top byte, which the mask removes: 0xFF336699 becomes
        // 0x336699.
        colors.colors[c.colorClass] = chosen ? chosen->rgb() & 0xFFFFFF : c.rgb;
    }
    colors.font.name = v.font.family();
    // Qt gives -1 as the point size of a font that was set in pixels; 10 is used then.
    colors.font.size = v.font.pointSize() > 0 ? v.font.pointSize() : 10;
    colors.font.bold = v.font.bold();
    colors.font.italic = v.font.italic();
    colors.font.underline = v.font.underline();
    colors.font.strikeOut = v.font.strikeOut();
    Report report;
    WriteFontSettings(kColorKey, colors, report);
    const bool script = checked(v, "FullScriptColoring"), comment = checked(v, "FullCommentColoring");
    for (const TqvHTMLEditorTab::Document& d : tabHost_->Documents()) {
        // A document in the list may have no editor, and there is nothing to update for it.
        if (!d.editor) continue;
        d.editor->ReadFontSettings(kColorKey);
        d.editor->Coding().fullScriptColoring = script;
        d.editor->Coding().fullCommentColoring = comment;
        // Recolours only now that the colours and both flags are in place, so that one pass takes
        // in all of them.
        d.editor->RefreshColors();
    }
    tabHost_->SetAutoIndent(checked(v, "AutoIndent"));
    // CurrentSettingsValues reads these flags back from tabHost_, so setting them on the editors
    // alone would leave the dialog showing the old choice.
    tabHost_->SetFullScriptColoring(script);
    tabHost_->SetFullCommentColoring(comment);
    RegPutString(kRootKey, s("AutoIndent"), checked(v, "AutoIndent"));
    RegPutString(kColorKey, s("FullCommentColoring"), comment);
    RegPutString(kColorKey, s("FullScriptColoring"), script);
}

void TfMain::applySpeedBarSettings(const SettingsValues& v) {
    // Qt moves the selection by itself when the current tab is hidden, so the first tab is made
    // current before any tab changes.
    palette_->setCurrentIndex(0);
    for (const SettingsCheck& c : SettingsChecks()) {
        if (c.page != 6) continue;
        // A check missing from the values takes its default rather than counting as off.
        const bool shown = v.checks.value(s(c.value), c.byDefault);
        const QString page =
            s("tbs") + (s(c.value) == s("TagList_Visible") ? s("Tags") : s(c.value).section(u'_', 0, 0));
        palette_->setTabVisible(palette_->indexOf(findChild<QWidget*>(page)), shown);
        RegPutString(keyOf(c), s(c.value), shown);
    }
}

// The members are set before the preview is repeated, as PreviewInBrowserControl takes the default
// mapping from them.
void TfMain::applyMappingSettings(const SettingsValues& v) {
    MainSettings& m = settings_;
    const QString mappings = kRootKey + s("\\Mappings");
    RegPutString(mappings, s("DefaultMapFrom"), v.mapFrom);
    RegPutString(mappings, s("DefaultMapTo"), v.mapTo);
    m.defaultMapFrom = v.mapFrom;
    m.defaultMapTo = v.mapTo;
    // Mappings matter only to the browser control, so the internal viewer is not refreshed, and on
    // the Edit page the next preview picks the new values up anyway.
    if (m.useMSIE && Browsing()) BrowseActiveDocument();
}

// Ties each named action to the dialog at a given page; a name without an action is passed over.
void TfMain::connectSettingsCommands() {
    auto on = [this](const char* name, int page) {
        if (QAction* a = action(s(name)))
            connect(a, &QAction::triggered, this, [this, page] { ShowSettings(page); });
    };
    on("mnuOptSettings", 0);
    on("mnuPE_OptionsSettings", 0);
    // The command in the Browse page's group opens the dialog at page 4 instead of the first page.
    on("mnuPB_Settings", 4);
}

}  // namespace pennwick
