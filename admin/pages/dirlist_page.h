// The Dir Listing page: whether and how the server lists a folder without a
// default document, its special documents and icons, and the patterns it
// leaves out.
#pragma once

#include <QList>

#include "admin/core/dirlist.h"
#include "admin/pages/sheet.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace pelgrant {

class NameList;

class DirListPage : public AdminPage {
    Q_OBJECT
public:
    explicit DirListPage(AdminSheet& sheet);
    Task<bool> onKillActive() override;
    Task<> onOK() override;

protected:
    Task<> setUp() override;

private:
    void take();
    void show();
    void states();
    void patternEdited(const QString& text);

    DirListModel model_;
    DirListModel read_;           // as last read or written
    QList<QCheckBox*> features_;  // in the model's order
    QList<QLineEdit*> texts_;     // in the model's order
    NameList* patterns_;
    QLineEdit* pattern_;
    QPushButton *add_, *delete_;
};

}  // namespace pelgrant
