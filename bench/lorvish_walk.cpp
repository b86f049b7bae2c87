// lorvish-walk [--depth N] URL: the tree grown from URL as a search walks it
// (four levels below it unless told, each link of a parent examined once),
// every node verified and parsed on the way and printed as it is examined, one
// tab-separated line each: depth, flags, kind, URL (with its anchor), label, local file, status
// text. For tests, checks and timing.
#include <cstdio>
#include <cstring>
#include <string>

#include <QCoreApplication>
#include <memory>

#include "bodies.h"
#include "platform/text/ascii.h"
#include "startup.h"
#include "worker.h"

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
                clean(n.GetFullUrl()).c_str(), clean(n.label().value_or("")).c_str(),
                clean(n.localFile()).c_str(), clean(n.statusText()).c_str());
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

    // The walk runs on the worker the windows use, as they run it.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    auto root = std::make_unique<CNode>();
    root->SetUrl(url, nullptr);
    FindRequest walk;
    walk.depth = depth;
    walk.prepare = [](CNode& n) { print(n); };
    TreeWorker worker(context);
    QObject::connect(&worker, &TreeWorker::walked, &app, [&app] { app.quit(); });
    worker.walk(root.get(), std::move(walk), true);
    app.exec();
    std::fflush(stdout);
    return 0;
}
