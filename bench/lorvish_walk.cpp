// lorvish-walk URL: the node a tree starts from, fetched and parsed, printed
// with its children, one tab-separated line each: depth, flags, kind, URL,
// label, local file, status text. For tests, checks and timing.
#include <cstdio>
#include <string>

#include "bodies.h"
#include "fetch.h"
#include "links.h"
#include "startup.h"

using namespace lorvish;

namespace {
std::string clean(const std::string& s) {
    std::string out;
    for (char c : s) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

void print(const CNode& n, int depth) {
    std::printf("%d\t0x%04x\t%s\t%s\t%s\t%s\t%s\n", depth, n.flags(), kindName(n.kind()), clean(n.url()).c_str(),
                clean(n.label().value_or("")).c_str(), clean(n.localFile()).c_str(), clean(n.statusText()).c_str());
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: lorvish-walk URL\n");
        return 2;
    }
    FetchSettings settings;
    Registry registry;
    Settings own;
    if (LoadSettings(registry, own) == 0) {
        settings.proxyHost = own.ProxyHost;
        settings.proxyPort = static_cast<int>(own.ProxyPort);
        settings.server = registry.server.get();
    }
    settings.tempDir = GetTempDir("", "");
    CNode root;
    root.SetUrl(argv[1], nullptr);
    if (!(root.flags() & kError)) {
        std::atomic<bool> stop{false};
        HttpFetch(root, settings, stop);
        ParseHtml(root, ParseContext{settings.server});
    }
    print(root, 0);
    for (const CNode* k = root.firstChild(); k; k = k->nextSibling()) print(*k, 1);
    return 0;
}
