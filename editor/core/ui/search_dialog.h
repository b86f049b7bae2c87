// TfSearchDialog: the main window's Find and Replace boxes, not modal, with
// the text, "Match case" and "Match whole word only"; searches run forward
// from the caret.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace pennwick {

class TfSearchDialog : public QDialog {
    Q_OBJECT
public:
    TfSearchDialog(bool replace, QWidget* parent);
    QString FindText() const;
    QString ReplaceText() const;
    bool MatchCase() const;
    bool WholeWord() const;
    void Open();

signals:
    void findNext();
    // ALL: the Replace All button.
    void replace(bool all);

private:
    QLineEdit* find_ = nullptr;
    QLineEdit* replacement_ = nullptr;
    QCheckBox* matchCase_ = nullptr;
    QCheckBox* wholeWord_ = nullptr;
};

}  // namespace pennwick
