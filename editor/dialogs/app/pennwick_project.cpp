// Runs the project store's routines from the command line: messages go to
// standard error, and the exit code is 0 when the routine returned true.
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/dialogs/core/project_store.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

using namespace pennwick;

namespace {

// Returns 2 so that a wrong command line can be told from a routine that returned false, which
// gives 1.
int usage() {
    std::fputs(
        "usage: pennwick-project FILE new|list|add DOC...|remove DOC...\n"
        "       pennwick-project map-path PATH FROM TO\n"
        "       pennwick-project map-url URL FROM TO\n",
        stderr);
    return 2;
}

void print(const QString& line) { std::printf("%s\n", line.toUtf8().constData()); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return usage();
    // The mapping commands stand where the project file otherwise would, so they are tested first
    // and a project file with exactly such a name cannot be reached. Four arguments are the
    // command word and its three values.
    if (args[0] == QLatin1String("map-path") || args[0] == QLatin1String("map-url")) {
        if (args.size() != 4) return usage();
        print(args[0] == QLatin1String("map-path") ? MapPathToURL(args[1], args[2], args[3])
                                                   : MapURLToPath(args[1], args[2], args[3]));
        return 0;
    }
    LoadHTMLExtensions(kRootKey);
    const QString file = args[0], command = args[1];
    QStringList docs = args.mid(2);
    bool ok = false;
    // A null list is passed, as a new project has no documents yet.
    if (command == QLatin1String("new") && docs.isEmpty()) {
        ok = SaveProjectFileList(file, nullptr);
    } else if (command == QLatin1String("list") && docs.isEmpty()) {
        // No value means the load failed and gives exit code 1; an empty list is a success that
        // prints nothing.
        const std::optional<QStringList> list = LoadProjectFileList(file, false);
        if (list)
            for (const QString& doc : *list) print(doc);
        ok = list.has_value();
    } else if (command == QLatin1String("add") && !docs.isEmpty()) {
        // One document goes to the single routine and several to the list routine, so both can be
        // run from here; remove does the same.
        ok = docs.size() == 1 ? AddProjectDocument(file, docs[0]) : AddProjectDocuments(file, docs);
    } else if (command == QLatin1String("remove") && !docs.isEmpty()) {
        ok = docs.size() == 1 ? RemoveProjectDocument(file, docs[0]) : RemoveProjectDocuments(file, docs);
    } else {
        return usage();
    }
    return ok ? 0 : 1;
}
