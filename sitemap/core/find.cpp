#include "sitemap/core/find.h"

#include <climits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/text/ascii.h"

namespace lorvish {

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

// A link as the walk tells links apart: its URL and anchor under its parent's
// URL. Kept as a 64-bit hash: a walk of a million links holds no million
// strings, and two keys meet by chance about once in 10^7 such walks.
std::uint64_t keyOf(const CNode& n) {
    std::string key = NormalUrl(n.GetFullUrl());
    if (n.parent()) key += "\t" + NormalUrl(n.parent()->url());
    return std::hash<std::string>()(key);
}

// Levels from `start` down to `n`; INT_MAX when `n` is not below it.
int levelBelow(const CNode* n, const CNode& start) {
    int level = 0;
    for (; n; n = n->parent(), ++level)
        if (n == &start) return level;
    return INT_MAX;
}

}  // namespace

int FindInTree(CNode& start, const FindRequest& r, int* count) {
    std::vector<CNode*> stack{&start};
    std::unordered_set<std::uint64_t> seen;
    // The highest level at which each page's children were walked.
    std::unordered_map<std::string, int> walkedAt;
    int examined = 0;
    auto done = [&](int result) {
        if (count) *count = examined;
        return result;
    };
    while (!stack.empty()) {
        CNode& node = *stack.back();
        if (r.prepare) r.prepare(node);
        if (!(&node == &start && r.skipFirst)) {
            seen.insert(keyOf(node));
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
        const int level = static_cast<int>(stack.size()) - 1;
        bool enter = level < r.depth;
        if (!node.url().empty()) {
            const std::string url = NormalUrl(node.url());
            auto [at, fresh] = walkedAt.try_emplace(url, INT_MAX);
            if (node.sharesChildren()) {
                // Its page's children were walked, or will be, from the page's
                // own level: again from here only when that leaves more levels.
                // They are walked where they are, the page's own: the stack
                // keeps the way down, so a copy needs no children of its own.
                if (fresh && node.firstChild()) at->second = levelBelow(node.firstChild()->parent(), start);
                enter = enter && level < at->second;
            }
            if (enter) at->second = std::min(at->second, level);
        } else if (node.sharesChildren()) {
            enter = false;
        }
        if (enter && node.firstChild() && r.entering) r.entering(node);
        CNode* child = node.firstChild();
        if (child && enter && !seen.contains(keyOf(*child)) &&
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
            while (sib && seen.contains(keyOf(*sib))) sib = sib->nextSibling();
            if (sib) {
                stack.push_back(sib);
                break;
            }
        }
    }
    return done(0);
}

}  // namespace lorvish
