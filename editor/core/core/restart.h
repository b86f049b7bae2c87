// Starting the editor again after the desktop session ends: an autostart
// entry that the next start removes.
#pragma once

#include <QString>

namespace pennwick {

// $XDG_CONFIG_HOME/autostart/pennwick-restart.desktop
QString RestartEntryPath();
// Writes the entry that starts PROGRAM at the next login; false when it
// could not be written.
bool WriteRestartEntry(const QString& program);
void RemoveRestartEntry();

}  // namespace pennwick
