// The line printer through a PDF file, read back with pdftotext.
#include "editor/core/controls/line_printer.h"
#include "editor/core/core/line_layout.h"
#include "editor/core/tests/sandbox.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPrinter>
#include <QProcess>

using namespace pennwick;
using pennwick_test::Sandbox;

namespace {

// Page 0 reads the whole file; any other number is given as both first and last page, so only that
// page's text comes back. The closing "-" sends the text to standard output.
QString PdfText(const QString& pdf, int page = 0) {
    QStringList args{QStringLiteral("-layout")};
    if (page > 0)
        args << QStringLiteral("-f") << QString::number(page) << QStringLiteral("-l")
             << QString::number(page);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), args << pdf << QStringLiteral("-"));
    // ASSERT needs a function that returns void, so a timeout is only recorded here and the caller
    // goes on with whatever was read.
    EXPECT_TRUE(p.waitForFinished(60000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

int PdfPages(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(p.waitForFinished(60000));
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Pages:"))) return line.mid(6).trimmed().toInt();
    // Without a "Pages:" line the count is 0, which fails the caller's minimum.
    return 0;
}

QFont Mono() {
    QFont f(QStringLiteral("Liberation Mono"), 10);
    // The hint asks for another typewriter face where the named family is not installed.
    f.setStyleHint(QFont::TypeWriter);
    return f;
}

}  // namespace

TEST(LinePrinter, PrintCommandThroughAPdf) {
    Sandbox box;
    QStringList doc;
    for (int i = 1; i <= 150; ++i) doc << QStringLiteral("line %1").arg(i);
    doc[6] = QStringLiteral("seven <b>bold</b>");
    doc[8] = QStringLiteral("\tx");
    // No other printed text has a "q", so counting that letter later measures this line alone,
    // over all its wrapped pieces.
    doc[9] = QString(1500, QLatin1Char('q'));
    const QString pdf = box.file(QStringLiteral("out.pdf"));
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    PrintEditorLines(printer,
                     PrintCommandLines(doc, QStringLiteral("doc.html"), QStringLiteral("1/2/27"), true, 4),
                     QStringLiteral("doc.html"), Mono());

    const QString text = PdfText(pdf);
    EXPECT_TRUE(text.contains(QStringLiteral("Pennwick 2.5 - doc.html"))) << text.left(400).toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Print Date: 1/2/27")));
    EXPECT_TRUE(text.contains(QStringLiteral("7:     seven <b>bold</b>")));
    EXPECT_TRUE(text.contains(QStringLiteral("9:         x")));
    // The long line is cut at 1,023 characters and wrapped where it no longer fits.
    EXPECT_EQ(text.count(QLatin1Char('q')), 1023);
    EXPECT_GE(PdfPages(pdf), 3);
    // Page 3 is read by itself, so the heading must be repeated there with its own number.
    EXPECT_TRUE(PdfText(pdf, 3).contains(QStringLiteral("Page 3")));
    EXPECT_TRUE(PdfText(pdf, 3).contains(QStringLiteral("doc.html")));
    EXPECT_FALSE(PdfText(pdf, 3).contains(QStringLiteral("Page 2")));
}

TEST(LinePrinter, MeasuresMarginsAndErrors) {
    {
        TLinePrinter none(nullptr);  // the 300-dpi letter page
        EXPECT_EQ(none.Title(), QStringLiteral("<Unknown>"));
        EXPECT_DOUBLE_EQ(none.MarginLeft(), 0.25);  // the printer's minimum
        none.SetMarginLeft(0.1);
        EXPECT_DOUBLE_EQ(none.MarginLeft(), 0.25);
        none.SetMarginTop(20);
        // The top margin is held to the page height less the minimum: 11 - 0.25 inches.
        EXPECT_DOUBLE_EQ(none.MarginTop(), 10.75);
        none.SetMarginLeft(1);
        none.SetMarginRight(1);
        // 8.5 inches at 300 dots is 2550, less one inch on each side: 1950.
        EXPECT_EQ(none.BodyWidth(), 2550 - 2 * 300);
        none.SetMeasureUnit(TMeasureUnit::muMillimeters);
        // The margin set as 1 inch is read back in the new unit.
        EXPECT_DOUBLE_EQ(none.MarginLeft(), 25.4);
        EXPECT_THROW(none.BeginDoc(), ELinePrinter);
        try {
            none.SetDefaultColWidth(-2);
            ADD_FAILURE();
        } catch (const ELinePrinter& e) {
            EXPECT_EQ(e.text, QStringLiteral("DefaultColWidth must be greater than or equal to 0"));
        }
        // The refused value leaves the old one in place.
        EXPECT_DOUBLE_EQ(none.DefaultColWidth(), 0);
    }
    Sandbox box;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(box.file(QStringLiteral("m.pdf")));
    TLinePrinter lp(&printer);
    lp.SetFont(Mono());
    // The document has to be open before the cases run, since these setters refuse only while
    // printing.
    lp.BeginDoc();
    const struct {
        std::function<void()> change;
        const char* message;
    } cases[] = {
        {[&] { lp.SetMarginTop(1); }, "Unable to change top margin while printing"},
        {[&] { lp.SetMarginRight(1); }, "Unable to change right margin while printing"},
        {[&] { lp.SetTitle(QStringLiteral("t")); }, "Unable to change title while printing"},
        {[&] { lp.SetOrientation(QPageLayout::Landscape); }, "Unable to change orientation while printing"},
    };
    for (const auto& c : cases) {
        try {
            c.change();
            ADD_FAILURE() << c.message;
        } catch (const ELinePrinter& e) {
            EXPECT_EQ(e.text.toStdString(), c.message);
        }
    }
    // Three columns are described and the line has four fields, so the last has no column and is
    // not printed. The refused changes above leave the job usable.
    lp.TableFormat = QStringLiteral(">1|<2|^");
    lp.SetDefaultColWidth(0.5);
    lp.Lines = {QStringLiteral("r|left|c|dropped")};
    lp.PrintLines(true);
    // The PDF is complete only once the document is ended, so it is read after this.
    lp.EndDoc();
    const QString text = PdfText(box.file(QStringLiteral("m.pdf")));
    EXPECT_TRUE(text.contains(QLatin1Char('r')) && text.contains(QStringLiteral("left")));
    EXPECT_FALSE(text.contains(QStringLiteral("dropped")));
}

TEST(LinePrinter, TheProgressWindowFollowsTheJobOnlyWhenAsked) {
    Sandbox box;
    for (const bool show : {true, false}) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(box.file(QStringLiteral("p.pdf")));
        TLinePrinter lp(&printer);
        lp.ShowProgress = show;
        lp.SetTitle(QStringLiteral("report.html"));
        for (int i = 0; i < 150; ++i) lp.Lines << QStringLiteral("line");
        // The window exists only between BeginDoc and EndDoc, so the handler below looks it up
        // anew on each page.
        EXPECT_EQ(lp.ProgressWindow(), nullptr);
        QStringList seen;
        // The handler runs for the first page too, with the page number already up to date: the
        // first entry ends in 1, the second in 2.
        lp.OnNewPage = [&] {
            QWidget* w = lp.ProgressWindow();
            if (!w) {
                seen << QStringLiteral("none");
                return;
            }
            auto text = [w](const char* name) {
                return w->findChild<QLabel*>(QString::fromUtf8(name))->text();
            };
            seen << QStringList{w->windowTitle(), QString::number(w->isVisible()), text("lblStatus"),
                                text("lblTitle"), text("lblPageNumber")}
                        .join(u'|');
            EXPECT_EQ(w->size(), QSize(381, 111));
            EXPECT_EQ(w->minimumSize(), w->maximumSize());  // its border cannot be dragged
        };
        lp.BeginDoc();
        lp.PrintLines(false);
        lp.EndDoc();
        EXPECT_EQ(lp.ProgressWindow(), nullptr);
        // The checks below index the first two entries, so the 150 lines must have run on to a
        // second page.
        ASSERT_GE(seen.size(), 2) << show;
        if (show) {
            EXPECT_EQ(seen[0], QStringLiteral("Print Progress|1|Currently Printing|report.html|1"));
            EXPECT_EQ(seen[1], QStringLiteral("Print Progress|1|Currently Printing|report.html|2"));
        } else {
            EXPECT_EQ(seen.count(QStringLiteral("none")), seen.size());
        }
    }
}
