// File and path helpers: the safe save, masks over a real folder, temporary
// files, the trash.
#include "editor/core/core/files.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <ctime>

using namespace pennwick;
using pennwick_test::ReadAll;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

// The mask 07777 keeps the permission, set-id and sticky bits and drops the file type, so the
// result compares directly with an octal mode. A failed stat gives 0, which fails the checks for
// 0640 and 0600 as well.
mode_t modeOf(const QString& path) {
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Hidden and system entries are included so that a leftover temporary with a leading dot would
// show up. Sorting by name gives the exact list comparisons a fixed order.
QStringList namesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

TEST(SaveTextFile, ReplacesTheWholeContentKeepingModeAndOwner) {
    Sandbox box;
    QString page = box.write(q("page.html"), "old old old old");
    ASSERT_EQ(chmod(QFile::encodeName(page).constData(), 0640), 0);
    // Giving a file to another user takes root, so the owner is set and checked only then. For an
    // ordinary user the chown would fail and end the test.
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(QFile::encodeName(page).constData(), 65534, 65534), 0);
    }

    SaveOutcome r = SaveTextFileQuietly(page, "new");
    EXPECT_EQ(r.kind, SaveOutcome::saved);
    EXPECT_EQ(ReadAll(page), QByteArray("new"));
    EXPECT_EQ(modeOf(page), 0640u);
    if (root) {
        EXPECT_EQ(QFileInfo(page).ownerId(), 65534u);
    }
    // The test did not create "registry" itself, but it stands in the box next to the page and has
    // to be in the expected list.
    EXPECT_EQ(namesIn(box.path()), QStringList({q("page.html"), q("registry")}));  // no temporary left

    // A new file gets the usual rights of new files.
    QString fresh = box.file(q("fresh.html"));
    // The umask belongs to the whole process, so the old one is put back right after the save. New
    // files start from 0666, and 0666 without 027 is 0640.
    mode_t old = umask(027);
    EXPECT_EQ(SaveTextFileQuietly(fresh, "x").kind, SaveOutcome::saved);
    umask(old);
    EXPECT_EQ(modeOf(fresh), 0640u);
}

TEST(SaveTextFile, ALinkKeepsPointingAtItsReplacedTarget) {
    Sandbox box;
    QString target = box.write(q("real/page.html"), "old");
    QString link = box.file(q("link.html"));
    // The link text is relative and resolves from the link's own folder, not from the current
    // directory.
    ASSERT_TRUE(QFile::link(q("real/page.html"), link));
    EXPECT_EQ(SaveTextFileQuietly(link, "new").kind, SaveOutcome::saved);
    // Renaming a finished temporary over the given path would turn the link into a plain file. The
    // link has to survive while the new bytes arrive in real/page.html.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(target), QByteArray("new"));
}

TEST(SaveTextFile, RefusalsAndFailuresLeaveTheFileAlone) {
    Sandbox box;
    QString locked = box.write(q("locked.html"), "keep");
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0444), 0);  // chmod a-w, counted for root too
    EXPECT_TRUE(IsReadOnlyFile(locked));
    // Root could write to a 0444 file, so the refusal has to come from the mode bits and not from
    // a failed open.
    SaveOutcome r = SaveTextFileQuietly(locked, "lost");
    EXPECT_EQ(r.kind, SaveOutcome::readOnly);
    EXPECT_EQ(SaveOutcomeText(r, locked), q("Unable to save - file ") + locked + q(" is read-only."));
    EXPECT_EQ(ReadAll(locked), QByteArray("keep"));

    QDir().mkpath(box.file(q("folder.html")));
    r = SaveTextFileQuietly(box.file(q("folder.html")), "x");
    // The message names whatever path the caller passes as second argument; the short "F" shows
    // that it is not taken from the outcome.
    EXPECT_EQ(SaveOutcomeText(r, q("F")),
              q("It is a folder: F was not saved; the file on disk is unchanged."));

    r = SaveTextFileQuietly(box.file(q("missing/x.html")), "x");
    EXPECT_EQ(SaveOutcomeText(r, q("M")), q("No such folder: M was not created."));
    // A file that does not exist does not count as read-only, so saving under a new name is not
    // refused for that reason.
    EXPECT_FALSE(IsReadOnlyFile(box.file(q("missing/x.html"))));
}

TEST(SaveTextFile, AWriteCutShortKeepsTheOldBytes) {
    Sandbox box;
    const QByteArray before(4096, 'o');
    QString page = box.write(q("page.html"), before);
    // The size limit and the ignored signal hold for a whole process, and a lowered hard limit
    // cannot be raised again without privileges. A child takes both with it when it ends, and the
    // later tests run without them.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The file-size limit prlimit --fsize sets; ignored SIGXFSZ makes the write fail with EFBIG.
        struct rlimit lim = {1024, 1024};
        // By default SIGXFSZ ends the process, and the save would never get to report its error.
        signal(SIGXFSZ, SIG_IGN);
        // The limit is 1024 bytes and the new text 8192, so the write has to fail part way. _exit
        // leaves without running the exit handlers or flushing the buffers inherited from the
        // parent.
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(90);
        SaveOutcome r = SaveTextFileQuietly(page, QByteArray(8192, 'n'));
        // The exit code carries the result to the parent: 0 for a failure with EFBIG, 91 for a
        // failure with another error, 92 for another outcome, and 90 above when the limit could
        // not be set.
        _exit(r.kind == SaveOutcome::failed ? (r.error == EFBIG ? 0 : 91) : 92);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status, so this must hold before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(page), before);
    // The failed save also has to take its partly written temporary away.
    EXPECT_EQ(namesIn(box.path()), QStringList({q("page.html"), q("registry")}));
}

TEST(ListFiles, ByMasks) {
    Sandbox box;
    const QString dir = box.file(q("site"));
    for (const char* name : {"a.gif", "B.JPG", ".h.gif", "c.htm", "README"})
        box.write(q("site/") + q(name), "");
    // A folder whose name fits *.gif, to show that masks pick files only.
    QDir().mkpath(dir + q("/pics.gif"));

    // An empty folder name gives no value at all, which differs from the empty list for a mask
    // without matches.
    EXPECT_FALSE(ListFilesByMasks(QString(), q("*.*")).has_value());
    // Masks ignore case: *.GIF finds a.gif and *.JPG finds B.JPG, while the hidden .h.gif is left
    // out.
    EXPECT_EQ(ListFilesByMasks(dir, q("*.GIF|*.JPG")), QStringList({dir + q("/a.gif"), dir + q("/B.JPG")}));
    // The slash at the end of the folder is not doubled in the results, and a.gif is listed a
    // single time although both masks fit it.
    EXPECT_EQ(ListFilesByMasks(dir + q("/"), q("*.gif|a.*")), QStringList({dir + q("/a.gif")}));  // once
    EXPECT_EQ(ListFilesByMasks(dir, q("*.*")).value().size(), 4);  // README too; no hidden file, no folder
    EXPECT_EQ(ListFilesByMasks(dir, q("*.png")), QStringList());
    // A mask that finds only hidden entries does not end the later masks.
    box.write(q("site/.a.html"), "");
    EXPECT_EQ(ListFilesByMasks(dir, q("*.html|*.HTM")), QStringList({dir + q("/c.htm")}));
}

// Unlike the flat listing, the deep one reports hidden files such as sub/.c.htm, but it does not
// enter the hidden folder .git.
TEST(ListFiles, ByMasksDeep) {
    Sandbox box;
    const QString dir = box.file(q("site"));
    for (const char* name :
         {"a.htm", "sub/b.htm", "sub/.c.htm", "sub/deeper/d.HTM", ".git/e.htm", "sub/x.gif"})
        box.write(q("site/") + q(name), "");
    ASSERT_TRUE(QFile::link(dir, dir + q("/sub/loop")));  // a link back up is not walked
    EXPECT_EQ(ListFilesByMasksDeep(dir, q("*.htm|*.gif")),
              QStringList({dir + q("/a.htm"), dir + q("/sub/.c.htm"), dir + q("/sub/b.htm"),
                           dir + q("/sub/deeper/d.HTM"), dir + q("/sub/x.gif")}));
}

TEST(Files, TempNamesPathsAndReads) {
    Sandbox box;
    QString tmp = MakeTempFileName(q("~pw"), box.path());
    ASSERT_FALSE(tmp.isEmpty());
    EXPECT_TRUE(QFileInfo(tmp).fileName().startsWith(q("~pw")));
    EXPECT_EQ(QFileInfo(tmp).size(), 0);
    // A missing file also has size 0, so it is this mode that proves the file was really created,
    // readable and writable by its owner alone.
    EXPECT_EQ(modeOf(tmp), 0600u);
    // The first file still exists, so the same prefix must lead to a different name.
    EXPECT_NE(MakeTempFileName(q("~pw"), box.path()), tmp);
    EXPECT_EQ(MakeTempFileName(q("~pw"), box.file(q("missing"))), QString());
    // A prefix with a path in it would place the file outside the given folder; it gives an empty
    // name, as a missing folder does.
    EXPECT_EQ(MakeTempFileName(q("../x"), box.path()), QString());

    // Neither a nor b exists here, so the ".." is removed from the text of the path without help
    // from the disk.
    EXPECT_EQ(LongPathOf(box.path() + q("/a/../b")), box.path() + q("/b"));
    EXPECT_EQ(ShortPathOf(q("rel")), QDir::currentPath() + q("/rel"));
    EXPECT_TRUE(PathExists(box.path()));
    EXPECT_FALSE(PathExists(box.file(q("none"))));

    QString f = box.write(q("f.txt"), "abcdef");
    QByteArray out;
    EXPECT_TRUE(ReadFileHead(3, f, out));
    EXPECT_EQ(out, QByteArray("abc"));
    EXPECT_TRUE(ReadFileText(f, out));
    EXPECT_EQ(out, QByteArray("abcdef"));
    EXPECT_FALSE(ReadFileText(box.file(q("none")), out));
    EXPECT_FALSE(ReadFileText(box.path(), out));
}

TEST(Files, RecycleFile) {
    Sandbox box;
    // The trash lies under XDG_DATA_HOME, so pointing it into the box keeps the user's own trash
    // out of the test. RecycleFile has to create the missing folders itself.
    qputenv("XDG_DATA_HOME", QFile::encodeName(box.file(q("data"))));  // not there yet
    QString f = box.write(q("old.html"), "x");
    EXPECT_FALSE(RecycleFile(box.file(q("none.html"))));
    EXPECT_FALSE(RecycleFile(box.path()));  // files only
    EXPECT_TRUE(RecycleFile(f));
    EXPECT_FALSE(QFileInfo::exists(f));
    EXPECT_TRUE(QFileInfo::exists(box.file(q("data/Trash/files/old.html"))));
    qunsetenv("XDG_DATA_HOME");
}

TEST(Files, FileTimeToText) {
    qputenv("TZ", "UTC");
    // The C library keeps the time zone it has read, and tzset makes it take up the changed TZ.
    tzset();
    QDateTime t(QDate(1998, 1, 5), QTime(13, 2, 3), Qt::UTC);
    QString text = FileTimeToText(t);
    EXPECT_TRUE(text.startsWith(q("Monday, January 5, 1998 "))) << text.toStdString();
    // Both the 12-hour and the 24-hour form are accepted. The blank before the hour rules out
    // "01:02:03", and matching at the end rules out text after the time.
    EXPECT_TRUE(text.endsWith(q(" 1:02:03 PM")) || text.endsWith(q(" 13:02:03")))
        << text.toStdString();  // no zone
}

}  // namespace
