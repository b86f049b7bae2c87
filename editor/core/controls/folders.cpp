/*
 * Lists mounted drives in a combo box and shows one folder's ancestors and sub-folders in a list
 * view. Opening a row sends its path through TqvDirList::SetDirectory() to the model, which shows
 * the ancestors at once and starts SubFolders() on a worker thread. When the worker ends, listed()
 * adds the sub-folders, unless another folder has been set meanwhile. The drive box and the folder
 * list are not connected here; each reports changes by its own signal.
 */
#include "editor/core/controls/folders.h"

#include "editor/core/core/network_drives.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace pennwick {

namespace {

// Kernel and service file systems that hold no files of the user's.
bool PseudoFileSystem(const QByteArray& type) {
    static const QSet<QByteArray> kinds = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore", "bpf", "tracefs",
        "debugfs", "mqueue", "hugetlbfs", "fusectl", "configfs", "binfmt_misc", "autofs", "efivarfs",
        "rpc_pipefs", "nsfs", "ramfs", "squashfs", "selinuxfs",
        // The desktop's network shares are drives each, not one folder of them.
        "fuse.gvfsd-fuse"};
    return kinds.contains(type);
}

bool SystemFolder(const QString& root) {
    // The slash is added before the prefix test so that a folder such as "/device" is not taken
    // for part of "/dev".
    for (const char* top : {"/proc", "/sys", "/dev", "/run"})
        if (root == QLatin1String(top) || root.startsWith(QLatin1String(top) + QLatin1Char('/'))) return true;
    return false;
}

bool HiddenName(const QString& name) { return name.startsWith(QLatin1Char('.')); }

// Runs on a worker thread and touches no model or widget. The folder is returned with its names so
// that listed() can tell which request the result answers.
FolderListing SubFolders(const QString& folder) {
    FolderListing listing{folder, {}};
    QStringList& names = listing.names;
    for (const QFileInfo& fi : QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort))
        if (!HiddenName(fi.fileName())) names << fi.fileName();
    // Names from the file system sort byte-wise, as they compare.
    std::sort(names.begin(), names.end());
    return listing;
}

QString ChildPath(const QString& folder, const QString& name) {
    // The root already ends in a slash: "/" and "usr" give "/usr", not "//usr".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Indents each row by its depth.
class FolderDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Each level moves the row 12 pixels to the right, so a folder at level 3 starts at 36.
        option->rect.adjust(index.data(FolderListModel::LevelRole).toInt() * 12, 0, 0, 0);
    }
};

}  // namespace

QStringList MountedDrives() {
    QStringList roots;
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        const QString root = s.rootPath();
        if (!s.isValid() || !s.isReady() || PseudoFileSystem(s.fileSystemType()) || SystemFolder(root))
            continue;
        // Containers bind single files (resolv.conf, hosts) as mounts.
        if (!QFileInfo(root).isDir() || roots.contains(root)) continue;
        // A root mounted more than once is listed once, because of the test above.
        roots << root;
    }
    std::sort(roots.begin(), roots.end());
    // The loop may have filtered out "/", for example when it is a squashfs. It is put back
    // because DriveOfPath() relies on it to find a drive for every absolute path.
    if (!roots.contains(QStringLiteral("/"))) roots.prepend(QStringLiteral("/"));
    // The connected network shares follow, where their files are local files.
    for (const NetworkShare& share : MountedShares())
        if (!share.path.isEmpty() && !roots.contains(share.path) && QFileInfo(share.path).isDir())
            roots << share.path;
    return roots;
}

QString DriveOfPath(const QStringList& drives, const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QString best;
    for (const QString& d : drives) {
        // The added slash keeps the match to whole folder names: with drives "/" and "/home",
        // "/home/docs" belongs to "/home" but "/homework" to "/".
        const bool holds = d == QLatin1String("/") || clean == d || clean.startsWith(d + QLatin1Char('/'));
        // The drive "/" matches anything, so the path is also checked for a leading slash; a
        // relative path gets an empty result.
        if (holds && clean.startsWith(QLatin1Char('/')) && d.size() > best.size()) best = d;
    }
    return best;
}

// ---- drive box ----

TqvDriveCombo::TqvDriveCombo(QWidget* parent) : QComboBox(parent), lister_(MountedDrives) {
    setObjectName(QStringLiteral("DriveComboBox1"));
    setAccessibleName(QStringLiteral("Drive"));
    fill();
    connect(this, &QComboBox::currentIndexChanged, this, [this](int) { emit DriveChanged(Drive()); });
}

void TqvDriveCombo::SetDriveLister(std::function<QStringList()> lister) {
    lister_ = std::move(lister);
    RefreshDrives();
}

void TqvDriveCombo::fill() {
    // Clearing and adding items moves the current index, which would emit DriveChanged for passing
    // states. RefreshDrives() compares the drives itself afterwards.
    const QSignalBlocker quiet(this);
    clear();
    const QIcon disk = style()->standardIcon(QStyle::SP_DriveHDIcon);
    const QIcon net = style()->standardIcon(QStyle::SP_DriveNetIcon);
    const QList<NetworkShare> shares = MountedShares();
    for (const QString& root : lister_()) {
        // A share goes by the desktop's name for it, its folder being long.
        const NetworkShare* share = ShareOfPath(shares, root);
        if (share && share->path == root) {
            // The root is kept as the item's data, so Drive() returns a path even where the text
            // is a share's name.
            addItem(net, share->name, root);
            setItemData(count() - 1, root, Qt::ToolTipRole);
        } else {
            addItem(disk, root, root);
        }
    }
}

QString TqvDriveCombo::Drive() const { return currentData().toString(); }

bool TqvDriveCombo::SetDrive(const QString& path) {
    QStringList roots;
    for (int i = 0; i < count(); ++i) roots << itemData(i).toString();
    const QString root = DriveOfPath(roots, path);
    if (root.isEmpty()) return false;
    // The roots were gathered row by row, so a position in that list is also a row of the box.
    // DriveChanged follows only if the row changes.
    setCurrentIndex(static_cast<int>(roots.indexOf(root)));
    return true;
}

void TqvDriveCombo::RefreshDrives() {
    const QString before = Drive();
    fill();
    int at = findData(before);
    // With "/", "/data" and "/mnt/usb" listed, losing "/mnt/usb" selects "/data". A single entry
    // is selected itself, and an empty list selects nothing.
    if (at < 0) at = count() > 1 ? 1 : 0;
    {
        const QSignalBlocker quiet(this);
        setCurrentIndex(count() ? at : -1);
    }
    if (Drive() != before) emit DriveChanged(Drive());
}

// ---- folder list ----

FolderListModel::FolderListModel(QObject* parent) : QAbstractListModel(parent) {
    connect(&watcher_, &QFutureWatcher<FolderListing>::finished, this, &FolderListModel::listed);
}

// Blocks until a listing that is still running has ended.
FolderListModel::~FolderListModel() { watcher_.waitForFinished(); }

void FolderListModel::SetDirectory(const QString& folder) {
    // Makes a relative path absolute and resolves "..", so that listed() and TqvDirList can
    // compare folders as plain strings.
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    beginResetModel();
    directory_ = clean;
    rows_.clear();
    QString path = QStringLiteral("/");
    // Splitting skips the empty part before the first slash, so the root row is added by hand.
    // "/usr/share" gives "/", "/usr" and "/usr/share" at levels 0, 1 and 2.
    rows_.push_back({path, path, 0, true});
    int level = 1;
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        path = ChildPath(path, part);
        rows_.push_back({path, part, level++, true});
    }
    endResetModel();
    // The watcher now follows the new listing only; an earlier one may still run, but its end is
    // no longer reported.
    watcher_.setFuture(QtConcurrent::run(SubFolders, clean));
}

void FolderListModel::listed() {
    // A newer folder replaced the one this list belongs to.
    const FolderListing listing = watcher_.result();
    if (listing.folder != directory_) return;
    const QStringList& names = listing.names;
    // The last row is still the folder itself here, so its sub-folders go one level deeper.
    const int level = rows_.isEmpty() ? 0 : rows_.back().level + 1;
    if (!names.isEmpty()) {
        // The last row number is inclusive: two names after three rows are rows 3 to 4. An empty
        // list would give an end before the start, hence the test above.
        beginInsertRows({}, static_cast<int>(rows_.size()),
                        static_cast<int>(rows_.size() + names.size() - 1));
        for (const QString& n : names) rows_.push_back({ChildPath(directory_, n), n, level, false});
        endInsertRows();
    }
    // Sent for a folder without sub-folders too, so a listener learns that reading is over.
    emit Listed();
}

int FolderListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so any valid parent has zero rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant FolderListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const Row& r = rows_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return r.name;
        case Qt::ToolTipRole:
        case PathRole:
            return r.path;
        case LevelRole:
            return r.level;
        case OpenRole:
            return r.open;
        case Qt::DecorationRole:
            return QApplication::style()->standardIcon(r.open ? QStyle::SP_DirOpenIcon
                                                              : QStyle::SP_DirClosedIcon);
        default:
            return {};
    }
}

TqvDirList::TqvDirList(QWidget* parent) : QListView(parent), model_(new FolderListModel(this)) {
    setObjectName(QStringLiteral("DirectoryListBox1"));
    setAccessibleName(QStringLiteral("Folders"));
    setModel(model_);
    setItemDelegate(new FolderDelegate(this));
    setEditTriggers(NoEditTriggers);
    connect(this, &QListView::activated, this, &TqvDirList::open);
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        // Where the platform also activates on a single click, both signals arrive; open() ignores
        // the second if its row's folder is already shown.
        if (singleClick_) open(index);
    });
}

void TqvDirList::SetDirectory(const QString& folder) {
    const QString before = model_->Directory();
    model_->SetDirectory(folder);
    // The sub-folders are added later from the event loop, so the last row is now the folder
    // itself.
    const QModelIndex current = model_->index(model_->rowCount() - 1);
    setCurrentIndex(current);
    // Setting the same folder again reads it anew but emits no signal.
    if (model_->Directory() != before) emit DirectoryChanged(model_->Directory());
}

void TqvDirList::open(const QModelIndex& index) {
    if (!index.isValid()) return;
    // The path is copied out first, since SetDirectory() resets the model and the index is then no
    // longer valid.
    const QString path = index.data(FolderListModel::PathRole).toString();
    if (path != model_->Directory()) SetDirectory(path);
}

}  // namespace pennwick
