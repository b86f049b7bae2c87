// Small pieces the user-store and access pages share: sorted name lists
// over a model, sorted combo boxes, the one-time notice, the base of the
// pages written at once and a dialog with named fields whose OK runs the
// page's check.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QListView>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/pages/sheet.h"

class QDialogButtonBox;
class QFormLayout;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace pelgrant {

struct Session;

QStringList sortedNames(const std::vector<std::string>& names);
std::string text(const QString& s);

// A single-selection list of names over a QStringListModel, sorted without case.
class NameList : public QListView {
    Q_OBJECT
public:
    NameList(QWidget* parent, const QString& name);
    void setNames(const QStringList& names);
    QStringList names() const;
    void add(const QString& name);
    void remove(const QString& name);
    // The selected name, empty when none.
    QString selected() const;
    bool hasName(const QString& name) const;  // without case
signals:
    void selectionChanged();
    void focused();

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// A page's push button that Enter does not press, named for the driver.
QPushButton* pageButton(QWidget* page, const QString& name, const QString& text);

// Fills a drop-down list sorted without case; selects `current` when given.
void setComboNames(QComboBox* combo, const QStringList& names, const QString& current = QString());
QStringList comboNames(const QComboBox* combo);

// The notice of pages whose changes are written at once, unless `bit` of
// the profile's Flags is set; its check box sets the bit.
void oneTimeNotice(Session& session, std::uint32_t bit, QWidget* parent);

// Two name lists side by side under their labels, the Add and Remove
// buttons between them.
QGridLayout* transferGrid(QWidget* page, const QString& leftLabel, NameList* left, QPushButton* add,
                          QPushButton* remove, const QString& rightLabel, NameList* right);

// A page whose changes are written at once: the one-time notice (unless
// `noticeBit` of the profile's Flags is set) when it is first shown, and
// each change makes Cancel Close and has the server reload.
class ImmediatePage : public AdminPage {
    Q_OBJECT
public:
    ImmediatePage(AdminSheet& sheet, const QString& title, const QString& help, std::uint32_t noticeBit);

protected:
    Task<> setUp() override;
    QPushButton* button(const QString& name, const QString& text);
    void changed();

private:
    std::uint32_t noticeBit_;
};

// A page's work of its own (a button's, a list's), one at a time: while it,
// or the sheet's own work, still runs, another is refused and run() is
// false. Only code can get a click in then, as a wait takes no input; the
// caller puts back what the click changed.
class OneAtATime {
public:
    explicit OneAtATime(const AdminSheet& sheet) : sheet_(sheet) {}
    bool run(Task<> work);

private:
    const AdminSheet& sheet_;
    bool running_ = false;
};

// A warning box with the program's title.
void warn(const QString& text, QWidget* parent);
// A Yes/No question with the program's title (question icon, or warning); true for Yes.
// A question that `destroys` something takes No on Enter.
bool askYesNo(const QString& text, QWidget* parent, bool warning = false, bool destroys = false);
inline bool askBeforeDeleting(const QString& text, QWidget* parent, bool warning = false) {
    return askYesNo(text, parent, warning, true);
}

// A modal dialog of line fields and OK/Cancel; OK is enabled while `ready`
// holds and runs `check`, which may refuse (the dialog stays).
class FieldDialog : public QDialog {
    Q_OBJECT
public:
    FieldDialog(QWidget* parent, const QString& caption);
    QLineEdit* addField(const QString& label, bool password = false);
    void addRow(const QString& label, QWidget* field);
    void setReady(std::function<bool()> ready);
    void setCheck(std::function<bool()> check) { check_ = std::move(check); }
    void accept() override;
    void updateOk();

protected:
    // Typing goes to the first field and Enter is OK, as soon as it shows.
    void showEvent(QShowEvent* event) override;

private:
    QFormLayout* form_;
    QList<QWidget*> fields_;
    QDialogButtonBox* buttons_;
    std::function<bool()> ready_;
    std::function<bool()> check_;
};

}  // namespace pelgrant
