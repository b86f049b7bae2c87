// Runs the saved-style list over a file, for tests and checks:
//   pennwick-styles FILE names|resave|css KIND NAME|delete NAME|put NAME SLOT=TEXT...
// names prints one name a line; resave reads and writes the file again; css
// prints a style as CSS of that kind (0 to 3, start and end text); delete
// and put change the list and write it. A failed write prints the editor's
// message on standard error and exits 1; a style that cannot be saved, or
// a file cut short, exits 1 too.
#include "editor/core/core/html.h"
#include "editor/dialogs/core/styles.h"

#include <QCoreApplication>

#include <cstdio>

using namespace pennwick;

namespace {

int usage() {
    std::fputs("usage: pennwick-styles FILE names|resave|css KIND NAME|delete NAME|put NAME SLOT=TEXT...\n",
               stderr);
    return 2;
}

void print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

int fail(const QString& message) {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return 1;
}

int save(StyleList& list) {
    bool backupFailed = false;
    const bool ok = list.SaveStyles(&backupFailed);
    if (backupFailed) std::fprintf(stderr, "%s\n", kStyleBackupError.toUtf8().constData());
    return ok ? 0 : fail(kStyleSaveError);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) return usage();
    StyleList list(args.takeFirst());
    const QString command = args.takeFirst();
    QString error;
    list.LoadStyles(&error);
    if (!error.isEmpty()) std::fprintf(stderr, "%s\n", error.toUtf8().constData());
    const int loaded = error.isEmpty() ? 0 : 1;
    if (command == QLatin1String("names")) {
        for (const QString& n : list.StyleNames()) print(n + QLatin1Char('\n'));
        return loaded;
    }
    if (command == QLatin1String("resave")) return save(list) ? 1 : loaded;
    if (command == QLatin1String("css") && args.size() == 2) {
        StyleRecord r;
        if (!list.GetStyle(args[1], r)) return fail(QStringLiteral("no style ") + args[1]);
        const int kind = args[0].toInt();
        print(StyleToCSS(kind, r));
        print(StyleEndText(kind));
        return loaded;
    }
    if (command == QLatin1String("delete") && args.size() == 1)
        return list.DeleteStyle(args[0]) ? 0 : fail(kStyleSaveError);
    if (command == QLatin1String("put") && !args.isEmpty()) {
        StyleRecord r;
        if (!r.SetSlot(kStyleName, args.takeFirst())) return fail(kStyleCharsetWarning);
        for (const QString& a : args) {
            const qsizetype eq = a.indexOf(QLatin1Char('='));
            bool ok = false;
            const int slot = a.left(eq).toInt(&ok);
            if (eq < 0 || !ok || slot < 1 || slot >= kStyleSlots) return usage();
            if (!r.SetSlot(slot, a.mid(eq + 1))) return fail(kStyleCharsetWarning);
        }
        list.PutStyle(r);
        return save(list);
    }
    return usage();
}
