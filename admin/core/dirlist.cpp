/*
 * Reads the folder listing settings from the registry into a plain model, ties the feature
 * switches together and writes back the differences. A caller keeps the model as loaded and passes
 * it to write as `before`, so text, switches and patterns it did not change are left as the store
 * has them now.
 */
#include "admin/core/dirlist.h"

#include <algorithm>
#include <cstdio>

#include "platform/config/server_edits.h"

#include "admin/core/reglayer.h"

namespace pelgrant {

using namespace winreg;

void DirListModel::load(HKEY serverRoot) {
    Key dir = OpenKeyOrThrow(serverRoot, "DirIndex");
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = ReadStringOrThrow(dir.get(), kTextValues[i]);
    for (std::size_t i = 0; i < features.size(); ++i)
        features[i] = ReadDwordOrThrow(dir.get(), kFeatureValues[i]) != 0;
    patterns.clear();
    // An entry with a name longer than seven characters is not loaded, so its text counts as no
    // pattern of the page.
    for (auto& [name, text] : EntryValues(OpenKeyOrThrow(dir.get(), "Ignore").get()))
        if (name.size() <= 7) patterns.push_back(text);
}

void DirListModel::write(HKEY serverRoot, const DirListModel& before) const {
    // One batch: a failure keeps the old values and patterns whole.
    InBatch(serverRoot, "DirIndex", [&] {
        Key dir = OpenKeyOrThrow(serverRoot, "DirIndex");
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i] != before.texts[i]) WriteStringOrThrow(dir.get(), kTextValues[i], texts[i]);
        for (std::size_t i = 0; i < features.size(); ++i)
            if (features[i] != before.features[i])
                WriteBinaryOrThrow(dir.get(), kFeatureValues[i], features[i] ? 1 : 0);
        if (patterns == before.patterns) return;
        const auto holds = [](const std::vector<std::string>& list, const std::string& p) {
            return std::find(list.begin(), list.end(), p) != list.end();
        };
        Key ignore = CreateKeyOrThrow(dir.get(), "Ignore");
        std::vector<std::string> names, stored;
        for (auto& [name, text] : EntryValues(ignore.get())) {
            if (holds(before.patterns, text) && !holds(patterns, text)) {
                DeleteValueOrThrow(ignore.get(), name);
                continue;
            }
            names.push_back(name);
            stored.push_back(text);
        }
        // Patterns are matched by text, so a mere change of order writes nothing, and one already
        // stored is not added twice.
        for (const std::string& p : patterns) {
            if (holds(stored, p)) continue;
            const std::string name = servertree::NextEntryName(names);
            WriteStringOrThrow(ignore.get(), name, p);
            // The new name joins the list, so the next pattern's name is chosen with it in view.
            names.push_back(name);
            stored.push_back(p);
        }
    });
}

void DirListModel::applyDependencies() {
    // The order matters: turning off features[0] clears features[1], which then clears 2 to 5 in
    // the same call.
    if (!features[0]) features[1] = false;
    if (!features[1])
        for (std::size_t i = 2; i < features.size(); ++i) features[i] = false;
}

}  // namespace pelgrant
