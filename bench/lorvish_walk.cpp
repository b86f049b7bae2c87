// lorvish-walk [--depth N] URL: the tree grown from URL as a search walks it
// (four levels below it unless told, each document examined once), every
// node verified and parsed on the way and printed as it is examined, one
// tab-separated line each: depth, flags, kind, URL, label, local file, status
// text. For tests, checks and timing.
#include <cstdio>
#include <cstring>
#include <string>

#include "bodies.h"
#include "find.h"
#include "identities.h"
#include "platform/text/ascii.h"
#include "startup.h"
#include "verify.h"

using namespace lorvish;

namespace {
std::string clean(const std::string& s) {
    std::string out;
    for (char c : s) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

int depthOf(const CNode& n) {
    int d = 0;
    for (const CNode* p = n.parent(); p; p = p->parent()) ++d;
    return d;
}

void print(const CNode& n) {
    std::printf("%d\t0x%04x\t%s\t%s\t%s\t%s\t%s\n", depthOf(n), n.flags(), kindName(n.kind()),
                clean(n.url()).c_str(), clean(n.label().value_or("")).c_str(), clean(n.localFile()).c_str(),
                clean(n.statusText()).c_str());
}

int usage() {
    std::fprintf(stderr, "usage: lorvish-walk [--depth N] URL\n");
    return 2;
}
}  // namespace

int main(int argc, char** argv) {
    int depth = 4;
    const char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--depth") == 0 && i + 1 < argc) {
            if (!ascii::parseNumber(argv[++i], depth) || depth < 0) return usage();
        } else if (!url) {
            url = argv[i];
        } else {
            return usage();
        }
    }
    if (!url) return usage();

    Registry registry;
    ServerMap map;
    VerifyContext context;
    OpenVerifyContext(registry, map, context);
    context.fetch.tempDir = GetTempDir("", "");

    std::unique_ptr<CNode> root = NewNodeFromUrl(std::string(url), context);
    FindRequest walk;
    walk.depth = depth;
    auto expand = [&](CNode& n) {
        if (!n.parsed() && Verify(n, context) == 0) Parse(n, context);
    };
    walk.prepare = [&](CNode& n) {
        expand(n);
        print(n);
    };
    // The walk enters a document outside the server only once it is parsed:
    // the children it will examine are expanded first.
    walk.entering = [&](CNode& n) {
        for (CNode* k = n.firstChild(); k; k = k->nextSibling()) expand(*k);
    };
    FindInTree(*root, walk);
    std::fflush(stdout);
    return 0;
}
