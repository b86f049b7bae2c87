/*
 * Draws a ruler's scale into a cached pixmap and inverts the marker over it at each paint. A
 * setter that alters the scale goes through changed(), which marks the cache stale; the next paint
 * or Render then calls ensureScale, and that redraws through drawScale. There drawLabels writes
 * the numbers and hands the mark positions to drawTicks, which fills the gaps between them.
 * SetMarca leaves the cache alone. The two subclasses only fix the orientation and name the side
 * the ticks grow from.
 */
#include "editor/core/controls/rulers.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace pennwick {

TqvRuler::TqvRuler(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent), orientation_(orientation) {
    pen_ = QPen(Qt::black, 0);
    font_.setPointSize(7);
    if (orientation == Qt::Horizontal) {
        resize(100, 20);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        resize(20, 100);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

QSize TqvRuler::sizeHint() const { return orientation_ == Qt::Horizontal ? QSize(100, 20) : QSize(20, 100); }

void TqvRuler::changed() {
    redraw_ = true;
    update();
}

void TqvRuler::SetDpi(int dpi) {
    dpi_ = dpi;
    changed();
}
void TqvRuler::SetUnits(TRulerUnits units) {
    units_ = units;
    changed();
}
void TqvRuler::SetStart(int start) {
    start_ = start;
    changed();
}
void TqvRuler::SetShowScreenRes(bool on) {
    showScreenRes_ = on;
    changed();
}
void TqvRuler::SetPen(const QPen& pen) {
    pen_ = pen;
    changed();
}
void TqvRuler::SetBrush(const QBrush& brush) {
    brush_ = brush;
    changed();
}
void TqvRuler::SetFont(const QFont& font) {
    font_ = font;
    changed();
}

// Only the strips under the old and the new marker are painted again; the
// scale stays cached.
void TqvRuler::SetMarca(int marca) {
    // Taken before marca_ changes, since markerRect reads it; otherwise the old marker would stay
    // on screen.
    const QRect old = markerRect();
    marca_ = marca;
    if (!old.isEmpty()) update(old);
    const QRect now = markerRect();
    if (!now.isEmpty()) update(now);
}

// A strip two pixels wide at the marker's distance from the scroll start: a marker at 150 with a
// start of 100 lies at 50. At or before the start it is empty, and no marker is drawn.
QRect TqvRuler::markerRect() const {
    const int at = marca_ - start_;
    if (at <= 0) return {};
    return orientation_ == Qt::Horizontal ? QRect(at, 0, 2, height()) : QRect(0, at, width(), 2);
}

void TqvRuler::ensureScale() {
    if (scale_.size() != size()) {
        scale_ = QPixmap(size());
        redraw_ = true;
    }
    // A ruler with no area has a null pixmap; redraw_ stays set, so the scale is drawn once it has
    // a size.
    if (!redraw_ || scale_.isNull()) return;
    redraw_ = false;
    ++scaleDraws_;
    QPainter p(&scale_);
    drawScale(p);
}

int TqvRuler::thickness() const { return orientation_ == Qt::Horizontal ? height() : width(); }

// A scale of zero pixels per inch would never advance.
int TqvRuler::scaleDpi() const { return std::max(dpi_, 1); }

long long TqvRuler::markStep() const { return units_ == ruPixels ? 50 : 1; }

// Where mark N lies, counted from the ruler's start.
long long TqvRuler::markAt(long long n) const {
    const int dpi = scaleDpi();
    long long at = 0;
    switch (units_) {
        case ruCentims:
            // Multiplying from n each time keeps the cut-off fractions from adding up along the
            // ruler.
            at = static_cast<long long>(n * dpi * 0.39370078740157480316);
            break;
        case ruInches:
        case ruDecInches:
            at = n * dpi;
            break;
        case ruPixels:
            at = n;
            break;
    }
    return at - start_;
}

// Far scrolled, start near the first mark that shows instead of walking to it.
long long TqvRuler::firstMark() const {
    const int dpi = scaleDpi();
    if (start_ <= dpi) return 0;
    const long long step = markStep();
    const double unit = units_ == ruCentims ? dpi * 0.39370078740157480316 : units_ == ruPixels ? 1.0 : dpi;
    // Goes one step further back than the estimate; drawLabels skips what lies too far before the
    // start. In inches with a start of 1000 and 96 dpi, 904 / 96 gives 9, less one is 8; marks 8
    // and 9 lie at -232 and -136 and are skipped, and 10 at -40 is the first kept.
    return std::max<long long>(0, static_cast<long long>((start_ - dpi) / unit) / step * step - step);
}

void TqvRuler::drawAcross(QPainter& p, int along, int from, int to) const {
    // The end point itself is not drawn.
    if (from == to) return;
    const int last = to > from ? to - 1 : to + 1;
    if (orientation_ == Qt::Horizontal)
        p.drawLine(along, from, along, last);
    else
        p.drawLine(from, along, last, along);
}

// Each mark's number, up to the one at the ruler's end; gives the marks'
// places and the next one after, between which the ticks go.
std::vector<long long> TqvRuler::drawLabels(QPainter& p) {
    const bool horizontal = orientation_ == Qt::Horizontal;
    const int length = horizontal ? width() : height();
    const int thick = thickness();
    const QFontMetrics fm(font_);
    const int dpi = scaleDpi();
    const long long step = markStep();
    const int labelRow = horizontal ? std::max(0, towardFar_ ? thick / 8 : thick - fm.height()) : 0;
    const int stopPad = horizontal ? 4 : 2;
    std::vector<long long> marks;
    int labels = 0;
    labels_.clear();
    long long n = firstMark();
    for (;; n += step) {
        const long long at = markAt(n);
        // A mark up to one inch before the start is kept, because ticks of its unit may still
        // show.
        if (at < -dpi) continue;
        marks.push_back(at);
        // Bounds the work when a tiny dpi puts marks very close together.
        if (labels == 1000) break;
        ++labels;
        const QString text = QString::number(n);
        labels_.push_back({static_cast<int>(at) + (horizontal ? 4 : 2), text});
        if (horizontal) {
            p.drawText(QPoint(static_cast<int>(at) + 4, labelRow + fm.ascent()), text);
        } else {
            const int column = towardFar_ ? thick / 8 : thick - fm.horizontalAdvance(text) - 4;
            p.drawText(QPoint(column, static_cast<int>(at) + 2 + fm.ascent()), text);
        }
        if (at + stopPad >= length) break;
    }
    marks.push_back(markAt(n + step));
    return marks;
}

// A long tick at each mark, shorter ones between: sixteenths of an inch,
// else tenths with a middle one.
void TqvRuler::drawTicks(QPainter& p, const std::vector<long long>& marks) const {
    const int thick = thickness();
    const int parts = units_ == ruInches ? 16 : 10;
    for (size_t i = 0; i + 1 < marks.size(); ++i) {
        const long long first = marks[i], next = marks[i + 1];
        for (int j = 0; j < parts; ++j) {
            // Multiplying before dividing limits the rounding: at 100 pixels per inch the
            // half-inch tick is 100 * 8 / 16 = 50 from the mark, where 100 / 16 * 8 would give 48.
            const int at = static_cast<int>(first + (next - first) * j / parts - 1);
            // With a thickness of 20 the sizes are 10 at a mark, 7 at the half inch, 5 at the
            // quarters or the middle tenth, and 3 elsewhere.
            int size = thick / 6;
            bool shortTick = true;
            if (j == 0) {
                size = thick / 2, shortTick = false;
            } else if (units_ == ruInches && (j == 4 || j == 12)) {
                size = thick / 4, shortTick = false;
            } else if (units_ == ruInches && j == 8) {
                size = thick / 4 + 2, shortTick = false;
            } else if (units_ != ruInches && j == 5) {
                size = thick / 4, shortTick = false;
            }
            if (!towardFar_)
                drawAcross(p, at, 0, size);
            else if (shortTick)
                drawAcross(p, at, thick - 1, thick - size);
            else
                drawAcross(p, at, thick - 1, thick - 1 - size);
        }
    }
}

void TqvRuler::drawScale(QPainter& p) {
    p.fillRect(QRect(QPoint(0, 0), size()), brush_);
    p.setPen(pen_);
    p.setFont(font_);
    // The labels come first, since drawTicks needs the positions they return.
    drawTicks(p, drawLabels(p));
    if (showScreenRes_) {
        p.setPen(QPen(Qt::red, 0));
        // The far edges of 640x480, 800x600 and 1024x768 screens.
        static const int across[] = {639, 799, 1023}, down[] = {439, 599, 767};
        for (int at : orientation_ == Qt::Horizontal ? across : down) drawAcross(p, at, 10, thickness());
    }
}

QImage TqvRuler::Render() {
    ensureScale();
    QImage image = scale_.toImage().convertToFormat(QImage::Format_RGB32);
    const QRect marker = markerRect();
    if (!marker.isEmpty()) {
        QPainter p(&image);
        // XOR with white inverts each colour channel, so the marker shows on light and dark parts
        // alike.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(marker, Qt::white);
    }
    return image;
}

void TqvRuler::paintEvent(QPaintEvent*) {
    ensureScale();
    QPainter p(this);
    // The cached scale has to go down first: inverting an area that is already inverted would wipe
    // out the marker.
    p.drawPixmap(0, 0, scale_);
    const QRect marker = markerRect();
    if (!marker.isEmpty()) {
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p.fillRect(marker, Qt::white);
    }
}

THRuler::THRuler(QWidget* parent) : TqvRuler(Qt::Horizontal, parent) {}

void THRuler::SetToward(TRulerHPos toward) {
    towardFar_ = toward == rpDown;
    changed();
}

TVRuler::TVRuler(QWidget* parent) : TqvRuler(Qt::Vertical, parent) {}

void TVRuler::SetToward(TRulerVPos toward) {
    towardFar_ = toward == rpRight;
    changed();
}

}  // namespace pennwick
