// Stand-ins for routines of the request pipeline that is built on top of this
// core, in a library of their own (vexil_standins) that the builds link until
// the pipeline lands. They are ordinary definitions, not weak ones: linked
// beside the real routines they are a duplicate-symbol error, never a silent
// winner over a definition in a static library.
#include "block.h"
#include "directives.h"
#include "errors.h"
#include "memory.h"

namespace vexil {

void SetIsapiLogData(Block*, int, ServerBlock*) {}

// Until the resolver exists a text resolves to itself.
int ResolveVexil(Block* store, const char* text, char** result) {
    if (!result) return 0;
    MemFree(*result);
    *result = nullptr;
    return BufSet(store, result, text);
}

int ResolveColons(Block* store, const char* text, char** result) {
    return ResolveVexil(store, text, result);
}

}  // namespace vexil
