/*
 * Builds the dialogs for searching the links, listing what matched, entering the root URL of a new
 * tree and dealing with a document that does not exist. FindDialog turns its controls into a
 * FindCriteria. FindResults is filled from outside: setSearch, SetCurrentUrl and AddResultRow
 * while the search runs, then FinishSearch, and its rows cannot be opened before that last call.
 * The way back to the search is stop_, a shared flag raised by Stop, by closing and by the
 * destructor. OpenTreeDialog writes into its caller's string, and NotFoundDialog reports whether
 * its checkbox is ticked.
 */
#include "sitemap/ui/find_dialogs.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/ui/link_model.h"
#include "sitemap/ui/mapper.h"

namespace lorvish {

namespace {

using talvern::ui::nameControl;

// The label is made without a parent; adding it to a layout that already belongs to a widget
// passes ownership to that widget.
QLabel* iconLabel(const char* name) {
    auto* l = new QLabel;
    l->setPixmap(NamedIcon(QString::fromLatin1(name)).pixmap(16, 16));
    return l;
}

}  // namespace

// ---- Find ----

FindDialog::FindDialog(const FindCriteria& start, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Find"));
    nameControl(this, QStringLiteral("Find"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    text_ = new QLineEdit(start.text);
    // criteria() cuts the text at the same 511 characters, so the two limits must change together.
    text_->setMaxLength(511);
    nameControl(text_, QStringLiteral("String To Find"));
    auto* label = new QLabel(QStringLiteral("&String To Find:"));
    label->setBuddy(text_);
    form->addRow(label, text_);
    layout->addLayout(form);

    auto* row = new QHBoxLayout;
    auto* look = new QGroupBox(QStringLiteral("Look in"));
    auto* lookLayout = new QVBoxLayout(look);
    // The position in this table is the number stored in FindCriteria::lookIn, both when the
    // dialog opens and in criteria(). Reordering the captions would change the meaning of stored
    // criteria.
    static const char* const kLook[] = {"&Hyperlink", "&Filename", "&Title", "&Label", "&URL"};
    for (int i = 0; i < 5; ++i) {
        lookIn_[i] = new QRadioButton(QString::fromLatin1(kLook[i]));
        nameControl(lookIn_[i], talvern::ui::controlName(QString::fromLatin1(kLook[i])));
        lookLayout->addWidget(lookIn_[i]);
    }
    // The clamp keeps an out-of-range start value inside the array: -1 selects Hyperlink, 7
    // selects URL.
    lookIn_[std::clamp(start.lookIn, 0, 4)]->setChecked(true);
    row->addWidget(look);

    auto* findIf = new QGroupBox(QStringLiteral("Find if"));
    auto* grid = new QGridLayout(findIf);
    // Fills the member passed by reference and puts icon and checkbox side by side in row r. It
    // listens to clicked, which a setChecked call does not emit, so updateFind is not run while
    // other controls are still missing.
    const auto box = [&](QCheckBox*& b, const char* text, const char* icon, int r, bool on) {
        b = new QCheckBox(QString::fromLatin1(text));
        nameControl(b, talvern::ui::controlName(QString::fromLatin1(text)));
        b->setChecked(on);
        grid->addWidget(iconLabel(icon), r, 0);
        grid->addWidget(b, r, 1);
        connect(b, &QCheckBox::clicked, this, &FindDialog::updateFind);
    };
    box(broken_, "&Broken", "BROKEN_ICON", 0, start.mask & kError);
    box(external_, "&External", "EXTERNAL_ICON", 1, start.mask & kExternal);
    box(virtual_, "&Virtual", "VIRTUAL_ICON", 2, start.mask & kVirtual);
    // The empty fourth row takes the spare height, which keeps the three checkboxes together at
    // the top.
    grid->setRowStretch(3, 1);
    row->addWidget(findIf);
    layout->addLayout(row);

    matchCase_ = new QCheckBox(QStringLiteral("&Match Case"));
    nameControl(matchCase_, QStringLiteral("Match Case"));
    matchCase_->setChecked(start.matchCase);
    layout->addWidget(matchCase_);

    auto* buttons = new QDialogButtonBox;
    find_ = buttons->addButton(QStringLiteral("&Find"), QDialogButtonBox::AcceptRole);
    auto* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    // A button in a QDialog is auto-default unless told otherwise, so Enter could land on Cancel
    // while Find is not the default.
    cancel->setAutoDefault(false);
    nameControl(find_, QStringLiteral("Find"));
    nameControl(cancel, QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    connect(text_, &QLineEdit::textChanged, this, &FindDialog::updateFind);
    // Sets the first state of the Find button. It must come after the text field, the three
    // checkboxes and find_ exist, because updateFind reads them all and the pointers have no
    // initial value.
    updateFind();
    text_->setFocus();
    text_->selectAll();
}

// Find is available once there is something to search by: some text, or at least one of the three
// attributes. An empty text with Broken ticked is enough; Match Case or a look-in choice alone is
// not. Being the default button follows the same test, so Enter starts a search only when one is
// possible.
void FindDialog::updateFind() {
    const bool on =
        !text_->text().isEmpty() || broken_->isChecked() || external_->isChecked() || virtual_->isChecked();
    find_->setEnabled(on);
    find_->setDefault(on);
}

FindCriteria FindDialog::criteria() const {
    FindCriteria c;
    // The radio buttons share a group box and so exclude each other; the loop finds the one that
    // is set. lookIn stays 0 if none is.
    for (int i = 0; i < 5; ++i)
        if (lookIn_[i]->isChecked()) c.lookIn = i;
    c.text = text_->text().left(511);
    c.matchCase = matchCase_->isChecked();
    // Each ticked box adds its flag, so Broken and Virtual together give kError | kVirtual, and no
    // tick gives 0. The constructor tests the same flags to restore the boxes.
    c.mask = (broken_->isChecked() ? kError : 0u) | (external_->isChecked() ? kExternal : 0u) |
             (virtual_->isChecked() ? kVirtual : 0u);
    return c;
}

// ---- results ----

namespace {
// Names the stored window placement. The constructor reads it and savePlacement writes it, so both
// must use this one name.
constexpr const char* kSection = "FindWindow";
struct Column {
    const char* heading;
    int width;
};
// The order is relied on by number: AddResultRow builds its items in it, and selected() is called
// with 0 for the URL, 3 for the file and 6 for the parent. The width of 200 for the URL is also
// its lower limit in resizeEvent.
constexpr Column kColumns[] = {{"URL", 200},       {"Label", 100}, {"Title", 100},     {"Filename", 100},
                               {"Hyperlink", 100}, {"Info", 100},  {"Parent URL", 200}};
}  // namespace

FindResults::FindResults(QWidget* owner) : QDialog(owner, Qt::Window) {
    setWindowTitle(QStringLiteral("Find"));
    nameControl(this, QStringLiteral("Find results"));
    setWindowIcon(NamedIcon(QStringLiteral("LORVISH")));
    setModal(false);
    // Adds a caption and an empty value label in one grid row and stores the label in the member
    // passed by reference. The value can be selected with the mouse, so it can be copied.
    const auto field = [this](const char* caption, QLabel*& value, QGridLayout* grid, int row) {
        grid->addWidget(new QLabel(QString::fromLatin1(caption)), row, 0);
        value = new QLabel;
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        nameControl(value, talvern::ui::controlName(QString::fromLatin1(caption)));
        grid->addWidget(value, row, 1);
    };
    auto* grid = new QGridLayout;
    field("String To Find:", text_, grid, 0);
    field("Search in:", searchIn_, grid, 1);
    field("Document Attributes:", attributes_, grid, 2);
    status_ = new QLabel;
    nameControl(status_, QStringLiteral("Status"));
    // An explicit minimum replaces the one a QLabel takes from its text. Without it a long URL in
    // the status line would claim its full width in the layout.
    status_->setMinimumWidth(10);
    grid->addWidget(status_, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    list_ = new QTableView(this);
    nameControl(list_, QStringLiteral("Results"));
    // The columns must exist before their headings are set, since the model refuses header data
    // for a column it does not have. For the same reason the widths are set only after the view
    // has the model.
    rows_.setColumnCount(7);
    for (int c = 0; c < 7; ++c)
        rows_.setHeaderData(c, Qt::Horizontal, QString::fromLatin1(kColumns[c].heading));
    list_->setModel(&rows_);
    for (int c = 0; c < 7; ++c) list_->setColumnWidth(c, kColumns[c].width);
    // The URL takes the room the others leave (resizeEvent), and a long one
    // keeps its host and its file in sight.
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setWordWrap(false);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows stay in the order in which AddResultRow delivered them.
    list_->setSortingEnabled(false);
    list_->verticalHeader()->hide();
    list_->verticalHeader()->setDefaultSectionSize(20);
    list_->horizontalHeader()->setSectionsClickable(false);
    connect(list_, &QTableView::doubleClicked, this, &FindResults::editSelected);

    stopButton_ = new QPushButton(QStringLiteral("&Stop"), this);
    newSearch_ = new QPushButton(QStringLiteral("&New Search"), this);
    cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
    nameControl(stopButton_, QStringLiteral("Stop"));
    nameControl(newSearch_, QStringLiteral("New Search"));
    nameControl(cancel_, QStringLiteral("Cancel"));
    for (QPushButton* b : {stopButton_, newSearch_, cancel_}) {
        // Keeps Enter in the list from pressing Stop or Cancel.
        b->setAutoDefault(false);
        b->resize(76, 24);
    }
    newSearch_->setEnabled(false);
    // This only asks the search to end. The window keeps its searching state, with New Search
    // disabled, until FinishSearch is called.
    connect(stopButton_, &QPushButton::clicked, this, [this] { stop_->store(true); });
    connect(cancel_, &QPushButton::clicked, this, &FindResults::reject);
    connect(newSearch_, &QPushButton::clicked, this, &FindResults::newSearch);
    animation_ = new QProgressBar;
    // An empty range makes QProgressBar show a busy indicator instead of a percentage;
    // FinishSearch gives it a real range to end that.
    animation_->setRange(0, 0);
    animation_->setTextVisible(false);
    animation_->setFixedHeight(8);
    grid->addWidget(animation_, 4, 0, 1, 2);
    grid->setContentsMargins(6, 3, 6, 0);
    grid->setVerticalSpacing(1);

    // The fields above, the buttons in a column at the right edge and the
    // list below them, placed as the window is sized (resizeEvent).
    fields_ = new QWidget(this);
    fields_->setLayout(grid);

    // Unless a placement was kept: wide enough for the other columns and a
    // whole URL beside them, as far as the screen allows.
    int others = 0;
    // The six columns after the URL add up to 700. If an x is 7 pixels wide, the URL gets 64 * 7 =
    // 448, and the fallback width is 700 + 448 + 24 = 1172; it is never under 560.
    for (int c = 1; c < 7; ++c) others += kColumns[c].width;
    const int urlRoom = list_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 64;
    const QRect fallback(80, 160, std::max(560, others + urlRoom + 24), 400);
    // Comes last because resizeEvent works on the buttons, fields_ and list_, which must all exist
    // by then.
    setGeometry(Mapper::fitToScreen(Mapper::windowRect(kSection, fallback)));
}

// Tells a search still running to end. The flag is held by shared_ptr, so a holder of stopFlag()
// can go on reading it after the window is gone.
FindResults::~FindResults() { stop_->store(true); }

// Places the children by hand. At a width of 800 the buttons, 76 wide, start at 719 and end at
// 795, and the fields get the 716 pixels to their left. The buttons start at 3, 29 and 55 and are
// 24 high, so the last ends at 79, just above the list at 80. A change to one of these numbers, or
// to the button size in the constructor, affects the others.
void FindResults::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    const int w = e->size().width(), h = e->size().height();
    stopButton_->move(w - 81, 3);
    cancel_->move(w - 81, 29);
    newSearch_->move(w - 81, 55);
    fields_->setGeometry(0, 0, std::max(0, w - 84), 80);
    list_->setGeometry(0, 80, w, std::max(0, h - 80));
    // Never narrower than it starts: a small window scrolls sideways instead.
    int others = 0;
    for (int c = 1; c < 7; ++c) others += list_->columnWidth(c);
    // Room is left for the vertical scroll bar that the rows to come may bring.
    const int room =
        list_->width() - 2 * list_->frameWidth() - list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // With the other columns at 700, a room of 1100 gives the URL 400, while a room of 800 would
    // leave 100 and so gives 200. The others are measured as they stand, so widths the user
    // dragged count, but the URL's own width is set anew on every resize.
    list_->setColumnWidth(0, std::max(kColumns[0].width, room - others));
}

void FindResults::setSearch(const QString& text, const QString& searchIn, const QString& attributes) {
    text_->setText(text);
    searchIn_->setText(searchIn);
    attributes_->setText(attributes);
}

// The label is the one FinishSearch writes its result to, so a call after that would overwrite the
// count.
void FindResults::SetCurrentUrl(const QString& url) { status_->setText(url); }

QString FindResults::statusText() const { return status_->text(); }

// The first column shows the URL, or failing that the link text, or "<virtual>" when both are
// empty.
void FindResults::AddResultRow(const FindMatch& m) {
    const auto q = [](const std::string& s) { return QString::fromStdString(s); };
    QString url = q(m.url);
    if (url.isEmpty()) url = q(m.linkText);
    if (url.isEmpty()) url = QStringLiteral("<virtual>");
    QList<QStandardItem*> row;
    // Must keep the order of kColumns.
    for (const QString& s :
         {url, q(m.label), q(m.title), q(m.localFile), q(m.linkText), q(m.statusText), q(m.parentUrl)}) {
        auto* item = new QStandardItem(s);
        row << item;
    }
    // An empty status text stands for a link without an error; any text there gives the row the
    // broken icon.
    row[0]->setIcon(NamedIcon(QString::fromLatin1(m.statusText.empty() ? "HTML_ICON" : "BROKEN_ICON")));
    // The model takes ownership of the items.
    rows_.appendRow(row);
}

// Counts the matches from the rows themselves, so every AddResultRow call must come first. Three
// rows and 40 links give "3 matching documents found, 40 links searched", with the note in
// brackets after it.
void FindResults::FinishSearch(int links, const QString& note) {
    const int n = rows_.rowCount();
    QString text;
    if (n == 0)
        text = QStringLiteral("No matching documents found, %1 links searched").arg(links);
    else if (n == 1)
        text = QStringLiteral("1 matching documents found, %1 links searched").arg(links);
    else
        text = QStringLiteral("%1 matching documents found, %2 links searched").arg(n).arg(links);
    // The note is joined on after the numbers are filled in, so a percent sign in it is not taken
    // for a placeholder.
    status_->setText(note.isEmpty() ? text : text + QStringLiteral(" (") + note + QLatin1Char(')'));
    newSearch_->setEnabled(true);
    stopButton_->setEnabled(false);
    // With the search over there is nothing left to cancel; the button keeps its connection to
    // reject and only its caption and name change.
    cancel_->setText(QStringLiteral("&Close"));
    nameControl(cancel_, QStringLiteral("Close"));
    animation_->setRange(0, 1);
    animation_->setValue(0);
    animation_->hide();
    // From here on editSelected and the context menu respond.
    finished_ = true;
}

void FindResults::savePlacement() { Mapper::saveWindowRect(kSection, *this); }

// Reached from the Cancel or Close button, from Escape and from the window's close box, so each of
// them ends the search and keeps the placement.
void FindResults::reject() {
    stop_->store(true);
    savePlacement();
    QDialog::reject();
}

QString FindResults::selected(int column) const {
    const QModelIndex i = list_->currentIndex();
    // A view can have a current cell that is not selected, so both are checked before a row counts
    // as chosen.
    if (!i.isValid() || !list_->selectionModel()->isSelected(i)) return {};
    return rows_.index(i.row(), column).data().toString();
}

// Does nothing until the search has finished. A row without a file and a file that is gone each
// get their own message; otherwise the path goes to the window that owns this one. That call looks
// up "openFile" by name at run time, so renaming it there would not show up when compiling.
// Without a parent nothing is opened.
void FindResults::editSelected() {
    if (!finished_ || !list_->currentIndex().isValid()) return;
    const QString path = selected(3);
    if (path.isEmpty()) {
        talvern::ui::inform(QStringLiteral("File Unavailable"),
                            QStringLiteral("No file is associated with this URL"), this);
        return;
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        talvern::ui::Prompt p;
        p.caption = QStringLiteral("File Not Found");
        p.text = QStringLiteral("Unable to open the file\n%1").arg(path);
        p.icon = talvern::ui::Icon::warning;
        talvern::ui::ask(p, this);
        return;
    }
    // Opening a document is the link actions' work; the frame does it.
    if (auto* w = parentWidget() ? parentWidget()->window() : nullptr)
        QMetaObject::invokeMethod(w, "openFile", Qt::DirectConnection, Q_ARG(QString, path));
}

void FindResults::contextMenuEvent(QContextMenuEvent* e) {
    if (!finished_ || !list_->currentIndex().isValid()) return;
    QMenu menu(this);
    QAction* edit = menu.addAction(QStringLiteral("&Edit"), this, &FindResults::editSelected);
    edit->setEnabled(!selected(3).isEmpty());
    // Marks Edit as the default, matching what a double click does.
    menu.setDefaultAction(edit);
    QAction* view =
        menu.addAction(QStringLiteral("&View from here"), this, [this] { emit openTree(selected(0)); });
    view->setEnabled(!selected(0).isEmpty());
    QAction* parent =
        menu.addAction(QStringLiteral("View &Parent"), this, [this] { emit openTree(selected(6)); });
    parent->setEnabled(!selected(6).isEmpty());
    // A menu opened from the keyboard has no useful mouse position, so it appears near the
    // window's top left corner.
    const QPoint at = e->reason() == QContextMenuEvent::Mouse ? e->globalPos() : mapToGlobal(QPoint(3, 22));
    menu.exec(at);
}

// ---- Open Tree ----

bool CompleteUrl(const QString& text) {
    // Checks the shape only. A scheme and a host bring two slashes, so the third has to be the one
    // after the host, and at least nine characters are needed. What follows that slash is not
    // examined.
    return text.size() > 8 && text.startsWith(QStringLiteral("http"), Qt::CaseInsensitive) &&
           text.count(QLatin1Char('/')) >= 3;
}

// Keeps a reference to the caller's string, which must therefore outlive the dialog.
OpenTreeDialog::OpenTreeDialog(std::string& buffer, QWidget* parent) : QDialog(parent), buffer_(buffer) {
    setWindowTitle(QStringLiteral("Open Tree"));
    nameControl(this, QStringLiteral("Open Tree"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("Enter URL for the root (home page) of the tree:"));
    layout->addWidget(label);
    edit_ = new QLineEdit(QString::fromStdString(buffer));
    edit_->setMaxLength(511);
    edit_->setMinimumWidth(360);
    nameControl(edit_, QStringLiteral("Enter URL for the root (home page) of the tree"));
    label->setBuddy(edit_);
    layout->addWidget(edit_);
    layout->addWidget(new QLabel(QStringLiteral("A URL must end with a trailing slash or filename.")));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &OpenTreeDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    edit_->setFocus();
    edit_->selectAll();
}

void OpenTreeDialog::accept() {
    const QString text = edit_->text();
    // Stored before the checks, so the caller's buffer holds the typed text even if it is turned
    // down and the user then cancels. Only the dialog's result tells whether it is usable.
    buffer_ = text.left(511).toStdString();
    // Empty input leaves the dialog open without a message.
    if (text.isEmpty()) return;
    if (!CompleteUrl(text)) {
        talvern::ui::Prompt p;
        p.caption = QStringLiteral("Incomplete URL");
        p.text = QString::fromLatin1(kIncompleteUrl);
        p.icon = talvern::ui::Icon::information;
        talvern::ui::ask(p, this);
        return;
    }
    QDialog::accept();
}

// ---- Not Found ----

NotFoundDialog::NotFoundDialog(const QString& path, QWidget* parent) : QDialog(parent), path_(path) {
    setWindowTitle(QStringLiteral("Not Found"));
    nameControl(this, QStringLiteral("Not Found"));
    setWindowIcon(NamedIcon(QStringLiteral("LORVISH")));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("This document does not exist:")));
    auto* edit = new QLineEdit(path);
    edit->setReadOnly(true);
    edit->setMinimumWidth(360);
    nameControl(edit, QStringLiteral("This document does not exist"));
    layout->addWidget(edit);
    create_ = new QCheckBox(QStringLiteral("Create this document"));
    nameControl(create_, QStringLiteral("Create this document"));
    // Creating is offered only for a path of three or more characters that has a slash of either
    // kind and no question mark. Otherwise the box stays disabled and unticked, and create()
    // returns false.
    create_->setEnabled(path.size() >= 3 &&
                        (path.contains(QLatin1Char('/')) || path.contains(QLatin1Char('\\'))) &&
                        !path.contains(QLatin1Char('?')));
    layout->addWidget(create_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &NotFoundDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    create_->setFocus();
}

bool NotFoundDialog::create() const { return create_->isChecked(); }

// OK closes the dialog only for a path with more than two characters and a slash; for others just
// Cancel does. The question mark is not tested here, so such a path can be accepted, but without
// creating.
void NotFoundDialog::accept() {
    if (path_.size() > 2 && (path_.contains(QLatin1Char('/')) || path_.contains(QLatin1Char('\\'))))
        QDialog::accept();
}

}  // namespace lorvish
