#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <stdexcept>

namespace pennwick_test {

Sandbox::Sandbox() : box_("pennwick-test"), path_(QString::fromLocal8Bit(box_.path())) {
    // The program's own cache too lies in the scratch space.
    oldCache_ = qgetenv("XDG_CACHE_HOME");
    hadCache_ = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(path_ + QStringLiteral("/cache")));
}

Sandbox::~Sandbox() {
    if (hadCache_)
        qputenv("XDG_CACHE_HOME", oldCache_);
    else
        qunsetenv("XDG_CACHE_HOME");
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
    return out.isNull() ? QByteArray("") : out;
}

}  // namespace pennwick_test
