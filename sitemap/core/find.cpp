#include "find.h"

#include <vector>

#include "platform/text/ascii.h"

namespace lorvish {

void StringSet::insert(const std::string& s) { folded_.insert(ascii::toLower(s)); }
bool StringSet::contains(const std::string& s) const { return folded_.count(ascii::toLower(s)) != 0; }

namespace {

const std::string* fieldOf(const CNode& n, int field, std::string& none) {
    switch (field) {
        case 0:
            return &n.linkText();
        case 1:
            return &n.localFile();
        case 2:
            return n.title() ? &*n.title() : &none;
        case 3:
            return n.label() ? &*n.label() : &none;
        case 4:
            return &n.url();
        default:
            return nullptr;
    }
}

bool contains(const std::string& text, const std::string& pattern, bool matchCase) {
    if (pattern.empty()) return true;
    if (matchCase) return text.find(pattern) != std::string::npos;
    return ascii::toLower(text).find(ascii::toLower(pattern)) != std::string::npos;
}

}  // namespace

int FindInTree(CNode& start, const FindRequest& r, int* count) {
    std::vector<CNode*> stack{&start};
    StringSet seen;
    int examined = 0;
    auto done = [&](int result) {
        if (count) *count = examined;
        return result;
    };
    while (!stack.empty()) {
        CNode& node = *stack.back();
        if (r.prepare) r.prepare(node);
        if (!(&node == &start && r.skipFirst)) {
            seen.insert(node.GetUniqueKey());
            ++examined;
            if (r.progress && r.progress(node.url()) != 0) return done(-1);
            std::string none;
            const std::string* text = fieldOf(node, r.field, none);
            if (!text) return done(0);
            if ((node.flags() & r.requiredFlags) == r.requiredFlags &&
                contains(*text, r.pattern, r.matchCase) && r.found)
                r.found({node.url(), node.label().value_or(""), node.title().value_or(""), node.localFile(),
                         node.statusText(), node.parent() ? node.parent()->url() : "", node.linkText()});
        }
        CNode* child = node.firstChild();
        if (child && static_cast<int>(stack.size()) <= r.depth && !node.equalNode() &&
            !seen.contains(child->GetUniqueKey()) &&
            (child->parsed() || !(node.flags() & (kExternal | kVirtual)))) {
            stack.push_back(child);
            continue;
        }
        // On to the next sibling not yet examined, climbing where there is none.
        for (;;) {
            CNode* cur = stack.back();
            stack.pop_back();
            if (stack.empty()) break;  // the start node's siblings are not part of the walk
            CNode* sib = cur->nextSibling();
            while (sib && seen.contains(sib->GetUniqueKey())) sib = sib->nextSibling();
            if (sib) {
                stack.push_back(sib);
                break;
            }
        }
    }
    return done(0);
}

}  // namespace lorvish
