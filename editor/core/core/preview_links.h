// What the preview does with a link, and the texts its address bar shows.
#pragma once

#include <QString>

namespace pennwick {

// A link clicked in the internal viewer: handed to the desktop's browser
// (web addresses only), followed inside the viewer (no scheme), or refused
// (any other scheme: a previewed page may come from anywhere, and the
// desktop's opener would run file and scheme handlers for it).
enum class HotSpot { open, follow, refuse };
HotSpot HotSpotActionOf(const QString& link);
const char* HotSpotName(HotSpot action);

// "Mapped to " and the mapped address up to its last separator, with every
// back slash made a forward one.
QString MappingLabel(const QString& url);

// "Edit this page"'s address without its query and fragment.
QString WithoutQueryAndFragment(const QString& address);

}  // namespace pennwick
