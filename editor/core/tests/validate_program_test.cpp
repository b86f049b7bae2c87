// pennwick-validate against the real tidy and a channel opened as the editor
// opens its own: the findings reach the running editor, or, with no editor,
// the results go again.
#include "sandbox.h"
#include "startup.h"
#include "validator.h"

#include "platform/ui/instance.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

#include <utility>
#include <vector>

namespace {

struct Outcome {
    int code = -1;
    QString err;
};

// The program to its end; the caller's channel answers while it waits.
Outcome Validate(const QString& copy, const QString& results) {
    QProcess p;
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&p, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(60000);
    p.start(QStringLiteral(PENNWICK_VALIDATE_BIN),
            {QStringLiteral("-h"), copy, QStringLiteral("-o"), results});
    loop.exec();
    Outcome r;
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A runtime folder of the test's own, so that no editor of the machine answers.
struct Runtime {
    QTemporaryDir dir;
    QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    Runtime() {
        ::chmod(dir.path().toLocal8Bit().constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    }
    ~Runtime() { qputenv("XDG_RUNTIME_DIR", saved); }
};

}  // namespace

TEST(ValidatorProgram, HandsTidysFindingsToTheRunningEditor) {
    if (!pennwick::ValidatorPresent()) GTEST_SKIP() << "tidy is not installed";
    pennwick_test::Sandbox box;
    Runtime rt;
    const QString copy =
        box.write(QStringLiteral("copy.html"), "<html><body><p>unclosed<blink>x</body></html>\n");
    const QString results = box.file(QStringLiteral("results.txt"));
    {
        talvern::ui::SingleInstance editor(pennwick::ChannelName());
        ASSERT_EQ(editor.start(), talvern::ui::SingleInstance::Role::first);
        std::vector<std::pair<quint32, QString>> got;
        QString handed;
        QObject::connect(&editor, &talvern::ui::SingleInstance::received,
                         [&](quint32 kind, const QString& path) {
                             got.emplace_back(kind, path);
                             QFile f(path);
                             if (f.open(QIODevice::ReadOnly)) handed = QString::fromUtf8(f.readAll());
                         });
        const Outcome r = Validate(copy, results);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, pennwick::kHandOverValidatorResults);
        EXPECT_EQ(got[0].second, results);
        EXPECT_TRUE(handed.contains(QLatin1String("ENDOFFILE=YES"))) << handed.toStdString();
        EXPECT_TRUE(handed.contains(QLatin1String("blink"))) << handed.toStdString();
    }
    // No editor runs: the program says so and leaves no results behind.
    const Outcome alone = Validate(copy, results);
    EXPECT_EQ(alone.code, 1);
    EXPECT_TRUE(alone.err.contains(QLatin1String("The editor is not running."))) << alone.err.toStdString();
    EXPECT_FALSE(QFile::exists(results));
}
