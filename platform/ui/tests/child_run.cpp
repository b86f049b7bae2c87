/*
 * Runs a child program while this process goes on handling its own events, and swaps
 * XDG_RUNTIME_DIR for a temporary folder while a test runs, putting the saved value back
 * afterwards.
 */
#include "platform/ui/tests/child_run.h"

#include <sys/stat.h>

#include <QEventLoop>
#include <QProcess>
#include <QTimer>

namespace talvern::test {

Outcome RunToEnd(const QStringList& command, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    // A program that cannot be started emits no finished(), so this signal has to end the loop
    // too.
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(60000);
    p.start(command.first(), command.mid(1));
    loop.exec();
    Outcome r;
    // The child still runs when the guard timer ended the loop: it is killed and reaped, and the
    // default Outcome goes back.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Runtime::Runtime() : saved(qgetenv("XDG_RUNTIME_DIR")) {
    ::chmod(dir.path().toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
}

Runtime::~Runtime() { qputenv("XDG_RUNTIME_DIR", saved); }

}  // namespace talvern::test
