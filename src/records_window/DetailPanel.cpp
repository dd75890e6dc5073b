/*
 * Shows the current holder on a small card-like panel. The constructor draws a card background
 * once and places fixed caption and value labels over it. showHolder first calls showCaptions to
 * set captions and value widths for the holder's card kind, then fills the values. showPhoto
 * decodes the stored bytes through photoImage and shows them scaled in the photo box. clear
 * returns to empty values and no photo, and paintEvent lays the stored background under the child
 * labels.
 */
#include "DetailPanel.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QtMath>

#include <algorithm>

namespace {

QString installedOr(const QString &family, const QString &fallback)
{
    // Checks the installed families on every call and returns `family` only when it is listed.
    return QFontDatabase::families().contains(family) ? family : fallback;
}

// A card front without captions: a pale ground with a fine guilloche of
// overlapping curves and a faint emblem ring where the card has its own.
QImage drawCardBackground(QSize size)
{
    // An opaque format is enough, because the gradient fills every pixel before anything else is
    // drawn.
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient ground(0, 0, size.width(), size.height());
    ground.setColorAt(0, QColor(232, 240, 236));
    ground.setColorAt(1, QColor(246, 236, 222));
    p.fillRect(img.rect(), ground);
    p.setBrush(Qt::NoBrush);
    // Draws three bands centred at 25%, 50% and 75% of the height, each made of 14 phase-shifted
    // curves sampled every 3 px. For the panel's 197-px height the centres fall at about 49, 98
    // and 148.
    for (int band = 0; band < 3; ++band) {
        p.setPen(QPen(QColor(120, 170, 160, 70), 0.7));
        const double y0 = size.height() * (0.25 + 0.25 * band);
        for (int k = 0; k < 14; ++k) {
            QPainterPath path;
            for (int x = 0; x <= size.width(); x += 3) {
                // The two sines have amplitudes 9 and 5, so every curve stays within 14 px of its
                // band's centre line.
                const double y = y0 + 9 * qSin(x / 17.0 + k * 0.45) + 5 * qSin(x / 7.0 - k * 0.3);
                if (x == 0)
                    path.moveTo(x, y);
                else
                    path.lineTo(x, y);
            }
            p.drawPath(path);
        }
    }
    p.setPen(QPen(QColor(200, 150, 110, 80), 1));
    const QPointF c(size.width() * 0.8, size.height() * 0.78);
    // Draws rings of radius 8, 12, 16 and 20 around 80%/78% of the size, which is about (252, 154)
    // on a 315 x 197 panel.
    for (int r = 8; r <= 20; r += 4)
        p.drawEllipse(c, r, r);
    return img;
}

} // namespace

DetailPanel::DetailPanel(QWidget *parent) : QFrame(parent)
{
    // The size must be fixed before the background is drawn, because the background is drawn from
    // size(). It is then painted onto rect() at 1:1 without scaling.
    setFixedSize(315, 197);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(192, 192, 192));
    setPalette(pal);
    m_background = drawCardBackground(size());

    // Uses 宋体 when it is installed and otherwise the widget's own font family. All caption and
    // value fonts derive from this choice.
    const QString song = installedOr(QStringLiteral("宋体"), font().family());
    QFont captionFont(song);
    captionFont.setPixelSize(12);
    // Each caption is teal and sized to its text by adjustSize. showCaptions later reads the
    // caption's right edge to place the value.
    auto caption = [&](const QString &text, int x, int y, int px, const char *name) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        QFont f = captionFont;
        f.setPixelSize(px);
        l->setFont(f);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, QColor(0, 128, 128));
        l->setPalette(pal);
        l->move(x, y);
        l->adjustSize();
        return l;
    };
    m_nameCaption = caption(QStringLiteral("姓名"), 22, 29, 12, "nameCaption");
    caption(QStringLiteral("性别"), 22, 55, 12, "sexCaption");
    m_folkCaption = caption(QStringLiteral("民族"), 96, 55, 12, "folkCaption");
    caption(QStringLiteral("出生"), 22, 80, 12, "birthdayCaption");
    m_addressCaption = caption(QStringLiteral("住址"), 22, 104, 12, "addressCaption");
    m_idNumberCaption = caption(QStringLiteral("公民身份号码"), 32, 160, 14, "idNumberCaption");
    m_passNumberCaption = caption(QStringLiteral("通行证号码"), 22, 180, 12, "passNumberCaption");
    // The pass-number caption and value stay hidden until showCaptions sees a residence permit.
    m_passNumberCaption->hide();

    // Value labels get a fixed box. showCaptions later moves their left edge and width but keeps
    // their y and height.
    auto value = [&](QLabel *&label, const char *name, int x, int y, int w, int h) {
        label = new QLabel(this);
        label->setObjectName(QLatin1String(name));
        QFont f(song);
        f.setPixelSize(12);
        label->setFont(f);
        label->setGeometry(x, y, w, h);
    };
    value(m_nameLabel, "nameLabel", 53, 29, 140, 16);
    value(m_sexLabel, "sexLabel", 53, 55, 40, 16);
    value(m_folkLabel, "folkLabel", 128, 55, 70, 16);
    value(m_birthdayLabel, "birthdayLabel", 53, 80, 140, 16);
    // The address box is taller than the others, word-wrapped and top-aligned, so a long address
    // flows downward instead of running past the photo.
    value(m_addressLabel, "addressLabel", 53, 104, 144, 41);
    m_addressLabel->setWordWrap(true);
    m_addressLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    value(m_idNumberLabel, "idNumberLabel", 128, 160, 180, 18);
    value(m_passNumberLabel, "passNumberLabel", 88, 180, 120, 16);
    m_passNumberLabel->hide();
    // The ID number gets its own 14-px font, falling back to the caption family. It is drawn in
    // black rather than the palette's text colour.
    QFont idFont(installedOr(QStringLiteral("华文细黑"), song));
    idFont.setPixelSize(14);
    m_idNumberLabel->setFont(idFont);
    QPalette black = m_idNumberLabel->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    m_idNumberLabel->setPalette(black);

    m_photoView = new QLabel(this);
    m_photoView->setObjectName(QStringLiteral("photoView"));
    // Matches the size that showPhoto scales to. The box stays hidden until a decodable photo
    // arrives, and photoShown reports that state.
    m_photoView->setGeometry(201, 30, 92, 114);
    m_photoView->setAlignment(Qt::AlignCenter);
    m_photoView->hide();
}

void DetailPanel::setRareFontName(const QString &family)
{
    // Only these three values can hold uncommon characters. Each keeps its pixel size because only
    // the family of its current font changes.
    for (QLabel *l : {m_nameLabel, m_folkLabel, m_addressLabel}) {
        QFont f = l->font();
        f.setFamily(family);
        l->setFont(f);
    }
}

QString DetailPanel::birthDayText(const QString &stored)
{
    // Only the exact form "dddd-dd-dd" is converted, and the digits are copied as they stand. For
    // example, "1990-03-07" becomes 1990年03月07日, and "19900307" is returned unchanged.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(stored).hasMatch())
        return stored;
    return stored.mid(0, 4) + QStringLiteral("年") + stored.mid(5, 2) + QStringLiteral("月") + stored.mid(8, 2)
        + QStringLiteral("日");
}

void DetailPanel::showCaptions(const Holder &h)
{
    const bool foreigner = h.isForeignersCard();
    const bool permit = h.isResidencePermit();
    struct Place {
        QLabel *caption;
        QString text;
        QLabel *value;
        int valueX; // where the value starts under the resident card's caption
        int right;  // where the value ends
    };
    // The foreigner check comes first, so a holder flagged as both kinds gets the foreigner's
    // captions. valueX and right are the default left edge and the fixed right edge of each value.
    const Place places[] = {
        {m_nameCaption, foreigner ? QStringLiteral("中文姓名") : QStringLiteral("姓名"), m_nameLabel, 53, 193},
        {m_folkCaption, foreigner ? QStringLiteral("国籍") : permit ? QStringLiteral("签发次数") : QStringLiteral("民族"),
         m_folkLabel, 128, 198},
        {m_addressCaption, foreigner ? QStringLiteral("英文姓名") : QStringLiteral("住址"), m_addressLabel, 53, 197},
        {m_idNumberCaption, foreigner ? QStringLiteral("证件号码") : QStringLiteral("公民身份号码"), m_idNumberLabel, 128, 308},
    };
    for (const Place &p : places) {
        p.caption->setText(p.text);
        p.caption->adjustSize();
        // A value starts at its default x, or 3 px past its caption if the caption reaches
        // further. For example, if 中文姓名 at x 22 measures 48 px, the name starts at 73 and is 193 −
        // 73 = 120 wide.
        const int x = std::max(p.valueX, p.caption->x() + p.caption->width() + 3);
        p.value->setGeometry(x, p.value->y(), p.right - x, p.value->height());
    }
    // The pass-number line appears only for a residence permit and is hidden for every other kind.
    m_passNumberCaption->setVisible(permit);
    m_passNumberLabel->setVisible(permit);
}

void DetailPanel::showHolder(const Holder &h)
{
    // Captions and geometry are set before the texts, so each text lands in a box already sized
    // for this kind.
    showCaptions(h);
    m_nameLabel->setText(h.name);
    m_sexLabel->setText(h.sex);
    // The label beside the third caption holds the times issued for a permit and folk otherwise;
    // for a foreigner that caption reads 国籍.
    m_folkLabel->setText(h.isResidencePermit() ? h.issueCount : h.folk);
    m_birthdayLabel->setText(birthDayText(h.birthDay));
    m_addressLabel->setText(h.isForeignersCard() ? h.englishName : h.address);
    m_idNumberLabel->setText(h.idNumber);
    m_passNumberLabel->setText(h.passNumber);
}

void DetailPanel::clear()
{
    // Captions return to those that showCaptions picks for a default-constructed Holder.
    showCaptions(Holder());
    for (QLabel *l : {m_nameLabel, m_sexLabel, m_folkLabel, m_birthdayLabel, m_addressLabel, m_idNumberLabel,
                      m_passNumberLabel})
        l->clear();
    m_photoView->clear();
    m_photoView->hide();
}

QImage DetailPanel::photoImage(const QByteArray &bytes)
{
    // A JPEG is recognised only by the JFIF marker at bytes 6–9 of its APP0 segment, so shorter
    // data, or a JPEG without that marker, is not shown.
    if (bytes.size() >= 10 && bytes.mid(6, 4) == "JFIF")
        return QImage::fromData(bytes, "JPEG");
    if (bytes.startsWith("BM")) {
        QImage img = QImage::fromData(bytes, "BMP");
        // A bitmap that fails to decode, or is smaller than 3 x 3, has no pixel (2, 2) to take as
        // the key colour, so it is returned as decoded.
        if (img.isNull() || img.width() < 3 || img.height() < 3)
            return img;
        // Converting to ARGB32 gives each pixel an alpha channel and 32 bits, so each scan line
        // can be walked as an array of QRgb.
        img = img.convertToFormat(QImage::Format_ARGB32);
        const QRgb clear = img.pixel(2, 2);
        for (int y = 0; y < img.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x)
                if (line[x] == clear)
                    line[x] = qRgba(0, 0, 0, 0);
        }
        return img;
    }
    // Any other data, including empty data, gives a null image, which showPhoto treats as no
    // photo.
    return {};
}

void DetailPanel::showPhoto(const QByteArray &bytes)
{
    const QImage img = photoImage(bytes);
    if (img.isNull()) {
        m_photoView->clear();
        m_photoView->hide();
        return;
    }
    // Scales to fit the 92 x 114 box while keeping the aspect ratio; for example, a 184 x 184
    // photo becomes 92 x 92, centred by the label's alignment.
    m_photoView->setPixmap(QPixmap::fromImage(
        img.scaled(m_photoView->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_photoView->show();
}

bool DetailPanel::photoShown() const
{
    // Uses isHidden rather than isVisible, so the answer reflects showPhoto and clear even while
    // the panel itself is not on screen.
    return !m_photoView->isHidden();
}

void DetailPanel::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter p(this);
    // The frame paints first and the background image covers the whole panel after it. Child
    // labels paint after their parent, so they appear over the image.
    p.drawImage(rect(), m_background);
}
