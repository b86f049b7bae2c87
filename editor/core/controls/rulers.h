// Measuring rulers along the top (THRuler) and the side (TVRuler) of a view:
// a scale in centimetres, inches, tenths of inches or pixels, shifted by the
// scroll position, with a moving marker and optional screen-size marks. The
// scale is drawn once into a cached pixmap; the marker is inverted over it,
// so moving the marker never redraws the scale.
#pragma once

#include <QBrush>
#include <QFont>
#include <QPen>
#include <QPixmap>
#include <QWidget>

#include <vector>

namespace pennwick {

enum TRulerUnits { ruCentims, ruInches, ruDecInches, ruPixels };
enum TRulerHPos { rpUp, rpDown };
enum TRulerVPos { rpLeft, rpRight };

class TqvRuler : public QWidget {
    Q_OBJECT
public:
    int Dpi() const { return dpi_; }
    void SetDpi(int dpi);
    TRulerUnits Units() const { return units_; }
    void SetUnits(TRulerUnits units);
    int Start() const { return start_; }
    void SetStart(int start);
    int Marca() const { return marca_; }
    void SetMarca(int marca);
    bool ShowScreenRes() const { return showScreenRes_; }
    void SetShowScreenRes(bool on);
    const QPen& Pen() const { return pen_; }
    void SetPen(const QPen& pen);
    const QBrush& Brush() const { return brush_; }
    void SetBrush(const QBrush& brush);
    const QFont& Font() const { return font_; }
    void SetFont(const QFont& font);

    // What a paint shows: the scale with the marker over it.
    QImage Render();
    // How often the scale was drawn anew (the cache's misses).
    int ScaleDraws() const { return scaleDraws_; }
    // The labels of the last drawn scale: where each stands along the ruler,
    // and its text.
    const QList<QPair<int, QString>>& Labels() const { return labels_; }

    QSize sizeHint() const override;

protected:
    TqvRuler(Qt::Orientation orientation, QWidget* parent);
    // Whether ticks grow from the far edge (bottom or right) of the ruler.
    bool towardFar_ = true;
    void changed();
    void paintEvent(QPaintEvent* event) override;

private:
    void ensureScale();
    void drawScale(QPainter& p);
    // drawScale's steps. A mark is a whole unit (50 pixels in pixels).
    int thickness() const;
    int scaleDpi() const;
    long long markStep() const;
    long long markAt(long long n) const;
    long long firstMark() const;
    // A line across the ruler at `along`, from `from` towards `to`.
    void drawAcross(QPainter& p, int along, int from, int to) const;
    std::vector<long long> drawLabels(QPainter& p);
    void drawTicks(QPainter& p, const std::vector<long long>& marks) const;
    QRect markerRect() const;

    Qt::Orientation orientation_;
    int dpi_ = 96;
    TRulerUnits units_ = ruInches;
    int start_ = 0;
    int marca_ = 0;
    bool showScreenRes_ = false;
    QPen pen_;
    QBrush brush_{Qt::white};
    QFont font_;
    QPixmap scale_;
    bool redraw_ = true;
    int scaleDraws_ = 0;
    QList<QPair<int, QString>> labels_;
};

class THRuler : public TqvRuler {
    Q_OBJECT
public:
    explicit THRuler(QWidget* parent = nullptr);
    TRulerHPos Toward() const { return towardFar_ ? rpDown : rpUp; }
    void SetToward(TRulerHPos toward);
};

class TVRuler : public TqvRuler {
    Q_OBJECT
public:
    explicit TVRuler(QWidget* parent = nullptr);
    TRulerVPos Toward() const { return towardFar_ ? rpRight : rpLeft; }
    void SetToward(TRulerVPos toward);
};

}  // namespace pennwick
