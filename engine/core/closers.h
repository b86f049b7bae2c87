// How block_free closes the objects of typed entries. The families that own
// those objects (databases, mail, images, sockets, files, lists, directory
// searches) register their closers at engine start, before any request.
#pragma once

#include "engine/core/typed_values.h"

namespace vexil {

// Receives the entry's value: the record for Sql and Pop, the gd image for
// Image, the list record for List, the handle text for DirSearch.
using Closer = void (*)(void* value);
// Receives the object of a GenBlock.
using GenCloser = void (*)(void* object);

void RegisterCloser(ValueKind kind, Closer closer);
void RegisterGenCloser(const char kind[4], GenCloser closer);
// Clears every registration (engine stop).
void ClearClosers();

// Closes the object of one entry by its kind; entries without a closer are
// left to their memory release.
void CloseTypedValue(ValueKind kind, char* value);

}  // namespace vexil
