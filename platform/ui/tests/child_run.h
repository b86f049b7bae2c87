// What the Qt programs' tests share besides main(): a child program run to
// its end while this process's event loop serves it, and a runtime folder
// of the test's own for the single-instance channels.
#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace talvern::test {

struct Outcome {
    int code = -1;  // -1: it crashed, or outlived a minute and was killed
    QString out, err;
};

// Runs `command` (the program, then its arguments) to its end under the
// event loop; a run that outlives a minute is killed.
Outcome RunToEnd(const QStringList& command,
                 const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// XDG_RUNTIME_DIR names a private folder while this lives.
struct Runtime {
    QTemporaryDir dir;
    QByteArray saved;
    Runtime();
    ~Runtime();
};

}  // namespace talvern::test
