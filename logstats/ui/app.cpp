/*
 * Carries one run from arguments to exit status. InitInstance goes straight down: a stage either
 * returns early with a status or passes its result on, so the registry root feeds the identity
 * choice, both feed the scan, and the scan's texts and hosts feed the statistics window. The two
 * file-level pointers are set while their windows are in use, so Busy can answer from whichever
 * stage is running.
 */
#include "logstats/ui/app.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "logstats/core/scanner.h"
#include "logstats/ui/stats_dlg.h"
#include "platform/ui/connect.h"
#include "platform/ui/prompt.h"
#include "platform/ui/session.h"

namespace morvat {

namespace ui = talvern::ui;

CStatsRemoteDlg::CStatsRemoteDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Remote Admin"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral(
        "Enter the computer (host) name of the Web server you want to work with, e.g. \\\\webhost"));
    label->setWordWrap(true);
    layout->addWidget(label);
    edit_ = new QLineEdit;
    ui::nameControl(edit_, QStringLiteral("Computer"));
    edit_->setMaxLength(256);
    layout->addWidget(edit_);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
    ui::nameButtons(this);
}

std::string CStatsRemoteDlg::machine() const { return edit_->text().toStdString(); }

// Writes the choice through the identity reference, which a connected lambda keeps, so the
// caller's string must outlive the dialog.
CChooseIdentityDlg::CChooseIdentityDlg(const IdentityTable& table, std::string& identity, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Choose identity"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QComboBox;
    ui::nameControl(list_, QStringLiteral("Identity"));
    for (const std::string& name : SortedIdentityNames(table)) list_->addItem(QString::fromStdString(name));
    layout->addWidget(list_);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(box);
    ui::nameButtons(this);
    // The identity follows the selection at once, however the dialog is closed.
    connect(list_, &QComboBox::currentTextChanged, this,
            [&identity](const QString& t) { identity = t.toStdString(); });
    list_->setCurrentIndex(0);
    // The first addItem already made entry 0 current before the signal was connected, so
    // setCurrentIndex(0) changes nothing and emits nothing. This copy gives identity its starting
    // value.
    identity = list_->currentText().toStdString();
}

namespace {

void ErrorBox(const std::string& text) {
    ui::error(QStringLiteral("Morvatch Error"), QString::fromStdString(text));
}

// What a script's `wait` waits for.
const CScanProgressDlg* g_progress = nullptr;
// Both pointers refer to locals of InitInstance and own nothing; they must be null again before
// those windows are destroyed.
const CStatsDlg* g_stats = nullptr;

}  // namespace

bool CStatsApp::Busy() { return (g_progress && g_progress->running()) || (g_stats && g_stats->resolving()); }

int CStatsApp::InitInstance(const std::vector<std::string>& args) {
    CommandLine cl = ParseCommandLine(args, []() -> std::optional<std::string> {
        CStatsRemoteDlg dlg;
        if (ui::execDialog(dlg) != QDialog::Accepted) return std::nullopt;
        return dlg.machine();
    });
    if (cl.cancelled) return 0;
    if (!cl.error.empty()) {
        ErrorBox(cl.error);
        return 1;
    }

    winreg::HKEY root = winreg::HKEY_LOCAL_MACHINE;
    bool remote = false;
    if (!cl.machine.empty()) {
        if (ui::connectRegistry(QString::fromStdString(cl.machine), winreg::HKEY_LOCAL_MACHINE, &root) !=
            winreg::ERROR_SUCCESS) {
            ErrorBox("Failed to connect to remote registry");
            return 1;
        }
        remote = true;
    }
    // Closes the remote key on whichever return follows. The predefined local key was not opened
    // here, so active is false for it. Declared before the scan and the windows, it outlives them.
    struct Closer {
        winreg::HKEY key;
        bool active;
        ~Closer() {
            if (active) winreg::RegCloseKey(key);
        }
    } closer{root, remote};

    std::string identity = cl.identity;
    IdentityTable table;
    // An identity from the arguments skips the table, and the scan then gets a null pointer. An
    // empty table opens no dialog and leaves identity empty, yet the scan still runs.
    const bool loaded = identity.empty();
    if (loaded) {
        table = ChooseIdentityList(root);
        if (!table.empty()) {
            CChooseIdentityDlg dlg(table, identity);
            ui::execDialog(dlg);
        }
    }

    ScanOutput out;
    ScanResult r;
    {
        // The enclosing block destroys the progress window before the statistics window is built.
        CScanProgressDlg progress;
        g_progress = &progress;
        r = progress.Run([&](const ScanHooks& hooks) {
            return ScanAccessLog(root, identity, loaded ? &table : nullptr, cl.urlFilter, hooks, out);
        });
        g_progress = nullptr;
    }
    if (r != ScanResult::done) return 1;

    // The statistics window is the program's main window until it closes;
    // with nobody to close it, it closes once shown.
    CStatsDlg stats(identity, cl.urlFilter, out.texts, std::move(out.hosts));
    g_stats = &stats;
    // The program's own event loop, which ends with this window.
    QObject::connect(&stats, &QDialog::finished, QCoreApplication::instance(), &QCoreApplication::quit);
    stats.show();
    // The zero timer fires once exec() is running, so closing emits finished inside the loop and
    // quit() has a loop to end.
    if (ui::unattended()) QTimer::singleShot(0, &stats, &QWidget::close);
    QCoreApplication::exec();
    g_stats = nullptr;
    return stats.saveFailed() ? 1 : 0;
}

}  // namespace morvat
