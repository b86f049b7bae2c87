// The server-markup tag dialogs (TSQUERY, TSMAIL, TSFILE, TSTABLE, TSCOL,
// TSOUTPUT) and the variables list of "sitedir.dat".
#pragma once

#include "editor/dialogs/core/tag_dialogs.h"

namespace pennwick {

// Where the dialogs' combos keep what was typed in them.
inline const QString kServerHistoryRoot = QStringLiteral("Software\\Pennwick\\TSML");

// One variable of "sitedir.dat": its type (upper case), name and description.
struct SiteVariable {
    QString type, name, description;
    int picture = 1;
};
// The variables of the file, in file order; false when it cannot be read.
bool LoadSiteVariables(const QString& path, QList<SiteVariable>& out);
QList<SiteVariable> ParseSiteVariables(const QString& text);
// The text that echoes a variable into the page.
QString EchoInclude(const QString& name);

std::map<QString, TagDialogMaker> ServerDialogMakers();

}  // namespace pennwick
