// The main engine's error texts and hints as tables: the main build uses
// them as they are, the companion build keeps most of them.
#pragma once

#include "engine/core/profile.h"

namespace vexil {

inline constexpr CodeText kMainErrors[] = {
#define VEXIL_ERROR(code, text) {code, text},
#define VEXIL_HINT(code, text)
#include "engine/core/error_texts_vexil.def"
#undef VEXIL_ERROR
#undef VEXIL_HINT
};

inline constexpr CodeText kMainHints[] = {
#define VEXIL_ERROR(code, text)
#define VEXIL_HINT(code, text) {code, text},
#include "engine/core/error_texts_vexil.def"
#undef VEXIL_ERROR
#undef VEXIL_HINT
};

}  // namespace vexil
