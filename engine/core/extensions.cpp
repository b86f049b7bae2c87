/*
 * Loads a library by bare name from a configured folder, resolving a relative folder against the
 * directory of the module that contains this code.
 */
#include "engine/core/extensions.h"

#include "engine/core/memory.h"
#include "engine/core/settings.h"
#include "engine/core/system.h"

namespace vexil {

void* LoadExtension(Block* store, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return nullptr;
    std::string engine = ModulePathOf(reinterpret_cast<const void*>(&LoadExtension));
    std::size_t slash = engine.rfind('/');
    std::string base = slash == std::string::npos ? "" : engine.substr(0, slash + 1);
    char* setting = nullptr;
    GetRegSetting(store, SettingId::ExtensionDir, &setting);
    std::string folder = setting && *setting ? setting : RowOf(SettingId::ExtensionDir).fallback;
    MemFree(setting);
    // With base /opt/a/, folder ext and name x.so the path is /opt/a/ext/x.so; an absolute folder
    // ignores base.
    return LoadDll(((folder[0] == '/' ? folder : base + folder) + "/" + name).c_str());
}

}  // namespace vexil
