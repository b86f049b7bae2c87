/*
 * Turns INI text into a Profile in one pass over its lines. A single lookup runs through the whole
 * chain: valueOf has readFile load the file, readFile hands the text to parse, and the value is
 * copied out of a temporary Profile. Each lookup reads the file again.
 */
#include "platform/ini/ini.h"

#include "platform/text/ascii.h"

#include <fstream>
#include <sstream>

namespace talvern::ini {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && ascii::isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && ascii::isSpace(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

Profile parse(std::string_view text) {
    Profile out;
    std::string section;
    // Kept apart from the name because "[]" opens a section whose name is empty.
    bool inSection = false;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string raw(text.substr(0, end));
        // Without a final newline end is npos, and npos + 1 would wrap to 0 and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        for (char& c : raw)
            if (c == '\0') c = ' ';  // as the writer would make it
        std::string_view line = trimmed(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            // An unclosed header is skipped, so later keys still go to the section before it.
            if (close == std::string_view::npos) continue;
            section = std::string(trimmed(line.substr(1, close - 1)));
            inSection = true;
            out.addSection(section);
            continue;
        }
        size_t eq = line.find('=');
        if (!inSection || eq == std::string_view::npos) continue;
        std::string_view key = trimmed(line.substr(0, eq));
        if (key.empty() || out.get(section, key)) continue;
        out.set(section, key, trimmed(line.substr(eq + 1)));
    }
    return out;
}

bool readFile(const std::string& path, Profile& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return false;
    // Assigned only after a good read, so a failure leaves the caller's Profile as it was.
    out = parse(text.str());
    return true;
}

std::string valueOf(const std::string& path, std::string_view section, std::string_view key) {
    Profile p;
    if (!readFile(path, p)) return {};
    const std::string* v = p.get(section, key);
    return v ? *v : std::string();
}

}  // namespace talvern::ini
