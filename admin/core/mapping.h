// The Mapping page without widgets: the server's seven name-to-value maps,
// one shown at a time as a sorted list that is edited in memory and written
// back whole when the page saves.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace pelgrant {

enum class ValueRule {
    any,        // any text
    directory,  // a folder: from two characters on it must begin with "/"
    program,    // a program or module file: it must begin with "/"
    mediaType,  // "type/subtype"
};

struct MapInfo {
    const char* button;  // the map's radio button
    const char* key;     // its key below the server root
    const char* keyLabel;
    const char* valueLabel;
    bool urlKeys;      // keys are URL paths
    bool perIdentity;  // in identity mode: that identity's entries only
    ValueRule rule;
};

inline constexpr std::size_t kMapCount = 7;
// In button order; the page opens on the first.
extern const std::array<MapInfo, kMapCount> kMaps;
inline constexpr std::size_t kDocuments = 0;
inline constexpr std::size_t kAssociations = 4;

// How the unnamed value of a map (or an identity's own root) is shown.
inline constexpr const char* kDefaultEntry = " <default>";
inline constexpr const char* kRootLabel = "Document URL Root";

struct MapEntry {
    std::string key;
    std::string value;
};

// Which entries of a map a list holds: none for the whole map; an
// identity's URL prefix for the entries under it, shown without it; "" for
// the entries under no identity's prefix (an identity without a prefix).
using MapScope = std::optional<std::string>;

// The map's text values in the scope, sorted by key without case (throws RegError).
std::vector<MapEntry> LoadMap(winreg::HKEY serverRoot, const std::string& key, const MapScope& scope);
// Replaces what LoadMap lists for the scope with `entries`, in one registry
// batch: a failure on the way leaves the map as it was (throws RegError).
void SaveMap(winreg::HKEY serverRoot, const std::string& key, const MapScope& scope,
             const std::vector<MapEntry>& entries);
// One trailing "/" of a longer text, or one trailing backslash, removed.
std::string StripTrailingSeparator(std::string text);

inline constexpr const char* kUrlNotPhysical =
    "You must enter a URL path here, not a physical/disk path. URL paths start with '/'";
inline constexpr const char* kUrlIncomplete = "You must enter a complete URL path, starting with '/'";
inline constexpr const char* kDirectoryValue =
    "You must enter a full physical/disk path here. A path must begin with '/' (e.g. "
    "/srv/www/).";
inline constexpr const char* kProgramValue =
    "You must enter the full physical path to the associated EXE or DLL here. A path must begin with '/' "
    "(e.g. /srv/www/).";
inline constexpr const char* kDotDotPath = "A path may not contain '..'.";
// A ".." segment between "/" or "\\": it would step out of the place mapped.
bool HasDotDotSegment(const std::string& path);
// "type/subtype", each a token of letters, digits and !#$&-^_.+
bool IsMediaType(const std::string& text);
inline constexpr const char* kMediaTypeForm =
    "A content type must be a type and a subtype separated by \"/\", such as text/html.";
inline constexpr const char* kReservedPrefix =
    "The URL path starts with a reserved URL prefix. Choose another URL path and try again.";
inline constexpr const char* kFieldsHoldData =
    "There is data in one or both edit fields. Cancel any operation on this data?";

// What the page shows and which of its controls work.
struct MappingControls {
    std::string keyLabel, valueLabel;
    bool keyEnabled = true, valueEnabled = true;
    bool add = false, replace = false, remove = false, browse = false;
    bool aspBox = false;  // "ASP Application Root" is shown
    std::array<bool, kMapCount> buttons{};
};

class MappingModel {
public:
    // `identityPrefix` is set in identity mode (possibly empty); `aspMachine`
    // is the machine root when the ASP engine is there, whose virtual roots
    // the document map keeps in step.
    MappingModel(std::optional<std::string> identityPrefix = {}, bool remote = false,
                 winreg::HKEY aspMachine = nullptr);

    // Loads map `map` and empties both fields (throws RegError).
    void showMap(winreg::HKEY serverRoot, std::size_t map);
    std::size_t map() const { return map_; }
    const MapInfo& info() const { return kMaps[map_]; }
    const std::vector<MapEntry>& entries() const { return entries_; }
    int selected() const { return selected_; }
    const std::string& keyText() const { return key_; }
    const std::string& valueText() const { return value_; }
    bool modified() const { return modified_; }
    bool fieldsHoldText() const { return !key_.empty() || !value_.empty(); }
    const std::vector<MapEntry>& virtualRoots() const { return roots_; }
    bool aspRoot() const { return aspRoot_; }
    // A click of "ASP Application Root".
    void setAspRoot(bool on);
    // The virtual root's name for a document URL path.
    std::string virtualRootName(const std::string& path) const;

    // A list selection (-1 none): its entry goes into the fields.
    void select(int row);
    // Typed texts; each gives the warning to show when the text is refused
    // (the field is then empty).
    std::optional<std::string> keyEdited(const std::string& text);
    std::optional<std::string> valueEdited(const std::string& text);
    // The value as the map can hold it, checked when it is added or replaced.
    std::optional<std::string> valueRefusal() const;
    std::optional<std::string> add();
    std::optional<std::string> replace();
    void remove();
    // Writes the list when it was changed (throws RegError); true when it wrote.
    bool save(winreg::HKEY serverRoot);

    MappingControls controls() const;

private:
    MapScope scope() const;
    bool identityRootLocked() const;
    void insert(MapEntry entry);
    void clearFields();
    bool keepsRoots() const { return aspMachine_ && map_ == kDocuments; }
    void findAspRoot();
    void insertRoot();

    std::optional<std::string> identityPrefix_;
    bool remote_;
    std::size_t map_ = kDocuments;
    std::vector<MapEntry> entries_;
    int selected_ = -1;
    std::string key_, value_;
    bool modified_ = false;
    bool valueChanged_ = false;  // the value was typed since its entry was shown
    bool valueShown_ = false;    // the value field holds a shown entry's value
    winreg::HKEY aspMachine_;
    std::vector<MapEntry> roots_;
    int rootSelected_ = -1;
    bool aspRoot_ = false;
};

}  // namespace pelgrant
