#include "logs.h"

#include <dlfcn.h>
#include <sys/utsname.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "profile.h"
#include "settings.h"
#include "system.h"

namespace vexil {
namespace {

// Only the diagnostic log is serialised; boot and error log records are each
// one append.
std::mutex g_diagLock;

std::mutex g_bootPathLock;
std::string g_bootPathOverride;

unsigned long StackMark() {
    volatile int mark = 0;
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&mark));
}

bool AppendRecord(const std::string& path, const std::string& record) {
    if (path.empty()) return false;
    std::FILE* file = std::fopen(path.c_str(), "abe");
    if (!file) return false;
    bool ok = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

std::string Prefix(bool stackMark) {
    char prefix[64];
    if (stackMark)
        std::snprintf(prefix, sizeof prefix, "(%lu @ %lu)", ThreadId(), StackMark());
    else
        std::snprintf(prefix, sizeof prefix, "(%lu)", ThreadId());
    return prefix;
}

std::string Record(bool stackMark, const char* text, bool lineEnd) {
    std::string record = Prefix(stackMark);
    record += text ? text : "(NULL)";
    if (lineEnd) record += "\r\n";
    return record;
}

std::string StampRecord() {
    char when[128];
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    std::size_t n = std::strftime(when, sizeof when, "- %x %X -", &local);
    when[n] = '\0';
    return Prefix(false) + when;
}

int WriteDiag(bool stackMark, const char* text, bool lineEnd) {
    if (!DiagLogOn()) return 1;
    if (!text || !*text) return 0;
    auto settings = CurrentSettings();
    std::string record = Record(stackMark, text, lineEnd);
    std::lock_guard lock(g_diagLock);
    return AppendRecord(settings->diaglogpath, record) ? 1 : 0;
}

std::string ErrorLogPath() { return CurrentSettings()->errorLogPath; }

}  // namespace

int DiagLogWrite(const char* text, bool lineEnd) { return WriteDiag(true, text, lineEnd); }
int DiagLogPlain(const char* text, bool lineEnd) { return WriteDiag(false, text, lineEnd); }

std::string ModulePathOf(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

std::string BootLogPath() {
    {
        std::lock_guard lock(g_bootPathLock);
        if (!g_bootPathOverride.empty()) return g_bootPathOverride;
    }
    std::string path = ModulePathOf(reinterpret_cast<const void*>(&BootLogPath));
    return path.empty() ? std::string() : BootLogPathFor(path);
}

std::string BootLogPathFor(const std::string& modulePath) {
    std::string path = modulePath;
    std::size_t slash = path.rfind('/');
    std::size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot);
    return path + ".log";
}

void SetBootLogPath(const std::string& path) {
    std::lock_guard lock(g_bootPathLock);
    g_bootPathOverride = path;
}

int OpenBootLog() {
    std::string path = BootLogPath();
    if (path.empty()) return 0;
    const BuildProfile& profile = Profile();
    struct utsname system {};
    int major = 0, minor = 0, build = 0;
    if (::uname(&system) == 0) std::sscanf(system.release, "%d.%d.%d", &major, &minor, &build);
    char platform[96];
    std::snprintf(platform, sizeof platform, "Windows NT Version %d.%d Build %d", major, minor, build);
    std::string header = std::string(profile.bootVendorLine) + "\r\n" + profile.bootVersionLine +
                         "\r\n\r\n" + profile.bootStampLabel + profile.buildStamp + "\r\n" +
                         "OS Platform = " + platform + "\r\n\r\n";
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) return 0;
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    ok = std::fclose(file) == 0 && ok;
    return ok ? 1 : 0;
}

int BootLog(const char* text, bool lineEnd) {
    return AppendRecord(BootLogPath(), Record(false, text, lineEnd)) ? 1 : 0;
}

int BootLogStamp() { return AppendRecord(BootLogPath(), StampRecord()) ? 1 : 0; }

int ErrorLogLine(const char* text, bool lineEnd) {
    return AppendRecord(ErrorLogPath(), Record(true, text, lineEnd)) ? 1 : 0;
}

int ErrorLogNumber(long number, bool lineEnd) {
    std::string digits = std::to_string(number);
    return AppendRecord(ErrorLogPath(), Record(false, digits.c_str(), lineEnd)) ? 1 : 0;
}

int ErrorLogStamp() { return AppendRecord(ErrorLogPath(), StampRecord()) ? 1 : 0; }

}  // namespace vexil
