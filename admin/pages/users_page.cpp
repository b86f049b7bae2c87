/*
 * Two page classes share a base that owns the realm combo; each adds a combo of users or groups
 * and a pair of lists between which names move. Data flows down one chain: onSetActive() fills the
 * realms, showChosenRealm() calls the page's own showRealm(), which selects the first entry and
 * loads its lists, and updateButtons() closes the chain. A button or list handler hands a Task to
 * own_, which asks the operator whatever is needed, awaits the store job, and only then alters the
 * widgets. The row last shown is kept beside each combo so that a refused pick can be undone.
 */
#include "admin/pages/users_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "admin/core/cascade.h"
#include "admin/core/users.h"
#include "admin/pages/lists.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

const QString kTitle = QString::fromLatin1(kAppTitle);

QComboBox* combo(QWidget* parent, const QString& name) {
    auto* c = new QComboBox(parent);
    ui::nameControl(c, name);
    // The combos are built empty and filled only after a read, so their width must not depend on
    // what they hold at first.
    c->setMinimumContentsLength(24);
    return c;
}

// The names come from the combo and not from the store, so the duplicate checks of the New dialogs
// need no wait; they see the list as last read or extended by this page.
std::vector<std::string> names(const QComboBox* c) {
    std::vector<std::string> out;
    for (const QString& s : comboNames(c)) out.push_back(text(s));
    return out;
}

// The one-field dialogs of a new realm and a new group.
std::optional<std::string> askName(
    QWidget* parent, const QString& caption,
    const std::function<std::optional<std::string>(const std::string&)>& refusal) {
    FieldDialog dialog(parent, caption);
    QLineEdit* name = dialog.addField(QStringLiteral("Name:"));
    dialog.setReady([name] { return !name->text().isEmpty(); });
    // The captures by reference hold because the dialog is run and closed inside this call. A
    // refused name is explained over the dialog and wiped, and the check answers false.
    dialog.setCheck([&] {
        if (auto r = refusal(text(name->text()))) {
            warn(QString::fromStdString(*r), &dialog);
            name->clear();
            return false;
        }
        return true;
    });
    // Anything but acceptance gives no value, which the callers take as the sign to end before a
    // write is begun.
    if (ui::execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return text(name->text());
}

// The two new password fields agree and the hash can take them.
bool passwordsAccepted(QWidget* dialog, QLineEdit* pass, QLineEdit* again) {
    std::optional<std::string> refusal;
    // Equality comes first, so PasswordRefusal() judges only a password that was typed the same
    // way twice.
    if (pass->text() != again->text())
        refusal = kPasswordsDiffer;
    else
        refusal = PasswordRefusal(text(pass->text()));
    if (!refusal) return true;
    warn(QString::fromStdString(*refusal), dialog);
    // Only the two new fields are emptied; a user name or an old password already typed in the
    // same dialog stays.
    pass->clear();
    again->clear();
    pass->setFocus();
    return false;
}

}  // namespace

RealmPage::RealmPage(AdminSheet& sheet, const QString& title, const QString& help, std::uint32_t noticeBit)
    : ImmediatePage(sheet, title, help, noticeBit), own_(sheet) {
    realms_ = combo(this, QStringLiteral("Realm"));
    // Qt emits activated for the operator's own choice and not for setCurrentIndex(), so the code
    // below can move the combo without starting another load.
    connect(realms_, &QComboBox::activated, this, [this] {
        // The combo has already moved when this runs. A Task's body does not begin until it is
        // started, so a refused one has not touched realmAt_: with row 0 shown and row 2 picked,
        // realmAt_ is still 0 and the combo goes back there.
        if (!own_.run(showChosenRealm())) realms_->setCurrentIndex(realmAt_);
    });
    QPushButton* realmNew = button(QStringLiteral("Realm/New..."), QStringLiteral("Ne&w..."));
    realmDelete_ = button(QStringLiteral("Realm/Delete"), QStringLiteral("De&lete"));
    connect(realmNew, &QPushButton::clicked, this, [this] { own_.run(newRealm()); });
    connect(realmDelete_, &QPushButton::clicked, this, [this] { own_.run(deleteRealm()); });
    // The derived constructors fetch this layout again and cast it to QVBoxLayout, so its type
    // must not change here alone.
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("R&ealm:"), this);
    label->setBuddy(realms_);
    row->addWidget(label);
    row->addWidget(realms_, 1);
    row->addWidget(realmNew);
    row->addWidget(realmDelete_);
    layout->addLayout(row);
}

std::string RealmPage::realm() const { return text(realms_->currentText()); }

Task<> RealmPage::onSetActive() {
    // Both values come from one job, so the page waits once. The root is captured by value, which
    // leaves the job without any use of the page's members.
    const auto [realms, chosen] = co_await reading(
        [root = serverRoot()](const std::string& nt) {
            return std::make_pair(ListRealms(root, nt), DefaultRealm(root));
        },
        session().ntRealm);
    setComboNames(realms_, sortedNames(realms));
    defaultRealm_ = chosen;
    // MatchFixedString ignores case, so a default of "sales" finds a row "Sales". If no row
    // matches, findText() gives -1 and the combo is left with nothing selected.
    realms_->setCurrentIndex(realms_->findText(QString::fromStdString(defaultRealm_), Qt::MatchFixedString));
    co_await showChosenRealm();
    updateButtons();
}

Task<> RealmPage::showChosenRealm() {
    // Noted before the read is awaited, so that a pick refused during that read returns to this
    // realm and not to the one before it.
    realmAt_ = realms_->currentIndex();
    co_await showRealm();
}

Task<> RealmPage::newRealm() {
    // The list is taken before the dialog opens and lent to the refusal by reference; the dialog
    // has ended before the first co_await.
    const auto existing = names(realms_);
    auto name = askName(this, QStringLiteral("New Authentication Realm"), [&](const std::string& n) {
        return NewRealmRefusal(n, existing, session().ntRealm);
    });
    if (!name) co_return;
    co_await writing([root = serverRoot()](const std::string& realm) { CreateRealm(root, realm); }, *name);
    // Reached only when the write returns normally. An exception out of it leaves the coroutine
    // here, with the combo as it was.
    changed();
    QStringList all = comboNames(realms_);
    all.append(QString::fromStdString(*name));
    // The new name goes in as the one to select, since showChosenRealm() works on whatever row is
    // current. The list is extended from the combo itself, without reading the realms again.
    setComboNames(realms_, all, QString::fromStdString(*name));
    co_await showChosenRealm();
}

Task<> RealmPage::deleteRealm() {
    if (!askBeforeDeleting(
            QStringLiteral("This will immediately delete all users, groups and protected URL paths defined "
                           "for this realm. Are you sure you want to do this?"),
            this))
        co_return;
    // This job starts from the machine root, where creating a realm takes the server root. The
    // realm's name is read from the combo before the wait begins.
    co_await writing([machine = session().machineRoot](
                         const std::string& doomed) { DeleteRealmEverywhere(machine, doomed); },
                     realm());
    changed();
    realms_->removeItem(realms_->currentIndex());
    // Removing the current row makes Qt select some other one, so the default realm is chosen
    // explicitly. Setting the index emits no activated, hence the load that is awaited next.
    realms_->setCurrentIndex(realms_->findText(QString::fromStdString(defaultRealm_), Qt::MatchFixedString));
    co_await showChosenRealm();
}

void RealmPage::noticeOnlyAdmins(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    ui::inform(kTitle, QString::fromStdString(OnlyAdminsNotice(paths)), this);
}

UsersPage::UsersPage(AdminSheet& sheet)
    : RealmPage(sheet, QStringLiteral("Users"), QStringLiteral("Users.html"), 0x1) {
    users_ = combo(this, QStringLiteral("User"));
    connect(users_, &QComboBox::activated, this, [this] {
        if (!own_.run(showUser())) users_->setCurrentIndex(userAt_);
    });
    QPushButton* userNew = button(QStringLiteral("User/New..."), QStringLiteral("&New..."));
    userDelete_ = button(QStringLiteral("User/Delete"), QStringLiteral("&Delete"));
    password_ = button(QStringLiteral("Password..."), QStringLiteral("&Password..."));
    available_ = new NameList(this, QStringLiteral("Available Groups"));
    memberOf_ = new NameList(this, QStringLiteral("Member Of"));
    add_ = button(QStringLiteral("Add >>"), QStringLiteral("&Add >>"));
    remove_ = button(QStringLiteral("<< Remove"), QStringLiteral("<< Remo&ve"));
    connect(userNew, &QPushButton::clicked, this, [this] { own_.run(newUser()); });
    connect(userDelete_, &QPushButton::clicked, this, [this] { own_.run(deleteUser()); });
    connect(password_, &QPushButton::clicked, this, [this] { own_.run(changePassword()); });
    connect(add_, &QPushButton::clicked, this, [this] { own_.run(add()); });
    connect(remove_, &QPushButton::clicked, this, [this] { own_.run(remove()); });
    // add() and remove() look up the selection themselves and end at once if there is none, so the
    // buttons and the double clicks can share them.
    connect(available_, &QListView::doubleClicked, this, [this] { own_.run(add()); });
    connect(memberOf_, &QListView::doubleClicked, this, [this] { own_.run(remove()); });
    // Add and Remove depend on what is selected in the lists, so each change of selection has to
    // work them out again.
    for (NameList* l : {available_, memberOf_})
        connect(l, &NameList::selectionChanged, this, [this] { updateButtons(); });

    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&User:"), this);
    label->setBuddy(users_);
    row->addWidget(label);
    row->addWidget(users_, 1);
    row->addWidget(userNew);
    row->addWidget(userDelete_);
    row->addWidget(password_);
    // Relies on RealmPage's constructor having installed a QVBoxLayout. The "this->" is needed
    // because the local variable hides the method of the same name, even in its own initialiser.
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addLayout(row);
    layout->addLayout(transferGrid(this, QStringLiteral("Available &Groups:"), available_, add_, remove_,
                                   QStringLiteral("&Member Of:"), memberOf_),
                      1);
}

std::string UsersPage::user() const { return text(users_->currentText()); }

Task<> UsersPage::showRealm() {
    const auto users = co_await reading(
        [root = serverRoot()](const std::string& r) { return RealmUsers(root, r); }, realm());
    setComboNames(users_, sortedNames(users));
    // Dropped before the new user is loaded, so that in a realm without users neither the old row
    // nor the old user's groups remain.
    userAt_ = -1;
    available_->setNames({});
    memberOf_->setNames({});
    // The first user's groups at once, so that the lists show what they are for.
    if (users_->count() > 0) {
        users_->setCurrentIndex(0);
        co_await showUser();
        // showUser() has already ended with updateButtons(); the call below serves the realm that
        // has no users.
        co_return;
    }
    updateButtons();
}

Task<> UsersPage::showUser() {
    // Set at the start of the body, which a refused Task never reaches, so the activated handler
    // can still go back to the earlier row.
    userAt_ = users_->currentIndex();
    const auto [memberOf, available] = co_await reading(
        [root = serverRoot()](const std::string& r, const std::string& u) {
            std::pair<std::vector<std::string>, std::vector<std::string>> split;
            // The first list is filled with the groups the user is in, the second with the rest,
            // and the names bound above follow that order. Both have the same type, so a swap
            // would compile and show the lists reversed.
            UserGroups(root, r, u, split.first, split.second);
            return split;
        },
        realm(), user());
    memberOf_->setNames(sortedNames(memberOf));
    available_->setNames(sortedNames(available));
    updateButtons();
}

void UsersPage::updateButtons() {
    realmDelete_->setEnabled(realm() != defaultRealm_);
    userDelete_->setEnabled(!users_->currentText().isEmpty());
    password_->setEnabled(!users_->currentText().isEmpty());
    add_->setEnabled(!available_->selected().isEmpty());
    // The group kUsersGroup can be selected under Member Of but not removed. remove() makes the
    // same test again, because a double click does not pass through this button.
    remove_->setEnabled(!memberOf_->selected().isEmpty() &&
                        memberOf_->selected() != QLatin1String(kUsersGroup));
}

Task<> UsersPage::newUser() {
    // Declared outside the block because they must outlive the dialog and its fields.
    QString name;
    std::string password;
    {
        // The dialog is gone before the write waits: the sheet may close meanwhile.
        FieldDialog dialog(this, QStringLiteral("New User"));
        QLineEdit* nameField = dialog.addField(QStringLiteral("&Name:"));
        QLineEdit* pass = dialog.addField(QStringLiteral("&Password:"), true);
        QLineEdit* again = dialog.addField(QStringLiteral("(&again):"), true);
        // Only the name is needed to be ready; the passwords, empty ones included, are left to the
        // check.
        dialog.setReady([nameField] { return !nameField->text().isEmpty(); });
        const auto existing = names(users_);
        dialog.setCheck([&] {
            if (auto r = NewUserRefusal(text(nameField->text()), existing)) {
                warn(QString::fromStdString(*r), &dialog);
                // A refused name empties all three fields, whereas a refused password leaves the
                // name standing.
                for (QLineEdit* e : {nameField, pass, again}) e->clear();
                nameField->setFocus();
                return false;
            }
            return passwordsAccepted(&dialog, pass, again);
        });
        if (ui::execDialog(dialog) != QDialog::Accepted) co_return;
        name = nameField->text();
        password = text(pass->text());
    }
    co_await writing([root = serverRoot()](const std::string& r, const std::string& u,
                                           const std::string& p) { CreateUser(root, r, u, p); },
                     realm(), text(name), password);
    changed();
    QStringList all = comboNames(users_);
    all.append(name);
    setComboNames(users_, all, name);
    // The new user's groups are read from the store and not assumed, so the lists show whatever
    // CreateUser() set up.
    co_await showUser();
}

Task<> UsersPage::changePassword() {
    // Read before the dialog opens, because the dialog's check is a plain function that returns a
    // bool and cannot await anything.
    const std::string stored =
        co_await reading([root = serverRoot()](const std::string& r,
                                               const std::string& u) { return StoredPassword(root, r, u); },
                         realm(), user());
    std::string password;
    {
        FieldDialog dialog(this, QStringLiteral("Change password for %1").arg(users_->currentText()));
        QLineEdit* old = dialog.addField(QStringLiteral("Old Password:"), true);
        QLineEdit* pass = dialog.addField(QStringLiteral("New Password:"), true);
        QLineEdit* again = dialog.addField(QStringLiteral("(again):"), true);
        // The old password is not required here; if it is left out, the comparison in the check
        // decides what happens.
        dialog.setReady([pass, again] { return !pass->text().isEmpty() && !again->text().isEmpty(); });
        dialog.setCheck([&] {
            // The new password is judged first, so the question about the old one comes up only
            // when the new one could be stored.
            if (!passwordsAccepted(&dialog, pass, again)) return false;
            if (!OldPasswordMatches(stored, text(old->text()))) {
                ui::Prompt p;
                p.caption = kTitle;
                p.text = QStringLiteral("The old password is incorrect. Do you still want to change it?");
                p.buttons = ui::Buttons::yesNo;
                // A mismatch is a question and not a refusal: yes goes on with the change, while
                // any other answer empties the old field alone and fails the check.
                if (ui::ask(p, &dialog).answer != ui::Answer::yes) {
                    old->clear();
                    return false;
                }
            }
            return true;
        });
        if (ui::execDialog(dialog) != QDialog::Accepted) co_return;
        password = text(pass->text());
    }
    co_await writing([root = serverRoot()](const std::string& r, const std::string& u,
                                           const std::string& p) { SetPassword(root, r, u, p); },
                     realm(), user(), password);
    changed();
}

Task<> UsersPage::deleteUser() {
    if (!askBeforeDeleting(
            QStringLiteral("This will permanently delete this user from the realm, and delete all access "
                           "control references to this user. Are you sure you want to do this?"),
            this))
        co_return;
    const auto emptied = co_await writing(
        [machine = session().machineRoot, root = serverRoot()](const std::string& r, const std::string& u) {
            return DeleteUser(machine, root, r, u);
        },
        realm(), user());
    changed();
    users_->removeItem(users_->currentIndex());
    // Qt moves the selection to a neighbour when the current row is removed; this clears it, so no
    // user is shown whose groups were not loaded.
    users_->setCurrentIndex(-1);
    // The old number would now point at someone else: with rows A, B, C and B deleted, row 1 is C.
    userAt_ = -1;
    available_->setNames({});
    memberOf_->setNames({});
    updateButtons();
    // The notice comes last, so the page already shows the user gone while its box is up.
    noticeOnlyAdmins(emptied);
}

Task<> UsersPage::add() {
    // Kept as a copy, so the name moved between the lists after the wait is the one that was
    // written, whatever is selected by then.
    const QString group = available_->selected();
    if (group.isEmpty()) co_return;
    // The group goes before the user. All are strings, so the compiler would not notice the two
    // exchanged.
    co_await writing([root = serverRoot()](const std::string& r, const std::string& g,
                                           const std::string& u) { AddToGroup(root, r, g, u); },
                     realm(), text(group), user());
    // The lists are altered in place without a new read, and only after the write has returned, so
    // a write that throws moves nothing.
    available_->remove(group);
    memberOf_->add(group);
    updateButtons();
    changed();
}

Task<> UsersPage::remove() {
    const QString group = memberOf_->selected();
    // Tested here as well as in updateButtons(), since a double click reaches this even when the
    // Remove button is disabled.
    if (group.isEmpty() || group == QLatin1String(kUsersGroup)) co_return;
    co_await writing([root = serverRoot()](const std::string& r, const std::string& g,
                                           const std::string& u) { RemoveFromGroup(root, r, g, u); },
                     realm(), text(group), user());
    memberOf_->remove(group);
    available_->add(group);
    updateButtons();
    changed();
}

GroupsPage::GroupsPage(AdminSheet& sheet)
    : RealmPage(sheet, QStringLiteral("Groups"), QStringLiteral("Groups.html"), 0x2) {
    groups_ = combo(this, QStringLiteral("Group"));
    connect(groups_, &QComboBox::activated, this, [this] {
        if (!own_.run(showGroup())) groups_->setCurrentIndex(groupAt_);
    });
    QPushButton* groupNew = button(QStringLiteral("Group/New..."), QStringLiteral("&New..."));
    groupDelete_ = button(QStringLiteral("Group/Delete"), QStringLiteral("&Delete"));
    others_ = new NameList(this, QStringLiteral("Non-Members"));
    members_ = new NameList(this, QStringLiteral("Members"));
    add_ = button(QStringLiteral("Add >>"), QStringLiteral("&Add >>"));
    remove_ = button(QStringLiteral("<< Remove"), QStringLiteral("<< Remo&ve"));
    connect(groupNew, &QPushButton::clicked, this, [this] { own_.run(newGroup()); });
    connect(groupDelete_, &QPushButton::clicked, this, [this] { own_.run(deleteGroup()); });
    connect(add_, &QPushButton::clicked, this, [this] { own_.run(add(others_->selected())); });
    connect(remove_, &QPushButton::clicked, this, [this] { own_.run(remove(members_->selected())); });
    // Here the double click passes the text of the row it hit, not the selection. The text is
    // copied into the Task, because the index is gone once the handler returns.
    connect(others_, &QListView::doubleClicked, this,
            [this](const QModelIndex& i) { own_.run(add(i.data().toString())); });
    connect(members_, &QListView::doubleClicked, this,
            [this](const QModelIndex& i) { own_.run(remove(i.data().toString())); });
    for (NameList* l : {others_, members_})
        connect(l, &NameList::selectionChanged, this, [this] { updateButtons(); });

    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Group:"), this);
    label->setBuddy(groups_);
    row->addWidget(label);
    row->addWidget(groups_, 1);
    row->addWidget(groupNew);
    row->addWidget(groupDelete_);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addLayout(row);
    layout->addLayout(transferGrid(this, QStringLiteral("N&on-Members:"), others_, add_, remove_,
                                   QStringLiteral("&Members:"), members_),
                      1);
}

std::string GroupsPage::group() const { return text(groups_->currentText()); }

Task<> GroupsPage::showRealm() {
    const auto groups = co_await reading(
        [root = serverRoot()](const std::string& r) { return RealmGroups(root, r); }, realm());
    setComboNames(groups_, sortedNames(groups));
    // As in the user page, the old row and both lists go first, so a realm without groups shows
    // nothing of the realm before it.
    groupAt_ = -1;
    others_->setNames({});
    members_->setNames({});
    if (groups_->count() > 0) {
        groups_->setCurrentIndex(0);
        co_await showGroup();
        co_return;
    }
    updateButtons();
}

Task<> GroupsPage::showGroup() {
    groupAt_ = groups_->currentIndex();
    const auto [members, others] = co_await reading(
        [root = serverRoot()](const std::string& r, const std::string& g) {
            std::pair<std::vector<std::string>, std::vector<std::string>> split;
            // Members fill the first list and non-members the second, matching the names bound
            // above; the shared type would hide a swap.
            GroupMembers(root, r, g, split.first, split.second);
            return split;
        },
        realm(), group());
    members_->setNames(sortedNames(members));
    others_->setNames(sortedNames(others));
    updateButtons();
}

void GroupsPage::updateButtons() {
    const QString g = groups_->currentText();
    // The two built-in names are treated differently: kUsersGroup can neither be deleted nor have
    // names moved by the buttons, while kAdminsGroup is only kept from deletion and its members
    // may change.
    const bool users = g == QLatin1String(kUsersGroup);
    realmDelete_->setEnabled(realm() != defaultRealm_);
    groupDelete_->setEnabled(!g.isEmpty() && !users && g != QLatin1String(kAdminsGroup));
    add_->setEnabled(!others_->selected().isEmpty() && !users);
    remove_->setEnabled(!members_->selected().isEmpty() && !users);
}

Task<> GroupsPage::newGroup() {
    const auto existing = names(groups_);
    auto name = askName(this, QStringLiteral("New Group"),
                        [&](const std::string& n) { return NewNameRefusal(n, existing, kGroupExists); });
    if (!name) co_return;
    co_await writing(
        [root = serverRoot()](const std::string& r, const std::string& g) { CreateGroup(root, r, g); },
        realm(), *name);
    changed();
    QStringList all = comboNames(groups_);
    all.append(QString::fromStdString(*name));
    // The new group is selected as it is added, because showGroup() reads the current row to know
    // what to load.
    setComboNames(groups_, all, QString::fromStdString(*name));
    co_await showGroup();
}

Task<> GroupsPage::deleteGroup() {
    if (!askBeforeDeleting(
            QStringLiteral("This will permanently delete this group from the realm, though no users will "
                           "be deleted. Are you sure you want to do this?"),
            this))
        co_return;
    // The job returns the paths that noticeOnlyAdmins() reports at the end; an empty result brings
    // up no box.
    const auto emptied = co_await writing(
        [machine = session().machineRoot, root = serverRoot()](const std::string& r, const std::string& g) {
            return DeleteGroup(machine, root, r, g);
        },
        realm(), group());
    changed();
    groups_->removeItem(groups_->currentIndex());
    // No group stays selected after a deletion, so group() is empty and the lists wait for the
    // next pick. groupAt_ follows, since the rows below the deleted one have moved up.
    groups_->setCurrentIndex(-1);
    groupAt_ = -1;
    others_->setNames({});
    members_->setNames({});
    updateButtons();
    noticeOnlyAdmins(emptied);
}

Task<> GroupsPage::add(QString name) {
    // The group can be empty, for instance after a deletion or in a realm that has none, and then
    // there is nothing to add to.
    if (name.isEmpty() || group().empty()) co_return;
    co_await writing([root = serverRoot()](const std::string& r, const std::string& g,
                                           const std::string& u) { AddToGroup(root, r, g, u); },
                     realm(), group(), text(name));
    // The name is a parameter held by value in the coroutine's frame, so it is still valid after
    // the wait.
    others_->remove(name);
    members_->add(name);
    updateButtons();
    changed();
}

Task<> GroupsPage::remove(QString name) {
    // The disabled Remove button does not stop a double click, so kUsersGroup is turned away here
    // too.
    if (name.isEmpty() || group() == kUsersGroup) co_return;
    co_await writing([root = serverRoot()](const std::string& r, const std::string& g,
                                           const std::string& u) { RemoveFromGroup(root, r, g, u); },
                     realm(), group(), text(name));
    members_->remove(name);
    others_->add(name);
    updateButtons();
    changed();
}

}  // namespace pelgrant
