// A report's rows as a read-only table model, one text a column, so that the
// report windows show them in a view and tests read them without one.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "sitemap/core/reports.h"

namespace lorvish {

class ReportTable : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ReportTable(QStringList headers = {}, QObject* parent = nullptr);
    void setHeaders(QStringList headers);
    // Replaces every row; a row has one text a column.
    void setRows(std::vector<QStringList> rows);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QStringList headers_;
    std::vector<QStringList> rows_;
};

// The Domain report's rows (count, domain) and the Log report's (status, time, client).
std::vector<QStringList> DomainTableRows(const std::vector<DomainCount>& rows);
std::vector<QStringList> LogTableRows(const std::vector<LogRow>& rows);

}  // namespace lorvish
