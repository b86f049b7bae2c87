// The Key Ring page: the ring's key pairs, and on request its trusted
// roots, as icons in a list, with every operation on them. Each change is
// written to the ring at once.
#pragma once

#include <QListWidget>
#include <functional>
#include <vector>

#include "platform/crypto/kit.h"
#include "sheet.h"

class QCheckBox;
class QPushButton;
class QRadioButton;

namespace pelgrant {

// The list, whose shortcut menu comes from a keyboard or the mouse alike.
class RingList : public QListWidget {
    Q_OBJECT
public:
    explicit RingList(QWidget* parent);
    std::function<void(QListWidgetItem* item, const QPoint& global)> onMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class KeyRingPage : public AdminPage {
    Q_OBJECT
public:
    explicit KeyRingPage(AdminSheet& sheet);
    void onOK() override {}
    // The pictures of the list, 0 to 4 (a root, valid, uncertified, revoked, expired).
    static QIcon picture(int image);

protected:
    void setUp() override;

private:
    struct Item {
        bool root = false;
        std::size_t index = 0;  // in the ring's pairs or roots
        keyring::CertificateInfo record;
        bool certified = false;
    };
    void refresh();
    void menu(QListWidgetItem* item, const QPoint& global);
    const Item* current() const;
    void afterChange();
    // Ring work on the sheet's worker; false (after the box) when it fails.
    bool ringWork(const std::function<bool(keyring::Kit&, std::string&)>& work, const QString& failure);
    bool rootsLocked();

    void properties();
    void newKeyPair();
    void changePassword();
    void addRoot();
    void deleteRoot();
    void exportCertificate();
    void attachCertificate();
    void renewalRequest();
    void deleteKeyPair();

    RingList* list_;
    QRadioButton* iconView_;
    QRadioButton* listView_;
    QCheckBox* roots_;
    QPushButton* newPair_;
    QPushButton* password_;
    QPushButton* addRoot_;
    std::vector<Item> items_;
    bool rootsChanged_ = false;
};

}  // namespace pelgrant
