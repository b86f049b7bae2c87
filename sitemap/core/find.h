// The Find command's walk over a link tree: from a start node down to four
// levels below it, each link of a parent examined once. A copy of a page is
// walked into only where it stands higher than the page was walked, so that
// every page within the depth is reached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sitemap/core/node.h"

namespace lorvish {

struct FindMatch {
    std::string url, label, title, localFile, statusText, parentUrl, linkText;
};

struct FindRequest {
    std::string pattern;
    int field = 0;  // 0 link text, 1 local file, 2 title, 3 label, 4 URL
    bool matchCase = false;
    std::uint32_t requiredFlags = 0;
    bool skipFirst = false;
    int depth = 4;  // levels below the start node
    // Verifies and parses a node that needs it (grows the tree).
    std::function<void(CNode&)> prepare;
    // Told of a node whose children the walk may enter next, before it looks at them.
    std::function<void(CNode&)> entering;
    // Told each examined URL; nonzero ends the walk.
    std::function<int(const std::string& url)> progress;
    std::function<void(const FindMatch&)> found;
};

// -1 when `progress` ended it, 0 for an unknown field or once it is done;
// `count` is the number of nodes examined.
int FindInTree(CNode& start, const FindRequest& request, int* count = nullptr);

}  // namespace lorvish
