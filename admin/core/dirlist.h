// The server's folder listings (DirIndex and its Ignore patterns) as the
// Dir Listing page reads, ties together and writes them.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/registry/registry.h"

namespace pelgrant {

struct DirListModel {
    // EnableIndexing, FancyIndexing, IconsAreLinks, ExtractHTML, DisplayContentType, HTML3Tables.
    static constexpr std::array<const char*, 6> kFeatureValues{"EnableIndexing",     "FancyIndexing",
                                                               "IconsAreLinks",      "ExtractHTML",
                                                               "DisplayContentType", "HTML3Tables"};
    // IndexDoc, HeadingName, ReadmeName, DescriptionName, DefaultIcon, ParDirIcon, SubDirIcon, BlankIcon.
    static constexpr std::array<const char*, 8> kTextValues{"IndexDoc",        "HeadingName", "ReadmeName",
                                                            "DescriptionName", "DefaultIcon", "ParDirIcon",
                                                            "SubDirIcon",      "BlankIcon"};
    std::array<bool, 6> features{};
    std::array<std::string, 8> texts;
    std::vector<std::string> patterns;  // in list order

    // Throws RegError.
    void load(winreg::HKEY serverRoot);
    // What differs from `before` (the values as read), in one batch: a
    // value or pattern changed meanwhile by another program stays, removed
    // patterns go and added ones come after the stored ones.
    void write(winreg::HKEY serverRoot, const DirListModel& before) const;
    // Without listings no extended format; without it none of the four that need it.
    void applyDependencies();
};

}  // namespace pelgrant
