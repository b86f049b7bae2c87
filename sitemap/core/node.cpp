#include "node.h"

#include <unistd.h>

#include <functional>

#include "identities.h"
#include "platform/text/ascii.h"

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
}  // namespace

const char* kindName(int kind) {
    return kind >= 0 && kind < kUnknown ? kKindNames[kind] : kKindNames[kUnknown];
}

BodyFile::~BodyFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

CNode::~CNode() { Clear(); }

void CNode::SetUrl(const std::string& text, const CNode* parent) {
    linkText_ = text;
    // A lone blank or "./" names the directory the link stands in.
    if ((text == " " || text == "./") && parent)
        ParseUrl(parent->directory(), parent);
    else
        ParseUrl(text, parent);
    const int id = identities().FindIdentity(host_);
    if (id >= 0) identityPrefix_ = identities().row(id)->prefix;
    ComposeUrl();
}

void CNode::ParseUrl(const std::string& whole, const CNode* parent) {
    std::string_view text(whole);
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii::isSpace(text[i])) {
            text = text.substr(0, i);
            break;
        }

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
        host_ = std::string(rest);
        hasHost_ = true;
        return;
    }

    bool badPort = false;  // a port no host can have: the URL does not parse
    std::size_t i = 0;
    while (i < text.size() && ascii::isAlnum(text[i])) ++i;
    if (i > 0 && i < text.size() && text[i] == ':') {
        scheme_ = std::string(text.substr(0, i));
        hasScheme_ = true;
        text = text.substr(i + 1);
    }
    if (text.substr(0, 2) == "//") {
        text = text.substr(2);
        std::size_t end = 0;
        while (end < text.size() && text[end] != ':' && text[end] != '/') ++end;
        host_ = std::string(text.substr(0, end));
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
    // The path ends where the query or the anchor begins.
    const std::size_t pathEnd = std::min(text.find('?'), text.find('#'));
    const std::string_view path = text.substr(0, pathEnd);
    const std::size_t slash = path.rfind('/');
    std::string_view rest = text;
    if (slash != std::string_view::npos) {
        directory_ = std::string(path.substr(0, slash + 1));
        hasDirectory_ = true;
        rest = text.substr(slash + 1);
    }
    const std::size_t mark = std::min(rest.find('?'), rest.find('#'));
    const std::string_view file = rest.substr(0, mark);
    const bool gaveFile = !file.empty();
    if (gaveFile) file_ = std::string(file);
    if (mark != std::string_view::npos) {
        if (rest[mark] == '#')
            anchor_ = std::string(rest.substr(mark + 1));
        else
            query_ = std::string(rest.substr(mark + 1));
    }

    if (parent) {
        if (!hasScheme_ && parent->hasScheme_) scheme_ = parent->scheme_, hasScheme_ = true;
        if (!hasHost_ && parent->hasHost_) host_ = parent->host_, hasHost_ = true;
        if (port_ == 0) port_ = parent->port_;
        if (!hasDirectory_ && parent->hasDirectory_) {
            directory_ = parent->directory_;
            hasDirectory_ = true;
            if (!gaveFile && !file_) file_ = parent->file_;
        } else if (hasDirectory_ && (directory_.empty() || directory_[0] != '/') && parent->hasDirectory_) {
            directory_ = parent->directory_ + directory_;
        }
    }
    if (!hasDirectory_ || port_ == 0 || !hasHost_ || badPort) {
        if (!hasDirectory_) directory_ = "/", hasDirectory_ = true;
        if (!hasHost_) host_.clear(), hasHost_ = true;
        if (port_ == 0) port_ = 80;
        flags_ |= kError;
        statusText_ = kCouldNotParse;
    }
    collapse(directory_);
}

void CNode::ComposeUrl() {
    urlKeyed_ = false;
    if (flags_ & kError) {
        url_.clear();
        return;
    }
    if (isAddressScheme(scheme_)) {
        url_ = ascii::toLower(scheme_) + ":" + host_;
        return;
    }
    url_ = scheme_ + "://" + host_;
    if (port_ != 80) url_ += ":" + std::to_string(port_);
    url_ += directory_;
    if (file_) url_ += *file_;
    if (query_) url_ += "?" + *query_;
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
    linkText_ = url_;
}

CNode* CNode::AddChild(const std::string& text, const std::optional<std::string>& label) {
    auto child = std::make_unique<CNode>();
    child->SetUrl(text, this);
    child->parent_ = this;
    if (label) child->label_ = label;
    CNode* raw = child.get();
    (lastChild_ ? lastChild_->nextSibling_ : firstChild_) = std::move(child);
    lastChild_ = raw;
    return raw;
}

std::unique_ptr<CNode> CNode::Clone(bool deep) const {
    auto c = std::make_unique<CNode>();
    c->scheme_ = scheme_, c->hasScheme_ = hasScheme_;
    c->host_ = host_, c->hasHost_ = hasHost_;
    c->port_ = port_;
    c->directory_ = directory_, c->hasDirectory_ = hasDirectory_;
    c->file_ = file_, c->query_ = query_, c->anchor_ = anchor_;
    c->contentType_ = contentType_, c->formMethod_ = formMethod_;
    c->localFile_ = localFile_, c->body_ = body_;
    c->label_ = label_, c->statusText_ = statusText_, c->url_ = url_, c->linkText_ = linkText_;
    c->urlKey_ = urlKey_, c->urlKeyed_ = urlKeyed_;
    c->flags_ = flags_, c->fileStatus_ = fileStatus_;
    c->mapFolder_ = mapFolder_;
    if (deep) {
        c->parsed_ = parsed_;
        c->title_ = title_;
        c->kind_ = kind_;
        c->anchorNames_ = anchorNames_;
        std::unique_ptr<CNode>* slot = &c->firstChild_;
        for (const CNode* k = firstChild_.get(); k; k = k->nextSibling_.get()) {
            *slot = k->Clone(false);
            (*slot)->parent_ = c.get();
            c->lastChild_ = slot->get();
            slot = &(*slot)->nextSibling_;
        }
    }
    return c;
}

void CNode::clearChildren() {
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
    statusText_.clear(), localFile_.clear(), label_.reset(), url_.clear(), linkText_.clear();
    urlKeyed_ = false;
    identityPrefix_.reset(), title_.reset(), scheme_.clear(), host_.clear(), directory_.clear();
    hasScheme_ = hasHost_ = hasDirectory_ = false;
    file_.reset(), query_.reset(), anchor_.reset(), contentType_.reset(), formMethod_.reset();
    anchorNames_.clear();
    clearChildren();
    std::unique_ptr<CNode> next = std::move(nextSibling_);
    while (next) {
        std::unique_ptr<CNode> after = std::move(next->nextSibling_);
        next.reset();
        next = std::move(after);
    }
    body_.reset();
}

void CNode::setLocalFile(std::string path) {
    body_.reset();
    localFile_ = std::move(path);
}

void CNode::setBody(std::shared_ptr<BodyFile> body) {
    localFile_ = body ? body->path() : std::string();
    body_ = std::move(body);
}

void CNode::CopyFrom(const CNode& equal) {
    flags_ = equal.flags_;
    kind_ = equal.kind_;
    contentType_ = equal.contentType_;
    title_ = equal.title_;
    fileStatus_ = equal.fileStatus_;
    statusText_ = equal.statusText_;
    localFile_ = equal.localFile_;
    body_ = equal.body_;
    mapFolder_ = equal.mapFolder_;
    clearChildren();
    std::unique_ptr<CNode>* slot = &firstChild_;
    for (const CNode* k = equal.firstChild_.get(); k; k = k->nextSibling_.get()) {
        *slot = k->Clone(false);
        (*slot)->parent_ = this;
        lastChild_ = slot->get();
        slot = &(*slot)->nextSibling_;
    }
    anchorNames_ = equal.anchorNames_;
    if (!anchor_) return;
    flags_ |= kError;
    statusText_ = kAnchorMissing;
    for (const std::string& name : anchorNames_)
        if (ascii::equalsNoCase(name, *anchor_)) {
            flags_ &= ~kError;
            statusText_.clear();
            break;
        }
}

int CNode::childCount() const {
    int n = 0;
    for (const CNode* k = firstChild_.get(); k; k = k->nextSibling_.get()) ++n;
    return n;
}

std::size_t CNode::urlKey() const {
    if (!urlKeyed_) {
        urlKey_ = std::hash<std::string>()(ascii::toLower(url_));
        urlKeyed_ = true;
    }
    return urlKey_;
}

std::string CNode::GetFullUrl() const { return anchor_ ? url_ + "#" + *anchor_ : url_; }

std::string CNode::GetPath() const { return directory_ + file_.value_or(""); }

std::string CNode::GetUniqueKey() const { return parent_ ? GetFullUrl() + parent_->url_ : GetFullUrl(); }

}  // namespace lorvish
