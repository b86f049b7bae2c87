#include "sitemap/core/node.h"

#include <unistd.h>

#include <algorithm>

#include "platform/text/ascii.h"
#include "sitemap/core/identities.h"

namespace lorvish {

namespace {
constexpr const char* kKindNames[] = {
    "HTML",      "Image",   "Program",  "Audio", "Video",      "Binary",       "Text",         "MailTo",
    "Telnet",    "Special", "ImageMap", "Stats", "Zero Stats", "Cycle Access", "Cycle Errors", "Cycle All",
    "Directory", "FTP",     "Gopher",   "News",  "CGI DLL",    "Unknown"};

// Schemes whose whole rest is an address, with no path.
constexpr const char* kAddressSchemes[] = {"mailto", "news", "nntp", "telnet"};

bool isAddressScheme(std::string_view scheme) {
    for (const char* s : kAddressSchemes)
        if (ascii::equalsNoCase(scheme, s)) return true;
    return false;
}

// Removes each "/../" with the segment before it; one with no segment before stays.
void collapse(std::string& dir) {
    for (;;) {
        const std::size_t at = dir.find("/../");
        if (at == std::string::npos || at == 0) return;
        const std::size_t start = dir.rfind('/', at - 1);
        if (start == std::string::npos) return;
        if (dir.compare(start, at - start, "/..") == 0) return;  // "/../../": nothing left to take
        dir.erase(start, at + 3 - start);
    }
}
// A blank inside a link is part of it ("Desktop Integration.html"), sent as
// %20; the white space around it, and line breaks and tabs inside it, are not
// (as browsers read an HREF).
std::string HrefText(std::string_view whole) {
    std::string_view trimmed(whole);
    while (!trimmed.empty() && ascii::isSpace(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && ascii::isSpace(trimmed.back())) trimmed.remove_suffix(1);
    if (std::none_of(trimmed.begin(), trimmed.end(), [](char c) { return ascii::isSpace(c); }))
        return std::string(trimmed);
    std::string kept;
    bool fragment = false;  // never sent: its names are the page's own, blanks and all
    for (char c : trimmed) {
        fragment = fragment || c == '#';
        if (c == ' ' || c == '\f' || c == '\v')
            kept += fragment ? " " : "%20";
        else if (!ascii::isSpace(c))
            kept += c;
    }
    return kept;
}

}  // namespace

const char* kindName(int kind) {
    return kind >= 0 && kind < kUnknown ? kKindNames[kind] : kKindNames[kUnknown];
}

BodyFile::~BodyFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

CNode::~CNode() { Clear(); }

void CNode::SetUrl(const std::string& text, const CNode* parent) {
    linkText_ = this->text(text);
    // A lone blank or "./" names the directory the link stands in.
    if ((text == " " || text == "./") && parent)
        ParseUrl(parent->directory(), parent);
    else
        ParseUrl(text, parent);
    const int id = identities().FindIdentity(host_.str());
    if (id >= 0) identityPrefix_ = identities().row(id)->prefix;
    ComposeUrl();
}

void CNode::ParseUrl(const std::string& whole, const CNode* parent) {
    const std::string href = HrefText(whole);
    std::string_view text = href;
    if (parseAddress(text)) return;
    // The fragment names a place in the page and is never sent: it ends the
    // URL wherever it stands, in the path or in the query.
    if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        anchor_ = this->text(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    const bool badPort = parseAuthority(text);
    const bool gaveFile = parsePath(text);
    if (parent) inherit(*parent, gaveFile);
    if (!hasDirectory_ || port_ == 0 || !hasHost_ || badPort) {
        if (!hasDirectory_) directory_ = "/", hasDirectory_ = true;
        if (!hasHost_) host_.clear(), hasHost_ = true;
        if (port_ == 0) port_ = 80;
        flags_ |= kError;
        statusText_ = kCouldNotParse;
    }
    std::string dir = directory_.str();
    collapse(dir);
    if (dir != directory_.str()) directory_ = this->text(dir);
    // Links of one page mostly share its scheme, host and folder: stored once.
    if (parent) {
        scheme_.shareWith(parent->scheme_);
        host_.shareWith(parent->host_);
        directory_.shareWith(parent->directory_);
    }
}

// A mail, news or telnet address: the scheme and the host are all of it.
bool CNode::parseAddress(std::string_view text) {
    static constexpr std::pair<const char*, const char*> kPrefixes[] = {
        {"mailto:", "mailto"}, {"news:", "news"}, {"nntp:", "nntp"}, {"telnet:", "telnet"}};
    for (const auto& [prefix, scheme] : kPrefixes) {
        if (!ascii::startsWithNoCase(text, prefix)) continue;
        std::string_view rest = text.substr(std::string_view(prefix).size());
        if (std::string_view(scheme) == "telnet") {
            const std::size_t at = rest.find('@');
            if (at != std::string_view::npos) rest = rest.substr(at + 1);
        }
        scheme_ = scheme;
        hasScheme_ = true;
        host_ = this->text(rest);
        hasHost_ = true;
        return true;
    }
    return false;
}

// The scheme, host and port, taken off the front of `text`; true for a port
// no host can have, where the URL does not parse.
bool CNode::parseAuthority(std::string_view& text) {
    bool badPort = false;
    std::size_t i = 0;
    while (i < text.size() && ascii::isAlnum(text[i])) ++i;
    if (i > 0 && i < text.size() && text[i] == ':') {
        scheme_ = this->text(text.substr(0, i));
        hasScheme_ = true;
        text = text.substr(i + 1);
    }
    if (text.substr(0, 2) == "//") {
        text = text.substr(2);
        std::size_t end = 0;
        while (end < text.size() && text[end] != ':' && text[end] != '/') ++end;
        host_ = this->text(text.substr(0, end));
        hasHost_ = true;
        text = text.substr(end);
        if (!text.empty() && text[0] == ':') {
            std::size_t d = 1;
            int port = 0;
            while (d < text.size() && ascii::isDigit(text[d]) && port < 100000)
                port = port * 10 + (text[d++] - '0');
            badPort = d > 1 && (port > 65535 || port == 0);
            port_ = d > 1 && !badPort ? port : 80;
            const std::size_t slash = text.find('/');
            text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
        } else {
            port_ = 80;
        }
        if (text.empty()) text = "/";
    }
    return badPort;
}

// The folder, the file and the query; true where a file is named.
bool CNode::parsePath(std::string_view text) {
    // The path ends where the query begins.
    const std::size_t pathEnd = text.find('?');
    const std::string_view path = text.substr(0, pathEnd);
    const std::size_t slash = path.rfind('/');
    std::string_view rest = text;
    if (slash != std::string_view::npos) {
        directory_ = this->text(path.substr(0, slash + 1));
        hasDirectory_ = true;
        rest = text.substr(slash + 1);
    }
    const std::size_t mark = rest.find('?');
    const std::string_view file = rest.substr(0, mark);
    const bool gaveFile = !file.empty();
    if (gaveFile) file_ = this->text(file);
    if (mark != std::string_view::npos) query_ = this->text(rest.substr(mark + 1));
    return gaveFile;
}

// What a relative link leaves out is its page's.
void CNode::inherit(const CNode& parent, bool gaveFile) {
    if (!hasScheme_ && parent.hasScheme_) scheme_ = parent.scheme_, hasScheme_ = true;
    if (!hasHost_ && parent.hasHost_) host_ = parent.host_, hasHost_ = true;
    if (port_ == 0) port_ = parent.port_;
    if (!hasDirectory_ && parent.hasDirectory_) {
        directory_ = parent.directory_;
        hasDirectory_ = true;
        if (!gaveFile && !file_) file_ = parent.file_;
    } else if (hasDirectory_ && (directory_.empty() || (*directory_)[0] != '/') && parent.hasDirectory_) {
        directory_ = this->text(parent.directory_.str() + directory_.str());
    }
}

void CNode::ComposeUrl() {
    if (flags_ & kError) {
        url_.clear();
    } else if (isAddressScheme(scheme_.str())) {
        url_ = text(ascii::toLower(scheme_.str()) + ":" + host_.str());
    } else {
        std::string url = scheme_.str() + "://" + host_.str();
        if (port_ != 80) url += ":" + std::to_string(port_);
        url += directory_.str();
        if (file_) url += *file_;
        if (query_) url += "?" + *query_;
        url_ = text(url);
    }
    reindex();
}

void CNode::SetServerRoot(const std::string& serverName, std::uint32_t port) {
    scheme_ = "http";
    hasScheme_ = true;
    host_ = serverName.empty() ? "localhost" : serverName;
    hasHost_ = true;
    port_ = static_cast<int>(port);
    directory_ = "/";
    hasDirectory_ = true;
    ComposeUrl();
    linkText_ = url_.str();
}

void CNode::attach(std::unique_ptr<CNode>& slot, std::unique_ptr<CNode> child) {
    child->parent_ = this;
    child->index_ = index_ ? index_ : (index(), index_);
    lastChild_ = child.get();
    slot = std::move(child);
}

CNode* CNode::AddChild(const std::string& text, const std::optional<std::string>& label) {
    OwnChildren();
    auto child = std::make_unique<CNode>();
    child->index_ = index_ ? index_ : (index(), index_);
    child->SetUrl(text, this);
    if (label) child->label_ = child->text(*label);
    CNode* raw = child.get();
    attach(lastChild_ ? lastChild_->nextSibling_ : firstChild_, std::move(child));
    return raw;
}

std::unique_ptr<CNode> CNode::Clone(bool deep) const {
    auto c = std::make_unique<CNode>();
    c->scheme_ = scheme_, c->hasScheme_ = hasScheme_;
    c->host_ = host_, c->hasHost_ = hasHost_;
    c->port_ = port_;
    c->directory_ = directory_, c->hasDirectory_ = hasDirectory_;
    c->file_ = file_, c->query_ = query_, c->anchor_ = anchor_;
    c->formMethod_ = formMethod_;
    c->label_ = label_, c->statusText_ = statusText_, c->url_ = url_, c->linkText_ = linkText_;
    c->flags_ = flags_;
    const TargetInfo& t = target();
    if (deep || (!t.title && !t.anchors && !t.documentRead)) {
        c->target_ = target_;
    } else {
        // A shallow copy knows the target's file, not its document.
        TargetInfo& o = c->own();
        o.contentType = t.contentType, o.localFile = t.localFile, o.mapFolder = t.mapFolder;
        o.body = t.body, o.fileStatus = t.fileStatus;
    }
    if (deep) {
        c->kind_ = kind_;
        c->index();
        for (const CNode* k = firstChild(); k; k = k->nextSibling_.get())
            c->attach(c->lastChild_ ? c->lastChild_->nextSibling_ : c->firstChild_, k->Clone(false));
        c->setParsed(parsed_);
    }
    return c;
}

Text CNode::text(std::string_view s) { return index().intern(s); }

Text ParsedIndex::intern(std::string_view s) {
    const auto it = texts_.find(s);
    return it != texts_.end() ? *it : *texts_.emplace(std::string(s)).first;
}

ParsedIndex& CNode::index() {
    if (!index_) index_ = std::make_shared<ParsedIndex>();
    return *index_;
}

void CNode::reindex() {
    const bool want = parsed_ && !copyOf_ && !url_.empty();
    if (indexed_ && (!want || *index_->keyOf(this) != NormalUrl())) unindex();
    if (want && !indexed_) {
        index().add(NormalUrl(), this);
        indexed_ = true;
    }
}

void CNode::unindex() {
    if (!indexed_) return;
    if (index_ && !index_->freeing) index_->remove(this);
    indexed_ = false;
}

void CNode::stopSharing() {
    if (!copyOf_) return;
    if (copyOf_->copies_) copyOf_->copies_->erase(this);
    copyOf_ = nullptr;
    reindex();
}

void CNode::OwnChildren() {
    CNode* page = copyOf_;
    if (!page) return;
    stopSharing();
    equal_ = nullptr;
    for (const CNode* k = page->firstChild_.get(); k; k = k->nextSibling_.get())
        attach(lastChild_ ? lastChild_->nextSibling_ : firstChild_, k->Clone(false));
}

void CNode::releaseCopies() {
    if (!copies_) return;
    const std::unique_ptr<std::unordered_set<CNode*>> copies = std::move(copies_);
    const bool freeing = index_ && index_->freeing;
    for (CNode* c : *copies) {
        if (freeing) {
            // The whole tree goes: nobody looks at the copy again.
            c->copyOf_ = nullptr;
            c->equal_ = nullptr;
        } else {
            // What the copy shows stays the same without us.
            c->copyOf_ = nullptr;
            c->equal_ = nullptr;
            for (const CNode* k = firstChild_.get(); k; k = k->nextSibling_.get())
                c->attach(c->lastChild_ ? c->lastChild_->nextSibling_ : c->firstChild_, k->Clone(false));
            c->reindex();
        }
    }
}

void CNode::clearChildren() {
    releaseCopies();
    stopSharing();
    // Iteratively, so that a document with very many links cannot exhaust the stack.
    lastChild_ = nullptr;
    std::unique_ptr<CNode> next = std::move(firstChild_);
    while (next) {
        std::unique_ptr<CNode> after = std::move(next->nextSibling_);
        next.reset();
        next = std::move(after);
    }
}

void CNode::Clear() {
    // Freeing a whole tree need not keep its index or its copies up to date.
    const bool whole = !parent_ && index_ && !index_->freeing;
    if (whole) index_->freeing = true;
    unindex();
    statusText_.clear(), label_.reset(), url_.clear(), linkText_.clear();
    identityPrefix_.reset(), scheme_.clear(), host_.clear(), directory_.clear();
    hasScheme_ = hasHost_ = hasDirectory_ = false;
    file_.reset(), query_.reset(), anchor_.reset(), formMethod_.reset();
    clearChildren();
    std::unique_ptr<CNode> next = std::move(nextSibling_);
    while (next) {
        std::unique_ptr<CNode> after = std::move(next->nextSibling_);
        next.reset();
        next = std::move(after);
    }
    target_.reset();
    if (whole) index_.reset();
}

const TargetInfo& CNode::none() {
    static const TargetInfo empty;
    return empty;
}

TargetInfo& CNode::own() {
    if (!target_)
        target_ = std::make_shared<TargetInfo>();
    else if (target_.use_count() > 1)
        target_ = std::make_shared<TargetInfo>(*target_);
    // Only this node holds it now.
    return const_cast<TargetInfo&>(*target_);
}

void CNode::setLocalFile(std::string path) {
    if (path.empty() && localFile().empty() && !ownsBody()) return;
    TargetInfo& t = own();
    t.body.reset();
    t.localFile = std::move(path);
    t.bodyRead = false;
}

void CNode::setBody(std::shared_ptr<BodyFile> body) {
    if (!body && localFile().empty() && !ownsBody()) return;
    TargetInfo& t = own();
    t.localFile = body ? body->path() : std::string();
    t.body = std::move(body);
    t.bodyRead = false;
}

void CNode::ReleaseBody() {
    if (!ownsBody()) return;
    TargetInfo& t = own();
    t.body.reset();
    t.localFile.reset();
    t.bodyRead = true;
}

void CNode::setFileStatus(const FileStatus& s) {
    const FileStatus& f = fileStatus();
    if (s.directory == f.directory && s.regular == f.regular && s.size == f.size && s.modified == f.modified)
        return;
    own().fileStatus = s;
}

void CNode::CopyFrom(CNode& equal) {
    // Children are shared with the page that owns them, never with a copy.
    CNode& page = equal.copyOf_ ? *equal.copyOf_ : equal;
    flags_ = equal.flags_;
    kind_ = equal.kind_;
    // What the page's target is, its file and its document: the page's own record.
    target_ = equal.target_;
    statusText_ = equal.statusText_;
    // A missing anchor is the fault of the link that names it, not the page's.
    if (equal.anchor_ && equal.statusText_ == kAnchorMissing) {
        flags_ &= ~kError;
        statusText_.clear();
    }
    // A copy is one of many links to the page: its URL's texts are the page's.
    url_.shareWith(equal.url_);
    scheme_.shareWith(equal.scheme_);
    host_.shareWith(equal.host_);
    directory_.shareWith(equal.directory_);
    file_.shareWith(equal.file_);
    query_.shareWith(equal.query_);
    clearChildren();
    if (&page != this) {
        copyOf_ = &page;
        if (!page.copies_) page.copies_ = std::make_unique<std::unordered_set<CNode*>>();
        page.copies_->insert(this);
        reindex();
    }
    // An empty fragment names the top of the page; a page that was never
    // read keeps what was said of it and has no places to look for.
    if (!anchor_ || anchor_->empty() || !documentRead()) return;
    if (!hasAnchorName(*anchor_)) {
        flags_ |= kError;
        statusText_ = kAnchorMissing;
    }
}

const std::deque<std::string>& CNode::anchorNames() const {
    static const std::deque<std::string> noNames;
    return target().anchors ? target().anchors->names : noNames;
}

bool CNode::hasAnchorName(const std::string& name) const {
    const auto& anchors = target().anchors;
    return anchors && anchors->folded.count(ascii::toLower(name)) != 0;
}

void CNode::addAnchorName(std::string name) {
    // Copies share the names; a page that learns one more gets its own.
    auto& anchors = own().anchors;
    if (!anchors || anchors.use_count() > 1)
        anchors = anchors ? std::make_shared<AnchorNames>(*anchors) : std::make_shared<AnchorNames>();
    anchors->folded.insert(ascii::toLower(name));
    anchors->names.push_front(std::move(name));
}

int CNode::childCount() const {
    int n = 0;
    for (const CNode* k = firstChild(); k; k = k->nextSibling_.get()) ++n;
    return n;
}

std::string NormalUrl(std::string_view url) {
    const std::size_t sep = url.find("://");
    if (sep == std::string_view::npos) return ascii::toLower(url);
    const std::size_t path = url.find('/', sep + 3);
    std::string out = ascii::toLower(url.substr(0, path));
    if (path != std::string_view::npos) out.append(url.substr(path));
    return out;
}

CNode* ParsedIndex::find(const std::string& normalUrl, const CNode* except) const {
    const auto [from, to] = byUrl_.equal_range(normalUrl);
    for (auto it = from; it != to; ++it)
        if (it->second != except) return it->second;
    return nullptr;
}

const std::string* ParsedIndex::keyOf(const CNode* node) const {
    const auto it = keyOf_.find(node);
    return it == keyOf_.end() ? nullptr : &it->second->first;
}

void ParsedIndex::remove(CNode* node) {
    const auto it = keyOf_.find(node);
    if (it == keyOf_.end()) return;
    byUrl_.erase(it->second);
    keyOf_.erase(it);
}

std::string CNode::GetFullUrl() const { return anchor_ ? url_.str() + "#" + *anchor_ : url_.str(); }

std::string CNode::GetPath() const { return directory_.str() + file_.value_or(""); }

std::string CNode::GetUniqueKey() const { return parent_ ? GetFullUrl() + parent_->url() : GetFullUrl(); }

}  // namespace lorvish
