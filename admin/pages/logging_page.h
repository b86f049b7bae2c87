// The Logging page: the access log's name, format and cycling, the trace
// categories, and DNS Reverse Lookup, which is written whenever the page is left.
#pragma once

#include <QList>

#include "admin/core/pages.h"
#include "admin/pages/sheet.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace pelgrant {

class LoggingPage : public AdminPage {
    Q_OBJECT
public:
    explicit LoggingPage(AdminSheet& sheet);
    Task<bool> onKillActive() override;
    Task<> onOK() override;

protected:
    Task<> setUp() override;
    Task<> onSetActive() override;

private:
    void show();
    void take();
    void edited();

    LoggingModel model_;
    QLineEdit* master_;
    QList<QRadioButton*> formats_;  // in the order of kLogFormats
    QCheckBox* query_;
    QComboBox* cycle_;
    QLineEdit* size_;
    QCheckBox* dns_;
    QList<QCheckBox*> trace_;  // in the order of kTraceBits
};

}  // namespace pelgrant
