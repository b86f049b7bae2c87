#include "sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdlib>
#include <stdexcept>

namespace pennwick_test {

Sandbox::Sandbox() {
    char tmpl[] = "/tmp/pennwick-test-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = QString::fromLocal8Bit(tmpl);
    QDir().mkpath(path_ + QStringLiteral("/registry"));
    hadRegistry_ = qEnvironmentVariableIsSet("TALVERN_REGISTRY");
    savedRegistry_ = qgetenv("TALVERN_REGISTRY");
    qputenv("TALVERN_REGISTRY", QFile::encodeName(path_ + QStringLiteral("/registry")));
}

Sandbox::~Sandbox() {
    if (hadRegistry_)
        qputenv("TALVERN_REGISTRY", savedRegistry_);
    else
        qunsetenv("TALVERN_REGISTRY");
    // Give back write rights a test took away, so that everything goes.
    QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwX"), path_});
    QDir(path_).removeRecursively();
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
