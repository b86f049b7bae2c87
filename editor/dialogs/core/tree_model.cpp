/*
 * Serves a one-column tree to Qt's views, each index carrying a pointer to its node. Parents own
 * their children, and an unseen root_ owns the top level and stands for no index. Sorting moves
 * the owning pointers and not the nodes, so a pointer stays good until its node is removed, while
 * the row in an index may go stale. New nodes go in at the end and are then sorted, at once or
 * when a bracket ends. Rows that come, go or move are announced before and after the change, so
 * those calls must stay around it.
 */
#include "editor/dialogs/core/tree_model.h"

#include <algorithm>
#include <numeric>

namespace pennwick {

TTree2Model::TTree2Model(QObject* parent) : QAbstractItemModel(parent) {}

TTree2Model::~TTree2Model() = default;

// Gives root_ for no index and for one of another model, so callers that change a node must test
// for root_ first. An index must not be used once its node is removed, as its pointer is taken as
// it stands.
TTree2Model::Node* TTree2Model::nodeOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return const_cast<Node*>(&root_);
    return static_cast<Node*>(index.internalPointer());
}

// -1 for null and for root_, which has no parent; indexOf turns that into no index.
int TTree2Model::rowOf(Node* node) const {
    if (!node || !node->parent) return -1;
    const auto& siblings = node->parent->children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == node) return static_cast<int>(i);
    return -1;
}

QModelIndex TTree2Model::indexOf(Node* node) const {
    const int row = rowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, node);
}

// Goes by the index's pointer and looks its row up again: an index taken at row 0 comes back with
// row 2 once a sort has put two siblings before it.
QModelIndex TTree2Model::Current(const QModelIndex& node) const {
    return node.isValid() ? indexOf(nodeOf(node)) : QModelIndex();
}

QModelIndex TTree2Model::index(int row, int column, const QModelIndex& parent) const {
    const Node* p = nodeOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(p->children.size())) return {};
    return createIndex(row, 0, p->children[row].get());
}

QModelIndex TTree2Model::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    Node* p = nodeOf(child)->parent;
    return p == &root_ ? QModelIndex() : indexOf(p);
}

int TTree2Model::rowCount(const QModelIndex& parent) const {
    // By Qt's convention only column 0 has children; no index has column -1 and so passes on to
    // the top level.
    if (parent.column() > 0) return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int TTree2Model::columnCount(const QModelIndex&) const { return 1; }

bool TTree2Model::hasChildren(const QModelIndex& parent) const {
    const Node* n = nodeOf(parent);
    // The indicator counts only for a real node, so an empty tree has no children at its top.
    return !n->children.empty() || (parent.isValid() && n->indicator);
}

QVariant TTree2Model::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const Node* n = nodeOf(index);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return n->text;
        case Qt::DecorationRole:
            return Images && n->image >= 0 ? Images(n->image) : QVariant();
        case kValueRole:
            return n->value;
        case kImageRole:
            return n->image;
        default:
            return {};
    }
}

bool TTree2Model::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole) return false;
    QString text = value.toString();
    // An edit that leaves the text as it was changes nothing.
    if (text == nodeOf(index)->text) return true;
    if (OnEdited) OnEdited(index, text);
    // The handler may have moved or reloaded nodes: find this one again.
    const QModelIndex now = Current(index);
    if (!now.isValid()) return false;
    SetText(now, text);
    return true;
}

Qt::ItemFlags TTree2Model::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
    if (nodeOf(index)->editable) f |= Qt::ItemIsEditable;
    return f;
}

void TTree2Model::changed(Node* node) {
    const QModelIndex at = indexOf(node);
    if (at.isValid()) emit dataChanged(at, at);
}

// The node goes in as the last row and is then sorted, so its index is made at the end from its
// pointer: "a" added to "b" and "c" is inserted at row 2 and comes back with row 0. The top
// level's sort waits on updateCount_, a node's on its own entry in inUpdate_.
QModelIndex TTree2Model::AddNode(const QModelIndex& parent, const QString& text) {
    Node* p = nodeOf(parent);
    const int row = static_cast<int>(p->children.size());
    auto node = std::make_unique<Node>();
    node->text = text;
    node->parent = p;
    Node* made = node.get();
    beginInsertRows(parent.isValid() ? indexOf(p) : QModelIndex(), row, row);
    p->children.push_back(std::move(node));
    endInsertRows();
    if (p != &root_) {
        p->indicator = true;
        if (std::find(inUpdate_.begin(), inUpdate_.end(), p) == inUpdate_.end()) sortChildren(p);
    } else if (updateCount_ == 0) {
        sortChildren(p);
    }
    return indexOf(made);
}

void TTree2Model::RemoveNode(const QModelIndex& node) {
    Node* n = nodeOf(node);
    const int row = rowOf(n);
    if (row < 0) return;
    // Brackets of nodes that go with it end with them.
    std::erase_if(inUpdate_, [n](Node* open) {
        // Starts at the open node itself, so the removed node's own bracket goes too; its pointer
        // in inUpdate_ would outlive it.
        for (Node* up = open; up; up = up->parent)
            if (up == n) return true;
        return false;
    });
    Node* p = n->parent;
    beginRemoveRows(p == &root_ ? QModelIndex() : indexOf(p), row, row);
    p->children.erase(p->children.begin() + row);
    endRemoveRows();
}

// Frees everything below the node and takes off its indicator, even if no child was loaded. The
// top level is refused; Clear empties that.
void TTree2Model::DeleteChildren(const QModelIndex& node) {
    Node* n = nodeOf(node);
    if (n == &root_ || rowOf(n) < 0) return;
    const int count = static_cast<int>(n->children.size());
    if (count > 0) {
        std::erase_if(inUpdate_, [n](Node* open) {
            // Starts one above the open node, so a bracket on the node itself stays open while
            // those below it go.
            for (Node* up = open->parent; up; up = up->parent)
                if (up == n) return true;
            return false;
        });
        beginRemoveRows(indexOf(n), 0, count - 1);
        n->children.clear();
        endRemoveRows();
    }
    SetHasChildren(indexOf(n), false);
}

// The nodes' brackets go with their nodes, but updateCount_ is kept, so a bracket around the whole
// tree stays open.
void TTree2Model::Clear() {
    beginResetModel();
    root_.children.clear();
    inUpdate_.clear();
    endResetModel();
}

void TTree2Model::SetHasChildren(const QModelIndex& node, bool on) {
    Node* n = nodeOf(node);
    if (n == &root_ || n->indicator == on) return;
    n->indicator = on;
    changed(n);
}

bool TTree2Model::ShowsChildren(const QModelIndex& node) const { return node.isValid() && hasChildren(node); }

// The node keeps its place: a new text counts for the order only at the next sort of its siblings.
void TTree2Model::SetText(const QModelIndex& node, const QString& text) {
    Node* n = nodeOf(node);
    if (n == &root_) return;
    n->text = text;
    changed(n);
}

void TTree2Model::SetValue(const QModelIndex& node, const QVariant& value) {
    Node* n = nodeOf(node);
    if (n == &root_) return;
    n->value = value;
    changed(n);
}

void TTree2Model::SetImage(const QModelIndex& node, int image) {
    Node* n = nodeOf(node);
    if (n == &root_ || n->image == image) return;
    n->image = image;
    changed(n);
}

void TTree2Model::SetEditable(const QModelIndex& node, bool on) {
    Node* n = nodeOf(node);
    if (n == &root_) return;
    n->editable = on;
    changed(n);
}

QStringList TTree2Model::ChildTexts(const QModelIndex& node) const {
    QStringList out;
    // nodeOf would take an index of another model for the top level, so such an index gets an
    // empty list here.
    if (node.isValid() && !Current(node).isValid()) return out;
    for (const auto& child : nodeOf(node)->children) out << child->text;
    return out;
}

int TTree2Model::Depth(const QModelIndex& node) {
    int depth = -1;
    for (QModelIndex at = node; at.isValid(); at = at.parent()) ++depth;
    return depth;
}

void TTree2Model::BeginUpdate(const QModelIndex& node) { inUpdate_.push_back(nodeOf(node)); }

// Drops every entry for the node, so one end closes its bracket however often it was begun.
void TTree2Model::EndUpdate(const QModelIndex& node) {
    Node* n = nodeOf(node);
    std::erase(inUpdate_, n);
    sortChildren(n);
}

void TTree2Model::BeginUpdate() { ++updateCount_; }

// Only the outermost end sorts: after two begins the first end takes the count from 2 to 1 and
// returns. An end without a begin is ignored.
void TTree2Model::EndUpdate() {
    if (updateCount_ == 0 || --updateCount_ > 0) return;
    sortAll(&root_);
}

void TTree2Model::sortAll(Node* node) {
    if (node->children.empty()) return;
    sortChildren(node);
    for (const auto& child : node->children) sortAll(child.get());
}

void TTree2Model::SortNode(const QModelIndex& node) { sortChildren(nodeOf(node)); }

// Adds to sorts_ even when nothing moves. The sort runs on row numbers and leaves the nodes in
// place, so OnCompare gets indexes that still match the tree. Children c, a, b give from = 1, 2,
// 0, the old row for each new place, and to = 2, 0, 1, the new row for each old one.
void TTree2Model::sortChildren(Node* node) {
    ++sorts_;
    auto& kids = node->children;
    if (kids.size() < 2) return;
    const QModelIndex parentIndex = node == &root_ ? QModelIndex() : indexOf(node);
    std::vector<int> from(kids.size());
    std::iota(from.begin(), from.end(), 0);
    std::stable_sort(from.begin(), from.end(), [&](int a, int b) {
        if (OnCompare)
            return OnCompare(createIndex(a, 0, kids[a].get()), createIndex(b, 0, kids[b].get())) < 0;
        return QString::localeAwareCompare(kids[a]->text, kids[b]->text) < 0;
    });
    // Row numbers still in order mean that no child moves, so the view is spared a layout change.
    if (std::is_sorted(from.begin(), from.end())) return;
    // No parents named stands for the top level.
    QList<QPersistentModelIndex> parents;
    if (parentIndex.isValid()) parents << QPersistentModelIndex(parentIndex);
    emit layoutAboutToBeChanged(parents, QAbstractItemModel::VerticalSortHint);
    std::vector<std::unique_ptr<Node>> sorted;
    sorted.reserve(kids.size());
    std::vector<int> to(kids.size());
    for (size_t i = 0; i < from.size(); ++i) {
        sorted.push_back(std::move(kids[from[i]]));
        to[from[i]] = static_cast<int>(i);
    }
    kids = std::move(sorted);
    // The view's selection and expanded nodes follow their rows.
    QModelIndexList was, now;
    // Only the children's own indexes change; those deeper down keep their row and their node.
    for (const QModelIndex& i : persistentIndexList())
        if (i.isValid() && nodeOf(i)->parent == node) {
            was << i;
            now << createIndex(to[i.row()], i.column(), i.internalPointer());
        }
    changePersistentIndexList(was, now);
    emit layoutChanged(parents, QAbstractItemModel::VerticalSortHint);
}

}  // namespace pennwick
