// The link property sheet's Access page: the server's access rules that
// cover the link, one of them edited in place (realm users and groups,
// classes and their order, three option bits), new and removed rules, and
// the page's three dialogs. Every edit is written at once; the registry is
// read and written on a worker, so a slow or silent store leaves the sheet
// live.
#pragma once

#include <QDialog>
#include <QStringListModel>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "sitemap/core/access_rules.h"
#include "sitemap/ui/store_jobs.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace talvern::ui {
class InputHold;
}

namespace lorvish {

class CNode;
class Mapper;

// New Protected Path: a parent path of the link and the realm of the new rule.
class NewPathDialog : public QDialog {
    Q_OBJECT
public:
    NewPathDialog(const QStringList& paths, const QStringList& realms, int realm, QWidget* parent = nullptr);
    QString path() const;
    QString realm() const;

private:
    QComboBox *paths_, *realms_;
    QStringListModel pathModel_, realmModel_;
};

// New Allow Class or New Deny Class; a class the server cannot read is refused.
class NewClassDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewClassDialog(const QString& kind, QWidget* parent = nullptr);
    QString text() const;
    void accept() override;

private:
    QLineEdit* edit_;
};

// Available Users & Groups of a realm: users, then groups as "[name]".
class UserChooserDialog : public QDialog {
    Q_OBJECT
public:
    explicit UserChooserDialog(const QStringList& members, QWidget* parent = nullptr);
    // The chosen entry, empty when none.
    QString chosen() const;
    QListView* list() { return list_; }

private:
    QStringListModel model_;
    QListView* list_;
};

class AccessPage : public QWidget {
    Q_OBJECT
public:
    AccessPage(Mapper& app, const CNode& node, QWidget* parent = nullptr);
    ~AccessPage() override;

    // The page became active: the rules are read again.
    void activate();
    // The sheet closes: after an edit the running server is told to reload
    // once, behind the page's writes.
    void sheetClosed();
    // An edit was written (or sent to the store).
    bool edited() const { return edited_; }

    // A read or write runs; the page takes no action meanwhile.
    bool waiting() const { return jobs_->busy(); }
    // Ends the wait on the store: the page shows that the rules were not read.
    void endWait();
    // The last wait was given up.
    bool unread() const { return unread_; }
    static constexpr int kStoreLimit = StoreJobs::kLimit;
    int storeLimit = kStoreLimit;

    QStringListModel& paths() { return paths_; }
    QStringListModel& members() { return members_; }
    QStringListModel& firstClasses() { return first_; }
    QStringListModel& secondClasses() { return second_; }
    QString realmText() const;
    QString firstLabel() const;
    std::uint32_t shownOrder() const { return rule_.order; }
    // 0 none, 1 the first class list, 2 the second.
    int activeList() const { return active_; }

signals:
    // The first edit: the sheet's Cancel becomes Close.
    void changed();
    // A read or write ended and the page shows its result.
    void settled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectJobs();
    QHBoxLayout* buildPathRow();
    QVBoxLayout* buildWho();
    QVBoxLayout* buildWhereFrom();
    void buildOptions(QVBoxLayout* layout);
    void connectControls();
    // `work` on the page's worker (it gets the server key), then `then` on
    // the window thread unless the wait was ended or the page went.
    void run(const QString& status, std::function<void(winreg::HKEY)> work, std::function<void()> then);
    void stopWaiting();
    void written();
    std::string path() const;
    void selectPath(const QString& path);
    void showRule(const AccessRule& rule);
    void fillClasses();
    void updateButtons();
    void setActive(int list);
    // `subkey` of the shown rule changed: write `edit`, then show the rule read back.
    void editRule(std::function<bool(winreg::HKEY, const std::string&, const DnsNotice&)> edit);

    void loadPath();
    void newRule();
    void removeRule();
    void addMember();
    void removeMember();
    void changeOrder(std::uint32_t order);
    void newClass();
    void deleteClass();
    void toggleOption(QCheckBox* box, std::uint32_t bit);

    Mapper& app_;
    std::string prefix_, directory_;
    StoreJobs* jobs_;
    std::unique_ptr<talvern::ui::InputHold> hold_;
    bool edited_ = false, unread_ = false, busyCursor_ = false;

    AccessRule rule_;
    int active_ = 0;
    QStringListModel paths_, members_, first_, second_;
    QWidget* body_;
    QLabel* status_;
    QComboBox* pathBox_;
    QPushButton *newRule_, *deleteRule_, *add_, *remove_, *newClass_, *deleteClass_;
    QLabel *realm_, *firstLabel_, *secondLabel_;
    QListView *memberList_, *firstList_, *secondList_;
    QRadioButton *denyFirst_, *allowFirst_;
    QCheckBox *noListings_, *orBoth_, *ssl_;
};

}  // namespace lorvish
