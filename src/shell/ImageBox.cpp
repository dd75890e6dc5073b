/*
 * Shows a QImage scaled into the widget under one of three fits, can turn the background touching
 * the picture's edge transparent, and reports left clicks as signals. m_image keeps the picture as
 * given. rebuild() derives m_shown from it and applies the transparent colour. paintEvent() turns
 * m_shown into the cached pixmap m_scaled at the target size. Each setter and each resize empties
 * that cache so the next paint rescales, while a paint at an unchanged size reuses it.
 */
#include "ImageBox.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>
#include <vector>

ImageBox::ImageBox(QWidget *parent, Fit fit) : QWidget(parent), m_fit(fit)
{
}

void ImageBox::setPicture(const QImage &image)
{
    m_image = image;
    rebuild();
}

void ImageBox::clearPicture()
{
    m_image = QImage();
    rebuild();
}

void ImageBox::setFit(Fit fit)
{
    m_fit = fit;
    m_scaled = QPixmap();
    update();
}

void ImageBox::setTransparentColor(const QColor &colour, int tolerance)
{
    m_transparent = colour;
    m_tolerance = tolerance;
    rebuild();
}

namespace {

// Clears the background: the pixels near `key` that are connected to the photo's edge. Near
// shades inside the figure (a collar, a highlight, the eyes) are enclosed by other colours and
// stay opaque.
void clearBorderBackground(QImage &image, QRgb key, int tolerance)
{
    const int w = image.width();
    const int h = image.height();
    // Alpha is ignored and each channel must lie within tolerance. With key (255,255,255) and
    // tolerance 10, pixel (250,248,255) differs by 5, 7 and 0 and counts as near, while
    // (240,255,255) differs by 15 and does not.
    auto near = [key, tolerance](QRgb c) {
        return std::abs(qRed(c) - qRed(key)) <= tolerance && std::abs(qGreen(c) - qGreen(key)) <= tolerance
            && std::abs(qBlue(c) - qBlue(key)) <= tolerance;
    };
    std::vector<bool> seen(std::size_t(w) * std::size_t(h));
    std::vector<QPoint> pending;
    // Marks the pixel seen, so each is tested once and the fill ends even on an all-key image. A
    // near pixel becomes 0, fully transparent in ARGB32, and is queued so its neighbours are
    // tried.
    auto take = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
        if (seen[i])
            return;
        seen[i] = true;
        QRgb &pixel = reinterpret_cast<QRgb *>(image.scanLine(y))[x];
        if (!near(pixel))
            return;
        pixel = 0;
        pending.emplace_back(x, y);
    };
    // Seeds from the whole outline. On a one-row or one-column image both calls reach the same
    // pixel, and the seen flag skips the second.
    for (int x = 0; x < w; ++x) {
        take(x, 0);
        take(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        take(0, y);
        take(w - 1, y);
    }
    // Four neighbours only: a figure's outline one pixel wide on a diagonal still closes it.
    while (!pending.empty()) {
        // pending works as a stack, so the fill runs depth-first without recursion.
        const QPoint at = pending.back();
        pending.pop_back();
        take(at.x() - 1, at.y());
        take(at.x() + 1, at.y());
        take(at.x(), at.y() - 1);
        take(at.x(), at.y() + 1);
    }
}

} // namespace

void ImageBox::rebuild()
{
    // Always starts again from m_image, so changing the colour or turning it off never works on an
    // already keyed picture.
    m_shown = m_image;
    if (!m_shown.isNull() && m_transparent.isValid()) {
        // ARGB32 gives 32-bit pixels that can be addressed as QRgb, and an alpha channel in which
        // 0 is transparent.
        m_shown = m_shown.convertToFormat(QImage::Format_ARGB32);
        clearBorderBackground(m_shown, m_transparent.rgb(), m_tolerance);
    }
    m_scaled = QPixmap();
    update();
}

void ImageBox::resizeEvent(QResizeEvent *event)
{
    m_scaled = QPixmap();
    QWidget::resizeEvent(event);
}

void ImageBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_shown.isNull()) {
        if (m_emptyFill.isValid())
            p.fillRect(rect(), m_emptyFill);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect target = rect();
    if (m_fit == Fit::Proportional) {
        // Example: a 415×259 picture in a 300×300 box scales to 300×187 (300·259/415 truncated)
        // and is placed at (0, 56).
        QSize s = m_shown.size().scaled(size(), Qt::KeepAspectRatio);
        target = QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    } else if (m_fit == Fit::Center) {
        // Keeps the picture's own size. When it is larger than the box the offsets go negative and
        // the edges are cut off.
        target = QRect(QPoint((width() - m_shown.width()) / 2, (height() - m_shown.height()) / 2), m_shown.size());
    }
    if (m_scaled.isNull() || m_scaled.size() != target.size())
        m_scaled = QPixmap::fromImage(m_shown.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    p.drawPixmap(target.topLeft(), m_scaled);
}

void ImageBox::mouseReleaseEvent(QMouseEvent *event)
{
    // A click counts only if the button comes up inside the box, so pressing and dragging out
    // cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void ImageBox::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit doubleClicked();
    QWidget::mouseDoubleClickEvent(event);
}
