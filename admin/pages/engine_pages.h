// The Java and ASP pages: settings of engines that run inside the server
// but belong to other software, usable only when their settings exist.
#pragma once

#include <QList>

#include "admin/core/engines.h"
#include "admin/pages/sheet.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace pelgrant {

class JavaPage : public AdminPage {
    Q_OBJECT
public:
    explicit JavaPage(AdminSheet& sheet);
    Task<bool> onKillActive() override;
    Task<> onOK() override;

protected:
    Task<> setUp() override;

private:
    void take();
    void browse();

    JavaModel model_;
    QLineEdit* classPath_;
    QLineEdit* debugClassPath_;
    QLineEdit* securityManager_;
    QLineEdit* jdkRoot_;
    QList<QLineEdit*> sizes_;  // in the order of kJavaSizes
    QRadioButton* normal_;
    QRadioButton* debug_;
    QPushButton* browse_;
    QPushButton* advanced_;
};

class AspPage : public AdminPage {
    Q_OBJECT
public:
    explicit AspPage(AdminSheet& sheet);
    Task<bool> onKillActive() override;
    Task<> onOK() override;

protected:
    Task<> setUp() override;

private:
    void take();
    void show();
    void edited();

    AspModel model_;
    QCheckBox* sessionState_;
    QCheckBox* buffering_;
    QCheckBox* parentPaths_;
    QLineEdit* sessionTimeout_;
    QLineEdit* scriptTimeout_;
    QComboBox* language_;
    QCheckBox* generic_;
    QPlainTextEdit* message_;
    QList<QWidget*> controls_;
};

}  // namespace pelgrant
