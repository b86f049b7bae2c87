// Where the logs are, as the server writes them, and reading a file's lines.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/accesslog/log_reader.h"
#include "platform/testsupport/temp_dir.h"

namespace {

struct PathCase {
    const char* serverRoot;
    const char* logDir;
    const char* file;
    const char* want;
};

TEST(LogPaths, BackslashesAreTurnedAsTheServerTurnsThem) {
    const PathCase cases[] = {
        {"/srv", "logs", "access.log", "/srv/logs/access.log"},
        {"/srv/", "logs/", "access.log", "/srv/logs/access.log"},
        {"/srv", "logs\\win", "access.log", "/srv/logs/win/access.log"},
        {"/srv", "logs", "sub\\acc.log", "/srv/logs/sub/acc.log"},
        {"\\srv\\www\\", "logs\\", "a.log", "/srv/www/logs/a.log"},
        {"/srv", "\\var\\log\\web", "a.log", "/var/log/web/a.log"},
        {"/srv", "logs", "\\tmp\\main.log", "/tmp/main.log"},
        {"/srv", "\\\\share\\logs", "a.log", "//share/logs/a.log"},
        {"C:/srv", "D:\\logs", "a.log", "D:/logs/a.log"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(c.want, accesslog::LogFile(accesslog::LogFolder(c.serverRoot, c.logDir), c.file))
            << c.logDir << " " << c.file;
}

TEST(LineReader, HandsOutLinesAndPassesOverLongOnes) {
    talvern::test::TempDir dir("lines");
    const std::string path = dir.file("log");
    // A line longer than the reader's block is never handed out; a shorter
    // long one is, and its counted length tells the caller to pass it over.
    std::ofstream(path) << "one\r\n" << std::string(3 << 20, 'x') << "\ntwo\nlast";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::vector<std::string> lines;
    accesslog::LineReader reader(fd);
    EXPECT_TRUE(reader.each([&](std::string_view l) {
        lines.emplace_back(l);
        return true;
    }));
    ::close(fd);
    EXPECT_EQ((std::vector<std::string>{"one\r\n", "two\n", "last"}), lines);
    EXPECT_EQ(4u, accesslog::CountedLength("one\r\n"));
    EXPECT_EQ(3u, accesslog::CountedLength("one"));
}

}  // namespace
