// Times the statistics tool's scanner over one access log: the whole pass,
// the texts and the sorted host list, as the tool does before its window opens.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "logstats/core/scanner.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LOGFILE\n", argv[0]);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    morvat::Scanner scanner("", "", morvat::LocalNow());
    morvat::ScanLogFile(fd, scanner, nullptr);
    ::close(fd);
    scanner.finish();
    const std::size_t rows = morvat::SortedHosts(scanner.hosts()).size();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("lines %d served %s hosts %zu seconds %.3f\n", scanner.acceptedLines(),
                scanner.texts().totalServed.c_str(), rows, s);
    return 0;
}
