// The editor's shared controls under Qt's offscreen platform.
#include "folders.h"
#include "rulers.h"
#include "sandbox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

}  // namespace

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace {

// Dark pixels of column X, counted up from the bottom row.
int TickLength(const QImage& image, int x) {
    int n = 0;
    for (int y = image.height() - 1; y >= 0 && qGray(image.pixel(x, y)) < 128; --y) ++n;
    return n;
}

QList<QPair<int, QString>> Labels(std::initializer_list<std::pair<int, const char*>> list) {
    QList<QPair<int, QString>> out;
    for (auto& [at, text] : list) out.push_back({at, q(text)});
    return out;
}

TEST(Rulers, PixelScale) {
    THRuler r;
    r.resize(120, 20);
    r.SetUnits(ruPixels);
    const QImage image = r.Render();
    EXPECT_EQ(r.Labels(), Labels({{4, "0"}, {54, "50"}, {104, "100"}, {154, "150"}}));
    // Ticks every 5 pixels; the long one at each mark, the middle one h/4.
    for (int x = 4; x < 120; x += 5) EXPECT_GT(TickLength(image, x), 0) << x;
    for (int x : {5, 6, 7, 8, 51}) EXPECT_EQ(TickLength(image, x), 0) << x;
    EXPECT_EQ(TickLength(image, 49), 10);
    EXPECT_EQ(TickLength(image, 24), 5);
    EXPECT_EQ(TickLength(image, 29), 2);
}

TEST(Rulers, InchScale) {
    THRuler r;
    r.resize(300, 20);
    ASSERT_EQ(r.Units(), ruInches);
    ASSERT_EQ(r.Dpi(), 96);
    const QImage image = r.Render();
    EXPECT_EQ(r.Labels(), Labels({{4, "0"}, {100, "1"}, {196, "2"}, {292, "3"}, {388, "4"}}));
    // Sixteen ticks an inch, the half inch longer than the quarters.
    struct {
        int x, length;
    } ticks[] = {{5, 2}, {23, 5}, {47, 7}, {71, 5}, {95, 10}, {101, 2}};
    for (auto t : ticks) EXPECT_EQ(TickLength(image, t.x), t.length) << t.x;
    EXPECT_EQ(TickLength(image, 6), 0);
}

TEST(Rulers, StartShiftsTheScale) {
    THRuler r;
    r.resize(120, 20);
    r.SetUnits(ruPixels);
    r.SetStart(150);
    r.Render();
    EXPECT_EQ(r.Labels(), Labels({{-46, "100"}, {4, "150"}, {54, "200"}, {104, "250"}, {154, "300"}}));
    // Scrolled far, the first label shown is still the one just before the edge.
    r.SetStart(2'000'000'000 - 50);
    r.Render();
    ASSERT_FALSE(r.Labels().isEmpty());
    EXPECT_EQ(r.Labels().first(), (QPair<int, QString>(-46, q("1999999900"))));
}

TEST(Rulers, MarkerInvertsWithoutRedrawingTheScale) {
    THRuler r;
    r.resize(120, 20);
    const QImage plain = r.Render();
    const int draws = r.ScaleDraws();
    r.SetMarca(50);
    const QImage once = r.Render();
    EXPECT_NE(once.pixel(50, 5), plain.pixel(50, 5));
    EXPECT_NE(once.pixel(51, 5), plain.pixel(51, 5));
    EXPECT_EQ(once.pixel(52, 5), plain.pixel(52, 5));
    r.SetMarca(50);
    EXPECT_EQ(r.Render(), once);
    r.SetMarca(0);
    EXPECT_EQ(r.Render(), plain);
    EXPECT_EQ(r.ScaleDraws(), draws);
    // Scrolled past, the marker is gone.
    r.SetMarca(100);
    r.SetStart(100);
    r.SetUnits(ruInches);
    r.SetStart(0);
    r.SetMarca(0);
    EXPECT_EQ(r.Render(), plain);
}

TEST(Rulers, VerticalScreenMarks) {
    TVRuler r;
    EXPECT_EQ(r.size(), QSize(20, 100));
    EXPECT_EQ(r.Toward(), rpRight);
    r.resize(20, 800);
    r.SetShowScreenRes(true);
    const QImage image = r.Render();
    for (int y : {439, 599, 767}) {
        EXPECT_EQ(image.pixel(15, y), qRgb(255, 0, 0)) << y;
        EXPECT_NE(image.pixel(5, y), qRgb(255, 0, 0)) << y;
    }
    EXPECT_NE(image.pixel(15, 440), qRgb(255, 0, 0));
    // Labels stand two pixels below each inch.
    EXPECT_EQ(r.Labels().mid(0, 3), Labels({{2, "0"}, {98, "1"}, {194, "2"}}));
}

TEST(Rulers, TicksGrowFromTheChosenEdge) {
    THRuler r;
    r.resize(120, 20);
    r.SetToward(rpUp);
    const QImage image = r.Render();
    // The tick at the half inch hangs from the top row.
    EXPECT_LT(qGray(image.pixel(47, 0)), 128);
    EXPECT_LT(qGray(image.pixel(47, 6)), 128);
    EXPECT_GE(qGray(image.pixel(47, 7)), 128);
    EXPECT_EQ(TickLength(image, 47), 0);
}

TEST(Drives, DriveOfPath) {
    const QStringList drives = {q("/"), q("/a"), q("/a/b"), q("/media/c")};
    struct {
        const char* path;
        const char* drive;
    } cases[] = {{"/a", "/a"},           {"/a/x", "/a"}, {"/a/b/c", "/a/b"}, {"/ab", "/"},
                 {"/media/c/../d", "/"}, {"/", "/"},     {"rel", ""}};
    for (auto c : cases) EXPECT_EQ(DriveOfPath(drives, q(c.path)), q(c.drive)) << c.path;
    const QStringList mounted = MountedDrives();
    ASSERT_FALSE(mounted.isEmpty());
    EXPECT_EQ(mounted.first(), q("/"));
    for (const QString& d : mounted) EXPECT_FALSE(d.startsWith(q("/proc"))) << d.toStdString();
}

TEST(Drives, RefreshKeepsTheDriveOrFallsBackToTheSecond) {
    QStringList drives = {q("/"), q("/a"), q("/b")};
    TqvDriveCombo box;
    box.SetDriveLister([&] { return drives; });
    QSignalSpy changed(&box, &TqvDriveCombo::DriveChanged);
    ASSERT_TRUE(box.SetDrive(q("/b/x/y")));
    EXPECT_EQ(box.Drive(), q("/b"));
    EXPECT_FALSE(box.SetDrive(q("relative")));
    EXPECT_EQ(box.Drive(), q("/b"));
    drives = {q("/"), q("/a"), q("/b"), q("/c")};
    box.RefreshDrives();
    EXPECT_EQ(box.Drive(), q("/b"));
    EXPECT_EQ(box.count(), 4);
    drives = {q("/"), q("/c")};
    box.RefreshDrives();
    EXPECT_EQ(box.Drive(), q("/c"));
    drives = {q("/")};
    box.RefreshDrives();
    EXPECT_EQ(box.Drive(), q("/"));
    EXPECT_EQ(changed.size(), 3);
}

QStringList Rows(const FolderListModel& m) {
    QStringList out;
    for (int i = 0; i < m.rowCount(); ++i) out << m.index(i).data().toString();
    return out;
}

TEST(FolderList, AncestorsThenSubFolders) {
    Sandbox box;
    for (const char* d : {"top/b", "top/a", "top/.hidden", "top/a/deeper"}) QDir().mkpath(box.file(q(d)));
    box.write(q("top/file.htm"), "x");
    TqvDirList list;
    list.resize(200, 300);
    list.show();
    QSignalSpy listed(list.Model(), &FolderListModel::Listed);
    QSignalSpy changed(&list, &TqvDirList::DirectoryChanged);
    const QString top = QDir(box.file(q("top"))).canonicalPath();
    list.SetDirectory(top);
    ASSERT_TRUE(listed.wait(10000));
    QStringList expected = {q("/")};
    expected += top.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    expected << q("a") << q("b");
    EXPECT_EQ(Rows(*list.Model()), expected);
    EXPECT_EQ(list.currentIndex().data(FolderListModel::PathRole).toString(), top);
    ASSERT_EQ(changed.size(), 1);

    // A single click opens a folder only when the flag says so.
    const QModelIndex a = list.Model()->index(list.Model()->rowCount() - 2);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(a).center());
    EXPECT_EQ(list.Directory(), top);
    list.SetSingleClickOpensFolders(true);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(a).center());
    EXPECT_EQ(list.Directory(), top + q("/a"));
    ASSERT_TRUE(listed.wait(10000));
    EXPECT_EQ(Rows(*list.Model()).last(), q("deeper"));
    EXPECT_EQ(changed.size(), 2);
}

TEST(FolderList, ALateListingOfAnEarlierFolderIsDropped) {
    Sandbox box;
    QDir().mkpath(box.file(q("one/x")));
    QDir().mkpath(box.file(q("two/y")));
    FolderListModel m;
    QSignalSpy listed(&m, &FolderListModel::Listed);
    m.SetDirectory(box.file(q("one")));
    m.SetDirectory(box.file(q("two")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.Loading() && !listed.isEmpty(); }, 10000));
    EXPECT_EQ(Rows(m).last(), q("y"));
    EXPECT_FALSE(Rows(m).contains(q("x")));
}

}  // namespace
