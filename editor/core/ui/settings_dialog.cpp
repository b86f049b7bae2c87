/*
 * Builds the settings dialog and the small dialog that edits one external browser. Two tables
 * drive much of it: one describes the check boxes, the other the tag colours, and the pages make
 * their widgets from them. Fill copies a SettingsValues into the widgets and keeps a copy in
 * filled_, adjusted to what the widgets could really show; Values reads the widgets back, and
 * DifferingGroups turns two such sets into a mask of changed groups. The browser list travels
 * separately, in browsers_, with its names mirrored row by row in a list model. The constructor
 * builds every page at once, so Fill and Values can reach widgets on pages that were never opened.
 */
#include "editor/core/ui/settings_dialog.h"

#include "editor/core/controls/color_controls.h"
#include "editor/core/controls/modal.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/core/coloring.h"
#include "editor/core/core/html.h"
#include "editor/core/core/selection_commands.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/named.h"
#include "editor/core/ui/notice.h"

#include "platform/ui/prompt.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFontComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStringListModel>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QVBoxLayout>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// The row is inserted empty and then given its text, so views on the model follow through its
// signals and keep their current row; resetting the whole list would lose it.
void appendText(QStringListModel* model, const QString& text) {
    const int row = model->rowCount();
    model->insertRows(row, 1);
    model->setData(model->index(row), text);
}

// A list of texts over its model, read and changed only through the model;
// its rows are not edited in place.
QListView* textList(QStringListModel* model, QWidget* parent) {
    auto* view = new QListView(parent);
    view->setModel(model);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return view;
}

// Returns the pointer it was given with its own type, so a widget can be made, named and stored in
// one expression. Without an accessible name the widget keeps whatever Qt derives for it.
template <class W>
W* named(W* w, const QString& name, const QString& accessible = QString()) {
    w->setObjectName(name);
    if (!accessible.isEmpty()) w->setAccessibleName(accessible);
    return w;
}

// Drops the mnemonic mark for use as an accessible name: "&Edit..." becomes "Edit...".
QString plain(const char* caption) { return s(caption).remove(u'&'); }

// The sample page of the internal viewer's font group.
const char* const kSample =
    "<h2 align=\"center\">Heading</h2><ul><li>Normal text</li><li><a href=\"#\">A link</a></li>"
    "<li><b>Bold text</b></li><li><i>Italic text</i></li><li><code>Code text</code></li></ul>";

const QColor kBlack(0, 0, 0), kBlue(0, 0, 255);

}  // namespace

// Each row gives the page number, the caption, the value name, a further name that may be empty,
// the default and the group to report when the box changes. The value name alone is the key in
// checks_ and in SettingsValues, so it must be unique over the whole table, whatever the page. It
// also forms the object name: "AutoIndent" gives "chkAutoIndent". The order of rows is the order
// on the page. The group need not follow the page: "AllowTextDrag" is on the Editor page but
// reports sgGeneral.
const QList<SettingsCheck>& SettingsChecks() {
    static const QList<SettingsCheck> kChecks = {
        {0, "Show splash screen on startup", "ShowSplash", "", true, sgGeneral},
        {0, "Show only file names in the file list", "ListOnlyFileNames", "DocumentList", false, sgGeneral},
        {0, "Always save using UNIX format (LF only)", "SaveAsUnix", "", false, sgGeneral},
        {0, "Include line numbers when printing HTML", "PrintLineNumbers", "", true, sgGeneral},
        {0, "Prompt to reload if current document has been modified", "ReloadPromptOnChange", "", false,
         sgGeneral},
        {0, "Single click opens folders in the directory list", "SingleClickOpensFolders", "DocumentList",
         true, sgGeneral},
        {0, "Warn when opening read-only files", "ReadOnlyWarning", "", false, sgGeneral},
        {0, "Ctrl+1 through Ctrl+6 drop down the custom menus", "AllowCustomMenuShortcuts", "", false,
         sgGeneral},
        {1, "Auto-fill HEIGHT and WIDTH for <IMG> tags", "AutoFillImageSize", "", true, sgGeneral},
        {1, "Include empty ALT=\"\" attribute for <IMG> tags", "AutoFillAltText", "", false, sgGeneral},
        {1, "Force filenames to lowercase for <IMG> and <A> tags", "LowerCaseFiles", "", false, sgGeneral},
        {1, "Lowercase all inserted tags", "LowerCaseTags", "", false, sgGeneral},
        {1, "Include closing </P> when inserting paragraph tag", "CloseParagraphTags", "", false, sgGeneral},
        {1, "Use Microsoft instead of Netscape format for multimedia", "MultimediaFormat", "", true,
         sgGeneral},
        {1, "Skip HTML tags when checking spelling", "SpellSkipTags", "", true, sgGeneral},
        {1, "Always insert colors as hexadecimal values", "ForceHexColor", "", false, sgGeneral},
        {1, "CTRL+B and CTRL+I for STRONG and EM tags", "UseLogicalTags", "", false, sgGeneral},
        {3, "Auto-indent", "AutoIndent", "", true, sgEditor},
        {3, "Full script coloring", "FullScriptColoring", "ColorCoding", false, sgEditor},
        {3, "Full comment coloring", "FullCommentColoring", "ColorCoding", true, sgEditor},
        {3, "Allow text drag-and-drop", "AllowTextDrag", "", true, sgGeneral},
        {6, "Fonts", "Fonts_Visible", "SpeedBar", true, sgSpeedBar},
        {6, "Tables", "Tables_Visible", "SpeedBar", true, sgSpeedBar},
        {6, "Frames", "Frames_Visible", "SpeedBar", true, sgSpeedBar},
        {6, "Forms", "Forms_Visible", "SpeedBar", false, sgSpeedBar},
        {6, "Lists", "Lists_Visible", "SpeedBar", true, sgSpeedBar},
        {6, "Tag list", "TagList_Visible", "SpeedBar", false, sgSpeedBar},
        {6, "Styles", "Styles_Visible", "SpeedBar", true, sgSpeedBar},
        {6, "Other", "Other_Visible", "SpeedBar", true, sgSpeedBar},
        {6, "Apps", "Apps_Visible", "SpeedBar", true, sgSpeedBar},
        {6, "ASP (IIS 3.0)", "ASP_Visible", "SpeedBar", false, sgSpeedBar},
        {6, "TSML (Tessaline)", "TSML_Visible", "SpeedBar", true, sgSpeedBar},
        {6, "JavaScript", "JavaScript_Visible", "SpeedBar", false, sgSpeedBar},
    };
    return kChecks;
}

// Position matters here: the editor page makes its colour boxes in this order, and codingColors in
// SettingsValues is matched to them by index. Moving a row shifts which saved colour lands in
// which box unless the code that fills codingColors follows the same order. The numbers are
// 0xRRGGBB, so 0x808000 would be red and green at half strength.
const QList<CodingColor>& CodingColors() {
    static const QList<CodingColor> kColors = {
        {"Images", "ColorImages", int(ColorClass::images), 0x800080},
        {"Tables", "ColorTables", int(ColorClass::tables), 0x008080},
        {"Comments", "ColorComments", int(ColorClass::comments), 0x808080},
        {"Anchors", "ColorAnchors", int(ColorClass::anchors), 0x008000},
        {"Fonts and Styles", "ColorFontStyles", int(ColorClass::fontStyles), 0x0000FF},
        {"Scripts and Objects", "ColorScripts", int(ColorClass::scripts), 0x800000},
        {"All other tags", "ColorTags", int(ColorClass::tags), 0x000080},
    };
    return kColors;
}

// Returns the groups OR-ed together, or 0 when no compared value differs, so several changes in
// one group set its bit once. The comparison is symmetric: it tells what differs, not which side
// is newer.
unsigned SettingsValues::DifferingGroups(const SettingsValues& o) const {
    unsigned groups = 0;
    // A check missing from one side counts as its default. With "AutoIndent" absent here and true
    // in the other set, both read true and sgEditor is not raised; with false in the other set it
    // is.
    for (const SettingsCheck& c : SettingsChecks())
        if (checks.value(s(c.value), c.byDefault) != o.checks.value(s(c.value), c.byDefault))
            groups |= c.group;
    if (extensions != o.extensions) groups |= sgExtensions;
    if (defaultExtension != o.defaultExtension) groups |= sgDefaultExtension;
    if (documentTemplate != o.documentTemplate) groups |= sgTemplate;
    if (favoritesFolder != o.favoritesFolder || bookmarkFile != o.bookmarkFile) groups |= sgLinkSources;
    if (useInternalHelp != o.useInternalHelp || externalHelp != o.externalHelp ||
        useMSIEForHelp != o.useMSIEForHelp)
        groups |= sgHelp;
    // The colours are compared as a list, by position and length, with an unassigned entry
    // different from any assigned one, even one equal to the default colour.
    if (codingColors != o.codingColors || font != o.font) groups |= sgEditor;
    if (foreground != o.foreground) groups |= sgForeColor;
    if (background != o.background) groups |= sgBackColor;
    if (tabSize != o.tabSize) groups |= sgTabSize;
    if (mapFrom != o.mapFrom || mapTo != o.mapTo) groups |= sgMapping;
    if (viewerFontName != o.viewerFontName || viewerFontSize != o.viewerFontSize ||
        viewerFontColor != o.viewerFontColor || viewerLinkColor != o.viewerLinkColor)
        groups |= sgInternalBrowser;
    if (launchSetting != o.launchSetting) groups |= sgBrowserLaunch;
    return groups;
}

// ---- the dialog ----

TfSettings::TfSettings(QList<TExternalBrowserInfo>& browsers, QWidget* parent)
    : QDialog(parent), browsers_(browsers) {
    setObjectName(s("TfSettings"));
    setWindowTitle(s("Settings"));
    auto* layout = new QVBoxLayout(this);
    // The tabs are added in the order of the page numbers used by the table of checks: 0 General,
    // 1 Tags, 3 Editor, 6 SpeedBar. SelectPage also counts on these positions.
    pages_ = named(new QTabWidget(this), s("pgSettings"));
    pages_->addTab(generalPage(), s("General"));
    pages_->addTab(tagsPage(), s("Tags"));
    pages_->addTab(filesPage(), s("Files"));
    pages_->addTab(editorPage(), s("Editor"));
    pages_->addTab(internalBrowserPage(), s("Internal Browser"));
    pages_->addTab(externalBrowserPage(), s("External Browser"));
    pages_->addTab(speedBarPage(), s("SpeedBar"));
    // Turning to another page hides the colour palettes.
    connect(pages_, &QTabWidget::currentChanged, this, [this] {
        // The palettes are children of the dialog, not of the Editor page, so they would stay up
        // over the next page. The connection is made after the tabs are added because the first
        // addTab already changes the current page, at a time when editorPage has not yet made the
        // palettes.
        for (TqvColorSelection* p : palettes_) p->hide();
    });
    layout->addWidget(pages_);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    buttons->button(QDialogButtonBox::Help)->setObjectName(s("btnHelp"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, &TfSettings::openHelp);
    layout->addWidget(buttons);
    PrepareModalDialog(*this, pages_);
}

TfSettings::~TfSettings() = default;

// Makes the boxes for one page number and records them in checks_, where Fill and Values find
// them. Pass a widget with no layout or with a QVBoxLayout; a layout of another kind would keep
// the new one from being installed. Fill uses the box of each table row without testing for null,
// so a row with a page number that no page builds would crash there.
QWidget* TfSettings::checksOf(int page, QWidget* into) {
    auto* layout = qobject_cast<QVBoxLayout*>(into->layout());
    if (!layout) layout = new QVBoxLayout(into);
    for (const SettingsCheck& c : SettingsChecks()) {
        if (c.page != page) continue;
        auto* box = named(new QCheckBox(s(c.caption), into), s("chk") + s(c.value), s(c.caption));
        checks_.insert(s(c.value), box);
        layout->addWidget(box);
    }
    return into;
}

QWidget* TfSettings::generalPage() {
    auto* page = new QWidget;
    checksOf(0, page);
    // The cast relies on checksOf having just given the page a QVBoxLayout. The stretch takes the
    // spare height, so the boxes stay together at the top.
    static_cast<QVBoxLayout*>(page->layout())->addStretch();
    return page;
}

QWidget* TfSettings::tagsPage() {
    auto* page = new QWidget;
    checksOf(1, page);
    static_cast<QVBoxLayout*>(page->layout())->addStretch();
    return page;
}

QWidget* TfSettings::filesPage() {
    auto* page = new QWidget;
    auto* layout = new QGridLayout(page);
    // Made in the order of the focus chain.
    layout->addWidget(extensionsGroup(page), 0, 0, 2, 1);
    auto* defGroup = new QWidget(page);
    auto* defLayout = new QFormLayout(defGroup);
    defaultExtension_ = named(new QLineEdit(defGroup), s("txtDefaultExtension"), s("Default extension"));
    // Five characters is the limit for set text as well as typed text: "shtml" just fits, and a
    // longer string is cut.
    defaultExtension_->setMaxLength(5);
    defLayout->addRow(s("Default extension"), defaultExtension_);
    layout->addWidget(defGroup, 0, 1);
    layout->addWidget(templateGroup(page), 2, 0, 1, 2);
    layout->addWidget(helpGroup(page), 3, 0, 1, 2);
    // Made last so that Tab reaches it last, though it sits in the right column above the template
    // and help groups, beside the lower part of the extension list.
    layout->addWidget(browserLinksGroup(page), 1, 1);
    layout->setRowStretch(1, 1);  // the room the page is given goes to the extension list
    // The internal help choice was checked before its toggled signal was connected, so the enabled
    // states have to be set once by hand.
    updateHelpControls();
    return page;
}

// The list model is the one store of the extensions while the dialog is open: Fill sets it, the
// Add and Delete buttons change it and Values reads it.
QGroupBox* TfSettings::extensionsGroup(QWidget* page) {
    auto* extGroup = new QGroupBox(s("Document &Extensions"), page);
    auto* extLayout = new QGridLayout(extGroup);
    extLayout->addWidget(new QLabel(s("Files with these extensions are considered HTML documents"), extGroup),
                         0, 0, 1, 2);
    extensions_ = new QStringListModel(this);
    extensionList_ = named(textList(extensions_, extGroup), s("lstExtensions"), s("Document extensions"));
    extensionList_->setMinimumHeight(120);
    extLayout->addWidget(extensionList_, 1, 0, 3, 1);
    auto* add = named(new QPushButton(s("&Add..."), extGroup), s("btnAddExtension"), s("Add extension"));
    auto* del =
        named(new QPushButton(s("&Delete"), extGroup), s("btnDeleteExtension"), s("Delete extension"));
    connect(add, &QPushButton::clicked, this, [this] { AddExtension(); });
    connect(del, &QPushButton::clicked, this, [this] { DeleteExtension(); });
    extLayout->addWidget(add, 1, 1);
    extLayout->addWidget(del, 2, 1);
    extLayout->setRowStretch(3, 1);  // the list grows, the buttons stay at its top
    return extGroup;
}

QGroupBox* TfSettings::templateGroup(QWidget* page) {
    auto* tplGroup = new QGroupBox(s("Use this file as a template for new documents"), page);
    auto* tplLayout = new QHBoxLayout(tplGroup);
    template_ = named(new QLineEdit(tplGroup), s("txtTemplate"), s("Template for new documents"));
    auto* tplBrowse = named(new QToolButton(tplGroup), s("btnTemplate"), s("Browse"));
    tplBrowse->setText(s("..."));
    connect(tplBrowse, &QToolButton::clicked, this, [this] {
        QStringList masks;
        // The masks are built at each click from HTMLExtensionList(), not from the list being
        // edited on this page. A list of "htm" and "html" gives "*.htm *.html" in the first
        // filter. When no file is chosen the box keeps its text.
        for (const QString& e : HTMLExtensionList()) masks << s("*.") + e;
        ui::FileRequest r;
        r.caption = s("Select HTML Document");
        r.suggested = template_->text();
        r.filter = s("HTML Documents (%1);;Pennwick Templates (*.pwt);;All Files (*)").arg(masks.join(u' '));
        if (const auto chosen = ui::chooseFile(r, this)) template_->setText(*chosen);
    });
    tplLayout->addWidget(template_, 1);
    tplLayout->addWidget(tplBrowse);
    return tplGroup;
}

QGroupBox* TfSettings::helpGroup(QWidget* page) {
    auto* helpGroup = new QGroupBox(s("HTML Help (F2)"), page);
    auto* helpLayout = new QGridLayout(helpGroup);
    internalHelp_ = named(new QRadioButton(s("Use Pennwick's internal HTML help"), helpGroup),
                          s("optInternalHelp"), s("Use Pennwick's internal HTML help"));
    externalHelpChoice_ = named(new QRadioButton(s("Use this external HTML help file:"), helpGroup),
                                s("optExternalHelp"), s("Use this external HTML help file"));
    externalHelp_ = named(new QLineEdit(helpGroup), s("txtExternalHelp"), s("External HTML help file"));
    auto* helpBrowse = named(new QToolButton(helpGroup), s("btnExternalHelp"), s("Browse"));
    helpBrowse->setText(s("..."));
    // Kept in a member because updateHelpControls enables and disables it along with the path box.
    externalHelpBrowse_ = helpBrowse;
    connect(helpBrowse, &QToolButton::clicked, this, [this] {
        ui::FileRequest r;
        r.caption = s("Select Help File");
        r.suggested = externalHelp_->text();
        r.filter = s("Help Files (*.HLP* *.hlp*)");
        if (const auto chosen = ui::chooseFile(r, this)) externalHelp_->setText(*chosen);
    });
    useMSIEForHelp_ = named(new QCheckBox(s("Use Internet Explorer to display internal help"), helpGroup),
                            s("chkUseMSIEForHelp"), s("Use Internet Explorer to display internal help"));
    internalHelp_->setChecked(true);
    // One switch of the choice toggles both buttons, so the update runs twice. It works from the
    // current state alone, and the second run settles the same or the final result.
    for (QRadioButton* r : {internalHelp_, externalHelpChoice_})
        connect(r, &QRadioButton::toggled, this, [this] { updateHelpControls(); });
    helpLayout->addWidget(internalHelp_, 0, 0, 1, 2);
    helpLayout->addWidget(useMSIEForHelp_, 1, 0, 1, 2);
    helpLayout->addWidget(externalHelpChoice_, 2, 0, 1, 2);
    helpLayout->addWidget(externalHelp_, 3, 0);
    helpLayout->addWidget(helpBrowse, 3, 1);
    return helpGroup;
}

// Where the link dialogs' Favorites and Bookmarks buttons look.
QGroupBox* TfSettings::browserLinksGroup(QWidget* page) {
    auto* linkGroup = new QGroupBox(s("Links from the browser"), page);
    auto* linkLayout = new QGridLayout(linkGroup);
    favoritesFolder_ = named(new QLineEdit(linkGroup), s("txtFavoritesFolder"), s("Favorites folder"));
    bookmarkFile_ = named(new QLineEdit(linkGroup), s("txtBookmarkFile"), s("Bookmark file"));
    auto* favoritesBrowse = named(new QToolButton(linkGroup), s("btnFavoritesFolder"), s("Browse"));
    auto* bookmarkBrowse = named(new QToolButton(linkGroup), s("btnBookmarkFile"), s("Browse"));
    for (QToolButton* b : {favoritesBrowse, bookmarkBrowse}) b->setText(s("..."));
    connect(favoritesBrowse, &QToolButton::clicked, this, [this] {
        TqvBrowseDlg dlg;
        dlg.Title = s("Select Directory");
        dlg.Directory = favoritesFolder_->text();
        if (dlg.Execute(this)) favoritesFolder_->setText(dlg.Directory);
    });
    connect(bookmarkBrowse, &QToolButton::clicked, this, [this] {
        ui::FileRequest r;
        r.caption = s("Select Bookmark File");
        r.suggested = bookmarkFile_->text();
        r.filter = s("Bookmark Files (*.html *.htm);;All Files (*)");
        if (const auto chosen = ui::chooseFile(r, this)) bookmarkFile_->setText(*chosen);
    });
    auto* favoritesLabel = new QLabel(s("Fa&vorites (Internet shortcuts):"), linkGroup);
    // A QLabel acts on its mnemonic only through a buddy, so Alt+V and Alt+K reach the two boxes
    // by these calls.
    favoritesLabel->setBuddy(favoritesFolder_);
    auto* bookmarkLabel = new QLabel(s("Boo&kmarks (an exported bookmarks.html):"), linkGroup);
    bookmarkLabel->setBuddy(bookmarkFile_);
    linkLayout->addWidget(favoritesLabel, 0, 0, 1, 2);
    linkLayout->addWidget(favoritesFolder_, 1, 0);
    linkLayout->addWidget(favoritesBrowse, 1, 1);
    linkLayout->addWidget(bookmarkLabel, 2, 0, 1, 2);
    linkLayout->addWidget(bookmarkFile_, 3, 0);
    linkLayout->addWidget(bookmarkBrowse, 3, 1);
    linkLayout->setRowStretch(4, 1);
    return linkGroup;
}

// The help pages that ship, in the desktop's browser.
void TfSettings::openHelp() { ShellOpenFileWithMessages(ShippedFile(s("Help/index.htm")), this); }

// Only the controls of the chosen help kind can be used. Disabled ones keep their contents, and
// Values still reads them, so a path survives a switch to internal help and back.
void TfSettings::updateHelpControls() {
    const bool external = externalHelpChoice_->isChecked();
    externalHelp_->setEnabled(external);
    externalHelpBrowse_->setEnabled(external);
    useMSIEForHelp_->setEnabled(!external);
}

QWidget* TfSettings::editorPage() {
    auto* page = new QWidget;
    auto* layout = new QGridLayout(page);
    auto* coding = new QGroupBox(s("Color coding"), page);
    auto* codingLayout = new QGridLayout(coding);
    codingLayout->addWidget(new QLabel(s("Apply these colors to common HTML tags."), coding), 0, 0, 1, 2);
    // Row 0 holds the text above the boxes. After the loop row is one past the last box, and the
    // stretch goes to that empty row.
    int row = 1;
    for (const CodingColor& c : CodingColors()) {
        auto* combo = named(new TqvColorCombo(coding), s("cbo") + s(c.name), s(c.label));
        combo->SetUnassignedCaption(s("Default Color"));
        // The box has a state of its own for "no colour chosen", shown as Default Color; this is
        // the colour that stands behind it. Values reports that state as nullopt and not as this
        // colour, which keeps a default apart from the same colour picked by hand.
        combo->UnassignedColor = QColor::fromRgb(c.rgb);
        auto* label = new QLabel(s(c.label), coding);
        label->setBuddy(combo);
        codingLayout->addWidget(label, row, 0);
        codingLayout->addWidget(combo, row, 1);
        // Appended in table order, which is what lets Fill and Values pair box i with
        // codingColors[i].
        coding_ << combo;
        ++row;
    }
    codingLayout->setRowStretch(row, 1);  // the boxes stay together under their text
    layout->addWidget(coding, 0, 0, 4, 1);

    auto* colors = new QWidget(page);
    auto* colorsLayout = new QGridLayout(colors);
    const char* const kSwatches[] = {"Foreground Color", "Background Color"};
    // Index 0 is the foreground and 1 the background throughout: in swatch_, palettes_ and
    // swatchColor_. That is why 1 - i below names the other palette.
    for (int i = 0; i < 2; ++i) {
        colorsLayout->addWidget(new QLabel(s(kSwatches[i]), colors), i, 0);
        swatch_[i] =
            named(new QLabel(colors), i == 0 ? s("lblForeground") : s("lblBackground"), s(kSwatches[i]));
        swatch_[i]->setFixedSize(40, 20);
        // The swatch shows its colour as the Window role of its palette, and a label does not
        // paint that background itself unless this is on.
        swatch_[i]->setAutoFillBackground(true);
        swatch_[i]->setFrameShape(QFrame::Box);
        colorsLayout->addWidget(swatch_[i], i, 1);
        auto* pick = named(new QToolButton(colors), i == 0 ? s("btnForeground") : s("btnBackground"),
                           s(kSwatches[i]) + s(" palette"));
        pick->setText(s("..."));
        colorsLayout->addWidget(pick, i, 2);
        // The dialog is the parent, so that the palette can extend past the small group holding
        // the button and is not clipped by it.
        palettes_[i] = new TqvColorSelection(this);
        palettes_[i]->setObjectName(i == 0 ? s("qvForegroundPalette") : s("qvBackgroundPalette"));
        palettes_[i]->RegRoot = kRootKey;
        palettes_[i]->hide();
        connect(pick, &QToolButton::clicked, this, [this, i, pick] {
            // At most one palette is open at a time. A second click on the same button closes its
            // palette again.
            palettes_[1 - i]->hide();
            if (palettes_[i]->isVisible()) {
                palettes_[i]->hide();
                return;
            }
            // The palette is placed by dialog coordinates, so the button's lower left corner goes
            // through global coordinates to get there. raise() is needed because widgets made
            // later, such as the button box, lie above it.
            palettes_[i]->move(mapFromGlobal(pick->mapToGlobal(QPoint(0, pick->height()))));
            palettes_[i]->raise();
            palettes_[i]->show();
        });
        connect(palettes_[i], &TqvColorSelection::ColorSelect, this,
                [this, i](QObject*, const QColor& color) {
                    // swatchColor_ is what Values reads; the label's palette is for show. Fill
                    // sets the same two, so any other code that changes a swatch has to update
                    // both.
                    swatchColor_[i] = color;
                    QPalette p = swatch_[i]->palette();
                    p.setColor(QPalette::Window, color);
                    swatch_[i]->setPalette(p);
                    palettes_[i]->hide();
                });
    }
    colorsLayout->addWidget(new QLabel(s("Tab size"), colors), 2, 0);
    tabSize_ = named(new QSpinBox(colors), s("spnTabSize"), s("Tab size"));
    // setValue clamps to this range, so a stored 0 shows as 1 and 12 as 10. Fill reads the box
    // back for that reason.
    tabSize_->setRange(1, 10);
    colorsLayout->addWidget(tabSize_, 2, 1, 1, 2);
    layout->addWidget(colors, 0, 1);

    auto* fontGroup = new QGroupBox(s("Font"), page);
    auto* fontLayout = new QHBoxLayout(fontGroup);
    fontPanel_ = named(new QLabel(fontGroup), s("pnlFont"), s("Editor font"));
    fontPanel_->setFrameShape(QFrame::Panel);
    fontPanel_->setMinimumWidth(160);
    auto* fontButton = named(new QToolButton(fontGroup), s("btnFont"), s("Choose font"));
    fontButton->setText(s("..."));
    connect(fontButton, &QToolButton::clicked, this, [this] { chooseFont(); });
    fontLayout->addWidget(fontPanel_, 1);
    fontLayout->addWidget(fontButton);
    layout->addWidget(fontGroup, 1, 1);

    auto* switches = new QWidget(page);
    // Must come before the connection below, which looks up a box that this call puts into
    // checks_.
    checksOf(3, switches);
    // Full script colouring costs time on long pages: say so as it is switched on.
    connect(checks_.value(s("FullScriptColoring")), &QCheckBox::clicked, this, [this](bool on) {
        // The signal is clicked and not toggled: setChecked does not emit clicked, so Fill can
        // switch the box on without bringing up the notice. Switching it off says nothing.
        if (on) ShowNotice(13, this);
    });
    layout->addWidget(switches, 2, 1);
    layout->setRowStretch(3, 1);
    return page;
}

// The one place that sets font_, so the font Values returns and the one on the panel stay the
// same. The text is built with a space after each part and trimmed at the end: a bold 10 point
// Courier gives "Courier 10pt bold".
void TfSettings::showFont(const QFont& font) {
    font_ = font;
    QString text = font.family() + u' ' + QString::number(font.pointSize()) + s("pt ");
    if (font.bold()) text += s("bold ");
    if (font.italic()) text += s("italic ");
    if (font.underline()) text += s("underline ");
    if (font.strikeOut()) text += s("strikeout ");
    fontPanel_->setText(text.trimmed());
    fontPanel_->setFont(font);
}

void TfSettings::chooseFont() {
    bool ok = false;
    // The current font is the starting choice. On Cancel ok is false and nothing changes.
    const QFont chosen = QFontDialog::getFont(&ok, font_, this, s("Font"), QFontDialog::MonospacedFonts);
    if (!ok) return;
    // The warning is advice only: the font is taken afterwards whatever its style. A family that
    // scales smoothly, or a plain style, gives no warning.
    if ((chosen.bold() || chosen.italic()) && !QFontDatabase::isSmoothlyScalable(chosen.family()))
        AppBox(
            this,
            s("Please note that choosing a style of bold or italic for non-TrueType fonts may cause the "
              "editor "
              "to incorrectly draw the text.  If this happens, please choose another font or another style."),
            ui::Icon::warning);
    showFont(chosen);
}

QWidget* TfSettings::internalBrowserPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* mapping = new QGroupBox(s("Default Mapping"), page);
    mappingGroup_ = mapping;
    auto* mapLayout = new QGridLayout(mapping);
    mapFrom_ = named(new TqvSavedCombo(mapping), s("cboMapFrom"), s("Local path"));
    mapTo_ = named(new TqvSavedCombo(mapping), s("cboMapTo"), s("URL"));
    // The key has to be set before LoadItems, which fills the lists from it. done() writes the
    // lists back through the same two boxes.
    mapFrom_->SetRegistryKey(kRootKey + s("\\URLMappings"), s("MapFrom"));
    mapTo_->SetRegistryKey(kRootKey + s("\\URLMappings"), s("MapTo"));
    mapFrom_->LoadItems();
    mapTo_->LoadItems();
    auto* fromLabel = new QLabel(s("When browsing files, replace this local path"), mapping);
    fromLabel->setBuddy(mapFrom_);
    mapLayout->addWidget(fromLabel, 0, 0, 1, 2);
    mapLayout->addWidget(mapFrom_, 1, 0);
    auto* folder = named(new QToolButton(mapping), s("btnMapFrom"), s("Browse"));
    folder->setText(s("..."));
    connect(folder, &QToolButton::clicked, this, [this] {
        TqvBrowseDlg dlg;
        dlg.Title = s("Select Directory");
        dlg.Directory = mapFrom_->currentText();
        // setEditText changes the text but adds nothing to the history; that happens once, in
        // done().
        if (dlg.Execute(this)) mapFrom_->setEditText(dlg.Directory);
    });
    mapLayout->addWidget(folder, 1, 1);
    auto* toLabel = new QLabel(s("with this URL"), mapping);
    toLabel->setBuddy(mapTo_);
    mapLayout->addWidget(toLabel, 2, 0, 1, 2);
    mapLayout->addWidget(mapTo_, 3, 0, 1, 2);
    auto* note = new QLabel(
        s("Note: This Default Mapping DOES NOT override any mapping defined for a project - it only comes "
          "into "
          "play when working with single files instead of projects.  For more information on this feature, "
          "press the Help button below."),
        mapping);
    note->setWordWrap(true);
    mapLayout->addWidget(note, 4, 0, 1, 2);
    auto* mapHelp = named(new QPushButton(s("&Help"), mapping), s("btnMappingHelp"), s("Help"));
    connect(mapHelp, &QPushButton::clicked, this, &TfSettings::openHelp);
    mapLayout->addWidget(mapHelp, 5, 1);
    layout->addWidget(mapping);

    auto* fonts = new QGroupBox(s("Font"), page);
    fontGroup_ = fonts;
    auto* fontLayout = new QGridLayout(fonts);
    viewerFont_ = named(new QFontComboBox(fonts), s("cboFontName"), s("Font name"));
    viewerSize_ = named(new QSpinBox(fonts), s("spnFontSize"), s("Font size"));
    // Point sizes outside 6 to 48 are clamped by the box, so Fill takes the shown size as its
    // starting value.
    viewerSize_->setRange(6, 48);
    viewerColor_ = named(new TqvColorCombo(fonts), s("cboFontColor"), s("Font color"));
    viewerLink_ = named(new TqvColorCombo(fonts), s("cboLinkColor"), s("Link color"));
    for (TqvColorCombo* c : {viewerColor_, viewerLink_}) c->SetUnassignedCaption(s("Default"));
    const char* const kLabels[] = {"Font &Name", "Font &Size", "Font &Color", "&Link Color"};
    // The order must match kLabels above, since one index pairs each label with its field as buddy
    // and places both in the same row.
    QWidget* const fields[] = {viewerFont_, viewerSize_, viewerColor_, viewerLink_};
    for (int i = 0; i < 4; ++i) {
        auto* label = new QLabel(s(kLabels[i]), fonts);
        label->setBuddy(fields[i]);
        fontLayout->addWidget(label, i, 0);
        fontLayout->addWidget(fields[i], i, 1);
    }
    sample_ = named(new QTextBrowser(fonts), s("htmlSample"), s("Sample"));
    sample_->setMinimumHeight(120);
    fontLayout->addWidget(sample_, 0, 2, 4, 1);
    auto* defaults = named(new QPushButton(s("Defaults"), fonts), s("btnDefaults"), s("Defaults"));
    connect(defaults, &QPushButton::clicked, this, [this] {
        viewerFont_->setCurrentFont(QFont(s("Times New Roman")));
        viewerSize_->setValue(12);
        viewerColor_->SetColor(kBlack);
        viewerLink_->SetColor(kBlue);
        // Called directly because the setters need not signal: a spin box already at 12 emits no
        // valueChanged. When they do signal, the sample is merely drawn again.
        redrawSample();
    });
    fontLayout->addWidget(defaults, 4, 2);
    fontLayout->setColumnStretch(2, 1);
    // These connections come after all four fields and the sample exist, because redrawSample uses
    // every one of them. Made earlier, a change such as the one setRange causes (0 becomes 6)
    // would reach a sample not yet created.
    connect(viewerFont_, &QFontComboBox::currentFontChanged, this, [this] { redrawSample(); });
    connect(viewerSize_, &QSpinBox::valueChanged, this, [this] { redrawSample(); });
    for (TqvColorCombo* c : {viewerColor_, viewerLink_})
        connect(c, &TqvColorCombo::ColorSelect, this, [this] { redrawSample(); });
    layout->addWidget(fonts);

    useMSIE_ =
        named(new QCheckBox(s("Use Microsoft Internet Explorer as Pennwick's internal browser (requires "
                              "Internet Explorer version 3.01 or later)."),
                            page),
              s("chkUseMSIE"), s("Use the browser view as the internal browser"));
    connect(useMSIE_, &QCheckBox::toggled, this, [this] { updateBrowserGroups(); });
    layout->addWidget(useMSIE_);
    layout->addStretch();
    // An unchecked box has emitted no toggled yet, so the first choice between the two groups is
    // made here.
    updateBrowserGroups();
    return page;
}

// Shows the mapping group for the browser view and the font group otherwise, so exactly one of
// them is offered. The hidden group keeps its values, and Values goes on reading them.
void TfSettings::updateBrowserGroups() {
    mappingGroup_->setVisible(useMSIE_->isChecked());
    fontGroup_->setVisible(!useMSIE_->isChecked());
}

// Redraws the sample from the fields as they stand now, so it can be called after any change and
// in any order. An unassigned text colour is drawn black and an unassigned link colour blue; the
// boxes themselves remain unassigned.
void TfSettings::redrawSample() {
    QFont f = viewerFont_->currentFont();
    f.setPointSize(viewerSize_->value());
    sample_->document()->setDefaultFont(f);
    QPalette p = sample_->palette();
    p.setColor(QPalette::Text, viewerColor_->IsUnassigned() ? kBlack : viewerColor_->GetColor());
    p.setColor(QPalette::Link, viewerLink_->IsUnassigned() ? kBlue : viewerLink_->GetColor());
    sample_->setPalette(p);
    sample_->setHtml(s(kSample));
}

QWidget* TfSettings::externalBrowserPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* list = new QGroupBox(page);
    auto* listLayout = new QGridLayout(list);
    listLayout->addWidget(
        new QLabel(s("When viewing documents, show a choice between these browsers:"), list), 0, 0, 1, 2);
    browserNames_ = new QStringListModel(this);
    // Row n of this list is entry n of browsers_. The add, edit and delete methods change both
    // sides together, and the row number is the only link between them.
    browserList_ = named(textList(browserNames_, list), s("lstBrowsers"), s("Browsers"));
    browserList_->setMinimumHeight(140);
    listLayout->addWidget(browserList_, 1, 0, 4, 1);
    listLayout->setRowStretch(4, 1);  // the list grows, not its caption nor the buttons' rows
    const char* const kButtons[] = {"&Add...", "&Edit...", "&Delete"};
    const char* const kNames[] = {"btnAddBrowser", "btnEditBrowser", "btnDeleteBrowser"};
    for (int i = 0; i < 3; ++i) {
        // Here i is both the button's grid row, less one, and the action its click runs, so the
        // captions, the names and the tests below must keep one order.
        auto* b = named(new QPushButton(s(kButtons[i]), list), s(kNames[i]), plain(kButtons[i]));
        listLayout->addWidget(b, 1 + i, 1);
        connect(b, &QPushButton::clicked, this, [this, i] {
            if (i == 0) AddBrowser();
            if (i == 1) EditBrowser();
            if (i == 2) DeleteBrowser();
        });
    }
    connect(browserList_, &QAbstractItemView::doubleClicked, this, [this] { EditBrowser(); });
    layout->addWidget(list, 1);
    auto* launch = new QGroupBox(s("When Launching an E&xternal Browser"), page);
    auto* launchLayout = new QVBoxLayout(launch);
    const char* const kLaunch[] = {"Prompt to save changes to the current document",
                                   "Automatically save changes to current document",
                                   "Browse using a temporary copy (no need to save)"};
    for (int i = 0; i < 3; ++i) {
        launch_[i] = named(new QRadioButton(s(kLaunch[i]), launch), s("optLaunch%1").arg(i), s(kLaunch[i]));
        launchLayout->addWidget(launch_[i]);
    }
    // Some choice is needed before Fill runs; Values would otherwise find none checked and leave
    // launchSetting as SettingsValues starts it.
    launch_[0]->setChecked(true);
    layout->addWidget(launch);
    return page;
}

QWidget* TfSettings::speedBarPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(s("Only display these toolbars within the HTML speedbar:"), page));
    layout->addWidget(new QLabel(s("(Note that the \"QuickTab\" toolbar cannot be hidden)"), page));
    auto* boxes = new QWidget(page);
    auto* grid = new QGridLayout(boxes);
    int n = 0;
    // Does the work of checksOf with a grid in place of one column, and must likewise enter each
    // box into checks_.
    for (const SettingsCheck& c : SettingsChecks()) {
        if (c.page != 6) continue;
        auto* box = named(new QCheckBox(s(c.caption), boxes), s("chk") + s(c.value), s(c.caption));
        checks_.insert(s(c.value), box);
        // Fills downwards, six to a column. The eighth box has n = 7 and goes to row 1, column 1;
        // the twelve boxes of the table make two full columns.
        grid->addWidget(box, n % 6, n / 6);
        ++n;
    }
    layout->addWidget(boxes);
    layout->addStretch();
    return page;
}

// Loads the widgets from V and makes filled_ the state that counts as unchanged. Where a widget
// may alter what it is given, the field is read back after it is set, since a clamped or replaced
// value would otherwise look like a change made by the user. The calls to Values() part of the way
// through are meant for one field each; the rest of their result is still stale.
void TfSettings::Fill(const SettingsValues& v) {
    filled_ = v;
    for (const SettingsCheck& c : SettingsChecks())
        checks_.value(s(c.value))->setChecked(v.checks.value(s(c.value), c.byDefault));
    // An empty list is shown as HTML and HTM, and the line below makes these two the starting
    // state. The list therefore has at least one row from here on, which DeleteExtension
    // preserves.
    extensions_->setStringList(v.extensions.isEmpty() ? QStringList{s("HTML"), s("HTM")} : v.extensions);
    filled_.extensions = Values().extensions;
    defaultExtension_->setText(v.defaultExtension);
    template_->setText(v.documentTemplate);
    favoritesFolder_->setText(v.favoritesFolder);
    bookmarkFile_->setText(v.bookmarkFile);
    (v.useInternalHelp ? internalHelp_ : externalHelpChoice_)->setChecked(true);
    externalHelp_->setText(v.externalHelp);
    useMSIEForHelp_->setChecked(v.useMSIEForHelp);
    for (int i = 0; i < coding_.size(); ++i) {
        // value(i) gives an empty optional past the end, so a list shorter than the boxes leaves
        // the remaining ones at their default. Entries beyond the last box are dropped, and the
        // read-back below drops them from filled_ too.
        const std::optional<QColor> c = v.codingColors.value(i);
        if (c)
            coding_[i]->SetColor(*c);
        else
            coding_[i]->SetHTMLColor(QString());
    }
    filled_.codingColors = Values().codingColors;
    for (int i = 0; i < 2; ++i) {
        swatchColor_[i] = i == 0 ? v.foreground : v.background;
        QPalette p = swatch_[i]->palette();
        p.setColor(QPalette::Window, swatchColor_[i]);
        swatch_[i]->setPalette(p);
    }
    tabSize_->setValue(v.tabSize);
    filled_.tabSize = tabSize_->value();
    // Sets font_ as well as the panel; until this call Values would return the font the dialog was
    // made with.
    showFont(v.font);
    mapFrom_->setEditText(v.mapFrom);
    mapTo_->setEditText(v.mapTo);
    // The box can offer only fonts it knows, so a family that is not installed may come back under
    // another name. The read-back further down covers this.
    viewerFont_->setCurrentFont(QFont(v.viewerFontName));
    viewerSize_->setValue(v.viewerFontSize);
    for (auto [combo, color] :
         {std::pair{viewerColor_, v.viewerFontColor}, std::pair{viewerLink_, v.viewerLinkColor}})
        if (color)
            combo->SetColor(*color);
        else
            combo->SetHTMLColor(QString());
    // What the boxes could take of it is what counts as unchanged.
    const SettingsValues shown = Values();
    filled_.viewerFontName = shown.viewerFontName;
    filled_.viewerFontSize = shown.viewerFontSize;
    filled_.viewerFontColor = shown.viewerFontColor;
    filled_.viewerLinkColor = shown.viewerLinkColor;
    redrawSample();
    useMSIE_->setChecked(v.useMSIE);
    // setChecked emits toggled only when the state changes, so the groups are brought into line
    // here in either case.
    updateBrowserGroups();
    QStringList names;
    // The names come from browsers_ and not from V, which carries no browser list.
    for (const TExternalBrowserInfo& b : browsers_) names << b.name;
    browserNames_->setStringList(names);
    // A number outside 0 to 2 selects choice 1, saving automatically. A stored 7 thus checks
    // launch_[1], and the line below records 1 in filled_, so it does not count as a change.
    launch_[v.launchSetting >= 0 && v.launchSetting <= 2 ? v.launchSetting : 1]->setChecked(true);
    filled_.launchSetting = Values().launchSetting;
    // Reset last, as the list now matches browsers_. The add, edit and delete methods set it,
    // because SettingsValues and its comparison do not see the browsers.
    browserListChanged_ = false;
}

// Reads the widgets and changes nothing, so it can be called at any time after construction, as
// Fill does while still filling. Every check made from the table is present in the result, so none
// falls back to its default in a later comparison.
SettingsValues TfSettings::Values() const {
    SettingsValues v;
    for (auto it = checks_.begin(); it != checks_.end(); ++it)
        v.checks.insert(it.key(), it.value()->isChecked());
    v.extensions = extensions_->stringList();
    v.defaultExtension = defaultExtension_->text();
    v.documentTemplate = template_->text();
    v.favoritesFolder = favoritesFolder_->text();
    v.bookmarkFile = bookmarkFile_->text();
    v.useInternalHelp = internalHelp_->isChecked();
    v.externalHelp = externalHelp_->text();
    v.useMSIEForHelp = useMSIEForHelp_->isChecked();
    for (TqvColorCombo* c : coding_)
        v.codingColors << (c->IsUnassigned() ? std::nullopt : std::optional<QColor>(c->GetColor()));
    // The swatches are plain labels, so their colours come from swatchColor_ and not from a
    // widget.
    v.foreground = swatchColor_[0];
    v.background = swatchColor_[1];
    v.tabSize = tabSize_->value();
    v.font = font_;
    v.mapFrom = mapFrom_->currentText();
    v.mapTo = mapTo_->currentText();
    v.viewerFontName = viewerFont_->currentFont().family();
    v.viewerFontSize = viewerSize_->value();
    v.viewerFontColor =
        viewerColor_->IsUnassigned() ? std::nullopt : std::optional<QColor>(viewerColor_->GetColor());
    v.viewerLinkColor =
        viewerLink_->IsUnassigned() ? std::nullopt : std::optional<QColor>(viewerLink_->GetColor());
    v.useMSIE = useMSIE_->isChecked();
    for (int i = 0; i < 3; ++i)
        if (launch_[i]->isChecked()) v.launchSetting = i;
    return v;
}

void TfSettings::SelectPage(int page) {
    static const int kTabs[] = {0, 0, 2, 3, 4, 5, 6};
    // A number outside 0 to 6 opens the first tab, so 7 gives General, while 5 gives External
    // Browser.
    pages_->setCurrentIndex(page >= 0 && page <= 6 ? kTabs[page] : 0);
}

// accept() and reject() both end in done(), which makes this the one place that sees OK, Cancel,
// Escape and the close button alike.
void TfSettings::done(int result) {
    // The mapping histories are kept whichever way the dialog closes.
    for (TqvSavedCombo* c : {mapFrom_, mapTo_}) {
        // The current text has to be added before the lists are saved, or the newest mapping would
        // be missing from the stored history.
        c->AddCurrentText();
        c->SaveItems();
    }
    QDialog::done(result);
}

// Asks for one extension and adds it after four steps: trim and fold the case, refuse an empty
// text, refuse forbidden characters, refuse a duplicate. A refusal shows its message and ends the
// call with the list unchanged, so the user has to press Add again.
void TfSettings::AddExtension() {
    QInputDialog dlg(this);
    dlg.setObjectName(s("dlgAddExtension"));
    dlg.setWindowTitle(s("Add Extension"));
    dlg.setLabelText(s("Enter a File Extension:"));
    if (RunModal(dlg) != QDialog::Accepted) return;
    const QString text = AsciiCase(dlg.textValue().trimmed(), true);
    if (text.isEmpty()) {
        AppBox(this, s("File extensions must be at least one character in length."), ui::Icon::warning);
        return;
    }
    // The dot is among the forbidden characters, so ".htm" is refused and "htm" accepted; the code
    // that builds masks puts the dot in itself.
    for (QChar c : s("\\/:*?\"<>|."))
        if (text.contains(c)) {
            AppBox(this, s("A file extension cannot contain the following characters:\r\n\\/:*?\"<>|."),
                   ui::Icon::error);
            return;
        }
    for (const QString& e : extensions_->stringList())
        if (AsciiCase(e, true) == text) {
            AppBox(this, s("This extension already exists in the list."), ui::Icon::information);
            return;
        }
    appendText(extensions_, text);
    extensionList_->setFocus();
}

// Keeps at least one extension in the list. With several rows but none current, nothing is removed
// and there is no message.
void TfSettings::DeleteExtension() {
    if (extensions_->rowCount() <= 1) {
        AppBox(this, s("At least one extension must be specified."), ui::Icon::warning);
    } else if (const QModelIndex current = extensionList_->currentIndex(); current.isValid()) {
        extensions_->removeRow(current.row());
    }
    extensionList_->setFocus();
}

void TfSettings::AddBrowser() {
    // Tested before the dialog opens, so the user does not fill it in for nothing.
    if (browsers_.size() >= kMaxBrowsers) {
        AppBox(this, s("A maximum of %1 browsers may be specified.").arg(kMaxBrowsers),
               ui::Icon::information);
        return;
    }
    TfEditBrowser dlg(this);
    if (RunModal(dlg) != QDialog::Accepted) return;
    const TExternalBrowserInfo b = dlg.Browser();
    for (const TExternalBrowserInfo& other : browsers_)
        if (other.name == b.name) {
            AppBox(this, s("A browser with this name already exists."), ui::Icon::warning);
            return;
        }
    // The entry goes to the end of both the list and the model, which keeps their rows equal.
    browsers_ << b;
    appendText(browserNames_, b.name);
    browserListChanged_ = true;
}

void TfSettings::EditBrowser() {
    // With no current row the index is invalid and row() is -1, which the test below turns away; a
    // double click and the Edit button share this path.
    const int row = browserList_->currentIndex().row();
    if (row < 0 || row >= browsers_.size()) return;
    TfEditBrowser dlg(this);
    dlg.SetBrowser(browsers_[row]);
    if (RunModal(dlg) != QDialog::Accepted) return;
    browsers_[row] = dlg.Browser();
    browserNames_->setData(browserNames_->index(row), browsers_[row].name);
    // Set whenever the dialog was accepted, even if the user altered nothing in it.
    browserListChanged_ = true;
}

void TfSettings::DeleteBrowser() {
    const int row = browserList_->currentIndex().row();
    if (row < 0 || row >= browsers_.size()) return;
    // The same row goes from both sides. Removing it from one alone would make later edits hit the
    // neighbouring browser.
    browsers_.removeAt(row);
    browserNames_->removeRow(row);
    browserListChanged_ = true;
}

// ---- one browser ----

TfEditBrowser::TfEditBrowser(QWidget* parent) : QDialog(parent) {
    setObjectName(s("TfEditBrowser"));
    setWindowTitle(s("Browser"));
    auto* layout = new QGridLayout(this);
    name_ = named(new QLineEdit(this), s("txtName"), s("Name"));
    name_->setMaxLength(40);
    location_ = named(new QLineEdit(this), s("txtLocation"), s("Location"));
    location_->setMaxLength(250);
    // Keeps out the characters " * < > ? and | while typing, but lets through the colon and
    // slashes that paths need. The pattern also matches an empty text, so done() has to test for
    // that. The validator belongs to the line edit and is deleted with it.
    location_->setValidator(new QRegularExpressionValidator(QRegularExpression(s("[^\"*<>?|]*")), location_));
    location_->setMinimumWidth(320);
    auto* browse = named(new QToolButton(this), s("btnLocation"), s("Browse"));
    browse->setText(s("..."));
    connect(browse, &QToolButton::clicked, this, [this] {
        ui::FileRequest r;
        r.caption = s("External Browser");
        r.suggested = location_->text();
        r.filter = s("Applications (*)");
        const auto chosen = ui::chooseFile(r, this);
        // A cancelled choice, or a path that is not an existing file, such as a folder, leaves
        // both boxes as they were.
        if (!chosen || !QFileInfo(*chosen).isFile()) return;
        location_->setText(*chosen);
        // The file name is offered only where no name has been entered, so browsing for a new
        // location does not rename an existing browser.
        if (name_->text().isEmpty()) name_->setText(QFileInfo(*chosen).fileName());
    });
    useDDE_ = named(new QCheckBox(s("Use DDE"), this), s("chkUseDDE"), s("Use DDE"));
    // The starting state for a new browser; SetBrowser replaces it when an existing one is edited.
    useDDE_->setChecked(true);
    auto* nameLabel = new QLabel(s("Name"), this);
    nameLabel->setBuddy(name_);
    auto* locationLabel = new QLabel(s("Location"), this);
    locationLabel->setBuddy(location_);
    layout->addWidget(nameLabel, 0, 0);
    layout->addWidget(name_, 0, 1, 1, 2);
    layout->addWidget(locationLabel, 1, 0);
    layout->addWidget(location_, 1, 1);
    layout->addWidget(browse, 1, 2);
    layout->addWidget(useDDE_, 2, 1, 1, 2);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons, 3, 0, 1, 3);
    PrepareModalDialog(*this, name_);
}

void TfEditBrowser::SetBrowser(const TExternalBrowserInfo& info) {
    name_->setText(info.name);
    location_->setText(info.location);
    useDDE_->setChecked(info.useDDE);
}

TExternalBrowserInfo TfEditBrowser::Browser() const {
    return {name_->text(), location_->text(), useDDE_->isChecked()};
}

// The checks sit here because OK arrives through done(Accepted). Returning before QDialog::done
// keeps the dialog open with the focus on the box to be filled in. Cancel skips the checks, so the
// dialog can be left with empty boxes.
void TfEditBrowser::done(int result) {
    if (result == QDialog::Accepted) {
        if (name_->text().isEmpty()) {
            AppBox(this, s("Please enter a name for this browser."), ui::Icon::warning);
            name_->setFocus();
            return;
        }
        if (location_->text().isEmpty()) {
            AppBox(this, s("Please enter a location for this browser."), ui::Icon::warning);
            location_->setFocus();
            return;
        }
        // Looks at the last part of the path alone and without regard to case, so
        // "C:/Web/iexplore.exe" matches. This is a hint: the dialog closes as accepted after it,
        // with "Use DDE" still checked.
        if (QFileInfo(location_->text()).fileName().toUpper() == QLatin1String("IEXPLORE.EXE") &&
            useDDE_->isChecked())
            AppBox(this,
                   s("For best results with Microsoft Internet Explorer, it is recommended that you make it "
                     "your "
                     "default browser, and uncheck the \"Use DDE\" setting.  However, if MSIE isn't your "
                     "default "
                     "browser, you should leave \"Use DDE\" checked."),
                   ui::Icon::information);
    }
    QDialog::done(result);
}

}  // namespace pennwick
