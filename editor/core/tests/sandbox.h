// The editor tests' scratch space: a temporary folder that is also the
// registry folder (TALVERN_REGISTRY) while it lives.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/testsupport/registry_sandbox.h"

namespace pennwick_test {

// The tests write their texts as UTF-8 literals.
inline QString q(const char* s) { return QString::fromUtf8(s); }

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;
    const QString& path() const { return path_; }
    QString file(const QString& name) const { return path_ + QLatin1Char('/') + name; }
    // Writes a file (folders on the way are made) and returns its full name.
    QString write(const QString& name, const QByteArray& content) const;

private:
    talvern::test::RegistrySandbox box_;
    QString path_;
    struct Saved {
        const char* name;
        const char* folder;
        QByteArray old;
        bool had = false;
    };
    Saved saved_[3] = {{"XDG_CACHE_HOME", "cache", {}, false},
                       {"XDG_CONFIG_HOME", "config", {}, false},
                       {"XDG_DATA_HOME", "data", {}, false}};
};

QByteArray ReadAll(const QString& path);
// Runs regtool with the arguments; its standard output, or a null array when it failed.
QByteArray Regtool(const QStringList& arguments);

}  // namespace pennwick_test
