/*
 * Builds two side tools, a tree of script reference entries and a row of up to sixteen buttons for
 * outside programs, plus the dialog that edits that row. Neither tool acts on a click by itself:
 * the tree emits an entry's two text parts and the bar emits a button's index, file and command
 * line, for the owner to use. The bar's list is loaded and stored under RegistryLocation, which
 * must be set first. The dialog previews its own list on a second bar, and the edited list reaches
 * the real bar and the registry only after OK.
 */
#include "editor/core/ui/side_tools.h"

#include "editor/core/controls/modal.h"
#include "editor/core/core/script_reference.h"
#include "editor/core/ui/named.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

constexpr int kTextRole = Qt::UserRole + 1;

// The tree's pictures: a letter on a colour per kind of entry.
QIcon picture(int index) {
    static const struct {
        char letter;
        QRgb color;
    } kinds[] = {{'O', 0x808000}, {'F', 0x800080}, {'W', 0x000080}, {'P', 0x008000}, {'B', 0x808080},
                 {'C', 0x008080}, {'R', 0x800000}, {'S', 0x404080}, {'T', 0x606060}, {'A', 0x406040},
                 {'L', 0x0000FF}, {'?', 0x804000}, {'K', 0x000000}};
    // An index outside 0 to 12 falls back to the first entry, so 13 or -1 draws the same picture
    // as 0.
    const auto& k = kinds[index >= 0 && index < 13 ? index : 0];
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    // The table's colours carry no alpha byte. QColor built from a QRgb ignores alpha, so the
    // brush is opaque all the same.
    g.setBrush(QColor(k.color));
    g.setPen(Qt::NoPen);
    g.drawRoundedRect(1, 1, 14, 14, 3, 3);
    g.setPen(Qt::white);
    QFont f = g.font();
    f.setPixelSize(11);
    f.setBold(true);
    g.setFont(f);
    g.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(QChar(k.letter)));
    return QIcon(p);
}

// Works depth first: an item gets its whole subtree before it joins its parent, so the model
// receives each top-level node complete. The parent owns the appended items. The entry's text
// travels in kTextRole, apart from the visible caption, and ActivateSelected reads it back from
// there.
void addNodes(QStandardItem* parent, const QList<ScriptNode>& nodes) {
    for (const ScriptNode& n : nodes) {
        auto* item = new QStandardItem(picture(n.picture), n.caption);
        item->setData(n.text, kTextRole);
        item->setEditable(false);
        addNodes(item, n.children);
        parent->appendRow(item);
    }
}

}  // namespace

// ---- TqvScriptTree ----

TqvScriptTree::TqvScriptTree(QWidget* parent) : QWidget(parent) {
    setObjectName(s("qvScriptTree"));
    setAccessibleName(s("Script tree"));
    resize(180, 255);
    setMinimumWidth(180);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree_ = Named(new QTreeView, s("tvScript"), s("Script reference"));
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setExpandsOnDoubleClick(true);
    model_ = new QStandardItemModel(this);
    tree_->setModel(model_);
    layout->addWidget(tree_);
    connect(tree_, &QTreeView::doubleClicked, this, [this] { ActivateSelected(); });
    hide();
}

// Filling waits for the first showing; later calls only toggle visibility, so the branches a user
// has opened stay open.
void TqvScriptTree::SetShown(bool visible) {
    if (visible && !filled_) {
        if (ScriptLanguage == slJavaScript) FillTree();
        filled_ = true;
    }
    setVisible(visible);
}

void TqvScriptTree::FillTree() {
    // Override cursors stack, so this call must stay paired with the restore at the end; an early
    // return between them would leave the wait cursor on.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    tree_->setIndentation(19);
    model_->clear();
    addNodes(model_->invisibleRootItem(), JavaScriptTree());
    QApplication::restoreOverrideCursor();
}

void TqvScriptTree::ActivateSelected() {
    const QModelIndex at = tree_->currentIndex();
    // Only leaves are reported. A double click on an entry with children just expands or collapses
    // it, which the view does itself.
    if (!at.isValid() || model_->hasChildren(at)) return;
    const auto [start, end] = SplitScriptEntry(at.data(kTextRole).toString());
    emit OnItemSelect(start, end);
}

// ---- TqvAppBar ----

TqvAppBar::TqvAppBar(QWidget* parent) : QWidget(parent) {
    setObjectName(s("qvAppBar"));
    setAccessibleName(s("Application buttons"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // All sixteen buttons are made once and stay hidden until SetButtons gives them an entry.
    // Since they are never reordered, the index captured by each click handler is also the
    // position in buttons_.
    for (int i = 0; i < 16; ++i) {
        auto* b = new QToolButton;
        b->setObjectName(s("AppButton%1").arg(i));
        b->setFixedSize(25, 25);
        b->setAutoRaise(true);
        b->hide();
        layout->addWidget(b);
        tools_ << b;
        connect(b, &QToolButton::clicked, this, [this, i] {
            if (i < buttons_.size()) emit OnAppButtonClick(i, buttons_[i].file, buttons_[i].commandLine);
        });
    }
    layout->addStretch(1);
}

// Gives null for an index outside the row, which callers can test.
QToolButton* TqvAppBar::Button(int index) const { return tools_.value(index); }

void TqvAppBar::SetButtons(const QList<AppButtonInfo>& buttons) {
    // Keeps the list within the sixteen buttons: of twenty entries the last four are dropped. The
    // loop then fills the buttons that have an entry and hides the rest.
    buttons_ = buttons.mid(0, 16);
    static QFileIconProvider icons;
    for (int i = 0; i < 16; ++i) {
        QToolButton* b = tools_[i];
        if (i >= buttons_.size()) {
            b->hide();
            continue;
        }
        const AppButtonInfo& info = buttons_[i];
        b->setToolTip(info.name);
        b->setAccessibleName(info.name);
        const QIcon icon = info.file.isEmpty() ? QIcon() : icons.icon(QFileInfo(info.file));
        if (!icon.isNull()) b->setIcon(icon);
        if (icon.isNull() && b->icon().isNull()) b->setText(info.name.left(1));
        b->show();
    }
}

void TqvAppBar::ReadFromRegistry() {
    if (RegistryLocation.isEmpty()) {
        ui::error(s("Pennwick"), s("TqvAppBar.ReadFromRegistry Error - FRegLoc Unassigned"), this);
        return;
    }
    SetButtons(ReadAppButtons(RegistryLocation));
}

void TqvAppBar::WriteToRegistry() {
    if (RegistryLocation.isEmpty()) {
        ui::error(s("Pennwick"), s("TqvAppBar.WriteToRegistry Error - FRegLoc Unassigned"), this);
        return;
    }
    WriteAppButtons(RegistryLocation, buttons_);
}

void TqvAppBar::Customize() {
    TfAppBarCustomize dialog(buttons_, this);
    if (RunModal(dialog) != QDialog::Accepted) return;
    // The order matters, because WriteToRegistry stores buttons_, which SetButtons has just
    // replaced.
    SetButtons(dialog.Buttons());
    WriteToRegistry();
}

// ---- TfAppBarCustomize ----

TfAppBarCustomize::TfAppBarCustomize(const QList<AppButtonInfo>& buttons, QWidget* parent)
    : QDialog(parent), buttons_(buttons) {
    setObjectName(s("TfAppBarCustomize"));
    setWindowTitle(s("AppBar"));
    auto* layout = new QVBoxLayout(this);
    bar_ = new TqvAppBar;
    bar_->SetButtons(buttons_);
    for (int i = 0; i < 16; ++i) {
        // Checkable, auto-exclusive buttons under one parent act like radio buttons, so checking
        // one in show() releases the one before and marks the entry being edited.
        bar_->Button(i)->setCheckable(true);
        bar_->Button(i)->setAutoExclusive(true);
    }
    connect(bar_, &TqvAppBar::OnAppButtonClick, this, [this](int index) { MakeCurrent(index); });
    layout->addWidget(bar_);
    group_ = new QGroupBox;
    auto* form = new QFormLayout(group_);
    name_ = Named(new QLineEdit, s("edtAppName"), s("Application Name"));
    file_ = Named(new QLineEdit, s("edtAppFilename"), s("Application Filename"));
    command_ = Named(new QLineEdit, s("edtCommandLine"), s("Command Line"));
    for (QLineEdit* e : {name_, file_, command_}) {
        e->setMaxLength(255);
        e->setMinimumWidth(320);
    }
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(file_, 1);
    auto* browse = Named(new QPushButton(s("...")), s("btnBrowse"), s("Browse"));
    // An auto-default button in a dialog can become the one that Return presses; this keeps Browse
    // out of that.
    browse->setAutoDefault(false);
    fileRow->addWidget(browse);
    form->addRow(s("Application &Name"), name_);
    // A row whose field is a layout gets no buddy from QFormLayout, so the label is made by hand
    // to let its shortcut reach the file field.
    auto* fileLabel = new QLabel(s("Application &Filename"));
    fileLabel->setBuddy(file_);
    form->addRow(fileLabel, fileRow);
    form->addRow(s("&Command Line"), command_);
    auto* tip = new QLabel(
        s("TIP: Enter %CURRENT% to insert the filename of the current HTML document.  Note that some "
          "applications "
          "require you to place quotes around the filename, so you may need to use \"%CURRENT%\"."));
    tip->setWordWrap(true);
    tip->setTextFormat(Qt::PlainText);
    form->addRow(tip);
    layout->addWidget(group_, 1);
    auto* buttonsBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttonsBox->button(QDialogButtonBox::Ok)->setObjectName(s("btnOK"));
    buttonsBox->button(QDialogButtonBox::Cancel)->setObjectName(s("btnCancel"));
    // Buttons in the action role trigger neither accepted nor rejected, so Add and Delete leave
    // the dialog open and need their own connections below.
    auto* add = Named(buttonsBox->addButton(s("&Add"), QDialogButtonBox::ActionRole), s("btnAdd"), s("Add"));
    auto* remove =
        Named(buttonsBox->addButton(s("&Delete"), QDialogButtonBox::ActionRole), s("btnDelete"), s("Delete"));
    layout->addWidget(buttonsBox);
    connect(buttonsBox, &QDialogButtonBox::accepted, this, &TfAppBarCustomize::accept);
    connect(buttonsBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(add, &QPushButton::clicked, this, &TfAppBarCustomize::Add);
    connect(remove, &QPushButton::clicked, this, &TfAppBarCustomize::Delete);
    connect(browse, &QPushButton::clicked, this, &TfAppBarCustomize::Browse);
    PrepareModalDialog(*this, name_);
    // With no entry to edit the fields stay disabled until Add calls show(), which enables them
    // again.
    if (buttons_.isEmpty()) {
        group_->setEnabled(false);
    } else {
        show(0);
    }
}

// Copies the fields into the current entry and redraws the preview. Typing alone changes nothing
// in buttons_, so this must run before the fields are reloaded or the list is handed back. It does
// nothing when current_ names no entry.
void TfAppBarCustomize::apply() {
    if (current_ < 0 || current_ >= buttons_.size()) return;
    buttons_[current_] = {name_->text(), file_->text(), command_->text()};
    bar_->SetButtons(buttons_);
}

// Loads an entry into the fields without saving what they held; callers that want the old text
// kept must call apply() first.
void TfAppBarCustomize::show(int index) {
    current_ = index;
    const AppButtonInfo b = buttons_.value(index);
    name_->setText(b.name);
    file_->setText(b.file);
    command_->setText(b.commandLine);
    group_->setEnabled(index >= 0);
    if (QToolButton* t = bar_->Button(index)) t->setChecked(true);
}

void TfAppBarCustomize::MakeCurrent(int index) {
    if (index < 0 || index >= buttons_.size()) return;
    // Saves under the old current_ before show() moves it and overwrites the fields.
    apply();
    show(index);
}

void TfAppBarCustomize::Add() {
    // Adding stops at fifteen entries: a list of fourteen can take one more, and the next click
    // does nothing.
    if (buttons_.size() >= 15) return;
    // Runs before the file prompt, so edits to the current entry are kept even when the prompt is
    // cancelled.
    apply();
    ui::FileRequest request;
    request.caption = s("Application Filename");
    request.filter = s("Programs (*);;Help Files (*.hlp);;Internet Shortcuts (*.url);;All Files (*)");
    const std::optional<QString> file = ui::chooseFile(request, this);
    if (!file || file->isEmpty()) return;
    // The new entry is named after the file without its folder, so /opt/tools/calc gives "calc",
    // and starts with an empty command line.
    buttons_ << AppButtonInfo{QFileInfo(*file).fileName(), *file, QString()};
    bar_->SetButtons(buttons_);
    show(int(buttons_.size()) - 1);
}

void TfAppBarCustomize::Delete() {
    if (buttons_.isEmpty() || current_ < 0) return;
    apply();
    buttons_.removeAt(current_);
    bar_->SetButtons(buttons_);
    if (buttons_.isEmpty()) {
        current_ = -1;
        for (QLineEdit* e : {name_, file_, command_}) e->clear();
        group_->setEnabled(false);
        return;
    }
    // Selects the entry that moved into the gap, or the new last one: deleting index 2 of three
    // gives min(2, 1) = 1, deleting index 0 stays at 0. It calls show() rather than MakeCurrent(),
    // which would first write the deleted entry's text, still in the fields, over its neighbour.
    show(std::min(current_, int(buttons_.size()) - 1));
}

void TfAppBarCustomize::Browse() {
    if (current_ < 0) return;
    ui::FileRequest request;
    request.caption = s("Application Filename");
    request.suggested = file_->text();
    request.filter = s("Programs (*);;Help Files (*.hlp);;Internet Shortcuts (*.url);;All Files (*)");
    const std::optional<QString> file = ui::chooseFile(request, this);
    if (!file || file->isEmpty()) return;
    file_->setText(*file);
    // A name already typed is kept; only a blank one is taken from the file.
    if (name_->text().isEmpty()) name_->setText(QFileInfo(*file).fileName());
    apply();
}

void TfAppBarCustomize::accept() {
    // Takes in text typed since the last apply(), which would otherwise be missing from the list
    // the caller reads after OK.
    apply();
    QDialog::accept();
}

}  // namespace pennwick
