// The engine's settings: read from the registry key of the build profile
// under HKEY_LOCAL_MACHINE, published as immutable snapshots so that a re-read
// while requests run never frees a text a reader still holds.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_settings.h"
#include "engine/core/setting_rows.h"
#include "engine/core/vexil.h"
#include "platform/registry/registry.h"

namespace vexil {

// Changes single settings on a copy of those in force and publishes it, under
// the re-read lock, so that a concurrent LoadRegSettings is never lost or
// undone (the tags that change a setting). 1, or 0 without a change routine.
int UpdateSettings(const std::function<void(EngineSettings&)>& change);

// The truth rule of switch settings.
int IsTrueSetting(const char* text);
// "NSAPI" 1, "ISAPI" 2, "TVAPI" 3, "CGIAPI" 4, "ZAZOZ" 6, else 0 (without case).
int ServerKindOf(const std::string& api);

// Reads one value of the settings key (plus "\" subkey when not empty) into
// the handle, or the default. `keyState` keeps the open key between calls.
int GetRegSetting(Block* store, const char* subkey, const char* valueName, char** handle,
                  const char* defaultText, winreg::HKEY* keyState, int closeKey);
// Reads the value of one row of the settings table (setting_rows.def), or its default.
int GetRegSetting(Block* store, SettingId id, char** handle);
int SetRegSetting(Block* store, const char* subkey, const char* valueName, const char* text);

// The payment-context readers fill a buffer of this size (at most 1,023 bytes).
using ContextSettingBuffer = char[1024];
char* GetContextCyberCashSetting(const char* context, const char* valueName, ContextSettingBuffer& buffer);
char* GetContextPCAuthSetting(const char* context, const char* valueName, ContextSettingBuffer& buffer);

// One key of the settings (a subkey of the settings key) as a store: value
// name -> text, or with `files` name -> the content of the file the value
// names; the first unreadable file ends the table. Empty when the key is
// missing; null only when memory runs out.
Block* ReadSettingsTable(const char* subkey, bool files);
int ReadDisabledTags();
int ReadErrorSettings();

}  // namespace vexil
