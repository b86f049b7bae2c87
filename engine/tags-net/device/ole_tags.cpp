// The OLE tags without an object system: no program identifier names a class
// here, so no object is ever made, no lock is ever held, and every tag that
// needs an object finds none.
#include <string>

#include "engine/core/block.h"
#include "engine/core/directives.h"
#include "engine/core/memory.h"
#include "engine/core/tag_args.h"
#include "engine/tags-net/device/device_tags.h"
#include "engine/tags-net/io/net_util.h"

namespace vexil::device {
namespace {

// Empties the output and reads the named attributes; 710 when one is empty.
int Required(const char* text, Block* store, char** output, std::initializer_list<const char*> names) {
    ClearOutput(output);
    for (const char* name : names) {
        std::string value;
        if (!net::Attribute(text, store, name, &value)) return 0;
        if (value.empty()) return Fail(store, 710);
    }
    return 1;
}

// Whether the tag has an n-th NAME=value pair; false after an error too.
bool HasPair(const char* text, Block* store, int n, bool* failed) {
    char *name = nullptr, *value = nullptr;
    int end = 0;
    *failed = !GetDirectiveY(text, store, n, &name, &value, &end);
    MemFree(name);
    MemFree(value);
    return !*failed && !end;
}

}  // namespace

int OleInit() { return 1; }
int OleUninit() { return 1; }

VEXIL_DEVICE_HANDLER(OleTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    return Required(text, store, output, {"ALIAS", "PROGID"}) ? Fail(store, 4800) : 0;
}

VEXIL_DEVICE_HANDLER(OleCloseTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    return Required(text, store, output, {"ALIAS"}) ? Fail(store, 750) : 0;
}

VEXIL_DEVICE_HANDLER(OleGetTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    return Required(text, store, output, {"ALIAS", "PROPERTY"}) ? Fail(store, 750) : 0;
}

VEXIL_DEVICE_HANDLER(OleSetTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    if (!Required(text, store, output, {"ALIAS"})) return 0;
    bool failed = false;
    if (!HasPair(text, store, 2, &failed)) return failed ? 0 : Fail(store, 710);
    return Fail(store, 750);
}

VEXIL_DEVICE_HANDLER(OleDoTag) {
    (void)page, (void)pagePosition, (void)outputPosition;
    return Required(text, store, output, {"ALIAS", "METHOD"}) ? Fail(store, 750) : 0;
}

}  // namespace vexil::device
