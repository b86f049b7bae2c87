// What a tag button, a drop-down entry or the main window's dispatcher does
// on a click, and the stock buttons of the tag palette. The settings store
// keeps an action as its ordinal in decimal.
#pragma once

#include <QString>

#include <span>

namespace pennwick {

enum TqvAction : unsigned char {
    qvSimpleTag,
    qvActiveX,
    qvApplet,
    qvColor,
    qvImage,
    qvBody,
    qvFont,
    qvBaseFont,
    qvQuickStart,
    qvFrameWizard,
    qvFrame,
    qvFrameSet,
    qvFloatingFrame,
    qvMeta,
    qvTableWizard,
    qvTable,
    qvTableData,
    qvTableRow,
    qvTableHeader,
    qvHorzRule,
    qvComment,
    qvForm,
    qvFormElement,
    qvAnchor,
    qvList,
    qvMailTo,
    qvParameter,
    qvScript,
    qvScriptCode,
    qvScriptWizard,
    qvCustomize,
    qvSeparator,
    qvInsertFile,
    qvTSQuery,
    qvTSMail,
    qvTSFile,
    qvTSTable,
    qvTSCol,
};
inline constexpr int kActionCount = 38;

// "qvSimpleTag" .. "qvTSCol"; empty for a number out of range.
QString ActionName(int action);
// The action a stored text names; qvSimpleTag for anything that is not the
// decimal ordinal of one.
TqvAction ActionFromText(const QString& text);

// One stock button of the tag palette.
struct StockTagButton {
    const char* page;
    const char* hint;     // the button's name in the interface
    const char* caption;  // empty: the button shows a picture
    TqvAction action;
    const char* start;
    const char* end;
    bool asWritten;   // its Tag is 1: the tags are not re-cased
    bool ownHandler;  // its click does not go through the dispatcher
};

// The 96 buttons, page by page, in palette order.
std::span<const StockTagButton> StockTagButtons();
// The ten pages that hold tag buttons, in palette order.
std::span<const char* const> StockTagPages();

}  // namespace pennwick
