// vexil-page runs pages with this family's tags, as the engine does.
#include "register.h"

extern "C" void VexilPageRegisterFamilies() { vexil::data::RegisterDataTags(); }
