// A link node: one link found in a document (or a tree's start URL), its URL
// taken apart, and what the mapper has learned about its target. A node owns
// its first child and its next sibling.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sitemap/core/text.h"

namespace lorvish {

enum Kind : int {
    kHtml = 0,
    kImage,
    kProgram,
    kAudio,
    kVideo,
    kBinary,
    kText,
    kMailTo,
    kTelnet,
    kSpecial,
    kImageMap,
    kStats,
    kZeroStats,
    kCycleAccess,
    kCycleErrors,
    kCycleAll,
    kDirectory,
    kFtp,
    kGopher,
    kNews,
    kCgiDll,
    kUnknown
};
const char* kindName(int kind);

enum Flag : std::uint32_t {
    kServerImageMap = 0x0004,
    kSigned = 0x0008,
    kError = 0x0010,
    kExternal = 0x0020,
    kNotVerified = 0x0040,
    kVirtual = 0x0080,
    kEmbedded = 0x0100,
    kForbidden = 0x0200,
    kAuthRequired = 0x0400,
    kAccessControlled = 0x0800,
    kAreaLink = 0x1000,
    kEncrypted = 0x2000,
    kFrame = 0x4000,
    kBackground = 0x8000,
};

inline constexpr const char* kCouldNotParse = "Lorvish could not parse this URL";
inline constexpr const char* kAnchorMissing = "The #name reference could not be found in the document";

// A body the HTTP client wrote for a node: removed when the last node that
// shares it (clones and copies included) lets go of it.
class BodyFile {
public:
    explicit BodyFile(std::string path) : path_(std::move(path)) {}
    ~BodyFile();
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct FileStatus {
    bool directory = false;
    bool regular = false;
    std::uint64_t size = 0;
    std::time_t modified = 0;
};

class CNode;

// A URL as the server compares it: scheme and host without case, the rest as
// written.
std::string NormalUrl(std::string_view url);

// The parsed pages of one tree by normalised URL, so that a link to a page
// parsed elsewhere is found without searching the tree. Nodes enter it when
// parsed and leave it when unparsed or freed; copies stay out.
class ParsedIndex {
public:
    CNode* find(const std::string& normalUrl, const CNode* except) const;
    void add(const std::string& key, CNode* node) { keyOf_[node] = byUrl_.emplace(key, node); }
    // The node's key, when it is in the index.
    const std::string* keyOf(const CNode* node) const;
    void remove(CNode* node);
    // Set while a whole tree is freed: copies need not keep what they show.
    bool freeing = false;
    // The one block of a text in this tree: the URLs, names and labels of
    // its links repeat across pages.
    Text intern(std::string_view s);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
        std::size_t operator()(const Text& t) const { return (*this)(std::string_view(t.str())); }
    };
    struct TextEqual {
        using is_transparent = void;
        bool operator()(const Text& a, const Text& b) const { return a.str() == b.str(); }
        bool operator()(std::string_view a, const Text& b) const { return a == b.str(); }
        bool operator()(const Text& a, std::string_view b) const { return a.str() == b; }
    };
    std::unordered_set<Text, TextHash, TextEqual> texts_;
    std::unordered_multimap<std::string, CNode*> byUrl_;
    std::unordered_map<const CNode*, std::unordered_multimap<std::string, CNode*>::iterator> keyOf_;
};

// The anchor names of a document, newest first, and the same without case
// for looking one up; shared by the page and its copies.
struct AnchorNames {
    std::deque<std::string> names;
    std::unordered_set<std::string> folded;
};

// What was learned of a link's target document: a copy of a page holds the
// page's record, not one of its own, until something of its own changes.
struct TargetInfo {
    Text contentType;
    Text title;
    Text localFile;
    Text mapFolder;
    std::shared_ptr<BodyFile> body;
    std::shared_ptr<AnchorNames> anchors;
    FileStatus fileStatus;
    bool documentRead = false;
    // The document came as a body that has been read and removed since.
    bool bodyRead = false;
};

class CNode {
public:
    CNode() = default;
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    void SetUrl(const std::string& text, const CNode* parent);
    void ParseUrl(const std::string& text, const CNode* parent);
    void ComposeUrl();
    // The server's own root: "http://" ServerName (":" TCP Port) "/".
    void SetServerRoot(const std::string& serverName, std::uint32_t port);
    CNode* AddChild(const std::string& text, const std::optional<std::string>& label = std::nullopt);
    std::unique_ptr<CNode> Clone(bool deep) const;
    void Clear();

    std::string GetFullUrl() const;
    std::string GetPath() const;
    std::string GetUniqueKey() const;

    // Readers: an absent text reads as "".
    const std::string& statusText() const { return statusText_.str(); }
    const std::string& localFile() const {
        return target_ ? target_->localFile.str() : none().localFile.str();
    }
    const Text& label() const { return label_; }
    const std::string& url() const { return url_.str(); }
    const std::string& linkText() const { return linkText_.str(); }
    const Text& identityPrefix() const { return identityPrefix_; }
    const Text& title() const { return target().title; }
    int kind() const { return kind_; }
    std::uint32_t flags() const { return flags_; }
    bool parsed() const { return parsed_; }
    const std::string& scheme() const { return scheme_.str(); }
    int port() const { return port_; }
    const std::string& host() const { return host_.str(); }
    const std::string& directory() const { return directory_.str(); }
    const Text& file() const { return file_; }
    const Text& query() const { return query_; }
    const Text& anchor() const { return anchor_; }
    const Text& contentType() const { return target().contentType; }
    const Text& formMethod() const { return formMethod_; }
    const FileStatus& fileStatus() const { return target().fileStatus; }
    // A copy that shares its page's children shows them as its own.
    CNode* firstChild() const {
        return firstChild_ ? firstChild_.get() : copyOf_ ? copyOf_->firstChild_.get() : nullptr;
    }
    CNode* nextSibling() const { return nextSibling_.get(); }
    CNode* parent() const { return parent_; }
    CNode* equalNode() const { return equal_; }
    const std::deque<std::string>& anchorNames() const;
    bool hasAnchorName(const std::string& name) const;  // without case
    // The node's document was read as HTML, so that its anchor names are known.
    bool documentRead() const { return target().documentRead; }
    void setDocumentRead(bool read) {
        if (read != documentRead()) own().documentRead = read;
    }
    // The folder the server maps this node's document from (empty: not mapped).
    const std::string& mapFolder() const { return target().mapFolder.str(); }
    bool ownsBody() const { return target().body != nullptr; }
    // The document was read from a body since removed: a new check fetches it again.
    bool bodyRead() const { return target().bodyRead; }
    // Removes the body once its document has been read.
    void ReleaseBody();

    void setStatusText(Text text) { statusText_ = std::move(text); }
    // A local file that is not the client's body: never deleted by the node.
    void setLocalFile(std::string path);
    // A body the client wrote for this node.
    void setBody(std::shared_ptr<BodyFile> body);
    void setLabel(Text label) { label_ = std::move(label); }
    void setUrl(std::string url) {
        url_ = text(std::move(url));
        reindex();
    }
    std::string NormalUrl() const { return lorvish::NormalUrl(url_.str()); }
    void setIdentityPrefix(Text p) { identityPrefix_ = std::move(p); }
    void setTitle(Text t) {
        if (t || title()) own().title = std::move(t);
    }
    void setKind(int kind) { kind_ = kind; }
    void setFlags(std::uint32_t flags) { flags_ = flags; }
    void addFlags(std::uint32_t f) { flags_ |= f; }
    void clearFlags(std::uint32_t f) { flags_ &= ~f; }
    void setParsed(bool p) {
        parsed_ = p;
        reindex();
    }
    void setContentType(Text t) {
        if (t || contentType()) own().contentType = std::move(t);
    }
    void setFormMethod(Text m) { formMethod_ = std::move(m); }
    void setFileStatus(const FileStatus& s);
    void setEqualNode(CNode* n) { equal_ = n; }
    void setMapFolder(Text folder) {
        if (folder || target().mapFolder) own().mapFolder = std::move(folder);
    }
    void addAnchorName(std::string name);
    // Drops the URL parts a redirection replaces.
    void clearPath() {
        directory_.clear();
        hasDirectory_ = false;
        file_.reset();
        query_.reset();
        formMethod_.reset();
    }
    void clearChildren();
    int childCount() const;
    // Takes what `equal` (a parsed node of the same URL) learned of the page:
    // flags, kind, type, title, file status, HTTP status, local file (sharing
    // its body), its children (shared, not copied) and the anchor names; then
    // checks this node's own anchor.
    void CopyFrom(CNode& equal);
    // True while this node shows the children of the page it was copied from.
    bool sharesChildren() const { return copyOf_ != nullptr; }
    // A copy gets a shallow copy of each shared child, to be walked or
    // expanded on its own; it then stands for itself (no equal node).
    void OwnChildren();
    // The tree's index of parsed pages (made for a node without one).
    ParsedIndex& index();

private:
    // The steps of ParseUrl.
    bool parseAddress(std::string_view text);
    bool parseAuthority(std::string_view& text);
    bool parsePath(std::string_view text);
    void inherit(const CNode& parent, bool gaveFile);

    // Grouped by size, so that the many nodes of a tree carry no padding.
    Text statusText_;
    Text label_;
    Text url_;
    Text linkText_;
    Text identityPrefix_;
    Text scheme_;
    Text host_;
    Text directory_;
    Text file_;
    Text query_;
    Text anchor_;
    Text formMethod_;
    std::shared_ptr<const TargetInfo> target_;  // none until something is learned
    std::shared_ptr<ParsedIndex> index_;
    std::unique_ptr<CNode> firstChild_;
    std::unique_ptr<CNode> nextSibling_;
    CNode* lastChild_ = nullptr;  // so that appending stays cheap on long lists
    CNode* equal_ = nullptr;
    CNode* parent_ = nullptr;
    CNode* copyOf_ = nullptr;                             // the page whose children this copy shows
    std::unique_ptr<std::unordered_set<CNode*>> copies_;  // copies showing ours
    int kind_ = kUnknown;
    std::uint32_t flags_ = 0;
    int port_ = 0;
    bool parsed_ = false;
    bool hasScheme_ = false;
    bool hasHost_ = false;
    bool hasDirectory_ = false;
    bool indexed_ = false;

    static const TargetInfo& none();
    const TargetInfo& target() const { return target_ ? *target_ : none(); }
    // This node's own record, to change: a shared one is copied first.
    TargetInfo& own();
    // The tree's one block of `s`.
    Text text(std::string_view s);
    void reindex();
    void unindex();
    void stopSharing();
    void releaseCopies();
    void attach(std::unique_ptr<CNode>& slot, std::unique_ptr<CNode> child);
};

}  // namespace lorvish
