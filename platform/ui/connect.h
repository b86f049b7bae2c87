// Connecting to another machine's registry without blocking the window
// thread: the connect (`ssh NAME regtool --stdio`, or an `exec:` agent in
// tests) runs on a worker thread while a small window says so.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "platform/registry/registry.h"

class QWidget;

// A key handle travels in signals as the pointer it is.
Q_DECLARE_OPAQUE_POINTER(winreg::HKEY)

namespace talvern::ui {

// Connects to `root` of `machine` (winreg::RegConnectRegistry) on a worker
// thread; finished() arrives on the thread that called start().
class RegistryConnect : public QObject {
    Q_OBJECT
public:
    explicit RegistryConnect(QObject* parent = nullptr);
    ~RegistryConnect() override;
    void start(const QString& machine, winreg::HKEY root = winreg::HKEY_LOCAL_MACHINE);
    bool running() const { return running_; }
    // Ends the connect's agent, started or about to start (see RegCancelConnect).
    void cancel() const;

signals:
    // `key` is the connected root (the receiver closes it) or null with `status`.
    void finished(winreg::LONG status, winreg::HKEY key);

private:
    bool running_ = false;
    std::uint64_t ticket_ = 0;
};

// What connectRegistry gives when the operator cancels, or when the machine
// has not answered within the time limit.
inline constexpr winreg::LONG kConnectCancelled = 1223;
inline constexpr winreg::LONG kConnectTimedOut = 1460;
inline constexpr int kConnectLimitMs = 30000;

// Shows the "Connecting" window (objectName "Connecting") over `parent`
// while the connect runs, and returns its status; *result is the root. Its
// Cancel, Escape and close button end the wait, as does `limitMs`; the
// agent of an attempt given up ends with its process group.
winreg::LONG connectRegistry(const QString& machine, winreg::HKEY root, winreg::HKEY* result,
                             QWidget* parent = nullptr, int limitMs = kConnectLimitMs);

}  // namespace talvern::ui
