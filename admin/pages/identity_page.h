// The Identity page: one identity (the server's own name) or several, each
// with its address, URL prefix, log, administrator and anonymous account;
// the conversion between the two, New (the wizard), Update and Delete.
#pragma once

#include "admin/core/identity.h"
#include "admin/pages/lists.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace pelgrant {

class AccountField;

class IdentityPage : public AdminPage {
    Q_OBJECT
public:
    explicit IdentityPage(AdminSheet& sheet);
    Task<bool> onKillActive() override;
    Task<> onOK() override;

protected:
    Task<> setUp() override;

private:
    Task<> loadSingle();
    Task<> loadList(std::string select = {});
    Task<> loadSelected();
    void show(const IdentityFields& f);
    void states();
    Task<> multipleClicked();
    Task<> update();
    Task<> newIdentity();
    Task<> deleteIdentity();
    void edited();
    void afterChange();
    IdentityFields fields() const;
    // What Update would refuse in the fields as typed.
    Task<std::optional<CheckFailure>> fieldFailure();

    OneAtATime own_;
    int shownAt_ = -1;  // the combo's index the fields shown are of
    bool multiple_ = false;
    bool changed_ = false;
    bool addressValid_ = true;
    QCheckBox* multipleBox_;
    QComboBox* identities_;
    QLineEdit *serverName_, *admin_, *address_, *prefix_, *log_;
    AccountField* account_;
    QLabel* identityLabel_;
    QLabel* addressNote_;  // why Update is off for the address typed
    QLabel* serverNameLabel_;
    QPushButton *update_, *new_, *delete_;
};

}  // namespace pelgrant
