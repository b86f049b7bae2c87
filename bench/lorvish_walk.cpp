// lorvish-walk [--depth N] URL: the tree grown from URL as a search walks it
// (four levels below it unless told, each link of a parent examined once),
// every node verified and parsed on the way and printed as it is examined, one
// tab-separated line each: depth, flags, kind, URL (with its anchor), label, local file, status
// text. For tests, checks and timing.
// lorvish-walk --reports DIR URL: the activity, domain and log reports of URL
// from the server's access log, written into DIR as the windows save them.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include <QCoreApplication>
#include <memory>

#include "platform/text/ascii.h"
#include "sitemap/core/bodies.h"
#include "sitemap/core/log_scan.h"
#include "sitemap/core/reports.h"
#include "sitemap/core/startup.h"
#include "sitemap/core/worker.h"

using namespace lorvish;

namespace {
std::string clean(const std::string& s) {
    std::string out;
    for (char c : s) out += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
    return out;
}

// The depth of each node printed: a node's parent is printed before it, so
// that its depth is its parent's and one, however deep the tree.
std::unordered_map<const CNode*, int> g_depths;

int depthOf(const CNode& n) {
    std::vector<const CNode*> up;  // those above `n` not known yet
    int d = -1;
    for (const CNode* k = &n; k; k = k->parent()) {
        if (auto at = g_depths.find(k); at != g_depths.end()) {
            d = at->second;
            break;
        }
        up.push_back(k);
    }
    for (auto k = up.rbegin(); k != up.rend(); ++k) g_depths[*k] = ++d;
    return d;
}

void print(const CNode& n) {
    std::printf("%d\t0x%04x\t%s\t%s\t%s\t%s\t%s\n", depthOf(n), n.flags(), kindName(n.kind()),
                clean(n.GetFullUrl()).c_str(), clean(n.label().value_or("")).c_str(),
                clean(n.localFile()).c_str(), clean(n.statusText()).c_str());
}

int usage() {
    std::fprintf(stderr, "usage: lorvish-walk [--depth N] URL\n       lorvish-walk --reports DIR URL\n");
    return 2;
}

// The three scans in the windows' order: the activity scan finds where the
// last days begin, the other two read from there.
int reports(const std::string& dir, const std::string& url) {
    Registry registry;
    Settings settings;
    if (LoadSettings(registry, settings) != 0) {
        std::fprintf(stderr, "%s\n", kNotInstalled);
        return 1;
    }
    // The report settings, with the defaults the windows use.
    std::uint32_t numDays = 7, reverseLookup = 0, levels = 1, sort = 0;
    const winreg::HKEY own = registry.own.get();
    if (!ReadNumber(own, "ActivityReportNumDays", numDays) || numDays == 0) numDays = 7;
    ReadNumber(own, "DNSReverseLookup", reverseLookup);
    ReadNumber(own, "DomainReportLevels", levels);
    ReadNumber(own, "LogReportSort", sort);
    const int days = static_cast<int>(numDays);
    const ScanTarget target = TargetOf(url, registry.server.get());
    ScanOptions options;
    options.reverseLookup = reverseLookup != 0;
    options.domainLevels = static_cast<int>(levels);
    options.lookup = [](const std::string& address) { return LookupHostName(address).value_or(""); };
    ActivitySummary summary;
    if (ScanForActivity(target, days, options, summary) != ScanResult::ok) {
        std::fprintf(stderr, "%s: %s\n", kNoLogCaption, kNoLogFile);
        return 1;
    }
    std::vector<DomainCount> domains;
    std::vector<LogRequest> requests;
    // Without a recent request the windows offer neither report: both stay empty.
    if (summary.start >= 0) {
        ScanForDomains(target, summary.start, options, domains);
        ScanForRequests(target, summary.start, options, requests);
    }
    SortDomainRows(domains);
    const QString link = QString::fromStdString(url);
    const QString base = QString::fromStdString(dir) + QLatin1Char('/');
    const bool ok =
        SaveReportFile(base + QLatin1String("activity.html"),
                       ActivityHtml(link, RecentTitle(days),
                                    PeriodTitle(summary.firstTime, summary.lastTime, std::time(nullptr)),
                                    ActivityFigures(summary))) &&
        SaveReportFile(base + QLatin1String("dominfo.html"), DomainReportHtml(link, days, domains)) &&
        SaveReportFile(
            base + QLatin1String("loginfo.html"),
            LogReportHtml(link, days, LogRows(requests, sort, options.reverseLookup, options.lookup)));
    if (!ok) {
        std::fprintf(stderr, "cannot write the reports into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--reports") == 0)
        return argc == 4 ? reports(argv[2], argv[3]) : usage();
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
    context.fetch.tempDir = ServerTempDir(registry.server.get());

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
