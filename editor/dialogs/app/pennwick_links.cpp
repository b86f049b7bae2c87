// Runs "Verify all links" on one document without windows and prints each
// row as link, full URL and status, tab-separated.
#include "editor/dialogs/core/link_verify.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace pennwick;

namespace {

// Code 2 marks a wrong command line, apart from the 1 that main returns for a document that could
// not be loaded.
int usage() {
    std::fputs("usage: pennwick-links [-t SECONDS] -r ROOT DOC\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    LinkVerifier verifier;
    QString root, document;
    for (qsizetype i = 0; i < args.size(); ++i) {
        // An option counts only with a value after it. A "-t" or "-r" at the very end falls
        // through both tests, is refused as a document name for its dash, and ends in the usage
        // text.
        if (args[i] == QLatin1String("-t") && i + 1 < args.size()) {
            bool ok = false;
            verifier.timeout = args[++i].toInt(&ok);
            if (!ok) return usage();
        } else if (args[i] == QLatin1String("-r") && i + 1 < args.size()) {
            root = args[++i];
        } else if (document.isEmpty() && !args[i].startsWith(u'-')) {
            document = args[i];
        } else {
            return usage();
        }
    }
    if (root.isEmpty() || document.isEmpty()) return usage();
    Report report;
    if (!verifier.load(document, root, report)) {
        std::fprintf(stderr, "%s\n", report.text.toLocal8Bit().constData());
        return 1;
    }
    verifier.resetStatuses();
    // The rows must be loaded and their statuses reset before this pass. A link that fails shows
    // in its row's status only; the exit code is 0 once the pass has run.
    verifier.verifyChecked();
    for (const LinkRow& row : verifier.rows)
        std::printf("%s\t%s\t%s\n", row.link.toUtf8().constData(), row.fullUrl.toUtf8().constData(),
                    row.status.toUtf8().constData());
    return 0;
}
