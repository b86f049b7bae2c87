// Starting other programs: always an argument vector, never a shell.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QObject;

namespace pennwick {

// Starts the program detached in the current folder; true when it started.
bool RunCommandLine(const QString& program, const QStringList& arguments);

// Opens the file with the desktop's program for it (xdg-open) without
// waiting; `failed` gets the message for a failure that has one.
bool ShellOpenFile(const QString& file, std::function<void(const QString& message)> failed,
                   QObject* owner = nullptr);
// The message for an xdg-open exit status (2 not found, 3 and 4 no
// program); empty for success and the others.
QString ShellOpenFailureText(int exitStatus, const QString& file);

}  // namespace pennwick
