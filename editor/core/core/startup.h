// What the program decides as it comes up, without a window: the command
// line, the hand-over of a second start, the first-run defaults, the splash.
#pragma once

#include <QString>
#include <QStringList>

namespace pennwick {

inline const QString kAppTitle = QStringLiteral("Pennwick 2.5b");
inline const QString kCaptionBase = QStringLiteral("Corbeck Pennwick 2.5b");

// Message kinds of the single-instance channel: a second start's command
// line, and the validator's result file.
inline constexpr quint32 kHandOverCommandLine = 0x42A;
inline constexpr quint32 kHandOverValidatorResults = 0x42B;
// The channel's name: the message window's class name and the display, so
// that one editor runs per display.
QString ChannelName();

// Every argument followed by one blank, trimmed of blanks and control
// characters at both ends: a path with blanks may be given unquoted.
QString JoinArguments(const QStringList& arguments);

struct CommandLine {
    QStringList files;    // to open in this order; those that are no file are skipped
    bool verify = false;  // "/verify" was given
};
// "/verify" counts only as a whole argument, in any case, so that paths
// holding it ("/home/u/verify/a.html") stay paths. The other arguments
// joined are one file when that file exists in `currentFolder` (a path with
// blanks given unquoted); otherwise each is a file of its own, as the shell
// split them.
CommandLine ParseCommandLine(const QStringList& arguments, const QString& currentFolder = QString());
// The text a second start hands over: the files of its command line, made
// absolute against its own folder so the running editor finds them. One
// file goes as it is; several go one a line, and a name holding a line
// break is left out of them, as it cannot be told apart.
QString HandOverText(const QStringList& arguments, const QString& currentFolder);
// The files of a handed-over text: the whole text when it names a file or
// holds no line break, else its lines.
QStringList HandOverFiles(const QString& text);

enum class HandOverAction { none, openDocument, openProject };
// A name that is no existing file is dropped; ".pwp" in any case is a project.
HandOverAction ClassifyHandOver(const QString& path);
bool IsProjectFile(const QString& path);

// On the first run: `FirstRun` becomes "0", and below 800 pixels of screen
// width `Toolbars\ToolbarLayout` becomes 1. True when it was the first run.
bool ApplyFirstRunDefaults(int screenWidth);
// `ShowSplash` read as an integer, -1 when it is not a number; only -1 shows it.
bool SplashWanted();

// "Corbeck Pennwick 2.5b - [FILE]", or "[Untitled]" without a file name.
QString MainCaption(const QString& fileName);

// The folder the program and its data files are staged in.
QString ProgramFolder();
// A file or folder the program ships: beside the program in a build's stage,
// in share/talvern/pennwick once installed.
QString ShippedFile(const QString& relative);
// A helper program: beside the program in the stage, in lib/talvern once installed.
QString HelperProgram(const QString& name);
// Where files the program makes for itself go ($XDG_CACHE_HOME/pennwick).
QString CacheFolder();

}  // namespace pennwick
