/*
 * Shows the variables read from a data file in a sortable tree and inserts the chosen one into the
 * active document. The file is read once, at the first show, so dataFile must be set before then.
 * Toolbar buttons and header clicks meet in SortBy, double click and the insert button in
 * InsertVariable. The document comes from the editor callback at the moment of insertion, and the
 * closed callback tells the owner that the window went. Position and size are saved on closing and
 * on destruction, and the constructor restores them.
 */
#include "editor/dialogs/ui/folio_window.h"

#include "editor/core/controls/app_box.h"
#include "editor/core/core/editing.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/dialogs/core/server_dialogs.h"
#include "editor/dialogs/core/tag_list.h"
#include "editor/dialogs/core/text_rows_model.h"

#include "platform/ui/prompt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace pennwick {

namespace {

const QString kPlaceKey = kRootKey + QStringLiteral("\\FolioForm");

// The five pictures of the type list: information, other, query, document, contents.
QIcon picture(int n) {
    static const QColor colors[] = {QColor(0, 128, 0), QColor(128, 128, 128), QColor(128, 0, 128),
                                    QColor(0, 0, 160), QColor(160, 96, 0)};
    QPixmap p(12, 12);
    // Numbers out of range take the nearest end: -1 gets the first colour and 7 the last.
    p.fill(colors[std::clamp(n, 0, 4)]);
    return QIcon(p);
}

// The variables with their type's picture beside the type.
class FolioRows : public TextRowsModel {
public:
    using TextRowsModel::TextRowsModel;
    QVariant data(const QModelIndex& index, int role) const override {
        // Column 0 alone carries the picture. A row without a valid number falls through to the
        // base class's answer.
        if (role == Qt::DecorationRole && index.column() == 0 && Value(index.row()).isValid())
            return picture(Value(index.row()).toInt());
        return TextRowsModel::data(index, role);
    }
};

}  // namespace

TfFolio::TfFolio(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dataFile(FindDataFile(EditorDataFolder(), QStringLiteral("sitedir.dat"))) {
    setObjectName(QStringLiteral("TfFolio"));
    setWindowTitle(QStringLiteral("Folio siteDirector Variables"));
    auto* bar = new QHBoxLayout;
    auto button = [this, bar](const char* name, const char* text) {
        auto* b = new QToolButton(this);
        b->setObjectName(QString::fromLatin1(name));
        b->setText(QString::fromUtf8(text));
        b->setToolTip(QString::fromUtf8(text));
        b->setAccessibleName(QString::fromUtf8(text));
        bar->addWidget(b);
        return b;
    };
    connect(button("btnClose", "Close variable list"), &QToolButton::clicked, this, &QWidget::close);
    connect(button("btnInsert", "Insert variable"), &QToolButton::clicked, this, &TfFolio::InsertVariable);
    const char* sorts[][2] = {{"btnSortType", "Sort by type"},
                              {"btnSortVariable", "Sort by variable"},
                              {"btnSortDescription", "Sort by description"}};
    // i is at once the column, the button's place in sorts_ and the argument of SortBy, so the
    // table above must keep the order of the columns.
    for (int i = 0; i < 3; ++i) {
        QToolButton* b = button(sorts[i][0], sorts[i][1]);
        b->setCheckable(true);
        connect(b, &QToolButton::clicked, this, [this, i] { SortBy(i); });
        sorts_ << b;
    }
    bar->addStretch();
    // The product's logo; it links nowhere, as its maker has no address here.
    auto* logo = new QLabel(QStringLiteral("<b>Folio</b>"), this);
    logo->setObjectName(QStringLiteral("imgLogo"));
    bar->addWidget(logo);
    bar->addSpacing(4);
    rows_ = new FolioRows({QStringLiteral("Type"), QStringLiteral("Variable"), QStringLiteral("Description")},
                          this);
    list_ = new QTreeView(this);
    list_->setObjectName(QStringLiteral("lvVariables"));
    list_->setAccessibleName(QStringLiteral("Variables"));
    list_->setModel(rows_);
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setColumnWidth(0, 75);
    // Makes the header report clicks without turning on the view's own sorting, so SortBy alone
    // picks column and direction.
    list_->header()->setSectionsClickable(true);
    connect(list_->header(), &QHeaderView::sectionClicked, this, &TfFolio::SortBy);
    connect(list_, &QTreeView::doubleClicked, this, &TfFolio::InsertVariable);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addLayout(bar);
    layout->addWidget(list_, 1);
    // With nothing saved the window opens at 20, 150 and measures 500 by 300. The size has a
    // floor: a saved width of 40 becomes 120, a height of 0 becomes 80.
    move(RegGetInt(kPlaceKey, QStringLiteral("Left"), 20), RegGetInt(kPlaceKey, QStringLiteral("Top"), 150));
    resize(std::max(RegGetInt(kPlaceKey, QStringLiteral("Width"), 500), 120),
           std::max(RegGetInt(kPlaceKey, QStringLiteral("Height"), 300), 80));
}

TfFolio::~TfFolio() { savePlace(); }

// pos() counts the window frame while width() and height() do not, which matches the move and
// resize that restore them.
void TfFolio::savePlace() {
    RegPutString(kPlaceKey, QStringLiteral("Left"), pos().x());
    RegPutString(kPlaceKey, QStringLiteral("Top"), pos().y());
    RegPutString(kPlaceKey, QStringLiteral("Width"), width());
    RegPutString(kPlaceKey, QStringLiteral("Height"), height());
}

void TfFolio::load() {
    QList<SiteVariable> variables;
    if (!LoadSiteVariables(dataFile, variables)) {
        rows_->SetRows({{QStringLiteral(" Err"), QString(), QStringLiteral("Error reading data file.")}});
        return;
    }
    // Override cursors stack, so each set needs its restore; the failed read returns before this
    // one is set.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QList<QStringList> rows;
    QList<QVariant> pictures;
    for (const SiteVariable& v : variables) {
        rows << QStringList{QLatin1Char(' ') + v.type, v.name + QStringLiteral("  "), v.description};
        pictures << v.picture;
    }
    rows_->SetRows(rows, pictures);
    if (rows_->rowCount()) list_->setCurrentIndex(rows_->index(0, 0));
    QApplication::restoreOverrideCursor();
}

void TfFolio::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again after the window is hidden or minimized; the flag keeps them from
    // reading the file again, even when the first read failed.
    if (!loaded_) load();
    loaded_ = true;
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
}

void TfFolio::closeEvent(QCloseEvent* event) {
    savePlace();
    QWidget::closeEvent(event);
    if (closed) closed();
}

// One direction is shared by the three columns: starting from true, a first sort by type descends,
// and a sort by variable right after it ascends.
void TfFolio::SortBy(int column) {
    ascending_ = !ascending_;
    list_->sortByColumn(column, ascending_ ? Qt::AscendingOrder : Qt::DescendingOrder);
    // A click has already toggled the button, so a second click on the same one would leave it up;
    // this presses it again.
    for (int i = 0; i < sorts_.size(); ++i) sorts_[i]->setChecked(i == column);
    if (const QModelIndex at = list_->currentIndex(); at.isValid())
        list_->scrollTo(at);
    else if (rows_->rowCount())
        list_->setCurrentIndex(rows_->index(0, 0));
}

void TfFolio::InsertVariable() {
    const QModelIndex at = list_->currentIndex();
    // A current row is not enough: a view can have a current index that is not selected.
    if (!at.isValid() || !list_->selectionModel()->isRowSelected(at.row(), {})) {
        AppBox(this, QStringLiteral("Please highlight a variable in the list."), talvern::ui::Icon::warning);
        return;
    }
    if (EditorBase* e = editor ? editor() : nullptr)
        InsertTags(*e, EchoInclude(rows_->Text(at.row(), 1)), QString(), false);
}

}  // namespace pennwick
