#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

// A picture control: stretched or proportional, optionally with a transparent colour.
class ImageBox : public QWidget {
    Q_OBJECT
public:
    enum class Fit { Stretch, Proportional, Center };

    explicit ImageBox(QWidget *parent = nullptr, Fit fit = Fit::Stretch);

    void setPicture(const QImage &image);
    QImage picture() const { return image_; }
    bool hasPicture() const { return !image_.isNull(); }
    // Releases the picture; the box then shows its background brush.
    void clearPicture();
    void setFit(Fit fit);
    // Pixels of this colour are drawn transparent; an invalid colour turns it off.
    // `tolerance` (0–255 per channel) also takes the near shades a lossy photo leaves.
    void setTransparentColor(const QColor &colour, int tolerance = 0);
    QColor transparentColor() const { return transparent_; }
    void setFillWhenEmpty(const QColor &colour) { emptyFill_ = colour; update(); }

signals:
    void clicked();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QImage image_;
    QImage shown_;
    QPixmap scaled_; // shown_ at the box's size, drawn on every paint
    QColor transparent_;
    int tolerance_ = 0;
    QColor emptyFill_;
    Fit fit_;
    void rebuild();
};
