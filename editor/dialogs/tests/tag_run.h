// Runs pennwick-tag, for the tests of the dialogs' models.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

namespace pennwick_test {

struct TagRun {
    int code = -1;
    QByteArray out, err;
};

inline TagRun Tag(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(PENNWICK_TAG_BIN), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

}  // namespace pennwick_test
