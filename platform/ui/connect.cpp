#include "platform/ui/connect.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <mutex>

#include "platform/ui/session.h"

namespace talvern::ui {

namespace {

// What the worker hands back. When its receiver is gone first, the worker
// closes the key itself.
struct Outcome {
    std::mutex mu;
    bool abandoned = false;
    winreg::LONG status = winreg::ERROR_BAD_NETPATH;
    winreg::HKEY key = nullptr;
};

class ConnectingWindow : public QDialog {
public:
    explicit ConnectingWindow(const QString& machine, QWidget* parent) : QDialog(parent) {
        setWindowTitle(QStringLiteral("Connecting"));
        nameControl(this, QStringLiteral("Connecting"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(QStringLiteral("Connecting to %1...").arg(machine)));
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        layout->addWidget(bar);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
        nameButtons(buttons);
        buttons->button(QDialogButtonBox::Cancel)->setDefault(true);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
    }
};

}  // namespace

RegistryConnect::RegistryConnect(QObject* parent) : QObject(parent) {}

RegistryConnect::~RegistryConnect() = default;

void RegistryConnect::start(const QString& machine, winreg::HKEY root) {
    if (running_) return;
    running_ = true;
    auto outcome = std::make_shared<Outcome>();
    const std::string name = machine.toStdString();
    // Taken here, before the worker runs, so that a cancel at any time reaches its agent.
    ticket_ = winreg::RegConnectTicket();
    QThread* worker = QThread::create([outcome, name, root, ticket = ticket_] {
        winreg::HKEY key = nullptr;
        const winreg::LONG status = winreg::RegConnectRegistry(name.c_str(), root, &key, ticket);
        std::lock_guard<std::mutex> lock(outcome->mu);
        if (outcome->abandoned) {
            if (key) winreg::RegCloseKey(key);
            return;
        }
        outcome->status = status;
        outcome->key = key;
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, outcome] {
        winreg::LONG status;
        winreg::HKEY key;
        {
            std::lock_guard<std::mutex> lock(outcome->mu);
            status = outcome->status;
            key = outcome->key;
            outcome->key = nullptr;
        }
        running_ = false;
        emit finished(status, key);
    });
    // Gone before the worker ends: its key is closed, not handed on.
    connect(
        this, &QObject::destroyed, worker,
        [outcome] {
            std::lock_guard<std::mutex> lock(outcome->mu);
            outcome->abandoned = true;
            if (outcome->key) winreg::RegCloseKey(outcome->key);
            outcome->key = nullptr;
        },
        Qt::DirectConnection);
    worker->start();
}

void RegistryConnect::cancel() const {
    if (ticket_) winreg::RegCancelConnect(ticket_);
}

winreg::LONG connectRegistry(const QString& machine, winreg::HKEY root, winreg::HKEY* result, QWidget* parent,
                             int limitMs) {
    *result = nullptr;
    winreg::LONG status = winreg::ERROR_BAD_NETPATH;
    ConnectingWindow window(machine, parent);
    // Dropped unanswered (cancel or time limit): the worker closes its key itself.
    auto* connector = new RegistryConnect;
    // The window's own modal run: answered (accept), Cancel or Esc (reject),
    // or the time limit (a result of its own).
    constexpr int kTimedOut = 2;
    QObject::connect(connector, &RegistryConnect::finished, &window, [&](winreg::LONG s, winreg::HKEY key) {
        status = s;
        *result = key;
        window.accept();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &window, [&] { window.done(kTimedOut); });
    window.setModal(true);
    connector->start(machine, root);
    limit.start(limitMs);
    const int ended = window.exec();
    if (ended == QDialog::Rejected) status = kConnectCancelled;
    if (ended == kTimedOut) status = kConnectTimedOut;
    // Given up: the agent and what it started end now, not when it answers.
    if (status == kConnectCancelled || status == kConnectTimedOut) connector->cancel();
    delete connector;
    window.hide();
    return status;
}

}  // namespace talvern::ui
