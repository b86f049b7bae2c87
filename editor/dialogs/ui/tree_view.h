// A tree whose expanding and collapsing, by the user or by the program, go
// through one path (CanExpand/CanCollapse, then Expanded/Collapsed), so that
// each expansion raises its events once and a handler may refuse it; and
// whose sorting waits for the end of an update bracket when nodes come in bulk.
#pragma once

#include <QSet>
#include <QTreeWidget>

#include <functional>

namespace pennwick {

class TTree2View : public QTreeWidget {
    Q_OBJECT
public:
    explicit TTree2View(QWidget* parent = nullptr);

    // A handler that returns false refuses the change.
    std::function<bool(QTreeWidgetItem*)> OnExpanding, OnCollapsing;
    std::function<void(QTreeWidgetItem*)> OnExpanded, OnCollapsed;
    // Below 0, 0 or above 0 as for a sort; none: the locale's order of the texts.
    std::function<int(QTreeWidgetItem*, QTreeWidgetItem*)> OnCompare;

    // The program's expanding and collapsing; with `recurse` every node
    // below too, one by one.
    void Expand(QTreeWidgetItem* node, bool recurse = false);
    void Collapse(QTreeWidgetItem* node, bool recurse = false);
    void SetExpanded(QTreeWidgetItem* node, bool expanded);
    void FullCollapse();

    // A node's own bracket: children added inside it are sorted once, at its end.
    void BeginUpdate(QTreeWidgetItem* node);
    void EndUpdate(QTreeWidgetItem* node);
    // The whole tree's bracket: no repaint, and one sort of everything at its end.
    void BeginUpdate();
    void EndUpdate();
    // A new last child (top level for no parent), placed by the sort order.
    QTreeWidgetItem* AddNode(QTreeWidgetItem* parent, const QString& text);
    void DeleteChildren(QTreeWidgetItem* node);
    void SetHasChildren(QTreeWidgetItem* node, bool on);
    bool IsEditing() const { return state() == QAbstractItemView::EditingState; }
    // How often children were sorted (for tests of the brackets).
    int SortCount() const { return sorts_; }
    void SortNode(QTreeWidgetItem* node);

protected:
    virtual bool CanExpand(QTreeWidgetItem* node);
    virtual bool CanCollapse(QTreeWidgetItem* node);
    virtual void Expanded(QTreeWidgetItem* node);
    virtual void Collapsed(QTreeWidgetItem* node);
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class TTree2Node;
    void expandOne(QTreeWidgetItem* node);
    void collapseOne(QTreeWidgetItem* node);
    bool onBranch(QTreeWidgetItem* node, const QPoint& at) const;
    bool expandable(QTreeWidgetItem* node) const;
    void sortAll(QTreeWidgetItem* node);

    QSet<QTreeWidgetItem*> inUpdate_;
    int updateCount_ = 0;
    int sorts_ = 0;
};

}  // namespace pennwick
