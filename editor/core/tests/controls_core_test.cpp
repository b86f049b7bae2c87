// What the shared controls keep and compute without a window: the colour
// box's choice, typed histories, drop-down menus in the store, image sizes.
#include "editor/core/core/color_choice.h"
#include "editor/core/core/history.h"
#include "editor/core/core/image_size.h"
#include "editor/core/core/list_menu.h"
#include "editor/core/core/settings.h"
#include "editor/core/core/tag_actions.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QProcess>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

using pennwick_test::q;

// ---- colour box ----

TEST(ColorChoice, FromText) {
    // Each row feeds one text to a fresh choice and gives the entry it lands on, its colour as
    // 0xRRGGBB and the text read back. Short hex is padded on the left, so "F0" becomes 0x0000F0,
    // which is no stock colour and lands on "Custom...". Hex that is too long keeps its first six
    // digits: "#12345678" gives 0x123456. Text that is no colour leaves the choice unassigned.
    struct {
        const char* text;
        const char* entry;
        int color;
        const char* back;
    } cases[] = {
        {"red", "Red", 0xFF0000, "Red"},
        {"RED", "Red", 0xFF0000, "Red"},
        {"#FF0000", "Red", 0xFF0000, "Red"},
        {"ff0000", "Red", 0xFF0000, "Red"},
        {"#123456", "Custom...", 0x123456, "#123456"},
        {"F0", "Custom...", 0x0000F0, "#0000F0"},
        {"#000000", "Black", 0x000000, "Black"},
        {"000", "Black", 0x000000, "Black"},
        {"xyz", "Unassigned", 0xFFFFFF, ""},
        {"", "Unassigned", 0xFFFFFF, ""},
        {"unassigned", "Unassigned", 0xFFFFFF, ""},
        {"#12345678", "Custom...", 0x123456, "#123456"},
    };
    for (auto c : cases) {
        ColorChoice choice;
        choice.SetHTMLColor(q(c.text));
        EXPECT_EQ(choice.EntryText(choice.Index()), q(c.entry)) << c.text;
        EXPECT_EQ(choice.GetColor(), c.color) << c.text;
        // An unassigned choice answers white for GetColor, so only its empty HTML text tells it
        // from a chosen white.
        EXPECT_EQ(choice.GetHTMLColor(), q(c.back)) << c.text;
    }
}

TEST(ColorChoice, UnassignedAndForcedHex) {
    ColorChoice choice;
    // A new choice starts at index -1, unassigned, before a text or colour has been set.
    EXPECT_EQ(choice.Index(), -1);
    EXPECT_EQ(choice.GetColor(), 0xFFFFFF);
    // The caption is also accepted as input, whatever its case: "default" matches "Default" and
    // leaves the choice unassigned, with no HTML text.
    choice.unassignedCaption = q("Default");
    choice.SetHTMLColor(q("default"));
    EXPECT_TRUE(choice.IsUnassigned());
    EXPECT_EQ(choice.GetHTMLColor(), q(""));
    choice.SetHTMLColor(q("Navy"));
    EXPECT_EQ(choice.GetHTMLColor(), q("Navy"));
    // forceHex changes only how the choice is written out. Navy is not set again here, yet it now
    // reads as its number.
    choice.forceHex = true;
    EXPECT_EQ(choice.GetHTMLColor(), q("#000080"));
    // SetColor takes red in the high byte: 0x00FFFF is green plus blue, Aqua. With the bytes
    // swapped it would be Yellow.
    choice.SetColor(0x00FFFF);
    EXPECT_EQ(choice.EntryText(choice.Index()), q("Aqua"));
    // The number is padded to six digits, so the leading zero of 0x0A0B0C must survive.
    EXPECT_EQ(ColorChoice::ColorToHTML(0x0A0B0C), q("#0A0B0C"));
}

TEST(ColorChoice, Probe) {
    // The probe program takes the text after "htmlcolor" and prints the entry, then the HTML
    // colour, one to a line. An unassigned colour still prints its empty second line, hence the
    // two line ends after "Unassigned".
    struct {
        QStringList args;
        const char* out;
    } cases[] = {{{q("#123456")}, "Custom...\n#123456\n"},
                 {{q("--force-hex"), q("navy")}, "Navy\n#000080\n"},
                 {{q("navy")}, "Navy\nNavy\n"},
                 {{q("xyz")}, "Unassigned\n\n"}};
    for (const auto& c : cases) {
        QProcess p;
        p.start(q(PENNWICK_PROBE_BIN), QStringList{q("htmlcolor")} + c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.readAllStandardOutput(), QByteArray(c.out)) << c.args.join(' ').toStdString();
    }
}

// ---- histories ----

TEST(History, KeepsFifteenInTheStoreAndAllInTheList) {
    Sandbox box;
    SavedHistory h;
    // The root's closing backslash must not be doubled in the joined key. The second history below
    // gives the root without it and has to reach the same entries.
    h.SetRegistryKey(kRootKey + q("\\"), q("OpenFromWeb"));
    EXPECT_EQ(h.Key(), kRootKey + q("\\OpenFromWeb"));
    // Each new item goes on top, so after this loop 15 is first and 1 is last.
    for (int i = 1; i <= 15; ++i) h.AddHistoryItem(QStringLiteral("http://h/%1").arg(i));
    h.AddHistoryItem(q("http://h/new"));
    EXPECT_EQ(h.items.size(), 16);
    EXPECT_EQ(h.items.first(), q("http://h/new"));
    EXPECT_EQ(RegGetString(h.Key(), q("Item14"), ""), q("http://h/2"));
    EXPECT_EQ(RegGetString(h.Key(), q("Item15"), "none"), q("none"));
    // A second history sees only what was stored, so it has 15 items where the first still has 16.
    SavedHistory again;
    again.SetRegistryKey(kRootKey, q("OpenFromWeb"));
    EXPECT_EQ(again.items.size(), 15);

    // A repeat in another case moves to the top, as typed now.
    h.AddHistoryItem(q("HTTP://H/5"));
    EXPECT_EQ(h.items.size(), 16);
    EXPECT_EQ(h.items.first(), q("HTTP://H/5"));
    // The comparison here minds case, so this proves that the old spelling was taken out and not
    // just joined by the new one.
    EXPECT_FALSE(h.items.contains(q("http://h/5")));
}

TEST(History, StopsAtTheFirstGapAndNeedsAKey) {
    Sandbox box;
    const QString key = kRootKey + q("\\URLMappings\\MapFrom");
    // Item3 is left out on purpose: reading stops there, and the stored e4 is not reached.
    for (int i : {0, 1, 2, 4})
        RegPutString(key, QStringLiteral("Item%1").arg(i), QStringLiteral("e%1").arg(i));
    SavedHistory h;
    // Without a key the item is dropped altogether. It does not turn up later, when the key is set
    // and the list is read.
    h.AddHistoryItem(q("ignored"));
    EXPECT_TRUE(h.items.isEmpty());
    h.SetRegistryKey(kRootKey + q("\\URLMappings"), q("MapFrom"));
    EXPECT_EQ(h.items, QStringList({q("e0"), q("e1"), q("e2")}));
    // An empty text is not kept, so the list stays at three.
    h.AddHistoryItem(q(""));
    EXPECT_EQ(h.items.size(), 3);
}

// ---- drop-down menus ----

TEST(ListMenu, LoadingRules) {
    Sandbox box;
    const QString key = kRootKey + q("\\CustomButtons3");
    // The rows become Button0 to Button5. A null hint means that the value is not written at all,
    // which differs from an empty one. The actions "x" and "99" name no known action and must load
    // as a plain tag.
    struct {
        const char* caption;
        const char* hint;
        const char* action;
    } stored[] = {{"", nullptr, "0"},          {"ABCDEFGHIJKLMNOPQRST", nullptr, "0"},
                  {"Custom 3", "Links", "32"}, {"Keep", "Custom 3", "x"},
                  {"-", nullptr, "0"},         {"Range", nullptr, "99"}};
    int n = 0;
    for (auto s : stored) {
        const QString b = QStringLiteral("Button%1").arg(n++);
        RegPutString(key, b + q("_Caption"), q(s.caption));
        if (s.hint) RegPutString(key, b + q("_Hint"), q(s.hint));
        RegPutString(key, b + q("_Action"), q(s.action));
        // The start tag repeats the button's own name, so a loaded entry can be traced to the row
        // it came from.
        RegPutString(key, b + q("_StartTag"), b);
    }
    // A gap at 6 hides what follows.
    RegPutString(key, q("Button7_Caption"), q("Hidden"));

    const QList<ListMenuEntry> e = LoadListMenu(key);
    // Button6 was never written, so loading ends after six entries and Button7 is not seen. The
    // check is an ASSERT because the lines below index the list.
    ASSERT_EQ(e.size(), 6);
    EXPECT_EQ(e[0].title, q("Untitled"));
    EXPECT_EQ(e[1].title, q("ABCDEFGHIJKLMNO"));
    EXPECT_EQ(e[2].title, q("Links"));
    EXPECT_EQ(e[2].action, qvInsertFile);
    // Loading also repairs the store: the hint "Links" has replaced the caption "Custom 3" and is
    // then emptied. The default "gone" would come back if the hint had been deleted instead.
    EXPECT_EQ(RegGetString(key, q("Button2_Caption"), ""), q("Links"));
    EXPECT_EQ(RegGetString(key, q("Button2_Hint"), "gone"), q(""));
    EXPECT_EQ(e[3].title, q("Keep"));
    EXPECT_EQ(e[3].action, qvSimpleTag);
    // Here the caption was a real title, so neither it nor the hint is touched, although the hint
    // reads "Custom 3".
    EXPECT_EQ(RegGetString(key, q("Button3_Hint"), ""), q("Custom 3"));
    // The title "-" makes a separator even though the stored action is "0".
    EXPECT_TRUE(e[4].isSeparator());
    EXPECT_EQ(e[5].action, qvSimpleTag);
    EXPECT_EQ(e[5].startTag, q("Button5"));
}

TEST(ListMenu, SavingErasesFirstAndKeepsTitles) {
    Sandbox box;
    const QString key = kRootKey + q("\\CustomButtons");
    // The fields run action, title, start tag, end tag, file name. The loaded list must equal this
    // one field by field.
    QList<ListMenuEntry> entries = {{qvSimpleTag, q("Links"), q("<A>"), q("</A>"), q("")},
                                    {qvSeparator, q("-"), q(""), q(""), q("")},
                                    {qvInsertFile, q("Foot"), q(""), q(""), q("/t/foot.htm")}};
    ASSERT_TRUE(SaveListMenu(key, q("Mine"), entries));
    EXPECT_EQ(LoadListMenu(key), entries);
    EXPECT_EQ(ReadToolbarName(key), q("Mine"));
    EXPECT_EQ(RegGetString(key, q("Button1_Action"), ""), q("31"));
    // Saving a shorter list must erase the old values first. Otherwise Button2 would remain in the
    // store and be loaded again as a third entry.
    entries.removeLast();
    ASSERT_TRUE(SaveListMenu(key, q("Mine"), entries));
    // The loaded list is built before SaveListMenu starts, so erasing the key cannot empty it. The
    // titles must come through this round trip unchanged.
    ASSERT_TRUE(SaveListMenu(key, q("Mine"), LoadListMenu(key)));
    EXPECT_EQ(LoadListMenu(key), entries);
    EXPECT_EQ(RegGetString(key, q("Button2_Caption"), "none"), q("none"));
    EXPECT_EQ(RegGetString(key, q("Button2_Filename"), "none"), q("none"));

    // The probe reads the same key from another process and prints action, title, start tag, end
    // tag and file name, parted by bars, one entry to a line.
    QProcess p;
    p.start(q(PENNWICK_PROBE_BIN), {q("listbutton"), key});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray("0|Links|<A>|</A>|\n31|-|||\n"));
}

TEST(TagActions, StockButtons) {
    EXPECT_EQ(StockTagButtons().size(), 96u);
    int pages[10] = {};
    for (const StockTagButton& b : StockTagButtons()) {
        int at = 0;
        while (at < 10 && QLatin1String(StockTagPages()[at]) != QLatin1String(b.page)) ++at;
        // An unknown page leaves the index at 10, one past the counters. The ASSERT ends the test
        // before the next line could write there.
        ASSERT_LT(at, 10) << b.page;
        ++pages[at];
    }
    // Buttons for each page, in the order of StockTagPages. They add up to the 96 checked above.
    const int expected[10] = {15, 15, 11, 9, 9, 8, 8, 5, 11, 5};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(pages[i], expected[i]) << StockTagPages()[i];
    EXPECT_EQ(ActionName(qvTSCol), q("qvTSCol"));
    // 38 has no name. Read as text, it and "-1" fall back to the plain tag, while "31" is the
    // separator.
    EXPECT_EQ(ActionName(38), q(""));
    EXPECT_EQ(ActionFromText(q("31")), qvSeparator);
    EXPECT_EQ(ActionFromText(q("38")), qvSimpleTag);
    EXPECT_EQ(ActionFromText(q("-1")), qvSimpleTag);
}

// ---- image sizes ----

QByteArray Le16(int v) {
    // Low byte first, as GIF stores its numbers: 44 becomes 2C 00. The bytes are built by count
    // because a zero byte would end a C string.
    return QByteArray(1, static_cast<char>(v & 0xFF)) + QByteArray(1, static_cast<char>(v >> 8));
}
QByteArray Be16(int v) {
    // High byte first, as JPEG stores its numbers: 16 becomes 00 10.
    return QByteArray(1, static_cast<char>(v >> 8)) + QByteArray(1, static_cast<char>(v & 0xFF));
}

// A GIF header for a SCREEN-sized screen; TABLE bytes of colour table.
QByteArray GifHeader(int screen, int tableBits, char fillTable = 0) {
    QByteArray g = "GIF89a" + Le16(screen) + Le16(screen);
    // The top bit says that a colour table follows and the low bits give its size. A negative
    // tableBits leaves the byte zero, meaning no table.
    g += static_cast<char>(tableBits >= 0 ? 0x80 | tableBits : 0);
    g += QByteArray(2, 0);
    // The table has 2^(tableBits + 1) colours of three bytes: 12 bytes for 1, 768 bytes for 7.
    if (tableBits >= 0) g += QByteArray(3 * (1 << (tableBits + 1)), fillTable);
    return g;
}
QByteArray GifDescriptor(int w, int h) {
    // The comma marks an image descriptor. Left and top come before width and height, so cutting
    // it to 7 bytes leaves a width without a height.
    return "," + Le16(0) + Le16(0) + Le16(w) + Le16(h) + QByteArray(2, 0);
}

QByteArray Jpeg(char sof, int w, int h, bool fill) {
    QByteArray j("\xFF\xD8", 2);
    // The segment length counts its own two bytes, so a length of 16 is followed by 14 bytes of
    // filler that a reader must skip.
    j += QByteArray("\xFF\xE0", 2) + Be16(16) + QByteArray(14, 'J');
    // JPEG lets extra 0xFF bytes stand before a marker, and a reader must pass over them.
    if (fill) j += QByteArray(3, '\xFF');
    j += '\xFF';
    j += sof;
    // After the length and the sample precision comes the height, then the width, the reverse of
    // GIF's order.
    j += Be16(11) + QByteArray(1, 8) + Be16(h) + Be16(w) + QByteArray(6, 0);
    return j;
}

// Runs one reader over bytes in memory, returning the width and passing the height out through h.
// Both start at -1, so an expected 0 proves that the reader wrote it.
int ReaderSize(void (*reader)(QIODevice&, int&, int&), const QByteArray& bytes, int& h) {
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    int w = -1;
    h = -1;
    reader(buf, w, h);
    return w;
}

TEST(ImageSize, HeaderReaders) {
    // A Graphics Control Extension with delay 44 holds the byte ",".
    const QByteArray gce = QByteArray("\x21\xF9\x04\x00", 4) + Le16(44) + QByteArray(2, 0);
    // The length is given because the block ends in a zero byte. The literal is split before "a"
    // since "\x03a" would be read as one longer escape. The comma in the text must not be taken
    // for an image descriptor.
    const QByteArray comment = QByteArray(
        "\x21\xFE\x03"
        "a,b"
        "\x00",
        7);
    // The GIF rows use a 100 by 100 screen with a smaller image, so a reader that took the
    // screen's size would fail. "frame cut" keeps 26 bytes, which ends halfway through the height.
    // Bad or unsupported input, progressive JPEG included, must give 0 by 0.
    struct {
        const char* name;
        void (*reader)(QIODevice&, int&, int&);
        QByteArray bytes;
        int w, h;
    } cases[] = {
        {"screen", GifImageSize, GifHeader(100, 1) + GifDescriptor(10, 10), 10, 10},
        {"table holding 0x2C", GifImageSize, GifHeader(100, 7, ',') + GifDescriptor(12, 7), 12, 7},
        {"no table", GifImageSize, GifHeader(100, -1) + GifDescriptor(3, 4), 3, 4},
        {"control extension", GifImageSize, GifHeader(100, 1) + gce + GifDescriptor(10, 10), 10, 10},
        {"comment", GifImageSize, GifHeader(100, 1) + comment + gce + GifDescriptor(10, 10), 10, 10},
        {"cut short", GifImageSize, GifHeader(100, 1) + GifDescriptor(10, 10).left(7), 0, 0},
        {"trailer first", GifImageSize, GifHeader(100, 1) + ";" + GifDescriptor(10, 10), 0, 0},
        {"not a gif", GifImageSize, "GIT89a" + GifHeader(1, 1).mid(6) + GifDescriptor(1, 1), 0, 0},
        {"baseline", JpegImageSize, Jpeg('\xC0', 32, 16, false), 32, 16},
        {"fill bytes", JpegImageSize, Jpeg('\xC0', 32, 16, true), 32, 16},
        {"extended", JpegImageSize, Jpeg('\xC1', 5, 6, false), 5, 6},
        {"progressive", JpegImageSize, Jpeg('\xC2', 32, 16, false), 0, 0},
        {"no start", JpegImageSize, Jpeg('\xC0', 32, 16, false).mid(2), 0, 0},
        {"frame cut", JpegImageSize, Jpeg('\xC0', 32, 16, false).left(26), 0, 0},
        {"zero length", JpegImageSize, QByteArray("\xFF\xD8\xFF\xE0\x00\x00", 6), 0, 0},
    };
    for (const auto& c : cases) {
        int h = 0;
        const int w = ReaderSize(c.reader, c.bytes, h);
        EXPECT_EQ(w, c.w) << c.name;
        EXPECT_EQ(h, c.h) << c.name;
    }
}

TEST(ImageSize, OwnReadersOrTheKit) {
    Sandbox box;
    // The sides differ, so a swapped width and height would show.
    QImage small(24, 12, QImage::Format_RGB32);
    small.fill(Qt::red);
    const QString png = box.file(q("a.PNG")), tif = box.file(q("a.tif")), bmp = box.file(q("a.bmp"));
    const QString prog = box.file(q("p.jpg")), gif = box.file(q("a.gif"));
    ASSERT_TRUE(small.save(png));
    ASSERT_TRUE(small.save(tif, "TIFF"));
    ASSERT_TRUE(small.save(bmp));
    QImageWriter writer(prog, "jpeg");
    // The own JPEG reader answers 0 by 0 for a progressive frame, so this file tells the two ways
    // of reading apart.
    writer.setProgressiveScanWrite(true);
    ASSERT_TRUE(writer.write(small));
    box.write(q("a.gif"),
              GifHeader(100, 1) + GifDescriptor(10, 10) + QByteArray(1, 2) + QByteArray(1, 0) + ";");
    box.write(q("b.pcx"), QByteArray("\x0A\x05\x01\x08", 4) + QByteArray(124, 0));

    // own and kit are the widths expected from the own readers and from the image library. Of
    // these files only the BMP is read by both.
    struct {
        QString file;
        int own, kit;
    } cases[] = {{png, 0, 24},
                 {tif, 0, 24},
                 {bmp, 24, 24},
                 {prog, 0, 24},
                 {box.file(q("b.pcx")), 0, 0},
                 {box.file(q("missing.gif")), 0, 0}};
    for (bool kit : {false, true}) {
        SetUseImageLibForSize(kit);
        for (const auto& c : cases) {
            int w = -1, h = -1;
            GetImageSize(c.file, w, h);
            EXPECT_EQ(w, kit ? c.kit : c.own) << c.file.toStdString() << " kit " << kit;
            // The files that can be read are 12 high. A failed one must set the height to 0 too,
            // in place of the -1 it started with.
            EXPECT_EQ(h, w ? 12 : 0) << c.file.toStdString() << " kit " << kit;
        }
    }
    int w = 0, h = 0;
    // The switch outlives the loop, which left it on, so it is turned off before the GIF's own
    // reader is tried.
    SetUseImageLibForSize(false);
    EXPECT_TRUE(GetImageSize(gif, w, h));
    EXPECT_EQ(w, 10);

    // The caller fills in only the file name. With the switch still off, the width comes back as
    // 100 and not the 10 just read, so GetImageInfo does not use the own GIF reader here.
    ImageFileInfo info;
    info.fileName = gif;
    ASSERT_TRUE(GetImageInfo(info));
    EXPECT_EQ(info.description, q("GIF"));
    // The kit gives a GIF's logical screen, as a browser shows it.
    EXPECT_EQ(info.width, 100);
    EXPECT_EQ(info.planes, 1);
    info.fileName = box.file(q("b.pcx"));
    SetUseImageLibForSize(true);
    EXPECT_FALSE(GetImageInfo(info));

    // The probe reads the setting: "0" the own readers, missing the kit.
    auto probe = [&](const QString& file) {
        // The probe is a process of its own, so the switch set in this one does not reach it. Only
        // the stored setting does.
        QProcess p;
        p.start(q(PENNWICK_PROBE_BIN), {q("imagesize"), file});
        p.waitForFinished(60000);
        return p.readAllStandardOutput();
    };
    EXPECT_EQ(probe(prog), QByteArray("24 12\n"));
    RegPutString(kRootKey, q("UseImageLibForSize"), q("0"));
    EXPECT_EQ(probe(prog), QByteArray("0 0\n"));
    EXPECT_EQ(probe(gif), QByteArray("10 10\n"));
}

}  // namespace
