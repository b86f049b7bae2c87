// Opens one of the new-document, web, document, tool and about windows with
// sample content and leaves it up, for looking at it under a real X server:
// show_net_window NAME FOLDER. The registry is whatever TALVERN_REGISTRY names.
#include "editor/core/core/doc_tools.h"
#include "editor/core/core/html.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/startup.h"
#include "editor/core/ui/editor_tab.h"
#include "editor/core/ui/html_editor.h"
#include "editor/core/ui/info_windows.h"
#include "editor/core/ui/main_window.h"
#include "editor/core/ui/new_document.h"
#include "editor/core/ui/publish.h"
#include "editor/core/ui/settings_dialog.h"
#include "editor/core/ui/side_tools.h"
#include "editor/core/ui/thumbnail_view.h"

#include "editor/dialogs/tests/peers.h"
#include "platform/publish/publish.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QScreen>
#include <QTimer>

using namespace pennwick;

namespace {

QString s(const char* text) { return QString::fromUtf8(text); }

// Missing parent folders are made first, because QFile creates a file but not the folders above
// it. WriteOnly empties an existing file, so a second run in the same folder replaces the earlier
// content instead of adding to it.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

std::unique_ptr<QWidget> makeNew(const QString&, const QString& folder) {
    // The four templates are on disk before the window is built, so they are there whenever it
    // reads the folder. The names mix capitals, lower case and spaces.
    for (const char* t : {"Default Template", "Article", "photo gallery", "Two Columns"})
        write(folder + s("/templates/") + s(t) + s(".pwt"), "<HTML></HTML>");
    return std::make_unique<TfNew>(nullptr, folder + s("/templates"));
}

std::unique_ptr<QWidget> makeWeb(const QString&, const QString&) {
    auto* w = new TfOpenFromWeb;
    w->SetTimeOut(30);
    return std::unique_ptr<QWidget>(w);
}

std::unique_ptr<QWidget> makeWebwait(const QString&, const QString&) {
    // The main window fetching from a server that never answers.
    static pennwick_test::Silent silent;
    RegPutString(kRootKey + s("\\ShowAgainMsg"), s("Connection"), s("0"));
    auto* main = new TfMain;
    main->InterpretCommandLine({});
    main->AfterCreate();
    // The timer can only fire once main() runs the event loop, so the window is already shown when
    // the fetch begins. The server object is static because this lambda uses it after the function
    // has returned. Passing the window as context drops the call if the window is destroyed first.
    QTimer::singleShot(500, main, [main] {
        main->OpenFromWeb(QStringLiteral("http://127.0.0.1:%1/page.htm").arg(silent.port()));
    });
    return std::unique_ptr<QWidget>(main);
}

std::unique_ptr<QWidget> makeDocs(const QString&, const QString& folder) {
    QStringList docs;
    for (const char* d : {"index.htm", "about/team.htm", "news.htm"}) {
        write(folder + s("/site/") + s(d), QByteArray(2000, 'x'));
        docs << folder + s("/site/") + s(d);
    }
    // An empty entry goes in as the second item, so the list becomes index.htm, empty,
    // about/team.htm, news.htm. Index 0 is not moved by this, so docs[0] below still names
    // index.htm.
    docs.insert(1, QString());
    return std::make_unique<TfCurrentDocs>(docs, docs[0]);
}

std::unique_ptr<QWidget> makeWeight(const QString&, const QString& folder) {
    write(folder + s("/site/img/logo.gif"), QByteArray(5300, 'g'));
    write(folder + s("/site/img/back.jpg"), QByteArray(12000, 'g'));
    // The page mixes the kinds of reference to be weighed: two local images written above (5300
    // and 12000 bytes, 17300 together), one image on another host, and img/missing.png, which is
    // not written here. The 3000 spaces give the page itself some size. All files must exist
    // before ShowWeight is called.
    write(folder + s("/site/page.htm"),
          "<BODY BACKGROUND=\"img/back.jpg\"><IMG SRC=\"img/logo.gif\"><IMG SRC=\"http://x.test/a.gif\">"
          "<IMG SRC=\"img/missing.png\">" +
              QByteArray(3000, ' '));
    auto* w = new TfBandwidth;
    w->ShowWeight(folder + s("/site/page.htm"));
    return std::unique_ptr<QWidget>(w);
}

std::unique_ptr<QWidget> makeProps(const QString&, const QString& folder) {
    // This is the same path makeWeight uses, so running both samples in one folder leaves the page
    // of the later run. The img files it refers to are not written by this function.
    write(folder + s("/site/page.htm"),
          "<HTML><HEAD><TITLE>Our team</TITLE></HEAD><BODY BACKGROUND=\"img/back.jpg\">"
          "<A HREF=\"index.htm\">Home</A><A "
          "HREF=\"http://www.example.invalid/very/long/address/of/a/page.htm\">x</A>"
          "<IMG SRC=\"img/logo.gif\"></BODY></HTML>");
    auto* w = new TfDocProperties;
    w->ShowFile(folder + s("/site/page.htm"));
    return std::unique_ptr<QWidget>(w);
}

std::unique_ptr<QWidget> makeTip(const QString&, const QString&) {
    // TIPS_FILE has to be a macro that expands to a string literal, since QStringLiteral accepts
    // nothing else.
    return std::make_unique<TfTip>(nullptr, QStringLiteral(TIPS_FILE));
}

std::unique_ptr<QWidget> makeAbout(const QString&, const QString&) { return std::make_unique<TfAboutTV>(); }

std::unique_ptr<QWidget> makeAppbar(const QString&, const QString&) {
    // The two entries differ in their last field: the first is the bare placeholder, the second
    // has it in quotes with a further argument behind it.
    return std::make_unique<TfAppBarCustomize>(
        QList<AppButtonInfo>{{s("GIMP"), s("/usr/bin/gimp"), s("%CURRENT%")},
                             {s("Text editor"), s("/usr/bin/vi"), s("\"%CURRENT%\" +1")}});
}

std::unique_ptr<QWidget> makeThumbs(const QString&, const QString& folder) {
    const QColor colors[] = {Qt::red, Qt::darkGreen, Qt::blue, Qt::yellow, Qt::cyan, Qt::magenta, Qt::gray};
    for (int i = 0; i < 14; ++i) {
        // Widths run 160, 180, 200 and start over, while the colours repeat after seven.
        // Picture12, for example, is 160 wide (12 % 3 is 0) and magenta (12 % 7 is 5), so
        // neighbours differ in both width and colour.
        QImage image(160 + 20 * (i % 3), 100, QImage::Format_RGB32);
        image.fill(colors[i % 7]);
        // QImage::save does not create folders, so the folder must exist before the first picture
        // is saved. Repeating the call for later pictures does no harm.
        QDir().mkpath(folder + s("/pics"));
        image.save(folder + s("/pics/Picture%1.png").arg(i));
    }
    auto* t = new TfThumbnail(folder + s("/pics"), folder + s("/thumbnail.dat"), folder + s("/previews"));
    // Start is put off until the event loop runs, when main() has already shown the window. With
    // the window as context, the call is dropped if it is gone by then.
    QTimer::singleShot(200, t, [t] { t->Start(); });
    return std::unique_ptr<QWidget>(t);
}

std::unique_ptr<QWidget> makeScript(const QString&, const QString&) {
    auto* main = new TfMain;
    main->InterpretCommandLine({});
    main->AfterCreate();
    main->ToggleScriptTree();
    return std::unique_ptr<QWidget>(main);
}

std::unique_ptr<QWidget> makeSettings(const QString& name, const QString&) {
    // "settings2" is the Files page, "settings5" the outside browsers;
    // the dialog fills the screen, as a person enlarges it.
    static QList<TExternalBrowserInfo> browsers{{s("Firefox"), s("/usr/bin/firefox")},
                                                {s("Chromium"), s("/usr/bin/chromium")}};
    // The browser list is static, so it is still there after this function returns and for as long
    // as the dialog stays open.
    auto* d = new TfSettings(browsers, nullptr);
    SettingsValues v;
    v.extensions = QStringList{s("HTML"), s("HTM"), s("SHTML"), s("PHP")};
    d->Fill(v);
    // "settings" has eight letters, so the rest of the name is the page number: "settings2" gives
    // 2. Plain "settings" leaves an empty string, which toInt turns into 0, and so does a rest
    // that is not a number.
    d->SelectPage(name.mid(8).toInt());
    d->resize(QApplication::primaryScreen()->availableSize());
    return std::unique_ptr<QWidget>(d);
}

std::unique_ptr<QWidget> makePublish(const QString& name, const QString& folder) {
    // "publish": the site dialog for three files; "publishbig" fills the
    // screen as a person enlarges it; "publishing": the progress window.
    QStringList files;
    // The dialog is only given these paths; the files themselves are not written.
    for (const char* d : {"index.htm", "about/team.htm", "pictures/logo.gif"})
        files << folder + s("/site/") + s(d);
    if (name == s("publishing")) {
        auto* p = new TfPublishProgress(s("ftp://ftp.example.com/public_html/"));
        // The figures freeze the window in the middle of a run: 40000 of 100000 sent is 40 percent
        // of the current file, with three files in all.
        talvern::publish::Progress at;
        at.file = 1;
        at.files = 3;
        at.sent = 40000;
        at.size = 100000;
        p->Show(at, s("team.htm"));
        return std::unique_ptr<QWidget>(p);
    }
    auto* d = new TfPublish(files);
    d->SetURL(s("http://www.example.com/pub/"));
    d->SetUser(s("author"));
    d->SetPassword(s("sample"));
    if (name == s("publishbig")) d->resize(QApplication::primaryScreen()->availableSize());
    return std::unique_ptr<QWidget>(d);
}

// Each window by its name (or the start of it), made with its sample content.
struct Sample {
    const char* name;
    // When true, the typed name only has to begin with this one, and the rest selects a variant
    // inside the make function. When false, the names must be equal.
    bool prefix;
    // Gets the full name as typed, not the table's, and hands ownership of the window to the
    // caller.
    std::unique_ptr<QWidget> (*make)(const QString& name, const QString& folder);
};

// main() takes the first entry that matches. "web" stands before "webwait", so it has to stay an
// exact match: as a prefix it would catch "webwait" too.
const Sample kSamples[] = {
    {"new", false, makeNew},        {"web", false, makeWeb},       {"webwait", false, makeWebwait},
    {"docs", false, makeDocs},      {"weight", false, makeWeight}, {"props", false, makeProps},
    {"tip", false, makeTip},        {"about", false, makeAbout},   {"appbar", false, makeAppbar},
    {"thumbs", false, makeThumbs},  {"script", false, makeScript}, {"settings", true, makeSettings},
    {"publish", true, makePublish},
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString name = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    LoadHTMLExtensions(kRootKey);
    // Stored before any window is built, so a main window finds it when it starts up.
    RegPutString(kRootKey, s("ShowTips"), s("0"));
    for (const Sample& sample : kSamples) {
        const QString sampleName = s(sample.name);
        // The condition is true for entries to skip. "settings5" passes the prefix test for
        // "settings", while "webwait" is not equal to "web" and goes on to the next entry. An
        // empty name matches no entry.
        if (sample.prefix ? !name.startsWith(sampleName) : name != sampleName) continue;
        // The window is declared after the application object and so is destroyed before it, as Qt
        // requires of widgets.
        std::unique_ptr<QWidget> window = sample.make(name, folder);
        window->show();
        return app.exec();
    }
    // Reached when the name is missing or unknown; no window is made and the event loop never
    // starts.
    return 2;
}
