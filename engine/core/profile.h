// What differs between the two engine builds, held as data: each build links
// exactly one profile definition, the rest of the code is shared.
#pragma once

#include <cstddef>

namespace vexil {

// Which builds register a tag name (rows of tag_numbers.def).
inline constexpr unsigned VEXIL_BUILD_MAIN = 1;
inline constexpr unsigned VEXIL_BUILD_COMPANION = 2;

struct CodeText {
    int code;
    const char* text;
};

struct BuildProfile {
    // The build's flag in the tag table.
    unsigned tagBuild;
    // Registry key of the engine's settings under HKEY_LOCAL_MACHINE.
    const char* settingsKey;
    // Setting values that hold secrets: written protected, never logged.
    const char* const* secretValues;
    std::size_t secretValueCount;
    // The tags that the DisableTags settings subkey may switch off, in the
    // order they are read.
    const char* const* disableTagNames;
    std::size_t disableTagCount;
    // Error messages and advice, ascending by code.
    const CodeText* errors;
    std::size_t errorCount;
    const CodeText* hints;
    std::size_t hintCount;
    // Boot log header texts.
    const char* bootVendorLine;
    const char* bootVersionLine;
    const char* bootStampLabel;
    const char* buildStamp;
};

// The profile of the build this code is linked into.
extern const BuildProfile& Profile();

}  // namespace vexil
