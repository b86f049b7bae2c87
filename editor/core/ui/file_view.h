// TqvFileView: the editor's file list, a report of files with a kind icon
// and the columns Name, Type, Size, Description, Created and Modified. Its
// rows are read by a worker thread, one at a time, while the window stays
// usable.
#pragma once

#include "editor/core/core/file_info.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QPointer>
#include <QTreeView>

class QLabel;

namespace pennwick {

class FileViewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The row's kind icon number.
    static constexpr int IconRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;

    void Clear();
    void Append(const FileViewRow& row);
    void Replace(int row, const FileViewRow& content);
    void Sort(int code);
    const FileViewRow& Row(int row) const { return rows_[row]; }
    int Find(const QString& caption) const;
    void RenameRow(int row, const QString& path, const QString& caption);
    // Whether a row's caption may be edited in place (a rename).
    void SetCaptionsEditable(bool on) { captionsEditable_ = on; }

private:
    QList<FileViewRow> rows_;
    bool captionsEditable_ = false;
    QIcon icons_[kFileIconCount];
};

class TqvFileView : public QTreeView {
    Q_OBJECT
public:
    explicit TqvFileView(QWidget* parent = nullptr);
    ~TqvFileView() override;

    bool FullRowSelect = false;
    QString IgnorePrefix;
    bool ShowFullPath = false;
    bool ListOnlyFileNames() const { return namesOnly_; }
    void SetListOnlyFileNames(bool on);

    void CreateColumns();
    void LoadFiles(QStringList files);
    void AddFile(const QString& path);
    void RefreshItem(int row);
    void StopScan();
    void ClearFiles();
    QString ItemPath(int row) const;
    int RowCount() const;
    // The row of that caption, or -1.
    int FindCaption(const QString& caption) const;
    void ColumnClick(int column);
    bool Scanning() const { return scanning_; }
    FileViewModel* Model() const { return model_; }
    QLabel* ProgressLabel() const { return progress_; }
    // The selected rows, in list order.
    QList<int> SelectedRows() const;
    void SelectRow(int row);

signals:
    void scanCompleted(pennwick::TqvFileView* sender);

private:
    void endWorker();

    FileViewModel* model_ = nullptr;
    QLabel* progress_ = nullptr;
    QPointer<FileViewWorker> worker_;
    QObject* sink_ = nullptr;  // receives the worker's steps; deleting it cuts them off
    bool scanning_ = false;
    bool namesOnly_ = false;
    bool progressShown_ = false;
    int sortToggle_ = 0;
};

}  // namespace pennwick
