// The New Identity Wizard: the host and its test, the IP-less choice, the
// nickname, the root, the CGI choices, a separate log, the anonymous
// account, the set-up run with its progress, and the report.
#pragma once

#include <QLineEdit>
#include <QWizard>
#include <QWizardPage>
#include <memory>
#include <string>

#include "admin/core/identity.h"
#include "admin/core/startup.h"
#include "admin/pages/store_wizard.h"

class QCheckBox;
class QProgressBar;
class QPushButton;

namespace pelgrant {

// A field for "name" or "name:password" that shows the password part masked.
class AccountField : public QLineEdit {
    Q_OBJECT
public:
    explicit AccountField(QWidget* parent);
    // The value with its password in clear (for the store, sealed there).
    std::string value() const;
    void setValue(const std::string& value);

private:
    void edited(const QString& shown);
    void show();
    QString user_;
    QString password_;
    bool hasColon_ = false;
};

class IdentityWizard : public StoreWizard {
    Q_OBJECT
public:
    enum Page { host, ipless, prefix, root, cgi, log, anon, progress, report };
    IdentityWizard(winreg::HKEY serverRoot, const Profile& profile, QWidget* parent = nullptr);
    ~IdentityWizard() override;

    winreg::HKEY serverRoot() const { return serverRoot_; }
    // The answers gathered so far.
    HostTest tested;
    std::string hostName;
    bool sharedNickname = false;
    std::string reportPath;  // the transcript of the last good run

private:
    winreg::HKEY serverRoot_;
};

}  // namespace pelgrant
