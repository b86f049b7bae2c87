/*
 * Shows the server's directories, ports, buffer sizes and connection settings, and writes them
 * back at OK. setUp() fills the controls from a ServerModel, and take() collects them again before
 * each check or write. Leaving the page only checks the values; nothing is stored until onOK(). A
 * write can ask for the port notice, which may go on to restart a server run by this machine's
 * service manager.
 */
#include "admin/pages/server_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "admin/core/service.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace pelgrant {

namespace ui = talvern::ui;

ServerPage::ServerPage(AdminSheet& sheet)
    : AdminPage(sheet, QStringLiteral("Server"), QStringLiteral("Server.html")) {
    auto* form = new QFormLayout(this);
    // Uses textEdited, which setText() does not raise, so filling the fields in setUp() does not
    // mark the page modified.
    auto edit = [&](const QString& label, const QString& note = {}) {
        auto* e = new QLineEdit(this);
        ui::nameControl(e, ui::controlName(label));
        form->addRow(label, e);
        if (!note.isEmpty()) form->addRow(QString(), new QLabel(note, this));
        connect(e, &QLineEdit::textEdited, this, [this] { setModified(); });
        return e;
    };
    workingDir_ = edit(QStringLiteral("&Working Dir:"), QStringLiteral("Also called the server root"));
    tempDir_ = edit(QStringLiteral("Temp Dir:"), QStringLiteral("Temporary files are created here"));
    runMode_ = new QComboBox(this);
    ui::nameControl(runMode_, QStringLiteral("Run mode"));
    // Added in the order of kRunModes, so the combo index is the number kept in model_.runMode.
    for (const RunMode& m : kRunModes) runMode_->addItem(QString::fromLatin1(m.text));
    form->addRow(QStringLiteral("&Run mode:"), runMode_);
    connect(runMode_, &QComboBox::activated, this, [this] { setModified(); });
    normalPort_ = edit(QStringLiteral("Normal &Port:"));
    sslPort_ = edit(QStringLiteral("SS&L Port:"));
    // A second connection beside the one made in edit(). The flag goes with the model into
    // write(), and onOK() clears it afterwards.
    for (QLineEdit* port : {normalPort_, sslPort_})
        connect(port, &QLineEdit::textEdited, this, [this] { model_.portsChanged = true; });
    recv_ = edit(QStringLiteral("Rec&v:"));
    send_ = edit(QStringLiteral("Se&nd:"));
    maxConnects_ = edit(QStringLiteral("Ma&x Simultaneous Connects:"));
    keepAlive_ = new QCheckBox(QStringLiteral("Hold connections open for re-use"), this);
    ui::nameControl(keepAlive_, QStringLiteral("Hold connections open for re-use"));
    connect(keepAlive_, &QCheckBox::clicked, this, [this] { setModified(); });
    form->addRow(keepAlive_);
    vendor_ = new QLineEdit(this);
    // Information only: take() does not read this field back.
    vendor_->setReadOnly(true);
    ui::nameControl(vendor_, QStringLiteral("WinSock Vendor Info"));
    form->addRow(QStringLiteral("WinSock Vendor Info"), vendor_);
}

Task<> ServerPage::setUp() {
    model_ = co_await reading([root = serverRoot(), remote = session().remote] {
        ServerModel m;
        m.load(root, remote);
        return m;
    });
    auto q = [](const std::string& s) { return QString::fromStdString(s); };
    workingDir_->setText(q(model_.workingDir));
    tempDir_->setText(q(model_.tempDir));
    normalPort_->setText(q(model_.normalPort));
    sslPort_->setText(q(model_.sslPort));
    recv_->setText(q(model_.recv));
    send_->setText(q(model_.send));
    maxConnects_->setText(q(model_.maxConnects));
    runMode_->setCurrentIndex(model_.runMode);
    keepAlive_->setChecked(model_.keepAlive);
    vendor_->setText(q(session().vendorInfo));
    // For a remote server these four cannot be edited, but take() still reads them, so the loaded
    // values go back unchanged.
    if (session().remote)
        for (QWidget* w : std::initializer_list<QWidget*>{workingDir_, runMode_, normalPort_, sslPort_})
            w->setEnabled(false);
    // Set only once every control is filled. If the load throws, it stays false and onOK() writes
    // nothing, so empty fields cannot replace the stored settings.
    initialised_ = true;
}

void ServerPage::take() {
    model_.workingDir = workingDir_->text().toStdString();
    model_.tempDir = tempDir_->text().toStdString();
    model_.normalPort = normalPort_->text().toStdString();
    model_.sslPort = sslPort_->text().toStdString();
    model_.recv = recv_->text().toStdString();
    model_.send = send_->text().toStdString();
    model_.maxConnects = maxConnects_->text().toStdString();
    model_.runMode = runMode_->currentIndex();
    model_.keepAlive = keepAlive_->isChecked();
}

Task<bool> ServerPage::onKillActive() {
    take();
    // Runs before the folder check, so a value that fails here is refused without waiting for the
    // server's machine.
    if (auto failure = model_.check()) {
        refuse(*failure);
        co_return false;
    }
    // The folders on the server's machine: a missing one ends the server at its next reload.
    // A wait given up leaves them unchecked rather than the page unleavable.
    std::optional<CheckFailure> failure;
    // Only a wait that was given up is swallowed; other errors still leave the method. In that
    // case failure stays empty and the page can be left.
    try {
        failure = co_await reading(
            [root = serverRoot()](const ServerModel& m) { return m.checkFolders(root); }, model_);
    } catch (const Abandoned&) {
    }
    if (failure) {
        refuse(*failure);
        co_return false;
    }
    co_return true;
}

Task<> ServerPage::onOK() {
    if (!initialised_) co_return;
    take();
    const bool notice =
        co_await writing([root = serverRoot()](ServerModel m) { return m.write(root); }, model_);
    // Cleared only after the write has succeeded, so a failed attempt keeps the flag for the next
    // OK. write() saw a copy and could not clear it here.
    model_.portsChanged = false;
    // Keeps the session in step with the directory just written.
    session().serverRootPath = model_.workingDir;
    written();
    // Comes last, so the page already counts as written while the prompt waits for an answer.
    if (notice) co_await portNotice();
}

Task<> ServerPage::portNotice() {
    ui::Prompt p;
    p.caption = QString::fromLatin1(kAppTitle);
    p.text = QString::fromLatin1(kPortNotice);
    p.icon = ui::Icon::warning;
    // Where this machine's service manager runs the server, it can be restarted now.
    bool managed = false;
    // Asked only for the local machine. For a remote server managed stays false, and the operator
    // gets the plain notice without the offer to restart.
    if (!session().remote) managed = co_await writing([] { return serverService().running(); });
    if (!managed) {
        ui::ask(p, this);
        co_return;
    }
    p.text += QStringLiteral("\n\nThe server runs under the service manager. Restart it now?");
    p.buttons = ui::Buttons::yesNo;
    // Enter answers No, so a running server is not restarted by accident.
    p.defaultButton = ui::Answer::no;
    if (ui::ask(p, this).answer != ui::Answer::yes) co_return;
    // The reason is filled in inside the lambda and returned with the result, so no reference to a
    // local of this method is held during the wait.
    const auto [restarted, why] = co_await writing([] {
        std::string reason;
        const bool ok = serverService().restart(reason);
        return std::make_pair(ok, reason);
    });
    if (!restarted)
        ui::error(QString::fromLatin1(kAppTitle),
                  QStringLiteral("The server could not be restarted: %1").arg(QString::fromStdString(why)),
                  this);
}

}  // namespace pelgrant
