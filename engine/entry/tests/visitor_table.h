// The visitor's-value table shared by the engines' tests: three tags that
// each leave a mark of their own when they run (a number in what the page
// sees, a row in a table, a file beside the page), the attribute names the
// engine's handlers read, and the pages that put a value in all of them.
#pragma once

#include "engine/core/tags.h"
#include "engine/tags-data/tests/odbc_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vexil {

inline constexpr const char* kMath = "<iMath A=4242 B=1 O=+>";
inline constexpr const char* kMathRan = "4243";
inline constexpr const char* kInsert = "<vexil DBNAME=shop SQL=\"insert into hits(what) values ('ran')\">";
inline constexpr const char* kWrite = "<iFile NAME=pwn.vx OP=WRITE DATA=ran>";

// The marks a run of the value's tags would have left, each taken away once
// seen; the table's only when asked, as a tool that reads it is a process
// of its own.
inline std::string Marks(const std::string& seen, bool table, const std::filesystem::path& written) {
    std::string marks;
    if (seen.find(kMathRan) != std::string::npos) marks += " iMath";
    if (table && data::test::Sqlite("select count(*) from hits") != "0") {
        marks += " vexil";
        data::test::Sqlite("delete from hits");
    }
    if (std::filesystem::exists(written)) marks += " iFile";
    std::filesystem::remove(written);
    return marks;
}

// Every attribute name a handler of the engine reads, as its source names it.
inline std::set<std::string> AttributeNames(const std::string& sourceRoot) {
    std::set<std::string> names;
    const std::regex reader(
        R"(([Rr]ead\w*|Attribute|ReadTemplate|GetDirective\w*|Required|ReadEither|HasDirective)\()");
    const std::regex literal("\"([A-Z][A-Z0-9_]{0,30})\"");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sourceRoot)) {
        const std::string path = entry.path().string();
        if (entry.path().extension() != ".cpp" || path.find("/tests/") != std::string::npos) continue;
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (!std::regex_search(line, reader)) continue;
            for (std::sregex_iterator m(line.begin(), line.end(), literal), end; m != end; ++m)
                names.insert((*m)[1]);
        }
    }
    return names;
}

// Where the attribute names a peer: it stays on loopback, never a name to look up.
inline bool NamesAPeer(const std::string& name) {
    static const std::set<std::string> peers = {"HOST", "SECHOST",  "SERVER", "PROXY",
                                                "URL",  "MAILHOST", "IP"};
    return peers.count(name) != 0;
}

// The pages that give a tag the visitor's value v in every attribute, one
// page for each way a page writes an attribute, and v once more in the
// tag's body. (Written plain, a value with blanks in it is read up to its
// first blank, and the rest stands as further attributes of the tag.)
inline std::vector<std::string> ValuePages(const std::string& tag, const std::set<std::string>& names) {
    static const char* const forms[] = {"=\":v\"", "=':v'", "=`:v`", "==\":v\"", "==':v'", "==`:v`"};
    std::vector<std::string> pages;
    for (const char* form : forms) {
        std::string page = "<" + tag;
        for (const std::string& name : names)
            page += " " + name + (NamesAPeer(name) ? std::string("=127.0.0.1") : std::string(form));
        page += ">:v</" + tag + ">";
        pages.push_back(page);
    }
    return pages;
}

// Every tag of the engine's table that has a handler, run on each of its
// ValuePages with the visitor's value: `run(page, value)` gives what the page
// let the visitor see, `marks(seen, table)` what the value's tags left. How
// many tags were run.
template <class Run, class Marks>
int ExpectNoTagRunsTheValue(const std::set<std::string>& names, Run run, Marks marks) {
    const std::string value = std::string(kMath) + kInsert + kWrite;
    int tags = 0;
    for (int k = 0; k < TagCount(); ++k) {
        const std::string tag = TagTable()[k].name;
        if (tag.empty() || tag[0] == '/' || !TagTable()[k].index) continue;
        ++tags;
        int form = 0;
        for (const std::string& page : ValuePages(tag, names))
            EXPECT_EQ(marks(run(page, value), false), "") << tag << " form " << form++;
        // The table once a tag: the tool that reads it is a process of its own.
        EXPECT_EQ(marks("", true), "") << tag;
    }
    return tags;
}

}  // namespace vexil
