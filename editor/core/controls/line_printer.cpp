/*
 * Lays out text, table rows, a header and a footer page by page and paints them on a printer.
 * BeginDoc opens the painter and starts page one; the print methods draw at a shared cursor, which
 * NewLine moves down and startPage resets; EndDoc closes the job. Margins, title and orientation
 * have to be settled before BeginDoc, as their setters throw while the painter is active. Margins
 * are kept in the current unit from the paper's edge, while the cursor counts device pixels from
 * the body's corner. Progress goes to a hook or a small window.
 */
#include "editor/core/controls/line_printer.h"

#include <QApplication>
#include <QDate>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPrinter>
#include <QScreen>
#include <QTime>
#include <QVBoxLayout>

namespace pennwick {

namespace {
QString s(const char* text) { return QString::fromUtf8(text); }
}  // namespace

TPrntProgDlg::TPrntProgDlg(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QStringLiteral("TPrntProgDlg"));
    setWindowTitle(QStringLiteral("Print Progress"));
    // No border icons, and a size that cannot be changed.
    setFixedSize(381, 111);
    auto* bevel = new QFrame;
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Sunken);
    auto* grid = new QGridLayout(bevel);
    auto label = [](const char* name, const QString& text = QString()) {
        auto* l = new QLabel(text);
        if (name) l->setObjectName(QString::fromUtf8(name));
        return l;
    };
    grid->addWidget(label("lblStatus"), 0, 0, 1, 2);
    grid->addWidget(label("lblTitle"), 1, 0, 1, 2);
    grid->addWidget(label(nullptr, QStringLiteral("Page Number:")), 2, 0);
    grid->addWidget(label("lblPageNumber"), 2, 1);
    grid->setColumnStretch(1, 1);
    (new QVBoxLayout(this))->addWidget(bevel);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - QPoint(381 / 2, 111 / 2));
}

void TPrntProgDlg::SetProgress(const QString& status, const QString& title, int page) {
    auto set = [this](const char* name, const QString& text) {
        if (auto* l = findChild<QLabel*>(QString::fromUtf8(name))) l->setText(text);
    };
    if (!status.isEmpty()) set("lblStatus", status);
    set("lblTitle", title);
    set("lblPageNumber", QString::number(page));
}

TLinePrinter::TLinePrinter(QPrinter* printer) : printer_(printer) {
    if (printer_) printer_->setFullPage(true);  // positions count from the paper's corner
    font_ = QFont(s("Courier New"), 10);
    font_.setStyleHint(QFont::TypeWriter);
    // A margin of 0 is raised to the printer's smallest one: without a printer that is 75 pixels
    // at 300 dpi, or 0.25 inch.
    SetMarginTop(0);
    SetMarginBottom(0);
    SetMarginLeft(0);
    SetMarginRight(0);
    updateLineHeight();
}

TLinePrinter::Page TLinePrinter::page() const {
    Page p;
    if (!printer_) return p;
    p.dpi = printer_->resolution();
    QPageLayout layout = printer_->pageLayout();
    const QRect full = layout.fullRectPixels(p.dpi);
    p.paperWidth = full.width();
    p.paperHeight = full.height();
    // This layout is a copy: giving it the smallest margins turns them into pixels and leaves the
    // printer's own settings alone.
    layout.setMargins(layout.minimumMargins());
    const QMargins m = layout.marginsPixels(p.dpi);
    p.minLeft = m.left();
    p.minTop = m.top();
    p.minRight = m.right();
    p.minBottom = m.bottom();
    return p;
}

// Keeps a margin between the printer's minimum on its own side and the paper size less the minimum
// on the opposite side. On a 2550-pixel width with 75-pixel minimums at 300 dpi, the left margin
// stays within 0.25 and 8.25 inches. The inner max keeps the upper bound from falling below the
// lower, which std::clamp requires.
double TLinePrinter::clampMargin(double value, int minimum, int opposite, int paper, const char* side) const {
    if (Printing()) throw ELinePrinter(s("Unable to change %1 margin while printing").arg(s(side)));
    return std::clamp(value, unitOf(minimum), std::max(unitOf(minimum), unitOf(paper - opposite)));
}

void TLinePrinter::SetMarginTop(double v) {
    const Page p = page();
    marginTop_ = clampMargin(v, p.minTop, p.minBottom, p.paperHeight, "top");
}
void TLinePrinter::SetMarginBottom(double v) {
    const Page p = page();
    marginBottom_ = clampMargin(v, p.minBottom, p.minTop, p.paperHeight, "bottom");
}
void TLinePrinter::SetMarginLeft(double v) {
    const Page p = page();
    marginLeft_ = clampMargin(v, p.minLeft, p.minRight, p.paperWidth, "left");
}
void TLinePrinter::SetMarginRight(double v) {
    const Page p = page();
    marginRight_ = clampMargin(v, p.minRight, p.minLeft, p.paperWidth, "right");
}

void TLinePrinter::SetMeasureUnit(TMeasureUnit unit) {
    if (unit == unit_) return;
    // Convert while unit_ still names the old unit; the setters below read the new one through
    // unitOf.
    for (double* v :
         {&marginTop_, &marginBottom_, &marginLeft_, &marginRight_, &BorderOffset, &defaultColWidth_})
        *v = ConvertMeasure(*v, unit_, unit);
    unit_ = unit;
    if (Printing()) return;
    SetMarginTop(marginTop_);
    SetMarginBottom(marginBottom_);
    SetMarginLeft(marginLeft_);
    SetMarginRight(marginRight_);
}

void TLinePrinter::SetLineSpacing(TLineSpacing spacing) {
    spacing_ = spacing;
    updateLineHeight();
}

void TLinePrinter::SetFont(const QFont& font) {
    font_ = font;
    // The painter holds its own copy of the font, so it must be told too, or text would be drawn
    // in one font and measured in another.
    if (Printing()) painter_.setFont(font_);
    updateLineHeight();
}

QString TLinePrinter::Title() const { return printer_ ? printer_->docName() : s("<Unknown>"); }

void TLinePrinter::SetTitle(const QString& title) {
    if (Printing()) throw ELinePrinter(s("Unable to change title while printing"));
    if (printer_) printer_->setDocName(title);
}

void TLinePrinter::SetOrientation(QPageLayout::Orientation orientation) {
    if (Printing()) throw ELinePrinter(s("Unable to change orientation while printing"));
    if (printer_) printer_->setPageOrientation(orientation);
}

void TLinePrinter::SetDefaultColWidth(double value) {
    defaultColWidth_ = value < 0 ? 0 : value;
    CheckedDefaultColWidth(value);
}

// The unprintable edges are taken off first, then what each margin adds beyond them. With 1-inch
// margins on the default page this is 2550 - 75 - 75 - 225 - 225 = 1950 pixels, or 6.5 inches.
int TLinePrinter::BodyWidth() const {
    const Page p = page();
    return p.paperWidth - p.minLeft - p.minRight - left() - px(marginRight_ - unitOf(p.minRight));
}

int TLinePrinter::BodyHeight() const {
    const Page p = page();
    return p.paperHeight - p.minTop - p.minBottom - top() - px(marginBottom_ - unitOf(p.minBottom));
}

// Derives the line step from the font: the height of an M before a job, the full line spacing
// during one, which is why BeginDoc calls this again. With a base of 25 pixels the four spacings
// give 12, 25, 37 and 50, as halves are cut off.
void TLinePrinter::updateLineHeight() {
    int base = 0;
    if (printer_) {
        const QFontMetrics fm(font_, printer_);
        base = Printing() ? fm.lineSpacing() : fm.boundingRect(QLatin1Char('M')).height();
    }
    switch (spacing_) {
        case TLineSpacing::lsHalfSpace:
            lineHeight_ = base / 2;
            break;
        case TLineSpacing::lsSingleSpace:
            lineHeight_ = base;
            break;
        case TLineSpacing::lsSingleAndAHalf:
            lineHeight_ = base / 2 + base;
            break;
        case TLineSpacing::lsDoubleSpace:
            lineHeight_ = 2 * base;
            break;
    }
    // At least one pixel, so that NewLine moves on even without a printer, where the base is 0.
    lineHeight_ = std::max(lineHeight_, 1);
}

int TLinePrinter::textWidth(const QString& text) const {
    return printer_ ? QFontMetrics(font_, printer_).horizontalAdvance(text) : 0;
}

void TLinePrinter::drawText(int x, int y, const QString& text) {
    const Page p = page();
    // Positions name the text's top; the painter wants its base line.
    painter_.drawText(p.minLeft + x, p.minTop + y + QFontMetrics(font_, printer_).ascent(), text);
}

TLinePrinter::~TLinePrinter() = default;

QWidget* TLinePrinter::ProgressWindow() const { return progress_.get(); }

void TLinePrinter::progress(const QString& status) {
    if (!ShowProgress || !painter_.isActive()) {
        endProgress();
        return;
    }
    if (OnProgress) {
        OnProgress(status, Title(), pageNumber_, false);
        return;
    }
    if (!progress_) progress_ = std::make_unique<TPrntProgDlg>();
    if (!progress_->isVisible()) progress_->show();
    progress_->SetProgress(status, Title(), pageNumber_);
    // The job runs on the window thread: paint now, not at the next event.
    progress_->repaint();
}

void TLinePrinter::endProgress() {
    if (ShowProgress && OnProgress) OnProgress(QString(), Title(), pageNumber_, true);
    progress_.reset();
}

void TLinePrinter::BeginDoc() {
    // The hook runs before the painter opens, so it may still change margins, title or
    // orientation.
    if (OnBeginDoc) OnBeginDoc();
    if (!printer_ || !painter_.begin(printer_)) throw ELinePrinter(s("Unable to begin printing."));
    painter_.setFont(font_);
    updateLineHeight();
    pageNumber_ = 1;
    progress(s("Preparing to Print"));
    startPage();
}

void TLinePrinter::startPage() {
    progress(s("Currently Printing"));
    if (!Header.isEmpty()) {
        // Centres the header in the strip above the body. With top() 225 and a line height of 45,
        // y_ is 90 - 225 = -135, so the text starts 90 pixels down with 90 left below it. A y_
        // outside the body also keeps tableLine from calling NewLine.
        y_ = (top() - lineHeight_) / 2 - top();
        tableLine(Header, HeaderFormat, false);
    }
    if (!Footer.isEmpty()) {
        y_ = BodyHeight() + (px(marginBottom_ - unitOf(page().minBottom)) - lineHeight_) / 2;
        tableLine(Footer, FooterFormat, false);
    }
    x_ = y_ = lineNumber_ = 0;
    if (OnNewPage) OnNewPage();
    if (OnNewLine) OnNewLine();
    const Page p = page();
    const int l = p.minLeft + left(), t = p.minTop + top(), w = BodyWidth(), h = BodyHeight();
    const int offX = ToPixels(BorderOffset, p.dpi, unit_), offY = offX;
    const int penY = 2 * (p.dpi / 300), penX = penY;
    painter_.setPen(QPen(Qt::black, penY));
    if (PageBorders & pbTop) painter_.drawLine(l - offX, t - offY, l + w + offX, t - offY);
    if (PageBorders & pbBottom) painter_.drawLine(l - offX, t + h + offY, l + w + offX, t + h + offY);
    painter_.setPen(QPen(Qt::black, penX));
    if (PageBorders & pbLeft) painter_.drawLine(l - offX, t - offY, l - offX, t + h + offY);
    if (PageBorders & pbRight) painter_.drawLine(l + w + offX, t - offY, l + w + offX, t + h + offY);
}

void TLinePrinter::PrintLines(bool asTable) {
    for (const QString& line : Lines) {
        if (asTable && !TableFormat.isEmpty())
            PrintTableLine(line);
        else
            PrintLine(line);
    }
}

void TLinePrinter::PrintLine(const QString& text) {
    const QString line = text.contains(QLatin1Char('\t')) ? ExpandTabs(text, TabSize) : text;
    const TextWidth measure = [this](const QString& t) { return textWidth(t); };
    for (const QString& part : WrapText(line, BodyWidth(), measure, WordWrap)) {
        const int w = textWidth(part);
        // For a 450-pixel part in a 1950-pixel body this gives 1500 at the right, 750 at the
        // centre and 0 at the left.
        x_ = Alignment == TColumnAlign::right    ? BodyWidth() - w
             : Alignment == TColumnAlign::centre ? (BodyWidth() - w) / 2
                                                 : 0;
        if (y_ + lineHeight_ >= BodyHeight()) NewPage();
        drawText(left() + x_, top() + y_, part);
        NewLine();
    }
}

void TLinePrinter::PrintTableLine(const QString& text) { tableLine(text, TableFormat, TableGrid); }

void TLinePrinter::tableLine(const QString& text, const QString& format, bool grid) {
    const Page p = page();
    const QList<TColumnSpec> columns = ParseColumnFormat(format, defaultColWidth_);
    const QStringList cells = text.split(QLatin1Char('|'));
    const TPageMacros macros{lineNumber_, pageNumber_,
                             QLocale().toString(QDate::currentDate(), QLocale::ShortFormat),
                             QLocale().toString(QTime::currentTime(), QLocale::LongFormat), Title()};
    const int pad = 6 * (p.dpi / 300);
    const TextWidth measure = [this](const QString& t) { return textWidth(t); };
    int x = left();
    for (int i = 0; i < columns.size(); ++i) {
        const int w = ToPixels(columns[i].width, p.dpi, unit_);
        QString cell = ReplaceMacros(cells.value(i), macros);
        cell.truncate(LongestFittingPart(cell, w, measure));
        const int tw = textWidth(cell);
        int offset = columns[i].align == TColumnAlign::right    ? w - tw
                     : columns[i].align == TColumnAlign::centre ? (w - tw) / 2
                                                                : 0;
        // The padding is used only where the text leaves more than that free. In a 450-pixel
        // column at 300 dpi, text of 100 pixels starts at 6 when left-aligned and at 350 - 6 = 344
        // when right-aligned.
        if (tw < w - pad && columns[i].align == TColumnAlign::right) offset -= pad;
        if (tw < w - pad && columns[i].align == TColumnAlign::left) offset += pad;
        drawText(x + offset, top() + y_, cell);
        if (grid) {
            const int leading = QFontMetrics(font_, printer_).leading();
            const int factor2 = spacing_ == TLineSpacing::lsHalfSpace        ? 1
                                : spacing_ == TLineSpacing::lsSingleSpace    ? 2
                                : spacing_ == TLineSpacing::lsSingleAndAHalf ? 3
                                                                             : 4;
            // factor2 is twice the spacing, so halves stay in integers: a leading of 5 at one and
            // a half lines lifts the box by 5 * 3 / 2 = 7 pixels. drawText adds the unprintable
            // edge itself; the box has to add it here.
            const int boxTop = p.minTop + top() + y_ - leading * factor2 / 2;
            painter_.setPen(QPen(Qt::black, 2 * (p.dpi / 300)));
            painter_.drawRect(p.minLeft + x, boxTop, w, lineHeight_);
        }
        x += w;
    }
    // Only a row in the body moves the cursor; from the footer, NewLine would start another page.
    if (y_ >= 0 && y_ < BodyHeight()) NewLine();
}

// Steps down one line, and to a new page unless another line ends above the body's bottom. With a
// body of 2700 pixels and lines of 45, the 59th starts at 2610; the step to 2655 gives 2655 + 45 =
// 2700, which is not below 2700, so the page ends there.
void TLinePrinter::NewLine() {
    x_ = 0;
    y_ += lineHeight_;
    if (y_ + lineHeight_ < BodyHeight())
        ++lineNumber_;
    else
        NewPage();
    if (OnNewLine) OnNewLine();
}

void TLinePrinter::NewPage() {
    if (!printer_ || !printer_->newPage()) throw ELinePrinter(s("Unable to print a new page."));
    // Raised before startPage, whose header and footer read it for the page macro.
    ++pageNumber_;
    startPage();
}

void TLinePrinter::EndDoc() {
    progress(s("Finished Printing"));
    // End the painter before the clean-up and throw only after it, so the progress display closes
    // and OnEndDoc runs even when the job failed.
    const bool ended = painter_.isActive() && painter_.end();
    endProgress();
    if (OnEndDoc) OnEndDoc();
    if (!ended) throw ELinePrinter(s("Unable to finish printing."));
}

void PrintEditorLines(QPrinter& printer, const QStringList& lines, const QString& title, const QFont& font,
                      const TLinePrinter::ProgressHook& progress) {
    TLinePrinter lp(&printer);
    // Without a hook this also keeps TLinePrinter from opening its own window.
    lp.ShowProgress = bool(progress);
    lp.OnProgress = progress;
    lp.SetMeasureUnit(TMeasureUnit::muInches);
    lp.SetMarginTop(1);
    lp.SetMarginBottom(1);
    lp.SetMarginLeft(1);
    lp.SetMarginRight(1);
    lp.PageBorders = pbBottom;
    lp.Footer = s("{$TITLE}|Page {$PAGE}");
    lp.FooterFormat = s("<5|>1.5");
    lp.SetTitle(title);
    lp.SetFont(font);
    lp.Lines = lines;
    lp.BeginDoc();
    lp.PrintLines(false);
    lp.EndDoc();
}

}  // namespace pennwick
