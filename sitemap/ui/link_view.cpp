/*
 * Shows the link tree in an outline and runs the longer operations on it: expanding, refreshing,
 * searching and printing. Network and parsing work goes to the application's worker as jobs; a
 * timer or queued calls bring progress to the window, and a job's completion decides the next
 * step. The application's busy flag is set while such work runs, and the view's own flags tell
 * which operation holds it. Stop merely raises flags that jobs and steps look at. Changes the code
 * makes to the outline's open state are wrapped in syncing_, so the slots for the user's clicks
 * ignore them.
 */
#include "sitemap/ui/link_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "platform/ui/session.h"
#include "sitemap/ui/find_dialogs.h"
#include "sitemap/ui/mapper.h"

namespace lorvish {

namespace {

// Leaves room for the 16-pixel state icons, which paint() puts one pixel below the row's top.
constexpr int kRowHeight = 20;

QString parsingText(const CNode& node) {
    return QStringLiteral("Parsing %1...").arg(QString::fromStdString(node.GetFullUrl()));
}

}  // namespace

// ---- rows ----

void LinkDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    const QStringList states = index.data(LinkTreeModel::StatusIconsRole).toStringList();
    // The row takes only the width of its icon and text, so that the states follow it.
    QRect item = o.rect;
    // Asks the base class on purpose: this class's own sizeHint includes the state icons and would
    // push them away from the text.
    item.setWidth(QStyledItemDelegate::sizeHint(option, index).width());
    o.rect = item;
    QStyledItemDelegate::paint(p, o, index);
    int x = item.right() + 2;
    for (const QString& name : states) {
        NamedIcon(name).paint(p, QRect(x, option.rect.top() + 1, 16, 16));
        x += 16;
    }
}

QSize LinkDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Has to agree with paint(): a base width of 100 with three icons gives 100 + 2 + 48 = 150. If
    // it were less, the last icons would be cut off or out of reach of the scroll bar.
    s.setWidth(s.width() + 2 +
               16 * static_cast<int>(index.data(LinkTreeModel::StatusIconsRole).toStringList().size()));
    s.setHeight(kRowHeight);
    return s;
}

// ---- the outline ----

Outline::Outline(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setUniformRowHeights(true);
    // A double click on the text asks for editing instead, through mouseDoubleClickEvent.
    setExpandsOnDoubleClick(false);
    setItemDelegate(new LinkDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // The rows on screen set the width, not every row of a long list.
    header()->setResizeContentsPrecision(0);
    // A stretched column would fill the viewport instead of keeping to the width of its contents.
    header()->setStretchLastSection(false);
    setIconSize(QSize(16, 16));
}

void Outline::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        // Selects the row first; the menu follows as a context-menu event.
        const QModelIndex i = indexAt(e->position().toPoint());
        if (i.isValid()) setCurrentIndex(i);
        e->accept();
        return;
    }
    // The base class goes first so that the pressed row becomes current; beginDrag takes its node
    // from the current index.
    QTreeView::mousePressEvent(e);
    if (e->button() != Qt::LeftButton || (e->buttons() & Qt::RightButton)) return;
    const QModelIndex i = indexAt(e->position().toPoint());
    // A press on the row's text begins a drag; one on its box does not.
    if (i.isValid() && visualRect(i).contains(e->position().toPoint())) {
        tracking_ = true;
        moved_ = false;
        shiftDrag_ = e->modifiers() & Qt::ShiftModifier;
        pressAt_ = e->position().toPoint();
    }
}

// While a press is being tracked, moves are kept from QTreeView, so it starts no drag or selection
// of its own.
void Outline::mouseMoveEvent(QMouseEvent* e) {
    if (!tracking_) {
        QTreeView::mouseMoveEvent(e);
        return;
    }
    if (e->modifiers() & Qt::ShiftModifier) shiftDrag_ = true;
    if ((e->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
        moved_ = true;
        // Cleared before the drag starts, because the drag runs an event loop in which further
        // moves can arrive.
        tracking_ = false;
        beginDrag();
    }
}

void Outline::mouseReleaseEvent(QMouseEvent* e) {
    tracking_ = moved_ = false;
    QTreeView::mouseReleaseEvent(e);
}

// A link with a local file is dragged as that file's URL; with Shift held, or without a file, the
// link's full address goes as text. Without a current item nothing is dragged.
void Outline::beginDrag() {
    auto* model = qobject_cast<LinkTreeModel*>(this->model());
    OutlineItem* item = model ? model->itemOf(currentIndex()) : nullptr;
    if (!item || !item->node) return;
    auto* data = new QMimeData;
    const std::string file = item->node->localFile();
    if (shiftDrag_ || file.empty())
        data->setText(QString::fromStdString(item->node->GetFullUrl()));
    else
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    // The sink receives the data in place of a real drag, and with it the duty of freeing it, as
    // no QDrag takes it over here.
    if (dragSink) {
        dragSink(data);
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(NamedIcon(QString::fromLatin1(KindIconName(item->kind))).pixmap(16, 16));
    // Shift pressed while the drag runs makes it a URL drop too.
    struct ShiftWatch : QObject {
        QMimeData* data;
        QString url;
        bool eventFilter(QObject*, QEvent* ev) override {
            // One-way: the file URL is taken out so that targets find just the text, and letting
            // go of Shift does not bring it back. Returning false lets the event go on to its
            // receiver.
            if (ev->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(ev)->key() == Qt::Key_Shift) {
                data->removeFormat(QStringLiteral("text/uri-list"));
                data->setText(url);
            }
            return false;
        }
    } watch;
    watch.data = data;
    watch.url = QString::fromStdString(item->node->GetFullUrl());
    // Installed on the application, since key events during the drag need not reach this widget.
    // exec returns after the drop, so the watcher on the stack outlives its use.
    qApp->installEventFilter(&watch);
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
    qApp->removeEventFilter(&watch);
}

void Outline::mouseDoubleClickEvent(QMouseEvent* e) {
    // On a row's text it is the Edit action; on its box it is only a click.
    const QModelIndex i = indexAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton && i.isValid() && visualRect(i).contains(e->position().toPoint())) {
        setCurrentIndex(i);
        emit editRequested();
        e->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(e);
}

void Outline::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // The base class handles the key before the signal, which is connected to the view's Stop.
        QTreeView::keyPressEvent(e);
        emit escapePressed();
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        emit editRequested();
        // Accepting stops the key from travelling on to a parent widget.
        e->accept();
        return;
    }
    QTreeView::keyPressEvent(e);
}

void Outline::contextMenuEvent(QContextMenuEvent* e) {
    if (!shortcutMenu || !currentIndex().isValid()) return;
    // A menu asked for by keyboard has no useful mouse position, so it opens at the middle of the
    // current row.
    const QPoint at = e->reason() == QContextMenuEvent::Mouse
                          ? e->globalPos()
                          : viewport()->mapToGlobal(visualRect(currentIndex()).center());
    shortcutMenu->exec(at);
}

// ---- the view ----

LinkTreeView::LinkTreeView(Mapper& app, QWidget* parent) : QWidget(parent), app_(app) {
    talvern::ui::nameControl(this, QStringLiteral("links"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    outline_ = new Outline(this);
    talvern::ui::nameControl(outline_, QStringLiteral("Link tree"));
    outline_->setModel(&model_);
    layout->addWidget(outline_);
    setFocusProxy(outline_);
    connect(outline_, &QTreeView::expanded, this, &LinkTreeView::onExpanded);
    connect(outline_, &QTreeView::collapsed, this, &LinkTreeView::onCollapsed);
    connect(outline_, &Outline::editRequested, this, &LinkTreeView::onActivated);
    connect(outline_, &Outline::escapePressed, this, &LinkTreeView::Stop);
    // Must come after setModel, which gives the outline a new selection model; a connection to the
    // earlier one would stay silent.
    connect(outline_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &LinkTreeView::stateChanged);
}

LinkTreeView::~LinkTreeView() {
    // Work on this view's rows ends with it.
    if (working()) {
        app_.worker().stop();
        // The flag belongs to the application and would outlast this view, leaving it busy for
        // good.
        app_.state().busy = false;
    }
    // The window may already be closed and gone, which the guarded pointer shows as null.
    if (results_) delete results_.data();
}

bool LinkTreeView::BuildOutline() {
    CNode* root = app_.document().GetRoot();
    if (!root) return false;
    start_ = root;
    model_.setRoot(root);
    outline_->setCurrentIndex(model_.indexOf(model_.rootItem()));
    return true;
}

OutlineItem* LinkTreeView::selectedItem() const { return model_.itemOf(outline_->currentIndex()); }

void LinkTreeView::selectItem(OutlineItem* item) { outline_->setCurrentIndex(model_.indexOf(item)); }

// Sets the application-wide flag and signals at once, so that whoever derives state from it can
// look again.
void LinkTreeView::setBusy(bool busy) {
    app_.state().busy = busy;
    emit stateChanged();
}

// What an expansion carries from step to step. The timer's and the job's callbacks share it, so it
// lives until the last of them is gone.
struct LinkTreeView::Expansion {
    OutlineItem* item;
    CNode* child;  // the next child to show
    int at = 0;    // where its row goes among the item's rows
    bool stopped = false;
    bool showImages;
    std::function<void(bool)> done;
};

namespace {

// How often the rows of an expansion's done children are shown: seldom
// enough that a page of many links costs few insertions, often enough that
// the rows keep coming.
constexpr auto kBatchTime = std::chrono::milliseconds(30);

// The job and the window both walk the children with this. That is why a plain count of finished
// children is enough for the window to know which rows to place.
CNode* nextShown(CNode* node, bool showImages) {
    CNode* next = node->nextSibling();
    if (!showImages)
        while (next && (next->flags() & kEmbedded)) next = next->nextSibling();
    return next;
}

}  // namespace

// False means refused, and done is then not called. After true, done receives whether the
// expansion ran to its end; for a node without children to show, that happens before this returns.
bool LinkTreeView::Expand(OutlineItem* item, std::function<void(bool)> done) {
    if (!item || expanding_ || app_.worker().busy()) return false;
    expanding_ = true;
    stopRequested_ = false;
    setBusy(true);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // A copy of a page expands children of its own, not the page's.
    if (item->node->sharesChildren()) item->node->OwnChildren();
    auto x = std::make_shared<Expansion>();
    x->item = item;
    x->child = item->node->firstChild();
    x->showImages = app_.settings().DisplayImg != 0;
    x->done = std::move(done);
    // nextShown looks past the node it is given, so a first child that is a hidden image needs a
    // test of its own.
    if (x->child && !x->showImages && (x->child->flags() & kEmbedded)) x->child = nextShown(x->child, false);
    // The children's own children are about to be parsed anew.
    for (CNode* k = item->node->firstChild(); k; k = k->nextSibling()) model_.forgetBelow(k);
    step(x);
    return true;
}

// Places the current child and moves x.child on. A child shown earlier still has its item, which
// is refilled so that pointers to it stay good. The sibling state comes from the next shown child,
// so the line of a last row ends even when hidden images follow it.
OutlineItem* LinkTreeView::placeChild(Expansion& x) {
    CNode* child = x.child;
    CNode* next = nextShown(child, x.showImages);
    const int state = next ? 1 : 2;
    OutlineItem* item = model_.itemFor(child);
    if (item)
        model_.UpdateItem(item, x.item->level + 1, state, x.item->mask, child);
    else
        item = model_.NewItem(x.item->level + 1, state, x.item->mask, child);
    x.child = next;
    return item;
}

// Moves the insertion point past the block, so later blocks land below it.
void LinkTreeView::showRows(Expansion& x, const std::vector<OutlineItem*>& block) {
    if (block.empty()) return;
    const bool first = x.item->rows.empty();
    model_.InsertRows(x.item, x.at, block);
    x.at += static_cast<int>(block.size());
    if (first) {
        // The first rows are in: show the parent open.
        syncing_ = true;
        // Done after the insertion, since the view has nothing to open before; syncing_ keeps
        // onExpanded from taking it for a click.
        outline_->expand(model_.indexOf(x.item));
        syncing_ = false;
    }
}

// Runs twice for a normal expansion: first to start the job, then from its completion, when the
// children are used up or a stop was noted and the expansion is closed.
void LinkTreeView::step(std::shared_ptr<Expansion> x) {
    if (x->child && stopRequested_) x->stopped = true;
    if (!x->child || x->stopped) {
        // What was not verified says so, and nothing else.
        std::vector<OutlineItem*> rest;
        // No job is running at this point, so the window thread may write to the nodes.
        while (x->child) {
            x->child->setFlags(kNotVerified);
            rest.push_back(placeChild(*x));
        }
        showRows(*x, rest);
        finishExpand(x);
        return;
    }
    // One job verifies and parses the children in order. The window takes the
    // rows of those done at each tick, as one block, while the job goes on:
    // the rows before a link that waits on the network are on screen while it
    // waits, and a long page costs few insertions.
    struct Batch {
        // Stored with release and loaded with acquire, so that what the job wrote into a node is
        // visible before placeChild reads it.
        std::atomic<int> done{0};
        std::atomic<bool> stopped{false};
        std::mutex lock;
        QString status;  // the link the job has come to, when it may wait or time has passed
        int placed = 0;  // rows shown (window thread)
    };
    auto batch = std::make_shared<Batch>();
    CNode* first = x->child;
    const bool showImages = x->showImages;
    app_.SetStatusText(parsingText(*first));
    // The completion can arrive after the view is gone; the callbacks check this pointer before
    // they touch it.
    QPointer<LinkTreeView> self(this);
    QPointer<QTimer> tick = new QTimer(this);
    const auto drain = [self, x, batch] {
        if (!self) return;
        // The status first: the rows it comes after are done by then.
        QString status;
        {
            const std::lock_guard<std::mutex> hold(batch->lock);
            status.swap(batch->status);
        }
        const int done = batch->done.load(std::memory_order_acquire);
        std::vector<OutlineItem*> block;
        block.reserve(static_cast<std::size_t>(std::max(0, done - batch->placed)));
        // If the job reports 12 children done and 5 are placed, this places the next 7 and shows
        // them as one block.
        for (; batch->placed < done && x->child; ++batch->placed) block.push_back(self->placeChild(*x));
        self->showRows(*x, block);
        if (!status.isEmpty()) self->app_.SetStatusText(status);
    };
    connect(tick, &QTimer::timeout, this, drain);
    tick->start(kBatchTime);
    const bool started = app_.worker().call(
        [first, showImages, batch](const VerifyContext& c) {
            auto told = std::chrono::steady_clock::now();
            int count = 0;
            for (CNode* k = first; k; k = nextShown(k, showImages)) {
                if (c.stop && c.stop->load()) {
                    batch->stopped = true;
                    break;
                }
                // The first child's status was set by the window before the job began.
                if (count > 0) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now - told >= kBatchTime || MayWait(*k, c)) {
                        QString status = parsingText(*k);
                        const std::lock_guard<std::mutex> hold(batch->lock);
                        batch->status = std::move(status);
                        told = now;
                    }
                }
                // A zero result means the child was not finished. It is marked before the count is
                // raised, so its row already carries the flag when the window places it; the
                // children after it are left for step to mark.
                const bool finished = ExpandNode(*k, c) != 0;
                if (!finished) k->setFlags(kNotVerified);
                batch->done.store(++count, std::memory_order_release);
                if (!finished) {
                    batch->stopped = true;
                    break;
                }
            }
            return 0;
        },
        [self, x, batch, tick, drain](int) {
            // No tick may follow the completion. The last drain then shows the rows finished since
            // the previous tick, before step looks at what is left.
            delete tick.data();
            drain();
            if (!self) return;
            if (batch->stopped) x->stopped = true;
            self->step(x);
        });
    // A refused job brings no completion, so the expansion is closed here as stopped; otherwise
    // the busy flag and cursor would stay.
    if (!started) {
        delete tick.data();
        x->stopped = true;
        step(x);
    }
}

// The flags, cursor and busy state are released before done runs, since the callback may begin the
// next piece of work, as a refresh does.
void LinkTreeView::finishExpand(std::shared_ptr<Expansion> x) {
    x->item->expanded = true;
    x->item->expandable = false;
    model_.changed(x->item);
    expanding_ = false;
    QApplication::restoreOverrideCursor();
    setBusy(false);
    app_.SetStatusText(QStringLiteral("Lorvish"));
    if (x->done) x->done(!x->stopped);
}

// Closes the row in the view first and then drops its rows from the model. Without syncing_ the
// view's signal would enter onCollapsed.
void LinkTreeView::Collapse(OutlineItem* item) {
    if (!item) return;
    syncing_ = true;
    outline_->collapse(model_.indexOf(item));
    syncing_ = false;
    model_.Collapse(item);
}

// The view has already opened the row when this arrives, so a refusal has to close it again.
void LinkTreeView::onExpanded(const QModelIndex& index) {
    if (syncing_) return;
    OutlineItem* item = model_.itemOf(index);
    if (!item || item->expanded) return;
    if (!item->expandable || !Expand(item)) {
        // Refused (work under way): the row stays as it was.
        syncing_ = true;
        outline_->collapse(index);
        syncing_ = false;
    }
}

void LinkTreeView::onCollapsed(const QModelIndex& index) {
    if (syncing_) return;
    OutlineItem* item = model_.itemOf(index);
    if (!item) return;
    // Rows may not vanish while work may still add to them or refer to them, so the row is opened
    // again.
    if (working()) {
        syncing_ = true;
        outline_->expand(index);
        syncing_ = false;
        return;
    }
    model_.Collapse(item);
}

void LinkTreeView::onActivated() {
    OutlineItem* item = selectedItem();
    if (item && editLink && !app_.busy()) editLink(item);
}

void LinkTreeView::SetDisplayMode(int mode) {
    model_.setDisplayMode(mode);
    outline_->viewport()->update();
}

// Returns at once. The first flag is read between steps on the window thread, the worker's by the
// running job, and the results window's by the search's progress call.
void LinkTreeView::Stop() {
    stopRequested_ = true;
    app_.worker().stop();
    if (results_) results_->stopFlag()->store(true);
}

void LinkTreeView::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) Stop();
    QWidget::keyPressEvent(e);
}

// Refresh: each shown row verified again, from the top; a changed document
// is parsed again and its rows rebuilt.
void LinkTreeView::RefreshLinks() {
    if (working() || app_.worker().busy() || !model_.rootItem()) return;
    refreshing_ = true;
    stopRequested_ = false;
    setBusy(true);
    QApplication::setOverrideCursor(Qt::BusyCursor);
    refreshRow(0);
}

// Common exit of a refresh. The texts and flags are copied from the nodes again here, because
// verified rows without changes were not updated on the way.
void LinkTreeView::endRefresh() {
    refreshing_ = false;
    QApplication::restoreOverrideCursor();
    model_.RefreshTexts();
    outline_->viewport()->update();
    setBusy(false);
    app_.SetStatusText(QStringLiteral("Lorvish"));
}

// Lists the rows anew on each call, as the previous step may have rebuilt some of them; index is
// the first row still to verify.
void LinkTreeView::refreshRow(int index) {
    std::vector<OutlineItem*> rows = model_.rows();
    if (stopRequested_ || index >= static_cast<int>(rows.size())) {
        endRefresh();
        return;
    }
    // One job verifies the rows in order, as an expansion does, and ends at
    // the first that the window must act on (a changed or broken document);
    // the rest of the rows get a job of their own after that.
    struct Batch {
        // The job gets the nodes alone and stays away from the items, which belong to the window
        // thread.
        std::vector<CNode*> nodes;
        int at = -1;  // the row that ended the job, from `index`; -1: all verified
        int verified = 1;
        std::mutex lock;
        QString status;  // the link the job has come to, when it may wait or time has passed
    };
    auto batch = std::make_shared<Batch>();
    batch->nodes.reserve(rows.size() - static_cast<std::size_t>(index));
    for (std::size_t i = static_cast<std::size_t>(index); i < rows.size(); ++i)
        batch->nodes.push_back(rows[i]->node);
    app_.SetStatusText(parsingText(*rows[index]->node));
    QPointer<LinkTreeView> self(this);
    QPointer<QTimer> tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, [self, batch] {
        if (!self) return;
        QString status;
        {
            const std::lock_guard<std::mutex> hold(batch->lock);
            status.swap(batch->status);
        }
        if (!status.isEmpty()) self->app_.SetStatusText(status);
    });
    tick->start(kBatchTime);
    const bool started = app_.worker().call(
        [batch](const VerifyContext& c) {
            auto told = std::chrono::steady_clock::now();
            for (std::size_t k = 0; k < batch->nodes.size(); ++k) {
                CNode& node = *batch->nodes[k];
                if (k > 0) {
                    const auto now = std::chrono::steady_clock::now();
                    if (now - told >= kBatchTime || MayWait(node, c)) {
                        QString status = parsingText(node);
                        const std::lock_guard<std::mutex> hold(batch->lock);
                        batch->status = std::move(status);
                        told = now;
                    }
                }
                // A requested stop is reported as 2, the value refreshed() ends on.
                const int verified = (c.stop && c.stop->load()) ? 2 : Verify(node, c);
                // A result of 1 passes a node without the error flag; a node that verifies but is
                // broken still goes to the window.
                if (verified == 1 && !(node.flags() & kError)) continue;
                batch->at = static_cast<int>(k);
                batch->verified = verified;
                break;
            }
            return 0;
        },
        [self, batch, tick, rows = std::move(rows), index](int) {
            delete tick.data();
            if (!self) return;
            if (batch->at < 0) {
                self->endRefresh();
                return;
            }
            // The job counts from its own start: one begun at row 3 that ends at its entry 2
            // concerns row 5, and the next job begins at row 6.
            const int at = index + batch->at;
            self->refreshed(rows[static_cast<std::size_t>(at)], at, batch->verified);
        });
    if (!started) {
        delete tick.data();
        endRefresh();
    }
}

// What a verification that found a change, a broken link or a stop means for the row.
void LinkTreeView::refreshed(OutlineItem* item, int index, int verified) {
    CNode* node = item->node;
    const auto update = [this, item] {
        // Hands over the parent's mask, not the item's own, because fill adds the item's bit
        // itself.
        const std::uint16_t mask = item->parent ? item->parent->mask : 0;
        model_.UpdateItem(item, item->level, item->siblingState, mask, item->node);
    };
    if (verified == 2) {
        endRefresh();
        return;
    }
    // Verification fails for a link that is still broken: what was below it goes.
    if (node->flags() & kError) {
        // The order counts: rows first, then their items, then the nodes. Clearing the nodes
        // earlier would leave items pointing at freed ones.
        Collapse(item);
        model_.forgetBelow(node);
        node->clearChildren();
        item->expandable = false;
        update();
        item->expandable = false;
        endRefresh();
        return;
    }
    // Remembered beforehand, since Collapse clears it and the row is to be opened again after
    // parsing.
    const bool wasExpanded = item->expanded;
    if (wasExpanded) Collapse(item);
    model_.forgetBelow(node);
    app_.SetStatusText(parsingText(*node));
    app_.worker().call([node](const VerifyContext& c) { return Parse(*node, c); },
                       [this, item, index, update, wasExpanded](int parsed) {
                           if (parsed == 0) {
                               if (!wasExpanded) Collapse(item);
                               endRefresh();
                               return;
                           }
                           update();
                           if (wasExpanded && item->expandable) {
                               // Expand takes the busy flag of its own.
                               refreshing_ = false;
                               app_.state().busy = false;
                               // The new children come directly below this row, so index + 1
                               // continues with the first of them. A stop during the expansion
                               // leaves stopRequested_ set, and refreshRow then ends the refresh.
                               // Expand restores the cursor it set itself, and the refresh's own
                               // stays in place.
                               Expand(item, [this, index](bool) {
                                   refreshing_ = true;
                                   app_.state().busy = true;
                                   refreshRow(index + 1);
                               });
                               return;
                           }
                           refreshRow(index + 1);
                       });
}

// ---- Find ----

namespace {
FindCriteria g_last;  // remembered for the run
}

// Asks for criteria, opens a results window and starts a walk below the selected row. It returns
// while the walk is running; the worker's walked signal does the closing work.
void LinkTreeView::Find() {
    if (expanding_ || app_.busy()) return;
    Settings& s = app_.settings();
    // Read before the dialog opens, so restore puts back the values in force when the command
    // began.
    const std::uint32_t outBound = s.OutBound, inBoundVirtual = s.InBoundVirtual;
    const auto restore = [this, outBound, inBoundVirtual] {
        app_.settings().OutBound = outBound;
        app_.settings().InBoundVirtual = inBoundVirtual;
    };
    FindCriteria start = g_last;
    // The field follows what the outline displays now rather than the previous search.
    start.lookIn = displayMode();
    FindDialog dialog(start, window());
    if (app_.execDialog(dialog) != QDialog::Accepted) {
        app_.SetStatusText(QStringLiteral("Lorvish"));
        return;
    }
    OutlineItem* item = selectedItem();
    if (!item) return;
    const FindCriteria c = dialog.criteria();
    g_last.text = c.text;
    if (results_) delete results_.data();
    results_ = new FindResults(this);
    connect(results_, &FindResults::newSearch, this, [this] {
        // Queued because a new search deletes this results window, which must not happen while its
        // own signal is being delivered.
        if (auto* w = window()) QMetaObject::invokeMethod(w, "findCommand", Qt::QueuedConnection);
    });
    // In the order of DisplayMode, since lookIn indexes it.
    static const char* const kIn[] = {"Hyperlink", "Filename", "Title", "Label", "URL"};
    QString attributes;
    if (c.mask & kError) attributes += QStringLiteral("Broken ");
    if (c.mask & kVirtual) attributes += QStringLiteral("Virtual ");
    if (c.mask & kExternal) attributes += QStringLiteral("External ");
    results_->setSearch(c.text, QString::fromLatin1(kIn[std::clamp(c.lookIn, 0, 4)]), attributes);
    results_->show();
    if (resultsOpened) resultsOpened(results_);

    FindRequest request;
    request.pattern = c.text.toStdString();
    request.field = c.lookIn;
    request.matchCase = c.matchCase;
    request.requiredFlags = c.mask;
    QPointer<FindResults> window = results_;
    // Taken out here so that the worker's callback can read the flag without touching the window
    // object.
    auto stop = results_->stopFlag();
    request.progress = [window, stop](const std::string& url) {
        const QString u = QString::fromStdString(url);
        // The callback runs during the worker's walk, so it posts to the application object, and
        // the guarded pointer is checked on the window's thread.
        QMetaObject::invokeMethod(
            qApp,
            [window, u] {
                if (window) window->SetCurrentUrl(u);
            },
            Qt::QueuedConnection);
        return stop->load() ? 1 : 0;
    };
    request.found = [window](const FindMatch& m) {
        QMetaObject::invokeMethod(
            qApp,
            [window, m] {
                if (window) window->AddResultRow(m);
            },
            Qt::QueuedConnection);
    };
    // Outside links are not checked during a search: from a root outside
    // the server, the walk has only the root to look at.
    const QString note =
        IsLocal(*item->node, app_.context())
            ? QString()
            : QStringLiteral("only the root: outside links are not followed from another site's root");
    s.OutBound = 0;
    searching_ = true;
    outline_->setEnabled(false);
    setBusy(true);
    // Kept on the heap because the slot has to cut its own connection, whose handle exists only
    // after connect returns. Without the cut, the next walk would run this slot as well.
    auto conn = std::make_shared<QMetaObject::Connection>();
    *conn = connect(&app_.worker(), &TreeWorker::walked, this,
                    [this, window, c, restore, conn, note](CNode*, int, int examined) {
                        disconnect(*conn);
                        // The rows' finds arrive before this, being queued first.
                        if (window) window->FinishSearch(examined, note);
                        searching_ = false;
                        outline_->setEnabled(true);
                        // The walk may have changed nodes that are on screen, so their copies are
                        // renewed.
                        model_.RefreshTexts();
                        outline_->viewport()->update();
                        g_last.matchCase = c.matchCase;
                        g_last.mask = c.mask;
                        app_.SetStatusText(QStringLiteral("Lorvish"));
                        restore();
                        setBusy(false);
                        // Disabling the outline took the keyboard focus from it.
                        outline_->setFocus();
                    });
    // A refused walk sends no walked signal, so the same state is undone here.
    if (!app_.worker().walk(item->node, std::move(request), false)) {
        disconnect(*conn);
        searching_ = false;
        outline_->setEnabled(true);
        restore();
        setBusy(false);
    }
}

// ---- printing ----

namespace {
// Print distances in device units, scaled from the resolution. At 600 dpi both ways b and e are
// 180, d is 144, f is 84, and mx and my are 18.
struct PrintMetrics {
    int X, Y, width, height;
    int b, e, d, f, mx, my;
};
PrintMetrics metrics(QPagedPaintDevice* device) {
    PrintMetrics m;
    m.X = device->logicalDpiX();
    m.Y = device->logicalDpiY();
    m.width = device->width();
    m.height = device->height();
    m.b = static_cast<int>(0.3 * m.Y);
    m.e = static_cast<int>(0.3 * m.X);
    m.d = static_cast<int>(0.24 * m.X);
    m.f = static_cast<int>(0.14 * m.X);
    m.mx = static_cast<int>(0.03 * m.X);
    m.my = static_cast<int>(0.03 * m.Y);
    return m;
}
}  // namespace

// Sets 2.5 inches aside and gives each row 0.3 inch: 11 inches at 600 dpi leave 6600 - 1500 = 5100
// units, and 5100 / 180 gives 28 rows. The minimum of 1 keeps print() from dividing by zero on a
// tiny page.
int LinkTreeView::rowsPerPage(QPagedPaintDevice* device) {
    const PrintMetrics m = metrics(device);
    const int rows = static_cast<int>((m.height - 2.5 * m.Y) / (0.3 * m.Y));
    return std::max(rows, 1);
}

void LinkTreeView::print(QPagedPaintDevice* device) {
    const PrintMetrics m = metrics(device);
    const std::vector<OutlineItem*> rows = model_.rows();
    const int perPage = rowsPerPage(device);
    // Rounded up: 57 rows at 28 a page make (57 + 27) / 28 = 3 pages. An empty outline still gets
    // one page with its heading.
    const int pages = std::max(1, static_cast<int>((rows.size() + perPage - 1) / perPage));
    // The fonts are sized for a page 1200 units wide.
    const double scale = m.width / 1200.0;
    QFont heading;
    heading.setBold(true);
    heading.setPixelSize(std::max(1, static_cast<int>(36 * scale)));
    QFont body;
    body.setPixelSize(std::max(1, static_cast<int>(24 * scale)));
    QPainter p(device);
    const QString first = rows.empty() || rows[0]->text.isEmpty() ? QStringLiteral(" ") : rows[0]->text;
    for (int page = 1; page <= pages; ++page) {
        // The painter starts on a page of its own, so a new one is needed from the second on.
        if (page > 1) device->newPage();
        p.setFont(heading);
        const QString title = page == 1 ? QStringLiteral("Lorvish - %1").arg(first)
                                        : QStringLiteral("Lorvish - %1 (contd %2)").arg(first).arg(page);
        p.drawText(QRect(0, m.Y, m.width, static_cast<int>(40 * scale) + p.fontMetrics().height()),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, title);
        p.setFont(body);
        const int end = std::min<int>(static_cast<int>(rows.size()), page * perPage);
        for (int i = (page - 1) * perPage; i < end; ++i) {
            const OutlineItem& r = *rows[i];
            const int h = i % perPage;
            const int top = static_cast<int>(1.75 * m.Y + h * m.b);
            const int L = r.level;
            // One column of width e per level: at 600 dpi a level 2 row has its icon column at 3 *
            // 180 + 600 = 1140 and its text column at 1320.
            const int w = (L + 1) * m.e + m.X;
            const int textLeft = (L + 2) * m.e + m.X;
            const QString text = r.text.isEmpty() ? QStringLiteral(" ") : r.text;
            p.setPen(Qt::black);
            p.drawText(QPoint(textLeft + m.mx, top + m.my + p.fontMetrics().ascent()), text);
            // Measured with the body font still set, to place the state icons behind the text.
            const int cx = p.fontMetrics().horizontalAdvance(text);
            NamedIcon(QString::fromLatin1(KindIconName(r.kind)))
                .paint(&p, QRect(w + m.e / 2 - m.d / 2, top + 1, m.d, m.e));
            QPen dotted(Qt::black, 1, Qt::DotLine);
            p.setPen(dotted);
            // Covers the ancestors' levels below the row's own; the row's own line is drawn next,
            // since its length depends on the sibling state.
            for (int k = 1; k < L; ++k)
                if (r.mask & (1u << k)) {
                    const int x = static_cast<int>(m.X + (k + 0.5) * m.e);
                    p.drawLine(x, top, x, top + m.b);
                }
            if (L > 0) {
                // Runs the full height when a sibling follows and stops at the middle for a last
                // child, where the short line to the icon meets it.
                p.drawLine(w - m.e / 2, top, w - m.e / 2, r.siblingState == 1 ? top + m.b : top + m.b / 2);
                p.drawLine(w - m.e / 2, top + m.b / 2, w, top + m.b / 2);
            }
            // A closed row with children gets the expand box, an open one the collapse box, and a
            // row that is neither gets none.
            const char* box = r.expandable ? "EXPAND_ICON" : r.expanded ? "COLLAPSE_ICON" : nullptr;
            if (box)
                NamedIcon(QString::fromLatin1(box))
                    .paint(&p, QRect(w - m.e / 2 - m.f / 2, top + m.b / 2 - m.f / 2, m.f, m.f));
            int x = textLeft + cx + 3 * m.mx;
            for (const StatusEntry& s : StatusEntries(r.flags)) {
                NamedIcon(QString::fromLatin1(s.icon)).paint(&p, QRect(x, top + 1, m.d, m.e));
                x += m.d;
            }
        }
    }
}

}  // namespace lorvish
