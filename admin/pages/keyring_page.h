// The Key Ring page: the ring's key pairs, and on request its trusted
// roots, as icons in a list, with every operation on them. Each change is
// written to the ring at once.
#pragma once

#include <QAbstractListModel>
#include <QIcon>
#include <QListView>
#include <QSortFilterProxyModel>
#include <array>
#include <functional>
#include <vector>

#include "admin/core/keyring_store.h"
#include "admin/pages/lists.h"
#include "admin/pages/sheet.h"
#include "platform/crypto/kit.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace pelgrant {

// The ring's entries: each one's label and picture, its row among the
// entries (EntryRole) and its picture's number (ImageRole).
class RingModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { EntryRole = Qt::UserRole, ImageRole };
    explicit RingModel(QObject* parent);
    void setEntries(std::vector<KeyRingEntry> entries);
    // The entry of an index of this model or of a proxy over it; null for none.
    const KeyRingEntry* entry(const QModelIndex& index) const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::vector<KeyRingEntry> entries_;
    std::array<QIcon, 5> pictures_;
};

// The entries sorted by label as the list always showed them: by character
// codes, and entries whose labels tie with the later one first.
class RingSort : public QSortFilterProxyModel {
    Q_OBJECT
public:
    explicit RingSort(QObject* parent);

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// The list, whose shortcut menu comes from a keyboard or the mouse alike.
class RingList : public QListView {
    Q_OBJECT
public:
    explicit RingList(QWidget* parent);
    // The index under the menu (invalid over no entry), made current.
    std::function<void(const QModelIndex& index, const QPoint& global)> onMenu;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class KeyRingPage : public AdminPage {
    Q_OBJECT
public:
    explicit KeyRingPage(AdminSheet& sheet);
    Task<> onOK() override { co_return; }
    // The pictures of the list, 0 to 4 (a root, valid, uncertified, revoked, expired).
    static QIcon picture(int image);

protected:
    Task<> setUp() override;

private:
    void refresh();
    // Says so where the server's certificates need the saved password that is not there.
    void showState();
    bool certified() const;
    void menu(const QModelIndex& index, const QPoint& global);
    const KeyRingEntry* current() const;
    void afterChange();
    // Ring work on the sheet's worker; false (after the box) when it fails.
    // A job that captures more than plain values is a named RingJob: g++ 12
    // copies a lambda inside a co_await expression bit by bit.
    using RingJob = std::function<bool(keyring::Kit&, std::string&)>;
    Task<bool> ringWork(RingJob work, QString failure);
    bool rootsLocked();

    void properties();
    void newKeyPair();
    Task<> changePassword();
    Task<> addRoot();
    Task<> deleteRoot();
    void exportCertificate();
    Task<> attachCertificate();
    Task<> renewalRequest();
    Task<> deleteKeyPair();

    RingModel* model_;
    RingSort* sorted_;
    RingList* list_;
    QRadioButton* iconView_;
    QRadioButton* listView_;
    QCheckBox* roots_;
    QPushButton* newPair_;
    QPushButton* password_;
    QPushButton* addRoot_;
    QLabel* state_;
    bool rootsChanged_ = false;
    bool saved_ = true;
    OneAtATime own_;
};

}  // namespace pelgrant
