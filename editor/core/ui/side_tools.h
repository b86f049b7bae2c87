// The script reference panel and the launcher bar of the "Apps" page with
// its customising dialog.
#pragma once

#include "editor/core/core/doc_tools.h"

#include <QDialog>
#include <QList>
#include <QWidget>

class QButtonGroup;
class QGroupBox;
class QLineEdit;
class QStandardItemModel;
class QToolButton;
class QTreeView;

namespace pennwick {

class TqvScriptTree : public QWidget {
    Q_OBJECT
public:
    enum TqvScriptLanguage { slJavaScript = 0, slVBScript = 1 };
    explicit TqvScriptTree(QWidget* parent = nullptr);
    TqvScriptLanguage ScriptLanguage = slJavaScript;
    // The first showing fills the tree (JavaScript only).
    void SetShown(bool visible);
    void FillTree();
    QTreeView* Tree() const { return tree_; }
    // A double click's work on the selected entry.
    void ActivateSelected();

signals:
    void OnItemSelect(const QString& tagStart, const QString& tagEnd);

private:
    QTreeView* tree_;
    QStandardItemModel* model_;
    bool filled_ = false;
};

class TqvAppBar : public QWidget {
    Q_OBJECT
public:
    explicit TqvAppBar(QWidget* parent = nullptr);
    QString RegistryLocation;
    int ShownCount() const { return int(buttons_.size()); }
    const QList<AppButtonInfo>& Buttons() const { return buttons_; }
    void SetButtons(const QList<AppButtonInfo>& buttons);
    void ReadFromRegistry();
    void WriteToRegistry();
    // The customising dialog on a copy; OK takes it and stores it.
    void Customize();
    QToolButton* Button(int index) const;

signals:
    void OnAppButtonClick(int index, const QString& appFilename, const QString& commandLine);

private:
    QList<AppButtonInfo> buttons_;
    QList<QToolButton*> tools_;
};

class TfAppBarCustomize : public QDialog {
    Q_OBJECT
public:
    TfAppBarCustomize(const QList<AppButtonInfo>& buttons, QWidget* parent = nullptr);
    QList<AppButtonInfo> Buttons() const { return buttons_; }
    int Current() const { return current_; }
    void MakeCurrent(int index);
    void Add();
    void Delete();
    void Browse();
    QLineEdit* NameBox() const { return name_; }
    QLineEdit* FileBox() const { return file_; }
    QLineEdit* CommandBox() const { return command_; }
    QGroupBox* Boxes() const { return group_; }
    TqvAppBar* Bar() const { return bar_; }

    void accept() override;

private:
    void apply();
    void show(int index);

    QList<AppButtonInfo> buttons_;
    int current_ = -1;
    TqvAppBar* bar_;
    QGroupBox* group_;
    QLineEdit* name_;
    QLineEdit* file_;
    QLineEdit* command_;
};

}  // namespace pennwick
