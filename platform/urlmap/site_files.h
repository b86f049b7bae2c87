// What the server decides about the files behind a mapped path: content
// types by extension, index documents of a folder, which access rule governs
// a path, and where a configured folder lies. The server uses these for its
// replies; other programs use them to see what the server would answer.
#pragma once

#include <string>
#include <vector>

namespace urlmap {

// A folder setting: backslashes read as "/", joined to `base` unless it
// begins with "/".
std::string configPath(const std::string& value, const std::string& base);

// "*" any run (also empty), "?" any one character: 0 match, 1 no match here,
// -1 the text ran out.
int wildcardMatch(const char* text, const char* pattern, bool foldCase);
bool hasWildcards(const char* text);

// The names of an index-document list, split at every ";" and ",".
std::vector<std::string> splitIndexDocs(const std::string& text);

// The first regular file of `folder` that one of `names` (tried in order,
// wild cards allowed) names, skipping dot files and those matching an
// `ignore` pattern; `out` gets folder "/" name. False when there is none.
bool findIndexDocument(const std::string& folder, const std::vector<std::string>& names,
                       const std::vector<std::string>& ignore, std::string& out);

// The text after a name's last "." up to a "/" behind it (a program with
// path information has the program's extension); false without a ".".
// `dotdot` (may be null) tells whether that "." follows another one.
bool extensionOf(const char* name, std::string& ext, bool* dotdot = nullptr);

class TypeMap {
public:
    void clear();
    void setDefault(std::string type) { default_ = std::move(type); }
    const std::string& defaultType() const { return default_; }
    // One value of the type map: its name with or without the leading ".".
    void add(const std::string& name, const std::string& type);
    // The content type of a file name; the default one without a match.
    const std::string& typeOf(const char* name) const;

private:
    struct Entry {
        std::string ext;
        std::string type;
    };
    std::vector<Entry> lists_[27];  // by first letter; each in its insertion order
    std::string default_;
};

// Access rules: whether the rule named `rulePath` (ending in "/") is
// considered for `path` after the rules before it; `depth` is the governing
// rule's depth so far (0 before the first) and grows when it is. The last
// rule considered governs.
bool considerRule(const char* path, const std::string& rulePath, int& depth);

}  // namespace urlmap
