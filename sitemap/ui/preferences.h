// Preferences: the General, Display and Browsing pages over the program's
// own settings. A page takes effect in memory at once and writes a value
// only where it exists with its type; a page never shown applies nothing.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace lorvish {

class Mapper;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    PreferencesDialog(Mapper& app, QWidget* parent = nullptr);
    void accept() override;
    // Applies every page that was shown.
    void apply();
    QTabWidget* tabs() { return tabs_; }

private:
    QWidget* generalPage();
    QWidget* displayPage();
    QWidget* browsingPage();
    QWidget* activityPage();
    void browse();
    void applyActivity();

    Mapper& app_;
    QTabWidget* tabs_;
    bool shown_[4] = {false, false, false, false};
    QLineEdit *startUrl_, *proxyHost_, *browser_, *service_;
    QSpinBox* proxyPort_;
    QCheckBox *immediate_, *outBound_, *displayImg_, *inBoundDir_, *inBoundVirtual_;
    QRadioButton* openIn_[3];
    QSpinBox *days_, *levels_;
    QCheckBox* lookup_;
    QRadioButton* sort_[2];
};

}  // namespace lorvish
