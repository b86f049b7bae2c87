// The autostart entry written when the session ends.
#include "editor/core/core/restart.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QFileInfo>

using namespace pennwick;
using pennwick_test::Sandbox;

// Checks the entry's path, its opening lines and its Exec line, then that a refused program name
// writes nothing and that removal deletes the file.
TEST(Restart, EntryQuotesTheProgramAndGoesAgain) {
    Sandbox box;
    EXPECT_EQ(RestartEntryPath(), box.file(QStringLiteral("config/autostart/pennwick-restart.desktop")));
    // In the second case the dollar sign and the inner quote each get two backslashes and the
    // percent sign is doubled, so 100% is expected as 100%%.
    const struct {
        const char *program, *exec;
    } cases[] = {
        {"/opt/pennwick/Pennwick", "Exec=\"/opt/pennwick/Pennwick\""},
        {"/opt/my $dir/100%/Pen\"wick", "Exec=\"/opt/my \\\\$dir/100%%/Pen\\\\\"wick\""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(WriteRestartEntry(QString::fromUtf8(c.program)));
        const QByteArray entry = pennwick_test::ReadAll(RestartEntryPath());
        EXPECT_TRUE(entry.startsWith("[Desktop Entry]\nType=Application\n")) << entry.constData();
        // The added line feed makes sure that nothing follows the closing quote.
        EXPECT_TRUE(entry.contains(QByteArray(c.exec) + '\n')) << entry.constData();
    }
    // A line break would add keys of its own.
    EXPECT_FALSE(WriteRestartEntry(QStringLiteral("/x\nExec=/bin/sh")));
    RemoveRestartEntry();
    EXPECT_FALSE(QFileInfo::exists(RestartEntryPath()));
}
