// The Access Control and Publishing Control pages: protected and
// publishing paths with their realm, authorized users and groups and
// option bits; protected paths also with their class lists and order.
// Every change is written at once.
#pragma once

#include <QList>

#include "admin/core/access.h"
#include "admin/pages/lists.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace pelgrant {

class NameList;

// What one path shows, read in one go.
struct PathValues {
    std::string realm;
    std::vector<std::string> members, allow, deny;
    std::uint32_t options = 0;
    std::uint32_t order = 1;
};

class PathPage : public ImmediatePage {
    Q_OBJECT
public:
    PathPage(AdminSheet& sheet, Area area, const QString& title, const QString& help,
             std::uint32_t noticeBit);
    Task<> onOK() override;

protected:
    Task<> onSetActive() override;
    virtual Task<> showPath();
    virtual void updateControls();
    virtual Task<> createPath(std::string key, std::string realm) = 0;
    virtual bool deletable(const std::string& shown) const = 0;
    virtual QString deleteQuestion() const = 0;
    // The key of the selected path ("" when none).
    std::string key();
    void addOptions(QVBoxLayout* layout);
    Task<PathValues> readPath(std::string key);

    Area area_;
    PathValues shown_;
    PathScope scope_;
    QComboBox* paths_;
    QLabel* realmLabel_;
    NameList* authorized_;
    std::string realm_;
    QPushButton *pathDelete_, *add_, *remove_;
    QList<QCheckBox*> options_;
    QVBoxLayout* layout_;
    OneAtATime own_;

private:
    Task<> fillPaths();
    Task<> newPath();
    Task<> deletePath();
    Task<> addMember();
    Task<> removeMember();
    Task<> writeOptions(QCheckBox* clicked);

    int shownAt_ = -1;  // the combo's index the values shown are of
};

class AccessPage : public PathPage {
    Q_OBJECT
public:
    explicit AccessPage(AdminSheet& sheet);

protected:
    Task<> showPath() override;
    void updateControls() override;
    Task<> createPath(std::string key, std::string realm) override;
    bool deletable(const std::string& shown) const override;
    QString deleteQuestion() const override;

private:
    void applyOrder();
    Task<> changeOrder(std::uint32_t order);
    void activateList(int list);
    Task<> newClass();
    Task<> deleteClass();
    // The subkey that feeds list 1 or 2 under the current order.
    std::string subkeyOf(int list) const;

    std::uint32_t order_ = 1;
    int active_ = 0;  // 0 none, 1 first list, 2 second list
    QRadioButton *denyFirst_, *allowFirst_;
    QLabel *firstLabel_, *secondLabel_;
    NameList *first_, *second_;
    QPushButton *classNew_, *classDelete_;
};

class PublishPage : public PathPage {
    Q_OBJECT
public:
    explicit PublishPage(AdminSheet& sheet);

protected:
    Task<> createPath(std::string key, std::string realm) override;
    bool deletable(const std::string& shown) const override;
    QString deleteQuestion() const override;
};

}  // namespace pelgrant
