/*
 * Runs a table wizard and a frame wizard, each moving values between its controls and a model. The
 * table wizard edits one cell at a time: ShowCell loads a record, StoreCell writes changes back as
 * they happen, and StoreTable copies the table-wide fields on OK. The frame wizard fills its
 * divide grid and preview as their pages open, then edits the selected panel through SelectPanel
 * and storeFrame. In both, filling_ marks controls being set by the program, so that the signals
 * this raises are not stored as edits. Table cells count from 1 in the wizard and from 0 in Qt's
 * indexes.
 */
#include "editor/dialogs/ui/wizard_windows.h"

#include "editor/core/controls/color_controls.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/ui/dialog_base.h"

#include "platform/ui/prompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pennwick {

namespace ui = talvern::ui;

namespace {

// Returns the widget it was given, so creating and naming fit in one expression. The accessible
// name is the label without its mnemonic marks: "Cell &padding:" becomes "Cell padding:".
template <typename W>
W* Named(W* w, const char* name, const char* label) {
    w->setObjectName(QString::fromLatin1(name));
    QString plain = QString::fromUtf8(label);
    plain.remove(QLatin1Char('&'));
    w->setAccessibleName(plain);
    return w;
}

// The validator limits which characters can be typed, not the value: with percent set, "50%"
// passes, and so does an empty field. Ranges are left to the callers.
QLineEdit* NumberEdit(QWidget* parent, const char* name, const char* label, int length, bool percent) {
    auto* e = Named(new QLineEdit(parent), name, label);
    e->setMaxLength(length);
    e->setValidator(new QRegularExpressionValidator(
        QRegularExpression(percent ? QStringLiteral("[0-9%]*") : QStringLiteral("[0-9]*")), e));
    return e;
}

QComboBox* ChoiceCombo(QWidget* parent, const char* name, const char* label, const QStringList& items) {
    auto* c = Named(new QComboBox(parent), name, label);
    c->setEditable(true);
    c->addItems(items);
    // Adding items to an empty combo box selects the first one; clearing the text keeps the field
    // blank until something is chosen.
    c->setEditText(QString());
    return c;
}

// Up and down buttons that step a number field within its range.
QWidget* WithSteps(QLineEdit* edit, int low, int high, std::function<void()> stepped = {}) {
    auto* row = new QWidget(edit->parentWidget());
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(edit, 1);
    for (int dir : {1, -1}) {
        auto* b = new QToolButton(row);
        // The three-letter prefix of the edit's name is replaced: txtRows gives updRowsUp and
        // updRowsDown. Edits passed in need a prefix of that length.
        b->setObjectName(QStringLiteral("upd") + edit->objectName().mid(3) + (dir > 0 ? "Up" : "Down"));
        b->setAccessibleName(edit->accessibleName() +
                             (dir > 0 ? QStringLiteral(" up") : QStringLiteral(" down")));
        b->setArrowType(dir > 0 ? Qt::UpArrow : Qt::DownArrow);
        b->setAutoRepeat(true);
        line->addWidget(b);
        QObject::connect(b, &QToolButton::clicked, edit, [edit, dir, low, high, stepped] {
            bool ok = false;
            const int now = edit->text().toInt(&ok);
            // Text that is no whole number, such as an empty field or "50%", becomes low.
            // Otherwise the step is held in range: with 1 to 99, a step up from 99 stays at 99.
            edit->setText(QString::number(std::clamp(ok ? now + dir : low, low, high)));
            // setText does not emit textEdited, so the owner learns of a step through this
            // callback alone.
            if (stepped) stepped();
        });
    }
    // A label's mnemonic reaches the edit, not the row around it: the label
    // gives the focus only to a buddy that takes it.
    row->setFocusPolicy(edit->focusPolicy());
    row->setFocusProxy(edit);
    return row;
}

void SetSwatch(QLabel* swatch, const QColor& color) {
    swatch->setStyleSheet(QStringLiteral("background: %1; border: 1px solid gray;").arg(color.name()));
}

}  // namespace

// ---- table wizard ----

TfTableWizard::~TfTableWizard() { ForgetLeavingFields(this); }

// The controls are built and connected first, the grid follows, and the first cell is loaded last,
// because ShowCell touches both the cell tab and the grid.
TfTableWizard::TfTableWizard(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TfTableWizard"));
    setWindowTitle(QStringLiteral("Table Wizard"));
    tabs_ = Named(new QTabWidget(this), "pgTabs", "Properties");
    // The table tab.
    auto* table = new QWidget(tabs_);
    auto* tf = new QFormLayout(table);
    rows_ = NumberEdit(table, "txtRows", "Rows", 2, false);
    cols_ = NumberEdit(table, "txtCols", "Columns", 2, false);
    rows_->setText(QStringLiteral("1"));
    cols_->setText(QStringLiteral("1"));
    // A step resizes the grid at once. Typed digits wait until the field is left, so typing 12
    // does not first cut the table to one row.
    tf->addRow(QStringLiteral("&Rows:"), WithSteps(rows_, 1, 99, [this] { SetRowCount(countOf(rows_)); }));
    tf->addRow(QStringLiteral("C&olumns:"), WithSteps(cols_, 1, 99, [this] { SetColCount(countOf(cols_)); }));
    struct TableField {
        const char* name;
        const char* label;
        int length;
        bool percent;
    };
    for (TableField f :
         {TableField{"txtPadding", "Cell &padding:", 2, false},
          TableField{"txtSpacing", "Cell &spacing:", 2, false}, TableField{"txtWidth", "&Width:", 4, true},
          TableField{"txtBorder", "&Border:", 4, true}}) {
        auto* e = NumberEdit(table, f.name, f.label, f.length, f.percent);
        // The object name doubles as the model's key, here for the starting value and in
        // StoreTable for writing it back.
        e->setText(model_.Value(QString::fromLatin1(f.name)));
        tf->addRow(QString::fromUtf8(f.label), e);
    }
    tf->addRow(QStringLiteral("&Align:"), ChoiceCombo(table, "cboAlign", "Align", fields::AlignItems()));
    tf->addRow(QStringLiteral("&Vertical align:"),
               ChoiceCombo(table, "cboVAlign", "Vertical align", fields::VAlignItems()));
    tf->addRow(QStringLiteral("Capt&ion:"), Named(new QLineEdit(table), "txtCaption", "Caption"));
    tf->addRow(makeColorPart(tableColor_, QStringLiteral("Table"), false));
    tabs_->addTab(table, QStringLiteral("&Table"));
    // The cell tab.
    auto* cell = new QWidget(tabs_);
    auto* cf = new QFormLayout(cell);
    cellWidth_ = NumberEdit(cell, "txtCellWidth", "Width", 4, true);
    cellHeight_ = NumberEdit(cell, "txtCellHeight", "Height", 4, true);
    cellAlign_ = ChoiceCombo(cell, "cboCellAlign", "Align", fields::AlignItems());
    cellVAlign_ = ChoiceCombo(cell, "cboCellVAlign", "Vertical align", fields::VAlignItems());
    colSpan_ = NumberEdit(cell, "txtColSpan", "Column span", 2, true);
    rowSpan_ = NumberEdit(cell, "txtRowSpan", "Row span", 2, true);
    noWrap_ = Named(new QCheckBox(QStringLiteral("&No wrap"), cell), "chkNoWrap", "No wrap");
    cf->addRow(QStringLiteral("&Width:"), cellWidth_);
    cf->addRow(QStringLiteral("&Height:"), cellHeight_);
    cf->addRow(QStringLiteral("&Align:"), cellAlign_);
    cf->addRow(QStringLiteral("&Vertical align:"), cellVAlign_);
    // One handler serves all cell controls; it writes the whole record, whichever control has
    // changed.
    auto store = [this] { StoreCell(); };
    cf->addRow(QStringLiteral("Column &span:"), WithSteps(colSpan_, 1, 99, store));
    cf->addRow(QStringLiteral("&Row span:"), WithSteps(rowSpan_, 1, 99, store));
    cf->addRow(noWrap_);
    cf->addRow(makeColorPart(cellColor_, QStringLiteral("Cell"), true));
    tabs_->addTab(cell, QStringLiteral("C&ell"));
    for (QLineEdit* e : {cellWidth_, cellHeight_, colSpan_, rowSpan_})
        connect(e, &QLineEdit::textEdited, this, store);
    // Unlike textEdited, these signals and the check box's also fire when ShowCell sets the
    // controls; the filling_ test in StoreCell holds them back.
    for (QComboBox* c : {cellAlign_, cellVAlign_}) connect(c, &QComboBox::currentTextChanged, this, store);
    connect(noWrap_, &QCheckBox::toggled, this, store);
    // Another tab hides both colour selectors.
    connect(tabs_, &QTabWidget::currentChanged, this, [this] {
        tableColor_.selector->hide();
        cellColor_.selector->hide();
    });
    // A typed count takes effect as its field is left.
    connect(rows_, &QLineEdit::editingFinished, this, [this] {
        // The modified flag is set by typing and cleared by setText, so passing through the field,
        // or leaving it after a step button, does not resize the grid again.
        if (rows_->isModified()) SetRowCount(countOf(rows_));
        rows_->setModified(false);
    });
    connect(cols_, &QLineEdit::editingFinished, this, [this] {
        if (cols_->isModified()) SetColCount(countOf(cols_));
        cols_->setModified(false);
    });

    cells_ = new TableGridModel(model_, this);
    grid_ = Named(new QTableView(this), "grdTable", "Table cells");
    grid_->setModel(cells_);
    grid_->setMinimumSize(260, 160);
    connect(grid_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& at) {
                // Loads the cell the user moves to. The filling_ test ignores moves made by
                // ShowCell itself or caused by a resize or a clear.
                if (!filling_ && at.isValid()) ShowCell(at.row() + 1, at.column() + 1);
            });

    auto* clear = Named(new QPushButton(QStringLiteral("&Clear"), this), "cmdClear", "Clear");
    connect(clear, &QPushButton::clicked, this, &TfTableWizard::Clear);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    buttons->addButton(clear, QDialogButtonBox::ResetRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfTableWizard::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* body = new QHBoxLayout;
    body->addWidget(tabs_);
    body->addWidget(grid_, 1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(body, 1);
    all->addWidget(buttons);
    resize(640, 420);
    PrepareDialog(*this, rows_);
    // Puts the first record into the controls, so that row_ and col_ name a real cell before the
    // user changes anything.
    ShowCell(1, 1);
}

// Fills in the part's widgets and returns the box holding them. With cell set, changes go to the
// current cell's record at once; the table's colour waits for StoreTable.
QWidget* TfTableWizard::makeColorPart(ColorPart& part, const QString& prefix, bool cell) {
    auto* box = new QWidget(this);
    auto* layout = new QGridLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    part.box = new QCheckBox(QStringLiteral("Back&ground color"), box);
    part.box->setObjectName(QStringLiteral("chk") + prefix + QStringLiteral("BgColor"));
    part.box->setAccessibleName(prefix + QStringLiteral(" background color"));
    auto* button = new QToolButton(box);
    button->setObjectName(QStringLiteral("btn") + prefix + QStringLiteral("Color"));
    button->setAccessibleName(prefix + QStringLiteral(" color"));
    button->setText(QStringLiteral("..."));
    button->setEnabled(false);
    part.button = button;
    part.swatch = new QLabel(box);
    part.swatch->setObjectName(QStringLiteral("pnl") + prefix + QStringLiteral("Color"));
    part.swatch->setFixedSize(24, 16);
    SetSwatch(part.swatch, part.color);
    part.selector = new TqvColorSelection(box);
    part.selector->setObjectName(QStringLiteral("sel") + prefix + QStringLiteral("Color"));
    part.selector->RegRoot = kRootKey;
    part.selector->hide();
    layout->addWidget(part.box, 0, 0);
    layout->addWidget(part.swatch, 0, 1);
    layout->addWidget(button, 0, 2);
    layout->addWidget(part.selector, 1, 0, 1, 3, Qt::AlignLeft);
    // The handlers below keep this pointer, so the part must live as long as the dialog, as the
    // members tableColor_ and cellColor_ do.
    ColorPart* p = &part;
    connect(part.box, &QCheckBox::toggled, this, [this, p, cell](bool on) {
        // Clearing the tick locks the button and hides the selector but leaves the part's colour
        // alone, so ticking again brings the same colour back, unless another cell has been shown
        // meanwhile.
        p->button->setEnabled(on);
        if (!on) p->selector->hide();
        if (cell) StoreCell();
    });
    connect(button, &QToolButton::clicked, this, [p] { p->selector->setVisible(!p->selector->isVisible()); });
    connect(part.selector, &TqvColorSelection::ColorSelect, this, [this, p, cell](QObject*, const QColor& c) {
        // The colour is set before StoreCell runs, since StoreCell reads it from the part.
        p->color = c;
        SetSwatch(p->swatch, c);
        p->selector->hide();
        if (cell) StoreCell();
    });
    return box;
}

int TfTableWizard::countOf(const QLineEdit* field) const {
    bool ok = false;
    const int n = field->text().toInt(&ok);
    // An empty field and "0" both give 1, and "12" gives 12, so a table never gets fewer than one
    // row or column from here.
    return ok ? std::max(n, 1) : 1;
}

void TfTableWizard::resizeGrid(int rows, int cols) {
    // The cell shown is put right by the caller, not by the view's moving current cell.
    filling_ = true;
    cells_->SetSize(rows, cols);
    filling_ = false;
}

// Takes numbers from 1. ShowCell calls it with filling_ set, because the change of current cell
// would otherwise call ShowCell again.
void TfTableWizard::setCurrentCell(int row, int col) {
    grid_->selectionModel()->setCurrentIndex(cells_->index(row - 1, col - 1),
                                             QItemSelectionModel::ClearAndSelect);
}

void TfTableWizard::SetRowCount(int rows) {
    resizeGrid(rows, model_.Cols());
    // Shows the count the model ended up with, which need not be the one asked for.
    rows_->setText(QString::number(model_.Rows()));
    // If the cell being edited was cut off, the last remaining row takes over: at row 5, shrinking
    // to 3 rows shows row 3 in the same column. A cell still inside the table stays loaded as it
    // is.
    if (row_ > model_.Rows()) ShowCell(model_.Rows(), std::min(col_, model_.Cols()));
}

void TfTableWizard::SetColCount(int cols) {
    resizeGrid(model_.Rows(), cols);
    cols_->setText(QString::number(model_.Cols()));
    // The same rule for columns; the row is kept as far as the table still has it.
    if (col_ > model_.Cols()) ShowCell(std::min(row_, model_.Rows()), model_.Cols());
}

void TfTableWizard::ShowCell(int row, int col) {
    // From here on row_ and col_ name the record that StoreCell will write.
    row_ = row;
    col_ = col;
    const TableWizard::CellAttributes& a = model_.Record(row, col);
    // Without the flag, setting the alignment combo would run StoreCell while the controls after
    // it still hold the previous cell's values, and those would overwrite the record being read.
    filling_ = true;
    cells_->CellChanged(row, col);
    setCurrentCell(row, col);
    cellWidth_->setText(a.width);
    cellHeight_->setText(a.height);
    cellAlign_->setEditText(a.align);
    cellVAlign_->setEditText(a.vAlign);
    colSpan_->setText(a.colSpan);
    rowSpan_->setText(a.rowSpan);
    noWrap_->setChecked(a.noWrap);
    cellColor_.box->setChecked(a.hasBgColor);
    // The check box reports only a change of its tick, so the button is set directly to match in
    // every case.
    cellColor_.button->setEnabled(a.hasBgColor);
    // fromRgb ignores the alpha byte, so the stored 0xRRGGBB value comes back as an opaque colour.
    cellColor_.color = QColor::fromRgb(static_cast<QRgb>(a.bgColor));
    SetSwatch(cellColor_.swatch, cellColor_.color);
    filling_ = false;
}

void TfTableWizard::StoreCell() {
    // After a shrink, row_ or col_ can lie outside the table until ShowCell moves them; nothing
    // may be stored in that time.
    if (filling_ || row_ > model_.Rows() || col_ > model_.Cols()) return;
    TableWizard::CellAttributes& a = model_.Record(row_, col_);
    a.width = cellWidth_->text();
    a.height = cellHeight_->text();
    a.align = cellAlign_->currentText();
    a.vAlign = cellVAlign_->currentText();
    a.colSpan = colSpan_->text();
    a.rowSpan = rowSpan_->text();
    a.noWrap = noWrap_->isChecked();
    a.hasBgColor = cellColor_.box->isChecked();
    // rgb() carries the alpha in its top byte and the mask removes it: opaque red, 0xFFFF0000, is
    // stored as 0xFF0000. A cell without a background colour stores 0.
    a.bgColor = a.hasBgColor ? static_cast<int>(cellColor_.color.rgb() & 0xFFFFFF) : 0;
}

void TfTableWizard::Clear() {
    // Clearing may move the grid's current cell, which must not load a record halfway through;
    // ShowCell loads the first cell once the model is done.
    filling_ = true;
    cells_->Clear();
    filling_ = false;
    // The two counts are reset by hand. The other controls of the table tab keep what they show.
    rows_->setText(QStringLiteral("1"));
    cols_->setText(QStringLiteral("1"));
    ShowCell(1, 1);
}

// Finds the controls by the object names given in the constructor. The two lists must agree, as a
// name without a control would make findChild return null and the call on it crash.
void TfTableWizard::StoreTable() {
    for (const char* f : {"txtPadding", "txtSpacing", "txtWidth", "txtBorder", "txtCaption"})
        model_.Set(QString::fromLatin1(f), findChild<QLineEdit*>(QString::fromLatin1(f))->text());
    for (const char* f : {"cboAlign", "cboVAlign"})
        model_.Set(QString::fromLatin1(f), findChild<QComboBox*>(QString::fromLatin1(f))->currentText());
    model_.Set(QStringLiteral("chkBgColor"),
               tableColor_.box->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // Stored even while the box is unticked; chkBgColor tells whether there is a background
    // colour.
    model_.tableColor = static_cast<int>(tableColor_.color.rgb() & 0xFFFFFF);
}

void TfTableWizard::accept() {
    // A count typed and not yet left counts too.
    if (rows_->isModified()) SetRowCount(countOf(rows_));
    if (cols_->isModified()) SetColCount(countOf(cols_));
    if (const QModelIndex at = grid_->currentIndex(); at.isValid() && grid_->isPersistentEditorOpen(at))
        grid_->closePersistentEditor(at);
    // Cell records are already up to date through StoreCell, so just the table-wide fields are
    // left to copy before the dialog closes.
    StoreTable();
    QDialog::accept();
}

// ---- frame panels ----

TqvFramePanel::TqvFramePanel(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    // Without this the panel would not paint the Window colour by which SetSelected shows the
    // selection.
    setAutoFillBackground(true);
    caption_ = new QLabel(this);
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(caption_);
    SetSelected(false);
}

void TqvFramePanel::SetCaption(const QString& name, const QString& url) {
    caption_->setText(name + QLatin1Char('\n') + url);
}

QString TqvFramePanel::Caption() const { return caption_->text(); }

void TqvFramePanel::SetSelected(bool on) {
    selected_ = on;
    QPalette p = palette();
    p.setColor(QPalette::Window, on ? Qt::yellow : Qt::white);
    // Fixed black text stays readable on both yellow and white, whatever palette the desktop uses.
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
}

void TqvFramePanel::mousePressEvent(QMouseEvent* event) {
    QFrame::mousePressEvent(event);
    // Sent on the press, with any mouse button. A press on the caption gets here too, as a plain
    // text label passes it on to its parent.
    emit Clicked();
}

// ---- frame wizard ----

namespace {

// QWizard by default moves on to the next higher id, so these values set the order of the pages.
enum Page { welcome = 1, count, divide, frames };

QWizardPage* MakePage(QWizard* w, int id, const char* name) {
    auto* page = new QWizardPage(w);
    page->setObjectName(QString::fromLatin1(name));
    page->setTitle(QStringLiteral("Pennwick Frame Wizard"));
    w->setPage(id, page);
    return page;
}

QLabel* Text(QWidget* parent, const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setWordWrap(true);
    return l;
}

// Counts take the digits 1 to 9 only.
struct CountDelegate : QStyledItemDelegate {
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& o,
                          const QModelIndex& i) const override {
        // The base class picks the editor by the type of the value, a spin box for an int for
        // instance. The cast then gives null and the cell cannot be edited, so counts have to be
        // offered as text.
        auto* e = qobject_cast<QLineEdit*>(QStyledItemDelegate::createEditor(parent, o, i));
        if (e) {
            e->setMaxLength(1);
            // The pattern also accepts an empty field, which validateCurrentPage catches later.
            e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[1-9]?")), e));
        }
        return e;
    }
};

}  // namespace

TfFrameWizard::TfFrameWizard(QWidget* parent) : QWizard(parent) {
    setObjectName(QStringLiteral("TfFrameWizard"));
    setWindowTitle(QStringLiteral("Frame Wizard"));
    setWizardStyle(QWizard::ClassicStyle);
    // Back is shown on the first page too, greyed there as it has nowhere to go.
    setOption(QWizard::NoBackButtonOnStartPage, false);
    setButtonText(QWizard::NextButton, QStringLiteral("&Next >"));
    setButtonText(QWizard::FinishButton, QStringLiteral("&Finish"));
    // The picture strip at the left.
    auto* strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("imgStrip"));
    strip->setFixedWidth(64);
    strip->setStyleSheet(
        QStringLiteral("background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #008080, "
                       "stop:1 #000080);"));
    setSideWidget(strip);
    // The pages in their order, which is also the order of the focus chain.
    buildDirectionPage();
    buildCountPage();
    buildDividePage();
    buildFramesPage();
    resize(700, 520);
}

// Page 1: rows or columns.
void TfFrameWizard::buildDirectionPage() {
    QWizardPage* p1 = MakePage(this, welcome, "pnlPage1");
    auto* l1 = new QVBoxLayout(p1);
    l1->addWidget(Text(p1,
                       "Welcome to the Pennwick Frame Wizard, which will guide you through the process of "
                       "creating frames for your web page."));
    l1->addWidget(Text(p1,
                       "The first step is to choose whether you would like the frames to divide your page by "
                       "rows or by columns:"));
    auto* choice = new QGridLayout;
    rows_ = Named(new QRadioButton(QStringLiteral("&Rows"), p1), "optRows", "Rows");
    columns_ = Named(new QRadioButton(QStringLiteral("&Columns"), p1), "optColumns", "Columns");
    // Ticked before the toggled signal is connected, so the shapes get their first colours from
    // the direct call at the end.
    rows_->setChecked(true);
    choice->addWidget(rows_, 0, 0);
    choice->addWidget(columns_, 1, 0);
    for (int i = 0; i < 3; ++i) {
        for (bool column : {false, true}) {
            auto* shape = new QFrame(p1);
            shape->setObjectName(QString::fromLatin1(column ? "shpColumn%1" : "shpRow%1").arg(i + 1));
            shape->setFixedSize(column ? QSize(10, 30) : QSize(30, 10));
            shape->setAutoFillBackground(true);
            // Lets eventFilter turn a click on a shape into a choice of the option beside it.
            shape->installEventFilter(this);
            choice->addWidget(shape, column ? 1 : 0, i + 1, Qt::AlignCenter);
            (column ? columnShapes_ : rowShapes_) << shape;
        }
    }
    choice->setColumnStretch(4, 1);
    l1->addLayout(choice);
    l1->addStretch();
    l1->addWidget(Text(p1, "Click Next to continue."));
    auto colorShapes = [this] {
        for (bool column : {false, true}) {
            // With rows ticked, the row shapes compare false with false and count as chosen, while
            // the column shapes compare true with false and do not.
            const bool chosen = column == columns_->isChecked();
            for (QFrame* s : column ? columnShapes_ : rowShapes_) {
                QPalette p = s->palette();
                p.setColor(QPalette::Window, chosen ? QColor(0, 128, 128) : QColor(0, 0, 128));
                s->setPalette(p);
            }
        }
    };
    // One connection is enough: the two buttons share a parent and exclude each other, so rows_
    // toggles with either choice.
    connect(rows_, &QRadioButton::toggled, this, colorShapes);
    colorShapes();
}

// Page 2: how many.
void TfFrameWizard::buildCountPage() {
    QWizardPage* p2 = MakePage(this, count, "pnlPage2");
    auto* l2 = new QVBoxLayout(p2);
    countLabel_ = Text(p2, "How many rows would you like (2-9) ?");
    count_ = Named(new QSpinBox(p2), "txtCount", "Count");
    // The spin box keeps the count within 2 to 9, so validateCurrentPage does not check it.
    count_->setRange(2, 9);
    count_->setValue(2);
    countLabel_->setBuddy(count_);
    l2->addWidget(countLabel_);
    l2->addWidget(count_, 0, Qt::AlignLeft);
    l2->addStretch();
}

// Page 3: the frames of each row or column.
void TfFrameWizard::buildDividePage() {
    QWizardPage* p3 = MakePage(this, divide, "pnlPage3");
    auto* l3 = new QVBoxLayout(p3);
    l3->addWidget(Text(p3, "How would you like them divided?"));
    divideLabel_ = Text(p3, "");
    l3->addWidget(divideLabel_);
    divideRows_ = new FrameDivideModel(this);
    divide_ = Named(new QTableView(p3), "grdDivide", "Frames in each");
    divide_->setModel(divideRows_);
    divide_->horizontalHeader()->hide();
    divide_->verticalHeader()->hide();
    divide_->horizontalHeader()->setStretchLastSection(true);
    // Column 1 holds the counts that validateCurrentPage and buildPreview read; the delegate
    // leaves the other column alone.
    divide_->setItemDelegateForColumn(1, new CountDelegate(divide_));
    l3->addWidget(divide_, 1);
    l3->addWidget(Text(p3, "Tip: Click Next to see a preview"));
}

// Page 4: the preview and the selected frame's attributes.
void TfFrameWizard::buildFramesPage() {
    QWizardPage* p4 = MakePage(this, frames, "pnlPage4");
    auto* l4 = new QHBoxLayout(p4);
    auto* left = new QVBoxLayout;
    left->addWidget(Text(p4,
                         "The last step in creating your frames is defining their individual attributes.  "
                         "When you're done, click Finish to insert the frame code into Pennwick's editor."));
    preview_ = new QWidget(p4);
    preview_->setObjectName(QStringLiteral("pnlFrames"));
    preview_->setMinimumSize(256, 192);
    // The panels are placed by hand, without a layout, so eventFilter has to see each resize to
    // place them anew.
    preview_->installEventFilter(this);
    left->addWidget(preview_, 1);
    l4->addLayout(left, 1);
    auto* form = new QFormLayout;
    name_ = Named(new QLineEdit(p4), "txtFrameName", "Name");
    name_->setMaxLength(50);
    url_ = Named(new QComboBox(p4), "cboFrameURL", "URL");
    url_->setEditable(true);
    url_->setMinimumWidth(160);
    auto* browse = Named(new QToolButton(p4), "btnFrameURL", "Browse");
    browse->setText(QStringLiteral("..."));
    auto* urlRow = new QHBoxLayout;
    urlRow->addWidget(url_, 1);
    urlRow->addWidget(browse);
    marginWidth_ = NumberEdit(p4, "txtMarginWidth", "Margin width", 2, false);
    marginHeight_ = NumberEdit(p4, "txtMarginHeight", "Margin height", 2, false);
    noResize_ = Named(new QCheckBox(QStringLiteral("No &resize"), p4), "chkNoResize", "No resize");
    scrolling_ = Named(new QComboBox(p4), "cboScrolling", "Scrolling");
    scrolling_->addItems(fields::Items({"Auto", "Yes", "No"}, true));
    form->addRow(QStringLiteral("&Name:"), name_);
    auto* urlLabel = new QLabel(QStringLiteral("&URL:"), p4);
    // The form sets a buddy for a single field widget, not for a layout, so the label's mnemonic
    // needs this to reach the combo box.
    urlLabel->setBuddy(url_);
    form->addRow(urlLabel, urlRow);
    auto store = [this] { storeFrame(); };
    form->addRow(QStringLiteral("Margin &width:"), WithSteps(marginWidth_, 0, 99, store));
    form->addRow(QStringLiteral("Margin &height:"), WithSteps(marginHeight_, 0, 99, store));
    form->addRow(noResize_);
    form->addRow(QStringLiteral("&Scrolling:"), scrolling_);
    l4->addLayout(form);
    for (QLineEdit* e : {name_, marginWidth_, marginHeight_}) connect(e, &QLineEdit::textEdited, this, store);
    // This signal and the two below also fire when SelectPanel fills the controls; storeFrame
    // ignores them while filling_ is set.
    connect(url_, &QComboBox::editTextChanged, this, store);
    connect(noResize_, &QCheckBox::toggled, this, store);
    connect(scrolling_, &QComboBox::currentTextChanged, this, store);
    connect(browse, &QToolButton::clicked, this, &TfFrameWizard::browseFrameURL);
}

void TfFrameWizard::browseFrameURL() {
    ui::FileRequest request;
    request.caption = QStringLiteral("Select HTML Document");
    request.filter = QStringLiteral("HTML Documents (*.htm* *.HTM*);;All Files (*)");
    request.suggested = model_.BaseFolder;
    const auto chosen = ui::chooseFile(request, this);
    // Cancelling leaves the address as it was.
    if (!chosen) return;
    const QString file = model_.lowerCaseFiles ? chosen->toLower() : *chosen;
    // Changing the text emits editTextChanged, so storeFrame records the new address without a
    // call here.
    url_->setEditText(RelativeForm(model_.BaseFolder, file, model_.lowerCaseFiles));
}

bool TfFrameWizard::eventFilter(QObject* watched, QEvent* event) {
    // The filter also sees the preview and its panels, which are no shapes.
    if (auto* frame = qobject_cast<QFrame*>(watched); frame && event->type() == QEvent::MouseButtonPress) {
        if (rowShapes_.contains(frame)) rows_->setChecked(true);
        if (columnShapes_.contains(frame)) columns_->setChecked(true);
    }
    // The panels keep no proportions of their own, so their places are worked out again from the
    // new size.
    if (watched == preview_ && event->type() == QEvent::Resize) layoutPreview();
    return QWizard::eventFilter(watched, event);
}

void TfFrameWizard::SetURLChoices(const QStringList& urls) {
    // Clearing and refilling the list changes the text, and storeFrame records each change.
    // Putting the saved text back last also restores the selected frame's address.
    const QString text = url_->currentText();
    url_->clear();
    url_->addItems(urls);
    url_->setEditText(text);
}

// Returning false keeps the wizard on the current page.
bool TfFrameWizard::validateCurrentPage() {
    if (currentId() == count) {
        model_.columns = columns_->isChecked();
    } else if (currentId() == divide) {
        for (int r = 0; r < divideRows_->rowCount(); ++r) {
            bool ok = false;
            const int n = divideRows_->Text(r, 1).toInt(&ok);
            // An empty count fails the conversion, and 0 or 10 fails the range. The first bad
            // count is reported and made current, so the user can correct it straight away.
            if (!ok || n < 1 || n > 9) {
                ui::inform(kAppTitle, QStringLiteral("Please enter a number between 1 and 9"), this);
                divide_->setFocus(Qt::OtherFocusReason);
                divide_->selectionModel()->setCurrentIndex(divideRows_->index(r, 1),
                                                           QItemSelectionModel::ClearAndSelect);
                return false;
            }
        }
    }
    return QWizard::validateCurrentPage();
}

// QWizard calls this when a page is reached with Next, not with Back, so going back and then
// forward fills the page again from the choices made before it.
void TfFrameWizard::initializePage(int id) {
    QWizard::initializePage(id);
    if (id == count) {
        countLabel_->setText(columns_->isChecked() ? QStringLiteral("How many columns would you like (2-9) ?")
                                                   : QStringLiteral("How many rows would you like (2-9) ?"));
        count_->setFocus(Qt::OtherFocusReason);
        count_->selectAll();
    }
    if (id == divide) buildDivideGrid();
    if (id == frames) buildPreview();
}

void TfFrameWizard::buildDivideGrid() {
    // The word is singular because the text after it adds the s.
    const QString word = columns_->isChecked() ? QStringLiteral("column") : QStringLiteral("row");
    divideLabel_->setText(QStringLiteral("Each of these ") + word +
                          QStringLiteral("s may be divided into one to nine frames."));
    divideRows_->Fill(columns_->isChecked(), count_->value());
    // Typing goes straight into the first count.
    divide_->selectionModel()->setCurrentIndex(divideRows_->index(0, 1), QItemSelectionModel::ClearAndSelect);
    divide_->setFocus(Qt::OtherFocusReason);
}

void TfFrameWizard::buildPreview() {
    // The old panels go first: while panels_ is empty storeFrame does nothing, so no control can
    // write into the frames while they are rebuilt.
    qDeleteAll(panels_);
    panels_.clear();
    model_.columns = columns_->isChecked();
    model_.counts.clear();
    // The conversion needs no check here, as validateCurrentPage lets the user past the divide
    // page only with counts from 1 to 9.
    for (int r = 0; r < divideRows_->rowCount(); ++r) model_.counts << divideRows_->Text(r, 1).toInt();
    model_.BuildPreview();
    for (int i = 0; i < model_.frames.size(); ++i) {
        auto* panel = new TqvFramePanel(preview_);
        panel->setObjectName(QStringLiteral("pnlFrame%1").arg(i + 1));
        panel->SetCaption(model_.frames[i].name, model_.frames[i].url);
        // The handler keeps the index, not the frame, so panels_ and model_.frames must stay in
        // the same order.
        connect(panel, &TqvFramePanel::Clicked, this, [this, i] { SelectPanel(i); });
        // A child added to a widget that is already visible stays hidden until it is shown.
        panel->show();
        panels_ << panel;
    }
    // The preview itself may not change size, in which case no resize event would place the new
    // panels.
    layoutPreview();
    SelectPanel(0);
}

void TfFrameWizard::layoutPreview() {
    // Every division drops its fraction, as the percentages written do.
    const int w = preview_->width(), h = preview_->height();
    // With no counts the loop below does not run, so nothing is divided by zero.
    const int n = static_cast<int>(model_.counts.size());
    int at = 0;
    for (int i = 0; i < n && at < panels_.size(); ++i) {
        // At least one part, again to keep the division valid.
        const int parts = std::max(model_.counts[i], 1);
        // Panels are taken in order, all those of one row or column before the next. With rows,
        // counts 2 and 3 and a preview of 256 by 192, both rows are 96 high; the first holds
        // panels 128 wide, the second panels 85 wide at 0, 85 and 170, with one pixel left over.
        for (int k = 0; k < parts && at < panels_.size(); ++k, ++at) {
            if (model_.columns)
                panels_[at]->setGeometry(i * (w / n), k * (h / parts), w / n, h / parts);
            else
                panels_[at]->setGeometry(k * (w / parts), i * (h / n), w / parts, h / n);
        }
    }
}

void TfFrameWizard::SelectPanel(int index) {
    // Also covers an empty preview, where even index 0 is out of range.
    if (index < 0 || index >= panels_.size()) return;
    for (TqvFramePanel* p : panels_) p->SetSelected(false);
    selected_ = index;
    const FrameWizard::FramePanel& f = model_.frames[index];
    // Filling the address would otherwise run storeFrame while the margins and scrolling still
    // show the previous frame, and copy those into this one.
    filling_ = true;
    name_->setText(f.name);
    // The name is selected so that typing replaces it.
    name_->selectAll();
    url_->setEditText(f.url);
    noResize_->setChecked(f.noResize);
    marginWidth_->setText(f.marginWidth);
    marginHeight_->setText(f.marginHeight);
    // findText gives -1 for a value that is not in the list; the first entry is shown then.
    scrolling_->setCurrentIndex(
        std::max(0, static_cast<int>(scrolling_->findText(ApplyTagCase(f.scrolling)))));
    filling_ = false;
    panels_[index]->SetSelected(true);
}

void TfFrameWizard::storeFrame() {
    if (filling_ || panels_.isEmpty()) return;
    // Before any selection the first frame is taken; there is one, since panels_ is not empty.
    const int at = selected_ < 0 ? 0 : selected_;
    FrameWizard::FramePanel& f = model_.frames[at];
    f.name = name_->text();
    f.url = url_->currentText();
    f.marginWidth = marginWidth_->text();
    f.marginHeight = marginHeight_->text();
    f.noResize = noResize_->isChecked();
    f.scrolling = scrolling_->currentText();
    // The panel's caption follows the name and address as they are typed.
    panels_[at]->SetCaption(f.name, f.url);
}

}  // namespace pennwick
