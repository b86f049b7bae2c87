/*
 * Turns one document into the children of a node. ParseHtml checks the node's type, kind and local
 * file, then hands HTML to ParseHtmlText and image maps to ParseImageMap. ParseHtmlText builds a
 * libxml2 tree, collect walks it, and element and comment add children, anchor names and the title
 * to the same CNode. Only ParseHtml clears the old children first; the other two add to what is
 * there. The stop flag is polled between parse blocks and during the walk.
 */
#include "sitemap/core/links.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/config/server_tree.h"
#include "platform/text/ascii.h"

namespace lorvish {

namespace {

using ascii::equalsNoCase;
using ascii::startsWithNoCase;

// Owns a string that libxml2 allocated and releases it with xmlFree on every return path. Copying
// is deleted because two owners would free the same buffer twice. The pointer may be null, so
// users test it before reading.
struct XmlText {
    xmlChar* p;
    explicit XmlText(xmlChar* q) : p(q) {}
    ~XmlText() { xmlFree(p); }
    XmlText(const XmlText&) = delete;
    XmlText& operator=(const XmlText&) = delete;
};

// An attribute's value without the blanks around it, as a browser reads a
// URL; a lone blank stays, as it names the link's own folder.
std::optional<std::string> attr(xmlNode* n, const char* name) {
    XmlText v(xmlGetProp(n, reinterpret_cast<const xmlChar*>(name)));
    // An absent attribute gives none, while one that is present but empty gives an empty string.
    // Callers rely on the difference: an empty href still makes a child, a missing one does not.
    if (!v.p) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(v.p));
    // Only exactly one blank is kept; two blanks are trimmed down to an empty string like any
    // other padding.
    if (text == " ") return std::string(text);
    while (!text.empty() && ascii::isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && ascii::isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// Tests presence and not the value, so a bare ISMAP counts.
bool hasAttr(xmlNode* n, const char* name) { return xmlHasProp(n, reinterpret_cast<const xmlChar*>(name)); }

std::string nameOf(xmlNode* n) { return n->name ? reinterpret_cast<const char*>(n->name) : ""; }

// The texts below an element in document order; none when there are none.
std::optional<std::string> elementText(xmlNode* n) {
    XmlText v(xmlNodeGetContent(n));
    // Empty content becomes none, so a link around nothing but a picture gets no label instead of
    // an empty one.
    if (!v.p || !*v.p) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(v.p));
}

// Compares the whole type, without case. Include directives are honoured only in documents of this
// type; in a text/html page they stay ordinary comments.
bool isHtmlSsi(const CNode& node) {
    return node.contentType() && equalsNoCase(*node.contentType(), "wwwserver/html-ssi");
}

// A path below `folder` after "." and ".." are resolved, else empty.
std::string inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
    // Both sides are resolved as text alone, without touching the disk, so symbolic links are not
    // followed and the target need not exist.
    const auto base = folder.lexically_normal();
    const auto full = path.lexically_normal();
    auto b = base.begin(), f = full.begin();
    // Compares whole components, so "/docs2/a" is not inside "/docs". A folder written with a
    // final "/" ends in an empty component, which stops the loop instead of failing the match. For
    // folder "/docs", the path "/docs/x/../../etc/p" becomes "/etc/p", differs at "docs" and gives
    // an empty result.
    for (; b != base.end() && !b->empty(); ++b, ++f)
        if (f == full.end() || *b != *f) return {};
    return full.string();
}

void includeFile(CNode& node, const std::string& value) {
    // Only documents mapped from the server's own files name files of ours.
    if (node.mapFolder().empty() || node.ownsBody() || node.localFile().empty() || value.empty()) return;
    const std::filesystem::path doc(node.localFile());
    // A value starting with "/" is a full disk path and any other starts from the including
    // document's folder. Either way the result must still lie in the map folder.
    const std::filesystem::path target =
        value[0] == '/' ? std::filesystem::path(value) : doc.parent_path() / value;
    const std::string path = inside(node.mapFolder(), target);
    if (path.empty()) return;
    CNode* child = node.AddChild("", std::string());
    child->setUrl(std::string());
    child->setLocalFile(path);
    // Handing the map folder on lets the included document pass the guard above when its own file
    // includes are read.
    child->setMapFolder(node.mapFolder());
    child->addFlags(kEmbedded);
}

void comment(CNode& node, xmlNode* n) {
    if (!isHtmlSsi(node) || !n->content) return;
    std::string_view text(reinterpret_cast<const char*>(n->content));
    // The text starts right after the opening comment mark, so a blank before "#" makes it an
    // ordinary comment.
    if (!startsWithNoCase(text, "#include")) return;
    std::string name, value;
    // 8 is the length of "#include", which the test above has shown to be there, so substr cannot
    // throw. The text #include virtual="/a.html" yields the name virtual and the value /a.html.
    ParseSsiDirective(text.substr(8), name, value);
    if (equalsNoCase(name, "virtual")) {
        // A virtual value is a URL and goes in as a link; a file value is a disk path and takes
        // the checks in includeFile.
        node.AddChild(value, std::string())->addFlags(kEmbedded);
    } else if (equalsNoCase(name, "file")) {
        includeFile(node, value);
    }
}

// Adds a child only when the attribute was there, which lets element pass attr results straight in
// without testing them.
void child(CNode& node, const std::optional<std::string>& link, std::optional<std::string> label,
           std::uint32_t flags = 0) {
    if (!link) return;
    CNode* c = node.AddChild(*link, std::move(label));
    c->addFlags(flags);
}

// A target of "#name": an A NAME, or an id on any element.
void anchorName(CNode& node, std::string name) {
    // Compared as a copy of the page compares it: without case.
    if (node.anchor() && equalsNoCase(name, *node.anchor())) {
        // ParseHtmlText marks the anchor as missing before the walk; the first matching name takes
        // that mark back.
        node.clearFlags(kError);
        node.setStatusText({});
    }
    node.addAnchorName(std::move(name));
}

// Handles one element according to its tag, compared without case. The id is looked at first
// because any tag can be a link target, whatever branch follows.
void element(CNode& node, xmlNode* n) {
    const std::string tag = nameOf(n);
    if (auto id = attr(n, "id")) anchorName(node, std::move(*id));
    if (equalsNoCase(tag, "title")) {
        node.setTitle(elementText(n));
    } else if (equalsNoCase(tag, "base")) {
        if (auto href = attr(n, "href")) {
            // A base address changes the node's own URL and adds no child. As the walk runs in
            // document order, it takes effect when the walk reaches the tag.
            node.ParseUrl(*href, nullptr);
            node.ComposeUrl();
        }
    } else if (equalsNoCase(tag, "input")) {
        const auto type = attr(n, "type");
        if (type && equalsNoCase(*type, "image"))
            child(node, attr(n, "src"), attr(n, "value"), kServerImageMap);
    } else if (equalsNoCase(tag, "img") || equalsNoCase(tag, "li")) {
        child(node, attr(n, "src"), attr(n, "alt"),
              kEmbedded | (hasAttr(n, "ismap") ? std::uint32_t{kServerImageMap} : 0u));
    } else if (equalsNoCase(tag, "a")) {
        child(node, attr(n, "href"), elementText(n));
        // One tag can be both a link and a target, so this does not depend on href.
        if (auto name = attr(n, "name")) anchorName(node, std::move(*name));
    } else if (equalsNoCase(tag, "link")) {
        child(node, attr(n, "href"), attr(n, "role"));
    } else if (equalsNoCase(tag, "form")) {
        std::optional<std::string> label;
        // The label is the value of the first submit input among the form's direct children. The
        // search ends there even if that input has no value, and the label is then none.
        for (xmlNode* k = n->children; k; k = k->next) {
            if (k->type != XML_ELEMENT_NODE || !equalsNoCase(nameOf(k), "input")) continue;
            const auto type = attr(k, "type");
            if (type && equalsNoCase(*type, "submit")) {
                label = attr(k, "value");
                break;
            }
        }
        if (auto action = attr(n, "action")) {
            CNode* c = node.AddChild(*action, std::move(label));
            c->setFormMethod(attr(n, "method"));
        }
    } else if (equalsNoCase(tag, "body")) {
        child(node, attr(n, "background"), std::string("[background image]"), kBackground);
    } else if (equalsNoCase(tag, "frame")) {
        child(node, attr(n, "src"), attr(n, "name"), kFrame);
    } else if (equalsNoCase(tag, "area")) {
        child(node, attr(n, "href"), attr(n, "alt"), kAreaLink);
    } else {
        // Any other tag counts if it has an href, or failing that a src, and its tag name serves
        // as the label: a script with src "a.js" gives the child "a.js" labelled "script". With
        // neither attribute, child adds nothing.
        auto link = attr(n, "href");
        if (!link) link = attr(n, "src");
        child(node, link, tag);
    }
}

// A null pointer means the work cannot be stopped. A relaxed load is enough, as no other data is
// read on the strength of the flag.
bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// Every element and comment in document order; a stack, so that deep
// nesting cannot exhaust ours. False when stopped.
bool collect(CNode& node, xmlNode* root, const std::atomic<bool>* stop) {
    std::vector<xmlNode*> stack{root};
    for (std::size_t step = 1; !stack.empty(); ++step) {
        // Polled once in 4096 nodes to keep the walk cheap; a tree with fewer nodes is walked
        // without a poll.
        if (step % 4096 == 0 && stopped(stop)) return false;
        xmlNode* n = stack.back();
        stack.pop_back();
        if (n->type == XML_ELEMENT_NODE)
            element(node, n);
        else if (n->type == XML_COMMENT_NODE)
            comment(node, n);
        const std::size_t mark = stack.size();
        for (xmlNode* k = n->children; k; k = k->next) stack.push_back(k);
        // Only the children just pushed are reversed, so that the first is popped first. Children
        // a, b, c lie as c, b, a, and what a holds is pushed above b, which keeps document order.
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
    }
    return true;
}

using Doc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
// Broken markup is repaired as far as possible, parser messages are suppressed and the parser may
// not use the network.
constexpr int kParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
// Above this a document is parsed in blocks of it, so that Stop is heard.
constexpr std::size_t kParseBlock = 1u << 20;

// Gives a null document both when stopped and when the parser fails; the caller tells them apart
// by asking the flag again. The casts to int hold because no piece is larger than kParseBlock.
Doc parseDocument(std::string_view html, const std::atomic<bool>* stop) {
    if (html.size() <= kParseBlock)
        return Doc(
            htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, nullptr, kParseOptions),
            &xmlFreeDoc);
    // The first bytes tell the parser the encoding, as a whole read does.
    const std::size_t head = 4;
    std::unique_ptr<htmlParserCtxt, decltype(&htmlFreeParserCtxt)> ctxt(
        htmlCreatePushParserCtxt(nullptr, nullptr, html.data(), static_cast<int>(head), nullptr,
                                 XML_CHAR_ENCODING_NONE),
        &htmlFreeParserCtxt);
    if (!ctxt) return Doc(nullptr, &xmlFreeDoc);
    htmlCtxtUseOptions(ctxt.get(), kParseOptions);
    // A document of 2.5 MiB goes in as 4 bytes, two blocks of 1 MiB and the remaining half MiB
    // less 4 bytes, with the flag polled before each block.
    for (std::size_t at = head; at < html.size(); at += kParseBlock) {
        if (stopped(stop)) {
            xmlFreeDoc(ctxt->myDoc);  // the parser's context does not own it
            ctxt->myDoc = nullptr;
            return Doc(nullptr, &xmlFreeDoc);
        }
        const std::size_t n = std::min(kParseBlock, html.size() - at);
        htmlParseChunk(ctxt.get(), html.data() + at, static_cast<int>(n), 0);
    }
    // The empty last call tells the parser that the input has ended, so that it handles what it
    // still holds back and closes open elements.
    htmlParseChunk(ctxt.get(), nullptr, 0, 1);
    Doc doc(ctxt->myDoc, &xmlFreeDoc);
    ctxt->myDoc = nullptr;
    return doc;
}

// False only when the file cannot be opened; an empty file gives true and an empty string.
bool readBounded(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // In blocks: a buffer of the whole bound for every small page costs more than the parse.
    out.clear();
    char block[65536];
    // The byte count is tested and not the stream, because the last short read fails the stream
    // yet delivers data. A file of 70,000 bytes gives 65,536, then 4,464, then 0, which ends the
    // loop.
    while (out.size() < kMaxDocument && in.read(block, sizeof block).gcount() > 0)
        out.append(block,
                   std::min<std::size_t>(static_cast<std::size_t>(in.gcount()), kMaxDocument - out.size()));
    return true;
}

// Splits at runs of blanks, tabs and line ends, so no word is empty and a carriage return left by
// getline does not stick to the last one.
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n'))
            ++i;
        if (i > start) out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

// Reads a name, any "=" signs with blanks around them, an optional opening quote and a value.
// Missing parts come out empty. The name is cut at 127 characters and the value at 1023.
void ParseSsiDirective(std::string_view text, std::string& name, std::string& value) {
    std::size_t i = 0;
    auto blanks = [&] {
        while (i < text.size() && ascii::isSpace(text[i])) ++i;
    };
    blanks();
    std::size_t start = i;
    while (i < text.size() && !ascii::isSpace(text[i]) && text[i] != '=') ++i;
    name = std::string(text.substr(start, std::min<std::size_t>(i - start, 127)));
    blanks();
    while (i < text.size() && text[i] == '=') ++i;
    blanks();
    if (i < text.size() && text[i] == '"') ++i;
    start = i;
    // The value ends at a blank, a quote or the end mark of a comment, so it may also stand
    // without quotes.
    while (i < text.size() && !ascii::isSpace(text[i]) && text[i] != '"' && text.compare(i, 3, "-->") != 0)
        ++i;
    value = std::string(text.substr(start, std::min<std::size_t>(i - start, 1023)));
}

bool ParseHtmlText(CNode& node, std::string_view html, const std::atomic<bool>* stop) {
    node.setDocumentRead(true);
    // An empty fragment is the top of the page.
    if (node.anchor() && !node.anchor()->empty()) {
        // The anchor counts as missing until anchorName meets it during the walk, so this must
        // come before collect.
        node.addFlags(kError);
        node.setStatusText(kAnchorMissing);
    }
    if (html.size() > kMaxDocument) html = html.substr(0, kMaxDocument);
    const Doc doc = parseDocument(html, stop);
    // Asked before the null test, because a stopped parse also gives a null document. A stop must
    // answer false, a failed parse true with no children added.
    if (stopped(stop)) return false;
    if (!doc) return true;
    // The document's top level can hold comments beside the root element, so each sibling is
    // walked.
    for (xmlNode* n = doc->children; n; n = n->next)
        if (!collect(node, n, stop)) return false;
    return true;
}

bool ParseHtml(CNode& node, const ParseContext& context) {
    // Cleared before any early return, so a node that no longer has a readable HTML document does
    // not keep its old links. Those returns answer true, since false is kept for a stop.
    node.clearChildren();
    node.setDocumentRead(false);
    if (!node.contentType()) return true;
    const std::string& type = *node.contentType();
    if (node.kind() != kHtml && !startsWithNoCase(type, "text/html")) {
        if (startsWithNoCase(type, "wwwserver/imagemap") || node.kind() == kImageMap)
            ParseImageMap(node, context);
        return true;
    }
    if (node.localFile().empty()) return true;
    std::string html;
    if (!readBounded(node.localFile(), html)) return true;
    return ParseHtmlText(node, html, context.stop);
}

void ParseImageMap(CNode& node, const ParseContext& context) {
    // A local map file takes precedence; the registry is consulted only for a node without one.
    if (!node.localFile().empty()) {
        std::ifstream in(node.localFile());
        std::string line;
        while (std::getline(in, line)) {
            if (line.size() > 511) line.resize(511);
            if (!line.empty() && line[0] == '#') continue;
            const auto w = words(line);
            // The second word is the link and the first the label: "rect /a.html 0,0 9,9" gives
            // the child "/a.html" labelled "rect". Shorter lines are skipped.
            if (w.size() >= 2) node.AddChild(w[1], w[0]);
        }
        return;
    }
    winreg::Key map;
    std::string key = servertree::list("ImageMaps\\<path>").key;
    // The key from servertree must contain the placeholder, or replace throws. Without a file name
    // it stays unfilled, and the test below returns before opening it.
    if (node.file())
        key.replace(key.find(servertree::kEachSubkey), servertree::kEachSubkey.size(), *node.file());
    if (!context.server || !node.file() || map.open(context.server, key) != winreg::ERROR_SUCCESS) {
        node.addFlags(kError);
        node.setStatusText(kRegistryMapFailed);
        return;
    }
    // Takes back the error of an earlier failed attempt, now that the key has opened.
    node.clearFlags(kError);
    node.setStatusText({});
    std::string def, desc;
    if (map.queryString("Default", def) == winreg::ERROR_SUCCESS &&
        map.queryString("DefaultDesc", desc) == winreg::ERROR_SUCCESS)
        node.AddChild(def, desc);
    for (const std::string& name : map.valueNames()) {
        // Regions are the values whose names start with a digit, which passes over "Default" and
        // the descriptions. For the name "3", the link is the second word of its data and the
        // label comes from "D3", or is none when that is absent.
        if (name.empty() || !ascii::isDigit(name[0])) continue;
        std::string data;
        if (map.queryString(name, data) != winreg::ERROR_SUCCESS) continue;
        const auto w = words(data);
        if (w.size() < 2) continue;
        std::string label;
        std::optional<std::string> l;
        if (map.queryString("D" + name, label) == winreg::ERROR_SUCCESS) l = label;
        node.AddChild(w[1], l);
    }
}

}  // namespace lorvish
