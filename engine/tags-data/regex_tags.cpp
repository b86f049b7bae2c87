// The regular-expression tags: where a pattern first matches, replacing the
// matches, and listing them with their positions.
#include <regex.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/block.h"
#include "engine/core/budget.h"
#include "engine/core/lists.h"
#include "engine/core/logs.h"
#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "engine/tags-data/posix_regex.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// Searches a tag's SRC text with a POSIX pattern and gives the first match's position, the text
// with its matches replaced, or lists of the matches. Each handler fills a Start with the
// attributes, refuses empty ones, compiles the pattern and then searches, once for the position or
// through Collect for the other two. Settings bound the pattern's length and the matching steps,
// while the request's remaining memory bounds the results.
constexpr std::uint32_t kDefaultMatchLimit = 10000000;
constexpr std::uint32_t kDefaultPatternLimit = 1024;

// A number setting of these tags, read again whenever the settings are re-read.
struct NumberSetting {
    // A setting's number, kept between requests and shared by them, hence the lock. A value of 0
    // means it was not read yet.
    NumberSetting(SettingId setting, std::uint32_t whenUnset) : id(setting), fallback(whenUnset) {}
    SettingId id;
    std::uint32_t fallback;
    std::mutex lock;
    // Holding the settings object, not just its address, keeps that address from being reused by a
    // newer object, so comparing pointers reliably shows a change.
    std::shared_ptr<const EngineSettings> seen;
    std::uint32_t value = 0;

    std::uint32_t Read(Block* store) {
        std::shared_ptr<const EngineSettings> now = CurrentSettings();
        std::lock_guard<std::mutex> hold(lock);
        if (now != seen || !value) {
            char* text = nullptr;
            long read = 0;
            if (GetRegSetting(store, id, &text)) read = Number(text);
            MemFree(text);
            // Zero, negative or unreadable settings give the fallback, and large ones are capped:
            // 5000000000 becomes 4294967295. With non-zero fallbacks the result is never 0.
            value = read < 1                               ? fallback
                    : read > static_cast<long>(UINT32_MAX) ? UINT32_MAX
                                                           : static_cast<std::uint32_t>(read);
            seen = now;
        }
        return value;
    }
};

std::uint32_t MatchLimit(Block* store) {
    static NumberSetting setting{SettingId::RegexMatchLimit, kDefaultMatchLimit};
    return setting.Read(store);
}

// The POSIX compiler's memory grows with the square of some patterns' length.
std::uint32_t PatternLimit(Block* store) {
    static NumberSetting setting{SettingId::RegexPatternLimit, kDefaultPatternLimit};
    return setting.Read(store);
}

struct Flags {
    int compile = 0;
    int execute = 0;
};

// Letters count in either case and any order; repeats and unknown ones do nothing. "Ei" gives
// REG_EXTENDED with REG_ICASE. Only b and d act on the search; the others act on the compiling.
Flags ReadFlags(const char* letters) {
    Flags f;
    for (const char* p = letters; *p; ++p) switch (ascii::lower(*p)) {
            case 'i':
                f.compile |= REG_ICASE;
                break;
            case 'e':
                f.compile |= REG_EXTENDED;
                break;
            case 'n':
                f.compile |= REG_NEWLINE;
                break;
            case 's':
                f.compile |= REG_NOSUB;
                break;
            case 'b':
                f.execute |= REG_NOTBOL;
                break;
            case 'd':
                f.execute |= REG_NOTEOL;
                break;
            default:
                break;
        }
    return f;
}

// Maps glibc's codes 3 to 16 to engine errors in steps of ten: REG_ECOLLATE, 3, gives 4010 and
// REG_ERPAREN, 16, gives 4140. The rest, REG_BADPAT among them, give 4000.
int CompileError(int code) { return code >= REG_ECOLLATE && code <= REG_ERPAREN ? 3980 + code * 10 : 4000; }

// The attributes and compiled pattern every regex tag starts from.
struct Start {
    Attr src, regex, flagText;
    Flags flags;
    PosixRegex compiled;

    // Kept apart from Compile so that handlers can refuse empty attributes with error 710 in
    // between.
    int Read(const char* text, Block* store) {
        if (!src.Read(text, store, "SRC", "") || !regex.Read(text, store, "REGEX", "") ||
            !flagText.Read(text, store, "FLAGS", ""))
            return 0;
        return 1;
    }
    int Compile(Block* store) {
        // Must come before the compiling, whose memory it guards. 4130 is also what CompileError
        // gives for REG_ESIZE, so both kinds of oversized pattern report alike.
        if (regex.size() > PatternLimit(store)) return Fail(store, 4130);
        flags = ReadFlags(flagText.c_str());
        int code = compiled.Compile(regex.c_str(), flags.compile, MatchLimit(store));
        if (code) {
            DiagLog("regcomp refused the pattern", true);
            return Fail(store, CompileError(code));
        }
        return 1;
    }
    // With the s flag a search tells only whether there is a match, so offsets must not be used.
    bool NoPositions() const { return flags.compile & REG_NOSUB; }
};

// A search that ran out of its bound counts as a pattern that cannot be used.
int SearchFailed(Block* store) {
    // Reached for kLimit and kFailed alike; the page sees the same error as for a bad pattern.
    DiagLog("regular-expression search stopped at its limit", true);
    return Fail(store, 4000);
}

// The matches of the search loop, offsets from the start of SRC.
int Collect(Block* store, Start& s, long max, std::vector<PosixMatch>* matches) {
    // Without offsets there is nothing to collect: replacing then returns SRC unchanged and
    // listing gives empty lists.
    if (s.NoPositions()) return 1;
    const char* src = s.src.c_str();
    const std::size_t length = s.src.size();
    std::size_t offset = 0;
    while (static_cast<long>(matches->size()) < max && offset <= length) {
        PosixMatch m;
        // Each search takes the rest of SRC as a text of its own, so ^ can match again after each
        // match: "^a" on "aaa" matches three times, unless the b flag is set.
        PosixRegex::Result r = s.compiled.Search(src + offset, length - offset, s.flags.execute, &m);
        if (r == PosixRegex::kNoMatch) break;
        if (r != PosixRegex::kMatch) return SearchFailed(store);
        // An empty match here would not move offset, and the loop would repeat it up to max. So
        // "x*" on "abx" collects nothing.
        if (m.end == 0) break;  // empty where the search started
        // A match as short as a byte: the list could outgrow the text many
        // times, outside the engine's blocks.
        if ((matches->size() + 1) * sizeof(PosixMatch) > RequestMemoryLeft() / 2) return Fail(store, 110);
        // Offsets are relative to the search's start. For "bc" in "abcabc" the second search
        // begins at 3 and finds 1 to 3, stored as 4 to 6.
        matches->push_back({m.start + offset, m.end + offset});
        offset += m.end;
    }
    return 1;
}

}  // namespace

VEXIL_DATA_HANDLER(RegexFindTag) {
    ClearOutput(output);
    Start s;
    if (!s.Read(text, store)) return 0;
    if (s.src.empty() || s.regex.empty()) return Fail(store, 710);
    if (!s.Compile(store)) return 0;
    PosixMatch m;
    PosixRegex::Result r = s.compiled.Search(s.src.c_str(), s.src.size(), s.flags.execute, &m);
    if (r != PosixRegex::kMatch && r != PosixRegex::kNoMatch) return SearchFailed(store);
    // Positions count from 1, leaving 0 for no match: "b" in "abc" gives 2. With the s flag a
    // match gives 1 wherever it lies.
    long position = r == PosixRegex::kNoMatch ? 0 : s.NoPositions() ? 1 : static_cast<long>(m.start) + 1;
    return SetOutput(store, output, std::to_string(position));
}

// NEWTEXT goes in as it stands, with no references to parts of the match. MAX limits how many
// matches are replaced, 100 by default.
VEXIL_DATA_HANDLER(RegexReplaceTag) {
    ClearOutput(output);
    Start s;
    Attr newText, max;
    if (!s.Read(text, store) || !newText.Read(text, store, "NEWTEXT", "") ||
        !max.Read(text, store, "MAX", "100"))
        return 0;
    if (s.src.empty() || s.regex.empty()) return Fail(store, 710);
    if (!s.Compile(store)) return 0;
    std::vector<PosixMatch> matches;
    if (!Collect(store, s, Number(max.c_str()), &matches)) return 0;
    std::string_view src = s.src.view();
    std::size_t size = src.size();
    for (const PosixMatch& m : matches) {
        // The difference may wrap below zero, but the unsigned sum comes out right. Replacing both
        // "bc" in "abcabc" by "X" takes size from 6 to 5 to 4, the length of "aXaX".
        size += newText.size() - (m.end - m.start);
        if (size > RequestMemoryLeft() / 2) return Fail(store, 110);
    }
    std::string out;
    out.reserve(size);
    std::size_t done = 0;
    for (const PosixMatch& m : matches) {
        // Collect gives the matches in order and without overlap, so one pass copies the gap
        // before each, then NEWTEXT, and goes on from the match's end.
        out.append(src.substr(done, m.start - done));
        out.append(newText.view());
        done = m.end;
    }
    out.append(src.substr(done));
    return SetOutput(store, output, out);
}

// LISTNAME is required, while STARTLIST and ENDLIST are optional; a list that was not asked for
// keeps a null record, which the later steps test.
VEXIL_DATA_HANDLER(RegexListTag) {
    ClearOutput(output);
    Start s;
    Attr startList, endList, listName, max;
    if (!s.Read(text, store) || !startList.Read(text, store, "STARTLIST", "") ||
        !endList.Read(text, store, "ENDLIST", "") || !listName.Read(text, store, "LISTNAME", "") ||
        !max.Read(text, store, "MAX", "100"))
        return 0;
    if (s.src.empty() || s.regex.empty() || listName.empty()) return Fail(store, 710);
    if (!s.Compile(store)) return 0;
    std::vector<PosixMatch> matches;
    if (!Collect(store, s, Number(max.c_str()), &matches)) return 0;

    // Frees the records on each way out, the early returns included.
    struct OwnedList {
        Block* store;
        char* record = nullptr;
        ~OwnedList() { ListFree(store, &record); }
    } starts{store}, ends{store}, items{store};
    if ((!startList.empty() && !ListCreate(store, &starts.record, startList.c_str())) ||
        (!endList.empty() && !ListCreate(store, &ends.record, endList.c_str())) ||
        !ListCreate(store, &items.record, listName.c_str()))
        return 0;
    std::string_view src = s.src.view();
    for (const PosixMatch& m : matches) {
        // These offsets count from 0 and the end is one past the match, unlike RegexFindTag's
        // position: "bc" in "abcabc" lists starts 1 and 4, ends 3 and 6.
        if (starts.record && !ListInsert(store, &starts.record, std::to_string(m.start).c_str(),
                                         ListCount(store, starts.record) + 1))
            return 0;
        if (ends.record && !ListInsert(store, &ends.record, std::to_string(m.end).c_str(),
                                       ListCount(store, ends.record) + 1))
            return 0;
        std::string item(src.substr(m.start, m.end - m.start));
        if (!ListInsert(store, &items.record, item.c_str(), ListCount(store, items.record) + 1)) return 0;
    }
    // The named lists are set only after each match has been added, so a failure in the loop sets
    // none of them here.
    if (!block_revise_list(store, listName.c_str(), items.record) ||
        (starts.record && !block_revise_list(store, startList.c_str(), starts.record)) ||
        (ends.record && !block_revise_list(store, endList.c_str(), ends.record)))
        return Fail(store, 110);
    return 1;
}

}  // namespace vexil::data
