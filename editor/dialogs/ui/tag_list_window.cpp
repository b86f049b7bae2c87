/*
 * Builds a list view for each tag page and carries the chosen entry into whatever editor the
 * owner's callback returns at that moment. The lists start empty; showEvent fills them once from
 * dataFolder, so another folder has to be set before the first show. A double click and Enter both
 * lead to InsertSelected, which splits the entry into a start and an end text, applies the tag
 * case to both and inserts them. Position and size are stored on close and again on destruction.
 */
#include "editor/dialogs/ui/tag_list_window.h"

#include "editor/core/core/editing.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/dialogs/core/tag_list.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QListView>
#include <QStringListModel>
#include <QTabWidget>
#include <QVBoxLayout>

namespace pennwick {

namespace {

const QString kPlaceKey = kRootKey + QStringLiteral("\\TagForm");

}  // namespace

TfTagList::TfTagList(QWidget* parent) : QWidget(parent, Qt::Tool), dataFolder(EditorDataFolder()) {
    setObjectName(QStringLiteral("TfTagList"));
    setWindowTitle(QStringLiteral("Tag List"));
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("pgLists"));
    // These names run parallel to TagListPages(), which must not have more pages than the four
    // names here.
    const char* names[] = {"lstTags", "lstAttributes", "lstTSML", "lstASP"};
    for (int i = 0; i < TagListPages().size(); ++i) {
        auto* list = new QListView(pages_);
        list->setObjectName(QString::fromLatin1(names[i]));
        list->setAccessibleName(TagListPages()[i]);
        list->setModel(new QStringListModel(list));
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The widest entry sets the scroll range rather than being cut.
        list->setTextElideMode(Qt::ElideNone);
        list->installEventFilter(this);
        connect(list, &QListView::doubleClicked, this, [this, list] { InsertSelected(list); });
        pages_->addTab(list, TagListPages()[i]);
        lists_ << list;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(pages_);
    move(RegGetInt(kPlaceKey, QStringLiteral("Left"), 320), RegGetInt(kPlaceKey, QStringLiteral("Top"), 240));
    // A stored size below 100 by 80 is raised to that: 40 by 300 opens as 100 by 300.
    resize(std::max(RegGetInt(kPlaceKey, QStringLiteral("Width"), 320), 100),
           std::max(RegGetInt(kPlaceKey, QStringLiteral("Height"), 274), 80));
}

TfTagList::~TfTagList() { savePlace(); }

QListView* TfTagList::List(int page) const { return lists_.value(page); }

void TfTagList::savePlace() {
    RegPutString(kPlaceKey, QStringLiteral("Left"), pos().x());
    RegPutString(kPlaceKey, QStringLiteral("Top"), pos().y());
    RegPutString(kPlaceKey, QStringLiteral("Width"), width());
    RegPutString(kPlaceKey, QStringLiteral("Height"), height());
}

void TfTagList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (loaded_) return;
    // Later edits of the files take effect at the next start.
    loaded_ = true;
    const QList<QStringList> entries = LoadTagLists(dataFolder);
    // value(i) gives an empty list when the loader returned fewer pages, so such a page stays
    // blank.
    for (int i = 0; i < lists_.size(); ++i)
        static_cast<QStringListModel*>(lists_[i]->model())->setStringList(entries.value(i));
}

void TfTagList::closeEvent(QCloseEvent* event) {
    savePlace();
    QWidget::closeEvent(event);
    if (closed) closed();
}

bool TfTagList::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            InsertSelected(qobject_cast<QListView*>(watched));
            // The key is consumed even when nothing was inserted, so the view itself does not see
            // Enter.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfTagList::InsertSelected(QListView* list) {
    if (!list) return;
    const QModelIndex at = list->currentIndex();
    // A row can stay current after its selection is cleared, so both are required.
    if (!at.isValid() || !list->selectionModel()->isSelected(at)) return;
    EditorBase* e = editor ? editor() : nullptr;
    if (!e) return;
    const auto [start, end] = SplitTagEntry(at.data().toString());
    InsertTags(*e, ApplyTagCase(start), ApplyTagCase(end), false);
}

}  // namespace pennwick
