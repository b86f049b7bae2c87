/*
 * Shows a folder's images as a grid of previews, each above its file name. Start() first places
 * the previews already stored in the index, then makeNext() has the missing ones made on a worker
 * thread, one at a time. Each finished preview is recorded and placed on the window's own thread,
 * which then asks for the next. Closing the window sets a stop flag that both passes obey, and the
 * pointer's cell decides which image the popup menu acts on.
 */
#include "editor/core/ui/thumbnail_view.h"

#include "editor/core/core/thumbnails.h"
#include "editor/core/ui/named.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace pennwick {

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }
constexpr int kColumns = 6;
constexpr int kPathRole = Qt::UserRole + 1;

}  // namespace

// Lays out the window, reads the list of images and fills the grid with empty items. No preview is
// loaded until Start() is called.
TfThumbnail::TfThumbnail(const QString& folder, const QString& dataFile, const QString& previewsFolder,
                         QWidget* parent)
    : QDialog(parent), folder_(folder), dataFile_(dataFile), previews_(previewsFolder) {
    setObjectName(s("TfThumbnail"));
    setWindowTitle(s("Thumbnail Viewer"));
    QFont arial(s("Arial"));
    arial.setPixelSize(11);
    setFont(arial);
    auto* layout = new QVBoxLayout(this);
    auto* stack = new QStackedLayout;
    scanning_ = new QLabel(s("Scanning Images..."));
    scanning_->setAlignment(Qt::AlignCenter);
    grid_ = Named(new QTableView, s("Thumbs"), s("Thumbnails"));
    model_ = new QStandardItemModel(this);
    grid_->setModel(model_);
    grid_->horizontalHeader()->hide();
    grid_->verticalHeader()->hide();
    grid_->horizontalHeader()->setDefaultSectionSize(80);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setShowGrid(false);
    grid_->setIconSize(QSize(kThumbWidth, kThumbHeight));
    grid_->setMouseTracking(true);
    // Mouse moves go to the table's viewport, not to the table, so the filter has to sit there.
    // Mouse tracking makes them arrive with no button held.
    grid_->viewport()->installEventFilter(this);
    grid_->setContextMenuPolicy(Qt::CustomContextMenu);
    QPalette grey = grid_->palette();
    grey.setColor(QPalette::Base, QColor(128, 128, 128));
    grey.setColor(QPalette::Text, Qt::white);
    grid_->setPalette(grey);
    grid_->setMinimumSize(6 * 80 + 24, 240);
    stack->addWidget(scanning_);
    stack->addWidget(grid_);
    layout->addLayout(stack, 1);
    progress_ = Named(new QProgressBar, s("prgProgress"), s("Progress"));
    layout->addWidget(progress_);
    auto* buttons = new QDialogButtonBox;
    auto* close =
        Named(buttons->addButton(s("&Close"), QDialogButtonBox::RejectRole), s("btnClose"), s("Close"));
    close->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfThumbnail::reject);
    connect(grid_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = grid_->indexAt(at);
        // The cell is set before Popup(), which enables its entries according to the current
        // image.
        SetCurrentCell(index.row(), index.column());
        Popup()->exec(grid_->viewport()->mapToGlobal(at));
    });
    connect(&watcher_, &QFutureWatcher<bool>::finished, this, [this] {
        // makeNext() has already moved next_ on, so the image just finished is the one before it.
        const int row = next_ - 1;
        int r = 0, c = 0;
        // A preview that failed is neither recorded nor placed and takes no cell, but the progress
        // and the pass still move on.
        if (watcher_.result() && firstEmptyCell(r, c)) {
            ThumbnailIndex(dataFile_).SavePreviewEntry(images_[row], pendingPreview_);
            place(r, c, images_[row], pendingPreview_);
            ++made_;
        }
        progress_->setValue(next_);
        makeNext();
    });
    resize(526 + 40, 305 + 60);

    images_ = ThumbnailImages(folder_);
    model_->setColumnCount(kColumns);
    model_->setRowCount(ThumbnailRows(int(images_.size())));
    for (int r = 0; r < model_->rowCount(); ++r) {
        // Rows work in pairs: an even row holds pictures and the odd row below it their names.
        grid_->setRowHeight(r, r % 2 == 0 ? 60 : 20);
        for (int c = 0; c < kColumns; ++c) {
            auto* item = new QStandardItem;
            // Every cell gets an item here, which lets the searches and place() use item() without
            // a null check.
            item->setTextAlignment(Qt::AlignCenter);
            model_->setItem(r, c, item);
        }
    }
}

// The worker can't be interrupted, so the destructor waits for the preview being made.
TfThumbnail::~TfThumbnail() {
    stop_ = true;
    watcher_.waitForFinished();
}

// Only the odd name rows are searched, since place() stores the image's path there as well as with
// the picture.
bool TfThumbnail::placed(const QString& image) const {
    for (int r = 1; r < model_->rowCount(); r += 2)
        for (int c = 0; c < kColumns; ++c)
            if (model_->item(r, c)->data(kPathRole).toString() == image) return true;
    return false;
}

// Cells fill from left to right, then by the next pair of rows. With seven images placed, the
// eighth goes to row 3, column 1. When the grid is full, row and column stay untouched.
bool TfThumbnail::firstEmptyCell(int& row, int& column) const {
    for (int r = 1; r < model_->rowCount(); r += 2)
        for (int c = 0; c < kColumns; ++c)
            if (model_->item(r, c)->data(kPathRole).toString().isEmpty()) {
                row = r;
                column = c;
                return true;
            }
    return false;
}

// The row must be a name row, that is an odd one; the picture goes into the row above.
void TfThumbnail::place(int row, int column, const QString& image, const QString& preview) {
    QStandardItem* name = model_->item(row, column);
    name->setText(QFileInfo(image).fileName().toLower());
    // The real path: names are shown lower-cased, files keep their case.
    name->setData(image, kPathRole);
    QStandardItem* picture = model_->item(row - 1, column);
    picture->setIcon(QIcon(QPixmap(preview)));
    picture->setData(image, kPathRole);
    grid_->scrollTo(model_->index(row - 1, column), QAbstractItemView::PositionAtTop);
}

// Shows what the index already has, then starts the pass that makes the rest.
void TfThumbnail::Start() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ThumbnailIndex index(dataFile_);
    for (const QString& image : images_) {
        int r = 0, c = 0;
        if (stop_ || !firstEmptyCell(r, c)) break;
        if (placed(image)) continue;
        const QString preview = index.ReadPreviewEntry(image);
        // An index entry counts only while its file exists; otherwise the image is left for
        // makeNext().
        if (!preview.isEmpty() && QFileInfo(preview).isFile()) place(r, c, image, preview);
    }
    QApplication::restoreOverrideCursor();
    // The stored previews show at once; the missing ones join them as they are made.
    if (auto* stack = qobject_cast<QStackedLayout*>(scanning_->parentWidget()->layout()->itemAt(0)->layout()))
        stack->setCurrentWidget(grid_);
    grid_->scrollToTop();
    // The range counts all images, because next_ also counts those that are skipped as already
    // placed.
    progress_->setRange(0, int(images_.size()));
    making_ = true;
    next_ = 0;
    makeNext();
}

// Starts at most one preview and returns; the watcher's finished handler calls it again. It
// reaches finish() when the images run out, the grid is full or the window was closed.
void TfThumbnail::makeNext() {
    while (!stop_ && next_ < images_.size()) {
        const QString image = images_[next_++];
        int r = 0, c = 0;
        if (!firstEmptyCell(r, c)) break;
        if (placed(image)) continue;
        // An image that gets this far had no stored preview that Start() could show, so its old
        // entry is dropped before a new one is made.
        ThumbnailIndex(dataFile_).DeleteOldPreview(image);
        pendingPreview_ = MakePreviewName(previews_, QFileInfo(image).fileName());
        // The worker gets its own copies of both paths and so never touches the dialog's members.
        const QString preview = pendingPreview_;
        // One image at a time: its preview exists before the next name is chosen.
        watcher_.setFuture(QtConcurrent::run([image, preview] { return MakePreviewFile(image, preview); }));
        return;
    }
    finish();
}

void TfThumbnail::finish() {
    making_ = false;
    progress_->reset();
    progress_->hide();
    grid_->scrollToTop();
    emit passDone();
}

void TfThumbnail::reject() {
    // A pass in progress ends after its current image.
    stop_ = true;
    QDialog::reject();
}

// Either half of a pair selects the same image: rows 2 and 3 both read the name in row 3. An
// invalid index gives -1 and clears the current image, and an empty cell leaves an empty path.
void TfThumbnail::SetCurrentCell(int row, int column) {
    if (row < 0 || column < 0) {
        current_.clear();
        return;
    }
    const int nameRow = row % 2 == 0 ? row + 1 : row;
    QStandardItem* name = model_->item(nameRow, column);
    current_ = name ? name->data(kPathRole).toString() : QString();
}

// Keeps the current image in step with the pointer and hands the event on, so the table still
// handles it.
bool TfThumbnail::eventFilter(QObject* watched, QEvent* event) {
    if (watched == grid_->viewport() && event->type() == QEvent::MouseMove) {
        const QModelIndex at = grid_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
        SetCurrentCell(at.row(), at.column());
    }
    return QDialog::eventFilter(watched, event);
}

// The menu is built once, but its entries are enabled or disabled at each call for the image then
// current.
QMenu* TfThumbnail::Popup() {
    if (!popup_) {
        popup_ = new QMenu(this);
        popup_->setObjectName(s("mnuPopupImage"));
        QAction* insert = popup_->addAction(s("Insert <IMG> Tag"));
        insert->setObjectName(s("mnuPI_InsertTag"));
        popup_->addSeparator();
        QAction* props = popup_->addAction(s("&Properties"));
        props->setObjectName(s("mnuPI_Properties"));
        connect(insert, &QAction::triggered, this, [this] {
            // Checked again on the click, as the file may have gone while the menu was open; a
            // callback that was not set is skipped.
            if (QFileInfo(current_).isFile() && insertTag) insertTag(current_);
        });
        connect(props, &QAction::triggered, this, [this] {
            if (QFileInfo(current_).isFile() && properties) properties(current_);
        });
    }
    const bool exists = !current_.isEmpty() && QFileInfo(current_).isFile();
    for (QAction* a : popup_->actions())
        if (!a->isSeparator()) a->setEnabled(exists);
    return popup_;
}

}  // namespace pennwick
