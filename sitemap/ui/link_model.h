// The link tree as a model: one item per link node, shown as its parent's
// row is expanded. What a row shows is copied from its node when the row is
// made or updated, never read from the node while it paints, since the
// worker may be growing the tree meanwhile.
#pragma once

#include <QAbstractItemModel>
#include <QIcon>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sitemap/core/node.h"

namespace lorvish {

enum DisplayMode : int { kHyperlink = 0, kFileName, kTitle, kLabel, kUrl };

// The text of a node that a mode shows; "[none]" for a missing or empty one.
QString DisplayText(const CNode& node, int mode);

struct StatusEntry {
    const char* icon;
    int bitmap;
};
// The status icons of a set of flags, in drawing order: one per group, the
// first flag of the group that is set.
std::vector<StatusEntry> StatusEntries(std::uint32_t flags);
const char* KindIconName(int kind);
int KindBitmap(int kind);
// The program's icon of that name (kinds, states, boxes).
QIcon NamedIcon(const QString& name);

struct OutlineItem {
    QString text;
    int level = 0;
    std::uint16_t mask = 0;  // bit L: a line continues at level L
    int siblingState = 2;    // 0 the root row, 1 a shown sibling follows, 2 the last one
    bool expandable = false;
    bool expanded = false;
    int kind = kUnknown;
    std::uint32_t flags = 0;
    QString status;  // the link's status text: why it is broken or unchecked
    CNode* node = nullptr;
    OutlineItem* parent = nullptr;
    int row = -1;                    // its place among its parent's rows; -1 when not shown
    std::vector<OutlineItem*> rows;  // the shown children
};

class LinkTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        LevelRole = Qt::UserRole + 1,
        MaskRole,
        SiblingStateRole,
        ExpandableRole,
        ExpandedRole,
        FlagsRole,
        StatusIconsRole,  // QStringList of icon names
        KindRole,
    };

    explicit LinkTreeModel(QObject* parent = nullptr);
    ~LinkTreeModel() override;

    // The root row; the model does not own the node.
    void setRoot(CNode* node);
    OutlineItem* rootItem() const { return root_; }
    int displayMode() const { return mode_; }
    void setDisplayMode(int mode);

    OutlineItem* itemOf(const QModelIndex& index) const;
    QModelIndex indexOf(const OutlineItem* item) const;

    OutlineItem* NewItem(int level, int siblingState, std::uint16_t parentMask, CNode* node);
    void UpdateItem(OutlineItem* item, int level, int siblingState, std::uint16_t parentMask, CNode* node);
    // Shows `children` under `parent` as one block of rows from row `at` on.
    void InsertRows(OutlineItem* parent, int at, const std::vector<OutlineItem*>& children);
    // Removes the shown rows below `item`, keeping their items.
    void Collapse(OutlineItem* item);
    // The item's state changed (expanded, expandable, text).
    void changed(OutlineItem* item);
    // Every shown row's text and state from its node again.
    void RefreshTexts();
    // The item made for a node, or null.
    OutlineItem* itemFor(const CNode* node) const;
    // Forgets the items of the nodes below `node`, before they are freed.
    void forgetBelow(const CNode* node);

    // The shown rows from the top, as the outline lists them.
    std::vector<OutlineItem*> rows() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    void fill(OutlineItem* item, int level, int siblingState, std::uint16_t parentMask, CNode* node);
    void removeRows(OutlineItem* item);

    // By node rather than through the node's own field: the nodes of the
    // startup tree outlive this model.
    std::unordered_map<const CNode*, std::unique_ptr<OutlineItem>> items_;
    OutlineItem* root_ = nullptr;
    int mode_ = kHyperlink;
};

}  // namespace lorvish
