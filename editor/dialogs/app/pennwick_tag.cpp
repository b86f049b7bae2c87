// Runs a tag dialog's model from the command line, for tests and checks:
//   pennwick-tag DIALOG [-t TAG] [-l] [-f] [-b FOLDER] [-s SETTING=VALUE]...
//                [-p start|end|fields|result] [CONTROL=VALUE]...
// It loads TAG (or keeps the defaults), applies each CONTROL=VALUE in order
// and prints the chosen text byte for byte: the start text (the default),
// the end text, the fields as "name=value" lines, or start and end together.
// -l and -f turn lower-case tags and file names on; -s writes a setting to
// a temporary store first. A refused OK prints its message on standard
// error and exits 1.
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/dialogs/core/tag_dialogs.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace pennwick;

namespace {

int usage() {
    std::fputs(
        "usage: pennwick-tag DIALOG [-t TAG] [-l] [-f] [-b FOLDER] [-s SETTING=VALUE]... "
        "[-p start|end|fields|result] [CONTROL=VALUE]...\n",
        stderr);
    return 2;
}

void print(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString name = args.takeFirst();
    QString tag, base, part = QStringLiteral("start");
    bool lowerTags = false, lowerFiles = false;
    QStringList settings, controls;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        const bool valued = a == QLatin1String("-t") || a == QLatin1String("-b") ||
                            a == QLatin1String("-s") || a == QLatin1String("-p");
        if (valued && args.isEmpty()) return usage();
        if (a == QLatin1String("-t"))
            tag = args.takeFirst();
        else if (a == QLatin1String("-b"))
            base = args.takeFirst();
        else if (a == QLatin1String("-s"))
            settings << args.takeFirst();
        else if (a == QLatin1String("-p"))
            part = args.takeFirst();
        else if (a == QLatin1String("-l"))
            lowerTags = true;
        else if (a == QLatin1String("-f"))
            lowerFiles = true;
        else if (a.contains(QLatin1Char('=')))
            controls << a;
        else
            return usage();
    }
    // Settings go to a store of this run only.
    std::unique_ptr<QTemporaryDir> store;
    if (!settings.isEmpty()) {
        store = std::make_unique<QTemporaryDir>();
        if (!store->isValid()) return 1;
        qputenv("TALVERN_REGISTRY", QFile::encodeName(store->path()));
        for (const QString& s : settings) {
            const qsizetype eq = s.indexOf(QLatin1Char('='));
            if (eq <= 0) return usage();
            RegPutString(kRootKey, s.left(eq), s.mid(eq + 1));
        }
    }
    SetLowerCaseTags(lowerTags);
    std::unique_ptr<TagDialog> dialog = MakeTagDialog(name);
    if (!dialog) {
        std::fprintf(stderr, "pennwick-tag: no dialog %s (%s)\n", name.toUtf8().constData(),
                     TagDialogNames().join(QLatin1Char(' ')).toUtf8().constData());
        return 2;
    }
    dialog->lowerCaseFiles = lowerFiles;
    dialog->BaseFolder = base;
    // What the launchers read from the settings before the run.
    dialog->Set(QStringLiteral("AutoFillImageSize"),
                RegGetString(kRootKey, QStringLiteral("AutoFillImageSize"), true));
    dialog->Set(QStringLiteral("AutoFillAltText"),
                RegGetString(kRootKey, QStringLiteral("AutoFillAltText"), false));
    dialog->LoadFromTag(tag);
    for (const QString& c : controls) {
        const qsizetype eq = c.indexOf(QLatin1Char('='));
        if (!dialog->Set(c.left(eq), c.mid(eq + 1))) {
            std::fprintf(stderr, "pennwick-tag: %s has no control %s\n", name.toUtf8().constData(),
                         c.left(eq).toUtf8().constData());
            return 2;
        }
    }
    if (part == QLatin1String("fields")) {
        for (const DialogField& f : dialog->Fields()) {
            if (f.kind == FieldKind::grid) {
                for (const QString& row : f.items) print(f.name + QLatin1Char('=') + row + QLatin1Char('\n'));
                continue;
            }
            print(f.name + QLatin1Char('=') + f.value + QLatin1Char('\n'));
        }
        return 0;
    }
    const QString refusal = dialog->Refusal();
    if (!refusal.isEmpty()) {
        std::fprintf(stderr, "%s\n", refusal.toUtf8().constData());
        return 1;
    }
    const QString end = dialog->EndTag();
    const QString start = dialog->StartTag();
    if (!dialog->Notice().isEmpty()) std::fprintf(stderr, "%s\n", dialog->Notice().toUtf8().constData());
    if (part == QLatin1String("start"))
        print(start);
    else if (part == QLatin1String("end"))
        print(end);
    else if (part == QLatin1String("result"))
        print(start + end);
    else
        return usage();
    return 0;
}
