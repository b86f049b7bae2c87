#include "admin/core/dirlist.h"

#include <cstdio>

#include "admin/core/reglayer.h"

namespace pelgrant {

using namespace winreg;

void DirListModel::load(HKEY serverRoot) {
    Key dir = OpenKeyOrThrow(serverRoot, "DirIndex");
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = ReadStringOrThrow(dir.get(), kTextValues[i]);
    for (std::size_t i = 0; i < features.size(); ++i)
        features[i] = ReadDwordOrThrow(dir.get(), kFeatureValues[i]) != 0;
    patterns.clear();
    for (auto& [name, text] : EntryValues(OpenKeyOrThrow(dir.get(), "Ignore").get()))
        if (name.size() <= 7) patterns.push_back(text);
}

void DirListModel::write(HKEY serverRoot) const {
    // One batch: a failure keeps the old patterns whole.
    InBatch(serverRoot, "DirIndex", [&] {
        Key dir = OpenKeyOrThrow(serverRoot, "DirIndex");
        for (std::size_t i = 0; i < texts.size(); ++i)
            WriteStringOrThrow(dir.get(), kTextValues[i], texts[i]);
        for (std::size_t i = 0; i < features.size(); ++i)
            WriteBinaryOrThrow(dir.get(), kFeatureValues[i], features[i] ? 1 : 0);
        RegDeleteTree(dir.get(), "Ignore");  // a missing key is no failure
        Key ignore = CreateKeyOrThrow(dir.get(), "Ignore");
        std::size_t n = 0;
        for (const std::string& p : patterns) {
            char name[16];
            std::snprintf(name, sizeof name, "%04zu", ++n);
            WriteStringOrThrow(ignore.get(), name, p);
        }
    });
}

void DirListModel::applyDependencies() {
    if (!features[0]) features[1] = false;
    if (!features[1])
        for (std::size_t i = 2; i < features.size(); ++i) features[i] = false;
}

}  // namespace pelgrant
