// The siteDirector variables window: the variables of "sitedir.dat" in a
// sortable list, each inserted into the active document as an echo include.
#pragma once

#include "editor/core/core/editor_base.h"

#include <QWidget>

#include <functional>

class QTreeView;
class QToolButton;

namespace pennwick {

class TextRowsModel;

class TfFolio : public QWidget {
    Q_OBJECT
public:
    explicit TfFolio(QWidget* parent = nullptr);
    ~TfFolio() override;

    std::function<EditorBase*()> editor;
    // The person closed the window (the main window's check follows).
    std::function<void()> closed;
    // The variables file.
    QString dataFile;

    QTreeView* List() const { return list_; }
    // The rows as shown: type, variable, description; the picture number in column 0's user role.
    TextRowsModel* Rows() const { return rows_; }
    // Sorts by a column (0 type, 1 variable, 2 description); each request
    // flips the direction first, so the first one sorts descending.
    void SortBy(int column);
    void InsertVariable();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void load();
    void savePlace();
    QTreeView* list_;
    TextRowsModel* rows_;
    QList<QToolButton*> sorts_;
    bool loaded_ = false;
    bool ascending_ = true;
};

}  // namespace pennwick
