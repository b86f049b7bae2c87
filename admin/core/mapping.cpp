/*
 * Loads the server's URL and file type maps from the registry, holds one of them as a sorted list
 * for editing, and writes it back. MappingModel carries the edit state: showMap loads a map,
 * select, keyEdited and valueEdited set the two fields, and controls() works out from them which
 * actions are open. add, replace and remove change only the lists in memory until save writes them
 * in one batch. An identity's scope filters and shortens the names on loading, and storedName puts
 * the prefix back on writing. Where keepsRoots() holds, a second list of virtual roots is edited
 * and saved alongside.
 */
#include "admin/core/mapping.h"

#include <algorithm>

#include "admin/core/cascade.h"
#include "admin/core/engines.h"
#include "admin/core/reglayer.h"
#include "platform/text/ascii.h"

namespace pelgrant {

using namespace winreg;

namespace {
constexpr const char* kFolder = "Directory (Full local path)";
}

// controls() fills button i from row i and showMap takes a row number, so the order of the rows
// has to agree with kDocuments and the other map numbers.
const std::array<MapInfo, kMapCount> kMaps{{
    {"Documents", servertree::list("DocMap").key, "Document URL Path", kFolder, true, true,
     ValueRule::directory},
    {"Redirect", servertree::list("RedirMap").key, "Original URL", "Redirected URL", true, false,
     ValueRule::any},
    {"Windows CGI", servertree::list("WinExeMap").key, "Win CGI URL Path", kFolder, true, true,
     ValueRule::directory},
    {"Standard CGI", servertree::list("ShellExeMap").key, "Standard CGI URL Path", kFolder, true, true,
     ValueRule::directory},
    {"Associations", servertree::list("AssocMap").key, "File Extension",
     "Associated EXE or DLL (full local pathname)", false, false, ValueRule::program},
    {"Content Types", servertree::list("TypeMap").key, "File Extension", "Media or Server-Side Content Type",
     false, false, ValueRule::mediaType},
    {"Directory Icons", servertree::list("DirIndex\\IconMap").key, "Media Content Type",
     "Icon File for Directory Listings", false, false, ValueRule::any},
}};

namespace {

// The name as the list shows it, or false when the scope leaves it out.
bool shownName(const std::string& name, const MapScope& scope, std::string& shown) {
    // A scope has three states: none shows every name whole, a prefix shows its own names with the
    // prefix cut off, and an empty prefix shows only names that carry no URL prefix.
    if (!scope) {
        shown = name;
    } else if (!scope->empty()) {
        // Only the prefix's own segment: "/sales" does not take "/salesman".
        if (!BelongsToPrefix(name, *scope)) return false;
        shown = name.substr(scope->size());
    } else {
        if (HasUrlPrefix(name)) return false;
        shown = name;
    }
    // An empty name is the key's default value or the bare prefix itself; storedName turns the
    // label back into the empty text.
    if (shown.empty()) shown = kDefaultEntry;
    return true;
}

std::string storedName(const std::string& shown, const MapScope& scope) {
    std::string rest = shown == kDefaultEntry ? std::string() : shown;
    // With scope "/sales", "/docs" is stored as "/sales/docs" and the default entry as "/sales".
    return scope ? *scope + rest : rest;
}

// The sort in LoadMap and the upper_bound searches on insertion must share this order, or new
// entries would land in the wrong place.
bool before(const MapEntry& a, const MapEntry& b) { return ascii::compareNoCase(a.key, b.key) < 0; }

}  // namespace

std::vector<MapEntry> LoadMap(HKEY serverRoot, const std::string& key, const MapScope& scope) {
    Key map = OpenKeyOrThrow(serverRoot, key);
    std::vector<MapEntry> out;
    for (const std::string& name : map.valueNames()) {
        std::vector<BYTE> data;
        DWORD type = REG_NONE;
        if (map.query(name, data, &type) != ERROR_SUCCESS || type != REG_SZ) continue;
        MapEntry e;
        if (!shownName(name, scope, e.key)) continue;
        e.value.assign(data.begin(), data.end());
        // String data may carry its terminating NUL, so the value ends at the first one.
        if (auto nul = e.value.find('\0'); nul != std::string::npos) e.value.resize(nul);
        out.push_back(std::move(e));
    }
    std::stable_sort(out.begin(), out.end(), before);
    return out;
}

namespace {

// SaveMap's writes, inside the caller's batch.
void rewriteMap(HKEY serverRoot, const std::string& key, const MapScope& scope,
                const std::vector<MapEntry>& entries) {
    Key map;
    // Without a scope the key is emptied by deleting and making it again. With one, only names the
    // scope shows are deleted, so the entries of other identities stay.
    if (!scope) {
        DeleteKeyOrThrow(serverRoot, key);
        map = CreateKeyOrThrow(serverRoot, key);
    } else {
        map = OpenKeyOrThrow(serverRoot, key);
        std::string shown;
        for (const std::string& name : map.valueNames())
            if (shownName(name, scope, shown)) DeleteValueOrThrow(map.get(), name);
    }
    for (const MapEntry& e : entries) WriteStringOrThrow(map.get(), storedName(e.key, scope), e.value);
}

}  // namespace

void SaveMap(HKEY serverRoot, const std::string& key, const MapScope& scope,
             const std::vector<MapEntry>& entries) {
    InBatch(serverRoot, key, [&] { rewriteMap(serverRoot, key, scope, entries); });
}

std::string StripTrailingSeparator(std::string text) {
    // One separator at most is taken: "/docs/" becomes "/docs", a lone "/" stays, and a lone "\"
    // becomes empty.
    if ((text.size() > 1 && text.back() == '/') || (!text.empty() && text.back() == '\\')) text.pop_back();
    return text;
}

MappingModel::MappingModel(std::optional<std::string> identityPrefix, bool remote, HKEY aspMachine)
    : identityPrefix_(std::move(identityPrefix)), remote_(remote), aspMachine_(aspMachine) {}

// A map that is not kept per identity is loaded and saved whole, even when the model has an
// identity.
MapScope MappingModel::scope() const { return info().perIdentity ? identityPrefix_ : std::nullopt; }

void MappingModel::showMap(HKEY serverRoot, std::size_t map) {
    map_ = map < kMapCount ? map : kDocuments;
    // The old state goes before anything is read, so a load that throws leaves an empty,
    // unmodified list and not the rows of the previous map.
    entries_.clear();
    selected_ = -1;
    modified_ = false;
    clearFields();
    roots_.clear();
    if (keepsRoots()) roots_ = LoadMap(aspMachine_, kVirtualRoots, std::nullopt);
    entries_ = LoadMap(serverRoot, info().key, scope());
}

std::string MappingModel::virtualRootName(const std::string& path) const {
    std::string name = StripTrailingSeparator(path);
    if (identityPrefix_) {
        // Under identity "/sales" the path "/docs/" becomes "/docs,sales"; substr(1) drops the
        // prefix's first character.
        if (!identityPrefix_->empty()) name += "," + identityPrefix_->substr(1);
        return name;
    }
    std::string prefix, rest;
    if (SplitUrlPrefix(name, prefix, rest)) name = rest + "," + prefix;
    return name;
}

void MappingModel::findAspRoot() {
    rootSelected_ = -1;
    // Only a key that ends in "/" is looked up. aspRoot_ is set on a match but not cleared
    // otherwise, so callers clear it first.
    if (!keepsRoots() || key_.empty() || key_.back() != '/') return;
    const std::string name = virtualRootName(key_);
    for (std::size_t i = 0; i < roots_.size(); ++i)
        if (ascii::equalsNoCase(roots_[i].key, name)) {
            rootSelected_ = static_cast<int>(i);
            aspRoot_ = true;
            return;
        }
}

void MappingModel::setAspRoot(bool on) {
    aspRoot_ = on;
    // Counting the box as a changed value lets replace open when nothing but the box was touched.
    valueChanged_ = true;
}

void MappingModel::insertRoot() {
    if (!keepsRoots() || !aspRoot_) return;
    // A value of "/srv/docs/" is written as "/srv/docs,,5". A root of the same name in any case is
    // taken out first, so the list holds one per name.
    MapEntry root{virtualRootName(key_), StripTrailingSeparator(value_) + ",,5"};
    auto same = [&](const MapEntry& e) { return ascii::equalsNoCase(e.key, root.key); };
    roots_.erase(std::remove_if(roots_.begin(), roots_.end(), same), roots_.end());
    roots_.insert(std::upper_bound(roots_.begin(), roots_.end(), root, before), std::move(root));
}

void MappingModel::clearFields() {
    key_.clear();
    value_.clear();
    valueChanged_ = false;
    valueShown_ = false;
    aspRoot_ = false;
    rootSelected_ = -1;
}

void MappingModel::select(int row) {
    // A row outside the list means no selection, and both fields are then emptied.
    selected_ = row >= 0 && row < static_cast<int>(entries_.size()) ? row : -1;
    valueChanged_ = false;
    aspRoot_ = false;
    if (selected_ >= 0) {
        key_ = entries_[static_cast<std::size_t>(selected_)].key;
        value_ = entries_[static_cast<std::size_t>(selected_)].value;
    } else {
        key_.clear();
        value_.clear();
    }
    findAspRoot();
    // Marks the value as filled in from the list and not typed, which keyEdited uses to decide
    // whether to clear it.
    valueShown_ = true;
}

// Returns the refusal to show, or nothing. A refused key is emptied, which also closes add and
// replace in controls().
std::optional<std::string> MappingModel::keyEdited(const std::string& text) {
    key_ = text;
    valueChanged_ = false;
    aspRoot_ = false;
    if (info().urlKeys && !text.empty()) {
        const char* refused = nullptr;
        if (text.find_first_of(":\\") != std::string::npos)
            refused = kUrlNotPhysical;
        else if (text.front() != '/')
            refused = kUrlIncomplete;
        if (refused) {
            key_.clear();
            selected_ = -1;
            return std::string(refused);
        }
    }
    // Keys are registry value names, which match without case.
    auto same = [&](const MapEntry& e) { return ascii::equalsNoCase(e.key, text); };
    auto found = std::find_if(entries_.begin(), entries_.end(), same);
    if (!text.empty() && found != entries_.end()) {
        // Typing the name of an existing entry selects its row, so the edit becomes a replace and
        // not an add.
        select(static_cast<int>(found - entries_.begin()));
        return std::nullopt;
    }
    selected_ = -1;
    // A value shown for the former row does not belong to the new key and goes; one the operator
    // typed is kept.
    if (valueShown_) {
        value_.clear();
        valueShown_ = false;
    }
    findAspRoot();
    return std::nullopt;
}

std::optional<std::string> MappingModel::valueEdited(const std::string& text) {
    value_ = text;
    valueChanged_ = true;
    valueShown_ = false;
    const char* refused = nullptr;
    // A single character is not judged yet: "d" passes and "d:" is refused. controls() asks for
    // more than two characters before such a value can be added.
    if (info().rule == ValueRule::directory && text.size() >= 2 && text.front() != '/')
        refused = kDirectoryValue;
    if (info().rule == ValueRule::program && !text.empty() && text.front() != '/') refused = kProgramValue;
    if (!refused) return std::nullopt;
    value_.clear();
    return std::string(refused);
}

void MappingModel::insert(MapEntry entry) {
    // The registry holds one value per name, whatever its case.
    auto same = [&](const MapEntry& e) { return ascii::equalsNoCase(e.key, entry.key); };
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), same), entries_.end());
    // std::move here only passes a reference, so upper_bound still reads the entry intact before
    // insert takes its contents.
    entries_.insert(std::upper_bound(entries_.begin(), entries_.end(), entry, before), std::move(entry));
    selected_ = -1;
    // The insertion shifts row numbers, so the selection and the fields are dropped with it.
    clearFields();
    modified_ = true;
}

bool HasDotDotSegment(const std::string& path) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find_first_of("/\\", start);
        // Whole segments are compared: "/a/../b" is caught and "/a..b" is not. After a trailing
        // separator start equals the size, which compare accepts as an empty segment.
        if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool IsMediaType(const std::string& text) {
    const auto token = [](std::string_view t) {
        return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
            return ascii::isAlnum(c) || std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
        });
    };
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return false;
    const std::string_view t = text;
    // A second slash is not a token character, so "text/html" passes while "text/", "a/b/c" and
    // "text/html; x" fail.
    return token(t.substr(0, slash)) && token(t.substr(slash + 1));
}

std::optional<std::string> MappingModel::valueRefusal() const {
    // Checked when the entry is added or replaced and not in valueEdited, since a half-typed type
    // is not yet valid.
    if (info().rule == ValueRule::mediaType && !IsMediaType(value_)) return std::string(kMediaTypeForm);
    return std::nullopt;
}

std::optional<std::string> MappingModel::add() {
    if (!controls().add) return std::nullopt;
    if (auto refused = valueRefusal()) return refused;
    if (info().urlKeys && HasDotDotSegment(key_)) return std::string(kDotDotPath);
    // An identity's prefix is put before the key on saving, so a key that already carries one is
    // refused.
    if (identityPrefix_ && HasUrlPrefix(key_)) return std::string(kReservedPrefix);
    // The root has to come first, because insert clears the key, value and box that insertRoot
    // reads.
    insertRoot();
    insert({key_, value_});
    return std::nullopt;
}

std::optional<std::string> MappingModel::replace() {
    if (!controls().replace) return std::nullopt;
    if (auto refused = valueRefusal()) return refused;
    if (info().urlKeys && HasDotDotSegment(key_)) return std::string(kDotDotPath);
    entries_.erase(entries_.begin() + selected_);
    // The old root goes by its index before insertRoot changes the list; it comes back only if the
    // box is still ticked, so clearing the box and replacing removes it.
    if (keepsRoots() && rootSelected_ >= 0) roots_.erase(roots_.begin() + rootSelected_);
    insertRoot();
    insert({key_, value_});
    return std::nullopt;
}

void MappingModel::remove() {
    if (!controls().remove) return;
    entries_.erase(entries_.begin() + selected_);
    if (keepsRoots() && aspRoot_ && rootSelected_ >= 0) roots_.erase(roots_.begin() + rootSelected_);
    selected_ = -1;
    clearFields();
    modified_ = true;
}

bool MappingModel::save(HKEY serverRoot) {
    if (!modified_) return false;
    // The document map and its virtual roots land together or not at all.
    InBatch(serverRoot, info().key, [&] {
        if (keepsRoots()) rewriteMap(aspMachine_, kVirtualRoots, std::nullopt, roots_);
        rewriteMap(serverRoot, info().key, scope(), entries_);
    });
    // Reached only when the batch did not throw, so after a failure the edits and modified_ remain
    // for another save.
    clearFields();
    selected_ = -1;
    modified_ = false;
    return true;
}

bool MappingModel::identityRootLocked() const {
    return map_ == kDocuments && selected_ >= 0 &&
           IsUrlPrefixRoot(entries_[static_cast<std::size_t>(selected_)].key);
}

MappingControls MappingModel::controls() const {
    MappingControls c;
    const MapInfo& m = info();
    const bool root = identityRootLocked();
    c.keyLabel = root ? kRootLabel : m.keyLabel;
    c.valueLabel = m.valueLabel;
    // With the value locked, editable below is false too, so neither add nor replace opens for an
    // identity's root on a remote server.
    c.valueEnabled = !(root && remote_);
    c.keyEnabled = !(map_ != kDocuments && key_ == kDefaultEntry);
    c.aspBox = keepsRoots();
    c.browse = !remote_ && (m.rule == ValueRule::directory || m.rule == ValueRule::program);
    // Paths need more than two characters, so "/a" is too short and "/ab" is enough; for the other
    // rules one character will do.
    const bool present =
        m.rule == ValueRule::any || m.rule == ValueRule::mediaType ? !value_.empty() : value_.size() > 2;
    const bool editable = !key_.empty() && present && c.valueEnabled;
    c.add = editable && selected_ < 0;
    c.replace = editable && selected_ >= 0 && valueChanged_;
    // The "/" entry of the document map and the default entry of the other maps cannot be removed.
    c.remove = selected_ >= 0 && key_ != (map_ == kDocuments ? "/" : kDefaultEntry);
    // Switching maps is closed while edits are unsaved, because showMap discards them. With an
    // identity, only the maps kept per identity are offered.
    for (std::size_t i = 0; i < kMapCount; ++i)
        c.buttons[i] = !modified_ && (kMaps[i].perIdentity || !identityPrefix_);
    return c;
}

}  // namespace pelgrant
