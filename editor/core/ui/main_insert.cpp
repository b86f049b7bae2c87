// TfMain's tag insertion commands: the quick table, the tag list, the colour
// bar, the character bar and its conversion of a whole document, the custom
// drop-downs, style-sheet links and includes, and tags for files chosen in the
// file pane, dropped from a file manager or dragged from the pane.
#include "editor/core/controls/modal.h"
#include "editor/core/controls/small_controls.h"
#include "editor/core/controls/tag_buttons.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/entities.h"
#include "editor/core/core/html.h"
#include "editor/core/core/insertion.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/file_commands.h"
#include "editor/core/ui/file_view.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/named.h"
#include "editor/dialogs/core/styles.h"
#include "editor/dialogs/core/tag_list.h"
#include "editor/dialogs/ui/launchers.h"

#include "platform/ui/prompt.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

// Decodes as UTF-8, because the dialog texts below hold letters outside ASCII.
QString s(const char* text) { return QString::fromUtf8(text); }

// The one text serves as caption, tool tip and accessible name. The page must already have a
// layout, since the button is added to it without a check.
QToolButton* toolButton(QWidget* page, const char* name, const char* text, bool enabled = true) {
    auto* b = new QToolButton(page);
    b->setObjectName(s(name));
    b->setText(s(text));
    b->setToolTip(s(text));
    b->setAccessibleName(s(text));
    b->setEnabled(enabled);
    page->layout()->addWidget(b);
    return b;
}

// Hands back the page it was given, null included, so that callers can look up and test a page in
// one step. A page that already has a layout is left alone, which makes a second call harmless.
QWidget* pageLayout(QWidget* page) {
    if (page && !page->layout()) {
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(2, 0, 2, 0);
        row->setSpacing(1);
        row->addStretch();  // buttons go before it
    }
    return page;
}

// Buttons go before the page's closing stretch, so they stay at the left.
QToolButton* pageButton(QWidget* page, const char* name, const char* text, bool enabled = true) {
    QToolButton* b = toolButton(page, name, text, enabled);
    // The cast holds for pages laid out by pageLayout, which gives them a QHBoxLayout; a page with
    // another kind of layout must not come here.
    auto* row = static_cast<QHBoxLayout*>(page->layout());
    // toolButton has put the button after the stretch, so it is taken out and put back one place
    // before the end. With two buttons and the stretch in the row, the count is 3 after the
    // removal, and index 2 places the new button third, just ahead of the stretch.
    row->removeWidget(b);
    row->insertWidget(row->count() - 1, b);
    return b;
}

// Asks which way to convert accented letters.
class TfReplaceExtChar : public QDialog {
public:
    // Builds two rows of radio button and label. The index i ties everything together: it is the
    // button's id in the group, its place in radios_ and the place of its label in labels_.
    explicit TfReplaceExtChar(QWidget* parent) : QDialog(parent) {
        setObjectName(s("TfReplaceExtChar"));
        setWindowTitle(s("Replace Extended Characters"));
        auto* layout = new QVBoxLayout(this);
        auto* group = new QButtonGroup(this);
        const char* texts[] = {
            "Replace extended characters with their HTML equivalents (\u00C1 becomes &Aacute;)",
            "Replace HTML tags with extended characters (&Aacute; becomes \u00C1)"};
        const char* names[] = {"rbToEntities", "rbToCharacters"};
        for (int i = 0; i < 2; ++i) {
            // A QRadioButton does not wrap its own text, so each long sentence stands in a label
            // beside a button without a caption. The accessible name above gives the bare button
            // its words back.
            auto* row = new QHBoxLayout;
            auto* radio = new QRadioButton;
            radio->setObjectName(s(names[i]));
            radio->setAccessibleName(s(texts[i]));
            group->addButton(radio, i);
            // "&&": the entity's ampersand is no accelerator.
            auto* label = new QLabel(s(texts[i]).replace(u'&', QLatin1String("&&")));
            label->setWordWrap(true);
            // Plain text keeps the sample entity on show as typed, whatever a label might
            // otherwise take for markup.
            label->setTextFormat(Qt::PlainText);
            // A QLabel reads "&" as a shortcut mark only when it has a buddy, so this line and the
            // doubled ampersands belong together. Without the buddy both ampersands would be
            // shown.
            label->setBuddy(radio);
            // A click on the words checks their button.
            label->installEventFilter(this);
            labels_[i] = label;
            radios_[i] = radio;
            row->addWidget(radio, 0, Qt::AlignTop);
            row->addWidget(label, 1);
            layout->addLayout(row);
        }
        radios_[0]->setChecked(true);
        layout->addStretch();
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
        resize(360, 170);
        PrepareModalDialog(*this, radios_[0]);
    }
    // The dialog lives on its caller's stack, so the choice can still be read after it has closed.
    bool ToEntities() const { return radios_[0]->isChecked(); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Acts on the release of any mouse button over a label. The event is then passed on to
        // QDialog and not swallowed, so the label's own handling still takes place.
        if (event->type() == QEvent::MouseButtonRelease)
            for (int i = 0; i < 2; ++i)
                if (watched == labels_[i]) radios_[i]->setChecked(true);
        return QDialog::eventFilter(watched, event);
    }

private:
    // Null from the start, because the filter is installed on a label before that label is stored
    // here; until then the comparison in eventFilter matches nothing.
    QLabel* labels_[2] = {};
    QRadioButton* radios_[2] = {};
};

// The position is the cell number passed to ColorCellClick, and the loops count to 16, so the list
// must keep sixteen names. Each name is used twice: after "clr" it forms the action's name, and in
// lower case it is a colour name that QColor knows.
const char* const kColorCells[] = {"Black",  "Maroon",  "Green",  "Olive", "Navy", "Teal",
                                   "Purple", "Gray",    "Silver", "Red",   "Lime", "Yellow",
                                   "Blue",   "Fuchsia", "Aqua",   "White"};

}  // namespace

void TfMain::RefillStyleList() {
    if (auto* list = findChild<QComboBox*>(s("cboStyleList"))) {
        // Filling an empty combo box selects its first entry, so the index is set back to -1 at
        // the end. The insert button takes -1 as nothing chosen and does nothing.
        list->clear();
        list->addItems(SavedStyles().StyleNames());
        list->setCurrentIndex(-1);
    }
}

QString TfMain::insertBaseFolder() const {
    // For an active file /site/a/index.html this gives /site/a/, the slash being added because
    // absolutePath() ends without one. While the document has no file name, the file pane's folder
    // stands in for it.
    const QString file = ActiveFileName();
    return file.isEmpty() ? CurrentFolder() : QFileInfo(file).absolutePath() + QLatin1Char('/');
}

// Finds palette buttons and pages by object name and wires them up, skipping those that are not
// there. The lookups happen once, so the palette must exist before this runs; a button made later
// would stay without a handler.
void TfMain::SetupInsertControls() {
    auto page = [this](const char* name) { return pageLayout(findChild<QWidget*>(s(name))); };
    // Stock palette buttons whose clicks are handled here.
    if (auto* quick = findChild<QToolButton*>(s("Tables/QuickTable")))
        connect(quick, &QToolButton::clicked, this, [this] { QuickTableClick(); });
    // The position in this list is the kind number given to RunFormElementDialog, and the text is
    // part of the button's object name. Reordering an entry would open another dialog, and
    // rewording it would lose the button.
    const char* const forms[] = {"Text",         "Textarea", "Hidden", "Checkbox",
                                 "Radio button", "Select",   "Submit", "Reset"};
    for (int kind = 0; kind < 8; ++kind)
        if (auto* b = findChild<QToolButton*>(s("Forms/") + s(forms[kind])))
            connect(b, &QToolButton::clicked, this, [this, kind] {
                HidePopupPanels();
                Launchers().RunFormElementDialog(kind);
            });
    if (auto* b = findChild<QToolButton*>(s("JavaScript/Message box")))
        connect(b, &QToolButton::clicked, this, [this] { Launchers().RunMsgBoxDialog(); });
    if (auto* b = findChild<QToolButton*>(s("JavaScript/Open window")))
        connect(b, &QToolButton::clicked, this, [this] { Launchers().RunOpenWindowDialog(); });
    if (QWidget* tags = page("tbsTags")) {
        auto* list = new QComboBox(tags);
        list->setObjectName(s("cboTagList"));
        list->setAccessibleName(s("Tag list"));
        list->setMinimumContentsLength(24);
        // If nothing is read the drop-down simply stays empty, and TagListInsert then finds no
        // current entry and returns.
        QStringList entries;
        ReadTagListFile(FindDataFile(EditorDataFolder(), TagListFiles().first()), entries);
        list->addItems(entries);
        // addItems has selected the first entry; clearing that makes the user choose a tag before
        // the button inserts one.
        list->setCurrentIndex(-1);
        auto* row = static_cast<QHBoxLayout*>(tags->layout());
        // Goes in before the closing stretch, and before the button is made, so the button ends up
        // to the right of the list.
        row->insertWidget(row->count() - 1, list);
        connect(pageButton(tags, "spdTagListInsert", "Insert tag"), &QToolButton::clicked, this,
                [this] { TagListInsert(); });
    }
    // The saved styles are read once, as the window is made.
    if (QWidget* styles = page("tbsStyles")) {
        auto* list = new QComboBox(styles);
        list->setObjectName(s("cboStyleList"));
        list->setAccessibleName(s("Style list"));
        list->setMinimumContentsLength(16);
        auto* row = static_cast<QHBoxLayout*>(styles->layout());
        row->insertWidget(row->count() - 1, list);
        // The order counts: the file is set before the styles are loaded, and they are loaded
        // before the drop-down is filled from them.
        SavedStyles().SetFile(StyleList::DefaultFile());
        QString error;
        if (SavedStyles().LoadStyles(&error) && !error.isEmpty()) talvern::ui::error(kAppTitle, error, this);
        // Looks the drop-down up by its object name, so it works here only because the list was
        // named and put into the page above.
        RefillStyleList();
        connect(pageButton(styles, "spdStyleInsert", "Insert style tag"), &QToolButton::clicked, this,
                [this, list] {
                    if (list->currentIndex() >= 0) Launchers().InsertSavedStyle(list->currentText());
                });
        connect(pageButton(styles, "spdStyleSheet", "Add/Edit Styles (MSIE)"), &QToolButton::clicked, this,
                [this] { Launchers().RunStyleSheetDialog(); });
    }
    if (QWidget* js = page("tbsJavaScript")) {
        connect(pageButton(js, "spdJavaTree", "Object tree"), &QToolButton::clicked, this,
                [this] { ToggleScriptTree(); });
    }
    if (QWidget* other = page("tbsOther")) {
        connect(pageButton(other, "spdEmbed", "Embed (Netscape)"), &QToolButton::clicked, this,
                [this] { Launchers().RunSourceDialog(s("TfEmbed"), {}); });
        connect(pageButton(other, "spdBGSound", "Background sound (MSIE)"), &QToolButton::clicked, this,
                [this] { Launchers().RunSourceDialog(s("TfBGSound"), {}); });
        connect(pageButton(other, "spdMarquee", "Marquee (MSIE)"), &QToolButton::clicked, this,
                [this] { Launchers().RunTagDialog(s("TfMarquee"), {}, false); });
    }
    if (QWidget* asp = page("tbsASP")) {
        // Mind the flags on this page and the next: InsertInclude takes true for ASP, while
        // RunServerVarsDialog takes false here and true on the TSML page.
        connect(pageButton(asp, "spdASP_Include", "#include"), &QToolButton::clicked, this,
                [this] { InsertInclude(true); });
        connect(pageButton(asp, "spdServerVar", "Server variable"), &QToolButton::clicked, this,
                [this] { Launchers().RunServerVarsDialog(false); });
    }
    if (QWidget* tsml = page("tbsTSML")) {
        connect(pageButton(tsml, "spdTSInclude", "TSINCLUDE"), &QToolButton::clicked, this,
                [this] { InsertInclude(false); });
        connect(pageButton(tsml, "spdTSServerVar", "Server variable"), &QToolButton::clicked, this,
                [this] { Launchers().RunServerVarsDialog(true); });
    }
    connectInsertCommands();
}

void TfMain::connectInsertCommands() {
    // The menu item and the button share one handler, so both open the same dialog.
    for (const char* name : {"mnuSearchReplaceExtChars", "spd2ReplaceSpecialCharacters"})
        onTriggered(name, [this] { RunReplaceExtChars(); });
    onTriggered("mnuPF_InsertTag", [this] { InsertTagForSelectedFile(); });
    onTriggered("mnuToolsQuickStart", [this] { Launchers().RunQuickStartDialog(); });
    onTriggered("mnuToolsQuickAnchor", [this] { Launchers().RunAnchorDialog({}, true, {}); });
    onTriggered("mnuToolsQuickImage", [this] { Launchers().RunImageDialog({}, {}, true, {}); });
    onTriggered("mnuToolsQuickFont", [this] { Launchers().RunFontDialog({}, false); });
    onTriggered("mnuToolsListEditor", [this] { Launchers().RunListDialog(); });
    onTriggered("mnuToolsHorizontalRuleEditor",
                [this] { Launchers().RunStartOnlyDialog(s("TfHorzRule"), {}); });
    onTriggered("mnuToolsTableWizard", [this] { Launchers().RunTableWizard(); });
    onTriggered("mnuToolsFrameWizard", [this] { Launchers().RunFrameWizard(); });
    // Two actions for each cell, a named colour and a custom one. Cells count from 0 but the
    // custom actions from 1, so cell 0 is clrCustom1 and cell 15 is clrCustom16. The lambdas copy
    // i and custom, which change with each turn of the loop.
    for (int i = 0; i < 16; ++i)
        for (const bool custom : {false, true}) {
            QAction* a =
                action(custom ? QStringLiteral("clrCustom%1").arg(i + 1) : s("clr") + s(kColorCells[i]));
            if (!a) continue;
            connect(a, &QAction::triggered, this, [this, i, custom] { ColorCellClick(i, custom); });
            // A custom cell's text is read from the property at the moment of hovering, so it
            // follows colours redefined after this connection was made. A named cell's text is its
            // fixed tool tip.
            connect(a, &QAction::hovered, this, [this, a, custom] {
                ShowStatusText(custom ? a->property("pennwickColorText").toString() : a->toolTip());
            });
        }
    onTriggered("spdCustomColor", [this] { DefineCustomColors(); });
    // Gives the custom cells their first icons and the status texts that the hover handler reads.
    RefreshCustomColors();
    for (int i = 1; i <= 6; ++i)
        if (auto* list = findChild<TqvListButton*>(QStringLiteral("qvListButton%1").arg(i)))
            connect(list, &TqvListButton::ItemClick, this,
                    [this](TqvListMenuItem*, TqvAction action, const QString& start, const QString& end,
                           const QString& file) { ListButtonItemClick(action, start, end, file); });
    // The quick table floats over the window and belongs to no page, so it would stay open over
    // unrelated controls. A change of palette tab, of main page or of document therefore closes
    // it.
    if (QTabWidget* pal = findChild<QTabWidget*>(s("pgSpeedbar")))
        connect(pal, &QTabWidget::currentChanged, this, [this] { HidePopupPanels(); });
    if (QTabWidget* pages = findChild<QTabWidget*>(s("pgHTML")))
        connect(pages, &QTabWidget::currentChanged, this, [this] { HidePopupPanels(); });
    connect(TabHost(), &TqvHTMLEditorTab::pageChange, this, [this] { HidePopupPanels(); });
}

// ---- the character bar ----

void TfMain::BuildCharacterButtons() {
    // SetSpecialCharVisible calls this whenever the bar is turned on. The flag lets the first call
    // build the buttons and makes later ones return, so no button is made twice.
    if (characterButtonsBuilt_) return;
    characterButtonsBuilt_ = true;
    QFont font(s("Arial"), 10);
    QPalette navy;
    navy.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    // Puts one button on a page. The index counts from 0 within that page, while object names
    // count from 1, so the first lower-case letter is tbsExtendedLCase_1.
    auto place = [&](const char* pageName, const QString& caption, const QString& entity, const QString& hint,
                     int index) {
        QWidget* page = findChild<QWidget*>(s(pageName));
        if (!page) return;
        page->setMinimumHeight(24);  // the buttons stand on the page without a layout
        auto* b = new TqvTagButton(page);
        b->setObjectName(QStringLiteral("%1_%2").arg(s(pageName)).arg(index + 1));
        // "&&" keeps an ampersand from being an accelerator.
        b->setText(caption);
        b->setToolTip(hint);
        b->setAccessibleName(hint);
        // The entity travels with the button, and the click handler below reads it from there.
        b->TagStart = entity;
        b->setFont(font);
        b->setPalette(navy);
        b->setFixedSize(18, 22);
        // Buttons are 18 pixels wide but stand 17 apart, so neighbours share a border line. Index
        // 0 starts at 2 and index 3 at 53.
        b->move(2 + index * 17, 0);
        // A child added to a page that is already on show stays hidden until it is shown itself.
        b->show();
        connect(b, &QToolButton::clicked, this, [this, b] { SpecialCharButtonClick(b->TagStart); });
    };
    int at = 0;
    // The table must hold its lower-case letters first, kLowerCaseExtended of them. The entries
    // after those go to the upper-case page, where subtracting that number starts the positions at
    // 0 again.
    for (const CharEntity& e : ExtendedCharacters()) {
        const bool lower = at < kLowerCaseExtended;
        place(lower ? "tbsExtendedLCase" : "tbsExtendedUCase", QString(QChar(e.character)), s(e.entity),
              s(e.hint), lower ? at : at - kLowerCaseExtended);
        ++at;
    }
    at = 0;
    for (const SpecialCharEntity& e : SpecialCharacters())
        place("tbsSpecialChar", s(e.caption), s(e.entity), s(e.hint), at++);
}

void TfMain::SpecialCharButtonClick(const QString& tagStart) {
    ActiveEditor()->InsertTags(tagStart, QString(), true);
}

void TfMain::RunReplaceExtChars() {
    TfReplaceExtChar dialog(this);
    // Cancelling leaves before the document is touched.
    if (RunModal(dialog) != QDialog::Accepted) return;
    const bool toEntities = dialog.ToEntities();
    TqvHTMLEditor* e = ActiveEditor();
    int total = 0;
    {
        // The inner block ends the wait cursor before the message box opens, so the user is not
        // asked to click with an hourglass.
        WaitCursor wait;
        ShowProgress(s("Scanning..."));
        const int entries = int(ExtendedCharacters().size());
        // Progress counts table entries handled, not text scanned: with 60 entries, 15 done shows
        // 25. qMin keeps the bar from passing 100.
        total = ConvertExtendedChars(*e, toEntities,
                                     [&](int done) { SetProgress(qMin(100, done * 100 / entries)); });
        HideProgress();
    }
    // With no replacements the modified flag stays as it was, so a fruitless run does not mark the
    // document as changed. The count is reported either way, zero included.
    if (total > 0) e->setModified(true);
    AppBox(this, QString::number(total) + s(" replacements made."));
}

// ---- pop-up panels, the quick table and the tag list ----

void TfMain::HidePopupPanels() {
    // The sizer is made on the first click of its button, so it may still be null here.
    if (tableSizer_ && tableSizer_->isVisible()) tableSizer_->hide();
}

void TfMain::QuickTableClick() {
    QWidget* button = findChild<QWidget*>(s("Tables/QuickTable"));
    // Made once, on first use, and kept for later clicks; hidden at first so that the toggle below
    // treats the first click as an opening.
    if (!tableSizer_) {
        auto* sizer = new TqvTableSizer(this);
        sizer->setObjectName(s("qvTableSizer"));
        sizer->setAccessibleName(s("Quick table"));
        sizer->hide();
        sizer->resize(109, 231);
        connect(sizer, &TqvTableSizer::CellSelect, this,
                [this](QObject*, int rows, int columns) { TableSizerCellSelect(rows, columns); });
        tableSizer_ = sizer;
    }
    if (tableSizer_->isVisible()) {
        tableSizer_->hide();
        return;
    }
    // Just under the button, over the documents.
    const QPoint below = button ? button->mapTo(this, QPoint(10, button->height() - 7)) : QPoint(10, 60);
    // The sizer is a child of the window, hence window coordinates: 10 pixels in from the button's
    // left and 7 above its lower edge, or the fixed point (10, 60) when there is no button.
    tableSizer_->move(below);
    tableSizer_->show();
    // Without this, sibling widgets stacked above the sizer could cover it.
    tableSizer_->raise();
}

void TfMain::TableSizerCellSelect(int rows, int columns) {
    HidePopupPanels();
    // The whole table goes in as the start tag, with an empty end tag.
    ActiveEditor()->InsertTags(QuickTableText(rows, columns), QString(), false);
}

void TfMain::TagListInsert() {
    auto* list = findChild<QComboBox*>(s("cboTagList"));
    if (!list || list->currentIndex() < 0) return;
    // One entry holds both tags. The case rule is applied to each half, so that start and end tag
    // agree.
    const auto [start, end] = SplitTagEntry(list->currentText());
    ActiveEditor()->InsertTags(ApplyTagCase(start), ApplyTagCase(end), false);
}

// ---- colours ----

void TfMain::ColorCellClick(int cell, bool custom) {
    // Guards the index into kColorCells, which has sixteen names.
    if (cell < 0 || cell >= 16) return;
    QString text;
    if (custom) {
        // Read from the settings at each click, so a colour just redefined is used at once.
        // value() gives an empty string for a cell beyond the end of the stored list, where an
        // index would fail.
        const QStringList entries = pennwick::LoadCustomColors(kRootKey);
        const QColor c = ColorOfCustomEntry(entries.value(cell));
        // rgb() carries the alpha in its top byte, and the mask removes it: opaque red 0xFFFF0000
        // becomes 0xFF0000.
        text = HTMLColorText(unsigned(c.rgb() & 0xFFFFFF));
    } else {
        const QColor c(s(kColorCells[cell]).toLower());
        // The hexadecimal setting is also read at each click, so a change needs no restart.
        text = NamedColorText(s(kColorCells[cell]), unsigned(c.rgb() & 0xFFFFFF),
                              RegGetBool(kRootKey, s("ForceHexColor"), false));
    }
    TqvHTMLEditor* e = ActiveEditor();
    InsertColorText(*e, text);
    // Focus goes back to the text so that typing can go on after the click; an editor that is
    // disabled or hidden is left alone.
    if (e->isEnabled() && e->isVisible()) e->setFocus();
}

void TfMain::DefineCustomColors() {
    // QColorDialog keeps its custom colours for the whole application and not per dialog. That is
    // why they are loaded before the dialog is made, and why saving needs just the key and no
    // reference to it.
    pennwick::LoadCustomColors(kRootKey, this);
    QColorDialog dialog(this);
    dialog.setObjectName(s("cdgColor"));
    if (RunModal(dialog) != QDialog::Accepted) return;
    SaveCustomColorsOfDialog(kRootKey);
    // The cells keep icons and texts of their own, which would go on showing the old colours.
    RefreshCustomColors();
}

void TfMain::RefreshCustomColors() {
    const QStringList entries = pennwick::LoadCustomColors(kRootKey);
    for (int i = 0; i < 16; ++i)
        if (QAction* a = action(QStringLiteral("clrCustom%1").arg(i + 1))) {
            const QColor c = ColorOfCustomEntry(entries.value(i));
            a->setIcon(ColorCell(c));
            // This is the text that the hover handler in connectInsertCommands shows; icon and
            // text are set together so that they describe the same colour.
            a->setProperty("pennwickColorText", HTMLColorText(unsigned(c.rgb() & 0xFFFFFF)));
        }
}

// ---- drop-downs, style sheets and includes ----

void TfMain::ListButtonItemClick(TqvAction action, const QString& tagStart, const QString& tagEnd,
                                 const QString& fileName) {
    // Tag items go straight on. Just the insert-file action uses fileName, and then the two tags
    // are not used.
    if (action != qvInsertFile) {
        PerformTagAction(action, tagStart, tagEnd, false);
        return;
    }
    // Checked at the moment of the click, since the file may have gone after the menu item was set
    // up.
    if (QFileInfo(fileName).isFile())
        PerformTagAction(qvInsertFile, fileName, QString(), false);
    else
        AppBox(this, MissingItemFileText(fileName), ui::Icon::warning);
}

void TfMain::InsertStyleSheetLink(const QString& file) {
    TqvHTMLEditor* e = ActiveEditor();
    e->InsertTags(StyleSheetLinkText(insertBaseFolder(), file, settings_.lowerCaseFiles), QString(), false);
    if (e->isEnabled() && e->isVisible()) e->setFocus();
}

void TfMain::InsertInclude(bool asp) {
    ui::FileRequest request;
    request.caption = s("Select Include File");
    // The chooser starts in the document's folder, the same base that IncludeText is given below.
    request.suggested = insertBaseFolder();
    const std::optional<QString> file = ui::chooseFile(request, this);
    // Cancelling gives no value, and nothing is inserted.
    if (!file) return;
    ActiveEditor()->InsertTags(IncludeText(asp, insertBaseFolder(), *file, settings_.lowerCaseFiles),
                               QString(), false);
}

// ---- tags for files ----

void TfMain::InsertTagForFile(const QString& file, bool show) {
    // The show flag is handed on to the launchers as it comes: the command for the selected file
    // passes true, and both kinds of drop pass false. A style-sheet link goes in directly and
    // makes no use of it.
    switch (FileKindOf(file)) {
        case kStyleSheet:
            InsertStyleSheetLink(file);
            break;
        case kImage:
            Launchers().RunImageDialog(file, {}, show, {});
            break;
        case kInternetShortcut:
            // The link gets the address taken from the shortcut, not the path of the shortcut
            // file.
            Launchers().RunAnchorDialog(ShortcutURLOf(file), show, {});
            break;
        case kSound:
            Launchers().RunSourceDialog(settings_.multimediaFormat ? s("TfEmbed") : s("TfBGSound"), file,
                                        show);
            break;
        case kVideo:
            // Without the multimedia format a video goes through the image dialog, as its second
            // argument with the first left empty; a plain image is the first argument.
            if (settings_.multimediaFormat)
                Launchers().RunSourceDialog(s("TfEmbed"), file, show);
            else
                Launchers().RunImageDialog({}, file, show, {});
            break;
        default:  // a document or any other file: a link to it
            Launchers().RunAnchorDialog(file, show, {});
            break;
    }
}

void TfMain::InsertTagForSelectedFile() {
    const QList<int> rows = FileList()->SelectedRows();
    if (rows.isEmpty()) return;
    // With several rows selected, the first one alone gets a tag.
    QString file = FileList()->ItemPath(rows.first());
    if (settings_.lowerCaseFiles) file = file.toLower();
    InsertTagForFile(file, true);
}

void TfMain::DropShellFiles(const QStringList& files) {
    TqvHTMLEditor* e = ActiveEditor();
    InsertText(*e, QString());
    {
        WaitCursor wait;
        // HTML documents are opened, and other files get a tag. For three documents, the first two
        // open with MoreToCome; the third gets FollowFolder if resetDirOnOpen is set, and 0 if
        // not.
        for (int i = 0; i < files.size(); ++i) {
            const QString& f = files[i];
            if (FileKindOf(f) == kHTMLDocument) {
                const bool last = i == files.size() - 1;
                OpenDocument(f, !last ? MoreToCome : (settings_.resetDirOnOpen ? FollowFolder : 0));
            } else {
                InsertTagForFile(f, false);
            }
        }
    }
    // Asked for again, because opening a document can make another editor the active one than the
    // one held in e.
    if (TqvHTMLEditor* now = ActiveEditor(); now->isEnabled() && now->isVisible()) now->setFocus();
}

void TfMain::DropPaneFiles(const QStringList& files, TextPos at, bool fromProject) {
    TqvHTMLEditor* e = ActiveEditor();
    // A drop inside the selection leaves it in place; a drop elsewhere first moves the caret to
    // the drop point, so that the tags go in there.
    if (!PosInSelection(*e, at)) e->setCaret(at);
    // Takes each name by value, so lower-casing it leaves the caller's list unchanged.
    for (QString f : files) {
        if (settings_.lowerCaseFiles) f = f.toLower();
        // Files from the project get a link whatever their kind: an image dragged from there is
        // linked to, while one from the file pane goes through the image dialog.
        if (fromProject)
            Launchers().RunAnchorDialog(f, false, {});
        else
            InsertTagForFile(f, false);
    }
}

}  // namespace pennwick
