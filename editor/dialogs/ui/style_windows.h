// The style dialog over the saved styles, and the chooser of the CSS form a
// style is inserted as.
#pragma once

#include "editor/dialogs/core/styles.h"

#include <QDialog>
#include <QHash>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

namespace pennwick {

class TqvColorCombo;

class TfStyleTagSelect : public QDialog {
    Q_OBJECT
public:
    explicit TfStyleTagSelect(QWidget* parent = nullptr);
    int StyleKind() const;
};

class TfStyleSheet : public QDialog {
    Q_OBJECT
public:
    explicit TfStyleSheet(StyleList& styles = SavedStyles(), QWidget* parent = nullptr);
    QString StartTag() const { return StyleToCSS(kind_, gather()); }
    QString EndTag() const { return StyleEndText(kind_); }
    bool Modified() const { return modified_; }
    QComboBox* SavedList() const { return saved_; }
    // The fields into a record (no name); false when a field holds a
    // character the style file cannot keep.
    bool Gather(StyleRecord& record) const;
    void Fill(const StyleRecord& record);
    void ClearFields();
    // Asks for a name (an empty one again) and saves; false when cancelled or failed.
    bool SaveUnder(const QString& name);
    // Before New, Clear and Close: true when the work may go on.
    bool AskToSave();
    void NewStyle();
    void DeleteChosen();
    void Insert();
    void reject() override;

private:
    QGroupBox* buildAttributes();
    QGroupBox* buildSavedStyles();
    StyleRecord gather() const;
    void refillSaved(const QString& choose);
    void refreshPreview();
    void touched();
    StyleList& styles_;
    QHash<int, QWidget*> slots_;
    QComboBox* saved_;
    QLabel* preview_;
    TqvColorCombo *color_, *background_;
    int kind_ = 0;
    bool modified_ = false;
    bool filling_ = false;
};

}  // namespace pennwick
