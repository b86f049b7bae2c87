// Tag handlers that live in the engine core: lists, numbers and the settings
// tag. InstallCoreHandlers registers them by name.
#pragma once

#include <cstddef>

#include "engine/core/vexil.h"

#define VEXIL_CORE_HANDLER(name)                                                                         \
    int name(const char* text, Block* store, char** output, const char* page, std::size_t* pagePosition, \
             std::size_t* outputPosition)

namespace vexil {

VEXIL_CORE_HANDLER(ListCreateTag);
VEXIL_CORE_HANDLER(ListInsertTag);
VEXIL_CORE_HANDLER(ListGetTag);

VEXIL_CORE_HANDLER(EvalTag);
VEXIL_CORE_HANDLER(MathTag);
VEXIL_CORE_HANDLER(CeilTag);
VEXIL_CORE_HANDLER(FloorTag);
VEXIL_CORE_HANDLER(AbsTag);
VEXIL_CORE_HANDLER(MaxTag);
VEXIL_CORE_HANDLER(MinTag);
VEXIL_CORE_HANDLER(BitTag);
VEXIL_CORE_HANDLER(ShiftTag);
VEXIL_CORE_HANDLER(BaseConvTag);
VEXIL_CORE_HANDLER(NumTextTag);

VEXIL_CORE_HANDLER(ConfigTag);

}  // namespace vexil
