// The kinds of a store entry's value and the records of the kinds whose
// objects a closer reaches: plain declarations that the store (block.h) and
// the closers of typed entries (closers.h) share without including each other.
#pragma once

#include <cstdint>

namespace vexil {

enum class ValueKind : std::uint8_t { Text, Data, List, DirSearch, Sql, Pop, Image, Gen, Server };

struct ImageBlock {
    char tag[8];  // "GBLOCK"
    void* image;
};

struct GenBlock {
    char tag[12];  // "GenBLOCK"
    char kind[4];  // "FTP ", "FILE", "TELN", "PORT", "OLE ", "LDAP"
    void* object;
};

}  // namespace vexil
