/*
 * Keeps a text history behind an editable combo, asks for a folder, and lets a table size be
 * picked on a grid. The combo's methods that load or add history then refill its drop-down list.
 * In the sizer, mouse positions become cells: hovering highlights a block from the top left, and
 * releasing a button hides the sizer and signals the chosen size.
 */
#include "editor/core/controls/small_controls.h"

#include "platform/ui/prompt.h"

#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace pennwick {

// ---- history box ----

TqvSavedCombo::TqvSavedCombo(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // Entries come only from history_; with this policy Qt adds nothing itself when Enter is
    // pressed.
    setInsertPolicy(QComboBox::NoInsert);
}

// clear() also empties the edit field of an editable combo, so the typed text is read first and
// put back after the refill.
void TqvSavedCombo::show() {
    const QString text = currentText();
    clear();
    addItems(history_.items);
    setEditText(text);
}

void TqvSavedCombo::SetRegistryKey(const QString& root, const QString& name) {
    history_.SetRegistryKey(root, name);
    show();
}

void TqvSavedCombo::LoadItems() {
    history_.LoadItems();
    show();
}

void TqvSavedCombo::AddHistoryItem(const QString& text) {
    history_.AddHistoryItem(text);
    show();
}

void TqvSavedCombo::AddCurrentText() {
    const QString text = currentText();
    AddHistoryItem(text);
    setEditText(text);
}

// ---- folder picker ----

bool TqvBrowseDlg::Execute(QWidget* owner) {
    talvern::ui::FileRequest request;
    request.mode = talvern::ui::FileRequest::Mode::folder;
    request.caption = Title;
    request.suggested = Directory;
    const std::optional<QString> chosen = talvern::ui::chooseFile(request, owner);
    // An empty path counts as a cancel.
    if (!chosen || chosen->isEmpty()) return false;
    Directory = *chosen;
    return true;
}

// ---- table sizer ----

TqvTableSizer::TqvTableSizer(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("TableSizer"));
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(2);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    // Large enough for all 12 x 6 cells and the status line under them.
    setFixedSize(CellRect(kRows, kColumns).right() + 4, CellRect(kRows, kColumns).bottom() + 26);
    setMouseTracking(true);
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("Status"));
    status_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status_->setAlignment(Qt::AlignCenter);
    status_->setGeometry(2, height() - 22, width() - 4, 20);
}

// Cells count from 1 and are 16 pixels wide at a step of 17, which leaves a one-pixel gap: column
// 1 covers x 3 to 18, column 2 starts at 20.
QRect TqvTableSizer::CellRect(int row, int column) { return {17 * column - 14, 17 * row - 14, 16, 16}; }

QPoint TqvTableSizer::CellAt(const QPoint& at) {
    for (int c = 1; c <= kColumns; ++c)
        for (int r = 1; r <= kRows; ++r)
            if (CellRect(r, c).contains(at)) return {c, r};
    // Gaps and borders give the null point, which no real cell can equal since cells start at 1.
    return {};
}

QString TqvTableSizer::StatusText() const { return status_->text(); }

bool TqvTableSizer::CellFilled(int row, int column) const {
    return shown_ && row <= row_ && column <= column_;
}

int TqvTableSizer::FilledCells() const { return shown_ ? row_ * column_ : 0; }

void TqvTableSizer::HoverCell(int row, int column) {
    if (row < 1 || column < 1 || row > kRows || column > kColumns) return;
    row_ = row, column_ = column;
    shown_ = true;
    status_->setText(QStringLiteral("%1 x %2 Table").arg(row).arg(column));
    update();
}

void TqvTableSizer::ClickCell(int row, int column) {
    if (row < 1 || column < 1 || row > kRows || column > kColumns) return;
    row_ = row, column_ = column;
    // The signal goes out last, when the sizer is already hidden and its highlight reset; row_ and
    // column_ keep the choice.
    hide();
    status_->clear();
    shown_ = false;
    update();
    emit CellSelect(this, row, column);
}

void TqvTableSizer::mouseMoveEvent(QMouseEvent* event) {
    const QPoint cell = CellAt(event->position().toPoint());
    if (!cell.isNull()) HoverCell(cell.y(), cell.x());
}

void TqvTableSizer::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint cell = CellAt(event->position().toPoint());
    if (!cell.isNull()) ClickCell(cell.y(), cell.x());
}

void TqvTableSizer::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setPen(Qt::gray);
    for (int c = 1; c <= kColumns; ++c)
        for (int r = 1; r <= kRows; ++r) {
            p.setBrush(CellFilled(r, c) ? QColor(0, 0, 128) : QColor(Qt::white));
            // With this pen drawRect reaches one pixel beyond the given size, so the rectangle is
            // shrunk to stay inside its cell.
            p.drawRect(CellRect(r, c).adjusted(0, 0, -1, -1));
        }
}

}  // namespace pennwick
