/*
 * A flat table of text rows for Qt views, each row also carrying one value that is not shown. Rows
 * enter through SetRows or AppendRow, and both pass them through makeRow, which makes every row as
 * wide as the headers; sort and Text index the texts relying on that. Each change is wrapped in
 * the matching model signals, so views and persistent indexes follow it. Sorting happens only when
 * sort is called: rows added or edited later stay where they are.
 */
#include "editor/dialogs/core/text_rows_model.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace pennwick {

TextRowsModel::TextRowsModel(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

int TextRowsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TextRowsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(headers_.size());
}

QVariant TextRowsModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) return Text(index.row(), index.column());
    // The row's value is reachable through column 0 only.
    if (role == Qt::UserRole && index.column() == 0) return rows_[index.row()].value;
    return {};
}

QVariant TextRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers_.size())
        return headers_[section];
    return QAbstractTableModel::headerData(section, orientation, role);
}

void TextRowsModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= headers_.size()) return;
    // This must come before the rows move, since views save their persistent indexes in answer to
    // it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> from(rows_.size());
    std::iota(from.begin(), from.end(), 0);
    std::stable_sort(from.begin(), from.end(), [&](int a, int b) {
        const QString& x = rows_[a].texts[column];
        const QString& y = rows_[b].texts[column];
        // Descending swaps the operands instead of negating, so equal texts keep their order both
        // ways.
        return order == Qt::AscendingOrder ? x < y : y < x;
    });
    QList<Row> sorted;
    sorted.reserve(rows_.size());
    std::vector<int> to(rows_.size());
    for (int i = 0; i < static_cast<int>(from.size()); ++i) {
        sorted << rows_[from[i]];
        // from maps new row to old, to maps old row to new: texts c, a, b ascending give from 1,
        // 2, 0 and to 2, 0, 1.
        to[from[i]] = i;
    }
    rows_ = std::move(sorted);
    QModelIndexList was = persistentIndexList(), now;
    for (const QModelIndex& i : was) now << index(to[i.row()], i.column());
    changePersistentIndexList(was, now);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

TextRowsModel::Row TextRowsModel::makeRow(const QStringList& texts, const QVariant& value) const {
    // Surplus texts are cut off here and missing ones become empty strings below.
    Row r{texts.mid(0, headers_.size()), value};
    while (r.texts.size() < headers_.size()) r.texts << QString();
    return r;
}

void TextRowsModel::SetRows(const QList<QStringList>& rows, const QList<QVariant>& values) {
    beginResetModel();
    rows_.clear();
    // When values is shorter than rows, value(i) yields an invalid QVariant for the rest.
    for (int i = 0; i < rows.size(); ++i) rows_ << makeRow(rows[i], values.value(i));
    endResetModel();
}

int TextRowsModel::AppendRow(const QStringList& texts, const QVariant& value) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_ << makeRow(texts, value);
    endInsertRows();
    // The returned row number holds only until a sort, removal or reset moves the rows.
    return at;
}

void TextRowsModel::RemoveRow(int row) {
    if (row < 0 || row >= rows_.size()) return;
    beginRemoveRows({}, row, row);
    rows_.removeAt(row);
    endRemoveRows();
}

bool TextRowsModel::SetText(int row, int column, const QString& text) {
    if (row < 0 || row >= rows_.size() || column < 0 || column >= headers_.size()) return false;
    rows_[row].texts[column] = text;
    emit dataChanged(index(row, column), index(row, column));
    return true;
}

QString TextRowsModel::Text(int row, int column) const {
    if (row < 0 || row >= rows_.size() || column < 0 || column >= headers_.size()) return {};
    return rows_[row].texts[column];
}

QVariant TextRowsModel::Value(int row) const {
    return row >= 0 && row < rows_.size() ? rows_[row].value : QVariant();
}

}  // namespace pennwick
