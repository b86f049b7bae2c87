// Opens one of this layer's windows with sample content and leaves it up,
// for looking at it under a real X server: show_window NAME [FOLDER [KIND]].
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/dialogs/core/project_store.h"
#include "editor/dialogs/tests/peers.h"
#include "editor/dialogs/ui/download_window.h"
#include "editor/dialogs/ui/folio_window.h"
#include "editor/dialogs/ui/link_dialogs.h"
#include "editor/dialogs/ui/link_window.h"
#include "editor/dialogs/ui/project_properties.h"
#include "editor/dialogs/ui/project_tree.h"
#include "editor/dialogs/ui/script_windows.h"
#include "editor/dialogs/ui/style_windows.h"
#include "editor/dialogs/ui/tag_list_window.h"
#include "editor/dialogs/ui/tag_windows.h"
#include "editor/dialogs/ui/wizard_windows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QTimer>

using namespace pennwick;

namespace {

// Shows one window chosen by the first argument, filled with sample data. main hands the names of
// whole windows to the show functions, which build their own samples; other names go to
// otherDialog, which also tries tagDialog, and the dialog it returns is run modally. Sample files
// are written to the folder in the second argument, or to the temporary folder without one.
// showDownload connects to a local Silent peer and enters no event loop of its own, so its window
// lasts as long as the Download call.
int showDownload() {
    static pennwick_test::Silent silent;
    TfHTTP window;
    window.SetURL(QStringLiteral("http://127.0.0.1:%1/page.htm").arg(silent.port()));
    window.SetTimeOut(0);
    window.show();
    window.Download();
    return 0;
}

int showVerifier(QApplication& app, const QString& folder) {
    const QString doc = folder + QStringLiteral("/page.htm");
    // Opening for writing empties the file, so a page.htm or index.htm already in the given folder
    // is overwritten.
    QFile f(doc);
    f.open(QIODevice::WriteOnly);
    // The page mixes kinds of link: a file that is made below, files that are not made here, a
    // local port meant to refuse, an anchor and a mail address.
    f.write(
        "<html><head><title>Sample</title></head><body background=\"img/back.gif\">\r\n"
        "<a href=\"index.htm\">Home</a> <a href=\"missing.htm\">Gone</a>\r\n"
        "<a href=\"http://127.0.0.1:1/x.htm\">Refused</a> <img src=\"img/logo.gif\">\r\n"
        "<a href=\"#top\">Top</a> <a href=\"mailto:me@example.invalid\">Mail</a>\r\n</body></html>\r\n");
    // Closed before the window loads the page, so that the buffered text is on disk by then.
    f.close();
    // The temporary object creates an empty index.htm and closes it at the end of the statement,
    // which is enough for the Home link to find a file.
    QFile(folder + QStringLiteral("/index.htm")).open(QIODevice::WriteOnly);
    TfLinkTest window;
    window.LoadDocument(doc, folder);
    window.show();
    // The timer fires once app.exec is running, so the window can be drawn before checking starts.
    // Passing the window as context cancels the call if the window is gone first.
    QTimer::singleShot(300, &window, [&] { window.VerifyAll(); });
    return app.exec();
}

// The project tree, or the properties of one of its projects.
int showProjects(QApplication& app, const QString& name, const QString& folder) {
    LoadHTMLExtensions(kRootKey);
    // mkpath also succeeds when the folder exists, so the program can be run again on the same
    // one.
    QDir().mkpath(folder + QStringLiteral("/proj"));
    SetProjectDir(folder + QStringLiteral("/proj"));
    QStringList docs;
    for (const char* n : {"index.htm", "about.htm", "contact.htm", "news.asp", "Applet.java"}) {
        QFile f(folder + QStringLiteral("/") + QString::fromLatin1(n));
        f.open(QIODevice::WriteOnly);
        f.write("<html><head><title>Page</title></head></html>");
        docs << f.fileName();
    }
    // Listed in the project but not created here, so that the list also has a document without a
    // file.
    docs << folder + QStringLiteral("/gone.htm");
    const QString site = folder + QStringLiteral("/proj/Company site.pwp");
    SaveProjectFileList(site, &docs);
    // Saved with null in place of a list, which puts a project that was given no documents beside
    // the full one.
    SaveProjectFileList(folder + QStringLiteral("/proj/Intranet.pwp"), nullptr);
    TqvProjectTree tree;
    if (name == QLatin1String("properties")) {
        TfProjectProperties dialog;
        dialog.SetRootText(folder);
        dialog.SetProjectFile(site);
        // The dialog's result becomes the exit code: 1 when accepted, 0 when rejected.
        return dialog.exec();
    }
    tree.resize(260, 420);
    tree.ReloadTree();
    tree.show();
    // The project can be looked up only after ReloadTree has filled the tree.
    tree.SetExpanded(tree.FindProject(site), true);
    return app.exec();
}

int showTagList(QApplication& app) {
    TfTagList window;
    window.dataFolder = QStringLiteral(TAG_LIST_DATA);
    window.show();
    return app.exec();
}

int showFolio(QApplication& app) {
    TfFolio window;
    // The file name is joined to TAG_LIST_DATA at compile time, so that macro must be a string
    // literal.
    window.dataFile = QStringLiteral(TAG_LIST_DATA "/sitedir.dat");
    window.show();
    return app.exec();
}

// A tag dialog by its name, opened on a sample tag where it edits one.
TagDialogWindow* tagDialog(const QString& name, const QString& folder, int argc, char** argv) {
    // Gives null for a name that is no tag dialog; this is passed on so that otherDialog can try
    // its other names.
    std::unique_ptr<TagDialogWindow> tagWindow = MakeTagWindow(name, nullptr);
    if (!tagWindow) return nullptr;
    // Pairs of dialog name and tag. A dialog that is not in the table opens with its own defaults.
    const char* samples[][2] = {{"TfImg", "<IMG SRC=\"logo.gif\" ALT=\"Logo\" WIDTH=88 HEIGHT=31 BORDER=0>"},
                                {"TfFont", "<FONT SIZE=\"+1\" FACE=\"Arial\" COLOR=\"Navy\">"},
                                {"TfHorzRule", "<HR WIDTH=\"50%\" NOSHADE>"},
                                {"TfMeta", "<META NAME=\"Keywords\" CONTENT=\"web, server\">"}};
    tagWindow->Model().BaseFolder = folder + QLatin1Char('/');
    // The form element's kind, by number, as the third argument.
    if (name == QLatin1String("TfFormElement") && argc > 3)
        tagWindow->Model().Set(QStringLiteral("SetElementKind"), QString::fromLocal8Bit(argv[3]));
    for (auto& s : samples)
        if (name == QLatin1String(s[0])) tagWindow->Model().LoadFromTag(QString::fromUtf8(s[1]));
    // The calls above change the model alone, so the controls are brought up to date last, after
    // both the kind and the tag are in.
    tagWindow->Pull();
    // Ownership passes to the caller as a plain pointer. main does not delete it, so the dialog
    // lasts until the process ends.
    return tagWindow.release();
}

// The other dialogs by their names; null for a name none has.
QDialog* otherDialog(const QString& name, const QString& folder, int argc, char** argv, QPrinter& printer) {
    // The tests below are separate ifs, so a later match would replace an earlier dialog. Each
    // name must therefore match just one of them.
    QDialog* dialog = nullptr;
    if (name == QLatin1String("root")) dialog = new TfLinkTestRoot;
    if (name == QLatin1String("timeout")) dialog = new TfLinkTestTimeout;
    if (name == QLatin1String("modify"))
        dialog =
            new TfLinkTestModifyLink(QStringLiteral("/home/author/site/page.htm"), QStringLiteral("a.htm"),
                                     QStringLiteral("http://www.example.invalid/site/a.htm"));
    if (name == QLatin1String("print")) dialog = new TfLinkTestPrint(&printer);
    if (TagDialogWindow* tagWindow = tagDialog(name, folder, argc, argv)) dialog = tagWindow;
    if (name == QLatin1String("TfTableWizard")) dialog = new TfTableWizard;
    if (name == QLatin1String("TfScriptWizard")) dialog = new TfScriptWizard;
    if (name == QLatin1String("TfStyleTagSelect")) dialog = new TfStyleTagSelect;
    // Static because the style dialog is given this list but runs only after the function has
    // returned, when a local would be gone.
    static StyleList styles(folder + QStringLiteral("/styles.dat"));
    if (name == QLatin1String("TfStyleSheet")) {
        StyleRecord r;
        r.SetSlot(kStyleName, QStringLiteral("Heading"));
        r.SetSlot(kFontFamily, QStringLiteral("DejaVu Serif"));
        r.SetSlot(kFontSize, QStringLiteral("18"));
        r.SetSlot(kFontSizeUnit, QStringLiteral("pt"));
        r.SetSlot(kTextColor, QStringLiteral("Navy"));
        // Stored before the dialog is made, so that the list already holds Heading when the dialog
        // receives it.
        styles.PutStyle(r);
        dialog = new TfStyleSheet(styles);
    }
    if (name == QLatin1String("TfFrameWizard")) {
        auto* wizard = new TfFrameWizard;
        // Gives the wizard's URL boxes something to offer; the names are samples and need no files
        // behind them.
        wizard->SetURLChoices({QStringLiteral("index.htm"), QStringLiteral("menu.htm")});
        dialog = wizard;
    }
    if (name == QLatin1String("bookmarks")) dialog = new TfBookmarks;
    if (name == QLatin1String("converttags")) dialog = new TfConvertTags;
    if (name == QLatin1String("converttable")) dialog = new TfConvertTable;
    return dialog;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Without a second argument the samples go to the system's temporary folder.
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    if (name == QLatin1String("download")) return showDownload();
    if (name == QLatin1String("verifier")) return showVerifier(app, folder);
    if (name == QLatin1String("projects") || name == QLatin1String("properties"))
        return showProjects(app, name, folder);
    if (name == QLatin1String("taglist")) return showTagList(app);
    if (name == QLatin1String("folio")) return showFolio(app);
    // Made here and not in otherDialog, because the print dialog keeps working with it during
    // exec.
    QPrinter printer;
    QDialog* dialog = otherDialog(name, folder, argc, argv, printer);
    // An unknown or absent name ends with 2, which keeps it apart from 0 and 1, the results of a
    // rejected and an accepted dialog.
    if (!dialog) return 2;
    return dialog->exec();
}
