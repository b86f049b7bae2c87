// Build data of the main engine, Vexil.so.
#include "engine/core/error_texts.h"
#include "engine/core/profile.h"

namespace vexil {
namespace {

const char* const kSecrets[] = {"PWord", "CreditSecret"};

const char* const kDisableTags[] = {
    "iDir",
    "iDSN",
    "iSQLColumns",
    "iSQLProcColumns",
    "iSQLTables",
    "iFile",
    "iCopyFile",
    "iCGI",
    "iRegKey",
    "iRegVal",
    "iFileInfo",
    "iSVC",
    "iFTP",
    "iGetMimeFile",
    "iGetMimeName",
    "iTelnet",
    "iDownload",
    "iConfig",
    // Libraries loaded and accounts switched to: the operator's choice too.
    "iHTX",
    "iProxy",
    "iMacro",
    // A dump of every global variable is for debugging only.
    "iHeapDump",
};

const CodeText kServerKinds[] = {
    {1, "NSAPI"}, {2, "ISAPI"}, {3, "TVAPI"}, {4, "CGIAPI"}, {6, "ZAZOZ"},
};

const BuildProfile kProfile = {
    VEXIL_BUILD_MAIN,
    "SOFTWARE\\Dravik\\Vexil\\CurrentVersion",
    kSecrets,
    sizeof kSecrets / sizeof kSecrets[0],
    kDisableTags,
    sizeof kDisableTags / sizeof kDisableTags[0],
    kMainErrors,
    sizeof kMainErrors / sizeof kMainErrors[0],
    kMainHints,
    sizeof kMainHints / sizeof kMainHints[0],
    "Dravikware",
    "Vexil Version 2.15    BOOT Record",
    "Vexil.dll TimeStamp = ",
    "Wed Dec 16 21:00:00 2026",
    nullptr,
    0,
    nullptr,
    0,
    255,
    1,
    kServerKinds,
    sizeof kServerKinds / sizeof kServerKinds[0],
};

}  // namespace

const BuildProfile& Profile() { return kProfile; }

}  // namespace vexil
