// The file pane's drive box and folder list. A "drive" is the root folder of
// a mounted real file system or a connected network share; the folder list
// shows the current folder's ancestors and its sub-folders, the latter read
// on a worker.
#pragma once

#include <QAbstractListModel>
#include <QComboBox>
#include <QFutureWatcher>
#include <QListView>
#include <QStringList>

#include <functional>

namespace pennwick {

// The root folders of the mounted real file systems, "/" first, then the
// local folders of the connected network shares.
QStringList MountedDrives();
// The root of the drive (of DRIVES) that holds PATH: the longest one that is
// PATH or one of its ancestors; empty when none does.
QString DriveOfPath(const QStringList& drives, const QString& path);

class TqvDriveCombo : public QComboBox {
    Q_OBJECT
public:
    explicit TqvDriveCombo(QWidget* parent = nullptr);
    // Where the list of drives comes from (tests give their own).
    void SetDriveLister(std::function<QStringList()> lister);
    // The selected drive's root folder.
    QString Drive() const;
    // Selects the drive holding PATH; false (and no change) when none does.
    bool SetDrive(const QString& path);
    // Rebuilds the list and selects the drive selected before, or the second
    // entry when that drive is gone.
    void RefreshDrives();

signals:
    void DriveChanged(const QString& root);

private:
    void fill();
    std::function<QStringList()> lister_;
};

struct FolderListing {
    QString folder;
    QStringList names;
};

// The rows of a folder list: each ancestor of the folder from "/", the folder
// itself, then its sub-folders, sorted.
class FolderListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { PathRole = Qt::UserRole + 1, LevelRole, OpenRole };
    explicit FolderListModel(QObject* parent = nullptr);
    ~FolderListModel() override;

    QString Directory() const { return directory_; }
    // Shows FOLDER at once and reads its sub-folders in the background.
    void SetDirectory(const QString& folder);
    // Whether the sub-folders are still being read.
    bool Loading() const { return watcher_.isRunning(); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void Listed();

private:
    struct Row {
        QString path;
        QString name;
        int level = 0;
        bool open = false;
    };
    void listed();
    QString directory_;
    QList<Row> rows_;
    QFutureWatcher<FolderListing> watcher_;
};

class TqvDirList : public QListView {
    Q_OBJECT
public:
    explicit TqvDirList(QWidget* parent = nullptr);
    bool SingleClickOpensFolders() const { return singleClick_; }
    void SetSingleClickOpensFolders(bool on) { singleClick_ = on; }
    QString Directory() const { return model_->Directory(); }
    void SetDirectory(const QString& folder);
    FolderListModel* Model() const { return model_; }

signals:
    void DirectoryChanged(const QString& folder);

private:
    void open(const QModelIndex& index);
    FolderListModel* model_;
    bool singleClick_ = false;
};

}  // namespace pennwick
