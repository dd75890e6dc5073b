#pragma once

#include "HolderListModel.h"

#include <QByteArray>
#include <QFrame>
#include <QImage>

class QLabel;

// The current holder on a small card: the captions and the holder's name, sex,
// nationality, birth date, address, ID number and photo over a drawn card-front
// background (315 x 197). The other kinds of card are shown with their own captions,
// as the main window shows them: a foreigner's card with 中文姓名, 国籍, 英文姓名 (where
// the address goes) and 证件号码; a residence permit with 签发次数 where the nationality
// goes and its 通行证号码 on a line below the number.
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
    // Captions of the kind shown; a longer caption pushes its value to the right.
    void showCaptions(const Holder &holder);

    QLabel *m_nameLabel = nullptr, *m_sexLabel = nullptr, *m_folkLabel = nullptr,
           *m_birthdayLabel = nullptr, *m_addressLabel = nullptr, *m_idNumberLabel = nullptr,
           *m_passNumberLabel = nullptr;
    QLabel *m_nameCaption = nullptr, *m_folkCaption = nullptr, *m_addressCaption = nullptr,
           *m_idNumberCaption = nullptr, *m_passNumberCaption = nullptr;
    QLabel *m_photoView = nullptr;
    QImage m_background;
};
