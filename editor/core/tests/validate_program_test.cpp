// pennwick-validate against the real tidy and a channel opened as the editor
// opens its own: the findings reach the running editor, or, with no editor,
// stay in the results file.
#include "editor/core/core/startup.h"
#include "editor/core/core/validator.h"
#include "editor/core/tests/sandbox.h"

#include "platform/ui/instance.h"
#include "platform/ui/tests/child_run.h"

#include <gtest/gtest.h>

#include <QFile>

#include <utility>
#include <vector>

namespace {

using talvern::test::Outcome;

// The program to its end; the caller's channel answers while it waits.
Outcome Validate(const QString& copy, const QString& results) {
    return talvern::test::RunToEnd(
        {QStringLiteral(PENNWICK_VALIDATE_BIN), QStringLiteral("-h"), copy, QStringLiteral("-o"), results});
}

}  // namespace

TEST(ValidatorProgram, HandsTidysFindingsToTheRunningEditor) {
    if (!pennwick::ValidatorPresent()) GTEST_SKIP() << "tidy is not installed";
    pennwick_test::Sandbox box;
    talvern::test::Runtime rt;  // no editor of the machine answers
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
    // No editor runs: the results are written all the same, for the one
    // that reads them later.
    QFile::remove(results);
    const Outcome alone = Validate(copy, results);
    EXPECT_EQ(alone.code, 0) << alone.err.toStdString();
    QFile written(results);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(written.readAll());
    EXPECT_TRUE(text.contains(QLatin1String("ENDOFFILE=YES"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("blink"))) << text.toStdString();
}
