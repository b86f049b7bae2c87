// A project's properties: its root, its mapping and its documents. The
// dialog edits a copy of the project file, so Cancel leaves the file as it
// was; OK puts the copy in its place whole.
#pragma once

#include "editor/dialogs/ui/project_hooks.h"

#include <QDialog>

class QLineEdit;
class QPoint;
class QStandardItemModel;
class QTabWidget;
class QTreeView;
class QWidget;

namespace pennwick {

class TqvSavedCombo;
struct FileRow;

class TfProjectProperties : public QDialog {
    Q_OBJECT
public:
    explicit TfProjectProperties(QWidget* parent = nullptr);
    ~TfProjectProperties() override;

    ProjectHooks hooks;

    // Makes the working copy; false (after saying why) when it cannot.
    bool SetProjectFile(const QString& file);
    void SetRootText(const QString& root);
    QString RootText() const;
    bool DocumentsChanged() const { return changed_; }
    QString TempFile() const { return temp_; }

    void AddFiles(const QStringList& files);
    void RemoveSelectedFiles();
    void SetShowFullPath(bool on);
    void OpenSelected();
    QStringList ListedFiles() const;
    // True once the list is filled.
    bool Filled() const { return filled_; }
    void accept() override;
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildRootPage(QTabWidget* pages);
    void buildMappingPage(QTabWidget* pages);
    QWidget* buildFileList();
    void browseFolder(QLineEdit* edit);
    void showFileMenu(const QPoint& at);
    void fill();
    void addRow(const QString& file);
    void appendRow(const FileRow& row);
    QStringList selectedFiles() const;
    void saveSettings();
    void removeTemp();

    QString file_, temp_;
    bool changed_ = false;
    bool activated_ = false;
    bool filled_ = false;
    int fillRun_ = 0;
    bool showFullPath_ = true;
    QLineEdit* txtRoot_;
    TqvSavedCombo *qvMapFrom_, *qvMapTo_;
    QWidget* pnlFiles_;
    QTreeView* qvProjectFileView_;
    QStandardItemModel* files_;
};

}  // namespace pennwick
