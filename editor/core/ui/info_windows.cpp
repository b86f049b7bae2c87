/*
 * Builds and runs the editor's small information dialogs: the open documents, a document's weight
 * and download times, the tips, a file's properties and the about box. The constructors lay out
 * the widgets and wire their signals; core helpers supply the data, which goes into item models
 * and named labels. TfCurrentDocs and TfTip fill themselves on construction, while TfBandwidth and
 * TfDocProperties start empty and need ShowWeight or ShowFile. The two list dialogs reach the
 * properties window through ShowDocumentProperties, which builds a fresh one per call. Choices
 * such as full paths and the tip position are kept in the settings store, so they outlive the
 * dialog.
 */
#include "editor/core/ui/info_windows.h"

#include "editor/core/controls/line_printer.h"
#include "editor/core/controls/modal.h"
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/file_info.h"
#include "editor/core/core/files.h"
#include "editor/core/core/html.h"
#include "editor/core/core/image_size.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/shell.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/file_properties.h"
#include "editor/core/ui/named.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }
const QString kDocListKey = kRootKey + QStringLiteral("\\DocumentList");
const QString kUntitled = QStringLiteral("[Untitled]");
// Role on a row's first item that holds the document's file name as given. The visible caption
// can't serve as the key: it changes with the full-paths box, and an unnamed document shows
// kUntitled instead.
constexpr int kFileRole = Qt::UserRole + 1;

// Turns a visible caption into a control's label by dropping one trailing colon: "Size:" gives
// "Size", and text without a colon comes back as it is.
QString controlText(const char* caption) {
    QString t = QString::fromUtf8(caption);
    if (t.endsWith(u':')) t.chop(1);
    return t;
}

// Common set-up for the two list dialogs. The view doesn't own the model, so callers give the
// model a parent of its own; the view gets its parent when it is added to a layout. The custom
// menu policy means that a right click only emits customContextMenuRequested, which each dialog
// must connect to its popup.
QTreeView* reportView(QStandardItemModel* model, const QString& name, const QString& label) {
    auto* view = Named(new QTreeView, name, label);
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setMinimumHeight(160);
    return view;
}

QLineEdit* readOnlyBox(const QString& name, const QString& label) {
    auto* box = Named(new QLineEdit, name, label);
    box->setReadOnly(true);
    box->setAlignment(Qt::AlignRight);
    return box;
}

double kilobytesOf(const QString& text) {
    const qsizetype at = text.indexOf(s("KB"));
    return at < 0 ? 0 : text.left(at).trimmed().toDouble();
}

}  // namespace

// ---- TfCurrentDocs ----

TfCurrentDocs::TfCurrentDocs(const QStringList& documents, const QString& active, QWidget* parent)
    : QDialog(parent), documents_(documents) {
    setObjectName(s("TfCurrentDocs"));
    setWindowTitle(s("Current Documents"));
    auto* layout = new QVBoxLayout(this);
    model_ = new QStandardItemModel(this);
    view_ = reportView(model_, s("qvFileView"), s("Documents"));
    view_->setMinimumSize(480, 220);
    layout->addWidget(view_, 1);
    auto* row = new QHBoxLayout;
    fullPaths_ = Named(new QCheckBox(s("Show &full paths")), s("chkFullPaths"), s("Show full paths"));
    // Set before toggled is connected below, so restoring the stored choice neither writes it back
    // nor calls Fill early. Full paths are the default when nothing is stored.
    fullPaths_->setChecked(RegGetBool(kDocListKey, s("OpenDocsShowFullPath"), true));
    row->addWidget(fullPaths_);
    row->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    select_ =
        Named(buttons->addButton(s("&Select"), QDialogButtonBox::AcceptRole), s("btnSelect"), s("Select"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(s("btnCancel"));
    row->addWidget(buttons);
    layout->addLayout(row);
    // Accepting needs an enabled Select button, and that follows the list's selection, so this
    // path can't accept without a selected row.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (select_->isEnabled()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(view_, &QTreeView::doubleClicked, this, [this] { accept(); });
    connect(view_, &QWidget::customContextMenuRequested, this, &TfCurrentDocs::popup);
    // The new choice is stored first, then the rows are rebuilt, because the captions depend on
    // it.
    connect(fullPaths_, &QCheckBox::toggled, this, [this](bool on) {
        RegPutString(kDocListKey, s("OpenDocsShowFullPath"), on);
        Fill();
    });
    // The rows must exist before the active document can be looked up in them.
    Fill();
    // Compares the stored file name, not the caption. If several documents are unnamed, their
    // names are all empty and the first of them is chosen.
    for (int r = 0; r < model_->rowCount(); ++r)
        if (model_->item(r)->data(kFileRole).toString() == active) {
            view_->setCurrentIndex(model_->index(r, 0));
            break;
        }
    // Falls back to the first row when the active document isn't in the list. An empty list is
    // left with no current row.
    if (!view_->currentIndex().isValid() && model_->rowCount()) view_->setCurrentIndex(model_->index(0, 0));
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { select_->setEnabled(view_->selectionModel()->hasSelection()); });
    // The first selection was made before the signal was connected, so the button's state has to
    // be set once by hand.
    select_->setEnabled(view_->selectionModel()->hasSelection());
    select_->setDefault(true);
    view_->setFocus();
    setSizeGripEnabled(true);
}

// Rebuilds the rows from documents_, whose order doesn't change, so a row number means the same
// document before and after. Both the constructor and the full-paths box call it.
void TfCurrentDocs::Fill() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Must be read before clear(), which drops the current index. On the first call there is none,
    // row() is -1, and nothing is restored at the end.
    const int current = view_->currentIndex().row();
    model_->clear();
    model_->setHorizontalHeaderLabels({s("Name"), s("Size"), s("Created"), s("Modified")});
    for (const QString& file : documents_) {
        QList<QStandardItem*> items;
        // An empty name stands for a document not yet saved under one. It gets the caption cell
        // alone; with no file to ask, its size and dates stay blank.
        if (file.isEmpty()) {
            items << new QStandardItem(kUntitled);
        } else {
            const FileViewRow row = MakeFileViewRow(file, false, fullPaths_->isChecked());
            items << new QStandardItem(row.caption);
            // Picks the details shown under Size, Created and Modified, in the order of the header
            // labels. A detail that isn't there gives an empty cell.
            for (int i : {1, 3, 4}) items << new QStandardItem(row.details.value(i));
        }
        // Set for unnamed documents too, as an empty string, which SelectedFile and popup depend
        // on.
        items[0]->setData(file, kFileRole);
        model_->appendRow(items);
    }
    // Half the view less a margin, but at least 160: a 480-pixel view gives 228, while a 300-pixel
    // one would give 138 and so gets 160.
    view_->header()->resizeSection(0, std::max(160, view_->width() / 2 - 12));
    if (current >= 0 && current < model_->rowCount()) view_->setCurrentIndex(model_->index(current, 0));
    QApplication::restoreOverrideCursor();
}

// Empty in two cases: no row is current, or the current document has no file name. A caller that
// must tell them apart has to look at more than this result.
QString TfCurrentDocs::SelectedFile() const {
    const QModelIndex at = view_->currentIndex();
    return at.isValid() ? model_->item(at.row())->data(kFileRole).toString() : QString();
}

// Offers Properties for the current row, and only when it has a file name to look up. Cancel does
// nothing of its own: choosing it or dismissing the menu returns something other than the
// properties action, so the test at the end fails.
void TfCurrentDocs::popup(const QPoint& at) {
    QMenu menu(this);
    QAction* properties = menu.addAction(s("&Properties..."));
    properties->setObjectName(s("mnuProperties"));
    menu.setDefaultAction(properties);
    properties->setEnabled(view_->selectionModel()->hasSelection() && !SelectedFile().isEmpty());
    menu.addSeparator();
    menu.addAction(s("Cancel"));
    // The position arrives in viewport coordinates, so it is the viewport, not the view with its
    // header, that maps it to the screen.
    if (menu.exec(view_->viewport()->mapToGlobal(at)) == properties)
        ShowDocumentProperties(SelectedFile(), this);
}

// ---- TfBandwidth ----

TfBandwidth::TfBandwidth(QWidget* parent) : QDialog(parent) {
    setObjectName(s("TfBandwidth"));
    setWindowTitle(s("Document Weight"));
    auto* layout = new QVBoxLayout(this);
    model_ = new QStandardItemModel(this);
    view_ = reportView(model_, s("lvDependencies"), s("Dependencies list"));
    layout->addWidget(view_, 1);
    auto* grid = new QGridLayout;
    auto* weight = new QGroupBox(s("Weight (file size)"));
    auto* w = new QFormLayout(weight);
    auto* times = new QGroupBox(s("Estimated download time"));
    auto* t = new QFormLayout(times);
    const char* labels[] = {"Document",          "Dependencies",      "Total",
                            "with a 28.8 modem", "with a 14.4 modem", "with a 57.6 modem"};
    const char* names[] = {"edtDocument", "edtDependencies", "edtTotal", "edt288", "edt144", "edt576"};
    // The index ties four things together: labels, names, boxes_ and the figures that ShowWeight
    // writes. The first three go into the weight group and the last three into the times group, so
    // a change of order must be made in all of them.
    for (int i = 0; i < 6; ++i) {
        boxes_[i] = readOnlyBox(s(names[i]), s(labels[i]));
        (i < 3 ? w : t)->addRow(s(labels[i]), boxes_[i]);
    }
    grid->addWidget(weight, 0, 0);
    grid->addWidget(times, 0, 1);
    layout->addLayout(grid);
    auto* note = new QLabel(
        s("Note: Download time is calculated using favorable conditions.  Due to the nature of the Web, this "
          "number can only be an approximation of the actual download time."));
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* buttons = new QDialogButtonBox;
    auto* close =
        Named(buttons->addButton(s("&Close"), QDialogButtonBox::RejectRole), s("btnClose"), s("Close"));
    close->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(view_, &QWidget::customContextMenuRequested, this, &TfBandwidth::popup);
    connect(view_->header(), &QHeaderView::sectionClicked, this, &TfBandwidth::SortByColumn);
    // Whichever column is double-clicked, the path is taken from column 0 of that row.
    connect(view_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& at) { ShowDocumentProperties(model_->item(at.row())->text(), this); });
    setSizeGripEnabled(true);
    resize(600, 460);
}

// Fills the dialog for one document and may be called again: it replaces the title, rows and
// figures. The rows hold only text, so sorting and the menu work from the cells and not from the
// weight data.
void TfBandwidth::ShowWeight(const QString& file) {
    // Kept for the Refresh command, which passes file_ itself back in; the assignment is then from
    // the string to itself and changes nothing.
    file_ = file;
    setWindowTitle(s("Document Weight - [") + file + u']');
    model_->clear();
    // clear() removes the header labels along with the rows, so they are set again on each call.
    model_->setHorizontalHeaderLabels({s("Dependency"), s("Size")});
    const DocumentWeight weight = WeighDocument(file);
    for (const WeightRow& r : weight.rows) {
        // A dependency that can't be found still gets a row, with this text in place of its size;
        // kilobytesOf later sorts it as 0.
        auto* size = new QStandardItem(r.found ? KilobyteText(r.size) : s("File not found"));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        model_->appendRow({new QStandardItem(r.path), size});
    }
    const QStringList figures = WeightFigures(weight);
    // value() gives an empty string past the end of the list, so a short list leaves boxes blank
    // instead of reading out of range.
    for (int i = 0; i < 6; ++i) boxes_[i]->setText(figures.value(i));
    view_->header()->resizeSection(0, 416);
}

// The six texts as displayed, in the order of boxes_: document, dependencies, total, then the
// 28.8, 14.4 and 57.6 modem times.
QStringList TfBandwidth::Figures() const {
    QStringList out;
    for (QLineEdit* b : boxes_) out << b->text();
    return out;
}

// Sorts by taking the rows out of the model, ordering them in a list and putting them back. The
// direction flips on each call, also when the column differs from the last one.
void TfBandwidth::SortByColumn(int column) {
    descending_ = !descending_;
    // takeRow hands the items over without deleting them, so until they are appended again this
    // list holds the only pointers to them. Returning before the last loop would leak the rows and
    // leave the view empty.
    QList<QList<QStandardItem*>> rows;
    while (model_->rowCount()) rows << model_->takeRow(0);
    const bool flag = descending_;
    // Stable, so rows that compare equal keep their order, for instance two files that weren't
    // found and both count as 0. The comparisons must stay strict; with <= or >= the sort's
    // ordering rules would be broken.
    std::stable_sort(rows.begin(), rows.end(), [column, flag](const auto& a, const auto& b) {
        if (column == 0) return flag ? a[0]->text() > b[0]->text() : a[0]->text() < b[0]->text();
        const double x = kilobytesOf(a[1]->text()), y = kilobytesOf(b[1]->text());
        return flag ? x < y : x > y;
    });
    for (const auto& r : rows) model_->appendRow(r);
}

// Works on the row under the pointer, not on the current one. Over empty space the file is empty,
// so Properties and Open are disabled, while Refresh stays available because it concerns the whole
// document.
void TfBandwidth::popup(const QPoint& at) {
    const QModelIndex index = view_->indexAt(at);
    const QString file = index.isValid() ? model_->item(index.row())->text() : QString();
    QMenu menu(this);
    QAction* properties = menu.addAction(s("&Properties..."));
    QAction* open = menu.addAction(s("&Open..."));
    menu.setDefaultAction(properties);
    properties->setEnabled(!file.isEmpty());
    open->setEnabled(!file.isEmpty());
    menu.addSeparator();
    QAction* refresh = menu.addAction(s("&Refresh"));
    menu.addSeparator();
    menu.addAction(s("Cancel"));
    // Null when the menu is dismissed; that matches none of the tests below, and neither does
    // Cancel.
    QAction* chosen = menu.exec(view_->viewport()->mapToGlobal(at));
    if (chosen == properties) ShowDocumentProperties(file, this);
    if (chosen == open)
        ShellOpenFile(
            file, [this](const QString& message) { ui::error(kAppTitle, message, this); }, this);
    if (chosen == refresh) ShowWeight(file_);
}

// ---- TfTip ----

namespace {
QString defaultTipFile() { return ShippedFile(s("Tips.dat")); }
}  // namespace

// An empty tipFile selects the shipped tip file. The first tip is fetched during construction, so
// merely opening the window can move the stored tip position on.
TfTip::TfTip(QWidget* parent, const QString& tipFile)
    : QDialog(parent), file_(tipFile.isEmpty() ? defaultTipFile() : tipFile) {
    setObjectName(s("TfTip"));
    setWindowTitle(s("Pennwick Tip"));
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* group = new QGroupBox;
    auto* g = new QVBoxLayout(group);
    auto* panel = new QFrame;
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // A child widget doesn't paint its own background by default, so without this the white set
    // below wouldn't show.
    panel->setAutoFillBackground(true);
    QPalette white = panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::WindowText, Qt::black);
    panel->setPalette(white);
    auto* p = new QHBoxLayout(panel);
    auto* picture = new QLabel;
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    picture->setAlignment(Qt::AlignTop);
    p->addWidget(picture);
    auto* words = new QVBoxLayout;
    auto* dyk = new QLabel(s("Pennwick tip..."));
    QFont bold = dyk->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    dyk->setFont(bold);
    words->addWidget(dyk);
    tip_ = Named(new QLabel, s("lblTip"), s("Tip"));
    tip_->setWordWrap(true);
    tip_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    tip_->setMinimumSize(271, 105);
    // Tips are shown literally. The label's default would guess the format and could render a tip
    // that mentions HTML tags as markup.
    tip_->setTextFormat(Qt::PlainText);
    words->addWidget(tip_, 1);
    p->addLayout(words, 1);
    g->addWidget(panel, 1);
    left->addWidget(group, 1);
    showTips_ = Named(new QCheckBox(s("Show this screen each time Pennwick starts")), s("chkShowTips"),
                      s("Show this screen each time Pennwick starts"));
    // Only the exact text "-1" ticks the box, and it is also the default, so tips show until the
    // user turns them off.
    showTips_->setChecked(RegGetString(kRootKey, s("ShowTips"), "-1") == s("-1"));
    left->addWidget(showTips_);
    layout->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    auto* next = Named(new QPushButton(s("&Next Tip")), s("btnNext"), s("Next Tip"));
    auto* close = Named(new QPushButton(s("&Close")), s("btnClose"), s("Close"));
    auto* print = Named(new QPushButton(s("&Print All...")), s("btnPrint"), s("Print All..."));
    for (QPushButton* b : {next, close, print}) {
        // Push buttons in a dialog are auto-default, so whichever had the focus would take the
        // Enter key. Turning that off keeps Enter on the default button set below.
        b->setAutoDefault(false);
        right->addWidget(b);
    }
    next->setDefault(true);
    right->addStretch(1);
    layout->addLayout(right);
    connect(next, &QPushButton::clicked, this, &TfTip::NextTip);
    // The check box is stored here, not when it is toggled. The result 2 differs from both
    // Accepted (1) and Rejected (0), so a caller can recognise this way of closing.
    connect(close, &QPushButton::clicked, this, [this] {
        RegPutString(kRootKey, s("ShowTips"), showTips_->isChecked());
        done(2);
    });
    connect(print, &QPushButton::clicked, this, [this] {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dialog(&printer, this);
        if (RunModal(dialog) == QDialog::Accepted) PrintAll(printer);
    });
    resize(510, 238);
    NextTip();
    next->setFocus();
}

// Shows the tip at the stored position and moves the position on. The position is kept as text and
// starts at "0"; when the step says not to store, the old value stays. The namespace prefix is
// needed, since a plain NextTip would find this method instead of the free function.
void TfTip::NextTip() {
    const TipStep step = pennwick::NextTip(file_, RegGetString(kRootKey, s("CurrentTip"), "0"));
    tip_->setText(step.text);
    if (step.store) RegPutString(kRootKey, s("CurrentTip"), step.next);
}

QString TfTip::TipText() const { return tip_->text(); }

// Prints all tips to a printer the caller has already set up. Returns true once EndDoc has run; a
// standard exception from any step is reported in one general message and gives false.
bool TfTip::PrintAll(QPrinter& printer) {
    try {
        // Also refuses a folder of that name. The text given here isn't displayed, as the handler
        // below doesn't use the exception's message.
        if (!QFileInfo(file_).isFile()) throw ELinePrinter(s("Unable to locate tip data file."));
        TLinePrinter lines(&printer);
        lines.SetFont(QFont(s("Courier"), 10));
        lines.Lines = TipPrintLines(file_);
        lines.BeginDoc();
        lines.PrintLines(false);
        lines.EndDoc();
        return true;
    } catch (const std::exception&) {
        ui::error(kAppTitle, s("Error Printing."), this);
        return false;
    }
}

// ---- TfDocProperties ----

TfDocProperties::TfDocProperties(QWidget* parent) : QDialog(parent) {
    setObjectName(s("TfDocProperties"));
    setWindowTitle(s("Properties"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    // Adds one caption and value row. The object name is what connects the label to ShowFile and
    // Shown, which find it by that name, so a rename must be made there as well.
    auto field = [&](const char* caption, const char* name) {
        auto* l = Named(new QLabel, s(name), controlText(caption));
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(s(caption), l);
        return l;
    };
    field("Name:", "lblName");
    field("Size:", "lblSize");
    field("Created:", "lblCreated");
    field("Modified:", "lblModified");
    auto* titleLabel = Named(new QLabel(s("Title:")), s("lblTitleCaption"), s("Title caption"));
    auto* title = Named(new QLabel, s("lblTitle"), s("Title"));
    title->setTextInteractionFlags(Qt::TextSelectableByMouse);
    title->setWordWrap(true);
    form->addRow(titleLabel, title);
    layout->addLayout(form);
    pages_ = new QTabWidget;
    pages_->setObjectName(s("pgProperties"));
    // Takes the model pointer by reference, so the call sets linkModel_ or dependencyModel_
    // itself. The model is a child of its view and is deleted with it.
    auto list = [this](QStringListModel*& model, const char* name, const char* label) {
        auto* view = Named(new QListView, s(name), s(label));
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        view->setContextMenuPolicy(Qt::CustomContextMenu);
        model = new QStringListModel(view);
        view->setModel(model);
        // CopySelected goes by the visible tab rather than by this view. They agree, since only
        // the list on the visible tab can be right-clicked.
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            QMenu menu(this);
            QAction* copy = menu.addAction(s("Copy URL"));
            copy->setEnabled(view->currentIndex().isValid());
            if (menu.exec(view->viewport()->mapToGlobal(at)) == copy) CopySelected();
        });
        return view;
    };
    links_ = list(linkModel_, "lstLinks", "Links");
    dependencies_ = list(dependencyModel_, "lstDependencies", "Dependencies");
    // CopySelected takes tab 0 for the links, so these two tabs must keep their order.
    pages_->addTab(links_, s("Links"));
    pages_->addTab(dependencies_, s("Dependencies"));
    pages_->setMinimumHeight(180);
    layout->addWidget(pages_, 1);
    imagePanel_ = new QWidget;
    auto* image = new QHBoxLayout(imagePanel_);
    auto* data = new QFormLayout;
    for (const auto& [caption, name] : {std::pair{"Dimensions:", "lblDimensions"},
                                        {"Bits per Pixel:", "lblBits"},
                                        {"Planes:", "lblPlanes"},
                                        {"Colors:", "lblColors"},
                                        {"Compression:", "lblCompression"}})
        data->addRow(s(caption), Named(new QLabel, s(name), controlText(caption)));
    image->addLayout(data);
    auto* scroll = new QScrollArea;
    scroll->setBackgroundRole(QPalette::Dark);
    scroll->setMinimumSize(200, 160);
    preview_ = Named(new QLabel, s("imgPreview"), s("Preview"));
    preview_->setAlignment(Qt::AlignCenter);
    scroll->setWidget(preview_);
    // Lets the label grow to fill the area, so a small picture sits in the middle; a picture
    // larger than the area gets scroll bars.
    scroll->setWidgetResizable(true);
    scroll->setAlignment(Qt::AlignCenter);
    image->addWidget(scroll, 1);
    layout->addWidget(imagePanel_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(s("btnOK"));
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Both parts stay hidden until ShowFile knows the kind of file, and it shows at most one of
    // them.
    pages_->hide();
    imagePanel_->hide();
    setSizeGripEnabled(true);
    resize(460, 420);
}

// Fills the window according to the kind of file: links and image sources for an HTML document,
// measurements and a preview for an image, only the general facts for anything else. It expects a
// newly built dialog, because it doesn't hide a part that an earlier call has shown.
void TfDocProperties::ShowFile(const QString& file) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Puts the cursor back on each way out, including the early return just below; override
    // cursors stack, so each one set needs its own restore.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    const QFileInfo info(file);
    if (!info.exists()) return;  // the window stays empty
    // The name must be that of a label made in the constructor, since the pointer found is used
    // without a test. The size line gives both units: 1536 bytes reads "1.50 KB (1536 bytes)".
    auto set = [this](const char* name, const QString& text) { findChild<QLabel*>(s(name))->setText(text); };
    set("lblName", info.fileName());
    set("lblSize", QString::asprintf("%.2f KB (", double(info.size()) / 1024.0) +
                       QString::number(info.size()) + s(" bytes)"));
    const FileTimes times = FileTimesOf(file);
    // Times come in nanoseconds since 1970 and Qt wants milliseconds, hence the division:
    // 1,500,000,000 becomes 1500. A time that isn't available gives an empty text.
    auto timeText = [](const std::optional<qint64>& ns) {
        return ns ? FileTimeToText(QDateTime::fromMSecsSinceEpoch(*ns / 1000000, Qt::UTC)) : QString();
    };
    set("lblCreated", timeText(times.created));
    set("lblModified", timeText(times.modified));
    const int kind = FileKindOf(file);
    Report report;
    if (kind == kHTMLDocument) {
        set("lblTitleCaption", s("Title:"));
        set("lblTitle", DocumentTitleOf(file));
        // If the links can't be collected, the list is simply left empty; the dependencies below
        // are treated the same way.
        linkModel_->setStringList(
            CollectQuotedValues(s("HREF=\""), QString(), file, false, report).value_or(QStringList()));
        dependencyModel_->setStringList(ImageSourcesOf(file, report).value_or(QStringList()));
        pages_->show();
    } else if (kind == kImage) {
        set("lblTitleCaption", s("Image:"));
        ImageFileInfo image;
        image.fileName = file;
        // The file name goes in through the same structure that brings the results back, so it has
        // to be set before the call.
        if (GetImageInfo(image)) {
            set("lblTitle", image.description);
            set("lblDimensions", QString::number(image.width) + s(" x ") + QString::number(image.height));
            set("lblBits", QString::number(image.bitsPerPixel));
            set("lblPlanes", QString::number(image.planes));
            set("lblColors", QString::number(image.colors));
            set("lblCompression", image.compression);
        } else {
            set("lblTitle", s("Error loading image"));
        }
        // Loaded separately from the measurements above, so either can fail alone: the figures may
        // appear beside "Preview Unavailable", or a picture beside the error text.
        const QPixmap picture(file);
        if (picture.isNull())
            preview_->setText(s("Preview Unavailable"));
        else
            preview_->setPixmap(picture);
        imagePanel_->show();
    } else {
        set("lblTitleCaption", QString());
    }
}

// Reads a label by object name. Unlike the setter in ShowFile, an unknown name is allowed here and
// gives an empty string, the same as a label with no text.
QString TfDocProperties::Shown(const QString& objectName) const {
    const QLabel* l = findChild<QLabel*>(objectName);
    return l ? l->text() : QString();
}

QStringList TfDocProperties::Links() const { return linkModel_->stringList(); }
QStringList TfDocProperties::Dependencies() const { return dependencyModel_->stringList(); }

// Copies the current entry of the list on the visible tab. With no current entry the clipboard
// keeps what it had.
void TfDocProperties::CopySelected() {
    QListView* view = pages_->currentIndex() == 0 ? links_ : dependencies_;
    if (view->currentIndex().isValid())
        QApplication::clipboard()->setText(view->currentIndex().data().toString());
}

// The dialog lives on the stack, so it and its models are gone when this returns; nothing in it
// can be kept for a later call.
void ShowDocumentProperties(const QString& file, QWidget* parent) {
    TfDocProperties dialog(parent);
    dialog.ShowFile(file);
    RunModal(dialog);
}

// ---- TfAboutTV ----

QString MakerAddress() { return RegGetString(kRootKey, s("MakerAddress"), "https://www.corbeck.example/"); }

// The panel has a fixed size and its children are placed by coordinates instead of a layout, so a
// change to one of them may need the others moved. The animation figures are created here but stay
// hidden until start().
TfAboutTV::TfAboutTV(QWidget* parent) : QDialog(parent) {
    setObjectName(s("TfAboutTV"));
    setWindowTitle(s("About"));
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox;
    auto* g = new QVBoxLayout(group);
    auto* panel = Named(new QFrame, s("pnlAbout"), s("About"));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setAutoFillBackground(true);
    QPalette black = panel->palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, QColor(192, 192, 192));
    panel->setPalette(black);
    panel->setFixedSize(389, 230);
    logo_ = Named(new QLabel(panel), s("imgLogo"), s("Logo"));
    logo_->setGeometry(8, 7, 151, 189);
    logo_->setPixmap(QPixmap(s(":/pennwick/IDB_LOGO.png")).scaled(151, 189, Qt::KeepAspectRatio));
    // A QLabel has no click signals, so the logo and the address are watched through eventFilter.
    logo_->installEventFilter(this);
    auto* version = Named(new QLabel(s("Version 2.5b"), panel), s("lblVer"), s("Version"));
    QFont times(s("Times New Roman"), 15);
    times.setBold(true);
    version->setFont(times);
    version->setGeometry(180, 20, 200, 30);
    url_ = Named(new QLabel(MakerAddress(), panel), s("lblURL"), s("Web address"));
    QPalette lime = url_->palette();
    lime.setColor(QPalette::WindowText, QColor(0, 255, 0));
    url_->setPalette(lime);
    QFont underlined = url_->font();
    underlined.setUnderline(true);
    url_->setFont(underlined);
    // Its own cursor: the program's drag cursors stay as they are.
    url_->setCursor(QCursor(Qt::PointingHandCursor));
    url_->setGeometry(180, 60, 200, 20);
    url_->installEventFilter(this);
    auto* rights = new QLabel(s("Copyright \u00A9 Corbeck.\nAll rights reserved."), panel);
    rights->setGeometry(180, 100, 200, 40);
    // The animation's figures, hidden until it runs.
    const QPixmap icon = windowIcon().pixmap(32, 32).isNull()
                             ? style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32)
                             : windowIcon().pixmap(32, 32);
    // Frame 0 is upright, and 1 and 2 are tilted ten degrees to either side; tick() swaps them to
    // make the figure rock.
    frames_[0] = icon;
    frames_[1] = icon.transformed(QTransform().rotate(-10));
    frames_[2] = icon.transformed(QTransform().rotate(10));
    // Figures belong to the panel and sit at y 190, so their 32 pixels end at 222, inside its
    // height of 230. Later ones are stacked above earlier ones, so splat_ is drawn over flat_ when
    // tick() puts both in one place.
    auto figure = [panel](const QPixmap& p, const char* name) {
        auto* l = new QLabel(panel);
        l->setObjectName(s(name));
        l->setPixmap(p);
        l->setFixedSize(32, 32);
        l->move(0, 190);
        l->hide();
        return l;
    };
    mover_ = figure(frames_[0], "icoPW");
    target_ = figure(style()->standardIcon(QStyle::SP_DialogHelpButton).pixmap(32, 32), "icoTarget1");
    flat_ = figure(style()->standardIcon(QStyle::SP_TitleBarShadeButton).pixmap(32, 32), "icoTarget2");
    splat_ = figure(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32), "icoSplat");
    g->addWidget(panel, 0, Qt::AlignCenter);
    layout->addWidget(group, 1);
    auto* buttons = new QDialogButtonBox;
    auto* ok = Named(buttons->addButton(QDialogButtonBox::Ok), s("cmdOK"), s("OK"));
    ok->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    // Only prepared here; start() sets it going, with a step every 18 ms.
    timer_ = new QTimer(this);
    timer_->setInterval(18);
    connect(timer_, &QTimer::timeout, this, &TfAboutTV::tick);
    ok->setFocus();
}

bool TfAboutTV::Animating() const { return timer_->isActive(); }

// Ctrl+H arms the animation, which a double click on the logo then starts. The key is used up here
// and doesn't reach the base class. Other modifiers held with Ctrl make no difference.
void TfAboutTV::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_H && (event->modifiers() & Qt::ControlModifier)) {
        armed_ = true;
        return;
    }
    // The OK button is also the cancel button.
    if (event->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Only looks on: the result comes from the base class, so the labels still get their events. A
// double click on the logo does nothing until armed_ is set. The address is read from the settings
// again on a click, not taken from the label.
bool TfAboutTV::eventFilter(QObject* watched, QEvent* event) {
    if (watched == logo_ && event->type() == QEvent::MouseButtonDblClick && armed_) start();
    if (watched == url_ && event->type() == QEvent::MouseButtonRelease)
        ShellOpenFile(
            MakerAddress(), [this](const QString& message) { ui::error(kAppTitle, message, this); }, this);
    return QDialog::eventFilter(watched, event);
}

// Puts all figures back to their starting places before the timer runs, so a double click in the
// middle of a run begins it afresh.
void TfAboutTV::start() {
    timer_->stop();
    flat_->hide();
    splat_->hide();
    target_->show();
    // tick() tests for exactly 160 and 170 in steps of 2, so the start must be an even number;
    // from -29 both would be missed.
    mover_->move(-30, mover_->y());
    mover_->setPixmap(frames_[0]);
    mover_->show();
    target_->move(90, target_->y());
    target_->show();
    counter_ = 0;
    timer_->start();
}

// One step of the animation. The mover gains 2 pixels a step and the target 1, so from -30 and 90
// they meet after 95 steps, with the mover at 160 and the target at 185. Both sides of the
// collision are drawn from those positions.
void TfAboutTV::tick() {
    // By now the mover has left the 389-pixel panel, so there is nothing more to move.
    if (mover_->x() >= 420) return;
    // Runs 1 to 8 and round again: 0 gives 1, and 8 gives 1. Entry 0 of the table is therefore not
    // used, and the frames shown are 0, 0, 1, 1, 2, 2, 1, 1.
    counter_ = counter_ % 8 + 1;
    static const int frame[] = {0, 0, 0, 1, 1, 2, 2, 1, 1};
    mover_->setPixmap(frames_[frame[counter_]]);
    // Tested before the mover moves, so the target's last step is the one in which the mover goes
    // from 158 to 160; after that the target stands still.
    if (mover_->x() < 160) target_->move(target_->x() + 1, target_->y());
    mover_->move(mover_->x() + 2, mover_->y());
    // The collision: the flattened figure takes the target's place with the splat over it. Five
    // steps later, at 170, the target returns in the same place, while the splat stays until
    // start() hides it.
    if (mover_->x() == 160) {
        flat_->move(target_->x(), target_->y());
        flat_->show();
        target_->hide();
        splat_->move(target_->x(), target_->y());
        splat_->show();
    } else if (mover_->x() == 170) {
        flat_->hide();
        target_->show();
    }
}

}  // namespace pennwick
