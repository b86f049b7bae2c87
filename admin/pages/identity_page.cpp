/*
 * Shows either the server's single identity or one of several chosen in a combo, edits it, and
 * converts between the two forms. The commands are coroutines started through own_.run; when it
 * answers false, the handler puts the clicked control back to what the page still shows. Loading
 * clears changed_, typing sets it through edited, and Update writes the fields and shows the
 * stored result. Unlike edits on a plain settings page, conversions, updates and deletions reach
 * the store at once, so each ends in afterChange. states derives what is visible and enabled from
 * multiple_, changed_, addressValid_ and the address text, and must run after these change.
 */
#include "admin/pages/identity_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "admin/core/reglayer.h"
#include "admin/pages/identity_wizard.h"
#include "platform/text/ascii.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

namespace {

const QString kTitle = QString::fromLatin1(kAppTitle);
constexpr std::uint32_t kNoticeBit = 0x10;

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

IdentityPage::IdentityPage(AdminSheet& sheet)
    : AdminPage(sheet, QStringLiteral("Identity"), QStringLiteral("Identity.html")), own_(sheet) {
    auto* layout = new QVBoxLayout(this);
    multipleBox_ = new QCheckBox(QStringLiteral("&Multiple Identities"), this);
    ui::nameControl(multipleBox_, QStringLiteral("Multiple Identities"));
    layout->addWidget(multipleBox_);
    auto* form = new QFormLayout;
    layout->addLayout(form);
    identities_ = new QComboBox(this);
    ui::nameControl(identities_, QStringLiteral("Identity"));
    identityLabel_ = new QLabel(QStringLiteral("&Identity:"), this);
    identityLabel_->setBuddy(identities_);
    form->addRow(identityLabel_, identities_);
    // Adds a labelled line whose typing leads to edited. labelOut hands back the label of a field
    // that is hidden later, since hiding the field alone would leave its label standing.
    auto edit = [&](const QString& label, const QString& name, QLabel** labelOut = nullptr) {
        auto* e = new QLineEdit(this);
        ui::nameControl(e, name);
        auto* l = new QLabel(label, this);
        l->setBuddy(e);
        form->addRow(l, e);
        if (labelOut) *labelOut = l;
        connect(e, &QLineEdit::textEdited, this, [this] { edited(); });
        return e;
    };
    serverName_ = edit(QStringLiteral("&Server name:"), QStringLiteral("Server name"), &serverNameLabel_);
    admin_ = edit(QStringLiteral("Administrator &e-mail:"), QStringLiteral("Administrator e-mail"));
    address_ = edit(QStringLiteral("IP add&ress:"), QStringLiteral("IP address"));
    address_->setMaxLength(63);
    addressNote_ = new QLabel(QStringLiteral("Not an IP address: give four numbers from 0 to 255 with dots "
                                             "between them (192.168.1.20)."),
                              this);
    addressNote_->setWordWrap(true);
    ui::nameControl(addressNote_, QStringLiteral("Address note"));
    addressNote_->hide();
    form->addRow(QString(), addressNote_);
    prefix_ = edit(QStringLiteral("URL &prefix:"), QStringLiteral("URL prefix"));
    form->addRow(QString(), new QLabel(QStringLiteral("Advanced users only!"), this));
    log_ = edit(QStringLiteral("Access &log:"), QStringLiteral("Access log"));
    account_ = new AccountField(this);
    ui::nameControl(account_, QStringLiteral("Anonymous account"));
    auto* accountLabel = new QLabel(QStringLiteral("&Anonymous account:"), this);
    accountLabel->setBuddy(account_);
    form->addRow(accountLabel, account_);
    connect(account_, &QLineEdit::textEdited, this, [this] { edited(); });
    auto* buttons = new QHBoxLayout;
    update_ = pageButton(this, QStringLiteral("Update"), QStringLiteral("&Update"));
    new_ = pageButton(this, QStringLiteral("New..."), QStringLiteral("&New..."));
    delete_ = pageButton(this, QStringLiteral("Delete..."), QStringLiteral("&Delete..."));
    buttons->addWidget(update_);
    buttons->addWidget(new_);
    buttons->addWidget(delete_);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
    // The box has already flipped when clicked arrives. If the conversion is not started, states
    // sets it back to multiple_.
    connect(multipleBox_, &QCheckBox::clicked, this, [this] {
        if (!own_.run(multipleClicked())) states();
    });
    // The combo has already moved to the new entry. If the load is not started, it returns to the
    // entry whose fields are shown; setCurrentIndex does not raise activated, so this causes no
    // further load.
    connect(identities_, &QComboBox::activated, this, [this] {
        if (!own_.run(loadSelected())) identities_->setCurrentIndex(shownAt_);
    });
    connect(update_, &QPushButton::clicked, this, [this] { own_.run(update()); });
    connect(new_, &QPushButton::clicked, this, [this] { own_.run(newIdentity()); });
    connect(delete_, &QPushButton::clicked, this, [this] { own_.run(deleteIdentity()); });
    states();
}

// The store decides which form is shown. initialised_ comes after the load, so that a page whose
// load failed is neither checked on leaving nor written at OK.
Task<> IdentityPage::setUp() {
    oneTimeNotice(session(), kNoticeBit, this);
    multiple_ = co_await reading([root = serverRoot()] { return MultipleIdentities(root); });
    if (multiple_)
        co_await loadList();
    else
        co_await loadSingle();
    initialised_ = true;
    states();
}

// Does not call states itself; both callers do so afterwards, setUp directly and multipleClicked
// through afterChange.
Task<> IdentityPage::loadSingle() {
    multiple_ = false;
    const IdentityFields f = co_await reading([root = serverRoot()] { return ReadSingleIdentity(root); });
    identities_->clear();
    show(f);
    // "any" is only shown: the single form has no address to write. It is not a dotted address
    // either, which is harmless because states and fieldFailure look at addressValid_ only when
    // multiple_ is set.
    address_->setText(QStringLiteral("any"));
    // Drops the prefixes that loadList fills with LoadUrlPrefixes, as they belong to separate
    // identities.
    ClearUrlPrefixes();
    changed_ = false;
    addressValid_ = true;
}

// Reads the identities again and shows the one whose stored name is select. An empty or unknown
// name shows the first in the list.
Task<> IdentityPage::loadList(std::string select) {
    multiple_ = true;
    auto hosts = co_await reading([root = serverRoot()] {
        auto list = IdentityHosts(root);
        LoadUrlPrefixes(root);
        return list;
    });
    // Sorted by host name without regard to case, which is the text the combo shows, so index 0 is
    // the first host in that order.
    std::sort(hosts.begin(), hosts.end(),
              [](const auto& a, const auto& b) { return ascii::compareNoCase(a.second, b.second) < 0; });
    identities_->clear();
    // The host is the visible text and the stored name is the item's data. Look-ups, updates and
    // deletions go by the name.
    for (const auto& [name, host] : hosts) identities_->addItem(q(host), q(name));
    // findData gives -1 for a name that is gone, and max turns that into 0. An empty list needs -1
    // instead, which loadSelected shows as blank fields.
    const int at = select.empty() ? 0 : identities_->findData(q(select));
    identities_->setCurrentIndex(identities_->count() ? std::max(at, 0) : -1);
    // Called directly, since setCurrentIndex does not raise the activated signal that otherwise
    // starts it.
    co_await loadSelected();
}

Task<> IdentityPage::loadSelected() {
    shownAt_ = identities_->currentIndex();
    if (identities_->currentIndex() < 0) {
        show({});
        address_->clear();
    } else {
        const std::string name = identities_->currentData().toString().toStdString();
        const std::string host = identities_->currentText().toStdString();
        const IdentityFields f =
            co_await reading([root = serverRoot()](const std::string& n,
                                                   const std::string& h) { return ReadIdentity(root, n, h); },
                             name, host);
        show(f);
        address_->setText(name.rfind("V_", 0) == 0 ? QString() : q(name));
    }
    changed_ = false;
    addressValid_ = true;
    states();
}

// Filling by setText raises no textEdited, so changed_ stays as it was. The account goes through
// setValue, which masks its password.
void IdentityPage::show(const IdentityFields& f) {
    serverName_->setText(q(f.host));
    admin_->setText(q(f.admin));
    prefix_->setText(q(f.prefix));
    log_->setText(q(f.log));
    account_->setValue(f.account);
}

// With several identities the host comes from the combo, since the server name field is hidden. In
// the single form the combo is empty and so is f.name.
IdentityFields IdentityPage::fields() const {
    IdentityFields f;
    f.name = identities_->currentData().toString().toStdString();
    f.host = multiple_ ? identities_->currentText().toStdString() : serverName_->text().toStdString();
    f.admin = admin_->text().toStdString();
    f.prefix = prefix_->text().toStdString();
    f.log = log_->text().toStdString();
    f.account = account_->value();
    return f;
}

void IdentityPage::states() {
    const QSignalBlocker block(multipleBox_);
    multipleBox_->setChecked(multiple_);
    identities_->setVisible(multiple_);
    identityLabel_->setVisible(multiple_);
    serverName_->setVisible(!multiple_);
    serverNameLabel_->setVisible(!multiple_);
    const bool local = address_->text() == QLatin1String("127.0.0.1");
    log_->setEnabled(multiple_);
    prefix_->setEnabled(multiple_);
    new_->setEnabled(multiple_);
    address_->setEnabled(multiple_ && !local);
    delete_->setEnabled(multiple_ && !local && identities_->currentIndex() >= 0);
    // A malformed address holds Update back only where addresses count, that is with several
    // identities.
    update_->setEnabled(changed_ && (!multiple_ || addressValid_));
    addressNote_->setVisible(multiple_ && !addressValid_);
}

void IdentityPage::edited() {
    const QString a = address_->text();
    // An empty address is valid and means an identity without one. "192.168.1" has three numbers,
    // so Update goes off and the note appears until the fourth is typed.
    addressValid_ = a.isEmpty() || IsDottedAddress(a.toStdString());
    changed_ = true;
    setModified();
    states();
}

// Runs once the store has been written, so Cancel could no longer take the change back.
void IdentityPage::afterChange() {
    sheet_.cancelToClose();
    session().configChanged = true;
    states();
}

Task<> IdentityPage::multipleClicked() {
    if (multipleBox_->isChecked()) {
        // A failed name look-up does not stop the conversion: the job reports it as a flag, the
        // operator is warned, and the new list is loaded all the same.
        const bool dnsFailed = co_await writing([root = serverRoot()] {
            bool failed = false;
            ConvertToMultiple(root, &failed);
            return failed;
        });
        if (dnsFailed) {
            const QString name = serverName_->text();
            warn(QString::fromLatin1(kDnsFailure).replace(QStringLiteral("%s"), name), this);
        }
        co_await loadList();
    } else {
        if (!askBeforeDeleting(
                QStringLiteral("This will permanently remove the server's separate identities from its "
                               "configuration, including all mapping and access control entries. Are you "
                               "sure?"),
                this, true)) {
            // Nothing was changed, so this puts the check mark back that the click had removed.
            states();
            co_return;
        }
        co_await writing(
            [machine = session().machineRoot, root = serverRoot()] { ConvertToSingle(machine, root); });
        co_await loadSingle();
    }
    afterChange();
}

// The checks run from cheap to slow: the account and the address need no wait, the log does. In
// the single form only the account is checked, since the address, prefix and log fields are
// disabled there.
Task<std::optional<CheckFailure>> IdentityPage::fieldFailure() {
    if (auto failure = anonAccountFailure(account_->value(), "Anonymous account")) co_return failure;
    if (!multiple_) co_return std::nullopt;
    if (!addressValid_)
        co_return CheckFailure{
            "IP address: give four numbers from 0 to 255 with dots between them, or leave "
            "it empty for an IP-less identity.",
            "IP address"};
    co_return co_await reading(
        [root = serverRoot()](const std::string& log) { return logFieldFailure(root, log, "Access log"); },
        fields().log);
}

Task<bool> IdentityPage::onKillActive() {
    // Edits not yet taken by Update would be lost or written unchecked at OK.
    if (!initialised_ || !changed_) co_return true;
    std::optional<CheckFailure> failure;
    try {
        failure = co_await fieldFailure();
    } catch (const Abandoned&) {
        // As on the Server page: a wait given up leaves the page unchecked rather than unleavable.
    }
    if (!failure) co_return true;
    refuse(*failure);
    co_return false;
}

Task<> IdentityPage::update() {
    const std::optional<CheckFailure> failure = co_await fieldFailure();
    if (failure) {
        refuse(*failure);
        co_return;
    }
    if (multiple_) {
        // The job returns the identity's name, or none together with the reason. The name can
        // differ from the one sent, because it follows from the address, so the list is reloaded
        // with the returned one selected.
        const auto written = co_await writing(
            [root = serverRoot()](const IdentityFields& f, const std::string& address) {
                std::string why;
                auto name = UpdateIdentity(root, f, address, &why);
                return std::make_pair(name, why);
            },
            fields(), address_->text().toStdString());
        if (!written.first) {
            warn(q(written.second), this);
            // Clearing the address and calling edited leaves a valid empty address with changed_
            // set, so Update stays available for another try.
            address_->clear();
            edited();
            co_return;
        }
        co_await loadList(*written.first);
    } else {
        co_await writing([root = serverRoot()](const IdentityFields& f) { WriteSingleIdentity(root, f); },
                         fields());
    }
    // The single form is not reloaded after its write, so changed_ has to be cleared here.
    changed_ = false;
    setModified();
    afterChange();
}

// The inner braces destroy the wizard before the list is read again. Leaving it without acceptance
// ends the command with the page as it was.
Task<> IdentityPage::newIdentity() {
    {
        IdentityWizard wizard(serverRoot(), session().profile, this);
        if (ui::execDialog(wizard) != QDialog::Accepted) co_return;
    }
    co_await loadList();
    setModified();
    afterChange();
}

Task<> IdentityPage::deleteIdentity() {
    const QString host = identities_->currentText();
    if (!askBeforeDeleting(
            QStringLiteral("This will permanently delete settings for identity %1, including all of its "
                           "mapping and access control (unless in use by other identities). Are you sure?")
                .arg(host),
            this))
        co_return;
    co_await writing([machine = session().machineRoot,
                      root = serverRoot()](const std::string& name) { DeleteIdentity(machine, root, name); },
                     identities_->currentData().toString().toStdString());
    // The selected identity no longer exists, so the list is loaded without a name and shows its
    // first entry.
    co_await loadList();
    setModified();
    afterChange();
}

Task<> IdentityPage::onOK() {
    if (!initialised_) co_return;
    // The button's state already holds the whole condition: something was edited and, with several
    // identities, the address is valid.
    if (update_->isEnabled()) co_await update();
    // No "restart" notice after a delete: the server takes its identities
    // again at every reload, so the sheet's reload is all a delete needs.
    written();
    states();
}

}  // namespace pelgrant
