// Helpers of the image tests: temporary folders, running real decoders, and
// reading the PNM pictures they write.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testsupport/child.h"
#include "platform/testsupport/files.h"
#include "platform/testsupport/temp_dir.h"

namespace vexil::image::test {

// The shared temporary folder, its path as the field these tests read.
struct TempDir : talvern::test::TempDir {
    const std::string path = talvern::test::TempDir::path();
};

using talvern::test::ReadFile;

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Runs a program with an argv and gives what it wrote to standard output.
inline std::string Capture(const std::vector<std::string>& args, int* status = nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = talvern::test::StartChild(args, {}, fds[1]);
    ::close(fds[1]);
    std::string out;
    char buffer[65536];
    ssize_t n;
    while (pid > 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int st = -1;
    if (pid > 0) ::waitpid(pid, &st, 0);
    if (status) *status = st;
    return out;
}

// A binary PNM picture (P5 grey or P6 colour).
struct Pnm {
    int width = 0, height = 0, components = 0;
    std::vector<unsigned char> samples;
    bool ok() const { return components != 0; }
    unsigned char at(int x, int y, int c = 0) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * components + c];
    }
};

inline Pnm ParsePnm(const std::string& bytes) {
    Pnm p;
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    if (!in || (magic != "P5" && magic != "P6") || maxval != 255) return {};
    in.get();
    std::size_t comps = magic == "P5" ? 1 : 3;
    std::size_t size = static_cast<std::size_t>(p.width) * p.height * comps;
    p.samples.resize(size);
    in.read(reinterpret_cast<char*>(p.samples.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in.gcount()) != size) return {};
    p.components = static_cast<int>(comps);
    return p;
}

inline Pnm Djpeg(const std::string& path) { return ParsePnm(Capture({"djpeg", "-pnm", path})); }

inline std::string FileType(const std::string& path) { return Capture({"file", "-b", path}); }

inline int OpenDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// A colour PPM of one colour, for cjpeg.
inline std::string FlatPpm(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int i = 0; i < w * h; ++i) {
        s += static_cast<char>(r);
        s += static_cast<char>(g);
        s += static_cast<char>(b);
    }
    return s;
}

// A colour PPM with busy content, so that its JPEG has a long scan.
inline std::string NoisyPpm(int w, int h) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    unsigned v = 12345;
    for (int i = 0; i < w * h * 3; ++i) {
        v = v * 1103515245u + 12345u;
        s += static_cast<char>((v >> 16) & 0xFF);
    }
    return s;
}

}  // namespace vexil::image::test
