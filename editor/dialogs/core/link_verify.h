// The link verifier without its window: the links of one document, resolved
// against a root (a URL, or a local folder starting with "/"), checked by
// existence or by a HEAD request, and the settings of its small dialogs.
#pragma once

#include "editor/core/core/html.h"
#include "editor/dialogs/core/tag_http.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace pennwick {

// Pictures of a row's state.
inline constexpr int kLinkUntestedDoc = 0;
inline constexpr int kLinkFailed = 1;
inline constexpr int kLinkUntestedImage = 2;
inline constexpr int kLinkTimedOut = 3;
inline constexpr int kLinkTesting = 4;
inline constexpr int kLinkVerified = 5;
inline constexpr int kLinkUnchecked = 1;
inline constexpr int kLinkChecked = 2;

struct LinkRow {
    QString link, fullUrl, status;
    bool image = false;  // an image source, else a link target
    int picture = kLinkUntestedDoc;
    int state = kLinkChecked;  // only checked rows take part in "verify all"
    int untestedPicture() const { return image ? kLinkUntestedImage : kLinkUntestedDoc; }
};

struct LinkResult {
    int code = 1;  // 0 verified, 1 failed, 2 timed out
    QString status;
};

bool IsLocalLinkRoot(const QString& root);
// The full target of a link as written in DOCUMENT, against ROOT (kept
// without its trailing "/").
QString ResolveLink(const QString& target, const QString& root, const QString& document);
// Checks one full target; `status` hears "Verifying URL..." and " Ready.".
LinkResult VerifyLink(const QString& fullUrl, int timeout, TagHTTP& http,
                      const std::function<void(const QString&)>& status = {});
void ApplyLinkResult(LinkRow& row, const LinkResult& result);
// Rows for the document's link targets (not mailto:) and, with `images`, its
// image sources; none when the file cannot be read.
std::optional<QList<LinkRow>> CollectLinks(const QString& file, const QString& root, bool images,
                                           Report& report);

// How often the link stands in quotes in the text (without case), and the
// text with just those quoted forms changed.
int QuotedLinkCount(const QString& text, const QString& link);
QString ReplaceQuotedLink(const QString& text, const QString& link, const QString& replacement);
QString LinkCountText(const QString& link, int count);

// One verifier's run over its rows; the window shows it, the driver prints it.
class LinkVerifier {
public:
    QString document, root;
    int timeout = 30;
    bool checkImages = true;
    QList<LinkRow> rows;
    TagHTTP http;
    std::function<void(const QString&)> onStatus;
    std::function<void(int row)> onRowStarted, onRowDone;
    std::function<void(int percent)> onProgress;

    void setRoot(const QString& newRoot);
    bool load(const QString& file, const QString& root, Report& report);
    void resolveAll();
    void resetStatuses();
    void verifyRow(int row);
    // The checked rows in order until a cancel; false when none is checked.
    bool verifyChecked();
    // From any thread: the row being checked fails as canceled, and the run
    // ends after it.
    void cancel();
    bool running() const { return running_; }
    bool cancelRequested() const { return cancelRequested_; }
    // Changes a row's link in TEXT (the document's source) and the row.
    QString modifyLink(int row, const QString& replacement, const QString& text);

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> cancelRequested_{false};
};

// The settings of the root and time-out dialogs.
QStringList LoadRootHistory();
QString DefaultLinkRoot();
// Whether a typed root is a local folder or an http(s) URL.
bool IsAcceptableRoot(const QString& text);
// Stores a chosen root: DefaultURL (erased unless `makeDefault`) and the
// history, most recent first, at most ten.
void StoreChosenRoot(const QString& text, bool makeDefault);
// The root as the verifier uses it: one trailing "/" dropped.
QString TrimmedRoot(const QString& text);
int LoadLinkTimeout();
void StoreLinkTimeout(int seconds);

}  // namespace pennwick
