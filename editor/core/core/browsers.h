// The outside browsers the author views documents in: up to 15, kept under
// ROOT\ExternalBrowsers, and the temporary copies browsing leaves behind.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace pennwick {

struct TExternalBrowserInfo {
    QString name;
    QString location;
    bool useDDE = true;
};

inline constexpr int kMaxBrowsers = 15;

// Up to the first empty name, at most 15.
QList<TExternalBrowserInfo> LoadBrowserList();
// Erases the key and writes the list in order.
bool SaveBrowserList(const QList<TExternalBrowserInfo>& list);

// A new, empty "~pw" file with the suffix (".htm") in FOLDER, made with
// mkstemps so that nothing of that name is replaced; without the suffix when
// that cannot be made; empty on failure.
QString MakeTempCopyName(const QString& folder, const QString& suffix);

// What starts the browser at LOCATION on FILE: the program and its
// arguments (never a shell). Empty program: open FILE with the desktop's
// program instead.
struct BrowserCommand {
    QString program;
    QStringList arguments;
};
BrowserCommand BrowserCommandFor(const QString& location, bool useDDE, const QString& file);

// The temporary copies made for browsing; a purge deletes those that can go.
void AddTempCopy(const QString& file);
void PurgeTempCopies();
QStringList TempCopies();

}  // namespace pennwick
