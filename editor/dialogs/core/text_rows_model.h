// Rows of texts under fixed headers, for the dialogs' lists: the window shows
// them in a view, the tests read them here without one.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QVariant>

namespace pennwick {

class TextRowsModel : public QAbstractTableModel {
public:
    explicit TextRowsModel(QStringList headers, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // Display and edit give the cell's text; the user role of column 0 the row's value.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // By the column's text as it is (code points, whatever the locale); equal
    // texts keep their order, and the view's current row follows its row.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces every row; a row's missing texts are empty.
    void SetRows(const QList<QStringList>& rows, const QList<QVariant>& values = {});
    // Adds a row at the end and gives its index.
    int AppendRow(const QStringList& texts, const QVariant& value = {});
    void RemoveRow(int row);
    // Replaces one text; false outside the rows.
    bool SetText(int row, int column, const QString& text);
    QString Text(int row, int column) const;
    QVariant Value(int row) const;

private:
    struct Row {
        QStringList texts;
        QVariant value;
    };
    Row makeRow(const QStringList& texts, const QVariant& value) const;
    QStringList headers_;
    QList<Row> rows_;
};

}  // namespace pennwick
