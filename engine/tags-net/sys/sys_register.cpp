/*
 * Binds the names of the system tags to their handlers in one pass over a local table, so a new
 * tag takes a row there besides its handler. A closing tag has a row of its own, as /iProxy does.
 */
#include "engine/core/logs.h"
#include "engine/core/tags.h"
#include "engine/tags-net/sys/sys_tags.h"

namespace vexil::sys {

void RegisterSysTags() {
    struct Slot {
        const char* name;
        TagHandler handler;
    } const slots[] = {
        {"iSVC", ServiceTag},       {"iHTX", ExtensionTag},        {"iThreads", ThreadsTag},
        {"iTPut", EmptyTagHandler}, {"iuse", EmptyTagHandler},     {"idone", EmptyTagHandler},
        {"icgi", CgiTag},           {"iregkey", RegKeyTag},        {"iRegVal", RegValueTag},
        {"irefresh", RefreshTag},   {"icontext", EmptyTagHandler}, {"ischedule", ScheduleTag},
        {"iProxy", ProxyTag},       {"/iProxy", ProxyEndTag},      {"iSetError", SetErrorTag},
    };
    for (const Slot& slot : slots) RegisterHandler(slot.name, slot.handler);
    // The mark is made by attribute name alone; no tag is given.
    MarkSecretAttribute("PASS");  // the schedule tag's account password
}

}  // namespace vexil::sys
