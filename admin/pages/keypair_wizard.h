// The New Key Pair Wizard: the host, the name's parts, the requestor and
// the request file, then the key pair made in the ring and its request
// written for a certification authority.
#pragma once

#include <QWizard>
#include <memory>
#include <string>

#include "admin/core/startup.h"
#include "admin/pages/store_wizard.h"
#include "platform/crypto/kit.h"
#include "platform/registry/registry.h"

namespace pelgrant {

class KeyPairWizard : public StoreWizard {
    Q_OBJECT
public:
    enum Page { intro, name, org, location, requestor, file, generate, done };
    KeyPairWizard(winreg::HKEY serverRoot, std::shared_ptr<keyring::Kit> kit, const Session& session,
                  QWidget* parent = nullptr);
    ~KeyPairWizard() override;

    winreg::HKEY serverRoot() const { return serverRoot_; }
    const std::shared_ptr<keyring::Kit>& kit() const { return kit_; }
    const std::string& serverRootPath() const { return serverRootPath_; }
    // Key pairs this run made (a failed request file leaves one made).
    int generated = 0;

private:
    winreg::HKEY serverRoot_;
    std::shared_ptr<keyring::Kit> kit_;
    std::string serverRootPath_;
};

}  // namespace pelgrant
