#include "users_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "cascade.h"
#include "lists.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "users.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

const QString kTitle = QString::fromLatin1(kAppTitle);

QComboBox* combo(QWidget* parent, const QString& name) {
    auto* c = new QComboBox(parent);
    ui::nameControl(c, name);
    c->setMinimumContentsLength(24);
    return c;
}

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
    dialog.setCheck([&] {
        if (auto r = refusal(text(name->text()))) {
            warn(QString::fromStdString(*r), &dialog);
            name->clear();
            return false;
        }
        return true;
    });
    if (ui::execDialog(dialog) != QDialog::Accepted) return std::nullopt;
    return text(name->text());
}

}  // namespace

RealmPage::RealmPage(AdminSheet& sheet, const QString& title, const QString& help, std::uint32_t noticeBit)
    : ImmediatePage(sheet, title, help, noticeBit) {
    realms_ = combo(this, QStringLiteral("Realm"));
    connect(realms_, &QComboBox::activated, this, [this] { guarded([this] { showRealm(); }); });
    realmDelete_ = button(QStringLiteral("Realm/Delete"), QStringLiteral("Delete"));
    QPushButton* realmNew = button(QStringLiteral("Realm/New..."), QStringLiteral("New..."));
    connect(realmNew, &QPushButton::clicked, this, [this] { guarded([this] { newRealm(); }); });
    connect(realmDelete_, &QPushButton::clicked, this, [this] { guarded([this] { deleteRealm(); }); });
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Realm:"), this));
    row->addWidget(realms_, 1);
    row->addWidget(realmNew);
    row->addWidget(realmDelete_);
    layout->addLayout(row);
}

std::string RealmPage::realm() const { return text(realms_->currentText()); }

void RealmPage::onSetActive() {
    setComboNames(realms_, sortedNames(ListRealms(serverRoot(), session().ntRealm)));
    defaultRealm_ = DefaultRealm(serverRoot());
    realms_->setCurrentIndex(realms_->findText(QString::fromStdString(defaultRealm_), Qt::MatchFixedString));
    showRealm();
    updateButtons();
}

void RealmPage::newRealm() {
    const auto existing = names(realms_);
    auto name = askName(this, QStringLiteral("New Authentication Realm"), [&](const std::string& n) {
        return NewRealmRefusal(n, existing, session().ntRealm);
    });
    if (!name) return;
    CreateRealm(serverRoot(), *name);
    changed();
    QStringList all = comboNames(realms_);
    all.append(QString::fromStdString(*name));
    setComboNames(realms_, all, QString::fromStdString(*name));
    showRealm();
}

void RealmPage::deleteRealm() {
    if (!askYesNo(
            QStringLiteral("This will immediately delete all users, groups and protected URL paths defined "
                           "for this realm. Are you sure you want to do this?"),
            this))
        return;
    const std::string doomed = realm();
    DeleteRealmEverywhere(session().machineRoot, doomed);
    changed();
    realms_->removeItem(realms_->currentIndex());
    realms_->setCurrentIndex(realms_->findText(QString::fromStdString(defaultRealm_), Qt::MatchFixedString));
    showRealm();
}

void RealmPage::noticeOnlyAdmins(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    std::string list;
    for (const std::string& p : paths) list += (list.empty() ? "" : ", ") + p;
    ui::inform(kTitle, QString::fromLatin1(kOnlyAdminsNotice).arg(QString::fromStdString(list)), this);
}

UsersPage::UsersPage(AdminSheet& sheet)
    : RealmPage(sheet, QStringLiteral("Users"), QStringLiteral("Users.html"), 0x1) {
    users_ = combo(this, QStringLiteral("User"));
    connect(users_, &QComboBox::activated, this, [this] { guarded([this] { showUser(); }); });
    QPushButton* userNew = button(QStringLiteral("User/New..."), QStringLiteral("New..."));
    userDelete_ = button(QStringLiteral("User/Delete"), QStringLiteral("Delete"));
    password_ = button(QStringLiteral("Password..."), QStringLiteral("Password..."));
    available_ = new NameList(this, QStringLiteral("Available Groups"));
    memberOf_ = new NameList(this, QStringLiteral("Member Of"));
    add_ = button(QStringLiteral("Add >>"), QStringLiteral("Add >>"));
    remove_ = button(QStringLiteral("<< Remove"), QStringLiteral("<< Remove"));
    connect(userNew, &QPushButton::clicked, this, [this] { guarded([this] { newUser(); }); });
    connect(userDelete_, &QPushButton::clicked, this, [this] { guarded([this] { deleteUser(); }); });
    connect(password_, &QPushButton::clicked, this, [this] { guarded([this] { changePassword(); }); });
    connect(add_, &QPushButton::clicked, this, [this] { guarded([this] { add(); }); });
    connect(remove_, &QPushButton::clicked, this, [this] { guarded([this] { remove(); }); });
    connect(available_, &QListView::doubleClicked, this, [this] { guarded([this] { add(); }); });
    connect(memberOf_, &QListView::doubleClicked, this, [this] { guarded([this] { remove(); }); });
    for (NameList* l : {available_, memberOf_})
        connect(l, &NameList::selectionChanged, this, [this] { updateButtons(); });

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("User:"), this));
    row->addWidget(users_, 1);
    row->addWidget(userNew);
    row->addWidget(userDelete_);
    row->addWidget(password_);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addLayout(row);
    layout->addLayout(transferGrid(this, QStringLiteral("Available Groups:"), available_, add_, remove_,
                                   QStringLiteral("Member Of:"), memberOf_));
}

std::string UsersPage::user() const { return text(users_->currentText()); }

void UsersPage::showRealm() {
    setComboNames(users_, sortedNames(RealmUsers(serverRoot(), realm())));
    available_->setNames({});
    memberOf_->setNames({});
    updateButtons();
}

void UsersPage::showUser() {
    std::vector<std::string> memberOf, available;
    UserGroups(serverRoot(), realm(), user(), memberOf, available);
    memberOf_->setNames(sortedNames(memberOf));
    available_->setNames(sortedNames(available));
    updateButtons();
}

void UsersPage::updateButtons() {
    realmDelete_->setEnabled(realm() != defaultRealm_);
    userDelete_->setEnabled(!users_->currentText().isEmpty());
    password_->setEnabled(!users_->currentText().isEmpty());
    add_->setEnabled(!available_->selected().isEmpty());
    remove_->setEnabled(!memberOf_->selected().isEmpty() &&
                        memberOf_->selected() != QLatin1String(kUsersGroup));
}

void UsersPage::newUser() {
    FieldDialog dialog(this, QStringLiteral("New User"));
    QLineEdit* name = dialog.addField(QStringLiteral("Name:"));
    QLineEdit* pass = dialog.addField(QStringLiteral("Password:"), true);
    QLineEdit* again = dialog.addField(QStringLiteral("(again):"), true);
    dialog.setReady([name] { return !name->text().isEmpty(); });
    const auto existing = names(users_);
    dialog.setCheck([&] {
        if (auto r = NewNameRefusal(text(name->text()), existing, kUserExists)) {
            warn(QString::fromStdString(*r), &dialog);
            for (QLineEdit* e : {name, pass, again}) e->clear();
            return false;
        }
        if (pass->text() != again->text()) {
            warn(QString::fromLatin1(kPasswordsDiffer), &dialog);
            pass->clear();
            again->clear();
            return false;
        }
        return true;
    });
    if (ui::execDialog(dialog) != QDialog::Accepted) return;
    CreateUser(serverRoot(), realm(), text(name->text()), text(pass->text()));
    changed();
    QStringList all = comboNames(users_);
    all.append(name->text());
    setComboNames(users_, all, name->text());
    showUser();
}

void UsersPage::changePassword() {
    const std::string stored = StoredPassword(serverRoot(), realm(), user());
    FieldDialog dialog(this, QStringLiteral("Change password for %1").arg(users_->currentText()));
    QLineEdit* old = dialog.addField(QStringLiteral("Old Password:"), true);
    QLineEdit* pass = dialog.addField(QStringLiteral("New Password:"), true);
    QLineEdit* again = dialog.addField(QStringLiteral("(again):"), true);
    dialog.setReady([pass, again] { return !pass->text().isEmpty() && !again->text().isEmpty(); });
    dialog.setCheck([&] {
        if (pass->text() != again->text()) {
            warn(QString::fromLatin1(kPasswordsDiffer), &dialog);
            pass->clear();
            again->clear();
            return false;
        }
        if (!OldPasswordMatches(stored, text(old->text()))) {
            ui::Prompt p;
            p.caption = kTitle;
            p.text = QStringLiteral("The old password is incorrect. Do you still want to change it?");
            p.buttons = ui::Buttons::yesNo;
            if (ui::ask(p, &dialog).answer != ui::Answer::yes) {
                old->clear();
                return false;
            }
        }
        return true;
    });
    if (ui::execDialog(dialog) != QDialog::Accepted) return;
    SetPassword(serverRoot(), realm(), user(), text(pass->text()));
    changed();
}

void UsersPage::deleteUser() {
    if (!askYesNo(
            QStringLiteral("This will permanently delete this user from the realm, and delete all access "
                           "control references to this user. Are you sure you want to do this?"),
            this))
        return;
    const auto emptied = DeleteUser(session().machineRoot, serverRoot(), realm(), user());
    changed();
    users_->removeItem(users_->currentIndex());
    users_->setCurrentIndex(-1);
    available_->setNames({});
    memberOf_->setNames({});
    updateButtons();
    noticeOnlyAdmins(emptied);
}

void UsersPage::add() {
    const QString group = available_->selected();
    if (group.isEmpty()) return;
    AddToGroup(serverRoot(), realm(), text(group), user());
    available_->remove(group);
    memberOf_->add(group);
    updateButtons();
    changed();
}

void UsersPage::remove() {
    const QString group = memberOf_->selected();
    if (group.isEmpty() || group == QLatin1String(kUsersGroup)) return;
    RemoveFromGroup(serverRoot(), realm(), text(group), user());
    memberOf_->remove(group);
    available_->add(group);
    updateButtons();
    changed();
}

GroupsPage::GroupsPage(AdminSheet& sheet)
    : RealmPage(sheet, QStringLiteral("Groups"), QStringLiteral("Groups.html"), 0x2) {
    groups_ = combo(this, QStringLiteral("Group"));
    connect(groups_, &QComboBox::activated, this, [this] { guarded([this] { showGroup(); }); });
    QPushButton* groupNew = button(QStringLiteral("Group/New..."), QStringLiteral("New..."));
    groupDelete_ = button(QStringLiteral("Group/Delete"), QStringLiteral("Delete"));
    others_ = new NameList(this, QStringLiteral("Non-Members"));
    members_ = new NameList(this, QStringLiteral("Members"));
    add_ = button(QStringLiteral("Add >>"), QStringLiteral("Add >>"));
    remove_ = button(QStringLiteral("<< Remove"), QStringLiteral("<< Remove"));
    connect(groupNew, &QPushButton::clicked, this, [this] { guarded([this] { newGroup(); }); });
    connect(groupDelete_, &QPushButton::clicked, this, [this] { guarded([this] { deleteGroup(); }); });
    connect(add_, &QPushButton::clicked, this, [this] { guarded([this] { add(others_->selected()); }); });
    connect(remove_, &QPushButton::clicked, this,
            [this] { guarded([this] { remove(members_->selected()); }); });
    connect(others_, &QListView::doubleClicked, this,
            [this](const QModelIndex& i) { guarded([&] { add(i.data().toString()); }); });
    connect(members_, &QListView::doubleClicked, this,
            [this](const QModelIndex& i) { guarded([&] { remove(i.data().toString()); }); });
    for (NameList* l : {others_, members_})
        connect(l, &NameList::selectionChanged, this, [this] { updateButtons(); });

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Group:"), this));
    row->addWidget(groups_, 1);
    row->addWidget(groupNew);
    row->addWidget(groupDelete_);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->addLayout(row);
    layout->addLayout(transferGrid(this, QStringLiteral("Non-Members:"), others_, add_, remove_,
                                   QStringLiteral("Members:"), members_));
}

std::string GroupsPage::group() const { return text(groups_->currentText()); }

void GroupsPage::showRealm() {
    setComboNames(groups_, sortedNames(RealmGroups(serverRoot(), realm())));
    others_->setNames({});
    members_->setNames({});
    updateButtons();
}

void GroupsPage::showGroup() {
    std::vector<std::string> members, others;
    GroupMembers(serverRoot(), realm(), group(), members, others);
    members_->setNames(sortedNames(members));
    others_->setNames(sortedNames(others));
    updateButtons();
}

void GroupsPage::updateButtons() {
    const QString g = groups_->currentText();
    const bool users = g == QLatin1String(kUsersGroup);
    realmDelete_->setEnabled(realm() != defaultRealm_);
    groupDelete_->setEnabled(!g.isEmpty() && !users && g != QLatin1String(kAdminsGroup));
    add_->setEnabled(!others_->selected().isEmpty() && !users);
    remove_->setEnabled(!members_->selected().isEmpty() && !users);
}

void GroupsPage::newGroup() {
    const auto existing = names(groups_);
    auto name = askName(this, QStringLiteral("New Group"),
                        [&](const std::string& n) { return NewNameRefusal(n, existing, kGroupExists); });
    if (!name) return;
    CreateGroup(serverRoot(), realm(), *name);
    changed();
    QStringList all = comboNames(groups_);
    all.append(QString::fromStdString(*name));
    setComboNames(groups_, all, QString::fromStdString(*name));
    showGroup();
}

void GroupsPage::deleteGroup() {
    if (!askYesNo(
            QStringLiteral("This will permanently delete this group from the realm, though no users will "
                           "be deleted. Are you sure you want to do this?"),
            this))
        return;
    const auto emptied = DeleteGroup(session().machineRoot, serverRoot(), realm(), group());
    changed();
    groups_->removeItem(groups_->currentIndex());
    groups_->setCurrentIndex(-1);
    others_->setNames({});
    members_->setNames({});
    updateButtons();
    noticeOnlyAdmins(emptied);
}

void GroupsPage::add(const QString& name) {
    if (name.isEmpty() || group().empty()) return;
    AddToGroup(serverRoot(), realm(), group(), text(name));
    others_->remove(name);
    members_->add(name);
    updateButtons();
    changed();
}

void GroupsPage::remove(const QString& name) {
    if (name.isEmpty() || group() == kUsersGroup) return;
    RemoveFromGroup(serverRoot(), realm(), group(), text(name));
    members_->remove(name);
    others_->add(name);
    updateButtons();
    changed();
}

}  // namespace pelgrant
