// A macro library as a page author would build one: pages kept as resources,
// a Decrypt that turns one into page text in the engine's allocator. Built
// twice: with and, for the missing-entry test, without Decrypt.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "engine/core/vexil.h"

namespace {

// "Encrypted": every byte plus one.
const char kGreeting[] = {'H' + 1, 'i' + 1, ' ' + 1, ':' + 1, 'w' + 1, 'h' + 1, 'o' + 1, 0};
const char kThrow[] = "throw";
const char kRefuse[] = "refuse";

// Loading alone runs this: the file VEXIL_MACRO_MARK names shows that it ran.
__attribute__((constructor)) void MarkLoaded() {
    if (const char* mark = std::getenv("VEXIL_MACRO_MARK")) {
        int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace

extern "C" {

VEXIL_EXPORT const void* VexilResource(const char* type, const char* name) {
    if (std::strcmp(type, "VEXIL") != 0) return nullptr;
    if (std::strcmp(name, "greeting") == 0) return kGreeting;
    if (std::strcmp(name, "throw") == 0) return kThrow;
    if (std::strcmp(name, "refuse") == 0) return kRefuse;
    return nullptr;
}

#ifndef MACRO_WITHOUT_DECRYPT
VEXIL_EXPORT int Decrypt(const void* resource, char** text, int* code) {
    const char* bytes = static_cast<const char*>(resource);
    if (bytes == kThrow) throw std::runtime_error("cannot decrypt");
    if (bytes == kRefuse) {
        *code = 170;
        return 0;
    }
    std::size_t n = std::strlen(bytes);
    // The allocator wants a store for its error; a scratch one serves.
    Block* scratch = block_create();
    int room = MakeRoomE(scratch, text, static_cast<unsigned>(n + 1));
    block_free(scratch);
    if (!room) return 0;
    for (std::size_t i = 0; i < n; ++i) (*text)[i] = static_cast<char>(bytes[i] - 1);
    (*text)[n] = '\0';
    return 1;
}
#endif
}
