// The validator's results: made from the real tidy's report, and read back.
#include "editor/core/core/validator.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QFile>
#include <QProcess>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

// Takes tidy's report, which it prints on standard error, through the validator's steps:
// ValidatorResultsFromTidy turns it into lines of NAME=value, ReadValidatorResults turns those
// into list rows, and ValidatorRowLine gets the line number back out of a row's caption. The table
// tests feed the later steps with fixed text, so only the first test needs tidy installed. The
// last test covers the private folder.
QString TidyReport(const QString& file) {
    QProcess tidy;
    tidy.start(QStringLiteral("tidy"), {QStringLiteral("-q"), QStringLiteral("-e"), file});
    EXPECT_TRUE(tidy.waitForFinished(60000));
    return QString::fromUtf8(tidy.readAllStandardError());
}

QStringList Lines(const char* text) { return QString::fromUtf8(text).split(QLatin1Char('\n')); }

}  // namespace

TEST(Validator, TidysWarningsBecomeRowsWithTheirLines) {
    Sandbox box;
    ASSERT_TRUE(ValidatorPresent());
    // The unclosed b stands on the third line, after the title and an empty line, hence the
    // caption " 3" below.
    const QString file = box.write(QStringLiteral("v.html"), "<title>t</title>\n\n<p><b>x</p>\n");
    const QString results = ValidatorResultsFromTidy(TidyReport(file));
    EXPECT_TRUE(results.endsWith(QStringLiteral("ENDOFFILE=YES\n")));
    const QList<ValidatorRow> rows = ReadValidatorResults(results.split(QLatin1Char('\n')));
    bool missingB = false;
    for (const ValidatorRow& r : rows) {
        if (r.message.contains(QStringLiteral("missing </b>"))) {
            missingB = true;
            EXPECT_EQ(r.caption, QStringLiteral(" 3"));
            EXPECT_EQ(r.image, 2);
            EXPECT_EQ(ValidatorRowLine(r.caption), 3);
        }
    }
    EXPECT_TRUE(missingB) << results.toStdString();
    // Info lines are kept in the file but not listed.
    EXPECT_EQ(ValidatorResultsFromTidy(QStringLiteral("line 2 column 1 - Info: a note\nstray text\n")),
              QStringLiteral("MESSAGETYPE=INFO\nLINENUMBER=2\nMESSAGE=a note\nENDOFFILE=YES\n"));
}

TEST(Validator, ResultsFileRows) {
    const struct {
        const char* file;
        // Image 1 marks errors, severe ones included, 2 warnings and 0 the rest. An INFO block
        // gives no row, and when no rows result, a single one says so, even for an empty file.
        QList<ValidatorRow> rows;
    } cases[] = {
        {"ENDOFFILE=YES", {{0, "", "No errors or warnings."}}},
        {"", {{0, "", "No errors or warnings."}}},
        {"MESSAGETYPE=SEVERE ERROR\nLINENUMBER=4\nMESSAGE=bad\nMESSAGETYPE=INFO\nLINENUMBER=5\nMESSAGE=fyi\n"
         "MESSAGETYPE=COMMENT\nMESSAGE=c\nENDOFFILE=YES",
         {{1, " 4", "bad"}, {0, " Comment", "c"}}},
        // Later values of a block win; a block without a line gets a blank.
        {"MESSAGETYPE=WARNING\nLINENUMBER=1\nLINENUMBER=9\nMESSAGE=a\nMESSAGE=b\nMESSAGETYPE=ERROR\nMESSAGE="
         "x\n"
         "ENDOFFILE=YES",
         {{2, " 9", "b"}, {1, " ", "x"}}},
        // The lower-case type is no finding; the last line starts none.
        {"MESSAGETYPE=error\nLINENUMBER=2\nMESSAGE=m\nMESSAGETYPE=ERROR",
         {{0, "", "No errors or warnings."}}},
    };
    for (const auto& c : cases) {
        const QList<ValidatorRow> rows = ReadValidatorResults(Lines(c.file));
        // Must end the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(rows.size(), c.rows.size()) << c.file;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].image, c.rows[i].image) << c.file;
            EXPECT_EQ(rows[i].caption, c.rows[i].caption) << c.file;
            EXPECT_EQ(rows[i].message, c.rows[i].message) << c.file;
        }
    }
    // The whole caption after an optional space must be a number, so " 1x" gives 0 and not 1.
    // Lines count from 1, which leaves 0 free to mean no line.
    const std::pair<const char*, int> lines[] = {{" 12", 12},     {"12", 12}, {" ", 0},
                                                 {" Comment", 0}, {" 1x", 0}, {"", 0}};
    for (const auto& [caption, n] : lines)
        EXPECT_EQ(ValidatorRowLine(QString::fromLatin1(caption)), n) << caption;
}

TEST(Validator, PrivateFolder) {
    Sandbox box;
    const QString folder = ValidatorFolder();
    ASSERT_FALSE(folder.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // A folder that already exists is not taken as it is: the call returns the same path and
    // narrows 0755 back to 0700.
    EXPECT_EQ(ValidatorFolder(), folder);
    ::stat(QFile::encodeName(folder).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
