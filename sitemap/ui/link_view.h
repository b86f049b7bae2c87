// The link tree pane: the outline of the current tree, grown on demand. Every
// verification and parse runs on the program's worker, one node at a time,
// and the rows appear as each node is done; Stop ends the work at once.
#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>
#include <functional>

#include "sitemap/ui/find_dialogs.h"
#include "sitemap/ui/link_model.h"

class QMimeData;
class QPagedPaintDevice;
class QPrinter;
class QMenu;

namespace lorvish {

class Mapper;

// Draws a row: the kind icon, the text and the status icons.
class LinkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The outline: a tree view whose drags carry a link's file or URL.
class Outline : public QTreeView {
    Q_OBJECT
public:
    explicit Outline(QWidget* parent = nullptr);
    // The menu the right button shows for the selected row.
    QMenu* shortcutMenu = nullptr;
    // Hands a drag's data over; unset, a real drag runs (tests capture it).
    std::function<void(QMimeData*)> dragSink;

signals:
    void escapePressed();
    // Enter, or a double click on a row's text.
    void editRequested();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    void beginDrag();
    bool tracking_ = false, moved_ = false, shiftDrag_ = false;
    QPoint pressAt_;
};

class LinkTreeView : public QWidget {
    Q_OBJECT
public:
    LinkTreeView(Mapper& app, QWidget* parent = nullptr);
    ~LinkTreeView() override;

    // Shows the document's root as the first row; false without one.
    bool BuildOutline();
    LinkTreeModel& model() { return model_; }
    Outline* outline() { return outline_; }
    OutlineItem* selectedItem() const;
    void selectItem(OutlineItem* item);

    // Verifies and parses the item's children on the worker, showing each as
    // it is done; `done` gets whether every child was verified. False when
    // work is under way already.
    bool Expand(OutlineItem* item, std::function<void(bool)> done = {});
    void Collapse(OutlineItem* item);
    void RefreshLinks();
    void SetDisplayMode(int mode);
    int displayMode() const { return model_.displayMode(); }
    // The Stop command and Escape.
    void Stop();
    // True while this view's expansion, refresh or search runs.
    bool working() const { return expanding_ || refreshing_ || searching_; }
    bool expanding() const { return expanding_; }

    // The Find command: the dialog, then the walk below the selected link.
    void Find();
    FindResults* results() const { return results_; }

    // Prints every row, page by page.
    void print(QPagedPaintDevice* device);
    static int rowsPerPage(QPagedPaintDevice* device);

    // Told of a search's results window as it opens, before the walk starts.
    std::function<void(FindResults*)> resultsOpened;
    // The Edit action of a row (Enter and double click); set by the frame.
    std::function<void(OutlineItem*)> editLink;

signals:
    // Work started or ended; the frame updates its commands.
    void stateChanged();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    struct Expansion;
    void step(std::shared_ptr<Expansion> x);
    // The item of the expansion's next child, made or brought up to date.
    OutlineItem* placeChild(Expansion& x);
    void showRows(Expansion& x, const std::vector<OutlineItem*>& block);
    void finishExpand(std::shared_ptr<Expansion> x);
    void refreshRow(int index);
    void refreshed(OutlineItem* item, int index, int verified);
    void endRefresh();
    void onExpanded(const QModelIndex& index);
    void onCollapsed(const QModelIndex& index);
    void onActivated();
    void setBusy(bool busy);

    Mapper& app_;
    LinkTreeModel model_;
    Outline* outline_ = nullptr;
    CNode* start_ = nullptr;
    bool expanding_ = false, refreshing_ = false, searching_ = false;
    bool stopRequested_ = false;
    bool syncing_ = false;  // the view's own expand state follows the model
    QPointer<FindResults> results_;
};

}  // namespace lorvish
