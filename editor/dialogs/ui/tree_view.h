// A view of a TTree2Model whose expanding and collapsing, by the user or by
// the program, go through one path (CanExpand/CanCollapse, then
// Expanded/Collapsed), so that each expansion raises its events once and a
// handler may refuse it.
#pragma once

#include "editor/dialogs/core/tree_model.h"

#include <QTreeView>

#include <functional>

namespace pennwick {

class TTree2View : public QTreeView {
    Q_OBJECT
public:
    // The view keeps `model` (a plain tree of its own when none is given).
    explicit TTree2View(QWidget* parent = nullptr, TTree2Model* model = nullptr);

    TTree2Model* Model() const { return model_; }

    // A handler that returns false refuses the change.
    std::function<bool(const QModelIndex&)> OnExpanding, OnCollapsing;
    std::function<void(const QModelIndex&)> OnExpanded, OnCollapsed;

    // The program's expanding and collapsing; with `recurse` every node
    // below too, one by one.
    void Expand(const QModelIndex& node, bool recurse = false);
    void Collapse(const QModelIndex& node, bool recurse = false);
    void SetExpanded(const QModelIndex& node, bool expanded);
    bool IsExpanded(const QModelIndex& node) const;
    void FullCollapse();
    // The whole tree's bracket: no repaint, and one sort of everything at its end.
    void BeginUpdate();
    void EndUpdate();
    // Takes the children away and shows the node closed.
    void DeleteChildren(const QModelIndex& node);
    QModelIndex Current() const { return currentIndex(); }
    void SetCurrent(const QModelIndex& node);
    // Starts a label edit where the node allows one.
    void EditLabel(const QModelIndex& node) { edit(node, AllEditTriggers, nullptr); }
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }

protected:
    virtual bool CanExpand(const QModelIndex& node);
    virtual bool CanCollapse(const QModelIndex& node);
    virtual void Expanded(const QModelIndex& node);
    virtual void Collapsed(const QModelIndex& node);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void expandOne(const QModelIndex& node);
    void collapseOne(const QModelIndex& node);
    bool onBranch(const QModelIndex& node, const QPoint& at) const;
    bool expandable(const QModelIndex& node) const;

    TTree2Model* model_;
    int updateCount_ = 0;
};

}  // namespace pennwick
