/*
 * Shows the program's settings on four tabbed pages and carries the edited values back on OK or
 * Apply. Each page builder fills its controls from the settings in memory, from the registry, or
 * from both, and apply() later reads the same controls. The shown_ flags, set as tabs come to the
 * front, decide which pages apply() touches. Most values go to memory and also to the registry
 * where a value of the expected type is already there; the browser settings and ImmediateUpdate
 * have no copy in memory here and go to the registry alone.
 */
#include "sitemap/ui/preferences.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "platform/text/ascii.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"
#include "sitemap/core/tools.h"
#include "sitemap/ui/mapper.h"

namespace lorvish {

namespace {

using talvern::ui::nameControl;

// The value's type, or 0 when it is missing.
winreg::DWORD typeOf(winreg::HKEY key, const char* name) {
    // With no data buffer the query asks for the type alone. The 0 for a missing value equals
    // neither REG_SZ nor REG_BINARY, so the helpers below treat missing and wrongly typed values
    // alike.
    winreg::DWORD type = 0;
    if (winreg::RegQueryValueEx(key, name, nullptr, &type, nullptr, nullptr) != winreg::ERROR_SUCCESS)
        return 0;
    return type;
}

bool readText(winreg::HKEY key, const char* name, std::string& out) {
    // On false, out is left untouched; callers load it with their default first and may ignore the
    // result.
    if (typeOf(key, name) != winreg::REG_SZ) return false;
    out = RegText(key, name);
    return true;
}

bool readBinary(winreg::HKEY key, const char* name, std::uint32_t& out) {
    // The type test short-circuits, so a value of another type never reaches ReadNumber and the
    // caller's default stands.
    return typeOf(key, name) == winreg::REG_BINARY && ReadNumber(key, name, out);
}

void writeTextIfThere(winreg::HKEY key, const char* name, const std::string& value) {
    if (typeOf(key, name) != winreg::REG_SZ) return;
    // The size counts the closing null, which belongs to the data of a REG_SZ value.
    winreg::RegSetValueEx(key, name, 0, winreg::REG_SZ, reinterpret_cast<const winreg::BYTE*>(value.c_str()),
                          static_cast<winreg::DWORD>(value.size() + 1));
}

void writeBinaryIfThere(winreg::HKEY key, const char* name, std::uint32_t value) {
    if (typeOf(key, name) == winreg::REG_BINARY) WriteNumber(key, name, value);
}

QCheckBox* box(const QString& text, bool on) {
    auto* b = new QCheckBox(text);
    nameControl(b, talvern::ui::controlName(text));
    b->setChecked(on);
    return b;
}

}  // namespace

PreferencesDialog::PreferencesDialog(Mapper& app, QWidget* parent) : QDialog(parent), app_(app) {
    setWindowTitle(QStringLiteral("Preferences"));
    nameControl(this, QStringLiteral("Preferences"));
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget;
    // All four pages are built now, shown or not. The control pointers have no initial value, so
    // the setFocus below and apply() depend on these calls having set them.
    tabs_->addTab(generalPage(), QStringLiteral("General"));
    tabs_->addTab(displayPage(), QStringLiteral("Display"));
    tabs_->addTab(browsingPage(), QStringLiteral("Browsing"));
    tabs_->addTab(activityPage(), QStringLiteral("Activity"));
    // The first addTab already made page 0 current, before the connection below existed, so no
    // signal will report it and it is marked by hand.
    shown_[0] = true;
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) {
        if (i >= 0 && i < 4) shown_[i] = true;
    });
    layout->addWidget(tabs_);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    // An auto-default button takes over the Enter key when it gets the focus; switching that off
    // here and for Apply leaves Enter with OK.
    buttons->button(QDialogButtonBox::Cancel)->setAutoDefault(false);
    buttons->button(QDialogButtonBox::Apply)->setAutoDefault(false);
    talvern::ui::nameButtons(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this, &PreferencesDialog::apply);
    layout->addWidget(buttons);
    resize(460, 360);
    startUrl_->setFocus();
}

QWidget* PreferencesDialog::generalPage() {
    const winreg::HKEY own = app_.registry().own.get();
    const Settings& s = app_.settings();
    // The values in memory are loaded first and the registry's then replace them where they exist
    // with the right type. Settings applied earlier in the run therefore still show when the
    // registry has no place for them.
    std::string host = s.ProxyHost, url;
    readText(own, "ProxyHost", host);
    std::uint32_t port = s.ProxyPort, immediate = 0;
    readBinary(own, "ProxyPort", port);
    readBinary(own, "ImmediateUpdate", immediate);
    // The start URL comes from the registry if the text value exists, even an empty one, then from
    // the settings in memory, and last from the server's default home page.
    if (!readText(own, "HomePageURL", url))
        url = s.HomePageURL.empty() ? DefaultHomePage(app_.registry().server.get()) : s.HomePageURL;

    auto* page = new QWidget;
    nameControl(page, QStringLiteral("General"));
    auto* layout = new QVBoxLayout(page);
    auto* start = new QGroupBox(QStringLiteral("Startup URL"));
    auto* startLayout = new QVBoxLayout(start);
    startUrl_ = new QLineEdit(QString::fromStdString(url));
    nameControl(startUrl_, QStringLiteral("Startup URL"));
    startLayout->addWidget(startUrl_);
    layout->addWidget(start);
    auto* proxy = new QGroupBox(QStringLiteral("HTTP Proxy"));
    auto* form = new QFormLayout(proxy);
    proxyHost_ = new QLineEdit(QString::fromStdString(host));
    nameControl(proxyHost_, QStringLiteral("Host"));
    form->addRow(QStringLiteral("&Host:"), proxyHost_);
    proxyPort_ = new QSpinBox;
    proxyPort_->setRange(0, 65535);
    // The limit is applied before the cast to int: 70000 shows as 65535, and 4294967295 does not
    // turn into -1.
    proxyPort_->setValue(static_cast<int>(std::min<std::uint32_t>(port, 65535)));
    nameControl(proxyPort_, QStringLiteral("Port"));
    form->addRow(QStringLiteral("&Port:"), proxyPort_);
    layout->addWidget(proxy);
    auto* update = new QGroupBox(QStringLiteral("Immediate Update"));
    auto* updateLayout = new QVBoxLayout(update);
    immediate_ =
        box(QStringLiteral("Cut connections and update the server at once after mapping changes"), immediate);
    updateLayout->addWidget(immediate_);
    layout->addWidget(update);
    layout->addStretch(1);
    return page;
}

QWidget* PreferencesDialog::displayPage() {
    const Settings& s = app_.settings();
    auto* page = new QWidget;
    nameControl(page, QStringLiteral("Display"));
    auto* layout = new QVBoxLayout(page);
    outBound_ = box(QStringLiteral("Check &external links"), s.OutBound);
    displayImg_ = box(QStringLiteral("Show embedded &images"), s.DisplayImg);
    inBoundDir_ = box(QStringLiteral("Contact the server for &directory links"), s.InBoundDir);
    // Hidden, but still filled and read back: apply() writes the same InBoundDir it was loaded
    // with, so the setting survives.
    inBoundDir_->hide();
    inBoundVirtual_ = box(QStringLiteral("Contact the server for &virtual documents"), s.InBoundVirtual);
    for (QCheckBox* b : {outBound_, displayImg_, inBoundDir_, inBoundVirtual_}) layout->addWidget(b);
    layout->addStretch(1);
    return page;
}

QWidget* PreferencesDialog::browsingPage() {
    const winreg::HKEY own = app_.registry().own.get();
    // These defaults stand when the registry has no text value of that name.
    std::string openIn, browser = "emosaic/emosaic.exe", service = "mosaic";
    int mode = 0;
    // The mode is kept as text holding an index into kModes: "1" stands for New Window.
    if (readText(own, "BrowserOpenIn", openIn)) ascii::parseNumber(openIn, mode);
    readText(own, "BrowserCommand", browser);
    readText(own, "BrowserServiceName", service);

    auto* page = new QWidget;
    nameControl(page, QStringLiteral("Browsing"));
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    auto* row = new QHBoxLayout;
    browser_ = new QLineEdit(QString::fromStdString(browser));
    nameControl(browser_, QStringLiteral("Browser"));
    row->addWidget(browser_, 1);
    auto* pick = new QPushButton(QStringLiteral("Browse..."));
    pick->setAutoDefault(false);
    nameControl(pick, QStringLiteral("Browse"));
    connect(pick, &QPushButton::clicked, this, &PreferencesDialog::browse);
    row->addWidget(pick);
    // The row is a layout, not a single field, so the form cannot tie a label to it; without the
    // explicit buddy, the label's shortcut key would lead nowhere.
    auto* browserLabel = new QLabel(QStringLiteral("&Browser:"));
    browserLabel->setBuddy(browser_);
    form->addRow(browserLabel, row);
    service_ = new QLineEdit(QString::fromStdString(service));
    // Also cuts a longer name that is set from code, as browse() does.
    service_->setMaxLength(64);
    nameControl(service_, QStringLiteral("Service Name"));
    form->addRow(QStringLiteral("&Service Name:"), service_);
    layout->addLayout(form);
    auto* group = new QGroupBox(QStringLiteral("Open In"));
    auto* groupLayout = new QVBoxLayout(group);
    static const char* const kModes[] = {"Active Window", "New Window", "New Instance"};
    for (int i = 0; i < 3; ++i) {
        openIn_[i] = new QRadioButton(QString::fromLatin1(kModes[i]));
        nameControl(openIn_[i], QString::fromLatin1(kModes[i]));
        groupLayout->addWidget(openIn_[i]);
    }
    // A number outside 0 to 2, such as 7, leaves no button checked; apply() then stores 0.
    if (mode >= 0 && mode < 3) openIn_[mode]->setChecked(true);
    layout->addWidget(group);
    layout->addStretch(1);
    return page;
}

QWidget* PreferencesDialog::activityPage() {
    const ReportSettings& r = app_.reports();
    auto* page = new QWidget;
    nameControl(page, QStringLiteral("Activity"));
    auto* layout = new QVBoxLayout(page);
    auto* form = new QFormLayout;
    days_ = new QSpinBox;
    days_->setRange(1, 36500);
    // A stored 0 shows as 1, and since applying reads the control, 1 is then what gets stored,
    // even if nobody edited the field.
    days_->setValue(static_cast<int>(std::clamp<std::uint32_t>(r.days, 1, 36500)));
    nameControl(days_, QStringLiteral("Days of recent activity"));
    form->addRow(QStringLiteral("&Days of recent activity:"), days_);
    levels_ = new QSpinBox;
    levels_->setRange(0, 9);
    levels_->setValue(static_cast<int>(std::min<std::uint32_t>(r.levels, 9)));
    nameControl(levels_, QStringLiteral("Domain report levels"));
    form->addRow(QStringLiteral("Domain report &levels:"), levels_);
    layout->addLayout(form);
    lookup_ = box(QStringLiteral("Look up the &names of client addresses"), r.lookup);
    layout->addWidget(lookup_);
    auto* group = new QGroupBox(QStringLiteral("Log report order"));
    auto* groupLayout = new QVBoxLayout(group);
    static const char* const kSort[] = {"By &date", "By domain &name"};
    for (int i = 0; i < 2; ++i) {
        sort_[i] = new QRadioButton(QString::fromLatin1(kSort[i]));
        nameControl(sort_[i], talvern::ui::controlName(QString::fromLatin1(kSort[i])));
        groupLayout->addWidget(sort_[i]);
    }
    // Any nonzero number selects the second order; applyActivity() brings it down to 1.
    sort_[r.sort ? 1 : 0]->setChecked(true);
    layout->addWidget(group);
    layout->addStretch(1);
    return page;
}

void PreferencesDialog::browse() {
    talvern::ui::FileRequest r;
    r.caption = QStringLiteral("Select Browser");
    const auto chosen = talvern::ui::chooseFile(r, this);
    // A cancelled choice leaves both the browser and the service name as they were.
    if (!chosen || chosen->isEmpty()) return;
    browser_->setText(*chosen);
    // The service is named after the program.
    QString name = QFileInfo(*chosen).completeBaseName();
    // completeBaseName drops only the last suffix, so "web/viewer.v2.exe" gives the service
    // "viewer.v2". For emosaic, in any letter case, the service is "mosaic", which matches the
    // defaults on the Browsing page.
    if (name.compare(QStringLiteral("emosaic"), Qt::CaseInsensitive) == 0) name = QStringLiteral("mosaic");
    service_->setText(name);
}

// May run several times while the dialog is open, once for each Apply and again for OK. Pages that
// were never in front are skipped, so values that were merely clamped or defaulted for display
// there are not written back.
void PreferencesDialog::apply() {
    const winreg::HKEY own = app_.registry().own.get();
    Settings& s = app_.settings();
    if (shown_[0]) {
        s.ProxyHost = proxyHost_->text().toStdString();
        s.ProxyPort = static_cast<std::uint32_t>(proxyPort_->value());
        // The fetch context holds its own proxy fields beside those in Settings; both have to be
        // set, or the two would disagree until the context is built again.
        app_.context().fetch.proxyHost = s.ProxyHost;
        app_.context().fetch.proxyPort = static_cast<int>(s.ProxyPort);
        s.HomePageURL = startUrl_->text().toStdString();
        // These three are refreshed only where they already exist. ImmediateUpdate further down is
        // written regardless, since the registry is the one place where this dialog leaves it.
        writeTextIfThere(own, "ProxyHost", s.ProxyHost);
        writeBinaryIfThere(own, "ProxyPort", s.ProxyPort);
        writeTextIfThere(own, "HomePageURL", s.HomePageURL);
        // Read by the server pane each time it signals the server.
        WriteNumber(own, "ImmediateUpdate", immediate_->isChecked() ? 1 : 0);
    }
    if (shown_[1]) {
        s.OutBound = outBound_->isChecked();
        s.DisplayImg = displayImg_->isChecked();
        s.InBoundDir = inBoundDir_->isChecked();
        s.InBoundVirtual = inBoundVirtual_->isChecked();
        writeBinaryIfThere(own, "OutBound", s.OutBound);
        writeBinaryIfThere(own, "DisplayImg", s.DisplayImg);
        writeBinaryIfThere(own, "InBoundDir", s.InBoundDir);
        writeBinaryIfThere(own, "InBoundVirtual", s.InBoundVirtual);
    }
    if (shown_[2]) {
        // 0, Active Window, stands when no button is checked.
        int mode = 0;
        for (int i = 0; i < 3; ++i)
            if (openIn_[i]->isChecked()) mode = i;
        // The mode goes out as text, the same form browsingPage() reads back when the dialog is
        // next opened.
        StoreBrowserSettings(own, browser_->text().toStdString(), service_->text().toStdString(),
                             std::to_string(mode));
    }
    if (shown_[3]) applyActivity();
}

// A report takes these settings when it is built and when its scan starts, so changes reach
// reports opened afterwards; one whose scan is already running keeps what it copied.
void PreferencesDialog::applyActivity() {
    const winreg::HKEY own = app_.registry().own.get();
    ReportSettings& r = app_.reports();
    r.days = static_cast<std::uint32_t>(days_->value());
    r.levels = static_cast<std::uint32_t>(levels_->value());
    r.lookup = lookup_->isChecked();
    // The two buttons exclude each other, so asking the second is enough: checked gives 1 (by
    // domain name), otherwise 0 (by date).
    r.sort = sort_[1]->isChecked() ? 1 : 0;
    writeBinaryIfThere(own, "ActivityReportNumDays", r.days);
    writeBinaryIfThere(own, "DomainReportLevels", r.levels);
    writeBinaryIfThere(own, "DNSReverseLookup", r.lookup);
    writeBinaryIfThere(own, "LogReportSort", r.sort);
}

// OK is Apply followed by closing. Cancel merely closes, so what an earlier Apply stored stays in
// force.
void PreferencesDialog::accept() {
    apply();
    QDialog::accept();
}

}  // namespace lorvish
