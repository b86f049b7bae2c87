/*
 * Looks up fixed notices by number and keeps in the stored settings whether the user has silenced
 * one. The table is constant; what changes is a stored value named after the notice. A caller gets
 * a notice from NoticeFor, asks NoticeSilenced whether to show it, and calls SilenceNotice when it
 * is not to come back. These functions do not call each other, so keeping that order is up to the
 * caller.
 */
#include "editor/core/core/notices.h"

#include "editor/core/core/settings.h"

namespace pennwick {

namespace {

const QString kKey = kRootKey + QStringLiteral("\\ShowAgainMsg");

struct Numbered {
    int number;
    Notice notice;
};

// The numbers are searched for, not used as indexes, so gaps do no harm: there is no 7 and no 11.
// The two flags are cancel, then ticked: number 2 has no Cancel button and starts ticked. The
// first string is the name in the settings, so changing it would bring a silenced notice back.
const Numbered kNotices[] = {
    {0,
     {"ExtendedReplace", "Warning", true, false,
      "Before using Extended Replace to replace within a folder, you should save any changes to open "
      "documents."}},
    {1,
     {"RemoteFileNotHTML", "Warning", true, false,
      "This URL points to a file that may not be an HTML document.  Continue?"}},
    {2,
     {"FileAlreadyOpen", "Already Open", false, true,
      "Selecting a document that is already open will bring the existing document to the front tab."}},
    {3,
     {"BrowserCaps", "Browser", false, false,
      "Please note that Pennwick's browser doesn't support newer HTML extensions such as frames and style "
      "sheets.\r\n\r\nTo use Internet Explorer instead, just go to the Internal Browser page in Pennwick's "
      "settings."}},
    {4,
     {"MSIE 3.01", "MSIE 3.01", false, false,
      "Please note that for this feature to work, Internet Explorer must be your default browser.\r\n\r\n"
      "Also, to prevent resizing problems, it is recommended that you use MSIE 3.01 or higher with this "
      "feature."}},
    {5,
     {"FullScreen", "Full Screen", false, false,
      "To toggle back from full screen mode, right click on the editor and select \"Full Screen\" from the "
      "\"Options\" menu."}},
    {6,
     {"ActiveConnection", "Connection", true, false,
      "Note: You may need to have a valid Internet connection before using this function"}},
    {8,
     {"HTMLHelp", "HTML Help", false, false,
      "Please note that for this feature to work, you must have Internet Explorer 3.01 or later."}},
    {9,
     {"DocumentWeight", "Document Weight", false, false,
      "Please note that the document weight feature calculates using only local files."}},
    {10,
     {"ValidatorWordWrap", "Validator", false, false,
      "In order for Pennwick's line numbers to match those reported by the Validator, word-wrap will be "
      "turned off."}},
    {12,
     {"ProjectDeleteDoc", "Delete Confirmation", true, false,
      "IMPORTANT: This option will DELETE the selected document.  If you simply want to remove this "
      "document from the project without deleting it, choose \"Remove document from project.\""}},
    {13,
     {"FullScriptColor", "Full Script Coloring", false, false,
      "Please note that this setting will degrade the editor's performance somewhat."}},
    {14,
     {"ScriptDoc", "Script Coloring", false, false,
      "If you regularly edit documents containing scripting code (JavaScript, ASP, etc.), go to the Editor "
      "page in Pennwick's settings and check the option labeled \"Full script coloring.\""}},
};

}  // namespace

std::optional<Notice> NoticeFor(int number) {
    for (const Numbered& n : kNotices)
        if (n.number == number) return n.notice;
    // A number outside the table, 7 for instance, gives no notice, so the caller must test the
    // result before using it.
    return std::nullopt;
}

bool NoticeSilenced(const Notice& notice) {
    // A value that was never written reads as "-1" and leaves the notice on; nothing but exactly
    // "0" silences it.
    return RegGetString(kKey, QString::fromUtf8(notice.valueName), "-1") == QLatin1String("0");
}

bool SilenceNotice(const Notice& notice) {
    return RegPutString(kKey, QString::fromUtf8(notice.valueName), "0");
}

}  // namespace pennwick
