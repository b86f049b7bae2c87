// iConfig: changes the engine's running settings from a page and, with KEEP,
// writes them to the settings key. Each change is published as a new
// settings snapshot, so requests on other threads keep the texts they read.
#include <cstring>
#include <string>

#include "engine/core/core_handlers.h"
#include "engine/core/logs.h"
#include "engine/core/profile.h"
#include "engine/core/settings.h"
#include "engine/core/tag_args.h"

namespace vexil {
namespace {

enum class Kind { Truth, Number, Text };

// One setting: name is the directive looked up in the tag, valueName the name it is stored under,
// and apply converts the text and puts it into the settings. A row's index also ties it to its
// place in ConfigTag's values array and to an entry of kReadOrder, so moving a row means
// renumbering that list.
struct Directive {
    const char* name;
    const char* valueName;  // written with KEEP
    Kind kind;
    void (*apply)(EngineSettings&, const char* value);
};

bool Truth(const char* v) { return IsTrueSetting(v) != 0; }

// Zero becomes 128, and so does a number below the profile's floor when that floor is above 1.
// With a floor of 64, a value of 32 gives 128 while 100 is kept.
long AllocGranOf(const char* v) {
    long n = DecimalValue(v);
    long floor = Profile().minAllocGran;
    return n == 0 || (floor > 1 && n < floor) ? 128 : n;
}

// In the order the directives are applied.
const Directive kDirectives[] = {
    {"LOGHITS", "loghits", Kind::Truth, [](EngineSettings& s, const char* v) { s.logHits = Truth(v); }},
    {"MAXITERATION", "maxiteration", Kind::Number,
     [](EngineSettings& s, const char* v) { s.maxIteration = DecimalValue(v) ? DecimalValue(v) : 1000; }},
    {"ALLOCGRAN", "allocgran", Kind::Number,
     [](EngineSettings& s, const char* v) { s.allocGran = AllocGranOf(v); }},
    {"MAILFROM", "mailfrom", Kind::Text, [](EngineSettings& s, const char* v) { s.mailFrom = v; }},
    {"MAILHOST", "mailhost", Kind::Text, [](EngineSettings& s, const char* v) { s.mailHost = v; }},
    {"MAILHOST2", "mailhost2", Kind::Text, [](EngineSettings& s, const char* v) { s.mailHost2 = v; }},
    {"NOEXISTPAGE", "noexistpage", Kind::Text, [](EngineSettings& s, const char* v) { s.noExistPage = v; }},
    {"NOERRORPAGE", "noerrorpage", Kind::Text, [](EngineSettings& s, const char* v) { s.noErrorPage = v; }},
    {"SMTPPORT", "smtpport", Kind::Text, [](EngineSettings& s, const char* v) { s.smtpPort = v; }},
    {"POPPORT", "popport", Kind::Text, [](EngineSettings& s, const char* v) { s.popPort = v; }},
    {"FAXHOST", "faxhost", Kind::Text, [](EngineSettings& s, const char* v) { s.faxHost = v; }},
    {"FAXCOM", "faxcom", Kind::Text, [](EngineSettings& s, const char* v) { s.faxcom = v; }},
    {"FAXEXTRA", "faxextra", Kind::Text, [](EngineSettings& s, const char* v) { s.faxextra = v; }},
    {"DSN", "dsn", Kind::Text, [](EngineSettings& s, const char* v) { s.dsn = v; }},
    {"UID", "uid", Kind::Text, [](EngineSettings& s, const char* v) { s.uid = v; }},
    {"PWORD", "pword", Kind::Text, [](EngineSettings& s, const char* v) { s.pword = v; }},
    {"DSWAIT", "dswait", Kind::Number, [](EngineSettings& s, const char* v) { s.dsWait = DecimalValue(v); }},
    {"NUMSTMT", "numstmt", Kind::Text, [](EngineSettings& s, const char* v) { s.numStmt = v; }},
    {"TAGPEEK", "tagpeek", Kind::Number,
     [](EngineSettings& s, const char* v) { s.tagPeek = DecimalValue(v) < 8 ? 0 : DecimalValue(v); }},
    {"SINGLET", "singlet", Kind::Truth, [](EngineSettings& s, const char* v) { s.singleT = Truth(v); }},
    {"COLNUMBERS", "colnumbers", Kind::Truth,
     [](EngineSettings& s, const char* v) { s.colNumbers = Truth(v); }},
    {"FLUSHSTMT", "FlushStmt", Kind::Truth, [](EngineSettings& s, const char* v) { s.flushStmt = Truth(v); }},
    {"ERRORLOG", "ErrorLog", Kind::Truth, [](EngineSettings& s, const char* v) { s.errorLog = Truth(v); }},
    {"ERRORLOGPATH", "ErrorLogPath", Kind::Text,
     [](EngineSettings& s, const char* v) { s.errorLogPath = v; }},
    {"COOKIECASE", "CookieCase", Kind::Truth,
     [](EngineSettings& s, const char* v) { s.cookieCase = Truth(v); }},
    {"DLOG", "diaglog", Kind::Truth, [](EngineSettings& s, const char* v) { s.diaglog = Truth(v); }},
};
// A row added to kDirectives raises this count and needs its index in kReadOrder too. Without it
// the last element there would be 0, so LOGHITS would be read twice and the new directive never.
constexpr std::size_t kCount = sizeof kDirectives / sizeof kDirectives[0];

// The order the directives are read in, as indexes into kDirectives.
const std::size_t kReadOrder[kCount] = {25, 0,  1,  2,  5,  4,  3,  6,  7,  11, 12, 10, 9,
                                        8,  13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

// Default for each read, which tells an absent directive from one given as empty text. A page that
// writes this very text leaves the setting as it is.
constexpr const char kNotGiven[] = "iNot";

}  // namespace

// Reads all directives before applying the first one, so a value that fails to read returns 0 with
// the settings unchanged.
int ConfigTag(const char* text, Block* store, char** output, const char*, std::size_t*, std::size_t*) {
    ClearOutput(output);
    DiagLog("config start", true);
    DiagLog("config started", true);
    Attr keep;
    Attr values[kCount];
    DiagLog("config gds", true);
    if (!keep.Read(text, store, "KEEP", "false")) return 0;
    for (std::size_t i = 0; i < kCount; ++i) {
        // The value goes to its row's place whatever the reading order, so the second loop can
        // apply in table order. At i = 4 the row is 5, which reads MAILHOST2 before MAILHOST.
        std::size_t at = kReadOrder[i];
        if (!values[at].Read(text, store, kDirectives[at].name, kNotGiven)) return 0;
        // The number in the log counts reads, not rows: "config gds1" follows DLOG, which is row
        // 25.
        DiagLog(("config gds" + std::to_string(i + 1)).c_str(), true);
    }
    bool keeping = IsTrueSetting(keep.c_str()) != 0;
    for (std::size_t i = 0; i < kCount; ++i) {
        const char* value = values[i].c_str();
        if (std::strcmp(value, kNotGiven) == 0) continue;
        const Directive& d = kDirectives[i];
        // Each directive is an update of its own. If storing one fails below, that change and
        // those before it stay in force, and the directives after it are not applied.
        UpdateSettings([&](EngineSettings& s) { d.apply(s, value); });
        // Stores the text as read, not the converted value: an ALLOCGRAN of 0 runs as 128 but is
        // written as 0.
        if (keeping && !SetRegSetting(store, "", d.valueName, value)) return 0;
    }
    DiagLog("config exit", true);
    return 1;
}

}  // namespace vexil
