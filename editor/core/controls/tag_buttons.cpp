/*
 * Builds the tag palette buttons and the user-defined drop-down buttons, and runs the dialog that
 * edits such a drop-down. A drop-down button reads its stored menu on the first click or
 * customization, rebuilds its QMenu whenever the entries change, and reports a chosen entry by
 * signal. The dialog works on its own copy of the entries, held in step with the rows of a list
 * model: same count, same order. One row is current; its fields are edited in shared editors and
 * must be written back before the current row, the order or the count changes. Only an accepted
 * dialog reaches the button and the settings.
 */
#include "editor/core/controls/tag_buttons.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/controls/modal.h"
#include "editor/core/core/startup.h"

#include "platform/ui/prompt.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

// A short text for a button that has neither caption nor picture.
QString ShortFace(const StockTagButton& stock) {
    // A stock caption wins; otherwise the face is made of the capitals of the hint's words, at
    // most three. A hint "Insert Ordered List" gives "IOL"; words that don't begin with a letter
    // are skipped.
    if (*stock.caption) return QString::fromUtf8(stock.caption);
    QString face;
    for (const QString& word : QString::fromUtf8(stock.hint).split(QLatin1Char(' '), Qt::SkipEmptyParts))
        if (word[0].isLetter()) face += word[0].toUpper();
    return face.left(3);
}

void Named(QWidget* w, const char* objectName, const QString& accessible) {
    w->setObjectName(QString::fromLatin1(objectName));
    w->setAccessibleName(accessible);
}

}  // namespace

// ---- tag button ----

TqvTagButton::TqvTagButton(QWidget* parent) : QToolButton(parent) {
    setFixedSize(25, 25);
    QFont f(QStringLiteral("Arial"), 8, QFont::Bold);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::ButtonText, QColor(0, 0, 128));
    setPalette(p);
    setAutoRaise(true);
}

TqvTagButton::TqvTagButton(const StockTagButton& stock, QWidget* parent) : TqvTagButton(parent) {
    Action = stock.action;
    TagStart = QString::fromUtf8(stock.start);
    TagEnd = QString::fromUtf8(stock.end);
    // Tags marked as written get 1, so Recase() is false for them and their letter case is kept.
    Tag = stock.asWritten ? 1 : 0;
    setText(ShortFace(stock));
    setToolTip(QString::fromUtf8(stock.hint));
    setAccessibleName(QString::fromUtf8(stock.hint));
    setObjectName(QString::fromUtf8(stock.page) + QLatin1Char('/') + QString::fromUtf8(stock.hint));
}

// ---- drop-down button ----

TqvListMenuItem::TqvListMenuItem(const ListMenuEntry& entry, QObject* parent)
    : QAction(parent), entry_(entry) {
    // The customize entry is tested before the separator check. Ordinary titles get two trailing
    // spaces, so a user entry titled "Customize..." still differs in text from the built-in one,
    // which the click handler recognises by its exact text.
    if (entry.action == qvCustomize)
        setText(QStringLiteral("Customize..."));
    else if (entry.isSeparator())
        setSeparator(true);
    else
        setText(entry.title + QStringLiteral("  "));
}

TqvListButton::TqvListButton(QWidget* parent) : QToolButton(parent), menu_(new QMenu(this)) {
    resize(80, 18);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The menu is not attached to the button with setMenu(); clickedButton() opens it, so the
    // entries can be loaded first.
    setPopupMode(QToolButton::DelayedPopup);
    connect(this, &QToolButton::clicked, this, &TqvListButton::clickedButton);
    SetCaption(QStringLiteral("Custom"));
    rebuild();
}

void TqvListButton::SetCaption(const QString& caption) {
    caption_ = caption;
    // The drop-down marker stands right of the caption.
    setText(caption + QStringLiteral(" \u25BE"));
    setAccessibleName(caption);
}

void TqvListButton::ReadToolbarName() {
    const QString name = pennwick::ReadToolbarName(RegistryLocation);
    // A missing stored name leaves the present caption alone.
    if (!RegistryLocation.isEmpty() && !name.isEmpty()) SetCaption(name);
}

// Makes the whole menu anew: "Customize..." and a separator come first, then the user's entries.
// clear() deletes the old items, since the menu owns them, so no pointer to an item may be kept
// across a rebuild.
void TqvListButton::rebuild() {
    menu_->clear();
    ListMenuEntry customize;
    customize.action = qvCustomize;
    ListMenuEntry separator;
    separator.action = qvSeparator;
    for (const ListMenuEntry& e : QList<ListMenuEntry>{customize, separator} + entries_) {
        auto* item = new TqvListMenuItem(e, menu_);
        connect(item, &QAction::triggered, this, [this, item] {
            if (item->text() == QLatin1String("Customize...")) {
                Customize();
                // Customize() may have rebuilt the menu and deleted this item, so nothing is read
                // from it afterwards.
                return;
            }
            const ListMenuEntry& x = item->Entry();
            emit ItemClick(item, x.action, x.startTag, x.endTag, x.fileName);
        });
        menu_->addAction(item);
    }
}

void TqvListButton::SetEntries(const QList<ListMenuEntry>& entries) {
    entries_ = entries;
    rebuild();
}

void TqvListButton::LoadMenu() {
    // Without a location the entries and caption set by code stay as they are, as for the preview
    // button in the dialog.
    if (RegistryLocation.isEmpty()) return;
    ReadToolbarName();
    SetEntries(LoadListMenu(RegistryLocation));
}

void TqvListButton::SaveMenu() { SaveListMenu(RegistryLocation, caption_, entries_); }

void TqvListButton::clickedButton() {
    // The stored menu is read only once, on the first click, even if that click opens no menu;
    // later clicks show the entries in memory.
    if (!loaded_) {
        LoadMenu();
        loaded_ = true;
    }
    if (!DropDownOnClick) return;
    const QSize size = menu_->sizeHint();
    // Lines up the right edges of menu and button: an 80 pixel button with a 120 pixel menu opens
    // it at x = -40. The menu overlaps the button's last pixel row.
    menu_->popup(mapToGlobal(QPoint(width() - size.width(), height() - 1)));
}

void TqvListButton::Customize() {
    // The stored entries must be in memory before editing; otherwise the dialog would start
    // without them and accepting it would save over them.
    if (!loaded_) {
        LoadMenu();
        loaded_ = true;
    }
    TfListBtnCustomize dlg(caption_, entries_, window());
    if (RunModal(dlg) != QDialog::Accepted) return;
    QList<ListMenuEntry> entries;
    for (const ListMenuEntry& e : dlg.Entries()) {
        ListMenuEntry copy = e;
        // Separators are reduced to one plain form, so no title, tag or file left in them gets
        // stored.
        if (e.isSeparator()) copy = ListMenuEntry{qvSeparator, QStringLiteral("-"), {}, {}, {}};
        entries << copy;
    }
    // Caption and entries are both set before SaveMenu(), which writes the members and not the
    // dialog's values.
    SetCaption(dlg.Caption());
    SetEntries(entries);
    SaveMenu();
}

// ---- the customize dialog ----

const QString TfListBtnCustomize::kSeparatorRow = QString(24, QLatin1Char('-'));

// The build functions create the widgets that the later layouts and connections use, so they run
// first. The rows are filled last, when the editors exist for setCurrent() to load.
TfListBtnCustomize::TfListBtnCustomize(const QString& caption, const QList<ListMenuEntry>& entries,
                                       QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("TfListBtnCustomize"));
    setWindowTitle(QStringLiteral("Customize"));

    preview_ = new TqvListButton(this);
    // The preview only shows the caption; a click on it opens no menu.
    preview_->DropDownOnClick = false;
    Named(preview_, "btnPreview", QStringLiteral("Preview"));
    preview_->SetCaption(caption);

    auto* titleGroup = new QGroupBox(QStringLiteral("Button &Title"), this);
    title_ = new QLineEdit(caption, titleGroup);
    title_->setMaxLength(kMaxListTitle);
    Named(title_, "edtTitle", QStringLiteral("Button Title"));
    (new QVBoxLayout(titleGroup))->addWidget(title_);
    // The preview follows the title as it is typed and also holds the result, since Caption()
    // reads it from there.
    connect(title_, &QLineEdit::textChanged, preview_, &TqvListButton::SetCaption);

    buildList();

    auto* up = new QToolButton(this);
    up->setArrowType(Qt::UpArrow);
    Named(up, "btnUp", QStringLiteral("Up"));
    auto* down = new QToolButton(this);
    down->setArrowType(Qt::DownArrow);
    Named(down, "btnDown", QStringLiteral("Down"));

    auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        Named(b, name, QString::fromUtf8(text).remove(QLatin1Char('&')));
        return b;
    };
    QPushButton* add = button("&Add Item", "btnAddItem");
    QPushButton* addSep = button("Add &Separator", "btnAddSeparator");
    QPushButton* del = button("&Delete Item", "btnDeleteItem");
    QPushButton* ren = button("&Rename Item", "btnRenameItem");

    QGroupBox* actionGroup = buildActionGroup();
    buildTagsGroup();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &TfListBtnCustomize::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Left: the button and its entries; right: what the current entry does.
    auto* left = new QVBoxLayout;
    left->addWidget(preview_, 0, Qt::AlignLeft);
    left->addWidget(titleGroup);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(list_, 1);
    auto* arrows = new QVBoxLayout;
    arrows->addStretch();
    arrows->addWidget(up);
    arrows->addWidget(down);
    arrows->addStretch();
    listRow->addLayout(arrows);
    left->addLayout(listRow, 1);
    auto* editRow = new QGridLayout;
    editRow->addWidget(add, 0, 0);
    editRow->addWidget(addSep, 0, 1);
    editRow->addWidget(del, 1, 0);
    editRow->addWidget(ren, 1, 1);
    left->addLayout(editRow);
    auto* right = new QVBoxLayout;
    right->addWidget(actionGroup);
    right->addWidget(tagsGroup_, 1);
    auto* body = new QHBoxLayout;
    body->addLayout(left, 2);
    body->addLayout(right, 3);
    auto* all = new QVBoxLayout(this);
    all->addLayout(body, 1);
    all->addWidget(buttons);

    connect(add, &QPushButton::clicked, this, &TfListBtnCustomize::AddItem);
    connect(addSep, &QPushButton::clicked, this, &TfListBtnCustomize::AddSeparator);
    connect(del, &QPushButton::clicked, this, &TfListBtnCustomize::DeleteItem);
    connect(ren, &QPushButton::clicked, this, &TfListBtnCustomize::RenameItem);
    connect(up, &QToolButton::clicked, this, &TfListBtnCustomize::MoveUp);
    connect(down, &QToolButton::clicked, this, &TfListBtnCustomize::MoveDown);
    connect(browse_, &QToolButton::clicked, this, &TfListBtnCustomize::chooseFile);
    // clicked fires for the user's choice but not for setChecked(), so showCurrent() can set the
    // radio buttons without entering these handlers.
    connect(tagsRadio_, &QRadioButton::clicked, this, [this] { enableGroups(true); });
    connect(fileRadio_, &QRadioButton::clicked, this, [this] { enableGroups(false); });
    connect(&rows_, &QStandardItemModel::itemChanged, this, &TfListBtnCustomize::labelEdited);
    connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now) {
                // Follows a row change made in the list by mouse or keys. updating_ shuts out the
                // changes that setCurrent() makes itself, which would otherwise come back here.
                if (!updating_ && now.isValid() && now.row() != current_) setCurrent(now.row());
            });

    for (const ListMenuEntry& e : entries) appendRow(e);
    // The dialog opens with a current row in either case: an empty menu gets one untitled item to
    // begin with.
    if (entries_.isEmpty())
        AddItem();
    else
        setCurrent(0);
    resize(560, 420);
    PrepareModalDialog(*this, title_);
}

QGroupBox* TfListBtnCustomize::buildActionGroup() {
    auto* actionGroup = new QGroupBox(QStringLiteral("Action to perform when this item is selected"), this);
    tagsRadio_ =
        new QRadioButton(QStringLiteral("Insert the start and end tags specified below"), actionGroup);
    Named(tagsRadio_, "rbTags", tagsRadio_->text());
    fileRadio_ = new QRadioButton(QStringLiteral("Insert the contents of this file..."), actionGroup);
    Named(fileRadio_, "rbFile", fileRadio_->text());
    tagsRadio_->setChecked(true);
    file_ = new QLineEdit(actionGroup);
    // The path can't be typed; it comes from chooseFile() or from the entry shown.
    file_->setReadOnly(true);
    Named(file_, "edtFile", QStringLiteral("File"));
    browse_ = new QToolButton(actionGroup);
    browse_->setText(QStringLiteral("..."));
    Named(browse_, "btnBrowse", QStringLiteral("Browse"));
    auto* actionLayout = new QVBoxLayout(actionGroup);
    actionLayout->addWidget(tagsRadio_);
    actionLayout->addWidget(fileRadio_);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browse_);
    actionLayout->addLayout(fileRow);
    return actionGroup;
}

void TfListBtnCustomize::buildTagsGroup() {
    tagsGroup_ = new QGroupBox(this);
    auto memo = [this](const char* name, const QString& label) {
        auto* m = new QPlainTextEdit(tagsGroup_);
        Named(m, name, label);
        m->setLineWrapMode(QPlainTextEdit::NoWrap);
        m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        connect(m, &QPlainTextEdit::textChanged, m, [m] {
            const QString text = m->toPlainText();
            if (text.size() <= kMaxListTagText) return;
            // Cuts typed or pasted text to the limit. setPlainText() raises textChanged again, but
            // the shortened text then passes the size test, so this ends after one more call. The
            // cursor is moved because setPlainText() puts it at the start.
            m->setPlainText(text.left(kMaxListTagText));
            m->moveCursor(QTextCursor::End);
        });
        return m;
    };
    start_ = memo("memStartTag", QStringLiteral("Start Tag"));
    end_ = memo("memEndTag", QStringLiteral("End Tag"));
    auto* tagsLayout = new QVBoxLayout(tagsGroup_);
    auto* startLabel = new QLabel(QStringLiteral("Start Tag"), tagsGroup_);
    startLabel->setBuddy(start_);
    auto* endLabel = new QLabel(QStringLiteral("End Tag"), tagsGroup_);
    endLabel->setBuddy(end_);
    tagsLayout->addWidget(startLabel);
    tagsLayout->addWidget(start_, 1);
    tagsLayout->addWidget(endLabel);
    tagsLayout->addWidget(end_, 1);
    tagsLayout->addWidget(
        new QLabel(QStringLiteral("Note: Each tag can be up to 1000 characters in length"), tagsGroup_));
}

// The entries' list, its shortcut menu, and F2 to rename in the list itself.
void TfListBtnCustomize::buildList() {
    list_ = new QListView(this);
    Named(list_, "lvItems", QStringLiteral("Menu Item"));
    list_->setModel(&rows_);
    list_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    rows_.setColumnCount(1);
    rows_.setHorizontalHeaderLabels({QStringLiteral("Menu Item")});

    auto* popup = new QMenu(this);
    QAction* pAdd = popup->addAction(QStringLiteral("Add Item"), this, &TfListBtnCustomize::AddItem);
    QAction* pSep =
        popup->addAction(QStringLiteral("Add Separator"), this, &TfListBtnCustomize::AddSeparator);
    popup->addSeparator();
    QAction* pRen = popup->addAction(QStringLiteral("Rename Item"), this, &TfListBtnCustomize::RenameItem);
    pRen->setShortcut(QKeySequence(Qt::Key_F2));
    popup->addSeparator();
    QAction* pDel = popup->addAction(QStringLiteral("Delete Item"), this, &TfListBtnCustomize::DeleteItem);
    connect(list_, &QWidget::customContextMenuRequested, this, [=, this](const QPoint& at) {
        const bool selected = list_->currentIndex().isValid();
        for (QAction* a : {pAdd, pSep, pRen, pDel}) a->setEnabled(selected);
        popup->popup(list_->viewport()->mapToGlobal(at));
    });
    // This action belongs to the list itself, so F2 works there, or in one of its children,
    // without the shortcut menu being open.
    auto* rename = new QAction(this);
    rename->setShortcut(QKeySequence(Qt::Key_F2));
    rename->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    list_->addAction(rename);
    connect(rename, &QAction::triggered, this, &TfListBtnCustomize::RenameItem);
}

QString TfListBtnCustomize::Caption() const { return preview_->Caption(); }

bool TfListBtnCustomize::roomForMore() {
    if (entries_.size() < kMaxListEntries) return true;
    AppBox(this, QStringLiteral("A maximum of %1 items may be added.").arg(kMaxListEntries));
    return false;
}

// Adds to entries_ and rows_ together, which keeps an entry and its row at the same index. It
// doesn't make the new row current; the callers do.
void TfListBtnCustomize::appendRow(const ListMenuEntry& entry) {
    const QSignalBlocker quiet(&rows_);
    ListMenuEntry e = entry;
    e.title = e.title.trimmed();
    entries_ << e;
    auto* item = new QStandardItem(e.isSeparator() ? kSeparatorRow : e.title);
    rows_.appendRow(item);
}

// Moves the editors to another row. The outgoing row is stored first, while current_ still points
// to it. Callers that have changed the order or count of entries set current_ to -1 beforehand,
// which makes applyCurrent() do nothing, as the editors no longer match the entry at the old
// index. Passing the row that is already current reloads its editors without storing them.
void TfListBtnCustomize::setCurrent(int row) {
    if (row != current_) applyCurrent();
    current_ = row;
    updating_ = true;
    list_->setCurrentIndex(rows_.index(row, 0));
    updating_ = false;
    updateMarkers();
    showCurrent();
}

void TfListBtnCustomize::updateMarkers() {
    // Setting an icon raises itemChanged, which labelEdited() would take for a rename by the user.
    const QSignalBlocker quiet(&rows_);
    const QIcon marker = style()->standardIcon(QStyle::SP_ArrowRight);
    for (int r = 0; r < rows_.rowCount(); ++r) rows_.item(r)->setIcon(r == current_ ? marker : QIcon());
}

// Writes the row's text and the editors into the current entry. With current_ at -1 or past the
// end it does nothing.
void TfListBtnCustomize::applyCurrent() {
    if (current_ < 0 || current_ >= entries_.size()) return;
    ListMenuEntry& e = entries_[current_];
    const QString row = rows_.item(current_)->text();
    // The row's text decides the kind: a row showing the dashes becomes a separator and loses its
    // tags and file.
    if (row == kSeparatorRow) {
        e = ListMenuEntry{qvSeparator, QStringLiteral("-"), {}, {}, {}};
        return;
    }
    e.title = row;
    // An entry has either tags or a file. The fields of the other kind are cleared, so switching
    // the action drops them once the entry is stored.
    if (tagsRadio_->isChecked()) {
        e.action = qvSimpleTag;
        e.startTag = start_->toPlainText();
        e.endTag = end_->toPlainText();
        e.fileName.clear();
    } else {
        e.action = qvInsertFile;
        e.fileName = file_->text();
        e.startTag.clear();
        e.endTag.clear();
    }
}

void TfListBtnCustomize::enableGroups(bool tags) {
    tagsGroup_->setEnabled(tags);
    browse_->setEnabled(!tags);
}

// Loads the current entry into the editors without changing it. No current entry is treated like a
// separator: the editors are emptied and disabled.
void TfListBtnCustomize::showCurrent() {
    const ListMenuEntry* e = current_ >= 0 && current_ < entries_.size() ? &entries_[current_] : nullptr;
    const bool separator = !e || e->isSeparator();
    const bool file = e && e->action == qvInsertFile;
    start_->setPlainText(separator || file ? QString() : e->startTag);
    end_->setPlainText(separator || file ? QString() : e->endTag);
    file_->setText(file ? e->fileName : QString());
    tagsRadio_->setEnabled(!separator);
    fileRadio_->setEnabled(!separator);
    if (separator) {
        tagsGroup_->setEnabled(false);
        browse_->setEnabled(false);
        return;
    }
    (file ? fileRadio_ : tagsRadio_)->setChecked(true);
    // setChecked() raises no clicked signal, so the groups have to be switched here.
    enableGroups(!file);
}

void TfListBtnCustomize::AddItem() {
    appendNew(ListMenuEntry{qvSimpleTag, QStringLiteral("[Untitled]"), {}, {}, {}});
}

void TfListBtnCustomize::AddSeparator() {
    appendNew(ListMenuEntry{qvSeparator, QStringLiteral("-"), {}, {}, {}});
}

// Stores the old current row before the list grows, then makes the new last row current: with
// three entries present the new one gets index 3. When the list is full, nothing is changed.
void TfListBtnCustomize::appendNew(const ListMenuEntry& entry) {
    if (!roomForMore()) return;
    applyCurrent();
    appendRow(entry);
    current_ = -1;
    setCurrent(static_cast<int>(entries_.size() - 1));
    list_->setFocus();
}

void TfListBtnCustomize::DeleteItem() {
    applyCurrent();
    const int row = list_->currentIndex().row();
    if (row < 0 || row >= entries_.size()) return;
    entries_.removeAt(row);
    {
        const QSignalBlocker quiet(&rows_);
        // While this is set, a change of the list's current row can't reach setCurrent() in the
        // middle of the removal.
        updating_ = true;
        rows_.removeRow(row);
        updating_ = false;
    }
    // The editors still hold the deleted entry. Without this reset, setCurrent() could store them
    // in the entry that moved into its place.
    current_ = -1;
    if (!entries_.isEmpty())
        setCurrent(std::min(row, static_cast<int>(entries_.size() - 1)));
    else
        showCurrent();
}

void TfListBtnCustomize::RenameItem() {
    const QModelIndex index = list_->currentIndex();
    if (!index.isValid()) return;
    list_->setFocus();
    // Only opens the in-place editor; the new text arrives in labelEdited().
    list_->edit(index);
}

// Takes over a title edited in the list. A single "-" turns the row into a separator, shown as the
// full row of dashes, which is exempt from the length limit. Longer titles are reported and cut to
// the limit.
void TfListBtnCustomize::labelEdited(QStandardItem* item) {
    if (updating_) return;
    const int row = item->row();
    QString text = item->text();
    if (text == QLatin1String("-")) {
        text = kSeparatorRow;
    } else if (text != kSeparatorRow && text.size() > kMaxListTitle) {
        AppBox(this,
               QStringLiteral("Menu titles must be %1 characters or less in length.").arg(kMaxListTitle));
        text.truncate(kMaxListTitle);
    }
    {
        // Writing the corrected text back would raise itemChanged and call this method again.
        const QSignalBlocker quiet(&rows_);
        item->setText(text);
    }
    // The current row may have unsaved tags in the editors, so it is stored through applyCurrent()
    // and shown again, since the rename may have made it a separator.
    if (row == current_) {
        applyCurrent();
        showCurrent();
        return;
    }
    ListMenuEntry& e = entries_[row];
    if (text == kSeparatorRow)
        e = ListMenuEntry{qvSeparator, QStringLiteral("-"), {}, {}, {}};
    else if (e.isSeparator())
        e = ListMenuEntry{qvSimpleTag, text, {}, {}, {}};
    else
        e.title = text;
}

// Swaps the current entry with its neighbour. At either end the target index, such as 0 - 1 = -1,
// is out of range and the order stays as it is.
void TfListBtnCustomize::move(int by) {
    applyCurrent();
    const int row = current_;
    const int other = row + by;
    if (row < 0 || other < 0 || other >= entries_.size()) return;
    entries_.swapItemsAt(row, other);
    {
        const QSignalBlocker quiet(&rows_);
        // Only the texts are exchanged in the model; the arrow marker is redrawn by setCurrent()
        // below.
        for (int r : {row, other})
            rows_.item(r)->setText(entries_[r].isSeparator() ? kSeparatorRow : entries_[r].title.trimmed());
    }
    // After the swap the old index holds the neighbour, while the editors hold the moved entry.
    // Left set, current_ would make setCurrent() write the moved entry's tags into the neighbour.
    current_ = -1;
    setCurrent(other);
}

void TfListBtnCustomize::chooseFile() {
    ui::FileRequest request;
    request.caption = QStringLiteral("Select HTML Document");
    request.filter = QStringLiteral("All Files (*)");
    request.suggested = file_->text();
    if (const auto chosen = ui::chooseFile(request, this)) {
        // Folders and paths that don't exist are ignored. The path goes to the field only and
        // reaches the entry in applyCurrent().
        if (QFileInfo(*chosen).isFile()) file_->setText(*chosen);
    }
}

void TfListBtnCustomize::accept() {
    // The current row's last edits are still only in the editors, and Entries() is read after the
    // dialog closes.
    applyCurrent();
    QDialog::accept();
}

}  // namespace pennwick
