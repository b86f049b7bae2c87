// Prints lines of text on a printer: margins, line spacing, tabs, word
// wrap, page borders, a header and a footer with page macros, and lines laid
// out as table columns. Every position is in the printer's device pixels,
// the measures in inches or millimetres.
#pragma once

#include "editor/core/core/line_layout.h"

#include <QDialog>
#include <QFont>
#include <QPageLayout>
#include <QPainter>
#include <QStringList>

#include <functional>
#include <memory>

class QPrinter;
class QWidget;

namespace pennwick {

// "Print Progress": the status, the job's title and the page number.
class TPrntProgDlg : public QDialog {
public:
    explicit TPrntProgDlg(QWidget* parent = nullptr);
    // An empty status keeps the one shown.
    void SetProgress(const QString& status, const QString& title, int page);
};

enum class TLineSpacing { lsHalfSpace, lsSingleSpace, lsSingleAndAHalf, lsDoubleSpace };
enum TPageBorderStyle { pbTop = 1, pbBottom = 2, pbLeft = 4, pbRight = 8 };

class TLinePrinter {
public:
    // Without a printer the measures are those of a 300-dpi letter page and
    // nothing can be printed.
    explicit TLinePrinter(QPrinter* printer);
    ~TLinePrinter();
    TLinePrinter(const TLinePrinter&) = delete;
    TLinePrinter& operator=(const TLinePrinter&) = delete;

    double MarginTop() const { return marginTop_; }
    double MarginBottom() const { return marginBottom_; }
    double MarginLeft() const { return marginLeft_; }
    double MarginRight() const { return marginRight_; }
    void SetMarginTop(double value);
    void SetMarginBottom(double value);
    void SetMarginLeft(double value);
    void SetMarginRight(double value);
    TMeasureUnit MeasureUnit() const { return unit_; }
    void SetMeasureUnit(TMeasureUnit unit);
    void SetLineSpacing(TLineSpacing spacing);
    void SetFont(const QFont& font);
    QString Title() const;
    void SetTitle(const QString& title);
    void SetOrientation(QPageLayout::Orientation orientation);
    double DefaultColWidth() const { return defaultColWidth_; }
    void SetDefaultColWidth(double value);

    int TabSize = 8;
    bool WordWrap = true;
    QStringList Lines;
    TColumnAlign Alignment = TColumnAlign::left;
    QString Header, Footer, HeaderFormat, FooterFormat, TableFormat;
    int PageBorders = 0;
    double BorderOffset = 0;
    bool TableGrid = false;
    // Shows the small "Print Progress" window while a job runs.
    bool ShowProgress = false;
    // Set, it is told each status change instead (DONE when the window
    // would go), so that a job on a worker thread can show its window on
    // the window thread.
    using ProgressHook =
        std::function<void(const QString& status, const QString& title, int page, bool done)>;
    ProgressHook OnProgress;
    std::function<void()> OnBeginDoc, OnEndDoc, OnNewLine, OnNewPage;

    void BeginDoc();
    void PrintLines(bool asTable);
    void PrintLine(const QString& text);
    void PrintTableLine(const QString& text);
    void NewLine();
    void NewPage();
    void EndDoc();
    bool Printing() const { return painter_.isActive(); }

    // The body in device pixels, for callers that lay out their own lines.
    int BodyWidth() const;
    int BodyHeight() const;
    int LineHeight() const { return lineHeight_; }
    // The progress window while it shows; null otherwise.
    QWidget* ProgressWindow() const;

private:
    struct Page {
        int dpi = 300;
        int paperWidth = 2550, paperHeight = 3300;  // in pixels
        int minLeft = 75, minTop = 75, minRight = 75, minBottom = 75;
    };
    Page page() const;
    double unitOf(int pixels) const { return FromPixels(pixels, page().dpi, unit_); }
    int px(double value) const { return ToPixels(value, page().dpi, unit_); }
    double clampMargin(double value, int minimum, int opposite, int paper, const char* side) const;
    int left() const { return px(marginLeft_ - unitOf(page().minLeft)); }
    int top() const { return px(marginTop_ - unitOf(page().minTop)); }
    int textWidth(const QString& text) const;
    void drawText(int x, int y, const QString& text);
    void tableLine(const QString& text, const QString& format, bool grid);
    void startPage();
    void updateLineHeight();
    void progress(const QString& status);
    void endProgress();

    QPrinter* printer_;
    QPainter painter_;
    QFont font_;
    TMeasureUnit unit_ = TMeasureUnit::muInches;
    TLineSpacing spacing_ = TLineSpacing::lsSingleSpace;
    double marginTop_ = 0, marginBottom_ = 0, marginLeft_ = 0, marginRight_ = 0;
    double defaultColWidth_ = 0;
    int x_ = 0, y_ = 0, lineNumber_ = 0, pageNumber_ = 0, lineHeight_ = 0;
    std::unique_ptr<TPrntProgDlg> progress_;
};

// Prints LINES in the editor's layout: 1-inch margins, a border below the
// body, "TITLE" and "Page N" in the footer; PROGRESS, when set, is told the
// progress window's changes.
void PrintEditorLines(QPrinter& printer, const QStringList& lines, const QString& title, const QFont& font,
                      const TLinePrinter::ProgressHook& progress = {});

}  // namespace pennwick
