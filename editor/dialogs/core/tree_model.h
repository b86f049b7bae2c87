// A one-column tree of texts that keeps each parent's children in a sort
// order, with brackets for nodes that come in bulk: inside a node's bracket
// its children are sorted once, at its end. A node may show that it has
// children before they are loaded. The view shows it; the tests read it here.
#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <vector>

namespace pennwick {

class TTree2Model : public QAbstractItemModel {
public:
    // The node's value (a path, say) and its picture's number.
    static constexpr int kValueRole = Qt::UserRole;
    static constexpr int kImageRole = Qt::UserRole + 1;

    explicit TTree2Model(QObject* parent = nullptr);
    ~TTree2Model() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // An edit in place: OnEdited may change the text before it is kept.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Below 0, 0 or above 0 as for a sort; none: the locale's order of the texts.
    std::function<int(const QModelIndex&, const QModelIndex&)> OnCompare;
    std::function<void(const QModelIndex&, QString&)> OnEdited;
    // The decoration for a picture's number (the layer above has the icons).
    std::function<QVariant(int image)> Images;

    // A new child (top level for no parent), placed by the sort order unless
    // its parent is in a bracket; the index it has then.
    QModelIndex AddNode(const QModelIndex& parent, const QString& text);
    void RemoveNode(const QModelIndex& node);
    void DeleteChildren(const QModelIndex& node);
    void Clear();
    // Shows the node as one that has children, whether or not they are loaded.
    void SetHasChildren(const QModelIndex& node, bool on);
    bool ShowsChildren(const QModelIndex& node) const;
    void SetText(const QModelIndex& node, const QString& text);
    void SetValue(const QModelIndex& node, const QVariant& value);
    void SetImage(const QModelIndex& node, int image);
    void SetEditable(const QModelIndex& node, bool on);
    QString Text(const QModelIndex& node) const { return node.data().toString(); }
    QVariant Value(const QModelIndex& node) const { return node.data(kValueRole); }
    // The texts of a node's children in their order (top level for no node).
    QStringList ChildTexts(const QModelIndex& node) const;
    // How far below the top level a node is: 0 for a top node, -1 for none.
    static int Depth(const QModelIndex& node);
    // The node's index as it stands now, after sorts moved it.
    QModelIndex Current(const QModelIndex& node) const;

    // A node's own bracket: children added inside it are sorted once, at its end.
    void BeginUpdate(const QModelIndex& node);
    void EndUpdate(const QModelIndex& node);
    // The whole tree's bracket: one sort of everything at its end.
    void BeginUpdate();
    void EndUpdate();
    void SortNode(const QModelIndex& node);
    // How often children were sorted (for tests of the brackets).
    int SortCount() const { return sorts_; }

private:
    struct Node {
        QString text;
        QVariant value;
        int image = -1;
        bool indicator = false;
        bool editable = false;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };
    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(Node* node) const;
    int rowOf(Node* node) const;
    void changed(Node* node);
    void sortAll(Node* node);
    void sortChildren(Node* node);

    Node root_;
    std::vector<Node*> inUpdate_;
    int updateCount_ = 0;
    int sorts_ = 0;
};

}  // namespace pennwick
