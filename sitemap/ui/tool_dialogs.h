// Edit With / Open With and Select Wizard.
#pragma once

#include <QDialog>
#include <QStandardItemModel>
#include <string>
#include <vector>

#include "sitemap/core/tools.h"

class QCheckBox;
class QLabel;
class QListView;
class QPushButton;

namespace lorvish {

// The programs the file-type registry knows, and any other: with "Always
// use" the choice becomes the type's handler of the verb; without it, the
// dialog starts the program on the document itself.
class EditWithDialog : public QDialog {
    Q_OBJECT
public:
    // `verb` is "Edit" or "Open".
    EditWithDialog(const QString& verb, const QString& path, QWidget* parent = nullptr);
    bool alwaysUse() const;
    QStandardItemModel& programs() { return programs_; }
    QListView* list() { return list_; }
    // Fills the list now rather than on the first timer tick.
    void fill();
    void accept() override;
    // Adds a program as "Other..." does.
    void addProgram(const QString& path);
    // The process this dialog started last, for the whole run.
    static ProcessRecord& started();

private:
    void other();
    QString verb_, path_;
    bool hasExtension_;
    bool filled_ = false;
    QStandardItemModel programs_;
    QListView* list_;
    QCheckBox* always_;
    QPushButton* ok_;
};

class SelectWizardDialog : public QDialog {
    Q_OBJECT
public:
    SelectWizardDialog(std::vector<Wizard> wizards, QWidget* parent = nullptr);
    // The command line of the wizard chosen last (kept over one without any).
    const std::string& commandLine() const { return commandLine_; }
    QListView* list() { return list_; }

private:
    void show(int row);
    std::vector<Wizard> wizards_;
    QStandardItemModel names_;
    QListView* list_;
    QLabel* description_;
    std::string commandLine_;
};

}  // namespace lorvish
