// A hermetic ODBC world for the database tag tests: the driver manager reads
// its ini files from one folder of this test process, whose datasource
// "shop" is an SQLite file the tests fill with the sqlite3 tool.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/core/odbc_env.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/tests/support.h"
#include "engine/tags-data/odbc_core.h"
#include "engine/tags-data/register.h"
#include "engine/tags-data/tests/tag_support.h"
#include "platform/testsupport/run.h"
#include "platform/testsupport/temp_dir.h"

namespace vexil::data::test {

inline const char* kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// The folder lives as long as the process: the driver manager may keep what
// it read of the ini files.
inline const std::string& OdbcFolder() {
    static const std::string& path = []() -> const std::string& {
        auto& d = talvern::test::ProcessTempDir<vexil::test::TempDir>();
        std::ofstream(d.file("odbcinst.ini"))
            << "[ODBC]\nDontDLClose=1\n\n[SQLite3]\nDriver=" << kSqliteDriver << "\nDontDLClose=1\n";
        std::ofstream(d.file("odbc.ini"))
            << "[shop]\nDriver=SQLite3\nDescription=test shop\nDatabase=" << d.file("shop.db")
            << "\nTimeout=2000\n";
        std::ofstream(d.file("user.ini")) << "";
        ::setenv("ODBCSYSINI", d.path.c_str(), 1);
        ::setenv("ODBCINI", d.file("user.ini").c_str(), 1);
        // Kept mapped, so that leak reports can name what the driver holds.
        ::dlopen(kSqliteDriver, RTLD_NOW | RTLD_NODELETE);
        ::dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_NODELETE);
        std::atexit(OdbcEnvironmentEnd);
        return d.path;
    }();
    return path;
}

inline std::string ShopFile() { return OdbcFolder() + "/shop.db"; }

// Runs SQL on the shop file with the sqlite3 tool; its output.
inline std::string Sqlite(const std::string& sql) {
    std::string out = talvern::test::Run({"sqlite3", "-batch", ShopFile(), sql}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class OdbcTest : public TagTest {
protected:
    void SetUp() override {
        OdbcFolder();
        static bool tags = [] {
            SetPassThroughHandler(PassThroughHandler);
            InitTagTable();
            InstallCoreHandlers();
            RegisterDataTags();
            RegisterBuildTags();
            return true;
        }();
        (void)tags;
        Sqlite(
            "drop table if exists t; create table t(id integer primary key, name text, note text);"
            "insert into t(name) values ('a'),('b'),('c'),('d'),('e');");
    }
    // Runs a handler with a page, the position starting at `at`.
    TagResult RunPage(TagHandler handler, const std::string& tag, const std::string& page,
                      std::size_t* at = nullptr) {
        char* output = nullptr;
        std::size_t pagePos = at ? *at : 0, outputPos = 0;
        block_delete(store, "i_error");
        int ok = handler(tag.c_str(), store, &output, page.c_str(), &pagePos, &outputPos);
        if (at) *at = pagePos;
        TagResult r{ok, output ? output : "", block_find(store, "i_error")};
        MemFree(output);
        return r;
    }
    std::string Var(const char* name) { return block_find(store, name); }
};

}  // namespace vexil::data::test
