#include "tree_view.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace pennwick {

// A node that sorts by its view's order.
class TTree2Node : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    bool operator<(const QTreeWidgetItem& other) const override {
        auto* view = qobject_cast<TTree2View*>(treeWidget());
        auto* self = const_cast<TTree2Node*>(this);
        auto* that = const_cast<QTreeWidgetItem*>(&other);
        if (view && view->OnCompare) return view->OnCompare(self, that) < 0;
        return QString::localeAwareCompare(text(0), other.text(0)) < 0;
    }
};

TTree2View::TTree2View(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setExpandsOnDoubleClick(false);
    setSortingEnabled(false);
    setMinimumSize(121, 97);
}

bool TTree2View::CanExpand(QTreeWidgetItem* node) { return !OnExpanding || OnExpanding(node); }
bool TTree2View::CanCollapse(QTreeWidgetItem* node) { return !OnCollapsing || OnCollapsing(node); }
void TTree2View::Expanded(QTreeWidgetItem* node) {
    if (OnExpanded) OnExpanded(node);
}
void TTree2View::Collapsed(QTreeWidgetItem* node) {
    if (OnCollapsed) OnCollapsed(node);
}

void TTree2View::expandOne(QTreeWidgetItem* node) {
    if (!node || node->isExpanded()) return;
    if (!CanExpand(node)) return;
    node->setExpanded(true);
    Expanded(node);
}

void TTree2View::collapseOne(QTreeWidgetItem* node) {
    if (!node || !node->isExpanded()) return;
    if (!CanCollapse(node)) return;
    node->setExpanded(false);
    Collapsed(node);
}

namespace {

// The nodes below `node` in depth-first order.
void below(QTreeWidgetItem* node, QList<QTreeWidgetItem*>& out) {
    for (int i = 0; i < node->childCount(); ++i) {
        out << node->child(i);
        below(node->child(i), out);
    }
}

}  // namespace

void TTree2View::Expand(QTreeWidgetItem* node, bool recurse) {
    expandOne(node);
    if (!recurse || !node) return;
    QList<QTreeWidgetItem*> nodes;
    below(node, nodes);
    for (QTreeWidgetItem* n : nodes) expandOne(n);
}

void TTree2View::Collapse(QTreeWidgetItem* node, bool recurse) {
    if (recurse && node) {
        QList<QTreeWidgetItem*> nodes;
        below(node, nodes);
        for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) collapseOne(*it);
    }
    collapseOne(node);
}

void TTree2View::SetExpanded(QTreeWidgetItem* node, bool expanded) {
    expanded ? Expand(node) : Collapse(node);
}

void TTree2View::FullCollapse() {
    for (int i = 0; i < topLevelItemCount(); ++i) Collapse(topLevelItem(i), true);
}

void TTree2View::BeginUpdate(QTreeWidgetItem* node) { inUpdate_.insert(node); }

void TTree2View::EndUpdate(QTreeWidgetItem* node) {
    inUpdate_.remove(node);
    SortNode(node);
}

void TTree2View::BeginUpdate() {
    if (updateCount_++ == 0) setUpdatesEnabled(false);
}

void TTree2View::EndUpdate() {
    if (updateCount_ == 0 || --updateCount_ > 0) return;
    setUpdatesEnabled(true);
    sortAll(invisibleRootItem());
}

void TTree2View::sortAll(QTreeWidgetItem* node) {
    if (node->childCount() == 0) return;
    SortNode(node == invisibleRootItem() ? nullptr : node);
    for (int i = 0; i < node->childCount(); ++i) sortAll(node->child(i));
}

void TTree2View::SortNode(QTreeWidgetItem* node) {
    ++sorts_;
    (node ? node : invisibleRootItem())->sortChildren(0, Qt::AscendingOrder);
}

QTreeWidgetItem* TTree2View::AddNode(QTreeWidgetItem* parent, const QString& text) {
    auto* node = new TTree2Node(QStringList{text});
    if (parent) {
        parent->addChild(node);
        SetHasChildren(parent, true);
        if (!inUpdate_.contains(parent)) SortNode(parent);
    } else {
        addTopLevelItem(node);
        if (updateCount_ == 0) SortNode(nullptr);
    }
    return node;
}

void TTree2View::SetHasChildren(QTreeWidgetItem* node, bool on) {
    node->setChildIndicatorPolicy(on ? QTreeWidgetItem::ShowIndicator
                                     : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

void TTree2View::DeleteChildren(QTreeWidgetItem* node) {
    if (!node) return;
    qDeleteAll(node->takeChildren());
    node->setExpanded(false);
    SetHasChildren(node, false);
}

bool TTree2View::expandable(QTreeWidgetItem* node) const {
    return node && (node->childCount() > 0 || node->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator);
}

bool TTree2View::onBranch(QTreeWidgetItem* node, const QPoint& at) const {
    if (!expandable(node)) return false;
    const QRect rect = visualItemRect(node);
    return at.x() < rect.x() && at.x() >= rect.x() - indentation();
}

// The user's clicks and keys take the same road as the program's calls.
void TTree2View::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* node = itemAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && onBranch(node, event->position().toPoint())) {
        SetExpanded(node, !node->isExpanded());
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void TTree2View::mouseReleaseEvent(QMouseEvent* event) {
    // Some styles expand on the release: the press has done it already.
    if (onBranch(itemAt(event->position().toPoint()), event->position().toPoint())) {
        event->accept();
        return;
    }
    QTreeWidget::mouseReleaseEvent(event);
}

void TTree2View::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidgetItem* node = itemAt(event->position().toPoint());
    if (event->button() == Qt::LeftButton && expandable(node) && !onBranch(node, event->position().toPoint()))
        SetExpanded(node, !node->isExpanded());
    QTreeWidget::mouseDoubleClickEvent(event);
}

void TTree2View::keyPressEvent(QKeyEvent* event) {
    QTreeWidgetItem* node = currentItem();
    if (node && !IsEditing() && expandable(node)) {
        switch (event->key()) {
            case Qt::Key_Right:
            case Qt::Key_Plus:
                if (!node->isExpanded()) {
                    Expand(node);
                    return;
                }
                break;
            case Qt::Key_Left:
            case Qt::Key_Minus:
                if (node->isExpanded()) {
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
    QTreeWidget::keyPressEvent(event);
}

}  // namespace pennwick
