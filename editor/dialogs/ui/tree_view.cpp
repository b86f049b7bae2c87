/*
 * Expands and collapses tree nodes for mouse, keyboard and program calls alike through expandOne
 * and collapseOne, which ask the handler, change the view and then announce the change. A handler
 * may rearrange the model in between, so nodes are looked up again through the model's Current.
 * Recursive calls list the subtree first and then treat its nodes one by one. BeginUpdate and
 * EndUpdate nest and must be paired.
 */
#include "editor/dialogs/ui/tree_view.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace pennwick {

TTree2View::TTree2View(QWidget* parent, TTree2Model* model)
    : QTreeView(parent), model_(model ? model : new TTree2Model) {
    // The view becomes the model's parent and deletes it with itself, even a model that was passed
    // in.
    model_->setParent(this);
    setModel(model_);
    setHeaderHidden(true);
    // The built-in double-click expansion would bypass the handlers; mouseDoubleClickEvent toggles
    // the node instead.
    setExpandsOnDoubleClick(false);
    setSortingEnabled(false);
    setUniformRowHeights(true);
    setMinimumSize(121, 97);
}

bool TTree2View::CanExpand(const QModelIndex& node) { return !OnExpanding || OnExpanding(node); }
bool TTree2View::CanCollapse(const QModelIndex& node) { return !OnCollapsing || OnCollapsing(node); }
void TTree2View::Expanded(const QModelIndex& node) {
    if (OnExpanded) OnExpanded(node);
}
void TTree2View::Collapsed(const QModelIndex& node) {
    if (OnCollapsed) OnCollapsed(node);
}

// A node that can no longer be found counts as closed.
bool TTree2View::IsExpanded(const QModelIndex& node) const {
    const QModelIndex now = model_->Current(node);
    return now.isValid() && isExpanded(now);
}

// A handler may sort or reload nodes: each step finds the node again.
void TTree2View::expandOne(const QModelIndex& node) {
    // A node already open raises no events.
    if (!node.isValid() || IsExpanded(node)) return;
    if (!CanExpand(node)) return;
    const QModelIndex now = model_->Current(node);
    if (!now.isValid()) return;
    setExpanded(now, true);
    Expanded(now);
}

void TTree2View::collapseOne(const QModelIndex& node) {
    // This also ends the call for a node that is gone, as IsExpanded answers false for it.
    if (!IsExpanded(node)) return;
    if (!CanCollapse(node)) return;
    const QModelIndex now = model_->Current(node);
    if (!now.isValid()) return;
    setExpanded(now, false);
    Collapsed(now);
}

namespace {

// The nodes below `node` in depth-first order, as they stand now.
void below(const QAbstractItemModel* model, const QModelIndex& node, QList<QPersistentModelIndex>& out) {
    for (int i = 0; i < model->rowCount(node); ++i) {
        const QModelIndex child = model->index(i, 0, node);
        // A persistent index follows its node when rows move and turns invalid when the node is
        // removed; the callers skip invalid ones.
        out << child;
        below(model, child, out);
    }
}

}  // namespace

void TTree2View::Expand(const QModelIndex& node, bool recurse) {
    const QPersistentModelIndex keep = model_->Current(node);
    expandOne(keep);
    if (!recurse || !keep.isValid()) return;
    // Listed after the node itself has opened, so children loaded by its handler are included. A
    // refusal at the node does not stop the recursion below it.
    QList<QPersistentModelIndex> nodes;
    below(model_, keep, nodes);
    for (const QPersistentModelIndex& n : nodes)
        if (n.isValid()) expandOne(n);
}

void TTree2View::Collapse(const QModelIndex& node, bool recurse) {
    const QPersistentModelIndex keep = model_->Current(node);
    if (recurse && keep.isValid()) {
        QList<QPersistentModelIndex> nodes;
        below(model_, keep, nodes);
        // Backwards, so children close before their parents: with B, its child C, and D below the
        // node, the order is D, C, B, then the node.
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
            if (it->isValid()) collapseOne(*it);
    }
    collapseOne(keep);
}

void TTree2View::SetExpanded(const QModelIndex& node, bool expanded) {
    expanded ? Expand(node) : Collapse(node);
}

void TTree2View::FullCollapse() {
    QList<QPersistentModelIndex> tops;
    for (int i = 0; i < model_->rowCount(); ++i) tops << model_->index(i, 0);
    for (const QPersistentModelIndex& top : tops)
        if (top.isValid()) Collapse(top, true);
}

void TTree2View::BeginUpdate() {
    // Painting stops at the outermost call, while the model is told of each level.
    if (updateCount_++ == 0) setUpdatesEnabled(false);
    model_->BeginUpdate();
}

void TTree2View::EndUpdate() {
    // A surplus call is ignored, so the count cannot drop below zero.
    if (updateCount_ == 0) return;
    model_->EndUpdate();
    if (--updateCount_ == 0) setUpdatesEnabled(true);
}

void TTree2View::DeleteChildren(const QModelIndex& node) {
    const QModelIndex now = model_->Current(node);
    if (!now.isValid()) return;
    // This is QTreeView's own collapse, so no handler is asked or told.
    collapse(now);
    model_->DeleteChildren(now);
}

void TTree2View::SetCurrent(const QModelIndex& node) { setCurrentIndex(model_->Current(node)); }

bool TTree2View::expandable(const QModelIndex& node) const { return model_->ShowsChildren(node); }

bool TTree2View::onBranch(const QModelIndex& node, const QPoint& at) const {
    if (!expandable(node)) return false;
    const QRect rect = visualRect(node);
    // The branch is the strip one indentation wide left of the item: with an indentation of 20 and
    // an item at x 40, it covers 20 to 39.
    return at.x() < rect.x() && at.x() >= rect.x() - indentation();
}

// The user's clicks and keys take the same road as the program's calls.
void TTree2View::mousePressEvent(QMouseEvent* event) {
    const QModelIndex node = indexAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && onBranch(node, event->position().toPoint())) {
        // The event stops here, as QTreeView would otherwise handle the branch click as well.
        SetExpanded(node, !IsExpanded(node));
        event->accept();
        return;
    }
    QTreeView::mousePressEvent(event);
}

void TTree2View::mouseReleaseEvent(QMouseEvent* event) {
    // Some styles expand on the release: the press has done it already.
    if (onBranch(indexAt(event->position().toPoint()), event->position().toPoint())) {
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void TTree2View::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex node = indexAt(event->position().toPoint());
    // On the branch the press has already toggled the node.
    if (event->button() == Qt::LeftButton && expandable(node) && !onBranch(node, event->position().toPoint()))
        SetExpanded(node, !IsExpanded(node));
    QTreeView::mouseDoubleClickEvent(event);
}

void TTree2View::keyPressEvent(QKeyEvent* event) {
    const QModelIndex node = currentIndex();
    if (node.isValid() && !IsEditing() && expandable(node)) {
        switch (event->key()) {
            case Qt::Key_Right:
            case Qt::Key_Plus:
                if (!IsExpanded(node)) {
                    Expand(node);
                    return;
                }
                // An open node has nothing to expand, so the key goes on to QTreeView.
                break;
            case Qt::Key_Left:
            case Qt::Key_Minus:
                if (IsExpanded(node)) {
                    Collapse(node);
                    return;
                }
                break;
            case Qt::Key_Asterisk:
                Expand(node, true);
                return;
            default:
                break;
        }
    }
    QTreeView::keyPressEvent(event);
}

}  // namespace pennwick
