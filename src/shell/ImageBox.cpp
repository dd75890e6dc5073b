#include "ImageBox.h"

#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>

ImageBox::ImageBox(QWidget *parent, Fit fit) : QWidget(parent), fit_(fit)
{
}

void ImageBox::setPicture(const QImage &image)
{
    image_ = image;
    rebuild();
}

void ImageBox::clearPicture()
{
    image_ = QImage();
    rebuild();
}

void ImageBox::setFit(Fit fit)
{
    fit_ = fit;
    scaled_ = QPixmap();
    update();
}

void ImageBox::setTransparentColor(const QColor &colour, int tolerance)
{
    transparent_ = colour;
    tolerance_ = tolerance;
    rebuild();
}

void ImageBox::rebuild()
{
    shown_ = image_;
    if (!shown_.isNull() && transparent_.isValid()) {
        shown_ = shown_.convertToFormat(QImage::Format_ARGB32);
        const QRgb key = transparent_.rgb();
        auto near = [this, key](QRgb c) {
            return std::abs(qRed(c) - qRed(key)) <= tolerance_ && std::abs(qGreen(c) - qGreen(key)) <= tolerance_
                && std::abs(qBlue(c) - qBlue(key)) <= tolerance_;
        };
        for (int y = 0; y < shown_.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(shown_.scanLine(y));
            for (int x = 0; x < shown_.width(); ++x)
                if (near(line[x]))
                    line[x] = 0;
        }
    }
    scaled_ = QPixmap();
    update();
}

void ImageBox::resizeEvent(QResizeEvent *event)
{
    scaled_ = QPixmap();
    QWidget::resizeEvent(event);
}

void ImageBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (shown_.isNull()) {
        if (emptyFill_.isValid())
            p.fillRect(rect(), emptyFill_);
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QRect target = rect();
    if (fit_ == Fit::Proportional) {
        QSize s = shown_.size().scaled(size(), Qt::KeepAspectRatio);
        target = QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    } else if (fit_ == Fit::Center) {
        target = QRect(QPoint((width() - shown_.width()) / 2, (height() - shown_.height()) / 2), shown_.size());
    }
    if (scaled_.isNull() || scaled_.size() != target.size())
        scaled_ = QPixmap::fromImage(shown_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    p.drawPixmap(target.topLeft(), scaled_);
}

void ImageBox::mouseReleaseEvent(QMouseEvent *event)
{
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
