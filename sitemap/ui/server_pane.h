// The server pane: the server's identities, their document mappings and the
// folders below them, with the commands that edit the document map, make
// documents and folders, and start the administration and statistics tools.
#pragma once

#include <QDialog>
#include <QStandardItemModel>
#include <QTreeView>
#include <functional>
#include <memory>

#include "sitemap/core/server_nodes.h"
#include "sitemap/ui/store_jobs.h"

class QLabel;
class QLineEdit;

namespace lorvish {

class Mapper;
class LinkActions;

class ServerPane : public QTreeView {
    Q_OBJECT
public:
    enum Kind { kRoot, kServer, kMapping, kFolder, kPlaceholder };
    static constexpr int KindRole = Qt::UserRole + 1;

    ServerPane(Mapper& app, LinkActions& actions, QWidget* parent = nullptr);
    ~ServerPane() override;
    QStandardItemModel& model() { return model_; }
    // Reads the tree again on a thread of its own; false while a read or the
    // link tree's worker is busy. Past `storeLimit` seconds the person is
    // asked whether to wait on; Escape in the window ends the wait.
    bool Refresh();
    bool filling() const { return jobs_->busy(); }
    // Ends a wait on the store: the pane shows that the tree was not read,
    // and the read left behind is dropped when it ends.
    void EndWait();
    // The read was given up: the pane shows no tree.
    bool unread() const { return unread_; }
    static constexpr int kStoreLimit = StoreJobs::kLimit;
    int storeLimit = kStoreLimit;

    QStandardItem* selected() const;
    QString itemUrl(QStandardItem* item) const;
    QString itemUrlPath(QStandardItem* item) const;
    QString itemFolder(QStandardItem* item) const;
    QString itemHost(QStandardItem* item) const;
    // Opens a new link tree at a URL (the frame's).
    std::function<void(const std::string&)> openTree;

    // The commands, on the selected item.
    void NewDocumentMapping();
    void ChangePath();
    void DeleteMapping();
    void NewDocument();
    void NewFolder();
    void DeleteFolder();
    void OpenFolder(bool explore);
    void RunAdmin(const QString& mode);  // "", "-a", "-p", "-n"
    void Activity();

signals:
    // The read ended: the tree, or that it was not read, is shown.
    void filled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void build(const ServerTree& tree, const QString& keep);
    void addPlaceholder(QStandardItem* item, const QString& folder);
    void onExpanded(const QModelIndex& index);
    void onCollapsed(const QModelIndex& index);
    QStandardItem* serverOf(QStandardItem* item) const;
    std::string valueName(QStandardItem* mapping) const;
    bool folderThere(const QString& folder);
    void editNew(const QString& path);

    Mapper& app_;
    LinkActions& actions_;
    QStandardItemModel model_;
    ServerTree tree_;
    bool unread_ = false;
    StoreJobs* jobs_;
};

class NewMappingDialog : public QDialog {
    Q_OBJECT
public:
    NewMappingDialog(const QString& serverLabel, QWidget* parent = nullptr);
    void accept() override;
    QString urlPath() const { return urlPath_; }
    QString folder() const { return folder_; }

private:
    QString base_, urlPath_, folder_;
    QLineEdit *path_, *dir_;
    QLabel* shown_;
};

class NewItemDialog : public QDialog {
    Q_OBJECT
public:
    NewItemDialog(bool document, const QString& caption, const QString& prompt, const QString& baseUrl,
                  QWidget* parent = nullptr);
    void accept() override;
    QString name() const;

private:
    bool document_;
    QString base_;
    QLineEdit* name_;
    QLabel* shown_;
};

}  // namespace lorvish
