/*
 * Holds the fixed tables behind the tag palette and converts actions to names and stored text back
 * to actions. The TqvAction ordinal ties it together: it indexes the name table, and its decimal
 * form is what the settings store keeps. A new action therefore belongs at the end of the enum,
 * with kActionCount and the name table extended to match; placed in the middle, it would change
 * the meaning of stored numbers. The button and page tables are constant and are handed out as
 * views, so callers read them in place.
 */
#include "editor/core/core/tag_actions.h"

#include "platform/text/ascii.h"

namespace pennwick {

namespace {

// Must stand in the order of TqvAction: entry 14 is qvTableWizard, and the last, 37, is qvTSCol.
// One name too many does not compile, but one too few leaves a null pointer at the end, which the
// range test in ActionName does not notice.
const char* const kNames[kActionCount] = {
    "qvSimpleTag",     "qvActiveX",   "qvApplet",      "qvColor",       "qvImage",       "qvBody",
    "qvFont",          "qvBaseFont",  "qvQuickStart",  "qvFrameWizard", "qvFrame",       "qvFrameSet",
    "qvFloatingFrame", "qvMeta",      "qvTableWizard", "qvTable",       "qvTableData",   "qvTableRow",
    "qvTableHeader",   "qvHorzRule",  "qvComment",     "qvForm",        "qvFormElement", "qvAnchor",
    "qvList",          "qvMailTo",    "qvParameter",   "qvScript",      "qvScriptCode",  "qvScriptWizard",
    "qvCustomize",     "qvSeparator", "qvInsertFile",  "qvTSQuery",     "qvTSMail",      "qvTSFile",
    "qvTSTable",       "qvTSCol"};

// The texts repeat the page field of the buttons below and have to match it letter for letter. The
// order is also the order in which the pages' blocks follow each other in kButtons.
const char* const kPages[] = {"QuickTab", "Fonts",      "Tables", "Frames", "Forms",
                              "Lists",    "JavaScript", "Other",  "TSML",   "ASP"};

// Shorthands for the table below.
constexpr bool W = true;  // as written
// W and H fill the last two fields of a row, asWritten and ownHandler. The rows that set either
// one are written out in full, as both macros below set the two to false.
constexpr bool H = true;  // own handler
// For a button that is fully described by its two texts. An empty end suits a tag that has nothing
// to close, as with Break.
#define TAGS(page, hint, caption, start, end) \
    { page, hint, caption, qvSimpleTag, start, end, false, false }
// For a button whose action alone says what to do; both texts are empty strings rather than null.
#define DIALOG(page, hint, caption, action) \
    { page, hint, caption, action, "", "", false, false }

// The rows of a page stand together: QuickTab takes 0 to 14, so Fonts begins at 15. A hint is not
// unique by itself, since "Parameter" is on both the JavaScript and the Other page; page and hint
// together are. The form element rows share one action and have empty texts, so the hint is what
// tells Submit from Select. Start and end need not be a pair of tags: Base target breaks a single
// tag inside its quoted value. Script texts are marked W because JavaScript tells upper from lower
// case, and a re-cased alert would no longer be the same function.
const StockTagButton kButtons[] = {
    DIALOG("QuickTab", "Quick Start", "", qvQuickStart),
    DIALOG("QuickTab", "Body", "", qvBody),
    TAGS("QuickTab", "Bold", "", "<B>", "</B>"),
    TAGS("QuickTab", "Italics", "", "<I>", "</I>"),
    TAGS("QuickTab", "Underline", "", "<U>", "</U>"),
    // Its end tag follows the setting CloseParagraphTags, set by the main window.
    TAGS("QuickTab", "Paragraph", "", "<P>", ""),
    TAGS("QuickTab", "Break", "BR", "<BR>", ""),
    DIALOG("QuickTab", "QuickAnchor (link)", "", qvAnchor),
    DIALOG("QuickTab", "QuickImage", "", qvImage),
    DIALOG("QuickTab", "Quick Rule", "", qvHorzRule),
    TAGS("QuickTab", "Center", "", "<CENTER>", "</CENTER>"),
    TAGS("QuickTab", "Right Justify", "", "<P ALIGN=\"RIGHT\">", "</P>"),
    TAGS("QuickTab", "Comment", "", "<!-- ", " -->"),
    DIALOG("QuickTab", "E-mail", "", qvMailTo),
    {"QuickTab", "Non-breaking space", "nb", qvSimpleTag, "&nbsp;", "", W, false},

    TAGS("Fonts", "Subscript", "sub", "<SUB>", "</SUB>"),
    TAGS("Fonts", "Superscript", "sup", "<SUP>", "</SUP>"),
    TAGS("Fonts", "Strong", "S", "<STRONG>", "</STRONG>"),
    TAGS("Fonts", "Emphasis", "EM", "<EM>", "</EM>"),
    DIALOG("Fonts", "QuickFont", "", qvFont),
    TAGS("Fonts", "Heading 1", "H1", "<H1>", "</H1>"),
    TAGS("Fonts", "Heading 2", "H2", "<H2>", "</H2>"),
    TAGS("Fonts", "Heading 3", "H3", "<H3>", "</H3>"),
    TAGS("Fonts", "Heading 4", "H4", "<H4>", "</H4>"),
    TAGS("Fonts", "Heading 5", "H5", "<H5>", "</H5>"),
    TAGS("Fonts", "Heading 6", "H6", "<H6>", "</H6>"),
    TAGS("Fonts", "Preformatted text", "PRE", "<PRE>", "</PRE>"),
    DIALOG("Fonts", "Base font size", "", qvBaseFont),
    TAGS("Fonts", "Font size +1", "", "<FONT SIZE=\"+1\">", "</FONT>"),
    TAGS("Fonts", "Font size -1", "", "<FONT SIZE=\"-1\">", "</FONT>"),

    DIALOG("Tables", "Table wizard", "", qvTableWizard),
    DIALOG("Tables", "Table (dialog)", "", qvTable),
    DIALOG("Tables", "Table row (dialog)", "", qvTableRow),
    DIALOG("Tables", "Table header (dialog)", "", qvTableHeader),
    DIALOG("Tables", "Table data (dialog)", "", qvTableData),
    {"Tables", "QuickTable", "", qvSimpleTag, "", "", false, H},
    TAGS("Tables", "Table", "Tbl", "<TABLE>", "</TABLE>"),
    TAGS("Tables", "Table row", "Tr", "<TR>", "</TR>"),
    TAGS("Tables", "Table header", "Th", "<TH>", "</TH>"),
    TAGS("Tables", "Table data", "Td", "<TD>", "</TD>"),
    TAGS("Tables", "Table caption", "cap", "<CAPTION>", "</CAPTION>"),

    DIALOG("Frames", "Frame wizard", "", qvFrameWizard),
    DIALOG("Frames", "Frameset (dialog)", "", qvFrameSet),
    DIALOG("Frames", "Frame (dialog)", "", qvFrame),
    DIALOG("Frames", "Floating Frame (dialog - MSIE)", "", qvFloatingFrame),
    TAGS("Frames", "Base target", "", "<BASE TARGET=\"", "\">"),
    TAGS("Frames", "Frameset", "set", "<FRAMESET>", "</FRAMESET>"),
    TAGS("Frames", "Frame", "fra", "<FRAME>", ""),
    TAGS("Frames", "Floating Frame (MSIE)", "if", "<IFRAME>", "</IFRAME>"),
    TAGS("Frames", "Noframes", "no", "<NOFRAMES>", "</NOFRAMES>"),

    DIALOG("Forms", "Form", "", qvForm),
    {"Forms", "Submit", "", qvFormElement, "", "", false, H},
    {"Forms", "Select", "", qvFormElement, "", "", false, H},
    {"Forms", "Radio button", "", qvFormElement, "", "", false, H},
    {"Forms", "Text", "", qvFormElement, "", "", false, H},
    {"Forms", "Reset", "", qvFormElement, "", "", false, H},
    {"Forms", "Hidden", "", qvFormElement, "", "", false, H},
    {"Forms", "Textarea", "", qvFormElement, "", "", false, H},
    {"Forms", "Checkbox", "", qvFormElement, "", "", false, H},

    DIALOG("Lists", "QuickList", "", qvList),
    TAGS("Lists", "Unordered List", "UL", "<UL>", "</UL>"),
    TAGS("Lists", "Ordered List", "OL", "<OL>", "</OL>"),
    TAGS("Lists", "Definition list", "", "<DL>\r\n\t<DT> <DD>\r\n", "</DL>\r\n"),
    TAGS("Lists", "Definition term", "DT", "<DT>", ""),
    TAGS("Lists", "Definition", "DD", "<DD>", ""),
    TAGS("Lists", "Menu", "M", "<MENU>", "</MENU>"),
    TAGS("Lists", "List item", "LI", "<LI>", ""),

    DIALOG("JavaScript", "Applet", "", qvApplet),
    DIALOG("JavaScript", "Script", "", qvScript),
    {"JavaScript", "Message box", "", qvSimpleTag, "alert('", "')", W, H},
    DIALOG("JavaScript", "Script Wizard", "", qvScriptWizard),
    {"JavaScript", "document.write", "", qvSimpleTag, "document.write(\"", "\")", W, false},
    {"JavaScript", "Open window", "", qvSimpleTag, "", "", W, H},
    TAGS("JavaScript", "No script", "", "<NOSCRIPT>", "</NOSCRIPT>"),
    DIALOG("JavaScript", "Parameter", "", qvParameter),

    TAGS("Other", "Image Map", "", "<MAP NAME=\"",
         "\">\r\n\t<AREA SHAPE=\"\" COORDS=\"\" HREF=\"\">\r\n</MAP>"),
    DIALOG("Other", "META", "met", qvMeta),
    DIALOG("Other", "Insert ActiveX control", "", qvActiveX),
    DIALOG("Other", "Parameter", "", qvParameter),
    TAGS("Other", "Object", "obj", "<OBJECT>", "</OBJECT>"),

    TAGS("TSML", "TSIF", "if", "<TSIF>", "</TSIF>"),
    TAGS("TSML", "TSELSE", "else", "<TSELSE>", ""),
    TAGS("TSML", "TSELSEIF", "eif", "<TSELSEIF>", ""),
    DIALOG("TSML", "TSQUERY", "", qvTSQuery),
    TAGS("TSML", "TSSET", "set", "<TSSET ", ">"),
    TAGS("TSML", "TSOUTPUT", "out", "<TSOUTPUT>", "</TSOUTPUT>"),
    DIALOG("TSML", "TSTABLE", "", qvTSTable),
    DIALOG("TSML", "TSMAIL", "", qvTSMail),
    DIALOG("TSML", "TSFILE", "", qvTSFile),
    DIALOG("TSML", "TSCOL", "", qvTSCol),
    TAGS("TSML", "Tessaline comment", "<!---", "<!--- ", " --->"),

    {"ASP", "<% %>", "%", qvSimpleTag, "<% ", " %>", W, false},
    {"ASP", "<%= %>", "%=", qvSimpleTag, "<%= ", " %>", W, false},
    {"ASP", "<% If %>", "if", qvSimpleTag, "<% If ", " %>", W, false},
    {"ASP", "<% Else %>", "else", qvSimpleTag, "<% Else ", " %>", W, false},
    {"ASP", "<% End If %>", "end", qvSimpleTag, "<% End If %>", "", W, false},
};

#undef TAGS
#undef DIALOG

}  // namespace

// Takes an int rather than a TqvAction so that unchecked numbers can be passed: 37 gives
// "qvTSCol", while 38 and -1 give an empty string.
QString ActionName(int action) {
    return action >= 0 && action < kActionCount ? QString::fromLatin1(kNames[action]) : QString();
}

// Reads numbers, not the names that ActionName returns: "14" gives qvTableWizard. A result of
// qvSimpleTag can mean a stored "0" or a text that was refused, and the caller cannot tell which.
TqvAction ActionFromText(const QString& text) {
    int n = 0;
    // The range is tested before the cast, so a value such as 38 or -1 never becomes a TqvAction
    // without an enumerator.
    if (!ascii::parseNumber(text.toStdString(), n) || n < 0 || n >= kActionCount) return qvSimpleTag;
    return static_cast<TqvAction>(n);
}

// The span does not own the rows. They are static, so a view or a pointer to a row stays valid
// while the program runs.
std::span<const StockTagButton> StockTagButtons() { return kButtons; }
std::span<const char* const> StockTagPages() { return kPages; }

}  // namespace pennwick
