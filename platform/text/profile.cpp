/*
 * Keeps an INI document in memory and renders it as text. Keys and values are cleaned as they are
 * stored, so rendering copies them unchanged. Each section pairs its entries, in first-written
 * order, with an index from lower-cased key to position; the two must change together.
 */
#include "platform/text/profile.h"

#include "platform/text/ascii.h"

namespace talvern {

namespace {

std::string folded(std::string_view s) { return ascii::toLower(s); }

std::string one_line(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

// For example, "[a=b" is stored as "_[a_b". get() applies the same change, so callers look a key
// up by its raw spelling.
std::string safe_key(std::string_view key) {
    std::string out = one_line(key);
    for (char& c : out)
        if (c == '=') c = '_';
    // Readers take a leading '[' as a section and leading blanks as the
    // continuation of the previous value.
    if (!out.empty() && (out[0] == '[' || out[0] == ' ' || out[0] == '\t')) out.insert(out.begin(), '_');
    return out;
}

}  // namespace

Profile::Section* Profile::find(std::string_view section) {
    for (Section& s : sections_)
        if (ascii::equalsNoCase(s.name, section)) return &s;
    return nullptr;
}

const Profile::Section* Profile::find(std::string_view section) const {
    for (const Section& s : sections_)
        if (ascii::equalsNoCase(s.name, section)) return &s;
    return nullptr;
}

void Profile::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string name = one_line(section);
    addSection(name);
    // Searched only after addSection(), which guarantees a match and may move the sections as the
    // vector grows.
    Section* s = find(name);
    std::string k = safe_key(key);
    std::string f = folded(k);
    auto it = s->index.find(f);
    if (it != s->index.end()) {
        // Only the value changes: after "Port", setting "PORT" keeps the first spelling and
        // position.
        s->entries[it->second].second = one_line(value);
        return;
    }
    // The size before the append is the new entry's position, so the index is filled first.
    s->index.emplace(std::move(f), s->entries.size());
    s->entries.emplace_back(std::move(k), one_line(value));
}

void Profile::addSection(std::string_view section) {
    std::string name = one_line(section);
    if (!find(name)) sections_.push_back(Section{std::move(name), {}, {}});
}

void Profile::eraseSection(std::string_view section) {
    for (auto it = sections_.begin(); it != sections_.end(); ++it)
        if (ascii::equalsNoCase(it->name, section)) {
            // Names are unique without regard to case, so one removal is enough; it also
            // invalidates the iterator, hence the immediate return.
            sections_.erase(it);
            return;
        }
}

const std::string* Profile::get(std::string_view section, std::string_view key) const {
    const Section* s = find(section);
    if (!s) return nullptr;
    auto it = s->index.find(folded(safe_key(key)));
    // Points into the stored entry, so a later set() or eraseSection() can change it or leave it
    // dangling.
    return it == s->index.end() ? nullptr : &s->entries[it->second].second;
}

std::string Profile::text() const {
    std::string out;
    for (const Section& s : sections_) {
        out += '[';
        out += s.name;
        out += "]\n";
        for (const auto& [k, v] : s.entries) {
            out += k;
            out += '=';
            out += v;
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

}  // namespace talvern
