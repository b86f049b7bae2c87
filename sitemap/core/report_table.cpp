/*
 * Serves report rows to Qt views: the two builders at the end turn domain counts and log rows into
 * string lists, setRows swaps them in whole, and data hands out one cell at a time. The builders
 * fix the column order, so the headers given to the model must follow it.
 */
#include "sitemap/core/report_table.h"

namespace lorvish {

ReportTable::ReportTable(QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), headers_(std::move(headers)) {}

void ReportTable::setHeaders(QStringList headers) {
    beginResetModel();
    headers_ = std::move(headers);
    endResetModel();
}

void ReportTable::setRows(std::vector<QStringList> rows) {
    // The reset pair brackets the swap, so that attached views drop their indexes into the old
    // rows.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int ReportTable::rowCount(const QModelIndex& parent) const {
    // A table has no child rows, so a valid parent counts none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReportTable::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : headers_.size();
}

QVariant ReportTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
    // value() gives an empty text when the row is shorter than the headers.
    return rows_[static_cast<std::size_t>(index.row())].value(index.column());
}

QVariant ReportTable::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return headers_.value(section);
}

std::vector<QStringList> DomainTableRows(const std::vector<DomainCount>& rows) {
    std::vector<QStringList> out;
    out.reserve(rows.size());
    for (const DomainCount& d : rows)
        out.push_back({QString::number(d.count), QString::fromStdString(d.key)});
    return out;
}

std::vector<QStringList> LogTableRows(const std::vector<LogRow>& rows) {
    std::vector<QStringList> out;
    out.reserve(rows.size());
    for (const LogRow& r : rows) out.push_back({r.status, r.time, r.client});
    return out;
}

}  // namespace lorvish
