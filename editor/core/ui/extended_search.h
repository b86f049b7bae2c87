// The Extended Find and Extended Replace dialogs, which live for the whole
// run and keep their texts and choices, and the two result windows.
#pragma once

#include <QDialog>
#include <QStandardItemModel>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace pennwick {

class TqvFileView;

class TfExtendedSearch : public QDialog {
    Q_OBJECT
public:
    enum Scope { currentDocument = 0, openDocuments = 1, folder = 2, project = 3 };

    TfExtendedSearch(bool replace, QWidget* parent);

    QString FindText() const { return findText_; }
    QString ReplaceText() const { return replaceText_; }
    void SetFindText(const QString& text);
    int Scope() const;
    void SetScope(int scope);
    QString Folder() const;
    void SetFolder(const QString& folder);
    bool Recurse() const;
    bool MatchCase() const;
    bool MakeBackups() const;
    // The chosen project's file, empty when none is chosen.
    QString ProjectFile() const;
    // Chooses the project of that file when it is listed.
    void PreselectProject(const QString& projectFile);
    bool ProjectChosen() const;

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateScope();
    void browse();

    bool replace_;
    QString findText_, replaceText_;
    QPlainTextEdit* find_;
    QPlainTextEdit* replacement_ = nullptr;
    QButtonGroup* scopes_;
    QComboBox* projects_;
    QLineEdit* folder_;
    QPushButton* browse_;
    QCheckBox* recurse_;
    QCheckBox* matchCase_;
    QCheckBox* backups_ = nullptr;
    QPushButton* ok_;
    QString preselect_;
};

// "Replace Results": file, number of replacements and message per row.
class TfExtReplaceResults : public QDialog {
    Q_OBJECT
public:
    explicit TfExtReplaceResults(QWidget* parent);
    void AddResult(const QString& file, int count, const QString& message);
    QStandardItemModel& Rows() { return rows_; }
    // A click on a header: one direction, flipped, for every column.
    void SortBy(int column);

private:
    QStandardItemModel rows_;
    QTreeView* view_;
    bool ascending_ = true;
};

// "Find Results": the files that hold the text; a double click or Open
// opens the chosen one.
class TfExtFindResults : public QDialog {
    Q_OBJECT
public:
    explicit TfExtFindResults(QWidget* parent);
    ~TfExtFindResults() override;
    void AddFile(const QString& file);
    TqvFileView* Files() const { return files_; }
    void OpenSelected();

signals:
    void openFile(const QString& file);

private:
    TqvFileView* files_;
};

}  // namespace pennwick
