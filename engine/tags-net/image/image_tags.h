// The image tags: palette images held in the request's store, drawn on with
// gd and written as JPEG, GIF or gd files.
#pragma once

#include <cstddef>

#include "engine/core/tags.h"

namespace vexil::image {

struct ImageTag {
    const char* name;
    int index;
    TagHandler handler;
};
extern const ImageTag kImageTags[];
extern const std::size_t kImageTagCount;

// Installs every image tag's handler in its slot and the store's closer of
// images. Called once at engine start, before any request.
int RegisterImageTags();

// The largest image a page may create or load (setting MaxImagePixels).
unsigned long long MaxImagePixels(Block* store);

// The file a page names, as a full path inside the folders pages may reach;
// 940 outside them.
int ImageFilePath(Block* store, const char* name, char** result);

}  // namespace vexil::image
