/*
 * Builds and sorts name lists and drop-downs, asks the user questions, and guards page work and
 * dialog input. A list's names live only in its string list model: adding or removing one copies
 * them out, changes the copy and sets it back, which sorts again and tells listeners. Pages
 * written at once show their notice during set-up, then report each change through the sheet and
 * the session. A field dialog expects its rows and conditions before it is shown, because showing
 * it fixes the tab order, and each edit of a line field decides anew whether OK is enabled.
 */
#include "admin/pages/lists.h"

#include <QDialogButtonBox>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "admin/core/startup.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {
// Names that differ only in case compare as equal, and std::sort leaves the order among such names
// unspecified.
void sortNoCase(QStringList& list) {
    std::sort(list.begin(), list.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}
}  // namespace

// Gives UTF-8, which sortedNames() reads back with fromStdString, so a name survives the trip both
// ways.
std::string text(const QString& s) { return s.toStdString(); }

QStringList sortedNames(const std::vector<std::string>& names) {
    QStringList out;
    for (const std::string& n : names) out.append(QString::fromStdString(n));
    sortNoCase(out);
    return out;
}

NameList::NameList(QWidget* parent, const QString& name) : QListView(parent) {
    ui::nameControl(this, name);
    // The model must be set before the connections below, since setModel() gives the view a new
    // selection model. The other methods cast model() to this type, so it must not be swapped for
    // another kind.
    setModel(new QStringListModel(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Both signals are passed on, so one click can emit selectionChanged() twice; slots must bear
    // repeats.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { emit selectionChanged(); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { emit selectionChanged(); });
}

void NameList::setNames(const QStringList& names) {
    QStringList sorted = names;
    sortNoCase(sorted);
    static_cast<QStringListModel*>(model())->setStringList(sorted);
    // Setting the strings resets the model, which drops the selection without a signal from the
    // selection model, so listeners are told here.
    emit selectionChanged();
}

QStringList NameList::names() const { return static_cast<QStringListModel*>(model())->stringList(); }

void NameList::add(const QString& name) {
    QStringList all = names();
    all.append(name);
    setNames(all);
}

// Matches by exact case, unlike hasName(): with "Bob" in the list, hasName("bob") is true but
// remove("bob") takes nothing out. The selection is lost either way, as setNames() resets the
// model.
void NameList::remove(const QString& name) {
    QStringList all = names();
    all.removeAll(name);
    setNames(all);
}

QString NameList::selected() const {
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    return rows.isEmpty() ? QString() : rows.first().data().toString();
}

bool NameList::hasName(const QString& name) const { return names().contains(name, Qt::CaseInsensitive); }

void NameList::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    emit focused();
}

QPushButton* pageButton(QWidget* page, const QString& name, const QString& label) {
    auto* b = new QPushButton(label, page);
    b->setAutoDefault(false);
    ui::nameControl(b, name);
    return b;
}

void setComboNames(QComboBox* combo, const QStringList& names, const QString& current) {
    QStringList sorted = names;
    sortNoCase(sorted);
    combo->clear();
    combo->addItems(sorted);
    // An index is set in every case because filling an empty combo box selects its first item.
    // MatchFixedString ignores case: for "beta" and "Alpha" with current "BETA", the sorted list
    // is Alpha, beta and index 1 is chosen. A name not found gives -1, no selection.
    combo->setCurrentIndex(current.isEmpty() ? -1 : combo->findText(current, Qt::MatchFixedString));
}

QStringList comboNames(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out.append(combo->itemText(i));
    return out;
}

void oneTimeNotice(Session& session, std::uint32_t bit, QWidget* parent) {
    if (session.profile.flags & bit) return;
    ui::Prompt p;
    p.caption = QString::fromLatin1(kAppTitle);
    p.text = QStringLiteral(
        "Changes made on this page are applied to the registry immediately. As usual, the running server "
        "will pick up these changes when you close the property sheet.");
    p.checkText = QStringLiteral("Don't display this in the future");
    if (ui::ask(p, parent).checked) session.profile.flags |= bit;
}

// The grid is returned without a parent, so the caller has to put it into the page's layout. Only
// the list columns and the list row stretch; the buttons keep their width, centred by the
// stretches above and below them.
QGridLayout* transferGrid(QWidget* page, const QString& leftLabel, NameList* left, QPushButton* add,
                          QPushButton* remove, const QString& rightLabel, NameList* right) {
    // The labels sit on their lists, which take the height the page gives.
    auto* grid = new QGridLayout;
    auto* l = new QLabel(leftLabel, page);
    auto* r = new QLabel(rightLabel, page);
    l->setBuddy(left);
    r->setBuddy(right);
    grid->addWidget(l, 0, 0, Qt::AlignBottom);
    grid->addWidget(r, 0, 2, Qt::AlignBottom);
    grid->addWidget(left, 1, 0);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(add);
    middle->addWidget(remove);
    middle->addStretch();
    grid->addLayout(middle, 1, 1);
    grid->addWidget(right, 1, 2);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(2, 1);
    return grid;
}

ImmediatePage::ImmediatePage(AdminSheet& sheet, const QString& title, const QString& help,
                             std::uint32_t noticeBit)
    : AdminPage(sheet, title, help), noticeBit_(noticeBit) {}

Task<> ImmediatePage::setUp() {
    oneTimeNotice(session(), noticeBit_, this);
    initialised_ = true;
    co_return;
}

QPushButton* ImmediatePage::button(const QString& name, const QString& label) {
    return pageButton(this, name, label);
}

void ImmediatePage::changed() {
    sheet_.cancelToClose();
    session().configChanged = true;
}

bool OneAtATime::run(Task<> work) {
    // Else a second wait could begin inside the first.
    if (running_ || sheet_.busy() || sheet_.waiting()) return false;
    // Set before the start: if the work ended inside start(), the callback would clear the flag
    // first and a later assignment would leave it set for good. The callback holds this object,
    // which must therefore outlive the work.
    running_ = true;
    start(std::move(work), [this](bool) { running_ = false; });
    return true;
}

void warn(const QString& text, QWidget* parent) {
    ui::Prompt p;
    p.caption = QString::fromLatin1(kAppTitle);
    p.text = text;
    p.icon = ui::Icon::warning;
    ui::ask(p, parent);
}

bool askYesNo(const QString& text, QWidget* parent, bool warning, bool destroys) {
    ui::Prompt p;
    p.caption = QString::fromLatin1(kAppTitle);
    p.text = text;
    p.icon = warning ? ui::Icon::warning : ui::Icon::question;
    p.buttons = ui::Buttons::yesNo;
    if (destroys) p.defaultButton = ui::Answer::no;
    // Any answer other than Yes counts as a refusal.
    return ui::ask(p, parent).answer == ui::Answer::yes;
}

FieldDialog::FieldDialog(QWidget* parent, const QString& caption) : QDialog(parent) {
    setWindowTitle(caption);
    ui::nameControl(this, caption);
    auto* layout = new QVBoxLayout(this);
    form_ = new QFormLayout;
    layout->addLayout(form_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons_);
    ui::nameButtons(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &FieldDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &FieldDialog::reject);
}

// Each change of the text runs updateOk(). A widget passed straight to addRow() gets no such
// connection, so its owner must call updateOk() when the readiness depends on it.
QLineEdit* FieldDialog::addField(const QString& label, bool password) {
    auto* edit = new QLineEdit(this);
    ui::nameControl(edit, ui::controlName(label));
    if (password) edit->setEchoMode(QLineEdit::Password);
    connect(edit, &QLineEdit::textChanged, this, &FieldDialog::updateOk);
    addRow(label, edit);
    return edit;
}

void FieldDialog::addRow(const QString& label, QWidget* field) {
    form_->addRow(label, field);
    // Only fields that Tab can reach join the chain built in showEvent(), so a plain label is
    // never given the first focus. The policy is read now; a later change to it is not noticed.
    if (field->focusPolicy() & Qt::TabFocus) fields_.append(field);
}

void FieldDialog::showEvent(QShowEvent* event) {
    // The button box was made first: the fields go before it in the tab order.
    QWidget* previous = nullptr;
    for (QWidget* f : fields_) {
        if (previous) setTabOrder(previous, f);
        previous = f;
    }
    if (previous) setTabOrder(previous, buttons_);
    if (QPushButton* ok = buttons_->button(QDialogButtonBox::Ok)) ok->setDefault(true);
    // An auto-default button takes over Enter while it has the focus; without this, Enter on
    // Cancel would not go to OK.
    if (QPushButton* cancel = buttons_->button(QDialogButtonBox::Cancel)) cancel->setAutoDefault(false);
    ui::fitCaption(this);
    QDialog::showEvent(event);
    if (!fields_.isEmpty()) fields_.first()->setFocus(Qt::OtherFocusReason);
}

// Calls the condition at once to set OK's first state, so whatever it reads must already exist.
void FieldDialog::setReady(std::function<bool()> ready) {
    ready_ = std::move(ready);
    updateOk();
}

void FieldDialog::updateOk() {
    if (QPushButton* ok = buttons_->button(QDialogButtonBox::Ok)) ok->setEnabled(!ready_ || ready_());
}

// Tests readiness again because accept() can be called without the OK button. The check runs only
// once the fields are ready, and a false from either leaves the dialog open.
void FieldDialog::accept() {
    if (ready_ && !ready_()) return;
    if (check_ && !check_()) return;
    QDialog::accept();
}

}  // namespace pelgrant
