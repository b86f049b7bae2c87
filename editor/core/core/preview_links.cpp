/*
 * Sorts links by the form of their address alone and shapes addresses for display, all as plain
 * text work that keeps no state and loads nothing.
 */
#include "editor/core/core/preview_links.h"

namespace pennwick {

namespace {

// The scheme before the first ":", when it has the form of one (a letter,
// then letters, digits, "+", "-" or "."); empty otherwise.
QString schemeOf(const QString& link) {
    const qsizetype colon = link.indexOf(u':');
    if (colon <= 0) return {};
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = link[i];
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        // The first character must be a letter, so "1a:b" has no scheme, while "C:\x" has the
        // scheme "c" and ends up refused.
        if (i == 0 ? !letter : !(letter || (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'))
            return {};
    }
    return link.left(colon).toLower();
}

}  // namespace

HotSpot HotSpotActionOf(const QString& link) {
    const QString trimmed = link.trimmed();
    const QString scheme = schemeOf(trimmed);
    if (scheme.isEmpty()) return HotSpot::follow;
    // The slashes are required too: "http:page" is refused, not opened.
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        trimmed.mid(scheme.size(), 3) == QLatin1String("://"))
        return HotSpot::open;
    return HotSpot::refuse;
}

const char* HotSpotName(HotSpot action) {
    switch (action) {
        case HotSpot::open:
            return "open";
        case HotSpot::follow:
            return "follow";
        case HotSpot::refuse:
            break;
    }
    return "refuse";
}

QString MappingLabel(const QString& url) {
    QString shown = url;
    shown.replace(u'\\', u'/');
    // "C:\web\a.htm" gives "Mapped to C:/web/". Without a separator the index is -1, and nothing
    // follows the words.
    return QStringLiteral("Mapped to ") + shown.left(shown.lastIndexOf(u'/') + 1);
}

QString WithoutQueryAndFragment(const QString& address) {
    QString out = address;
    // Cutting at both marks in turn leaves the text before the earlier one: "a#b?c" becomes "a#b",
    // then "a".
    if (const qsizetype q = out.indexOf(u'?'); q >= 0) out.truncate(q);
    if (const qsizetype h = out.indexOf(u'#'); h >= 0) out.truncate(h);
    return out;
}

}  // namespace pennwick
