// Tests only: switches the process to a named UTF-8 locale, building it with
// localedef into a private folder when the machine lacks it.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/testsupport/run.h"

namespace ascii::testing {

// "tr_TR" gives tr_TR.UTF-8; returns false when the locale cannot be had.
inline bool useLocale(const std::string& name) {
    std::string full = name + ".UTF-8";
    static std::string dir;
    // The C library remembers a locale it did not find: once the private
    // folder is in use, build there before asking.
    if (dir.empty()) {
        if (std::setlocale(LC_ALL, full.c_str())) return true;
        char tmpl[] = "/tmp/locales.XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
    }
    std::string target = dir + "/" + full;
    if (access(target.c_str(), F_OK) != 0 &&
        talvern::test::Run({"localedef", "-i", name, "-f", "UTF-8", target}, false).status != 0)
        return false;
    setenv("LOCPATH", dir.c_str(), 1);
    return std::setlocale(LC_ALL, full.c_str()) != nullptr;
}

// Puts the C locale back at the end of a scope.
struct LocaleGuard {
    ~LocaleGuard() { std::setlocale(LC_ALL, "C"); }
};

}  // namespace ascii::testing
