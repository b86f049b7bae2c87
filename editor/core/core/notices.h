// The short notices some commands show first, each of which the user can
// silence for good; a silenced notice is the value "0" under ROOT\ShowAgainMsg.
#pragma once

#include <QString>

#include <optional>

namespace pennwick {

struct Notice {
    const char* valueName;
    const char* caption;
    bool cancel;  // a Cancel button, which lets the caller back out
    bool ticked;  // the check box starts ticked
    const char* text;
};

// The notice of that number, or none.
std::optional<Notice> NoticeFor(int number);
bool NoticeSilenced(const Notice& notice);
bool SilenceNotice(const Notice& notice);

}  // namespace pennwick
