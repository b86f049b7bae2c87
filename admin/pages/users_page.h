// The Users and Groups pages over the server's own user store: realms,
// users with their passwords, groups with their members. Every change is
// written at once.
#pragma once

#include "admin/pages/lists.h"

class QComboBox;
class QPushButton;

namespace pelgrant {

class NameList;

// The realm combo with its New... and Delete, shared by both pages.
class RealmPage : public ImmediatePage {
    Q_OBJECT
public:
    RealmPage(AdminSheet& sheet, const QString& title, const QString& help, std::uint32_t noticeBit);
    Task<> onOK() override { co_return; }

protected:
    Task<> onSetActive() override;
    // Shows the selected realm's users or groups.
    virtual Task<> showRealm() = 0;
    // The same, the realm kept as the one shown.
    Task<> showChosenRealm();
    virtual void updateButtons() = 0;
    std::string realm() const;
    // The notice of paths left admitting only Administrators, if any.
    void noticeOnlyAdmins(const std::vector<std::string>& paths);

    QComboBox* realms_;
    QPushButton* realmDelete_;
    std::string defaultRealm_;
    OneAtATime own_;
    // The row of the realm shown, put back when a change of it is refused.
    int realmAt_ = -1;

private:
    Task<> newRealm();
    Task<> deleteRealm();
};

class UsersPage : public RealmPage {
    Q_OBJECT
public:
    explicit UsersPage(AdminSheet& sheet);

protected:
    Task<> showRealm() override;
    void updateButtons() override;

private:
    Task<> showUser();
    Task<> newUser();
    Task<> deleteUser();
    Task<> changePassword();
    Task<> add();
    Task<> remove();
    std::string user() const;

    QComboBox* users_;
    int userAt_ = -1;  // as realmAt_
    NameList* available_;
    NameList* memberOf_;
    QPushButton *userDelete_, *password_, *add_, *remove_;
};

class GroupsPage : public RealmPage {
    Q_OBJECT
public:
    explicit GroupsPage(AdminSheet& sheet);

protected:
    Task<> showRealm() override;
    void updateButtons() override;

private:
    Task<> showGroup();
    Task<> newGroup();
    Task<> deleteGroup();
    // By value: the Task outlives the caller's temporaries.
    Task<> add(QString name);
    Task<> remove(QString name);
    std::string group() const;

    QComboBox* groups_;
    int groupAt_ = -1;  // as realmAt_
    NameList* others_;
    NameList* members_;
    QPushButton *groupDelete_, *add_, *remove_;
};

}  // namespace pelgrant
