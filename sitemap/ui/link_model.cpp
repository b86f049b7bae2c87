/*
 * Feeds a Qt view the link tree as single-column rows, and turns kinds and flags into icon names
 * and node fields into texts. Items live in a map keyed by node, while their parent, row and rows
 * fields describe what is shown at the moment. An item is first made or refilled from its node and
 * then handed to InsertRows as part of a block; taking rows away leaves the items in the map, so a
 * later expansion can reuse them. The indexes given to the view carry raw item pointers, so rows
 * must be removed, or the model reset, before their items are erased.
 */
#include "sitemap/ui/link_model.h"

#include <QHash>
#include <algorithm>

// The pictures live in this static library: they are registered on first use.
static void initLorvishResources() { Q_INIT_RESOURCE(lorvish); }

namespace lorvish {

namespace {

// The icon's resource name and the bitmap number of one kind; the kind itself is the entry's
// position in the table.
struct KindEntry {
    const char* icon;
    int bitmap;
};
// Order matters, since the kind is the index: entries 0 to 20 serve the kinds of those values, and
// entry 21 is the fallback.
constexpr KindEntry kKinds[] = {
    {"HTML_ICON", 183},      {"GIF_ICON", 187},     {"CGI_ICON", 188},      {"AUDIO_ICON", 194},
    {"VIDEO_ICON", 195},     {"BINARY_ICON", 233},  {"TEXT_ICON", 186},     {"MAILTO_ICON", 191},
    {"TELNET_ICON", 193},    {"SR_ICON", 189},      {"IMAGEMAP_ICON", 190}, {"STATS_ICON", 196},
    {"ZEROSTATS_ICON", 198}, {"CYCLEA_ICON", 199},  {"CYCLEE_ICON", 200},   {"CYCLEAE_ICON", 201},
    {"DIRECTORY_ICON", 197}, {"FTP_ICON", 203},     {"GOPHER_ICON", 202},   {"NEWS_ICON", 204},
    {"DLL_ICON", 205},       {"UNKNOWN_ICON", 192},
};

// Out-of-range kinds, negative ones included, land on entry 21: kind 20 gives DLL_ICON, while 21
// and -1 both give UNKNOWN_ICON. Adding a kind means adding its row before the last one and
// raising both numbers here.
const KindEntry& kindEntry(int kind) { return kKinds[kind >= 0 && kind <= 20 ? kind : 21]; }

// A flag and the icon it calls for. Its position within its list is its priority.
struct Group {
    std::uint32_t flag;
    StatusEntry entry;
};
// One list per group; the first flag set wins.
const std::vector<std::vector<Group>> kGroups = {
    {{kExternal, {"EXTERNAL_ICON", 206}}},
    {{kVirtual, {"VIRTUAL_ICON", 207}}},
    {{kServerImageMap, {"ISMAP_ICON", 208}}},
    {{kNotVerified, {"NOTVER_ICON", 209}},
     {kError, {"BROKEN_ICON", 210}},
     {kForbidden, {"ACCESS_FORBIDDEN", 211}},
     {kAuthRequired, {"ACCESS_AUTH_REQ", 212}}},
    {{kEmbedded, {"INLINED_ICON", 214}},
     {kAreaLink, {"CSIM_ICON", 237}},
     {kFrame, {"FRAME_ICON", 238}},
     {kBackground, {"BACKGND_ICON", 239}}},
    {{kAccessControlled, {"ACCESS_CONTROL", 213}}},
    {{kSigned, {"PEN_ICON", 220}}},
    {{kEncrypted, {"KEY_ICON", 221}}},
};

QString fromText(const std::string& s) { return QString::fromStdString(s); }

// Why a link is broken or unchecked, for the row's tip.
QString statusOf(const CNode& node) {
    return node.statusText().empty() ? QString() : fromText(node.statusText());
}

}  // namespace

// An unset title or label is turned into an empty string first, so missing and empty values both
// end as the placeholder. A mode outside the listed cases shows the link text, just as kHyperlink
// does.
QString DisplayText(const CNode& node, int mode) {
    std::string text;
    switch (mode) {
        case kFileName:
            text = node.localFile();
            break;
        case kTitle:
            text = node.title().value_or("");
            break;
        case kLabel:
            text = node.label().value_or("");
            break;
        case kUrl:
            text = node.url();
            break;
        default:
            text = node.linkText();
            break;
    }
    return text.empty() ? QStringLiteral("[none]") : fromText(text);
}

// With kNotVerified, kError and kSigned set, the result is NOTVER_ICON followed by PEN_ICON: the
// fourth group stops at its first match, so BROKEN_ICON is left out.
std::vector<StatusEntry> StatusEntries(std::uint32_t flags) {
    std::vector<StatusEntry> out;
    for (const auto& group : kGroups)
        for (const Group& g : group)
            if (flags & g.flag) {
                out.push_back(g.entry);
                // Leaves the inner loop alone, so the later groups are still looked at.
                break;
            }
    return out;
}

const char* KindIconName(int kind) { return kindEntry(kind).icon; }
int KindBitmap(int kind) { return kindEntry(kind).bitmap; }

// The cache has no lock, so calls must stay on the window's thread.
QIcon NamedIcon(const QString& name) {
    // Loaded once for the run.
    static QHash<QString, QIcon> icons;
    // The static initializer makes the registration happen once, and before the first ":/lorvish/"
    // path below is opened. Q_INIT_RESOURCE cannot be used inside a namespace, hence the wrapper
    // at the top.
    static const bool registered = (initLorvishResources(), true);
    (void)registered;
    auto it = icons.find(name);
    if (it == icons.end()) it = icons.insert(name, QIcon(QStringLiteral(":/lorvish/%1.png").arg(name)));
    return *it;
}

LinkTreeModel::LinkTreeModel(QObject* parent) : QAbstractItemModel(parent) {}
LinkTreeModel::~LinkTreeModel() = default;

// Clearing the map frees the items, so pointers to them held elsewhere are dead after this call.
// The reset brackets make the view drop the indexes that carry such pointers. A null node leaves
// an empty model.
void LinkTreeModel::setRoot(CNode* node) {
    beginResetModel();
    items_.clear();
    root_ = node ? NewItem(0, 0, 0, node) : nullptr;
    endResetModel();
}

void LinkTreeModel::setDisplayMode(int mode) {
    mode_ = mode;
    RefreshTexts();
}

// Leaves expanded, parent, row and rows untouched, so an item refilled in place keeps its position
// and its shown children.
void LinkTreeModel::fill(OutlineItem* item, int level, int siblingState, std::uint16_t parentMask,
                         CNode* node) {
    item->level = level;
    item->siblingState = siblingState;
    // At level 2 with a parent mask of 2, a child with a following sibling gets 2 | 4 = 6, so rows
    // below it continue lines at levels 1 and 2; the last child keeps 2. The & 15 keeps the shift
    // within the 16-bit mask.
    item->mask =
        siblingState == 1 ? static_cast<std::uint16_t>(parentMask | (1u << (level & 15))) : parentMask;
    item->node = node;
    item->text = DisplayText(*node, mode_);
    item->kind = node->kind();
    item->flags = node->flags();
    item->status = statusOf(*node);
    item->expandable = node->firstChild() != nullptr;
}

// Replaces an item already held for the node, which invalidates pointers to the old one; ask
// itemFor first when there may be one. The new item has no index until InsertRows places it.
OutlineItem* LinkTreeModel::NewItem(int level, int siblingState, std::uint16_t parentMask, CNode* node) {
    auto& slot = items_[node];
    slot = std::make_unique<OutlineItem>();
    fill(slot.get(), level, siblingState, parentMask, node);
    return slot.get();
}

void LinkTreeModel::UpdateItem(OutlineItem* item, int level, int siblingState, std::uint16_t parentMask,
                               CNode* node) {
    fill(item, level, siblingState, parentMask, node);
    changed(item);
}

OutlineItem* LinkTreeModel::itemFor(const CNode* node) const {
    const auto it = items_.find(node);
    return it == items_.end() ? nullptr : it->second.get();
}

// Goes depth first, because a node's children must be visited while its own entry is being
// dropped. The nodes must still be alive, and their rows already removed, or a parent's list would
// keep dangling pointers.
void LinkTreeModel::forgetBelow(const CNode* node) {
    for (const CNode* k = node->firstChild(); k; k = k->nextSibling()) {
        forgetBelow(k);
        items_.erase(k);
    }
}

void LinkTreeModel::InsertRows(OutlineItem* parent, int at, const std::vector<OutlineItem*>& children) {
    if (children.empty()) return;
    auto& rows = parent->rows;
    at = std::clamp(at, 0, static_cast<int>(rows.size()));
    // Qt wants the inclusive range before the change: three children at row 2 announce rows 2 to
    // 4.
    beginInsertRows(indexOf(parent), at, at + static_cast<int>(children.size()) - 1);
    for (OutlineItem* child : children) child->parent = parent;
    rows.insert(rows.begin() + at, children.begin(), children.end());
    // Rows pushed down by the block need new numbers too, and before endInsertRows, since indexOf
    // rejects an item whose number does not match its place.
    for (int i = at; i < static_cast<int>(rows.size()); ++i) rows[i]->row = i;
    endInsertRows();
}

void LinkTreeModel::removeRows(OutlineItem* item) {
    if (item->rows.empty()) return;
    for (OutlineItem* row : item->rows) {
        // Deeper rows go first, while indexOf can still find this row; once its number is -1 they
        // could not be announced under it.
        removeRows(row);
        row->expanded = false;
        row->row = -1;
    }
    beginRemoveRows(indexOf(item), 0, static_cast<int>(item->rows.size()) - 1);
    item->rows.clear();
    endRemoveRows();
}

void LinkTreeModel::Collapse(OutlineItem* item) {
    removeRows(item);
    // Worked out again because a finished expansion cleared it; without this the row would lose
    // its box.
    item->expandable = item->node && item->node->firstChild() != nullptr;
    item->expanded = false;
    changed(item);
}

void LinkTreeModel::changed(OutlineItem* item) {
    const QModelIndex i = indexOf(item);
    if (i.isValid()) emit dataChanged(i, i);
}

void LinkTreeModel::RefreshTexts() {
    for (OutlineItem* item : rows()) {
        item->text = DisplayText(*item->node, mode_);
        item->flags = item->node->flags();
        item->kind = item->node->kind();
        item->status = statusOf(*item->node);
    }
    // One signal for the whole tree makes the view lay out its rows again, as the texts may have
    // changed width.
    if (root_) emit layoutChanged();
}

std::vector<OutlineItem*> LinkTreeModel::rows() const {
    std::vector<OutlineItem*> out;
    std::vector<OutlineItem*> stack;
    if (root_) stack.push_back(root_);
    while (!stack.empty()) {
        OutlineItem* item = stack.back();
        stack.pop_back();
        out.push_back(item);
        // Pushed in reverse so that the first child is popped first: a root A with children B and
        // C, and D below B, gives A, B, D, C.
        for (auto it = item->rows.rbegin(); it != item->rows.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

OutlineItem* LinkTreeModel::itemOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<OutlineItem*>(index.internalPointer()) : nullptr;
}

// An item that is not shown yields an invalid index, which callers such as changed() take as
// nothing to announce.
QModelIndex LinkTreeModel::indexOf(const OutlineItem* item) const {
    if (!item) return {};
    if (!item->parent)
        return item == root_ ? createIndex(0, 0, const_cast<OutlineItem*>(item)) : QModelIndex();
    const auto& rows = item->parent->rows;
    // Kept by each insertion and removal, so that a long list is not searched.
    if (item->row < 0 || item->row >= static_cast<int>(rows.size()) || rows[item->row] != item) return {};
    return createIndex(item->row, 0, const_cast<OutlineItem*>(item));
}

QModelIndex LinkTreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    if (!parent.isValid()) return row == 0 && root_ ? createIndex(0, 0, root_) : QModelIndex();
    OutlineItem* p = itemOf(parent);
    if (row >= static_cast<int>(p->rows.size())) return {};
    return createIndex(row, 0, p->rows[row]);
}

QModelIndex LinkTreeModel::parent(const QModelIndex& child) const {
    OutlineItem* item = itemOf(child);
    return item ? indexOf(item->parent) : QModelIndex();
}

int LinkTreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return root_ ? 1 : 0;
    return static_cast<int>(itemOf(parent)->rows.size());
}

int LinkTreeModel::columnCount(const QModelIndex&) const { return 1; }

// Answers true for an expandable item without rows, so the view draws a box before the children's
// items exist; rowCount stays 0 until they are inserted.
bool LinkTreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return root_ != nullptr;
    const OutlineItem* item = itemOf(parent);
    return !item->rows.empty() || item->expandable;
}

Qt::ItemFlags LinkTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QVariant LinkTreeModel::data(const QModelIndex& index, int role) const {
    const OutlineItem* item = itemOf(index);
    if (!item) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return item->text.isEmpty() ? QStringLiteral(" ") : item->text;
        case Qt::DecorationRole:
            return NamedIcon(QString::fromLatin1(KindIconName(item->kind)));
        case Qt::ToolTipRole:
        case Qt::StatusTipRole:
        case Qt::AccessibleDescriptionRole:
            return item->status.isEmpty() ? QVariant() : QVariant(item->status);
        case LevelRole:
            return item->level;
        case MaskRole:
            return item->mask;
        case SiblingStateRole:
            return item->siblingState;
        case ExpandableRole:
            return item->expandable;
        case ExpandedRole:
            return item->expanded;
        case FlagsRole:
            return item->flags;
        case KindRole:
            return item->kind;
        case StatusIconsRole: {
            QStringList names;
            for (const StatusEntry& e : StatusEntries(item->flags)) names << QString::fromLatin1(e.icon);
            return names;
        }
        default:
            return {};
    }
}

}  // namespace lorvish
