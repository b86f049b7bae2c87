/*
 * Gathers the links of one document into rows, turns each into a full target and tests it by file
 * existence or an HTTP HEAD request. LinkVerifier holds the document, root, rows and HTTP client
 * its methods share: load fills the rows, verifyChecked walks the checked ones through verifyRow,
 * and that hands VerifyLink's result to ApplyLinkResult. The full targets are stored in the rows,
 * so a call of setRoot outside load needs resolveAll after it. The remaining functions keep the
 * chosen roots and the time-out in the settings.
 */
#include "editor/dialogs/core/link_verify.h"

#include "editor/core/core/settings.h"

#include <QFileInfo>

namespace pennwick {

namespace {

const QString kVerifyKey = kRootKey + QStringLiteral("\\LinkVerify");
// A key of its own, so that StoreChosenRoot can erase the whole history without losing the default
// root and time-out.
const QString kRootHistoryKey = kRootKey + QStringLiteral("\\LinkVerifyRoot");
constexpr int kMaxRoots = 10;

// Changes a-z alone and keeps the length; a full Unicode upper-casing could turn one letter into
// two.
QString asciiUpper(const QString& s) {
    QString out = s;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z') c = QChar(c.unicode() - 32);
    return out;
}

QString asciiLower(const QString& s) {
    QString out = s;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return out;
}

// A scheme ("news:", "http:") stands before the first "/".
bool hasScheme(const QString& target) {
    // "docs/a:b.html" has no scheme: its "/" at 4 comes before the ":" at 6.
    const qsizetype colon = target.indexOf(u':');
    if (colon < 0) return false;
    const qsizetype slash = target.indexOf(u'/');
    return slash < 0 || colon < slash;
}

QString cutAtHash(const QString& url) {
    const qsizetype hash = url.indexOf(u'#');
    return hash < 0 ? url : url.left(hash);
}

}  // namespace

bool IsLocalLinkRoot(const QString& root) { return root.startsWith(u'/'); }

QString ResolveLink(const QString& targetIn, const QString& root, const QString& document) {
    QString target = targetIn;
    // A bare "#top" in "/d/a.html" becomes "a.html#top", so it resolves like a link to the
    // document itself.
    if (target.startsWith(u'#')) target = document.mid(document.lastIndexOf(u'/') + 1) + target;
    if (IsLocalLinkRoot(root)) return hasScheme(target) ? target : ResolveLinkPath(root + u'/', target);
    if (target.contains(u':')) return target;
    const qsizetype schemeEnd = root.indexOf(QLatin1String("://"));
    if (target.startsWith(u'/') && schemeEnd >= 0) {
        const QString withSlash = root + u'/';
        const qsizetype hostEnd = withSlash.indexOf(u'/', schemeEnd + 3);
        return withSlash.left(hostEnd + 1) + target.mid(1);
    }
    QString base = root;
    for (qsizetype up = target.indexOf(QLatin1String("../")); up >= 0;
         up = target.indexOf(QLatin1String("../"))) {
        target = target.mid(up + 3);
        // One folder up, but never above the host: "http://h" stays.
        const qsizetype cut = base.lastIndexOf(u'/', base.size() - 2);
        if (cut >= 0 && (schemeEnd < 0 || cut > schemeEnd + 2)) base = base.left(cut);
    }
    // The root carries no trailing slash, so the joining one is put in here; an empty target
    // yields the base alone.
    if (!target.isEmpty() && !target.startsWith(u'/')) target.prepend(u'/');
    return base + target;
}

LinkResult VerifyLink(const QString& fullUrl, int timeout, TagHTTP& http,
                      const std::function<void(const QString&)>& status) {
    const QString upper = asciiUpper(fullUrl);
    if (upper.startsWith(QLatin1String("FTP:"))) return {1, QStringLiteral("FTP links not supported")};
    if (upper.startsWith(QLatin1String("GOPHER:"))) return {1, QStringLiteral("Gopher links not supported")};
    QString url = fullUrl;
    url.remove(u'\t');
    url.remove(QLatin1String("\r\n"));
    // The part after "#" names a place inside the document; neither a file name nor a request to
    // the server includes it.
    url = cutAtHash(url);
    if (IsLocalLinkRoot(url)) {
        if (QFileInfo::exists(url)) return {0, QString()};
        return {1, QStringLiteral("File not found")};
    }
    // Sends " Ready." from its destructor, so the message comes on a normal end of the request and
    // also when Head throws. It is built after "Verifying", so if SetURL throws, neither message
    // is sent.
    struct Ready {
        const std::function<void(const QString&)>& status;
        ~Ready() {
            if (status) status(QStringLiteral(" Ready."));
        }
    };
    try {
        // The result is read from the first header below; clearing them keeps an earlier request's
        // status line from being taken for this one's.
        http.Headers.clear();
        http.SetURL(url.toStdString());
        http.TimeOut = timeout;
        if (status) status(QStringLiteral("Verifying ") + url + QStringLiteral("..."));
        Ready ready{status};
        http.Head();
    } catch (const ETimedOutError&) {
        return {2, QStringLiteral("Timed out")};
    } catch (const SocketException& e) {
        return {1, QString::fromStdString(e.what())};
    }
    if (http.Headers.empty() || http.Headers.front().empty()) return {1, QStringLiteral("Operation failed")};
    const std::string& line = http.Headers.front();
    // The first header is the status line. With any code but 200 the link fails, and the whole
    // line becomes the text shown in the row.
    if (StatusCodeOf(line) == 200) return {0, QString()};
    return {1, QString::fromStdString(line)};
}

void ApplyLinkResult(LinkRow& row, const LinkResult& result) {
    switch (result.code) {
        case 0:
            row.picture = kLinkVerified;
            // VerifyLink cuts the target at "#", so success says nothing about the place inside
            // the document, and the text tells the user so.
            row.status = row.fullUrl.contains(u'#')
                             ? QStringLiteral("Verified document, skipped internal link")
                             : QStringLiteral("Verified");
            return;
        case 2:
            row.picture = kLinkTimedOut;
            break;
        default:
            row.picture = kLinkFailed;
            break;
    }
    row.status = result.status;
}

std::optional<QList<LinkRow>> CollectLinks(const QString& file, const QString& root, bool images,
                                           Report& report) {
    const std::optional<QStringList> targets =
        CollectQuotedValues(QStringLiteral("HREF=\""), QString(), file, true, report);
    if (!targets) return std::nullopt;
    QList<LinkRow> rows;
    for (const QString& t : *targets) {
        if (asciiLower(t).contains(QLatin1String("mailto:"))) continue;
        rows.append({t, ResolveLink(t, root, file), QStringLiteral("Untested"), false, kLinkUntestedDoc,
                     kLinkChecked});
    }
    // Images are an extra: when their sources cannot be read, the link rows are still returned and
    // the caller's report stays untouched.
    if (images) {
        Report ignored;
        if (const std::optional<QStringList> sources = ImageSourcesOf(file, ignored))
            for (const QString& s : *sources)
                rows.append({s, ResolveLink(s, root, file), QStringLiteral("Untested"), true,
                             kLinkUntestedImage, kLinkChecked});
    }
    return rows;
}

int QuotedLinkCount(const QString& text, const QString& link) {
    // The quotes are part of the search, so "a.html" is not counted inside "data.html".
    // ReplaceQuotedLink searches by the same rule, so the count foretells its changes.
    return static_cast<int>(text.count(u'"' + link + u'"', Qt::CaseInsensitive));
}

QString ReplaceQuotedLink(const QString& text, const QString& link, const QString& replacement) {
    QString out = text;
    out.replace(u'"' + link + u'"', u'"' + replacement + u'"', Qt::CaseInsensitive);
    return out;
}

QString LinkCountText(const QString& link, int count) {
    return QStringLiteral("\"%1\" appears %2 time%3 in this document")
        .arg(link)
        .arg(count)
        .arg(count > 1 ? QStringLiteral("s") : QString());
}

void LinkVerifier::setRoot(const QString& newRoot) { root = TrimmedRoot(newRoot); }

bool LinkVerifier::load(const QString& file, const QString& newRoot, Report& report) {
    // Emptied before the first test, so a failed load leaves no rows of the previous document.
    rows.clear();
    if (!QFileInfo::exists(file)) {
        report = {Report::warning, QStringLiteral("File ") + file + QStringLiteral(" does not exist.")};
        return false;
    }
    setRoot(newRoot);
    document = file;
    std::optional<QList<LinkRow>> found = CollectLinks(file, root, checkImages, report);
    if (found) rows = *found;
    return found.has_value();
}

void LinkVerifier::resolveAll() {
    for (LinkRow& row : rows) row.fullUrl = ResolveLink(row.link, root, document);
}

void LinkVerifier::resetStatuses() {
    for (LinkRow& row : rows) {
        row.picture = row.untestedPicture();
        row.status = QStringLiteral("Untested");
    }
}

void LinkVerifier::verifyRow(int index) {
    LinkRow& row = rows[index];
    row.picture = kLinkTesting;
    row.status = QStringLiteral("Testing...");
    if (onRowStarted) onRowStarted(index);
    const bool outer = running_;
    running_ = true;
    // A row checked by itself must drop a cancel left from before. Within verifyChecked the
    // request is left alone, as clearing it here would lose a cancel that came between two rows.
    if (!outer) http.ClearCancelRequest();
    // `row` may not outlive a pump that changes the list: the window refuses
    // every change while a run is on, so the reference stays good.
    ApplyLinkResult(row, VerifyLink(row.fullUrl, timeout, http, onStatus));
    // Puts back the earlier value, so the run of verifyChecked still counts as running after each
    // row.
    running_ = outer;
    if (onRowDone) onRowDone(index);
}

bool LinkVerifier::verifyChecked() {
    const bool any =
        std::any_of(rows.begin(), rows.end(), [](const LinkRow& r) { return r.state == kLinkChecked; });
    if (!any) return false;
    running_ = true;
    cancelRequested_ = false;
    http.ClearCancelRequest();
    if (onProgress) onProgress(0);
    for (int i = 0; i < rows.size() && !cancelRequested_; ++i) {
        if (rows[i].state == kLinkChecked) verifyRow(i);
        // Unchecked rows count too, so the bar ends at 100 unless canceled: three rows give 33, 66
        // and 100.
        if (onProgress) onProgress(std::min(100, static_cast<int>((i + 1) * 100LL / rows.size())));
    }
    running_ = false;
    return true;
}

void LinkVerifier::cancel() {
    if (!running_) return;
    // Stays set after the run, so the caller can tell a canceled run from a full one; the next
    // verifyChecked resets it.
    cancelRequested_ = true;
    http.RequestCancel();
}

QString LinkVerifier::modifyLink(int index, const QString& replacement, const QString& text) {
    LinkRow& row = rows[index];
    // Must come before row.link is overwritten, since the old link is what is searched for.
    const QString changed = ReplaceQuotedLink(text, row.link, replacement);
    row.link = replacement;
    row.fullUrl = ResolveLink(replacement, root, document);
    row.picture = row.untestedPicture();
    row.status = QStringLiteral("Untested");
    return changed;
}

QStringList LoadRootHistory() {
    QStringList roots;
    for (int n = 1; n <= kMaxRoots; ++n) {
        const QString v = RegGetString(kRootHistoryKey, QStringLiteral("RootURL%1").arg(n), QString());
        // The first empty value ends the list, so the values have to be numbered from 1 without a
        // gap.
        if (v.isEmpty()) break;
        roots << v;
    }
    return roots;
}

QString DefaultLinkRoot() { return RegGetString(kVerifyKey, QStringLiteral("DefaultURL"), QString()); }

bool IsAcceptableRoot(const QString& text) {
    const QString l = asciiLower(text);
    // A scheme alone names no host to check.
    if (l == QLatin1String("http://") || l == QLatin1String("https://")) return false;
    return IsLocalLinkRoot(l) || l.contains(QLatin1String("http://")) ||
           l.contains(QLatin1String("https://"));
}

void StoreChosenRoot(const QString& text, bool makeDefault) {
    RegPutString(kVerifyKey, QStringLiteral("DefaultURL"), makeDefault ? text : QString());
    // Read before the key is erased below. Taking the root out and putting it in front keeps it
    // single: choosing B from A, B, C stores B, A, C. An eleventh root is dropped by the loop's
    // limit.
    QStringList roots = LoadRootHistory();
    roots.removeAll(text);
    roots.prepend(text);
    RegEraseKey(kRootHistoryKey);
    for (int n = 0; n < roots.size() && n < kMaxRoots; ++n)
        RegPutString(kRootHistoryKey, QStringLiteral("RootURL%1").arg(n + 1), roots[n]);
}

QString TrimmedRoot(const QString& text) {
    QString root = text;
    // A lone "/" is kept, because an empty root would no longer count as a local folder.
    if (root.size() > 1 && (root.endsWith(u'/') || root.endsWith(u'\\'))) root.chop(1);
    return root;
}

int LoadLinkTimeout() { return RegGetInt(kVerifyKey, QStringLiteral("Timeout"), 30); }

void StoreLinkTimeout(int seconds) { RegPutString(kVerifyKey, QStringLiteral("Timeout"), seconds); }

}  // namespace pennwick
