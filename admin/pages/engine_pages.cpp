/*
 * Builds two settings pages and moves their values between widgets and a model. setUp loads the
 * model through reading and fills the widgets. A user's edit copies the widgets back with take and
 * marks the sheet modified, onKillActive runs the model's check when the page is left, and onOK
 * hands the model to writing. Filling the widgets must not look like an edit, so the connections
 * use signals that only the user raises, or the filling blocks them. initialised_ is set at the
 * end of setUp, and onOK does nothing before that, so values that were not loaded are not written.
 */
#include "admin/pages/engine_pages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The control's name is given apart from the visible label, because the label carries an & for its
// shortcut key and a colon.
QLineEdit* field(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    ui::nameControl(e, QString::fromLatin1(name));
    return e;
}

}  // namespace

JavaPage::JavaPage(AdminSheet& sheet)
    : AdminPage(sheet, QStringLiteral("Java"), QStringLiteral("Java.html")) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    classPath_ = field(this, "Normal Class Path");
    debugClassPath_ = field(this, "Debug Class Path");
    form->addRow(QStringLiteral("&Normal Class Path:"), classPath_);
    form->addRow(QStringLiteral("&Debug Class Path:"), debugClassPath_);

    auto* vm = new QGroupBox(QStringLiteral("Talvern Servlets"), this);
    auto* vmForm = new QFormLayout(vm);
    securityManager_ = field(vm, "Sec Mgr");
    vmForm->addRow(QStringLiteral("&Sec Mgr:"), securityManager_);
    jdkRoot_ = field(vm, "JDK Root");
    browse_ = new QPushButton(QStringLiteral("..."), vm);
    ui::nameControl(browse_, QStringLiteral("..."));
    // A push button in a dialog is auto-default in Qt, so without this Enter in one of the fields
    // could open the folder chooser.
    browse_->setAutoDefault(false);
    auto* root = new QHBoxLayout;
    root->addWidget(jdkRoot_, 1);
    root->addWidget(browse_);
    // The row is a layout, not one widget, so the form cannot tell which control the label belongs
    // to. The buddy is what makes Alt+J reach the field.
    auto* rootLabel = new QLabel(QStringLiteral("&JDK Root:"), vm);
    rootLabel->setBuddy(jdkRoot_);
    vmForm->addRow(rootLabel, root);
    // The labels pair with kJavaSizes by index, so that array may not hold more entries than this
    // one.
    const char* sizeLabels[] = {"Max Native S&tack:", "Max Java St&ack:", "Max Java &Heap:"};
    for (std::size_t i = 0; i < kJavaSizes.size(); ++i) {
        QLineEdit* e = field(vm, kJavaSizes[i]);
        sizes_.append(e);
        vmForm->addRow(QString::fromLatin1(sizeLabels[i]), e);
    }
    // The bridge modules do not exist here: the mode is shown, not switched.
    normal_ = new QRadioButton(QStringLiteral("Normal (javai)"), vm);
    debug_ = new QRadioButton(QStringLiteral("Debug (javai_g)"), vm);
    auto* modes = new QHBoxLayout;
    auto* group = new QButtonGroup(this);
    for (QRadioButton* r : {normal_, debug_}) {
        ui::nameControl(r, r->text());
        r->setEnabled(false);
        group->addButton(r);
        modes->addWidget(r);
    }
    modes->addStretch();
    vmForm->addRow(QStringLiteral("Mode:"), modes);
    layout->addWidget(vm);

    auto* jrun = new QGroupBox(QStringLiteral("JRun Servlets"), this);
    auto* jrunLayout = new QHBoxLayout(jrun);
    // The servlet engine's administration program has no counterpart here.
    advanced_ = new QPushButton(QStringLiteral("Advanced..."), jrun);
    ui::nameControl(advanced_, QStringLiteral("Advanced..."));
    advanced_->setEnabled(false);
    jrunLayout->addWidget(advanced_);
    jrunLayout->addStretch();
    layout->addWidget(jrun);
    layout->addStretch();

    // findChildren searches the group boxes too, so this reaches the line edits made above,
    // wherever they sit. They start disabled and setUp turns them on. textEdited comes from typing
    // only, so the setText calls in setUp do not mark the sheet modified.
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        e->setEnabled(false);
        connect(e, &QLineEdit::textEdited, this, [this] {
            take();
            setModified();
        });
    }
    browse_->setEnabled(false);
    connect(browse_, &QPushButton::clicked, this, &JavaPage::browse);
}

// The job builds its own JavaModel from a copy of the root and does not touch the page. The member
// is replaced only after the wait is over.
Task<> JavaPage::setUp() {
    model_ = co_await reading([root = serverRoot()] {
        JavaModel m;
        m.load(root);
        return m;
    });
    normal_->setChecked(!model_.debug);
    debug_->setChecked(model_.debug);
    // The mode buttons are set above this test, so the mode is shown even when the rest cannot be
    // used. Leaving here keeps the fields disabled and initialised_ unset, which turns
    // onKillActive and onOK into no-ops.
    if (!model_.usable) co_return;
    classPath_->setText(text(model_.classPath));
    debugClassPath_->setText(text(model_.debugClassPath));
    securityManager_->setText(text(model_.securityManager));
    jdkRoot_->setText(text(model_.jdkRoot));
    // sizes_ was filled by walking kJavaSizes, so the same index is the same setting in the
    // widgets and in the model.
    for (qsizetype i = 0; i < sizes_.size(); ++i)
        sizes_[i]->setText(text(model_.sizes[static_cast<std::size_t>(i)]));
    for (QLineEdit* e : findChildren<QLineEdit*>()) e->setEnabled(true);
    // Another machine's folders cannot be browsed from here.
    browse_->setEnabled(!session().remote);
    initialised_ = true;
}

// Copies the text fields as a whole, whichever one was edited. model_.debug is left as loaded,
// since the mode cannot be switched here.
void JavaPage::take() {
    model_.classPath = classPath_->text().toStdString();
    model_.debugClassPath = debugClassPath_->text().toStdString();
    model_.securityManager = securityManager_->text().toStdString();
    model_.jdkRoot = jdkRoot_->text().toStdString();
    for (qsizetype i = 0; i < sizes_.size(); ++i)
        model_.sizes[static_cast<std::size_t>(i)] = sizes_[i]->text().toStdString();
}

void JavaPage::browse() {
    ui::FileRequest request;
    request.mode = ui::FileRequest::Mode::folder;
    request.caption = QString::fromLatin1(kJdkRootTitle);
    request.suggested = jdkRoot_->text();
    const std::optional<QString> chosen = ui::chooseFile(request, this);
    if (!chosen) return;
    // Cleaning resolves dots and doubled slashes: "/usr/lib/old/../java" becomes "/usr/lib/java".
    // An empty choice stays empty and is turned down below along with relative paths.
    const QString path = QDir::cleanPath(*chosen);
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) {
        ui::error(QString::fromLatin1(kAppTitle), QStringLiteral("Internal Error"), this);
        return;
    }
    // setText does not raise textEdited, so the two steps of the edit handler are done by hand
    // here.
    jdkRoot_->setText(path);
    take();
    setModified();
}

// An unloaded or unusable page can be left freely. Otherwise the fields are taken first, so that
// the check sees them as they stand.
Task<bool> JavaPage::onKillActive() {
    if (!initialised_ || !model_.usable) co_return true;
    take();
    if (auto failure = model_.check()) {
        refuse(*failure);
        co_return false;
    }
    co_return true;
}

Task<> JavaPage::onOK() {
    if (!initialised_ || !model_.usable) co_return;
    take();
    if (model_.check()) co_return;  // refused when the page was left
    // written() follows the wait, so a write that ends in an exception does not reach it.
    co_await writing([root = serverRoot()](const JavaModel& m) { m.write(root); }, model_);
    written();
}

AspPage::AspPage(AdminSheet& sheet) : AdminPage(sheet, QStringLiteral("ASP"), QStringLiteral("ASP.html")) {
    auto* layout = new QVBoxLayout(this);
    // Makes a check box that reports to edited and joins controls_. clicked is raised by the user
    // and not by setChecked, so show can set the boxes without counting as an edit.
    auto box = [&](const QString& label, QWidget* parent) {
        auto* b = new QCheckBox(label, parent);
        ui::nameControl(b, ui::controlName(label));
        connect(b, &QCheckBox::clicked, this, &AspPage::edited);
        controls_.append(b);
        return b;
    };
    sessionState_ = box(QStringLiteral("Allow &Session State"), this);
    buffering_ = box(QStringLiteral("Always &Buffer Output"), this);
    parentPaths_ = box(QStringLiteral("Enable &Parent Paths"), this);
    layout->addWidget(sessionState_);
    layout->addWidget(buffering_);
    layout->addWidget(parentPaths_);

    auto* form = new QFormLayout;
    layout->addLayout(form);
    sessionTimeout_ = field(this, "Session Timeout (min)");
    scriptTimeout_ = field(this, "Script Timeout (sec)");
    language_ = new QComboBox(this);
    ui::nameControl(language_, QStringLiteral("Default Language"));
    // Entries are added in the order of kAspLanguages, so the combo's index is an index into that
    // array. The handler below passes it to chooseLanguage.
    for (const AspLanguage& l : kAspLanguages) language_->addItem(QString::fromLatin1(l.entry));
    form->addRow(QStringLiteral("Session &Timeout (min):"), sessionTimeout_);
    form->addRow(QStringLiteral("S&cript Timeout (sec):"), scriptTimeout_);
    form->addRow(QStringLiteral("Default &Language"), language_);
    for (QLineEdit* e : {sessionTimeout_, scriptTimeout_}) {
        controls_.append(e);
        connect(e, &QLineEdit::textEdited, this, &AspPage::edited);
    }
    controls_.append(language_);
    // take does not read the combo, so the choice has to enter the model here, before edited.
    // activated is raised by the user's choice and not by setCurrentIndex in show.
    connect(language_, &QComboBox::activated, this, [this](int entry) {
        model_.chooseLanguage(entry);
        edited();
    });

    auto* errors = new QGroupBox(QStringLiteral("Script Errors to Browser"), this);
    auto* errorsLayout = new QVBoxLayout(errors);
    generic_ = box(QStringLiteral("&Generic Message"), errors);
    errorsLayout->addWidget(generic_);
    message_ = new QPlainTextEdit(errors);
    ui::nameControl(message_, QStringLiteral("Script Error Message"));
    // A plain text edit has no signal for typing alone; textChanged also follows setPlainText.
    // message_ stays out of controls_ because it is enabled by a stricter rule than the rest.
    connect(message_, &QPlainTextEdit::textChanged, this, &AspPage::edited);
    errorsLayout->addWidget(message_, 1);
    layout->addWidget(errors, 1);

    auto* note = new QLabel(
        QStringLiteral(
            "ASP \"applications\" are defined as virtual roots. These may be set in the Mapping tab, "
            "Document mapping. Simply check \"ASP Application Root\" and Replace for those paths."),
        this);
    note->setWordWrap(true);
    layout->addWidget(note);
    // Shows the model's defaults and sets the enabled states at once, before setUp has read
    // anything.
    show();
}

// Without ASP the default model stays and nothing is read, yet the page counts as initialised.
// That is why onOK asks for aspPresent as well.
Task<> AspPage::setUp() {
    if (session().aspPresent)
        model_ = co_await reading([machine = session().machineRoot] {
            AspModel m;
            m.load(machine);
            return m;
        });
    show();
    initialised_ = true;
}

void AspPage::show() {
    sessionState_->setChecked(model_.sessionState);
    buffering_->setChecked(model_.buffering);
    parentPaths_->setChecked(model_.parentPaths);
    generic_->setChecked(model_.genericMessage);
    sessionTimeout_->setText(text(model_.sessionTimeout));
    scriptTimeout_->setText(text(model_.scriptTimeout));
    language_->setCurrentIndex(model_.language);
    {
        // Unblocked, this text would run edited in the middle of show: the sheet would be marked
        // modified by mere loading.
        QSignalBlocker block(message_);
        message_->setPlainText(text(model_.message));
    }
    const bool present = session().aspPresent;
    for (QWidget* w : controls_) w->setEnabled(present);
    // Needs both conditions: with ASP present but the generic message off, the other controls are
    // enabled and this one is not.
    message_->setEnabled(present && model_.genericMessage);
}

// Leaves out the language, which the combo's handler puts into the model itself.
void AspPage::take() {
    model_.sessionState = sessionState_->isChecked();
    model_.buffering = buffering_->isChecked();
    model_.parentPaths = parentPaths_->isChecked();
    model_.genericMessage = generic_->isChecked();
    model_.sessionTimeout = sessionTimeout_->text().toStdString();
    model_.scriptTimeout = scriptTimeout_->text().toStdString();
    model_.message = message_->toPlainText().toStdString();
}

// take comes first, because the line after it reads the genericMessage just copied from the box.
void AspPage::edited() {
    take();
    message_->setEnabled(session().aspPresent && model_.genericMessage);
    setModified();
}

Task<bool> AspPage::onKillActive() {
    take();
    if (auto failure = model_.check()) {
        refuse(*failure);
        co_return false;
    }
    co_return true;
}

Task<> AspPage::onOK() {
    if (!initialised_ || !session().aspPresent) co_return;
    take();
    co_await writing([machine = session().machineRoot](const AspModel& m) { m.write(machine); }, model_);
    written();
}

}  // namespace pelgrant
