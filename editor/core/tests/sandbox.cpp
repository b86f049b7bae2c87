/*
 * Points the process's cache, configuration and data folders into a temporary folder while a
 * Sandbox lives, and gives tests helpers to write files, read them back and run regtool. The
 * constructor saves each variable before setting it; the destructor puts them back and makes the
 * folder writable again before box_ itself is destroyed. The environment belongs to the whole
 * process, so sandboxes that overlap must end in reverse order.
 */
#include "editor/core/tests/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <stdexcept>

namespace pennwick_test {

Sandbox::Sandbox() : box_("pennwick-test"), path_(QString::fromLocal8Bit(box_.path())) {
    // The program's own cache and configuration too lie in the scratch space.
    for (Saved& v : saved_) {
        v.old = qgetenv(v.name);
        // Tells a variable that was set but empty from one that was not set, since qgetenv alone
        // gives an empty array for both.
        v.had = qEnvironmentVariableIsSet(v.name);
        qputenv(v.name, QFile::encodeName(path_ + QLatin1Char('/') + QLatin1String(v.folder)));
    }
}

Sandbox::~Sandbox() {
    for (const Saved& v : saved_) {
        if (v.had)
            qputenv(v.name, v.old);
        else
            qunsetenv(v.name);
    }
    // Give back write rights a test took away, so that everything goes.
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwX"), path_});
}

QString Sandbox::write(const QString& name, const QByteArray& content) const {
    QString full = file(name);
    QDir().mkpath(QFileInfo(full).path());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        throw std::runtime_error("write");
    return full;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Regtool(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral(REGTOOL_BIN), arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QByteArray();
    QByteArray out = p.readAllStandardOutput();
    // Null stands for failure, so a successful run without output gives an empty array that is not
    // null.
    return out.isNull() ? QByteArray("") : out;
}

}  // namespace pennwick_test
