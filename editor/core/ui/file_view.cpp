/*
 * Shows files in a six-column list, added one at a time or read by a background thread. The model
 * holds the rows and the view drives it, so all changes to the list happen in the GUI thread. The
 * worker's signals arrive through a receiver object by blocking connections: the worker waits
 * until each row has been taken in. Ending a scan early depends on this, since deleting the
 * receiver releases a waiting worker. Loading again while a scan runs first ends the old one.
 */
#include "editor/core/ui/file_view.h"

#include "editor/core/ui/file_commands.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPainter>

#include <algorithm>

namespace pennwick {

namespace {

const char* const kColumns[] = {"Name", "Type", "Size", "Description", "Created", "Modified"};
const int kCreatedWidths[] = {128, 50, 50, 150, 140, 140};
// Used when the list leaves names-only mode; the last two columns come back at 150 rather than
// 140.
const int kRestoredWidths[] = {128, 50, 50, 150, 150, 150};

// A page with the kind's colour and letter.
QIcon kindIcon(int index) {
    struct Look {
        QColor color;
        const char* letter;
    };
    // A row's icon number indexes this table without a check, so it must lie below kFileIconCount.
    static const Look kLooks[kFileIconCount] = {
        {QColor(0x1f, 0x5f, 0xbf), "H"}, {QColor(0x2e, 0x8b, 0x57), "I"}, {QColor(0x8b, 0x45, 0x13), "C"},
        {QColor(0x80, 0x00, 0x80), "S"}, {QColor(0xb8, 0x86, 0x0b), "A"}, {QColor(0x70, 0x70, 0x70), "?"},
        {QColor(0xc0, 0x00, 0x00), "X"}, {QColor(0x00, 0x80, 0x80), "L"}, {QColor(0x00, 0x40, 0x80), "W"},
        {QColor(0x8b, 0x00, 0x8b), "P"}, {QColor(0x55, 0x6b, 0x2f), "T"}, {QColor(0xd2, 0x69, 0x1e), "J"}};
    // A pixmap belongs to the GUI thread. Rows therefore carry only an icon number, and the
    // picture is drawn when the view asks for it.
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setPen(kLooks[index].color.darker());
    painter.setBrush(Qt::white);
    painter.drawRect(2, 0, 11, 15);
    QFont f = painter.font();
    f.setPixelSize(10);
    f.setBold(true);
    painter.setFont(f);
    painter.setPen(kLooks[index].color);
    painter.drawText(QRect(2, 1, 12, 15), Qt::AlignCenter, QString::fromLatin1(kLooks[index].letter));
    return QIcon(p);
}

}  // namespace

int FileViewModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : int(rows_.size());
}

int FileViewModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant FileViewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size()) return {};
    const FileViewRow& r = rows_[index.row()];
    const int c = index.column();
    // details holds columns 1 to 5, hence the shift by one: Size is column 2 and entry 1. value()
    // gives an empty entry where a row has fewer details.
    if (role == Qt::DisplayRole || role == Qt::EditRole) return c == 0 ? r.caption : r.details.value(c - 1);
    if (role == Qt::DecorationRole && c == 0) {
        // Each kind's icon is drawn once and then shared by its rows. data() is const, so filling
        // this cache needs the cast.
        QIcon& icon = const_cast<FileViewModel*>(this)->icons_[r.icon];
        if (icon.isNull()) icon = kindIcon(r.icon);
        return icon;
    }
    if (role == IconRole) return r.icon;
    if (role == Qt::TextAlignmentRole && c == 2) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && c == 0) return r.path;
    return {};
}

QVariant FileViewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= 6) return {};
    if (role == Qt::DisplayRole) return QString::fromLatin1(kColumns[section]);
    if (role == Qt::TextAlignmentRole && section == 2) return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags FileViewModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const Qt::ItemFlags flags =
        Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren | Qt::ItemIsDragEnabled;
    return captionsEditable_ && index.column() == 0 ? flags | Qt::ItemIsEditable : flags;
}

QStringList FileViewModel::mimeTypes() const { return {QString::fromLatin1(kPaneFilesMime)}; }

QMimeData* FileViewModel::mimeData(const QModelIndexList& indexes) const {
    QList<int> rows;
    // The selection supplies an index for each column, so a single row can arrive six times; each
    // row is taken once.
    for (const QModelIndex& i : indexes)
        if (i.isValid() && !rows.contains(i.row())) rows << i.row();
    // Puts the paths in list order, whatever order the rows were selected in.
    std::sort(rows.begin(), rows.end());
    QStringList paths;
    for (int r : rows) paths << rows_[r].path;
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(kPaneFilesMime), paths.join(u'\n').toUtf8());
    return data;
}

void FileViewModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

void FileViewModel::Append(const FileViewRow& row) {
    beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size()));
    rows_.append(row);
    endInsertRows();
}

// The row number is not checked here; RefreshItem() tests it before calling.
void FileViewModel::Replace(int row, const FileViewRow& content) {
    rows_[row] = content;
    emit dataChanged(index(row, 0), index(row, 5));
}

void FileViewModel::Sort(int code) {
    // The views are told of the new order, but persistent indexes are not moved along with their
    // rows. Whoever sorts must drop the selection first, as ColumnClick() does.
    emit layoutAboutToBeChanged();
    SortFileRows(rows_, code);
    emit layoutChanged();
}

int FileViewModel::Find(const QString& caption) const {
    for (qsizetype i = 0; i < rows_.size(); ++i)
        if (rows_[i].caption == caption) return int(i);
    return -1;
}

// Changes only the path and the caption; the details and the icon stay, so only column 0 is
// announced as changed.
void FileViewModel::RenameRow(int row, const QString& path, const QString& caption) {
    rows_[row].path = path;
    rows_[row].caption = caption;
    emit dataChanged(index(row, 0), index(row, 0));
}

TqvFileView::TqvFileView(QWidget* parent) : QTreeView(parent) {
    // Lets rows travel as arguments of signals that cross from the worker's thread.
    qRegisterMetaType<pennwick::FileViewRow>();
    model_ = new FileViewModel(this);
    setModel(model_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setItemsExpandable(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows drag onto a document, which makes tags of them.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    // Permits columns of no width, the state in which names-only mode leaves columns 1 to 5.
    header()->setMinimumSectionSize(0);
    connect(header(), &QHeaderView::sectionClicked, this, &TqvFileView::ColumnClick);
    progress_ = new QLabel(this);
    progress_->setObjectName(QStringLiteral("lblScanProgress"));
    progress_->setGeometry(3, 22, 100, progress_->sizeHint().height());
    progress_->setAutoFillBackground(true);
    progress_->hide();
}

// The worker must have ended before the view's members and children go.
TqvFileView::~TqvFileView() { endWorker(); }

void TqvFileView::CreateColumns() {
    for (int i = 0; i < 6; ++i) setColumnWidth(i, kCreatedWidths[i]);
    header()->setVisible(true);
    // Rows select whole in either case; the flag keeps the full width of the selection look.
    setAllColumnsShowFocus(FullRowSelect);
}

void TqvFileView::SetListOnlyFileNames(bool on) {
    namesOnly_ = on;
    // The width of column 1 tells which mode the columns are in, so a repeated call does not
    // disturb widths the user has set. A viewport 300 wide gives column 0 a width of 296.
    if (on && columnWidth(1) > 0) {
        setColumnWidth(0, qMax(0, viewport()->width() - 4));
        for (int i = 1; i < 6; ++i) setColumnWidth(i, 0);
    } else if (!on && columnWidth(1) == 0) {
        for (int i = 0; i < 6; ++i) setColumnWidth(i, kRestoredWidths[i]);
    }
}

void TqvFileView::endWorker() {
    if (!worker_) return;
    worker_->Stop();
    // Deleting the receiver drops its pending steps, which frees a worker that
    // waits on one, so the wait below is at most the read of one file.
    delete sink_;
    sink_ = nullptr;
    worker_->wait();
    // Safe only after the wait, since a QThread must not be destroyed while it runs.
    delete worker_.data();
}

void TqvFileView::StopScan() {
    // Only asks the worker to stop and does not wait. The rest of the state is cleared when
    // scanEnded arrives.
    if (worker_) worker_->Stop();
}

void TqvFileView::LoadFiles(QStringList files) {
    if (worker_) {
        // Once the receiver is deleted, the old scan can no longer report its end, so its state is
        // reset and its completion announced here instead.
        endWorker();
        scanning_ = false;
        if (progressShown_) progress_->hide();
        emit scanCompleted(this);
    }
    files.sort();
    model_->Clear();
    // An empty list starts no worker, so no scanCompleted follows for it.
    if (files.isEmpty()) return;
    auto* worker = new FileViewWorker(files, namesOnly_, ShowFullPath, IgnorePrefix);
    worker_ = worker;
    sink_ = new QObject(this);
    connect(
        worker, &FileViewWorker::scanStarted, sink_,
        [this](int, bool withProgress) {
            scanning_ = true;
            // Drops rows that were added between the start of the thread and this step.
            model_->Clear();
            progressShown_ = withProgress;
            if (withProgress) {
                progress_->setText(QStringLiteral("Scanning..."));
                progress_->show();
                progress_->raise();
            }
        },
        Qt::BlockingQueuedConnection);
    connect(
        worker, &FileViewWorker::rowReady, sink_,
        [this](const FileViewRow& row) {
            // Checked again on arrival, with IgnorePrefix as it is now; the worker was given its
            // value at the start.
            if (FileViewListed(row.path, IgnorePrefix)) model_->Append(row);
        },
        Qt::BlockingQueuedConnection);
    connect(
        worker, &FileViewWorker::progress, sink_, [this](const QString& text) { progress_->setText(text); },
        Qt::BlockingQueuedConnection);
    connect(
        worker, &FileViewWorker::scanEnded, sink_,
        [this] {
            scanning_ = false;
            // Cleared before scanCompleted is sent, so a listener may call LoadFiles() at once.
            // Otherwise endWorker() would wait for a worker that is itself waiting for this step
            // to return.
            worker_ = nullptr;  // it ends by itself now and is freed when it has
            // This step is running on the receiver's behalf, so its deletion is put off until
            // control is back in the event loop.
            sink_->deleteLater();
            sink_ = nullptr;
            emit scanCompleted(this);
            if (progressShown_) progress_->hide();
        },
        Qt::BlockingQueuedConnection);
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// Reads the file in the calling thread, unlike LoadFiles(), and skips paths that the filter leaves
// out.
void TqvFileView::AddFile(const QString& path) {
    if (!FileViewListed(path, IgnorePrefix)) return;
    model_->Append(MakeFileViewRow(path, namesOnly_, ShowFullPath));
}

void TqvFileView::RefreshItem(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    // Names-only rows have no details to renew, so they are merely repainted.
    if (!namesOnly_) {
        FileViewRow fresh = MakeFileViewRow(model_->Row(row).path, false, ShowFullPath);
        // The caption and the icon stay as they were.
        fresh.caption = model_->Row(row).caption;
        fresh.icon = model_->Row(row).icon;
        model_->Replace(row, fresh);
    }
    update(model_->index(row, 0));
}

void TqvFileView::ClearFiles() { model_->Clear(); }

QString TqvFileView::ItemPath(int row) const {
    return row >= 0 && row < model_->rowCount() ? model_->Row(row).path : QString();
}

int TqvFileView::RowCount() const { return model_->rowCount(); }

int TqvFileView::FindCaption(const QString& caption) const { return model_->Find(caption); }

void TqvFileView::ColumnClick(int column) {
    // One toggle for every column: each click reverses the direction.
    sortToggle_ = 1 - sortToggle_;
    WaitCursor wait;
    // Sorting leaves selected row numbers where they are, so a kept selection would end up on
    // other files.
    clearSelection();
    model_->Sort(FileSortCode(column, sortToggle_));
}

QList<int> TqvFileView::SelectedRows() const {
    QList<int> rows;
    if (!selectionModel()) return rows;
    for (const QModelIndex& i : selectionModel()->selectedRows()) rows << i.row();
    // The selection model promises no order; callers that take the first entry rely on getting the
    // topmost row.
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TqvFileView::SelectRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return;
    const QModelIndex i = model_->index(row, 0);
    // Replaces any earlier selection with the whole row; the current index follows, so the
    // keyboard continues from there.
    selectionModel()->select(i, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setCurrentIndex(i);
    scrollTo(i);
}

}  // namespace pennwick
