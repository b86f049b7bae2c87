// The Server page: the server's folders, run mode, ports, time-outs,
// connection limit and keep-alive.
#pragma once

#include "admin/core/pages.h"
#include "admin/pages/sheet.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace pelgrant {

class ServerPage : public AdminPage {
    Q_OBJECT
public:
    explicit ServerPage(AdminSheet& sheet);
    Task<bool> onKillActive() override;
    Task<> onOK() override;

protected:
    Task<> setUp() override;

private:
    void take();
    // The port notice, with the offer to restart a server that the service manager runs.
    Task<> portNotice();

    ServerModel model_;
    QLineEdit *workingDir_, *tempDir_, *normalPort_, *sslPort_, *recv_, *send_, *maxConnects_;
    QComboBox* runMode_;
    QCheckBox* keepAlive_;
    QLineEdit* vendor_;
};

}  // namespace pelgrant
