// Small controls of the dialogs: an edit box with a kept history, the folder
// picker, and the pop-up grid on which a quick table is dragged out.
#pragma once

#include "editor/core/core/history.h"

#include <QComboBox>
#include <QFrame>

class QLabel;

namespace pennwick {

class TqvSavedCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TqvSavedCombo(QWidget* parent = nullptr);
    int MaxItems() const { return history_.maxItems; }
    void SetMaxItems(int n) { history_.maxItems = n; }
    void SetRegistryKey(const QString& root, const QString& name);
    void LoadItems();
    void SaveItems() const { history_.SaveItems(); }
    void AddHistoryItem(const QString& text);
    // The edit text into the history, the edit text kept as it is.
    void AddCurrentText();
    const SavedHistory& History() const { return history_; }

private:
    void show();
    SavedHistory history_;
};

class TqvBrowseDlg {
public:
    QString Directory;
    QString Title;
    // The folder chooser; false, Directory unchanged, when cancelled.
    bool Execute(QWidget* owner);
};

class TqvTableSizer : public QFrame {
    Q_OBJECT
public:
    static constexpr int kRows = 12, kColumns = 6;
    explicit TqvTableSizer(QWidget* parent = nullptr);

    int CurrentRow() const { return row_; }
    int CurrentColumn() const { return column_; }
    QString StatusText() const;
    bool CellFilled(int row, int column) const;
    int FilledCells() const;
    // The cell under a point of the sizer, or {0, 0}.
    static QPoint CellAt(const QPoint& at);
    static QRect CellRect(int row, int column);

    void HoverCell(int row, int column);
    void ClickCell(int row, int column);

signals:
    void CellSelect(QObject* sender, int row, int column);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int row_ = 0, column_ = 0;
    bool shown_ = false;
    QLabel* status_;
};

}  // namespace pennwick
