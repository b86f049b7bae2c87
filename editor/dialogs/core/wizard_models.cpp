/*
 * Puts the wizards' grids before Qt's views. The table's model keeps no cells of its own: it reads
 * and writes the TableWizard it refers to, which must outlive it, and turns Qt's numbers from 0
 * into the wizard's from 1. Changes made through the model are announced by it. The frame counts'
 * model holds its rows itself, in its TextRowsModel base, and limits editing to the second column.
 */
#include "editor/dialogs/core/wizard_models.h"

#include <algorithm>

namespace pennwick {

TableGridModel::TableGridModel(TableWizard& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table) {}

int TableGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : table_.Rows(); }

int TableGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : table_.Cols();
}

QVariant TableGridModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return table_.At(index.row() + 1, index.column() + 1).text;
    return {};
}

bool TableGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) ||
        (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    table_.At(index.row() + 1, index.column() + 1).text = value.toString();
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags TableGridModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

// Clamps just as the wizard does, so that the rows and columns announced are the ones that really
// come or go. From 2 by 3 to 4 by 1, rows 2 to 3 go in with three columns each, then columns 1 to
// 2 go out.
void TableGridModel::SetSize(int rows, int cols) {
    rows = std::clamp(rows, 1, 99);
    cols = std::clamp(cols, 1, 99);
    // Rows first, then columns, each as the view's insert or removal.
    const int hadRows = table_.Rows(), hadCols = table_.Cols();
    if (rows < hadRows) {
        beginRemoveRows({}, rows, hadRows - 1);
        table_.SetSize(rows, hadCols);
        endRemoveRows();
    } else if (rows > hadRows) {
        beginInsertRows({}, hadRows, rows - 1);
        table_.SetSize(rows, hadCols);
        endInsertRows();
    }
    if (cols < hadCols) {
        beginRemoveColumns({}, cols, hadCols - 1);
        table_.SetSize(rows, cols);
        endRemoveColumns();
    } else if (cols > hadCols) {
        beginInsertColumns({}, hadCols, cols - 1);
        table_.SetSize(rows, cols);
        endInsertColumns();
    }
}

// A reset, as rows, columns and texts may all change at once.
void TableGridModel::Clear() {
    beginResetModel();
    table_.Clear();
    endResetModel();
}

// Takes the wizard's numbers from 1; a place outside the grid gives no index and so no signal.
void TableGridModel::CellChanged(int row, int col) {
    const QModelIndex at = index(row - 1, col - 1);
    if (at.isValid()) emit dataChanged(at, at);
}

FrameDivideModel::FrameDivideModel(QObject* parent) : TextRowsModel({QString(), QString()}, parent) {}

Qt::ItemFlags FrameDivideModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (index.column() == 0) return Qt::ItemIsEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled;
}

bool FrameDivideModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.column() != 1 || (role != Qt::EditRole && role != Qt::DisplayRole))
        return false;
    return SetText(index.row(), 1, value.toString());
}

// Fill(true, 2) gives "column 1" and "column 2", each beside "1"; a count of 0 leaves no rows.
void FrameDivideModel::Fill(bool columns, int count) {
    const QString word = columns ? QStringLiteral("column") : QStringLiteral("row");
    QList<QStringList> rows;
    for (int r = 0; r < count; ++r)
        rows << QStringList{word + QLatin1Char(' ') + QString::number(r + 1), QStringLiteral("1")};
    SetRows(rows);
}

}  // namespace pennwick
