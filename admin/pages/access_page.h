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
    virtual void showPath();
    virtual void updateControls();
    virtual void createPath(const std::string& key, const std::string& realm) = 0;
    virtual bool deletable(const std::string& shown) const = 0;
    virtual QString deleteQuestion() const = 0;
    // The key of the selected path ("" when none).
    std::string key();
    void addOptions(QVBoxLayout* layout);
    PathValues readPath(const std::string& key);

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

private:
    void fillPaths();
    void newPath();
    void deletePath();
    void addMember();
    void removeMember();
    void writeOptions(QCheckBox* clicked);
};

class AccessPage : public PathPage {
    Q_OBJECT
public:
    explicit AccessPage(AdminSheet& sheet);

protected:
    void showPath() override;
    void updateControls() override;
    void createPath(const std::string& key, const std::string& realm) override;
    bool deletable(const std::string& shown) const override;
    QString deleteQuestion() const override;

private:
    void applyOrder();
    void changeOrder(std::uint32_t order);
    void activateList(int list);
    void newClass();
    void deleteClass();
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
    void createPath(const std::string& key, const std::string& realm) override;
    bool deletable(const std::string& shown) const override;
    QString deleteQuestion() const override;
};

}  // namespace pelgrant
