// The two wizards' models: the frame wizard's layout, counts and preview
// frames, and the table wizard's grid of cells with their records. Their
// windows edit these directly; StartTag builds the whole text.
#pragma once

#include "editor/core/core/color_choice.h"
#include "editor/dialogs/core/tag_dialogs.h"

#include <QList>

#include <optional>

namespace pennwick {

// ---- frame wizard ----

class FrameWizard : public TagDialog {
public:
    // BuildPreview numbers row and column from 1. StartTag does not read them and goes by the
    // order of the list.
    struct FramePanel {
        QString name, url, marginHeight, marginWidth;
        QString scrolling = QStringLiteral("Auto");
        bool noResize = false;
        int row = 0, column = 0;
    };
    FrameWizard() : TagDialog(QStringLiteral("TfFrameWizard"), QStringLiteral("Frame Wizard")) {}
    bool SingleResult() const override { return true; }
    // True when each entry of counts is a column with its frames one above another; false when
    // each is a row of frames side by side.
    bool columns = false;
    QList<int> counts{1, 1};
    QList<FramePanel> frames;

    // The preview's frames, made afresh from the layout and the counts.
    void BuildPreview() {
        // Names and addresses entered so far are lost here. With columns set and counts 1, 2,
        // Frame 1 is at row 1, column 1, Frame 2 at row 1, column 2 and Frame 3 at row 2, column
        // 2.
        frames.clear();
        int number = 0;
        // A count below 1 still gets one frame here.
        for (int i = 0; i < counts.size(); ++i)
            for (int k = 0; k < std::max(counts[i], 1); ++k) {
                FramePanel f;
                f.name = QStringLiteral("Frame %1").arg(++number);
                f.row = columns ? k + 1 : i + 1;
                f.column = columns ? i + 1 : k + 1;
                frames << f;
            }
    }
    // Set the layout before the division, since the frames are placed by the layout that holds
    // when they are built.
    bool Set(const QString& control, const QString& value) override {
        if (control == QLatin1String("layout")) {
            columns = value == QLatin1String("columns");
        } else if (control == QLatin1String("divide")) {
            // "2, x,3" gives 2, 0, 3: a part that is no number is kept as 0, which Refusal turns
            // down.
            counts.clear();
            for (const QString& n : value.split(QLatin1Char(','))) {
                bool ok = false;
                const int v = n.trimmed().toInt(&ok);
                counts << (ok ? v : 0);
            }
            BuildPreview();
        } else if (control == QLatin1String("frame")) {
            // "2,Menu,a,b" names the second frame Menu and gives it the address "a,b", as later
            // commas belong to the address. A missing or unreadable number becomes 0 and fails the
            // range test below.
            const QStringList parts = value.split(QLatin1Char(','));
            const int at = parts.value(0).toInt() - 1;
            if (frames.isEmpty()) BuildPreview();
            if (at < 0 || at >= frames.size()) return false;
            frames[at].name = parts.value(1);
            frames[at].url = parts.mid(2).join(QLatin1Char(','));
        } else {
            return false;
        }
        return true;
    }
    // Empty when the counts are all from 1 to 9. StartTag needs this: it writes no frame for a
    // count of 0, though the preview made one.
    QString Refusal(QString*) const override {
        for (int n : counts)
            if (n < 1 || n > 9) return QStringLiteral("Please enter a number between 1 and 9");
        return {};
    }
    // An outer set divides the page, and an entry of more than one frame gets an inner set that
    // divides the other way. Rows with counts 1, 2 give an outer ROWS of 50%,* with one frame
    // directly in it, then an inner COLS of 50%,* with two.
    QString StartTag() override {
        if (frames.isEmpty()) BuildPreview();
        // Whole percents for all parts but the last, which takes what is left: 3 gives 33%,33%,*
        // and 1 gives * alone.
        auto parts = [](int n) {
            QString v;
            for (int i = 1; i < n; ++i) v += QString::number(100 / n) + QStringLiteral("%,");
            return v + QLatin1Char('*');
        };
        auto quoted = [](const QString& v) { return QLatin1Char('"') + EscapedValue(v) + QLatin1Char('"'); };
        const int n = static_cast<int>(counts.size());
        QString text = fields::Cased(columns ? "<FRAMESET ROWS=" : "<FRAMESET COLS=") +
                       QStringLiteral("\"100%\"") + fields::Cased(columns ? " COLS=" : " ROWS=") +
                       QLatin1Char('"') + parts(n) + QStringLiteral("\">");
        // Runs on across the entries, as frames is one flat list; the loop below also stops at its
        // end, should counts ask for more.
        int next = 0;
        for (int count : counts) {
            const bool nested = count > 1;
            if (nested)
                text += QStringLiteral("\r\n\t") +
                        fields::Cased(columns ? "<FRAMESET ROWS=" : "<FRAMESET COLS=") + QLatin1Char('"') +
                        parts(count) + QStringLiteral("\">");
            for (int k = 0; k < count && next < frames.size(); ++k) {
                const FramePanel& f = frames[next++];
                text += QStringLiteral("\r\n") + QString(nested ? 2 : 1, QLatin1Char('\t')) +
                        fields::Cased("<FRAME NAME=") + quoted(f.name) + fields::Cased(" SRC=") +
                        quoted(f.url) + fields::Cased(" SCROLLING=") + QLatin1Char('"') +
                        ApplyTagCase(f.scrolling) + QLatin1Char('"');
                if (!f.marginHeight.isEmpty()) text += fields::Cased(" MARGINHEIGHT=") + f.marginHeight;
                if (!f.marginWidth.isEmpty()) text += fields::Cased(" MARGINWIDTH=") + f.marginWidth;
                if (f.noResize) text += fields::Cased(" NORESIZE");
                text += QLatin1Char('>');
            }
            if (nested) text += QStringLiteral("\r\n\t") + fields::Cased("</FRAMESET>");
        }
        return text + QStringLiteral("\r\n") + fields::Cased("</FRAMESET>");
    }

protected:
    void load(const QString&) override {}
};

// ---- table wizard ----

class TableWizard : public TagDialog {
public:
    // Empty texts are left out of the cell's tag, and bgColor counts only with hasBgColor.
    struct CellAttributes {
        QString align, vAlign, width, height, colSpan, rowSpan;
        bool hasBgColor = false;
        int bgColor = 0;
        bool noWrap = false;
    };
    struct Cell {
        QString text;
        std::optional<CellAttributes> attributes;
    };
    // StartTag asks for the fields by these names, so change both together. The last step makes
    // the first cell, without which At would have none to give.
    TableWizard() : TagDialog(QStringLiteral("TfTableWizard"), QStringLiteral("Table Wizard")) {
        add(fields::Number("txtPadding", "Cell padding", "", 2));
        add(fields::Number("txtSpacing", "Cell spacing", "", 2));
        add(fields::Number("txtWidth", "Width", "", 4, "%"));
        add(fields::Number("txtBorder", "Border", "0", 4, "%"));
        add(fields::Combo("cboAlign", "Align", fields::AlignItems()));
        add(fields::Combo("cboVAlign", "Vertical align", fields::VAlignItems()));
        add(fields::Check("chkBgColor", "Background color"));
        add(fields::Edit("txtCaption", "Caption"));
        SetSize(1, 1);
    }
    int tableColor = 0;
    bool SingleResult() const override { return true; }
    int Rows() const { return static_cast<int>(cells_.size()); }
    // The first row speaks for all, since SetSize gives each row the same length.
    int Cols() const { return cells_.isEmpty() ? 0 : static_cast<int>(cells_[0].size()); }
    // Cells that leave the grid lose their records; new ones start without.
    void SetSize(int rows, int cols) {
        // A size of 0 becomes 1 and 150 becomes 99, so at least one cell remains.
        rows = std::clamp(rows, 1, 99);
        cols = std::clamp(cols, 1, 99);
        cells_.resize(rows);
        for (auto& row : cells_) row.resize(cols);
    }
    // Numbers from 1 and tests nothing: the caller keeps row within Rows() and col within Cols().
    // Don't hold the reference across a resize or Clear.
    Cell& At(int row, int col) { return cells_[row - 1][col - 1]; }
    // The cell's record, made on first use; an empty cell then holds a blank.
    CellAttributes& Record(int row, int col) {
        Cell& c = At(row, col);
        if (!c.attributes) {
            c.attributes = CellAttributes{};
            if (c.text.isEmpty()) c.text = QStringLiteral(" ");
        }
        return *c.attributes;
    }
    void Clear() {
        // Emptied first, as SetSize alone would keep the first cell's text and record.
        cells_.clear();
        SetSize(1, 1);
    }
    bool Set(const QString& control, const QString& value) override {
        // A size that is no number counts as 1, so an unreadable "rows" cuts the grid down to its
        // first row.
        auto number = [](const QString& v) {
            bool ok = false;
            const int n = v.toInt(&ok);
            return ok ? n : 1;
        };
        if (control == QLatin1String("rows")) {
            SetSize(number(value), Cols());
        } else if (control == QLatin1String("cols")) {
            SetSize(Rows(), number(value));
        } else if (control == QLatin1String("cell")) {
            // "2,1,a,b" puts "a,b" into row 2, column 1, as only the first two commas divide.
            // Missing or unreadable numbers become 0 and are refused.
            const QStringList parts = value.split(QLatin1Char(','));
            const int r = parts.value(0).toInt(), c = parts.value(1).toInt();
            if (r < 1 || c < 1 || r > Rows() || c > Cols()) return false;
            At(r, c).text = parts.mid(2).join(QLatin1Char(','));
        } else if (control == QLatin1String("cmdClear")) {
            Clear();
        } else if (control == QLatin1String("TableColor")) {
            tableColor = ColorChoice::HexToColor(value);
        } else {
            return TagDialog::Set(control, value);
        }
        return true;
    }
    // This may change the grid: Record gives a cell without a record a new one, and a blank if it
    // is empty.
    QString StartTag() override {
        auto quoted = [](const QString& v) { return QLatin1Char('"') + v + QLatin1Char('"'); };
        QString text = fields::Cased("<TABLE");
        auto put = [&](const char* name, const QString& v, bool quote) {
            if (!v.isEmpty()) text += fields::Cased(name) + (quote ? quoted(v) : v);
        };
        put(" CELLPADDING=", Value(QStringLiteral("txtPadding")), false);
        put(" CELLSPACING=", Value(QStringLiteral("txtSpacing")), false);
        const QString width = Value(QStringLiteral("txtWidth"));
        // The percent sign decides on the quotes: 80% gets them, 600 does not.
        put(" WIDTH=", width, width.contains(QLatin1Char('%')));
        put(" BORDER=", Value(QStringLiteral("txtBorder")), false);
        put(" ALIGN=", ApplyTagCase(Value(QStringLiteral("cboAlign"))), true);
        put(" VALIGN=", ApplyTagCase(Value(QStringLiteral("cboVAlign"))), true);
        if (Checked(QStringLiteral("chkBgColor")))
            put(" BGCOLOR=", ColorChoice::ColorToHTML(tableColor), true);
        text += QLatin1Char('>');
        const QString caption = Value(QStringLiteral("txtCaption"));
        if (!caption.isEmpty())
            text += QStringLiteral("\r\n\t") + fields::Cased("<CAPTION>") + caption +
                    fields::Cased("</CAPTION>") + QStringLiteral("\r\n");
        for (int r = 1; r <= Rows(); ++r) {
            text += QStringLiteral("\r\n") + fields::Cased("<TR>") + QStringLiteral("\r\n");
            for (int c = 1; c <= Cols(); ++c) {
                // Fetched before the cell's text is written below, since making the record is what
                // puts the blank in an empty cell.
                const CellAttributes& a = Record(r, c);
                text += QLatin1Char('\t') + fields::Cased("<TD");
                auto cell = [&](const char* name, const QString& v, bool quote) {
                    if (!v.isEmpty()) text += fields::Cased(name) + (quote ? quoted(v) : v);
                };
                cell(" ALIGN=", ApplyTagCase(a.align), true);
                cell(" VALIGN=", ApplyTagCase(a.vAlign), true);
                cell(" WIDTH=", a.width, true);
                cell(" HEIGHT=", a.height, true);
                cell(" COLSPAN=", a.colSpan, false);
                cell(" ROWSPAN=", a.rowSpan, false);
                if (a.noWrap) text += fields::Cased(" NOWRAP");
                if (a.hasBgColor)
                    text += fields::Cased(" BGCOLOR=") + quoted(ColorChoice::ColorToHTML(a.bgColor));
                text += QLatin1Char('>') + At(r, c).text + fields::Cased("</TD>") + QStringLiteral("\r\n");
            }
            text += fields::Cased("</TR>");
        }
        return text + QStringLiteral("\r\n") + fields::Cased("</TABLE>");
    }

protected:
    void load(const QString&) override {}
    // The outer list holds the rows, counted from 0 here; At takes 1 off the wizard's numbers.
    QList<QList<Cell>> cells_;
};

std::map<QString, TagDialogMaker> WizardMakers();

}  // namespace pennwick
