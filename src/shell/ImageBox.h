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
    QImage picture() const { return m_image; }
    bool hasPicture() const { return !m_image.isNull(); }
    // Releases the picture; the box then shows its background brush.
    void clearPicture();
    void setFit(Fit fit);
    // The background of this colour is drawn transparent: the pixels within `tolerance` (0–255
    // per channel, for the near shades a lossy photo leaves) that connect to the picture's edge.
    // The same shades inside the figure stay. An invalid colour turns it off.
    void setTransparentColor(const QColor &colour, int tolerance = 0);
    QColor transparentColor() const { return m_transparent; }
    void setFillWhenEmpty(const QColor &colour) { m_emptyFill = colour; update(); }

signals:
    void clicked();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QImage m_image;
    QImage m_shown;
    QPixmap m_scaled; // m_shown at the box's size, drawn on every paint
    QColor m_transparent;
    int m_tolerance = 0;
    QColor m_emptyFill;
    Fit m_fit;
    void rebuild();
};
