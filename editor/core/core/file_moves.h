// Renaming, moving and making folders for the file pane. A target that
// exists is never replaced: Linux's rename would silently drop its data.
#pragma once

#include <QString>

namespace pennwick {

// Renames or moves FROM to TO, refusing an existing TO (EEXIST). Across file
// systems the file is copied to a new TO and FROM is deleted only once the
// copy is whole. 0, or the errno of the failure.
int MoveFileNoReplace(const QString& from, const QString& to);
// The same where the file system cannot refuse a rename's target.
int MoveByLinkNoReplace(const QString& from, const QString& to);
// The pane's rename: the message for a failure, empty on success.
QString RenameFileText(int error);
// Renames the folder's entry OLD to NEW (one name, no "/"); empty on success.
QString RenameInFolder(const QString& folder, const QString& oldName, const QString& newName);
// The folder made, or the errno; and the message for the result.
int MakeFolder(const QString& path);
struct FolderOutcome {
    enum Kind { made, exists, failed } kind = made;
    QString text;
};
FolderOutcome MakeFolderOutcome(int error);

}  // namespace pennwick
