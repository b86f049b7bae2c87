// Stand-ins for routines of the request pipeline that is built on top of this
// core. They are weak: the pipeline's own definitions replace them at link time.
#include "block.h"
#include "directives.h"
#include "errors.h"
#include "memory.h"

namespace vexil {

__attribute__((weak)) void SetIsapiLogData(Block*, int, ServerBlock*) {}

// Until the resolver exists a text resolves to itself.
__attribute__((weak)) int ResolveVexil(Block* store, const char* text, char** result) {
    if (!result) return 0;
    MemFree(*result);
    *result = nullptr;
    return BufSet(store, result, text);
}

__attribute__((weak)) int ResolveColons(Block* store, const char* text, char** result) {
    return ResolveVexil(store, text, result);
}

}  // namespace vexil
