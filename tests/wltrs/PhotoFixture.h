#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>

// A 102 x 126 test picture: white background, a red upper half band and a
// blue lower band, wide enough to survive lossy coding at card size.
inline QImage twoBandPhoto()
{
    QImage img(102, 126, QImage::Format_RGB888);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(0, 10, 102, 40, QColor(220, 30, 30));
    p.fillRect(0, 76, 102, 40, QColor(30, 40, 200));
    return img;
}

// Mean colour of a rectangle.
inline QColor meanColour(const QImage &img, const QRect &r)
{
    qint64 sr = 0, sg = 0, sb = 0, n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb c = img.pixel(x, y);
            sr += qRed(c);
            sg += qGreen(c);
            sb += qBlue(c);
            ++n;
        }
    return QColor(int(sr / n), int(sg / n), int(sb / n));
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 40)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance;
}
