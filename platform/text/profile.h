// Profile (INI) files as programs read them: "[Section]" lines followed by
// "key=value" lines, sections and keys in the order first written.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvern {

class Profile {
public:
    // Writes key in section, replacing an earlier value of the same key
    // (ASCII case-blind). A key or value can never add a line or a section:
    // CR and LF become blanks, '=' in a key '_', and a key that would read as
    // a section header or a continuation gets '_' in front.
    void set(std::string_view section, std::string_view key, std::string_view value);
    // The value of key in section, or null.
    const std::string* get(std::string_view section, std::string_view key) const;
    // Adds an empty section unless one of that name exists.
    void addSection(std::string_view section);
    // Removes the section with its keys; nothing when there is none.
    void eraseSection(std::string_view section);
    std::string text() const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::unordered_map<std::string, size_t> index;  // folded key -> entry
    };
    Section* find(std::string_view section);
    const Section* find(std::string_view section) const;
    std::vector<Section> sections_;
};

}  // namespace talvern
