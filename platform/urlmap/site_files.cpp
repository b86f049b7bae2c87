/*
 * Works out what lies behind a mapped path: its folder, index document, content type and governing
 * access rule. The file system is touched only for index documents, where wildcardMatch picks
 * among the folder's names. A TypeMap is filled through add; typeOf then cuts the extension with
 * extensionOf and searches the one list that listOf picks for both. considerRule keeps its state
 * in the caller's depth, so one variable has to run through the rules in order.
 */
#include "platform/urlmap/site_files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/text/ascii.h"
#include "platform/urlmap/url_mapping.h"

namespace urlmap {

std::string configPath(const std::string& value, const std::string& base) {
    std::string v = value;
    for (char& c : v)
        if (c == '\\') c = '/';
    // Tested after the backslashes are turned, so a value starting with "\" counts as absolute
    // too. A relative "cgi" with base "/srv" gives "/srv/cgi".
    if (!v.empty() && v[0] == '/') return v;
    return base + "/" + v;
}

int wildcardMatch(const char* text, const char* pattern, bool foldCase) {
    for (; *pattern; ++text, ++pattern) {
        if (*text == '\0' && *pattern != '*') return -1;
        if (*pattern == '?') continue;
        if (*pattern == '*') {
            while (*++pattern == '*') {
            }
            if (*pattern == '\0') return 0;
            while (*text) {
                const int r = wildcardMatch(text++, pattern, foldCase);
                // Only a 1 lets the star swallow another character. A -1 says the text is too
                // short for the rest of the pattern; a later start leaves even less, so it ends
                // outer stars as well. For "abc" against "*c" the starts at "a" and "b" give 1,
                // the one at "c" gives 0.
                if (r != 1) return r;
            }
            return -1;
        }
        const bool same = foldCase ? ascii::lower(*text) == ascii::lower(*pattern) : *text == *pattern;
        if (!same) return 1;
    }
    return *text == '\0' ? 0 : 1;
}

bool hasWildcards(const char* text) { return std::strpbrk(text, "*?") != nullptr; }

std::vector<std::string> splitIndexDocs(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char ch : text) {
        if (ch == ';' || ch == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

namespace {

bool hiddenOrIgnored(const char* name, const std::vector<std::string>& ignore) {
    if (name[0] == '.') return true;  // hidden, as dot files are here
    for (const std::string& pattern : ignore)
        if (wildcardMatch(name, pattern.c_str(), true) == 0) return true;
    return false;
}

bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool findIndexDocument(const std::string& folder, const std::vector<std::string>& names,
                       const std::vector<std::string>& ignore, std::string& out) {
    std::string base = folder;
    if (base.empty() || base.back() != '/') base += '/';
    for (const std::string& name : names) {
        // The exact name first; the folder is read only for patterns and names
        // that differ in case.
        if (!hasWildcards(name.c_str()) && !hiddenOrIgnored(name.c_str(), ignore) &&
            isRegularFile(base + name)) {
            out = base + name;
            return true;
        }
        // The order of names outranks the order in the folder, since one name is scanned for
        // completely before the next is tried. Of several files fitting one pattern, the first
        // that readdir returns wins, and readdir does not sort.
        DIR* d = ::opendir(folder.c_str());
        if (!d) break;
        bool found = false;
        while (dirent* e = ::readdir(d)) {
            if (wildcardMatch(e->d_name, name.c_str(), true) != 0 || hiddenOrIgnored(e->d_name, ignore))
                continue;
            if (!isRegularFile(base + e->d_name)) continue;
            out = base + e->d_name;
            found = true;
            break;
        }
        ::closedir(d);
        if (found) return true;
    }
    out.clear();
    return false;
}

bool extensionOf(const char* name, std::string& ext, bool* dotdot) {
    const char* dot = std::strrchr(name, '.');
    if (!dot) return false;
    if (dotdot) *dotdot = dot > name && dot[-1] == '.';
    // In "run.exe/info" the dot is at 3 and the slash at 7, so 7 - 3 - 1 = 3 characters are kept:
    // "exe".
    const char* slash = std::strchr(dot, '/');
    ext.assign(dot + 1, slash ? static_cast<size_t>(slash - dot - 1) : std::strlen(dot + 1));
    return true;
}

namespace {
int listOf(const std::string& ext) {
    const char c = ext.empty() ? '\0' : ascii::lower(ext[0]);
    return c >= 'a' && c <= 'z' ? c - 'a' : 26;
}
}  // namespace

void TypeMap::clear() {
    for (auto& l : lists_) l.clear();
    default_.clear();
}

// The insertion rule keeps a list's head in place once it has two entries.
void TypeMap::add(const std::string& name, const std::string& type) {
    std::string ext = name;
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::vector<Entry>& l = lists_[listOf(ext)];
    if (l.empty()) {
        l.push_back({ext, type});
    } else if (l.size() == 1) {
        if (std::strcmp(l[0].ext.c_str(), ext.c_str()) >= 0)
            l.insert(l.begin(), {ext, type});
        else
            l.push_back({ext, type});
    } else {
        // Starting at 1 can leave the head out of order: adding "gif", "gz", "ga" gives gif, ga,
        // gz. A repeated extension lands before its older entry and so wins in typeOf, unless that
        // older entry is the head.
        size_t i = 1;
        while (i < l.size() && std::strcmp(l[i].ext.c_str(), ext.c_str()) < 0) ++i;
        l.insert(l.begin() + static_cast<long>(i), {ext, type});
    }
}

// The reference points into the map, so a later add, clear or setDefault can invalidate or change
// it.
const std::string& TypeMap::typeOf(const char* name) const {
    std::string ext;
    if (!extensionOf(name, ext)) return default_;
    for (const Entry& t : lists_[listOf(ext)])
        if (ascii::compareNoCaseN(t.ext.c_str(), ext.c_str(), SIZE_MAX) == 0) return t.type;
    return default_;
}

bool considerRule(const char* path, const std::string& rulePath, int& depth) {
    const size_t n = rulePath.size();
    // The folder itself, asked for without its slash, counts as under it.
    const bool under =
        ascii::compareNoCaseN(path, rulePath.c_str(), n) == 0 ||
        (n && std::strlen(path) + 1 == n && ascii::compareNoCaseN(path, rulePath.c_str(), n - 1) == 0);
    if (!under) return false;
    const int d = countSlashes(rulePath);
    // Equal depth passes, so the later of two equally deep rules takes over; a shallower one
    // leaves depth untouched.
    if (d < depth) return false;
    depth = d;
    return true;
}

}  // namespace urlmap
