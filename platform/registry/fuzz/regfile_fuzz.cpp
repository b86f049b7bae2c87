// libFuzzer target: REGEDIT4 import. Every value parsed is written back as
// REGEDIT4 text and read again, and must come back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/regfile.h"

using winreg::regfile::Entry;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<Entry> entries;
    std::string error;
    if (!winreg::regfile::parse(text, entries, error)) return 0;
    for (const Entry& e : entries) {
        if (e.kind != Entry::Value) continue;
        const std::string again = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Fuzz]\n" +
                                  winreg::regfile::formatValue(e.name, e.type, e.data) + "\n";
        std::vector<Entry> back;
        if (!winreg::regfile::parse(again, back, error)) std::abort();
        const Entry* v = nullptr;
        for (const Entry& b : back)
            if (b.kind == Entry::Value) v = &b;
        if (!v || v->name != e.name || v->type != e.type || v->data != e.data) std::abort();
    }
    return 0;
}
