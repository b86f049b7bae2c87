// What differs between the two engine builds, held as data: each build links
// exactly one profile definition, the rest of the code is shared.
#pragma once

#include <cstddef>

#include "engine/core/vexil.h"

namespace vexil {

// Which builds register a tag name (rows of tag_numbers.def).
inline constexpr unsigned VEXIL_BUILD_MAIN = 1;
inline constexpr unsigned VEXIL_BUILD_COMPANION = 2;

struct CodeText {
    int code;
    const char* text;
};

// How a build runs a tag name other than by the handler registered for that
// name (RegisterHandler, tags.h).
enum class HandlerRule : unsigned char {
    PassThrough,  // the pass-through handler
    Empty,        // succeeds and writes nothing
    SameAs,       // the handler registered for another name
    Own,          // a handler of this build's own
};

struct HandlerOverride {
    const char* name;
    HandlerRule rule;
    const char* other;  // SameAs: that name
    void* handler;      // Own: a TagHandler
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
    // Tag names whose handler differs from the one registered by name.
    const HandlerOverride* handlerOverrides = nullptr;
    std::size_t handlerOverrideCount = 0;
    // Settings: the value names read from the settings key (null: every
    // name), the longest value text + 1, the smallest AllocGran kept (a
    // smaller one gives 128), and the API names with their server kinds.
    const char* const* settingNames = nullptr;
    std::size_t settingNameCount = 0;
    std::size_t settingRoom = 255;
    long minAllocGran = 1;
    const CodeText* serverKinds = nullptr;  // code = kind, text = API name
    std::size_t serverKindCount = 0;
    // Hooks of a build that works differently (null: the main engine's way).
    // The id of a tag name as the dispatcher upper-cased it; 0 when unknown.
    int (*findTag)(const char* upperName) = nullptr;
    // Whether a page just read is interpreted; may blank its marker, set
    // *noCache (1 or 0) and ask for recursion passes ("i_priv_dorecurse").
    int (*pageMarkers)(Block* store, char* page, int* noCache) = nullptr;
    // Run by the engine's start once the tag table stands, and by its stop.
    void (*onStart)() = nullptr;
    void (*onStop)() = nullptr;
    // The value of the built-in variable server_extension, and the lines a
    // mail names its sender program with.
    const char* serverExtension = "Dravikware Vexil/2.15";
    const char* mailerLines = "Mime-Version: 1.0\r\nX-Mailer: <Dravik Vexil.DLL ver 2.15>\r\n";
    // The lead word of the ISAPI entry's boot-log lines.
    const char* isapiTraceWord = "ISAPI";
};

// The profile of the build this code is linked into.
extern const BuildProfile& Profile();

}  // namespace vexil
