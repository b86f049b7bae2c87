#include "app.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "prompt.h"
#include "scanner.h"
#include "stats_dlg.h"

namespace morvat {

CStatsRemoteDlg::CStatsRemoteDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Remote Admin"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral(
        "Enter the computer (host) name of the Web server you want to work with, e.g. \\\\webhost"));
    label->setWordWrap(true);
    layout->addWidget(label);
    edit_ = new QLineEdit;
    edit_->setMaxLength(256);
    layout->addWidget(edit_);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

std::string CStatsRemoteDlg::machine() const { return edit_->text().toStdString(); }

CChooseIdentityDlg::CChooseIdentityDlg(const IdentityTable& table, std::string& identity,
                                       QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Choose identity"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QComboBox;
    for (const std::string& name : SortedIdentityNames(table))
        list_->addItem(QString::fromStdString(name));
    layout->addWidget(list_);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(box);
    // The identity follows the selection at once, however the dialog is closed.
    connect(list_, &QComboBox::currentTextChanged, this,
            [&identity](const QString& t) { identity = t.toStdString(); });
    list_->setCurrentIndex(0);
    identity = list_->currentText().toStdString();
}

namespace {

void ErrorBox(const std::string& text) { Prompt("Morvatch Error", text, PromptKind::error); }

}  // namespace

int CStatsApp::InitInstance(const std::vector<std::string>& args) {
    CommandLine cl = ParseCommandLine(args, []() -> std::optional<std::string> {
        CStatsRemoteDlg dlg;
        if (dlg.exec() != QDialog::Accepted) return std::nullopt;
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
        if (winreg::RegConnectRegistry(cl.machine.c_str(), winreg::HKEY_LOCAL_MACHINE, &root) !=
            winreg::ERROR_SUCCESS) {
            ErrorBox("Failed to connect to remote registry");
            return 1;
        }
        remote = true;
    }
    struct Closer {
        winreg::HKEY key;
        bool active;
        ~Closer() {
            if (active) winreg::RegCloseKey(key);
        }
    } closer{root, remote};

    std::string identity = cl.identity;
    IdentityTable table;
    const bool loaded = identity.empty();
    if (loaded) {
        table = ChooseIdentityList(root);
        if (!table.empty()) {
            CChooseIdentityDlg dlg(table, identity);
            dlg.exec();
        }
    }

    auto progress = std::make_unique<CScanProgressDlg>();
    progress->show();
    ScanHooks hooks;
    hooks.message = [](const std::string& m) { Prompt("Error", m, PromptKind::error); };
    hooks.progress = [&](int lines) { return progress->PumpScanProgress(lines); };
    ScanOutput out;
    const ScanResult r =
        ScanAccessLog(root, identity, loaded ? &table : nullptr, cl.urlFilter, hooks, out);
    progress.reset();
    if (r != ScanResult::done) return 1;

    CStatsDlg stats(identity, cl.urlFilter, out.texts, std::move(out.hosts));
    stats.exec();
    return stats.saveFailed() ? 1 : 0;
}

}  // namespace morvat
