// TfSettings, the editor's seven pages of preferences, and TfEditBrowser,
// the small dialog of one outside browser. The main window fills the
// dialog with SettingsValues, and on OK reads them back with the groups
// that differ from what it filled.
#pragma once

#include "editor/core/core/browsers.h"

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QMap>
#include <QStringList>

#include <optional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListView;
class QStringListModel;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTextBrowser;
class QFontComboBox;

namespace pennwick {

class TqvColorCombo;
class TqvColorSelection;
class TqvSavedCombo;

// The groups of settings that OK writes and applies, each only when changed.
enum SettingsGroup : unsigned {
    sgGeneral = 1u << 0,
    sgTemplate = 1u << 1,
    sgBrowserList = 1u << 2,
    sgBrowserLaunch = 1u << 3,
    sgEditor = 1u << 4,
    sgExtensions = 1u << 5,
    sgHelp = 1u << 6,
    sgInternalBrowser = 1u << 7,
    sgDefaultExtension = 1u << 8,
    sgBackColor = 1u << 9,
    sgForeColor = 1u << 10,
    sgMapping = 1u << 11,
    sgSpeedBar = 1u << 12,
    sgTabSize = 1u << 13,
    sgLinkSources = 1u << 14,
};

// One check box of the dialog: where it shows, what it stores and where.
struct SettingsCheck {
    int page;             // 0 General, 1 Tags, 3 Editor, 6 SpeedBar
    const char* caption;  // as shown
    const char* value;    // the stored value's name
    const char* key;      // under the root; empty: the root itself
    bool byDefault;
    SettingsGroup group;
};
const QList<SettingsCheck>& SettingsChecks();

// The seven colour-coding boxes: label, stored name (with "Color" appended)
// and default colour.
struct CodingColor {
    const char* label;
    const char* name;
    int colorClass;  // a ColorClass
    unsigned int rgb;
};
const QList<CodingColor>& CodingColors();

struct SettingsValues {
    QMap<QString, bool> checks;  // by the check's value name; "MultimediaFormat": Microsoft's form
    QStringList extensions;
    QString defaultExtension, documentTemplate;
    QString favoritesFolder, bookmarkFile;
    bool useInternalHelp = true;
    QString externalHelp;
    bool useMSIEForHelp = false;
    QList<std::optional<QColor>> codingColors;  // none: the class's default colour
    QColor foreground, background;
    int tabSize = 4;
    QFont font;
    QString mapFrom, mapTo;
    QString viewerFontName = QStringLiteral("Times New Roman");
    int viewerFontSize = 12;
    std::optional<QColor> viewerFontColor, viewerLinkColor;  // none: black, blue
    bool useMSIE = false;
    int launchSetting = 0;

    // The groups in which OTHER differs from this.
    unsigned DifferingGroups(const SettingsValues& other) const;
};

class TfSettings : public QDialog {
    Q_OBJECT
public:
    // BROWSERS is the program's list: the page's buttons change it at once.
    TfSettings(QList<TExternalBrowserInfo>& browsers, QWidget* parent = nullptr);
    ~TfSettings() override;

    void Fill(const SettingsValues& values);
    SettingsValues Values() const;
    // What Fill was given.
    const SettingsValues& Filled() const { return filled_; }
    // Whether the page's browser list was changed since Fill.
    bool BrowserListChanged() const { return browserListChanged_; }
    // 2 Files, 3 Editor, 4 Internal Browser, 5 External Browser, 6 SpeedBar, else General.
    void SelectPage(int page);

    // The Files page's buttons and the browser page's, as clicked.
    void AddExtension();
    void DeleteExtension();
    void AddBrowser();
    void EditBrowser();
    void DeleteBrowser();

protected:
    void done(int result) override;

private:
    QWidget* generalPage();
    QWidget* tagsPage();
    QWidget* filesPage();
    QGroupBox* extensionsGroup(QWidget* page);
    QGroupBox* templateGroup(QWidget* page);
    QGroupBox* helpGroup(QWidget* page);
    QGroupBox* browserLinksGroup(QWidget* page);
    QWidget* editorPage();
    QWidget* internalBrowserPage();
    QWidget* externalBrowserPage();
    QWidget* speedBarPage();
    QWidget* checksOf(int page, QWidget* into);
    void showFont(const QFont& font);
    void chooseFont();
    void redrawSample();
    void updateBrowserGroups();
    void updateHelpControls();
    void openHelp();
    void pickSwatch(bool foreground);

    QList<TExternalBrowserInfo>& browsers_;
    SettingsValues filled_;
    bool browserListChanged_ = false;
    QTabWidget* pages_ = nullptr;
    QMap<QString, QCheckBox*> checks_;
    QStringListModel* extensions_ = nullptr;  // shown in extensionList_
    QListView* extensionList_ = nullptr;
    QLineEdit* defaultExtension_ = nullptr;
    QLineEdit* template_ = nullptr;
    QRadioButton* internalHelp_ = nullptr;
    QRadioButton* externalHelpChoice_ = nullptr;
    QLineEdit* externalHelp_ = nullptr;
    QLineEdit* favoritesFolder_ = nullptr;
    QLineEdit* bookmarkFile_ = nullptr;
    QWidget* externalHelpBrowse_ = nullptr;
    QCheckBox* useMSIEForHelp_ = nullptr;
    QList<TqvColorCombo*> coding_;
    QLabel* swatch_[2] = {};  // foreground, background
    QColor swatchColor_[2];
    TqvColorSelection* palettes_[2] = {};
    QSpinBox* tabSize_ = nullptr;
    QLabel* fontPanel_ = nullptr;
    QFont font_;
    QWidget* mappingGroup_ = nullptr;
    QWidget* fontGroup_ = nullptr;
    TqvSavedCombo* mapFrom_ = nullptr;
    TqvSavedCombo* mapTo_ = nullptr;
    QFontComboBox* viewerFont_ = nullptr;
    QSpinBox* viewerSize_ = nullptr;
    TqvColorCombo* viewerColor_ = nullptr;
    TqvColorCombo* viewerLink_ = nullptr;
    QTextBrowser* sample_ = nullptr;
    QCheckBox* useMSIE_ = nullptr;
    QStringListModel* browserNames_ = nullptr;  // of browsers_, shown in browserList_
    QListView* browserList_ = nullptr;
    QRadioButton* launch_[3] = {};
};

// One outside browser's name, program and DDE choice.
class TfEditBrowser : public QDialog {
    Q_OBJECT
public:
    explicit TfEditBrowser(QWidget* parent = nullptr);
    void SetBrowser(const TExternalBrowserInfo& info);
    TExternalBrowserInfo Browser() const;

protected:
    void done(int result) override;

private:
    QLineEdit* name_ = nullptr;
    QLineEdit* location_ = nullptr;
    QCheckBox* useDDE_ = nullptr;
};

}  // namespace pennwick
