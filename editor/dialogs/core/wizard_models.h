// The wizards' grids as models: the table wizard's cells over its record of
// them, and the frame wizard's count of frames in each row or column.
#pragma once

#include "editor/dialogs/core/text_rows_model.h"
#include "editor/dialogs/core/wizards.h"

#include <QAbstractTableModel>

namespace pennwick {

// Each cell shows and edits its text in the wizard; rows and columns number from 1.
class TableGridModel : public QAbstractTableModel {
public:
    explicit TableGridModel(TableWizard& table, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // The wizard's SetSize, the cells that stay keeping their place in the view.
    void SetSize(int rows, int cols);
    void Clear();
    // The wizard changed a cell's text itself (a new record puts a blank in).
    void CellChanged(int row, int col);

private:
    TableWizard& table_;
};

// "row 1".. or "column 1".. beside each one's count, which alone may be
// edited; the counts are checked when the page is left, not as typed here.
class FrameDivideModel : public TextRowsModel {
public:
    explicit FrameDivideModel(QObject* parent = nullptr);
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Every count starts at 1.
    void Fill(bool columns, int count);
};

}  // namespace pennwick
