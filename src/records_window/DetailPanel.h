#pragma once

#include "HolderListModel.h"

#include <QByteArray>
#include <QFrame>
#include <QImage>

class QLabel;

// The current holder on a small card: the fixed captions and the holder's
// name, sex, nationality, birth date, address, ID number and photo over a
// drawn card-front background (315 x 197).
class DetailPanel : public QFrame {
    Q_OBJECT
public:
    explicit DetailPanel(QWidget *parent = nullptr);

    void showHolder(const Holder &holder);
    // Shows the photo stored for the holder: a JPEG (JFIF), or a bitmap drawn
    // with the colour of its pixel (2, 2) transparent; anything else, and no
    // photo at all, shows none.
    void showPhoto(const QByteArray &bytes);
    // Empty labels, no photo.
    void clear();
    void setRareFontName(const QString &family);

    // The picture shown for `bytes` (null when none would be shown).
    static QImage photoImage(const QByteArray &bytes);
    // "yyyy-mm-dd" as year 年 month 月 day 日; other text as it is.
    static QString birthDayText(const QString &stored);

    bool photoShown() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_nameLabel = nullptr, *m_sexLabel = nullptr, *m_folkLabel = nullptr,
           *m_birthdayLabel = nullptr, *m_addressLabel = nullptr, *m_idNumberLabel = nullptr;
    QLabel *m_photoView = nullptr;
    QImage m_background;
};
