/*
 * Shows and edits the access rules covering one folder: the realm's members, the allow and deny
 * classes with their order, and three options. Registry work goes through run(), which hands it to
 * StoreJobs and fills the controls in a callback afterwards. editRule() writes and then loads the
 * rule again, so that the page shows what the store holds and not what was clicked. While a job is
 * waited on, new work is refused and the event filter keeps input from the page. The first write
 * sets edited_, on which sheetClosed() raises the server's revision number once.
 */
#include "sitemap/ui/access_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/config/server_edits.h"
#include "platform/ui/prompt.h"
#include "platform/ui/script.h"
#include "platform/ui/session.h"
#include "sitemap/core/identities.h"
#include "sitemap/core/node.h"
#include "sitemap/core/tools.h"
#include "sitemap/ui/mapper.h"

namespace lorvish {

namespace {

using talvern::ui::nameControl;
namespace ui = talvern::ui;

constexpr const char* kTitle = "Lorvish";
constexpr const char* kUnread = "The registry did not answer: the access rules were not read.";
const QString kReading = QStringLiteral("Reading the access rules\u2026");
const QString kWriting = QStringLiteral("Writing the access rules\u2026");

QString q(const std::string& s) { return QString::fromStdString(s); }

QStringList qList(const std::vector<std::string>& v) {
    QStringList out;
    for (const std::string& s : v) out << q(s);
    return out;
}

std::vector<std::string> stdList(const QStringList& l) {
    std::vector<std::string> out;
    for (const QString& s : l) out.push_back(s.toStdString());
    return out;
}

// The model stays the caller's, as setModel() takes no ownership. The selection model exists from
// setModel() on, so callers connect to it after this returns; another setModel() later would bring
// a new one and lose those connections.
QListView* newList(const QString& name, QStringListModel* model) {
    auto* list = new QListView;
    nameControl(list, name);
    list->setModel(model);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMinimumHeight(90);
    return list;
}

QPushButton* pageButton(const QString& name, const QString& text) {
    auto* b = new QPushButton(text);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // whichever of them has the focus.
    b->setAutoDefault(false);
    nameControl(b, name);
    return b;
}

// The lists allow a single selection, so the first index is the whole of it. An empty text stands
// for no selection.
QString selectedIn(const QListView* list) {
    const QModelIndexList rows = list->selectionModel()->selectedIndexes();
    return rows.isEmpty() ? QString() : rows.first().data().toString();
}

// OK is the default and the only button Enter presses.
QDialogButtonBox* okCancel(QDialog* dialog, const QString& okText = QString()) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    if (!okText.isEmpty()) ok->setText(okText);
    ok->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    ui::nameButtons(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// ---- New Protected Path ----

NewPathDialog::NewPathDialog(const QStringList& paths, const QStringList& realms, int realm, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("New Protected Path"));
    nameControl(this, QStringLiteral("New Protected Path"));
    auto* form = new QFormLayout;
    pathModel_.setStringList(paths);
    realmModel_.setStringList(realms);
    paths_ = new QComboBox;
    paths_->setModel(&pathModel_);
    paths_->setMinimumContentsLength(28);
    nameControl(paths_, QStringLiteral("URL Path"));
    realms_ = new QComboBox;
    realms_->setModel(&realmModel_);
    nameControl(realms_, QStringLiteral("Realm"));
    auto* pathLabel = new QLabel(QStringLiteral("&URL Path:"));
    pathLabel->setBuddy(paths_);
    auto* realmLabel = new QLabel(QStringLiteral("&Realm:"));
    realmLabel->setBuddy(realms_);
    form->addRow(pathLabel, paths_);
    form->addRow(realmLabel, realms_);
    // The most specific parent, as the list is sorted.
    paths_->setCurrentIndex(static_cast<int>(paths.size()) - 1);
    // A preselection outside the list falls back to the first realm: with three realms, -1 and 3
    // both give 0, while 2 stays 2. Without realms the index is -1 and nothing is chosen.
    realms_->setCurrentIndex(realm >= 0 && realm < realms.size() ? realm : (realms.isEmpty() ? -1 : 0));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    if (paths.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("Every parent folder of this link is protected already."));
        none->setWordWrap(true);
        nameControl(none, QStringLiteral("No Path"));
        layout->addWidget(none);
    }
    layout->addStretch(1);
    QDialogButtonBox* buttons = okCancel(this);
    // A rule needs both.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!paths.isEmpty() && !realms.isEmpty());
    layout->addWidget(buttons);
    paths_->setFocus();
    ui::fitCaption(this);
}

QString NewPathDialog::path() const { return paths_->currentText(); }
QString NewPathDialog::realm() const { return realms_->currentText(); }

// ---- New Allow Class ----

NewClassDialog::NewClassDialog(const QString& kind, QWidget* parent) : QDialog(parent) {
    const QString title = QStringLiteral("New %1 Class").arg(kind);
    setWindowTitle(title);
    nameControl(this, title);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edit_ = new QLineEdit;
    edit_->setMinimumWidth(260);
    nameControl(edit_, QStringLiteral("Class"));
    auto* label = new QLabel(QStringLiteral("&Class:"));
    label->setBuddy(edit_);
    form->addRow(label, edit_);
    layout->addLayout(form);
    auto* hint =
        new QLabel(QStringLiteral("This can be a (partial) domain name, a\n(partial) IP address or "
                                  "the word \"all\"."));
    nameControl(hint, QStringLiteral("Hint"));
    layout->addWidget(hint);
    layout->addStretch(1);
    QDialogButtonBox* buttons = okCancel(this);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    // Typing only tests for an empty text. Whether the class is acceptable is asked in accept(),
    // once the text is complete.
    connect(edit_, &QLineEdit::textChanged, ok, [ok](const QString& t) { ok->setEnabled(!t.isEmpty()); });
    layout->addWidget(buttons);
    edit_->setFocus();
    ui::fitCaption(this);
}

QString NewClassDialog::text() const { return edit_->text(); }

// The OK button ends up here through the button box's accepted signal. A refused text keeps the
// dialog open with the text selected for retyping, so the caller sees Accepted only for a class
// that ClassRefusal let pass.
void NewClassDialog::accept() {
    if (const auto refused = servertree::ClassRefusal(edit_->text().toStdString())) {
        ui::Prompt p;
        p.caption = QString::fromLatin1(kTitle);
        p.text = q(*refused);
        p.icon = ui::Icon::warning;
        ui::ask(p, this);
        edit_->setFocus();
        edit_->selectAll();
        return;
    }
    QDialog::accept();
}

// ---- Available Users & Groups ----

UserChooserDialog::UserChooserDialog(const QStringList& members, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Available Users & Groups"));
    nameControl(this, QStringLiteral("Available Users & Groups"));
    auto* layout = new QVBoxLayout(this);
    model_.setStringList(members);
    list_ = newList(QStringLiteral("Users & Groups"), &model_);
    list_->setMinimumHeight(160);
    layout->addWidget(list_, 1);
    layout->addWidget(new QLabel(QStringLiteral("Groups are enclosed in []")));
    QDialogButtonBox* buttons = okCancel(this, QStringLiteral("&Add"));
    QPushButton* add = buttons->button(QDialogButtonBox::Ok);
    nameControl(add, QStringLiteral("Add"));
    add->setEnabled(false);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, add,
            [this, add] { add->setEnabled(!selectedIn(list_).isEmpty()); });
    connect(list_, &QListView::doubleClicked, this, [this](const QModelIndex& i) {
        if (i.isValid()) accept();
    });
    layout->addWidget(buttons);
    // Comes after the connection above, so that selecting the first row enables Add through the
    // signal. Without members nothing is selected and Add stays off.
    if (!members.isEmpty()) list_->setCurrentIndex(model_.index(0, 0));
    list_->setFocus();
    resize(320, 340);
    ui::fitCaption(this);
}

// The list keeps its selection when the dialog is cancelled, so the dialog's result has to decide
// whether it counts.
QString UserChooserDialog::chosen() const { return result() == Rejected ? QString() : selectedIn(list_); }

// ---- The page ----

AccessPage::AccessPage(Mapper& app, const CNode& node, QWidget* parent)
    : QWidget(parent), app_(app), directory_(node.directory()), jobs_(new StoreJobs(this)) {
    nameControl(this, QStringLiteral("Access"));
    // Without identities the prefix stays empty. It goes with the folder into AccessTarget and
    // NewRuleCandidates, which make the rule paths from the two.
    if (identities().HasIdentities()) prefix_ = node.identityPrefix().str();
    jobs_->caption = QString::fromLatin1(kTitle);
    connectJobs();
    // Built in the order the controls stand, which is the focus chain's.
    auto* outer = new QVBoxLayout(this);
    body_ = new QWidget;
    outer->addWidget(body_, 1);
    status_ = new QLabel;
    status_->setWordWrap(true);
    nameControl(status_, QStringLiteral("Store Status"));
    status_->hide();
    outer->addWidget(status_);
    auto* layout = new QVBoxLayout(body_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(buildPathRow());
    auto* columns = new QHBoxLayout;
    columns->addLayout(buildWho(), 1);
    columns->addLayout(buildWhereFrom(), 1);
    layout->addLayout(columns, 1);
    buildOptions(layout);
    connectControls();
    // Needs every control built, since it fills them and ends in updateButtons(). With no path
    // yet, the controls that work on a rule start out disabled until activate() has read the
    // store.
    showRule({});
}

void AccessPage::connectJobs() {
    connect(jobs_, &StoreJobs::busyChanged, this, [this](bool busy) {
        if (!busy) {
            stopWaiting();
            return;
        }
        // Input is held from the moment a job starts, while the cursor, the status text and the
        // disabled page come only with `slow`. A quick read therefore changes nothing visible.
        // stopWaiting() takes back the hold and the filter.
        hold_ = std::make_unique<ui::InputHold>();
        qApp->installEventFilter(this);
    });
    connect(jobs_, &StoreJobs::slow, this, [this] {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        // Qt keeps override cursors on a stack, so the page must remember that it pushed one and
        // pop it again.
        busyCursor_ = true;
        status_->setText(status_->property("pending").toString());
        status_->show();
        body_->setEnabled(false);
    });
    connect(jobs_, &StoreJobs::gaveUpWaiting, this, [this] {
        // Set before showRule(), whose updateButtons() reads it to turn off New... as well. The
        // next run() clears it, and the body is enabled again when that job comes back.
        unread_ = true;
        // Nothing shown could be taken for the rules.
        paths_.setStringList({});
        showRule({});
        body_->setEnabled(false);
        status_->setText(QString::fromLatin1(kUnread));
        status_->show();
        app_.SetStatusText(QString::fromLatin1(kUnread));
        emit settled();
    });
}

QHBoxLayout* AccessPage::buildPathRow() {
    auto* pathRow = new QHBoxLayout;
    pathBox_ = new QComboBox;
    pathBox_->setModel(&paths_);
    pathBox_->setMinimumContentsLength(20);
    // Sizes the box by its minimum length of 20 characters and not by its longest entry, so that a
    // long URL path does not widen the sheet.
    pathBox_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    nameControl(pathBox_, QStringLiteral("URL Path"));
    auto* pathLabel = new QLabel(QStringLiteral("&URL Path:"));
    pathLabel->setBuddy(pathBox_);
    newRule_ = pageButton(QStringLiteral("Path/New..."), QStringLiteral("&New..."));
    deleteRule_ = pageButton(QStringLiteral("Path/Delete"), QStringLiteral("&Delete"));
    pathRow->addWidget(pathLabel);
    pathRow->addWidget(pathBox_, 1);
    pathRow->addWidget(newRule_);
    pathRow->addWidget(deleteRule_);
    return pathRow;
}

// Who: the realm's users and groups.
QVBoxLayout* AccessPage::buildWho() {
    auto* who = new QVBoxLayout;
    realm_ = new QLabel;
    nameControl(realm_, QStringLiteral("Realm"));
    memberList_ = newList(QStringLiteral("Users and Groups"), &members_);
    realm_->setBuddy(memberList_);
    who->addWidget(realm_);
    who->addWidget(memberList_, 1);
    auto* memberButtons = new QHBoxLayout;
    add_ = pageButton(QStringLiteral("Add..."), QStringLiteral("&Add..."));
    remove_ = pageButton(QStringLiteral("Remove"), QStringLiteral("Re&move"));
    memberButtons->addWidget(add_);
    memberButtons->addWidget(remove_);
    memberButtons->addStretch(1);
    who->addLayout(memberButtons);
    return who;
}

// Where from: the classes and their order.
QVBoxLayout* AccessPage::buildWhereFrom() {
    auto* from = new QVBoxLayout;
    denyFirst_ = new QRadioButton(QStringLiteral("D&eny, then Allow"));
    allowFirst_ = new QRadioButton(QStringLiteral("A&llow, then Deny"));
    nameControl(denyFirst_, QStringLiteral("Deny, then Allow"));
    nameControl(allowFirst_, QStringLiteral("Allow, then Deny"));
    auto* order = new QButtonGroup(this);
    order->addButton(denyFirst_);
    order->addButton(allowFirst_);
    auto* radios = new QHBoxLayout;
    radios->addWidget(denyFirst_);
    radios->addWidget(allowFirst_);
    radios->addStretch(1);
    from->addLayout(radios);
    firstLabel_ = new QLabel;
    secondLabel_ = new QLabel;
    nameControl(firstLabel_, QStringLiteral("First Classes Label"));
    nameControl(secondLabel_, QStringLiteral("Second Classes Label"));
    // The two lists stand for positions and not for kinds: first_ holds the allow classes when the
    // rule's order is 1 and the deny classes otherwise. Code that writes a class must work out the
    // kind from the list and the order together.
    firstList_ = newList(QStringLiteral("First Classes"), &first_);
    secondList_ = newList(QStringLiteral("Second Classes"), &second_);
    firstLabel_->setBuddy(firstList_);
    secondLabel_->setBuddy(secondList_);
    from->addWidget(firstLabel_);
    from->addWidget(firstList_, 1);
    from->addWidget(secondLabel_);
    from->addWidget(secondList_, 1);
    auto* classButtons = new QHBoxLayout;
    newClass_ = pageButton(QStringLiteral("Class/New..."), QStringLiteral("Ne&w..."));
    deleteClass_ = pageButton(QStringLiteral("Class/Delete"), QStringLiteral("Dele&te"));
    classButtons->addWidget(newClass_);
    classButtons->addWidget(deleteClass_);
    classButtons->addStretch(1);
    from->addLayout(classButtons);
    return from;
}

void AccessPage::buildOptions(QVBoxLayout* layout) {
    const auto option = [this, layout](QCheckBox*& box, const char* text, std::uint32_t bit) {
        box = new QCheckBox(QString::fromLatin1(text));
        nameControl(box, ui::controlName(QString::fromLatin1(text)));
        // `b` copies the pointer just made, since the parameter `box` is gone by the time a click
        // arrives.
        connect(box, &QCheckBox::clicked, this, [this, bit, b = box] { toggleOption(b, bit); });
        layout->addWidget(box);
    };
    option(noListings_, "Disable D&irectory listings", kNoListings);
    option(orBoth_, "Logical &OR users and classes", kOrUsersAndClasses);
    option(ssl_, "Require &SSL connection", kRequireSsl);
}

void AccessPage::connectControls() {
    // The signals chosen here and below, activated and clicked, are not emitted by
    // setCurrentIndex() or setChecked(). So showRule() and selectPath() can set the controls
    // without starting another read or writing the rule back.
    connect(pathBox_, &QComboBox::activated, this, [this] { loadPath(); });
    connect(newRule_, &QPushButton::clicked, this, [this] { newRule(); });
    connect(deleteRule_, &QPushButton::clicked, this, [this] { removeRule(); });
    connect(add_, &QPushButton::clicked, this, [this] { addMember(); });
    connect(remove_, &QPushButton::clicked, this, [this] { removeMember(); });
    connect(denyFirst_, &QRadioButton::clicked, this, [this] { changeOrder(0); });
    connect(allowFirst_, &QRadioButton::clicked, this, [this] { changeOrder(1); });
    connect(newClass_, &QPushButton::clicked, this, [this] { newClass(); });
    connect(deleteClass_, &QPushButton::clicked, this, [this] { deleteClass(); });
    for (QListView* l : {memberList_, firstList_, secondList_})
        connect(l->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                [this] { updateButtons(); });
    // Focus entering one of these lists makes it the active one, which eventFilter() passes on to
    // setActive().
    firstList_->installEventFilter(this);
    secondList_->installEventFilter(this);
}

AccessPage::~AccessPage() {
    // The override cursor belongs to the whole application, so a page destroyed during a wait
    // would leave it busy everywhere.
    if (busyCursor_) QApplication::restoreOverrideCursor();
    qApp->removeEventFilter(this);
}

// `work` goes to the worker and gets the registry handle, so it must keep off the widgets and the
// page's members; `then` runs afterwards and may use them. The callers pass results from one to
// the other in a shared_ptr that both hold.
void AccessPage::run(const QString& status, std::function<void(winreg::HKEY)> work,
                     std::function<void()> then) {
    // A call during a wait is dropped, not queued, so callers must not count on `then` being
    // reached.
    if (waiting()) return;
    unread_ = false;
    jobs_->resume();
    jobs_->limit = storeLimit;
    // The text is only stored here. The `slow` handler puts it on the label if the job lasts long
    // enough.
    status_->setProperty("pending", status);
    const winreg::HKEY server = app_.registry().server.get();
    jobs_->run([server, work = std::move(work)] { work(server); },
               [this, then = std::move(then)] {
                   status_->hide();
                   body_->setEnabled(true);
                   then();
                   // `then` may have begun the next wait (a dialog's write).
                   if (waiting()) return;
                   updateButtons();
                   emit settled();
               });
}

void AccessPage::endWait() {
    if (waiting()) jobs_->giveUp();
}

// Takes back what the busy and slow handlers set up. busyCursor_ tells whether the cursor was
// pushed at all, since a restore too many could pop one that other code had set.
void AccessPage::stopWaiting() {
    qApp->removeEventFilter(this);
    if (busyCursor_) QApplication::restoreOverrideCursor();
    busyCursor_ = false;
    hold_.reset();
}

bool AccessPage::eventFilter(QObject* watched, QEvent* event) {
    // The event is not consumed: as no wait is on, it goes on to the ordinary handling below. The
    // first list becomes number 1 and the second number 2.
    if ((watched == firstList_ || watched == secondList_) && event->type() == QEvent::FocusIn && !waiting())
        setActive(watched == firstList_ ? 1 : 2);
    if (!waiting()) return QWidget::eventFilter(watched, event);
    // While the store is waited on, Escape in the sheet ends the wait, and
    // the page takes no other input; the sheet's own buttons still close it.
    auto* w = qobject_cast<QWidget*>(watched);
    // During a wait the filter sits on the whole application, so events for other windows and for
    // objects that are not widgets are let through.
    if (!w || w->window() != window()) return false;
    switch (event->type()) {
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
                endWait();
                return true;
            }
            // True swallows the key for the page's own controls; for the rest of the sheet false
            // lets it pass.
            return isAncestorOf(w);
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
            return isAncestorOf(w);
        default:
            return false;
    }
}

// Called before the write begins, so edited_ means that a write was asked for, whether or not it
// succeeds. changed() is emitted for the first write only, until sheetClosed() resets the mark.
void AccessPage::written() {
    if (edited_) return;
    edited_ = true;
    emit changed();
}

void AccessPage::sheetClosed() {
    if (!edited_) return;
    edited_ = false;
    // Behind every write the page gave its worker.
    const winreg::HKEY server = app_.registry().server.get(), own = app_.registry().own.get();
    // Any number of edits leads to one bump. The job captures the two handles and not the page, so
    // it does not depend on the page still existing when it runs.
    jobs_->runLasting([server, own] { BumpRevNumber(server, own); });
}

// With no entry chosen the index is -1 and the path empty, which the editing methods test for
// before they start.
std::string AccessPage::path() const {
    return pathBox_->currentIndex() < 0 ? std::string() : pathBox_->currentText().toStdString();
}

QString AccessPage::realmText() const { return realm_->text(); }
QString AccessPage::firstLabel() const { return firstLabel_->text(); }

void AccessPage::selectPath(const QString& p) {
    QStringList list = paths_.stringList();
    int at = list.indexOf(p);
    // A path not yet listed is inserted in order without regard to case: "/B" goes between "/a"
    // and "/c", at index 1. One already there, compared with case, is just selected. The rule
    // itself is not loaded here; the caller shows it.
    if (at < 0) {
        at = 0;
        while (at < list.size() && list[at].compare(p, Qt::CaseInsensitive) < 0) ++at;
        paths_.insertRows(at, 1);
        paths_.setData(paths_.index(at), p);
    }
    pathBox_->setCurrentIndex(at);
}

void AccessPage::activate() {
    if (waiting()) return;
    struct Read {
        std::vector<std::string> paths;
        AccessRule rule;
    };
    // Shared by the two callbacks: the first fills it on the worker, the second reads it once that
    // is done.
    auto out = std::make_shared<Read>();
    const std::string target = AccessTarget(prefix_, directory_);
    run(
        kReading,
        [out, target](winreg::HKEY server) {
            out->paths = CoveringRules(server, target);
            // Must be the last path, since that is the one the callback selects. With three
            // covering rules that is index 2; with none the index becomes -1 and the rule stays
            // empty.
            if (!out->paths.empty()) out->rule = LoadRule(server, out->paths.back());
        },
        [this, out] {
            paths_.setStringList(qList(out->paths));
            pathBox_->setCurrentIndex(static_cast<int>(out->paths.size()) - 1);
            showRule(out->rule);
        });
}

void AccessPage::loadPath() {
    const std::string p = path();
    if (waiting() || p.empty()) return;
    auto out = std::make_shared<AccessRule>();
    run(
        kReading, [out, p](winreg::HKEY server) { *out = LoadRule(server, p); },
        [this, out] { showRule(*out); });
}

void AccessPage::showRule(const AccessRule& rule) {
    // The page's copy of the stored rule, from which the handlers take the realm and the order. It
    // is replaced as a whole after each read or write.
    rule_ = rule;
    realm_->setText(QStringLiteral("Realm: %1").arg(q(rule_.realm)));
    members_.setStringList(qList(rule_.members));
    (rule_.order == 1 ? allowFirst_ : denyFirst_)->setChecked(true);
    noListings_->setChecked(rule_.options & kNoListings);
    orBoth_->setChecked(rule_.options & kOrUsersAndClasses);
    ssl_->setChecked(rule_.options & kRequireSsl);
    // The lists are filled anew, so none is active and the New... button for classes stays off
    // until one of them gets the focus.
    active_ = 0;
    fillClasses();
    updateButtons();
}

void AccessPage::fillClasses() {
    // Order 1 puts the allow classes first, any other value the deny classes. With order 0, "all"
    // in `deny` appears in the first list under "Deny classes:".
    const bool allowFirst = rule_.order == 1;
    firstLabel_->setText(allowFirst ? QStringLiteral("Allow classes:") : QStringLiteral("Deny classes:"));
    secondLabel_->setText(allowFirst ? QStringLiteral("... then Deny classes:")
                                     : QStringLiteral("... then Allow classes:"));
    first_.setStringList(qList(allowFirst ? rule_.allow : rule_.deny));
    second_.setStringList(qList(allowFirst ? rule_.deny : rule_.allow));
}

void AccessPage::setActive(int list) {
    active_ = list;
    // Clears the selection in the other class list, so that Delete has one class to act on. With 0
    // neither list is touched.
    QListView* other = list == 1 ? secondList_ : list == 2 ? firstList_ : nullptr;
    if (other) other->clearSelection();
    updateButtons();
}

void AccessPage::updateButtons() {
    const std::string p = path();
    // The conditions build on each other: New... for paths needs only a store that answered,
    // `rule` also a chosen path, and `realm` also a rule that names a realm. A new class needs an
    // active list besides, because the list decides between allow and deny.
    const bool rule = !p.empty() && !unread_;
    const bool realm = rule && !rule_.realm.empty();
    deleteRule_->setEnabled(rule && RuleDeletable(p));
    newRule_->setEnabled(!unread_);
    add_->setEnabled(realm);
    remove_->setEnabled(realm && !selectedIn(memberList_).isEmpty());
    newClass_->setEnabled(rule && active_ != 0);
    deleteClass_->setEnabled(rule &&
                             (!selectedIn(firstList_).isEmpty() || !selectedIn(secondList_).isEmpty()));
    for (QWidget* w : std::initializer_list<QWidget*>{denyFirst_, allowFirst_, noListings_, orBoth_, ssl_})
        w->setEnabled(rule);
    // The active class list is framed in yellow.
    const QString frame = QStringLiteral("QListView { border: 2px solid rgb(255, 255, 0); }");
    firstList_->setStyleSheet(active_ == 1 ? frame : QString());
    secondList_->setStyleSheet(active_ == 2 ? frame : QString());
}

void AccessPage::editRule(std::function<bool(winreg::HKEY, const std::string&, const DnsNotice&)> edit) {
    // The path is taken before the job starts, so the edit and the reading after it concern the
    // same rule.
    const std::string p = path();
    if (waiting() || p.empty()) return;
    struct Result {
        AccessRule rule;
        bool notice = false;
    };
    auto out = std::make_shared<Result>();
    written();
    run(
        kWriting,
        [out, p, edit = std::move(edit)](winreg::HKEY server) {
            // The notice may be raised on the worker, where no prompt can be shown, so it only
            // leaves a mark for the callback. The result of `edit` is not looked at: the rule is
            // loaded again either way, and the controls follow the store.
            edit(server, p, [out] { out->notice = true; });
            out->rule = LoadRule(server, p);
        },
        [this, out] {
            showRule(out->rule);
            if (out->notice) {
                ui::Prompt prompt;
                prompt.caption = QString::fromLatin1(kTitle);
                prompt.text = QString::fromLatin1(kDnsNotice);
                ui::ask(prompt, this);
            }
        });
}

// Takes two jobs with a dialog between them: the realms are read first, the dialog runs in that
// job's callback, and the write starts from there. That nested start is why run() looks at
// waiting() again after `then`.
void AccessPage::newRule() {
    if (waiting() || unread_) return;
    struct Realms {
        std::vector<std::string> names;
        int preselect = -1;
    };
    auto realms = std::make_shared<Realms>();
    run(
        kReading, [realms](winreg::HKEY server) { realms->names = AccessRealms(server, &realms->preselect); },
        [this, realms] {
            const QStringList candidates =
                qList(NewRuleCandidates(prefix_, directory_, stdList(paths_.stringList())));
            NewPathDialog dialog(candidates, qList(realms->names), realms->preselect, this);
            // Leaving here writes nothing and does not mark the page as edited.
            if (app_.execDialog(dialog) != QDialog::Accepted || dialog.path().isEmpty() ||
                dialog.realm().isEmpty())
                return;
            const std::string p = dialog.path().toStdString(), realm = dialog.realm().toStdString();
            auto out = std::make_shared<std::pair<bool, AccessRule>>();
            written();
            run(
                kWriting,
                [out, p, realm](winreg::HKEY server) {
                    out->first = CreateRule(server, p, realm);
                    if (out->first) out->second = LoadRule(server, p);
                },
                [this, out, p] {
                    // When the rule could not be made, the page keeps the path and rule it was
                    // showing.
                    if (!out->first) return;
                    // The path is selected first, because showRule() ends in updateButtons(),
                    // which asks path().
                    selectPath(q(p));
                    showRule(out->second);
                });
        });
}

void AccessPage::removeRule() {
    const std::string p = path();
    if (waiting() || p.empty() || !RuleDeletable(p)) return;
    ui::Prompt prompt;
    prompt.caption = QString::fromLatin1(kTitle);
    prompt.text = QString::fromLatin1(kRemoveRuleQuestion);
    prompt.icon = ui::Icon::question;
    prompt.buttons = ui::Buttons::yesNo;
    if (ui::ask(prompt, this).answer != ui::Answer::yes) return;
    QStringList rest = paths_.stringList();
    rest.removeAt(pathBox_->currentIndex());
    // The rule shown after the deletion is the first remaining one whose path starts with "/".
    // With "/" removed from "/", "/docs" and "/docs/a", that is "/docs". If none is left, `next`
    // stays empty.
    QString next;
    for (const QString& s : rest)
        if (s.startsWith(QLatin1Char('/'))) {
            next = s;
            break;
        }
    auto out = std::make_shared<std::pair<bool, AccessRule>>();
    written();
    run(
        kWriting,
        [out, p, n = next.toStdString()](winreg::HKEY server) {
            out->first = DeleteRule(server, p);
            if (!n.empty()) out->second = LoadRule(server, n);
        },
        [this, out, rest, next] {
            // `rest` reaches the page only once the rule is really deleted; a failure leaves list
            // and selection as they were.
            if (!out->first) return;
            paths_.setStringList(rest);
            // An empty `next` is not found in the list, which gives index -1, and out->second is
            // then still an empty rule.
            pathBox_->setCurrentIndex(rest.indexOf(next));
            showRule(out->second);
        });
}

void AccessPage::addMember() {
    const std::string realm = rule_.realm;
    if (waiting() || path().empty() || realm.empty()) return;
    auto names = std::make_shared<std::vector<std::string>>();
    run(
        kReading, [names, realm](winreg::HKEY server) { *names = RealmMembers(server, realm); },
        [this, names, realm] {
            UserChooserDialog dialog(qList(*names), this);
            if (app_.execDialog(dialog) != QDialog::Accepted) return;
            const std::string chosen = dialog.chosen().toStdString();
            if (chosen.empty()) return;
            editRule([chosen, realm](winreg::HKEY s, const std::string& p, const DnsNotice& n) {
                // The realm is passed where newClass() passes "*allow" or "*deny", so one function
                // adds to the member list and to both class lists.
                return AppendRuleEntry(s, p, realm, chosen, n);
            });
        });
}

void AccessPage::removeMember() {
    const QString chosen = selectedIn(memberList_);
    if (chosen.isEmpty() || rule_.realm.empty()) return;
    QStringList rest = members_.stringList();
    // Removes by row and not by text, so of two equal entries only the selected one goes. The
    // whole remaining list is then written: from a, b, c with row 1 selected, a and c.
    rest.removeAt(memberList_->selectionModel()->selectedIndexes().first().row());
    editRule([realm = rule_.realm, items = stdList(rest)](winreg::HKEY s, const std::string& p,
                                                          const DnsNotice& n) {
        return RewriteRuleList(s, p, realm, items, n);
    });
}

void AccessPage::changeOrder(std::uint32_t order) {
    // Compared with the rule as loaded, since the click has already moved the radio button.
    // Clicking the order in force writes nothing.
    if (waiting() || path().empty() || order == rule_.order) return;
    editRule([order](winreg::HKEY s, const std::string& p, const DnsNotice&) {
        return WriteRuleOrder(s, p, order);
    });
}

void AccessPage::newClass() {
    if (waiting() || path().empty() || active_ == 0) return;
    // List and order together give the kind. The first list under order 1 and the second under
    // order 0 hold allow classes; the other two pairings hold deny classes.
    const bool allow = (active_ == 1) == (rule_.order == 1);
    NewClassDialog dialog(allow ? QStringLiteral("Allow") : QStringLiteral("Deny"), this);
    if (app_.execDialog(dialog) != QDialog::Accepted) return;
    setActive(0);
    editRule([subkey = std::string(allow ? "*allow" : "*deny"), cls = dialog.text().toStdString()](
                 winreg::HKEY s, const std::string& p, const DnsNotice& n) {
        return AppendRuleEntry(s, p, subkey, cls, n);
    });
}

void AccessPage::deleteClass() {
    // The list that holds the selection; the active one when both could.
    int list = active_;
    // The active list may have nothing selected. Then the first list is taken if it has a
    // selection, else the second, and if that has none either, the empty `rows` ends the call
    // below.
    if (list == 0 || selectedIn(list == 1 ? firstList_ : secondList_).isEmpty())
        list = !selectedIn(firstList_).isEmpty() ? 1 : 2;
    QListView* view = list == 1 ? firstList_ : secondList_;
    const QModelIndexList rows = view->selectionModel()->selectedIndexes();
    if (waiting() || path().empty() || rows.isEmpty()) return;
    QStringList rest = (list == 1 ? first_ : second_).stringList();
    rest.removeAt(rows.first().row());
    // The same pairing as in newClass(), but with the list that holds the selection, which need
    // not be the active one.
    const bool allow = (list == 1) == (rule_.order == 1);
    setActive(0);
    editRule([subkey = std::string(allow ? "*allow" : "*deny"), items = stdList(rest)](
                 winreg::HKEY s, const std::string& p, const DnsNotice& n) {
        return RewriteRuleList(s, p, subkey, items, n);
    });
}

void AccessPage::toggleOption(QCheckBox* box, std::uint32_t bit) {
    if (waiting() || path().empty()) return;
    // The box has already changed when clicked arrives, so this is the state asked for. The reload
    // in editRule() then sets the box to what the store holds, which turns it back if the write
    // did not take.
    const bool on = box->isChecked();
    editRule([bit, on](winreg::HKEY s, const std::string& p, const DnsNotice&) {
        return WriteRuleOption(s, p, bit, on);
    });
}

}  // namespace lorvish
