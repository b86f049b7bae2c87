// Request and global variables, cookies, server variables and the store dump.
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/errors.h"
#include "engine/core/globals.h"
#include "engine/core/heads.h"
#include "engine/core/memory.h"
#include "engine/core/services.h"
#include "engine/core/settings.h"
#include "engine/core/srvvars.h"
#include "engine/tags-data/common.h"
#include "engine/tags-data/handlers.h"
#include "platform/text/ascii.h"

namespace vexil::data {
namespace {

// The bytes the global store holds, but for the variable `except`.
std::size_t GlobalBytes(const char* except) {
    // The caller must hold the global lock, because this walks the live list. Each variable counts
    // as its name, its value and two more bytes, the same sum SetGlobal uses for the new one. The
    // variable about to be replaced is left out so that its old value does not count against the
    // new one.
    std::size_t total = 0;
    Block* cursor = GlobalVars;
    char* name = nullptr;
    char* value = nullptr;
    while (block_next(&cursor, &name, &value))
        if (name && !ascii::equalsNoCase(name, except))
            total += std::strlen(name) + (value ? std::strlen(value) : 0) + 2;
    return total;
}

// Sets one global variable under the writer side of the global lock. The
// store outlives every request, so it has a cap of its own.
int SetGlobal(Block* store, const char* name, const char* value) {
    // Without a global store there is nothing to write to, and the tag fails as it does when the
    // store is full.
    if (!GlobalVars) return Fail(store, 110);
    long long cap = CurrentSettings()->globalMemory;
    WriteLock(GlobalVarsLock);
    // A cap of zero or less means no limit, and testing that first keeps a negative cap from being
    // cast to a huge unsigned number. With a cap of 20 and ab=cde stored (2 + 3 + 2 = 7),
    // x=12345678 needs 1 + 8 + 2 = 11 and fits at 18. The sum and the write share one hold of the
    // write lock, so two requests cannot both claim the same free space.
    bool fits = cap <= 0 || GlobalBytes(name) + std::strlen(name) + std::strlen(value ? value : "") + 2 <=
                                static_cast<unsigned long long>(cap);
    int ok = fits && block_revise(GlobalVars, name, value);
    WriteUnlock(GlobalVarsLock);
    return ok ? 1 : Fail(store, 110);
}

int SetLocal(Block* store, const char* name, const char* value) {
    return block_revise(store, name, value) ? 1 : Fail(store, 110);
}

// Every NAME=value pair of the tag text, first to last, through `set`.
template <class Set>
int EachPair(const char* text, Block* store, Set set) {
    // Pairs are numbered from 1 until GetDirectiveY reports the end. A failure stops the walk, but
    // pairs already set stay set.
    for (int n = 1;; ++n) {
        char* name = nullptr;
        char* value = nullptr;
        int end = 1;
        int ok = GetDirectiveY(text, store, n, &name, &value, &end);
        if (ok && !end) ok = set(name, value);
        // Both strings are released before the result is looked at, so the failure and end paths
        // do not leak them.
        MemFree(name);
        MemFree(value);
        if (!ok) return 0;
        if (end) return 1;
    }
}

}  // namespace

// Sets one variable from NAME and VALUE, optionally evaluated and quoted, in the session, global
// or request store. Every directive is read and the name checked before anything is written.
VEXIL_DATA_HANDLER(EqTag) {
    ClearOutput(output);
    Attr name, value, eval, global, quote, cookie, lasts, session;
    if (!name.Read(text, store, "NAME", "")) return 0;
    if (name.empty()) return Fail(store, 710);
    // QUOTES is a second spelling, looked at only while QUOTE reads false, so a QUOTE with another
    // value wins.
    if (!value.Read(text, store, "VALUE", "") || !eval.Read(text, store, "EVAL", "false") ||
        !global.Read(text, store, "GLOBAL", "false") || !quote.Read(text, store, "QUOTE", "false") ||
        (quote.view() == "false" && !quote.Read(text, store, "QUOTES", "false")) ||
        !cookie.Read(text, store, "COOKIE", "false") || !lasts.Read(text, store, "LASTS", "false") ||
        !session.Read(text, store, "SESSION", "false"))
        return 0;
    if (!CheckVarName(store, name.c_str())) return 0;
    std::string result = value.c_str();
    if (IsTrue(eval.c_str())) {
        // Resolved once, from the value as the page wrote it: a visitor's
        // value in it stays text.
        char* written = nullptr;
        int page = 0;
        // VALUE is read again here in its unresolved form, and the page value filled in by this
        // call is handed on to the resolver with it.
        int read = GetDirectiveTemplate(text, store, "VALUE", &written, "", &page);
        char* resolved = nullptr;
        int ok = read && ResolveDirectiveTemplate(store, written ? written : "", page, &resolved);
        // The raw text is freed whether or not resolving worked; result is a separate copy.
        MemFree(written);
        if (ok) result = resolved ? resolved : "";
        MemFree(resolved);
        if (!ok) return 0;
    }
    // The quotes go on after evaluation, so they enclose the final text and are not part of what
    // is resolved.
    if (IsTrue(quote.c_str())) result = '"' + result + '"';
    int ok;
    // SESSION is tested first, so it wins when GLOBAL is also true.
    if (IsTrue(session.c_str()))
        ok = SetSessionVar(store, name.c_str(), result.c_str());
    else if (IsTrue(global.c_str()))
        ok = SetGlobal(store, name.c_str(), result.c_str());
    else
        ok = SetLocal(store, name.c_str(), result.c_str());
    // The variable is marked persistent only once it has been stored.
    if (ok && IsTrue(cookie.c_str())) ok = AddPersistVar(store, name.c_str());
    return ok;
}

// Writes each pair of the tag text to the request's own store.
VEXIL_DATA_HANDLER(SetTag) {
    ClearOutput(output);
    return EachPair(text, store,
                    [&](const char* name, const char* value) { return SetLocal(store, name, value); });
}

// Works as SetTag does but on the global store, taking the lock and checking the cap separately
// for each pair. Other requests may see some of the pairs before the rest.
VEXIL_DATA_HANDLER(AssignTag) {
    ClearOutput(output);
    return EachPair(text, store,
                    [&](const char* name, const char* value) { return SetGlobal(store, name, value); });
}

// Gives a variable a value only if it does not exist yet.
VEXIL_DATA_HANDLER(DefaultTag) {
    ClearOutput(output);
    Attr name, value;
    if (!name.Read(text, store, "NAME", "") || !value.Read(text, store, "VALUE", "")) return 0;
    if (name.empty()) return Fail(store, 710);
    // This comes before the check on VALUE, so an empty default is an error only when it would be
    // needed.
    if (IsBlock(store, name.c_str())) return 1;
    if (value.empty()) return Fail(store, 780);
    return SetLocal(store, name.c_str(), value.c_str());
}

VEXIL_DATA_HANDLER(IsDefTag) {
    ClearOutput(output);
    Attr var, eval, global;
    if (!var.Read(text, store, "VAR", "") || !eval.Read(text, store, "EVAL", "false") ||
        !global.Read(text, store, "GLOBAL", "false"))
        return 0;
    if (var.empty()) return Fail(store, 710);
    if (!CheckVarName(store, var.c_str())) return 0;
    std::string name = var.c_str();
    // With EVAL on, VAR may hold colon references, and the name to look up is what they resolve
    // to.
    if (IsTrue(eval.c_str())) {
        char* expanded = nullptr;
        int ok = ResolveColons(store, var.c_str(), &expanded);
        if (ok) name = expanded ? expanded : "";
        MemFree(expanded);
        if (!ok) return 0;
    }
    auto startsWith = [&](std::string_view prefix) {
        return name.size() >= prefix.size() &&
               ascii::equalsNoCase(std::string_view(name).substr(0, prefix.size()), prefix);
    };
    // Built-in names are always defined; query columns are not built in.
    bool defined = IsBlock(store, name.c_str()) || (startsWith("i_") && !startsWith("i_sql"));
    // Globals are consulted only on request and only if the local test failed, so the lock is not
    // taken needlessly.
    if (!defined && IsTrue(global.c_str()) && GlobalVars) {
        ReadLock(GlobalVarsLock);
        defined = IsBlock(GlobalVars, name.c_str());
        ReadUnlock(GlobalVarsLock);
    }
    // A variable holding nothing but its own reference counts as undefined.
    if (defined && ascii::equalsNoCase(block_find(store, name.c_str()), ":" + name)) defined = false;
    return SetOutput(store, output, defined ? "true" : "false");
}

// Removes each listed word from both the request store and the global store. The write lock is
// held for one deletion at a time, and words handled before a failure stay deleted.
VEXIL_DATA_HANDLER(UndefineTag) {
    ClearOutput(output);
    for (int n = 1;; ++n) {
        char* word = nullptr;
        int end = 1;
        int ok = GetDirectiveX(text, store, n, &word, &end);
        if (ok && !end && word && *word) {
            block_delete(store, word);
            if (GlobalVars) {
                WriteLock(GlobalVarsLock);
                block_delete(GlobalVars, word);
                WriteUnlock(GlobalVarsLock);
            }
        }
        MemFree(word);
        if (!ok) return 0;
        if (end) return 1;
    }
}

// Removes request variables by prefix; unlike UndefineTag it leaves the global store alone. An
// empty prefix is refused with 710 before it reaches the delete.
VEXIL_DATA_HANDLER(UndefineSetTag) {
    ClearOutput(output);
    Attr prefix;
    if (!prefix.Read(text, store, "PREFIX", "")) return 0;
    if (prefix.empty()) return Fail(store, 710);
    block_delete_prefix(store, prefix.c_str());
    return 1;
}

namespace {

// "%a, %d-%b-%Y %H:%M:%S GMT" with the English names, whatever the locale.
// An expiry past what time_t holds is as far as it goes: the far future, or
// the epoch for a hugely negative age (already expired).
std::time_t ExpiryFromNow(std::time_t seconds) {
    std::time_t when;
    // The builtin reports overflow without performing a signed overflow, which would be undefined
    // behaviour. The sign of seconds then tells which end was passed.
    if (__builtin_add_overflow(std::time(nullptr), seconds, &when))
        return seconds > 0 ? std::numeric_limits<std::time_t>::max() : 0;
    return when;
}

// Formats a time in GMT, so 0 gives "Thu, 01-Jan-1970 00:00:00 GMT".
std::string CookieDate(std::time_t when) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // gmtime_r fails when the year does not fit in an int, as happens with the largest 64-bit time
    // that ExpiryFromNow can return. The fixed far date stands in for it.
    if (!::gmtime_r(&when, &tm)) return "Fri, 31-Dec-9999 23:59:59 GMT";
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d-%s-%04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

}  // namespace

// Builds one Set-Cookie header from the tag and also sets the variable in the request store, so
// the rest of the page can read the value before the browser sends it back.
VEXIL_DATA_HANDLER(CookieTag) {
    ClearOutput(output);
    Attr name, value, expires, secure, discard;
    if (!name.Read(text, store, "NAME", "")) return 0;
    if (name.empty()) return Fail(store, 710);
    if (!value.Read(text, store, "VALUE", "") || !expires.Read(text, store, "Expires", "15552000") ||
        !secure.Read(text, store, "SECURE", "false") || !discard.Read(text, store, "DISCARD", ""))
        return 0;
    std::string cookieName = name.c_str();
    // Without the cookieCase setting the name is lowered for both the header and the request
    // variable, so the two agree.
    if (!CurrentSettings()->cookieCase)
        for (char& c : cookieName) c = ascii::lower(c);
    // The visitor's text never adds an attribute: escaped as persistent variables' cookies are.
    std::string shownName = CookieText(cookieName);
    // An equals sign left in the name would end it early for the browser, so a=b is sent as a%3Db.
    // The replacement contains no equals sign, so the loop ends.
    for (std::size_t at; (at = shownName.find('=')) != std::string::npos;) shownName.replace(at, 1, "%3D");
    std::string line = "Set-Cookie: " + shownName + "=" + CookieText(value.view());
    // An explicitly empty Expires leaves out both Max-Age and expires, which makes it a session
    // cookie. Left out, it defaults to 15552000 seconds, or 180 days.
    if (!expires.empty()) {
        bool now = ascii::equalsNoCase(expires.view(), "NOW"),
             never = ascii::equalsNoCase(expires.view(), "NEVER");
        line += "; Max-Age=" + (now     ? std::string("0")
                                : never ? std::string("8589934590")
                                        : std::to_string(static_cast<long long>(Number(expires.c_str()))));
        line += "; expires=";
        line += never ? std::string("Fri, 31-Dec-9999 23:59:59 GMT")
                      : CookieDate(ExpiryFromNow(static_cast<std::time_t>(Number(expires.c_str()))));
    }
    // SECURE and DISCARD are compared with the word true, ignoring case; other values add nothing.
    if (ascii::equalsNoCase(secure.view(), "true")) line += "; secure";
    if (ascii::equalsNoCase(discard.view(), "true")) line += "; discard";
    static const char* const kFields[][2] = {{"COMMENT", "; comment="}, {"COMMENTURL", "; commentURL="},
                                             {"DOMAIN", "; domain="},   {"PATH", "; path="},
                                             {"PORT", "; port="},       {"VERSION", "; version="}};
    // These attributes follow in table order, and each value is escaped like the cookie's own. One
    // that is missing or empty adds nothing.
    for (const auto& field : kFields) {
        Attr attr;
        if (!attr.Read(text, store, field[0], "")) return 0;
        if (!attr.empty()) line += field[1] + CookieText(attr.view());
    }
    line += "\r\n";
    // The variable is set first, so if the store refuses it no header is added.
    if (!SetLocal(store, cookieName.c_str(), value.c_str())) return 0;
    return AddExtraHeader(store, line.c_str());
}

VEXIL_DATA_HANDLER(SrvrTag) {
    ClearOutput(output);
    Attr name, list;
    if (!name.Read(text, store, "NAME", "") || !list.Read(text, store, "LIST", "headers")) return 0;
    if (name.empty()) return Fail(store, 710);
    // The name post is answered from the request store and ignores LIST.
    if (ascii::equalsNoCase(name.view(), "post"))
        return SetOutput(store, output, block_find(store, "i_priv_post"));
    int selector = 1;
    // Only the first letter of LIST counts, in either case. Other letters and an empty LIST keep
    // selector 1, the choice for the default, headers.
    switch (ascii::upper(list.c_str()[0])) {
        case 'P':
            selector = 3;
            break;
        case 'S':
            selector = 2;
            break;
        case 'V':
            selector = 4;
            break;
        default:
            break;
    }
    return GetSRVVar(store, output, name.c_str(), selector);
}

// Lists the names and values of one store as HTML lines under a title.
VEXIL_DATA_HANDLER(HeapDumpTag) {
    ClearOutput(output);
    Attr heap;
    if (!heap.Read(text, store, "HEAP", "local")) return 0;
    std::string which;
    // Four lowered letters decide, so Global and globals both select the global store. A word that
    // matches none of the four dumps the request store without a title.
    for (char c : heap.view().substr(0, 4)) which += ascii::lower(c);
    Block* chosen = store;
    std::string out;
    if (which == "loca") {
        out = "Thread Local Heap Dump<br><br>";
    } else if (which == "glob") {
        chosen = GlobalVars;
        out = "Global Variable Heap Dump<br><br>";
    } else if (which == "erro") {
        chosen = ErrorTable();
        out = "Global Error Message Heap Dump<br><br>";
    } else if (which == "hint") {
        chosen = HintTable();
        out = "Global Hint Message Heap Dump<br><br>";
    }
    // The read lock is taken whichever store was chosen, and it covers the whole walk so that no
    // writer changes the global list meanwhile.
    if (GlobalVarsLock) ReadLock(GlobalVarsLock);
    // A store that is missing gives the title alone. The walk ends at the first node without a
    // name or value, while a node with an empty name is only skipped.
    for (Block* node = chosen; node && node->name && node->value; node = node->next) {
        if (!*node->name) continue;
        out += node->name;
        out += " : ";
        // The value goes through block_shown_value and not straight from the node, so the dump
        // prints the form meant for display.
        out += block_shown_value(node);
        out += "<br>";
    }
    if (GlobalVarsLock) ReadUnlock(GlobalVarsLock);
    return SetOutput(store, output, out);
}

}  // namespace vexil::data
