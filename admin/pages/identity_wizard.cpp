/*
 * Leads through the questions for a new identity and then sets it up in one run. Answers that
 * later pages build on (the tested host, whether the nickname is shared, the report's path) are
 * kept in the wizard; the others stay in their page's widgets until ProgressPage collects them
 * into a request. Pages that need the store start a job through the wizard's waiter and carry on
 * in a callback, so Next waits for the callback's verdict. AccountField, which the Identity page
 * uses too, keeps a password while showing a mask for it.
 */
#include "admin/pages/identity_wizard.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

#include "admin/core/logon.h"
#include "admin/core/reglayer.h"
#include "admin/pages/sheet.h"
#include "platform/text/ascii.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

const QString kTitle = QString::fromLatin1(kWizardTitle);
// Stands for one password character in the shown text. AccountField::edited tells kept characters
// from typed ones by it.
constexpr QChar kMask = QChar(0x25CF);

void warn(const QString& text, QWidget* parent) {
    ui::Prompt p;
    p.caption = kTitle;
    p.text = text;
    p.icon = ui::Icon::warning;
    ui::ask(p, parent);
}

// Answers false for anything but Yes, so a prompt ended in another way counts as a refusal.
bool askYesNo(const QString& text, QWidget* parent) {
    ui::Prompt p;
    p.caption = kTitle;
    p.text = text;
    p.icon = ui::Icon::question;
    p.buttons = ui::Buttons::yesNo;
    return ui::ask(p, parent).answer == ui::Answer::yes;
}

// The two helpers convert between the widgets' QString and the UTF-8 strings used by the core
// functions.
QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Given a text label and a single widget, the form layout makes the widget the label's buddy, so
// the & shortcut works without further code.
QLineEdit* addField(QWidget* page, QFormLayout* form, const QString& label, const QString& name) {
    auto* e = new QLineEdit(page);
    ui::nameControl(e, name);
    form->addRow(label, e);
    return e;
}

// The base of the wizard's pages: the wizard's answers and its store.
class WizardPage : public QWizardPage {
public:
    explicit WizardPage(IdentityWizard* w) : wizard_(w) { setTitle(kTitle); }

protected:
    // Has the derived type and works from construction on, while QWizardPage::wizard() gives a
    // plain QWizard and is null until the page has been added.
    IdentityWizard* wiz() const { return wizard_; }
    // Reads on the wizard's worker; `then` is given the outcome.
    template <class F, class Then>
    void reading(F job, Then then) {
        // The outcome's get() returns the job's result or throws what ended it, so each callback
        // calls it inside a try block for RegError and Abandoned.
        wizard_->waiter().store(kReadingStatus, std::move(job), std::move(then));
    }
    // validatePage has to answer at once, but some checks need a wait. The function given to
    // checkedNext starts the check and receives `pass`; calling it goes on, and not calling it
    // leaves the page showing.
    NextAfterCheck checkedNext{this};
    template <class P>
    P* other(int id) const {
        // The cast is unchecked: P must be the class that the wizard's constructor registered
        // under this id.
        return static_cast<P*>(wizard_->page(id));
    }

private:
    IdentityWizard* wizard_;
};

// Lets the wizard go on only with a host name that has passed its test. passed_ is the page's
// completeness; an edit or a new visit clears it, and only a successful test sets it.
class HostPage : public WizardPage {
public:
    explicit HostPage(IdentityWizard* w) : WizardPage(w) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(
            wrapped(QStringLiteral("Enter the host name of the new identity, then press Test."), this));
        auto* form = new QFormLayout;
        layout->addLayout(form);
        name_ = addField(this, form, QStringLiteral("&Host name:"), QStringLiteral("Host name"));
        test_ = new QPushButton(QStringLiteral("&Test"), this);
        ui::nameControl(test_, QStringLiteral("Test"));
        test_->setAutoDefault(false);
        test_->setEnabled(false);
        form->addRow(QString(), test_);
        layout->addStretch();
        // A verdict holds for the text that was tested, so a change to the name withdraws it.
        // completeChanged makes the wizard ask isComplete again and turn Next off.
        connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) {
            passed_ = false;
            test_->setEnabled(!t.isEmpty());
            emit completeChanged();
        });
        connect(test_, &QPushButton::clicked, this, [this] { test(false); });
        name_->installEventFilter(this);
    }
    // Enter in the name tests it and goes on when it passes; once it has
    // passed, Enter is the default button's Next as on the other pages.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == name_ && event->type() == QEvent::KeyPress && !passed_) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                // With the button disabled, because the name is empty or a test is running, Enter
                // is still swallowed here and so does not reach the wizard's buttons.
                if (test_->isEnabled()) test(true);
                return true;
            }
        }
        return WizardPage::eventFilter(watched, event);
    }
    void initializePage() override {
        passed_ = false;
        emit completeChanged();
        name_->setFocus();
    }
    // The base version puts a page's registered fields back when Back is pressed. The empty
    // override here, and on the later pages, keeps the answers for the next visit.
    void cleanupPage() override {}
    bool isComplete() const override { return passed_; }

private:
    // `goOn`: a name that passes goes on to the next page.
    void test(bool goOn) {
        // Disabled while the test runs, which also stops Enter from starting a second one. The
        // host is copied into the job and the callback, so the result is recorded for the name
        // that was tested.
        test_->setEnabled(false);
        const std::string host = s(name_->text());
        reading([root = wiz()->serverRoot(), host] { return TestIdentityHost(root, host); },
                [this, host, goOn](Outcome<HostTest> got) {
                    try {
                        tested(got.get(), host);
                    } catch (const RegError& e) {
                        warn(q(e.text()), this);
                    } catch (const Abandoned&) {
                    }
                    // Stands after the try block, so the test can be repeated after a store error
                    // or an abandoned wait too.
                    test_->setEnabled(true);
                    if (passed_ && goOn) wizard()->next();
                });
    }
    void tested(const HostTest& t, const std::string& host) {
        switch (t.outcome) {
            case HostTest::Outcome::nameInUse:
                warn(QString::fromLatin1(kHostInUse), this);
                break;
            case HostTest::Outcome::lookupFailed:
                warn(QString::fromLatin1(kLookupFailed), this);
                break;
            case HostTest::Outcome::notLocal:
                warn(QString::fromLatin1(kNotLocal), this);
                break;
            case HostTest::Outcome::ok:
                // Recorded only for a name that passed. The later pages read the address and the
                // two flags from here without testing again.
                wiz()->tested = t;
                wiz()->hostName = host;
                passed_ = true;
                ui::inform(kTitle, QString::fromLatin1(kHostValid), this);
                break;
        }
        emit completeChanged();
        // Puts the focus on Next, so after a test by mouse a key press is enough to go on.
        if (passed_) wizard()->button(QWizard::NextButton)->setFocus();
    }

    QLineEdit* name_;
    QPushButton* test_;
    bool passed_ = false;
};

// Asks whether the identity is told apart by host name alone instead of by address. The answer
// decides whether ProgressPage sends the tested address as the identity's name or leaves that name
// empty.
class IplessPage : public WizardPage {
public:
    explicit IplessPage(IdentityWizard* w) : WizardPage(w) {
        auto* layout = new QVBoxLayout(this);
        text_ = wrapped(QString(), this);
        layout->addWidget(text_);
        box_ = new QCheckBox(QStringLiteral("IP-less identity (requires browsers to send hostname)"), this);
        ui::nameControl(box_, QStringLiteral("IP-less identity (requires browsers to send hostname)"));
        layout->addWidget(box_);
        layout->addStretch();
        connect(box_, &QCheckBox::toggled, this, [this] { showText(); });
    }
    void initializePage() override {
        const HostTest& t = wiz()->tested;
        // The first visit proposes the answer from the test. Later visits keep the operator's
        // choice, unless the address is in use, which forces the box on. With only otherHostNames
        // set, the box starts checked but may be cleared, and it stays cleared after Back and
        // Next.
        if (!shown_ || t.addressInUse) box_->setChecked(t.addressInUse || t.otherHostNames);
        shown_ = true;
        // An address that another identity uses leaves no choice, so the box is locked in its
        // checked state.
        box_->setEnabled(!t.addressInUse);
        showText();
    }
    void cleanupPage() override {}
    bool ipless() const { return box_->isChecked(); }

private:
    void showText() {
        // The three values are filled in by one arg call, so a percent sign in one of them is not
        // taken for a place mark.
        text_->setText(
            QStringLiteral("The hostname %1 resolves to IP address %2%3")
                .arg(q(wiz()->hostName), q(wiz()->tested.address),
                     box_->isChecked()
                         ? QStringLiteral(", and this IP address already has other hostnames assigned.")
                         : QStringLiteral(".")));
    }
    QLabel* text_;
    QCheckBox* box_;
    bool shown_ = false;
};

// Takes the nickname and decides the way onward: one that is shared with other identities leads
// straight to the log page, since the root and CGI questions concern only an identity with a
// nickname of its own.
class PrefixPage : public WizardPage {
public:
    explicit PrefixPage(IdentityWizard* w) : WizardPage(w) {
        auto* layout = new QVBoxLayout(this);
        text_ = wrapped(QString(), this);
        layout->addWidget(text_);
        auto* form = new QFormLayout;
        layout->addLayout(form);
        nick_ = addField(this, form, QStringLiteral("&Identity nickname (URL prefix):"),
                         QStringLiteral("Identity nickname (URL prefix)"));
        layout->addStretch();
        connect(nick_, &QLineEdit::textEdited, this, [this](const QString& t) {
            // The range test must come before the cast, which keeps only the low byte: U+0141
            // would become 0x41 and pass as the letter A. The return after the warning limits it
            // to one prompt for each edit.
            for (QChar c : t)
                if (c.unicode() > 127 || !ascii::isAlnum(static_cast<char>(c.unicode()))) {
                    warn(QStringLiteral("Letters and numbers only, please."), this);
                    nick_->clear();
                    return;
                }
        });
    }
    void initializePage() override {
        const QString host = q(wiz()->hostName);
        text_->setText(
            QStringLiteral("Now you need to make up a \"nickname\" for %1. This name will be used as the "
                           "URL prefix and for creating directories that belong to %1. Use letters and "
                           "numbers only, and choose an easy-to-remember name.")
                .arg(host));
        // Withdraws a consent given on an earlier visit. Otherwise a new, unused nickname would
        // still skip the root page.
        wiz()->sharedNickname = false;
        nick_->setFocus();
    }
    void cleanupPage() override {}
    bool validatePage() override {
        // The nickname is copied for the job and the callback, so the name that is looked up is
        // also the one the operator is asked about.
        return checkedNext([this](std::function<void()> pass) {
            const std::string nick = nickname();
            reading([root = wiz()->serverRoot(), nick] { return IdentitiesUsingNickname(root, nick); },
                    [this, nick, pass](Outcome<std::vector<std::string>> got) {
                        try {
                            if (accepted(nick, got.get())) pass();
                        } catch (const RegError& e) {
                            warn(q(e.text()), this);
                        } catch (const Abandoned&) {
                        }
                    });
        });
    }
    // The flag is set in accepted before pass is called, so the step that follows already goes by
    // the new answer.
    int nextId() const override { return wiz()->sharedNickname ? IdentityWizard::log : IdentityWizard::root; }
    std::string nickname() const { return s(nick_->text()); }

private:
    // A blank nickname or one other identities use, when the operator says so.
    bool accepted(const std::string& nick, const std::vector<std::string>& users) {
        // A blank nickname that nobody uses gets its own question. A blank one that others use
        // falls through to the question about sharing.
        if (users.empty()) {
            if (nick.empty())
                return askYesNo(
                    QStringLiteral("A blank nickname is OK. This means that \"unprefixed\"\tmappings "
                                   "will be created for this identity. Are you sure you want this?"),
                    this);
            return true;
        }
        // Each name brings its own leading space, so users "sales" and "shop" give "these
        // identities: sales shop".
        QString list;
        for (const std::string& u : users) list += QLatin1Char(' ') + q(u);
        if (!askYesNo(
                QStringLiteral("The nickname \"%1\" is already in use by these identities:%2. It's OK if you "
                               "want to share mappings and access control with these other identities. Do "
                               "you still want to use \"%1\"?")
                    .arg(q(nick), list),
                this))
            return false;
        wiz()->sharedNickname = true;
        return true;
    }

    QLabel* text_;
    QLineEdit* nick_;
};

// Takes an absolute folder path and tests it in three stages: check turns down a wrong start or a
// backslash during typing, isComplete holds Next back until there is more than "/", and
// validatePage refuses a slash at the end.
class RootPage : public WizardPage {
public:
    explicit RootPage(IdentityWizard* w) : WizardPage(w) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(
            wrapped(QStringLiteral("Enter the folder that is to hold the new identity's documents "
                                   "and programs (it is made when missing)."),
                    this));
        auto* form = new QFormLayout;
        layout->addLayout(form);
        path_ = new QLineEdit(this);
        ui::nameControl(path_, QStringLiteral("Identity root"));
        auto* browse = new QPushButton(QStringLiteral("Br&owse..."), this);
        ui::nameControl(browse, QStringLiteral("Browse..."));
        browse->setAutoDefault(false);
        auto* row = new QHBoxLayout;
        row->addWidget(path_, 1);
        row->addWidget(browse);
        auto* label = new QLabel(QStringLiteral("Identity &root:"), this);
        label->setBuddy(path_);
        form->addRow(label, row);
        layout->addStretch();
        // textChanged also follows setText, so a folder from Browse passes through the same check
        // as a typed one.
        connect(path_, &QLineEdit::textChanged, this, [this] { check(); });
        connect(browse, &QPushButton::clicked, this, [this] {
            ui::FileRequest r;
            r.mode = ui::FileRequest::Mode::folder;
            r.caption = QStringLiteral("Select the root directory for your new identity");
            if (auto chosen = ui::chooseFile(r, this)) {
                if (chosen->isEmpty())
                    ui::error(kTitle, QStringLiteral("Internal Error"), this);
                else
                    path_->setText(*chosen);
            }
        });
    }
    void initializePage() override {
        check();
        path_->setFocus();
    }
    void cleanupPage() override {}
    // "/" alone is too short, "/s" is enough. "/srv/" counts as complete here and is turned down
    // by validatePage.
    bool isComplete() const override { return path_->text().size() >= 2 && path_->text().startsWith('/'); }
    bool validatePage() override {
        if (!path_->text().endsWith('/')) return true;
        refuse();
        return false;
    }
    std::string root() const { return s(path_->text()); }

private:
    void refuse() {
        warn(QStringLiteral(
                 "You must enter the full physical path for the identity root here. A physical path "
                 "must begin with '/' and not end with '/'. (e.g. /srv/www/sales)"),
             this);
        path_->clear();
    }
    // A path is checked as it is typed; its end only at Next, since typing passes through "/srv/".
    void check() {
        const QString t = path_->text();
        if (t.contains('\\')) {
            warn(QStringLiteral(
                     "You must enter a physical/disk directory path here. Paths on this system don't "
                     "contain '\\' characters (e.g. /srv/www/sales)"),
                 this);
            // Clearing raises textChanged and runs check once more from within. The empty text
            // passes both tests, so this ends after one nested call.
            path_->clear();
        } else if (!t.isEmpty() && !t.startsWith('/')) {
            refuse();
        }
        emit completeChanged();
    }
    QLineEdit* path_;
};

// The two boxes are independent: both, either or neither may be checked, and both values go into
// the request as they are.
class CgiPage : public WizardPage {
public:
    explicit CgiPage(IdentityWizard* w) : WizardPage(w) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(wrapped(QStringLiteral("Choose the CGI programs this identity may run."), this));
        shared_ = new QCheckBox(QStringLiteral("&Share CGI programs with other identities."), this);
        private_ = new QCheckBox(QStringLiteral("Use &private CGI programs for this identity."), this);
        ui::nameControl(shared_, QStringLiteral("Share CGI programs with other identities."));
        ui::nameControl(private_, QStringLiteral("Use private CGI programs for this identity."));
        layout->addWidget(shared_);
        layout->addWidget(private_);
        layout->addStretch();
    }
    void initializePage() override {
        // Private programs are proposed on the first visit only, so a box cleared by the operator
        // stays cleared on return.
        if (!shown_) private_->setChecked(true);
        shown_ = true;
    }
    void cleanupPage() override {}
    bool sharedCgi() const { return shared_->isChecked(); }
    bool privateCgi() const { return private_->isChecked(); }

private:
    QCheckBox *shared_, *private_;
    bool shown_ = false;
};

// Asks for an optional log file of the identity's own. The name is tested twice: for a URL while
// it is typed, and through logFieldFailure at Next.
class LogPage : public WizardPage {
public:
    explicit LogPage(IdentityWizard* w) : WizardPage(w) {
        auto* layout = new QVBoxLayout(this);
        separate_ = new QCheckBox(QStringLiteral("&Log accesses in a separate log file"), this);
        ui::nameControl(separate_, QStringLiteral("Log accesses in a separate log file"));
        layout->addWidget(separate_);
        auto* form = new QFormLayout;
        layout->addLayout(form);
        name_ = addField(this, form, QStringLiteral("Log &file:"), QStringLiteral("Log file"));
        name_->setEnabled(false);
        layout->addStretch();
        connect(separate_, &QCheckBox::toggled, name_, &QWidget::setEnabled);
        connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) {
            // A full file spec has "/" here; a URL does not belong.
            if (t.contains(QStringLiteral("://"))) {
                warn(QStringLiteral("This should be a plain file name or a full file spec, not a URL."),
                     this);
                name_->clear();
            }
        });
    }
    void cleanupPage() override {}
    // The box decides, not the field: a name typed before the box was cleared stays visible but is
    // reported as empty.
    std::string logFile() const { return separate_->isChecked() ? s(name_->text()) : std::string(); }
    bool validatePage() override {
        // The Logging page's check: the folder on the server's machine, which its account can write.
        return checkedNext([this](std::function<void()> pass) {
            reading([root = wiz()->serverRoot(),
                     name = logFile()] { return logFieldFailure(root, name, "Log file"); },
                    [this, pass](Outcome<std::optional<CheckFailure>> got) {
                        std::optional<CheckFailure> failure;
                        try {
                            failure = got.get();
                        } catch (const RegError& e) {
                            warn(q(e.text()), this);
                            return;
                        } catch (const Abandoned&) {
                            // A wait given up leaves the name unchecked rather than the page unleavable.
                        }
                        if (!failure) {
                            pass();
                            return;
                        }
                        warn(q(failure->message), this);
                        // The refused name is kept and selected, so it can be corrected or typed
                        // over.
                        name_->setFocus();
                        name_->selectAll();
                    });
        });
    }

private:
    QCheckBox* separate_;
    QLineEdit* name_;
};

// Takes the account for anonymous requests and proposes the one the server itself uses. Next
// depends on anonAccountFailure finding nothing wrong with a value that is not empty.
class AnonPage : public WizardPage {
public:
    explicit AnonPage(IdentityWizard* w) : WizardPage(w) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(
            wrapped(QStringLiteral("The account that anonymous requests to this identity run as "
                                   "(a name, or a name, a colon and a password of 8 to 14 "
                                   "characters). A missing account is made."),
                    this));
        auto* form = new QFormLayout;
        layout->addLayout(form);
        account_ = new AccountField(this);
        ui::nameControl(account_, QStringLiteral("Anonymous account"));
        form->addRow(QStringLiteral("&Anonymous account:"), account_);
        layout->addStretch();
        connect(account_, &QLineEdit::textChanged, this, &QWizardPage::completeChanged);
    }
    void initializePage() override {
        account_->setFocus();
        // An account that was typed or loaded earlier is kept. Only an empty field is filled from
        // the server's AnonUserName.
        if (!account_->value().empty()) return;
        reading(
            [root = wiz()->serverRoot()] { return ReadRowText(root, servertree::row("", "AnonUserName")); },
            [this](Outcome<std::string> got) {
                try {
                    account_->setValue(got.get());
                    emit completeChanged();
                } catch (const RegError& e) {
                    warn(q(e.text()), this);
                } catch (const Abandoned&) {
                }
            });
    }
    void cleanupPage() override {}
    bool isComplete() const override {
        // The wizard makes the account, so it needs one.
        const std::string v = account_->value();
        return !v.empty() && !anonAccountFailure(v, "Anonymous account");
    }
    std::string account() const { return account_->value(); }

private:
    AccountField* account_;
};

// Gathers the answers, runs the setup and shows its progress. Next starts the run, and the wizard
// reaches the report only when ran accepts the result; after a failure the page stays and the run
// can be started again.
class ProgressPage : public WizardPage {
public:
    explicit ProgressPage(IdentityWizard* w) : WizardPage(w) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(wrapped(QStringLiteral("Press Next to set up the new identity."), this));
        bar_ = new QProgressBar(this);
        ui::nameControl(bar_, QStringLiteral("Progress"));
        bar_->setValue(0);
        layout->addWidget(bar_);
        layout->addStretch();
        // What the run wrote cannot be taken back: the report has no Back.
        setCommitPage(true);
    }
    void cleanupPage() override {}
    bool validatePage() override {
        return checkedNext([this](std::function<void()> pass) { run(std::move(pass)); });
    }

private:
    IdentitySetupRequest request() const {
        IdentityWizard* w = wiz();
        IdentitySetupRequest r;
        r.host = w->hostName;
        r.nickname = other<PrefixPage>(IdentityWizard::prefix)->nickname();
        r.logFile = other<LogPage>(IdentityWizard::log)->logFile();
        r.anonAccount = other<AnonPage>(IdentityWizard::anon)->account();
        r.otherHostNames = w->tested.otherHostNames;
        r.sharedNickname = w->sharedNickname;
        // With a shared nickname the root and CGI pages are skipped. They may still hold answers
        // from an earlier pass with another nickname, so they are not read in that case.
        if (!r.sharedNickname) {
            r.sharedCgi = other<CgiPage>(IdentityWizard::cgi)->sharedCgi();
            r.privateCgi = other<CgiPage>(IdentityWizard::cgi)->privateCgi();
            r.root = other<RootPage>(IdentityWizard::root)->root();
        }
        // Empty, the IP-less name and a shared nickname's root are taken in the run's batch.
        if (!other<IplessPage>(IdentityWizard::ipless)->ipless()) r.identityName = w->tested.address;
        return r;
    }
    void run(std::function<void()> pass) {
        const IdentitySetupRequest r = request();
        // The bar's range is computed from the same request that the run receives, so the steps
        // counted by the hook are measured against that request's own total.
        bar_->setRange(0, IdentitySetupSteps(r));
        bar_->setValue(0);
        // The worker counts its steps; the bar follows on the window thread.
        auto done = std::make_shared<std::atomic<int>>(0);
        // The timer and the job each hold the counter through a shared pointer, so it lives until
        // both are done. The counter is atomic because two threads use it.
        follow_ = std::make_unique<QTimer>();
        connect(follow_.get(), &QTimer::timeout, this, [this, done] { bar_->setValue(done->load()); });
        // Polls the counter every 50 ms, about twenty times a second, instead of having the job
        // touch the bar.
        follow_->start(50);
        wiz()->waiter().store(
            kWritingStatus,
            [root = wiz()->serverRoot(), r, done] {
                IdentitySetupHooks hooks;
                // Called from inside the job. It only raises the counter and does not reach the
                // page.
                hooks.step = [done] { ++*done; };
                hooks.createAccount = [](const std::string& account, const std::string& host) {
                    return CreateAnonymousAccount(account, host, [](const std::string& text) {
                        ui::Prompt p;
                        p.caption = kTitle;
                        p.text = q(text);
                        p.icon = ui::Icon::warning;
                        // Asked without a parent window: this code belongs to the job, which holds
                        // copies and no pointer to the page.
                        ui::ask(p);
                    });
                };
                hooks.removeAccount = RemoveAnonymousAccount;
                return RunIdentitySetup(root, serverRootPath(root), r, hooks);
            },
            [this, pass](Outcome<IdentitySetupResult> got) {
                // The timer goes first; a late tick could otherwise overwrite the value that ran
                // gives the bar.
                follow_.reset();
                try {
                    if (ran(got.get())) pass();
                } catch (const RegError& e) {
                    ui::error(kTitle, q(e.textWithReason()), this);
                } catch (const Abandoned&) {
                }
            });
    }
    // Returns whether the wizard may go on. An error text with ok set is only a warning: it is
    // shown, and the identity counts as made.
    bool ran(const IdentitySetupResult& result) {
        if (!result.ok) {
            // What was made is taken back: the bar shows none of it.
            bar_->setValue(0);
            ui::error(kTitle, q(result.error), this);
            return false;
        }
        if (!result.error.empty()) warn(q(result.error), this);
        // The report page reads this path, both to open the transcript and to name it when that
        // fails.
        wiz()->reportPath = result.transcript;
        bar_->setValue(bar_->maximum());
        return true;
    }

    std::unique_ptr<QTimer> follow_;
    QProgressBar* bar_;
};

class ReportPage : public WizardPage {
public:
    explicit ReportPage(IdentityWizard* w) : WizardPage(w) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(
            wrapped(QStringLiteral("The new identity is set up. Its transcript lists what was made."), this));
        auto* view = new QPushButton(QStringLiteral("&View Report"), this);
        ui::nameControl(view, QStringLiteral("View Report"));
        view->setAutoDefault(false);
        layout->addWidget(view, 0, Qt::AlignLeft);
        layout->addStretch();
        // The path is one argument of the opener, never part of a command line.
        connect(view, &QPushButton::clicked, this, [this] {
            if (!QProcess::startDetached(QStringLiteral("xdg-open"), {q(wiz()->reportPath)}))
                ui::error(kTitle,
                          QStringLiteral("Cannot start xdg-open to show %1.").arg(q(wiz()->reportPath)),
                          this);
        });
        setFinalPage(true);
    }
    void initializePage() override {
        // The captions belong to the wizard's shared buttons, so they are changed on entry to this
        // page and not in its constructor, where the wizard does not have the page yet and the
        // earlier pages still need the usual texts.
        wizard()->setButtonText(QWizard::FinishButton, QStringLiteral("Done"));
        wizard()->setButtonText(QWizard::CancelButton, QStringLiteral("Close"));
        ui::nameControl(wizard()->button(QWizard::FinishButton), QStringLiteral("Done"));
        ui::nameControl(wizard()->button(QWizard::CancelButton), QStringLiteral("Close"));
    }
};

}  // namespace

// Connects itself to textEdited at construction. Qt calls slots in the order of connection, so a
// listener added later by a page finds value() already up to date.
AccountField::AccountField(QWidget* parent) : QLineEdit(parent) {
    connect(this, &QLineEdit::textEdited, this, &AccountField::edited);
}

// hasColon_ keeps "web" and "web:" apart: both have an empty password, but only the second gets
// its colon back.
std::string AccountField::value() const {
    return s(user_) + (hasColon_ ? ":" + s(password_) : std::string());
}

// Splits at the first colon, so the password may contain more of them: "web:a:b" gives the user
// "web" and the password "a:b".
void AccountField::setValue(const std::string& value) {
    const QString v = q(value);
    const qsizetype colon = v.indexOf(':');
    hasColon_ = colon >= 0;
    user_ = hasColon_ ? v.left(colon) : v;
    password_ = hasColon_ ? v.mid(colon + 1) : QString();
    show();
}

void AccountField::edited(const QString& shown) {
    // What is shown after the colon is the mask of the password kept so far,
    // in order, with what was typed in between.
    const qsizetype colon = shown.indexOf(':');
    hasColon_ = colon >= 0;
    user_ = hasColon_ ? shown.left(colon) : shown;
    QString password;
    if (hasColon_) {
        // kept counts the masks seen so far and picks the stored character at that place. With the
        // password "secret12", typing x after the third mask shows three masks, x and five masks,
        // which is read back as "secxret12".
        qsizetype kept = 0;
        for (QChar c : shown.mid(colon + 1)) {
            if (c == kMask)
                password += password_.mid(kept++, 1);
            else
                password += c;
        }
    }
    password_ = password;
    // setText moves the cursor to the end. The old position still fits, since each password
    // character is shown as one mask and the text keeps its length.
    const int cursor = cursorPosition();
    show();
    setCursorPosition(cursor);
}

void AccountField::show() {
    const QSignalBlocker block(this);
    // The user "web" with the password "secret" appears as "web:" and six masks. Without a colon
    // only the name is shown.
    setText(hasColon_ ? user_ + ':' + QString(password_.size(), kMask) : user_);
    emit textChanged(text());
}

// Registers the pages under their ids; the wizard owns them from then on. Apart from PrefixPage,
// which overrides nextId, a page leads to the next higher id, so the order of the id values is the
// order of the questions.
IdentityWizard::IdentityWizard(winreg::HKEY serverRoot, const Profile& profile, QWidget* parent)
    : StoreWizard(kTitle, profile.storeTimeout, parent), serverRoot_(serverRoot) {
    setOption(QWizard::NoBackButtonOnStartPage, false);
    setSideWidget(nullptr);
    setPage(host, new HostPage(this));
    setPage(ipless, new IplessPage(this));
    setPage(prefix, new PrefixPage(this));
    setPage(root, new RootPage(this));
    setPage(cgi, new CgiPage(this));
    setPage(log, new LogPage(this));
    setPage(anon, new AnonPage(this));
    setPage(progress, new ProgressPage(this));
    setPage(report, new ReportPage(this));
    setStartId(host);
    setMinimumSize(560, 400);
}

IdentityWizard::~IdentityWizard() = default;

}  // namespace pelgrant
