/*
 * Paints the program's pictures in code: each public function makes a transparent image of the
 * requested size, draws on it with antialiasing and returns it. Shapes are placed as fractions of
 * the width and height, so the same picture scales to any size. Two helpers do the shared work:
 * guilloche draws bands of wavy lines clipped to a rectangle, and emblem draws a ringed disc with
 * a five-pointed star. Both helpers save and restore the painter, so their pen, brush and clip
 * settings do not carry over to later drawing.
 */
#include "Artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace Artwork {
namespace {

QImage blank(int w, int h, QColor fill = Qt::transparent)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    // The transparent default leaves any area the picture does not paint see-through.
    img.fill(fill);
    return img;
}

// Fine guilloche lines, the security print of official documents.
void guilloche(QPainter &p, const QRectF &r, QColor colour, int lines, double amp, double waves)
{
    p.save();
    p.setClipRect(r);
    QPen pen(colour, 0.8);
    p.setPen(pen);
    for (int i = 0; i < lines; ++i) {
        QPainterPath path;
        // Lines are spaced evenly and centred in their slots: with 28 lines over a rectangle 280
        // high, each slot is 10 high and the first line sits at top + 5.
        const double y0 = r.top() + (r.height() * (i + 0.5)) / lines;
        const double phase = i * 0.45;
        for (int x = 0; x <= int(r.width()); x += 3) {
            const double t = x / r.width() * waves * 2 * M_PI;
            const double y = y0 + amp * std::sin(t + phase) * std::cos(t * 0.37 + phase * 0.5);
            if (x == 0)
                path.moveTo(r.left() + x, y);
            else
                path.lineTo(r.left() + x, y);
        }
        p.drawPath(path);
    }
    p.restore();
}

void emblem(QPainter &p, QPointF c, double r, QColor ring, QColor fill)
{
    p.save();
    QRadialGradient g(c, r);
    g.setColorAt(0, fill.lighter(130));
    g.setColorAt(1, fill);
    p.setBrush(g);
    // Ring pen widths follow the radius: 8 % for the outer ring and 3 % for the inner ring, which
    // is drawn at 78 % of the radius.
    p.setPen(QPen(ring, r * 0.08));
    p.drawEllipse(c, r, r);
    p.setPen(QPen(ring, r * 0.03));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r * 0.78, r * 0.78);
    // a five-pointed star
    QPainterPath star;
    // Ten points 36 degrees apart, starting straight up, alternate between 0.55 and 0.22 of the
    // radius to give five tips and five inner corners; with r 43.2, as aboutPicture uses at 96
    // pixels, these are about 23.8 and 9.5.
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double rr = (i % 2 == 0) ? r * 0.55 : r * 0.22;
        const QPointF pt(c.x() + rr * std::cos(a), c.y() + rr * std::sin(a));
        if (i == 0)
            star.moveTo(pt);
        else
            star.lineTo(pt);
    }
    star.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 214, 80));
    p.drawPath(star);
    p.restore();
}

} // namespace

QImage background(int w, int h)
{
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(214, 230, 245));
    g.setColorAt(0.55, QColor(236, 243, 250));
    g.setColorAt(1, QColor(196, 214, 236));
    p.fillRect(img.rect(), g);
    // The amplitude grows with the height: a picture 200 high gets waves of 5 pixels.
    guilloche(p, QRectF(0, 0, w, h), QColor(120, 160, 210, 60), 28, h / 40.0, 3.5);
    // a band behind the title
    QLinearGradient band(0, 0, w, 0);
    band.setColorAt(0, QColor(30, 70, 140, 0));
    band.setColorAt(0.5, QColor(30, 70, 140, 40));
    band.setColorAt(1, QColor(30, 70, 140, 0));
    // The band fades to clear at both ends, is darkest in the middle, and covers 2 % to 27 % of
    // the height.
    p.fillRect(QRectF(0, h * 0.02, w, h * 0.25), band);
    // the footer strip
    QLinearGradient foot(0, h - h * 0.16, 0, h);
    foot.setColorAt(0, QColor(40, 80, 150, 30));
    foot.setColorAt(1, QColor(40, 80, 150, 90));
    p.fillRect(QRectF(0, h - h * 0.16, w, h * 0.16), foot);
    return img;
}

QImage cardFace(int w, int h)
{
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Insetting by 1.5 keeps the 1.5-pixel border drawn at the end inside the image.
    const QRectF r(1.5, 1.5, w - 3, h - 3);
    QPainterPath shape;
    shape.addRoundedRect(r, h * 0.06, h * 0.06);
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(232, 244, 250));
    g.setColorAt(0.5, QColor(250, 246, 236));
    g.setColorAt(1, QColor(236, 232, 246));
    p.fillPath(shape, g);
    // Clipping to the rounded card keeps the patterns and the rosette inside its corners.
    p.setClipPath(shape);
    guilloche(p, r, QColor(90, 150, 200, 55), 22, h / 30.0, 2.2);
    guilloche(p, r, QColor(220, 140, 120, 40), 9, h / 16.0, 1.3);
    // faint rosette behind the photo
    const QPointF c(w * 0.83, h * 0.45);
    p.setPen(QPen(QColor(200, 120, 110, 50), 0.8));
    // 24 ellipses at 15-degree steps make a full turn; each is centred h*0.12 from c and has that
    // same half-width, so every petal touches the centre.
    for (int i = 0; i < 24; ++i) {
        p.save();
        p.translate(c);
        p.rotate(i * 15);
        p.drawEllipse(QPointF(h * 0.12, 0), h * 0.12, h * 0.05);
        p.restore();
    }
    // Clipping is turned off so the border stroke draws at full width, not just the half that lies
    // inside the shape.
    p.setClipping(false);
    p.setPen(QPen(QColor(120, 150, 180), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    return img;
}

QImage logo(int w, int h)
{
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const double r = std::min(w, h) * 0.40;
    // The emblem is set above centre to leave the bottom 14 % for the text: in a 100-pixel square
    // its edge reaches 84 plus half of the 3.2-pixel ring, about 85.6, just above the text band
    // starting at 86.
    const QPointF c(w / 2.0, h * 0.44);
    emblem(p, c, r, QColor(170, 30, 30), QColor(205, 40, 40));
    QFont f;
    f.setPixelSize(int(h * 0.12));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(20, 50, 110));
    p.drawText(QRectF(0, h * 0.86, w, h * 0.14), Qt::AlignCenter, QStringLiteral("ZELVAN"));
    return img;
}

QImage smallPicture(int w, int h)
{
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // a card reader with a card on it
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 70, 90));
    p.drawRoundedRect(QRectF(w * 0.05, h * 0.45, w * 0.55, h * 0.45), 4, 4);
    p.setBrush(QColor(120, 200, 120));
    p.drawEllipse(QPointF(w * 0.12, h * 0.67), 2.5, 2.5);
    // The card is drawn in a translated and rotated frame; restore returns the painter to normal
    // so the text is drawn upright.
    p.save();
    p.translate(w * 0.22, h * 0.12);
    p.rotate(-8);
    p.setBrush(QColor(225, 238, 248));
    p.setPen(QPen(QColor(90, 120, 160), 1));
    p.drawRoundedRect(QRectF(0, 0, w * 0.40, h * 0.48), 3, 3);
    p.setBrush(QColor(170, 190, 210));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(w * 0.27, h * 0.08, w * 0.09, h * 0.28));
    p.restore();
    QFont f;
    f.setPixelSize(int(h * 0.28));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(20, 50, 110));
    p.drawText(QRectF(w * 0.62, 0, w * 0.38, h), Qt::AlignCenter, QStringLiteral("ID"));
    return img;
}

QImage aboutPicture(int w, int h)
{
    QImage img = blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    emblem(p, QPointF(w / 2.0, h / 2.0), std::min(w, h) * 0.45, QColor(170, 30, 30), QColor(205, 40, 40));
    return img;
}

QImage trayIcon(int size)
{
    QImage img = blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline pen scales with the icon: 1 pixel at size 16 and 2 at size 32.
    p.setPen(QPen(QColor(20, 50, 110), size / 16.0));
    QLinearGradient g(0, 0, size, size);
    g.setColorAt(0, QColor(235, 245, 252));
    g.setColorAt(1, QColor(190, 215, 240));
    p.setBrush(g);
    p.drawRoundedRect(QRectF(size * 0.06, size * 0.18, size * 0.88, size * 0.64), size * 0.1, size * 0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(205, 40, 40));
    p.drawEllipse(QRectF(size * 0.58, size * 0.30, size * 0.26, size * 0.34));
    p.setBrush(QColor(20, 50, 110));
    // Three bars at 32 %, 44 % and 56 % of the size are drawn on the left side of the card shape.
    for (int i = 0; i < 3; ++i)
        p.drawRect(QRectF(size * 0.16, size * (0.32 + i * 0.12), size * 0.34, size * 0.06));
    return img;
}

} // namespace Artwork
