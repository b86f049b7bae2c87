/*
 * Builds the wizard that asks for the parts of a Distinguished Name, a requestor and a request
 * file, then makes a key pair and writes its certificate request. Pages hand their answers on as
 * QWizard fields, read back by name in GeneratePage, so the registered strings and the strings
 * passed to field() have to agree. Registry and key ring work goes through the wizard's waiter,
 * whose callbacks receive the outcome and update the page. The pair enters the key ring before the
 * request file is written; when that write fails, the pair is removed again and the wizard stays
 * where it is.
 */
#include "admin/pages/keypair_wizard.h"

#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cerrno>
#include <cstdio>

#include "admin/core/keyring_store.h"
#include "admin/core/outfile.h"
#include "admin/core/pem.h"
#include "admin/core/random_source.h"
#include "admin/core/reglayer.h"
#include "admin/pages/sheet.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

const QString kTitle = QStringLiteral("New Key Pair Wizard");
const QString kProgram = QString::fromLatin1(kAppTitle);
// The string begins with a space, so blanks between words pass as well as the punctuation that
// follows.
const QString kLegal = QStringLiteral(" '()+,-./:=?");

// Letters are compared against plain ASCII ranges, so accented letters fail like any other
// character outside kLegal. "O'Brien Ltd." passes, while "Smith & Co" stops at the ampersand.
// Empty text is legal; whether a field may be empty is left to the page's condition.
bool legal(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool alnum = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
        if (!alnum && !kLegal.contains(c)) return false;
    }
    return true;
}

std::string s(const QString& q) { return q.toStdString(); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// The same label goes to the check and to the write itself, so both describe the file in the same
// words.
const char* const kRequestFile = "cert req output file";

// Returns "" when the path is acceptable. CannotWriteFile is asked only after ServerFileRefusal
// has raised no objection, so a file the server uses is refused for that reason first. FilePage
// calls this before the key pair is made, and writeRequest calls it again just before writing.
std::string RequestFileRefusal(const std::string& path, const std::string& ring) {
    std::string why = ServerFileRefusal(path, ring);
    return why.empty() ? CannotWriteFile(path, kRequestFile) : why;
}

class KeyPage : public QWizardPage {
public:
    KeyPage(KeyPairWizard* w, std::initializer_list<QString> texts) : wizard_(w) {
        setTitle(kTitle);
        layout_ = new QVBoxLayout(this);
        for (const QString& t : texts) layout_->addWidget(wrapped(t, this));
    }

protected:
    KeyPairWizard* wiz() const { return wizard_; }
    // The form layout is made on the first call, so a page without labelled fields gets none. It
    // lands below whatever the layout already holds, which puts the fields under the explanatory
    // texts.
    QFormLayout* form() {
        if (!form_) {
            form_ = new QFormLayout;
            form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
            layout_->addLayout(form_);
        }
        return form_;
    }
    // The connection goes through the virtual changed(), so a page derived from CheckedPage gets
    // its character check without connecting anything itself.
    QLineEdit* addLine(const QString& label, const QString& name, int maxLength) {
        auto* e = new QLineEdit(this);
        ui::nameControl(e, name);
        e->setMaxLength(maxLength);
        form()->addRow(label, e);
        connect(e, &QLineEdit::textChanged, this, [this] { changed(); });
        return e;
    }
    // A field's change: the character check, then the page's condition.
    virtual void changed() { emit completeChanged(); }
    QVBoxLayout* layout_;

private:
    KeyPairWizard* wizard_;
    QFormLayout* form_ = nullptr;
};

// Pages whose fields take the legal characters only: another beeps and keeps Next off.
class CheckedPage : public KeyPage {
public:
    using KeyPage::KeyPage;
    // The two halves are kept differently: legal_ is remembered from the last text change, while
    // condition() is worked out afresh on each call.
    bool isComplete() const override { return legal_ && condition(); }

protected:
    virtual bool condition() const = 0;
    virtual QList<QLineEdit*> fields() const = 0;
    // Looks at the whole list from fields(), not just the field that changed, because one legal_
    // flag stands for the page. An illegal character left in one field therefore keeps Next off,
    // and beeps again, while another field is being edited. A new field has to be added to
    // fields() to be checked.
    void changed() override {
        bool all = true;
        for (QLineEdit* e : fields()) all = all && legal(e->text());
        if (!all) QApplication::beep();
        legal_ = all;
        emit completeChanged();
    }

private:
    // Starts true because untouched fields are empty and empty text is legal; condition() is what
    // keeps Next off at first.
    bool legal_ = true;
};

class NamePage : public KeyPage {
public:
    explicit NamePage(KeyPairWizard* w)
        : KeyPage(
              w, {QStringLiteral(
                      "Your new key pair must be given a unique name consisting of several parts using the "
                      "X.500 naming scheme. This name is called the Distinguished Name (DN). The first "
                      "part is known as the Common Name (CN). "),
                  QStringLiteral(
                      "The CN for server keys must be set to the server's DNS host name. Browsers will "
                      "show an error alert if the key certificate's CN does not match the hostname in "
                      "the URL."),
                  QStringLiteral("Hosts that are not listed here are either already assigned, or are IP-less "
                                 "identities which cannot do SSL.")}) {
        hosts_ = new QComboBox(this);
        ui::nameControl(hosts_, QStringLiteral("Select CN"));
        form()->addRow(QStringLiteral("&Select CN:"), hosts_);
        layout_->addStretch();
        connect(hosts_, &QComboBox::currentIndexChanged, this, [this] { emit completeChanged(); });
        // The property is named because QWizard's default for a combo box is currentIndex, which
        // would put a number in the place of the host name.
        registerField(QStringLiteral("cn"), hosts_, "currentText");
    }
    // QWizard calls this again when the user goes back and comes forward once more; filled_ keeps
    // the hosts from being appended twice. When InitRandomSource fails, no hosts are read, the
    // list stays empty and Next stays off.
    void initializePage() override {
        if (filled_) return;
        filled_ = true;
        if (!InitRandomSource()) return;
        hosts_->setFocus();
        // The work captures the registry root and its own copy of the ring, so it reads neither
        // the page nor the wizard while it runs. Only the callback touches the combo box.
        wiz()->waiter().store(
            kReadingStatus,
            [root = wiz()->serverRoot(), ring = wiz()->kit()->ring()] { return KeyPairHosts(root, ring); },
            [this](Outcome<std::vector<std::string>> got) {
                // get() hands over the hosts or throws what stopped the work. A RegError is shown
                // as a warning and Abandoned passes without a message; either way the code goes on
                // to set the index, which is -1 for an empty list.
                try {
                    for (const std::string& h : got.get()) hosts_->addItem(q(h));
                } catch (const RegError& e) {
                    ui::Prompt p{kProgram, q(e.text()), ui::Icon::warning, ui::Buttons::ok, {}, {}, false};
                    ui::ask(p, this);
                } catch (const Abandoned&) {
                }
                // The first host is chosen, so Next answers the keyboard at once; with none, Next stays off.
                hosts_->setCurrentIndex(hosts_->count() > 0 ? 0 : -1);
            });
    }
    bool isComplete() const override { return hosts_->currentIndex() >= 0; }

private:
    QComboBox* hosts_;
    bool filled_ = false;
};

class OrgPage : public CheckedPage {
public:
    explicit OrgPage(KeyPairWizard* w)
        : CheckedPage(
              w, {QStringLiteral("The organization name must be the formal name that appears on the business "
                                 "license, incorporation papers, partnership letter, etc."),
                  QStringLiteral("The organizational unit is the department or group to which the server "
                                 "belongs. It is optional."),
                  QStringLiteral("The Wizard beeps when you type an illegal character.")}) {
        org_ = addLine(QStringLiteral("&Organization or Company:"), QStringLiteral("Organization or Company"),
                       64);
        unit_ = addLine(QStringLiteral("Organizational &Unit or Department:"),
                        QStringLiteral("Organizational Unit or Department"), 64);
        layout_->addStretch();
        // GeneratePage asks for these short names as plain strings. A name that doesn't match
        // gives an empty value at run time, not a compile error.
        registerField(QStringLiteral("o"), org_);
        registerField(QStringLiteral("ou"), unit_);
    }
    void initializePage() override { org_->setFocus(); }

protected:
    // Only the organization is required. An empty unit is accepted here and later left out of the
    // request file's lines.
    bool condition() const override { return !org_->text().isEmpty(); }
    QList<QLineEdit*> fields() const override { return {org_, unit_}; }

private:
    QLineEdit *org_, *unit_;
};

class LocationPage : public CheckedPage {
public:
    explicit LocationPage(KeyPairWizard* w)
        : CheckedPage(
              w, {QStringLiteral("Enter the location of the server.  For the country, use the two-letter "
                                 "country code (for example, US or FR).  For the state or province, spell "
                                 "out the full name.  For the locality, use the city or town name."),
                  QStringLiteral("The Wizard beeps when you type an illegal character.")}) {
        locality_ = addLine(QStringLiteral("&Locality (City):"), QStringLiteral("Locality (City)"), 128);
        state_ = addLine(QStringLiteral("&State or Province:"), QStringLiteral("State or Province"), 128);
        country_ = addLine(QStringLiteral("&Country (abbrev.):"), QStringLiteral("Country (abbrev.)"), 2);
        // Room for four wide letters plus 16 pixels, though the field takes two characters;
        // without the limit the form's growth policy would stretch it across the page.
        country_->setMaximumWidth(country_->fontMetrics().horizontalAdvance(QStringLiteral("WWWW")) + 16);
        // textEdited fires for the user's typing but not for setText, so the correction doesn't
        // call itself. Typing "us" leaves "US" in the field, and setText still raises textChanged,
        // so the page's check runs on the corrected text.
        connect(country_, &QLineEdit::textEdited, this, [this](const QString& t) {
            if (t != t.toUpper()) country_->setText(t.toUpper());
        });
        layout_->addStretch();
        registerField(QStringLiteral("l"), locality_);
        registerField(QStringLiteral("st"), state_);
        registerField(QStringLiteral("c"), country_);
    }
    void initializePage() override { locality_->setFocus(); }

protected:
    // The minimum of four characters for the state enforces the full name the page asks for: with
    // "US" and "Austin" filled in, "TX" keeps Next off and "Texas" turns it on. The country has to
    // be exactly two characters.
    bool condition() const override {
        return country_->text().size() == 2 && !locality_->text().isEmpty() && state_->text().size() >= 4;
    }
    QList<QLineEdit*> fields() const override { return {locality_, state_, country_}; }

private:
    QLineEdit *locality_, *state_, *country_;
};

// Derived from KeyPage and not from CheckedPage because the email needs an @, which is not in the
// legal set. These two values go into the request file only and take no part in the key pair's
// name.
class RequestorPage : public KeyPage {
public:
    explicit RequestorPage(KeyPairWizard* w)
        : KeyPage(w, {QStringLiteral(
                         "In addition to the Distinguished Name, the certificate request requires the "
                         "name and email address of the requestor. This is often used by the CA for "
                         "returning the certificate and for administrative purposes.")}) {
        name_ = addLine(QStringLiteral("Requestor's N&ame"), QStringLiteral("Requestor's Name"), 255);
        email_ = addLine(QStringLiteral("Requestor's &email"), QStringLiteral("Requestor's email"), 255);
        layout_->addStretch();
        registerField(QStringLiteral("requestor"), name_);
        registerField(QStringLiteral("email"), email_);
    }
    void initializePage() override { name_->setFocus(); }
    bool isComplete() const override {
        return !name_->text().isEmpty() && email_->text().contains(QLatin1Char('@'));
    }

private:
    QLineEdit *name_, *email_;
};

class FilePage : public KeyPage {
public:
    explicit FilePage(KeyPairWizard* w)
        : KeyPage(
              w,
              {QStringLiteral("The certificate request must be transmitted to the appropriate Certification "
                              "Authority, e.g., via email."),
               QStringLiteral("The Wizard saves the request in standard PKCS-10 format to a file of your "
                              "choice. Be sure to save this file in case there is a problem at the CA that "
                              "requires you to resubmit your request.")}) {
        auto* row = new QHBoxLayout;
        file_ = new QLineEdit(QStringLiteral("cert-request.pem"), this);
        file_->setMaxLength(255);
        ui::nameControl(file_, QStringLiteral("Specify the file for the request"));
        auto* saveAs = new QPushButton(QStringLiteral("Save &As..."), this);
        ui::nameControl(saveAs, QStringLiteral("Save As..."));
        // Push buttons in a dialog are auto-default unless told otherwise; without this, Enter
        // could open the file dialog where the user meant Next.
        saveAs->setAutoDefault(false);
        row->addWidget(file_, 1);
        row->addWidget(saveAs);
        auto* label = new QLabel(QStringLiteral("S&pecify the file for the request:"), this);
        // This row is built by hand, outside form(), so the label needs its buddy set explicitly
        // for Alt+P to reach the field.
        label->setBuddy(file_);
        layout_->addWidget(label);
        layout_->addLayout(row);
        layout_->addStretch();
        connect(file_, &QLineEdit::textChanged, this, [this] { emit completeChanged(); });
        connect(saveAs, &QPushButton::clicked, this, [this] { choose(); });
        registerField(QStringLiteral("file"), file_);
    }
    void initializePage() override { file_->setFocus(); }
    bool isComplete() const override { return !file_->text().isEmpty(); }
    // A file the server reads, or one that cannot be made, is refused here,
    // before a key pair is made for it.
    bool validatePage() override {
        const std::string why = RequestFileRefusal(s(file_->text()), wiz()->kit()->path());
        if (why.empty()) return true;
        ui::Prompt p{QStringLiteral("Key Generation Failed"),
                     q(why),
                     ui::Icon::warning,
                     ui::Buttons::ok,
                     {},
                     {},
                     false};
        ui::ask(p, this);
        // The refused name is selected so that typing replaces it; returning false keeps the
        // wizard on this page.
        file_->setFocus();
        file_->selectAll();
        return false;
    }

private:
    void choose() {
        ui::FileRequest r;
        r.mode = ui::FileRequest::Mode::save;
        r.caption = QStringLiteral("File to contain certificate request");
        r.suggested = q(wiz()->serverRootPath()) + QStringLiteral("/admin/cert-request.pem");
        r.filter = QStringLiteral("PEM format files (*.pem);;All files (*.*)");
        // A cancelled dialog yields no value and leaves the field as it was.
        if (auto chosen = ui::chooseFile(r, this)) file_->setText(*chosen);
    }
    QLineEdit* file_;
};

class GeneratePage : public KeyPage {
public:
    explicit GeneratePage(KeyPairWizard* w)
        : KeyPage(w, {QStringLiteral("Using the information you entered, the Wizard will now generate the "
                                     "public/private key pair for the certificate request."),
                      QStringLiteral(
                          "The Wizard requires a source of random data, which it uses to generate your "
                          "key pair. If your system has a sound card, it will be used as a source of "
                          "noise. Otherwise, we'll ask you to type some random text and use the time "
                          "intervals.")}) {
        layout_->addStretch();
        // Going past this page can't be undone with Back, since by then the pair is in the key
        // ring and its request is on disk.
        setCommitPage(true);
    }
    // Only Next comes here: Back generates nothing.
    bool validatePage() override {
        // The work ends after this call returns, so moving on is left to pass. It is called only
        // once the request file has been written; on the failure paths it is not called and the
        // user can try again or go back to change the file.
        return checkedNext_([this](std::function<void()> pass) { generate(std::move(pass)); });
    }

private:
    // Carries the result from the work to the callback: error is for the message when ok is false,
    // request is what writeRequest puts in the file when ok is true.
    struct Made {
        bool ok = false;
        std::string error;
        Bytes request;
    };
    bool fail(const QString& caption, const QString& text) {
        ui::Prompt p{caption, text, ui::Icon::error, ui::Buttons::ok, {}, {}, false};
        ui::ask(p, this);
        return false;
    }
    void generate(std::function<void()> pass);
    void generated(const Made& made, const std::function<void()>& pass);
    // The request file of the new pair; what failed, or "".
    std::string writeRequest(const Bytes& request);
    // A pair whose request could not be written leaves the ring again.
    void takeBack(const std::string& failed);

    NextAfterCheck checkedNext_{this};
};

class DonePage : public KeyPage {
public:
    explicit DonePage(KeyPairWizard* w)
        : KeyPage(
              w,
              {QStringLiteral("Congratulations, you have successfully generated a public key certificate "
                              "request."),
               QStringLiteral("Next you must send the certificate request to a Certification Authority (CA) "
                              "to be signed and returned to you for your server's use."),
               QStringLiteral("When you receive the certificate from the CA, use the Attach Certificate "
                              "option in the Key Ring section of Talvern's property sheet."),
               QStringLiteral("Before doing anything else, SAVE A COPY OF YOUR TALVERN.KEY AND THE FILE "
                              "CONTAINING THE CERT REQUEST!!!"),
               QStringLiteral("The server opens the key ring only with its saved password: for it to use "
                              "this certificate, keep the key ring password saved (Key Ring Password..., "
                              "Save Password).")}) {
        layout_->addStretch();
        setFinalPage(true);
    }
    // Cancel is switched off because nothing is left to call off: the pair and its request already
    // exist. It is done on entry to the page, so the earlier pages keep a working Cancel button.
    void initializePage() override {
        wizard()->button(QWizard::CancelButton)->setEnabled(false);
        wizard()->setButtonText(QWizard::FinishButton, QStringLiteral("Done"));
    }
};

// The order matters: the random source has to be ready before it is seeded, and seeding comes
// before the key generation that is handed to the waiter. A broken source ends the attempt before
// anything has changed.
void GeneratePage::generate(std::function<void()> pass) {
    if (!InitRandomSource()) {
        fail(QStringLiteral("Random Number Generator"), QString::fromLatin1(kBrokenTimer));
        return;
    }
    // The keystroke dialog, when it must gather, shows here, on the window thread.
    SeedFromPool();
    // The parts go in as CN, OU, O, L, ST, C. All of them are plain strings, so swapped arguments
    // would still compile. The fields are read here and the finished name is copied into the work,
    // which then needs no widgets.
    const std::string name =
        NewKeyPairName(s(field(QStringLiteral("cn")).toString()), s(field(QStringLiteral("ou")).toString()),
                       s(field(QStringLiteral("o")).toString()), s(field(QStringLiteral("l")).toString()),
                       s(field(QStringLiteral("st")).toString()), s(field(QStringLiteral("c")).toString()));
    wiz()->waiter().store(
        QStringLiteral("Generating the key pair\u2026"),
        [kit = wiz()->kit(), name] {
            Made m;
            m.ok = kit->generateKeyPair(name, 2048, m.request, &m.error);
            return m;
        },
        [this, pass](Outcome<Made> got) {
            try {
                generated(got.get(), pass);
            } catch (const Abandoned&) {
            }
        });
}

void GeneratePage::generated(const Made& made, const std::function<void()>& pass) {
    if (!made.ok) {
        fail(kProgram, QStringLiteral("Failed to generate keypair: %1").arg(q(made.error)));
        return;
    }
    // Counted before the file is written because the pair is already in the ring. If takeBack
    // removes it the count drops back by one; if the pair stays, so does the count.
    ++wiz()->generated;
    const std::string failed = writeRequest(made.request);
    if (failed.empty())
        pass();
    else
        takeBack(failed);
}

// The lines follow the order used for the key pair's name, but an empty unit is left out, giving
// five lines in place of six.
std::string GeneratePage::writeRequest(const Bytes& request) {
    const std::string ou = s(field(QStringLiteral("ou")).toString());
    std::vector<RequestLine> lines{{"CN", s(field(QStringLiteral("cn")).toString())}};
    if (!ou.empty()) lines.push_back({"OU", ou});
    lines.push_back({"O", s(field(QStringLiteral("o")).toString())});
    lines.push_back({"L", s(field(QStringLiteral("l")).toString())});
    lines.push_back({"ST", s(field(QStringLiteral("st")).toString())});
    lines.push_back({"C", s(field(QStringLiteral("c")).toString())});
    const std::string path = s(field(QStringLiteral("file")).toString());
    // Checked again although FilePage has done so, since key generation lies in between and the
    // file or its folder may have changed meanwhile.
    std::string failed = RequestFileRefusal(path, wiz()->kit()->path());
    if (!failed.empty()) return failed;
    try {
        WriteWholeFile(
            path,
            [&](std::FILE* out) {
                WriteRequestFile(out, std::time(nullptr), s(field(QStringLiteral("requestor")).toString()),
                                 s(field(QStringLiteral("email")).toString()), lines, request);
            },
            kRequestFile);
        return {};
    } catch (const StrError& e) {
        // The exception ends here as text, so generated() handles a refused path and a failed
        // write alike, through takeBack.
        return e.text();
    }
}

// Runs as a second piece of work after the failed write and never calls pass, so the wizard stays
// on the generating page whether or not the removal succeeds.
void GeneratePage::takeBack(const std::string& failed) {
    // A key pair without its request is of no use and would hide its host
    // from the next run: it leaves the ring again.
    QString text = q(failed);
    // Keeps the reason and the sentence about the pair's fate on separate lines, without doubling
    // a line break the reason already ends with.
    if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    wiz()->waiter().store(
        QStringLiteral("Removing the key pair\u2026"),
        [kit = wiz()->kit()] {
            // Takes the new pair to be the last in the ring: with three pairs, index 2 is deleted.
            // Nothing else may add a pair between generating and this step. The test for an empty
            // ring comes first because size() - 1 would otherwise wrap round to a huge index.
            return !kit->ring().pairs.empty() && kit->deleteKeyPair(kit->ring().pairs.size() - 1);
        },
        [this, text](Outcome<bool> got) mutable {
            // Stays false when the work is abandoned, so the message and the count then treat the
            // pair as still in the ring.
            bool removed = false;
            try {
                removed = got.get();
            } catch (const Abandoned&) {
            }
            if (removed) {
                --wiz()->generated;
                text += QStringLiteral("The new key pair was taken out of the key ring again.");
            } else {
                text += QStringLiteral("The new key pair stays in the key ring without a request.");
            }
            fail(QStringLiteral("Key Generation Failed"), text);
        });
}

}  // namespace

KeyPairWizard::KeyPairWizard(winreg::HKEY serverRoot, std::shared_ptr<keyring::Kit> kit,
                             const Session& session, QWidget* parent)
    : StoreWizard(kTitle, session.profile.storeTimeout, parent),
      serverRoot_(serverRoot),
      kit_(std::move(kit)),
      serverRootPath_(session.serverRootPath) {
    setOption(QWizard::NoBackButtonOnStartPage, true);
    // No page overrides nextId, so QWizard moves to the next higher page id: the order of the
    // enumerators sets the sequence, not the order of these calls. The page constructors only
    // store the wizard pointer, as the wizard is still being built; their fields are registered
    // with it when setPage takes the page over.
    setPage(
        intro,
        new KeyPage(this, {QStringLiteral("The New Key Pair Wizard takes you through the process of "
                                          "generating a new public/private key pair and preparing a "
                                          "signing request to send to a Certification Authority (CA)."),
                           QStringLiteral("The CA uses the signing request (which contains your public "
                                          "key and identity) to prepare a public key certificate. Your "
                                          "server must have a certified public key to use SSL security.")}));
    setPage(name, new NamePage(this));
    setPage(org, new OrgPage(this));
    setPage(location, new LocationPage(this));
    setPage(requestor, new RequestorPage(this));
    setPage(file, new FilePage(this));
    setPage(generate, new GeneratePage(this));
    setPage(done, new DonePage(this));
    setStartId(intro);
    setMinimumSize(560, 420);
}

KeyPairWizard::~KeyPairWizard() = default;

}  // namespace pelgrant
