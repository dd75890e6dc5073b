/*
 * Paints card pictures in code and lays a record's text over them. Backgrounds are built from
 * gradients, wave lines, rosettes and, on the back, a wall and an emblem mark, all clipped to a
 * rounded outline. Captions are drawn as glyph outlines scaled into fixed pixel boxes, blue for
 * field captions and dark ink for the back titles, with a set for each CardKind. A record's values
 * separately become CardText entries, each a side, position, font, size and text, and compose
 * paints the photo and these texts onto copies of the two templates. Fonts that are not installed
 * give way to kDefaultFont.
 */
#include "CardPictures.h"

#include <QDate>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace {

// fontOrDefault swaps the first two for kDefaultFont when they are not installed.
const QString kCardFont = QStringLiteral("方正宋体-人口信息");
const QString kNumberFont = QStringLiteral("华文细黑");
const QString kDefaultFont = QStringLiteral("宋体");

const QColor kCaptionBlue(24, 92, 170);
const QColor kTitleInk(40, 36, 36);

// The printed captions are drawn from outlines, so any installed CJK face will do.
QFont captionFont()
{
    QFont f;
    f.setFamilies({kDefaultFont, QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("Noto Serif CJK SC")});
    // Sets only the resolution of the outlines: drawCaption scales each glyph to its box, so 64
    // never shows as a size.
    f.setPixelSize(64);
    return f;
}

QImage blankCard(QSize size)
{
    // No alpha channel: the corners outside the rounded outline stay white.
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    return img;
}

QPainterPath cardOutline(QSize size)
{
    QPainterPath path;
    // Half-pixel inset so the one-pixel stroke of the outline lands inside the image on every
    // edge.
    path.addRoundedRect(QRectF(0.5, 0.5, size.width() - 1.0, size.height() - 1.0), 14, 14);
    return path;
}

// Fine interlaced waves, the security print of the card.
void waves(QPainter &p, const QRectF &r, const QColor &colour, int lines, double amp, double turns, double seed)
{
    p.setPen(QPen(colour, 0.7));
    p.setBrush(Qt::NoBrush);
    for (int i = 0; i < lines; ++i) {
        QPainterPath path;
        // Each of the `lines` lines is centred in its own horizontal band, and its phase moves
        // 0.35 from the last, so neighbours cross.
        const double y0 = r.top() + r.height() * (i + 0.5) / lines;
        const double phase = seed + i * 0.35;
        for (double x = 0; x <= r.width(); x += 1.5) {
            // t runs from 0 at the left edge to turns times 2π at the right; with turns 3.0 that
            // is three periods of the sine, whose amplitude the slower cosine swells and shrinks.
            const double t = x / r.width() * turns * 2 * M_PI;
            const double y = y0 + amp * std::sin(t + phase) * std::cos(t * 0.41 - phase * 0.7);
            if (x == 0)
                path.moveTo(r.left() + x, y);
            else
                path.lineTo(r.left() + x, y);
        }
        p.drawPath(path);
    }
}

// A rosette of looped curves around `centre`.
void rosette(QPainter &p, QPointF centre, double radius, const QColor &colour, int petals, int rings)
{
    p.setPen(QPen(colour, 0.6));
    p.setBrush(Qt::NoBrush);
    for (int k = 0; k < rings; ++k) {
        // Rings grow from 0.45 of `radius` to the full radius; with 9 rings, ring 0 is 0.45 and
        // ring 8 is 1.0. max keeps a single ring from dividing by zero, and that ring sits at
        // 0.45.
        const double r0 = radius * (0.45 + 0.55 * k / std::max(1, rings - 1));
        QPainterPath path;
        // 721 points, so the last one returns to the starting angle and closes the loop.
        for (int s = 0; s <= 720; ++s) {
            const double a = s * 2 * M_PI / 720;
            // The radius swings between 0.64 and 1.0 of r0, making `petals` lobes, and each ring's
            // lobes are turned 0.6 further.
            const double r = r0 * (0.82 + 0.18 * std::cos(petals * a + k * 0.6));
            const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
            if (s == 0)
                path.moveTo(pt);
            else
                path.lineTo(pt);
        }
        p.drawPath(path);
    }
}

// Draws `text` so that its glyphs fill `box` (inclusive pixels): the caption's height maps to
// the box's height, the first glyph starts at its left edge and, when the box has a width,
// the last glyph ends at its right edge with the others spread evenly between.
void drawCaption(QPainter &p, const CardPictures::Caption &caption, const QColor &colour)
{
    const QFont font = captionFont();
    QPainterPath whole;
    whole.addText(0, 0, font, caption.text);
    const QRectF all = whole.boundingRect();
    if (all.isEmpty())
        return;
    // Maps the height of the whole string's outline to box height plus one. The country title's
    // box QRect(115, 24, 0, 20) makes the text 21 pixels tall.
    const double scale = (caption.box.height() + 1) / all.height();

    QList<QPainterPath> glyphs;
    double inkWidth = 0;
    for (const QChar c : caption.text) {
        QPainterPath g;
        g.addText(0, 0, font, QString(c));
        glyphs.append(g);
        inkWidth += g.boundingRect().width() * scale;
    }
    double squeeze = 1.0;
    // The spacing for a box of width 0; for the country title it is 0.18 × 21 = 3.78 pixels.
    double gap = 0.18 * (caption.box.height() + 1);
    if (caption.box.width() > 0) {
        const double room = caption.box.width() + 1;
        // Ink wider than the room, or a single glyph, is scaled horizontally to exactly fill it.
        // The single-glyph case also keeps the division below from using a zero count.
        if (inkWidth > room || glyphs.size() == 1) {
            squeeze = room / inkWidth;
            gap = 0;
        } else {
            // Otherwise the leftover room is shared equally among the n − 1 gaps, so the last
            // glyph ends on the box's right edge.
            gap = (room - inkWidth) / (glyphs.size() - 1);
        }
    }

    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    double x = caption.box.left();
    for (const QPainterPath &g : glyphs) {
        const QRectF br = g.boundingRect();
        QTransform t;
        t.translate(x, caption.box.top());
        t.scale(scale * squeeze, scale);
        // The transform applies in reverse order: the glyph's own left ink edge and the whole
        // string's top go to 0, then the scale, then the placement. Using all.top() for every
        // glyph keeps them on the string's common line.
        t.translate(-br.left(), -all.top());
        p.drawPath(t.map(g));
        // Glyphs advance by their scaled ink width alone, so side bearings play no part in the
        // spacing.
        x += br.width() * scale * squeeze + gap;
    }
}

QImage withCaptions(QImage picture, const QList<CardPictures::Caption> &captions, const QColor &colour)
{
    // The painter works on this copy, so the caller's image keeps its pixels.
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    for (const CardPictures::Caption &c : captions)
        drawCaption(p, c, colour);
    return picture;
}

// An emblem-like mark: a red disc in golden rings with a large star and four small ones
// over a stylised gate.
void emblemMark(QPainter &p, QPointF c, double r)
{
    const QColor gold(226, 178, 58);
    QRadialGradient g(c, r);
    g.setColorAt(0, QColor(236, 70, 60));
    g.setColorAt(1, QColor(196, 30, 32));
    p.setPen(QPen(gold, 2.2));
    p.setBrush(g);
    p.drawEllipse(c, r, r);
    p.setPen(QPen(gold, 0.8));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, r * 0.84, r * 0.84);
    // ears of grain around the rim
    for (int i = 0; i < 18; ++i) {
        // Angles are measured from straight down, π/2, since y grows downward, and mirrored for
        // the two sides; this leaves a gap of 0.3π at both the top and the bottom of the ring of
        // ears.
        const double a = M_PI * 0.15 + i * M_PI * 0.7 / 17;
        for (int side : {-1, 1}) {
            const double aa = M_PI / 2 + side * a;
            const QPointF pt(c.x() + r * 0.92 * std::cos(aa), c.y() + r * 0.92 * std::sin(aa));
            p.setPen(Qt::NoPen);
            p.setBrush(gold);
            p.drawEllipse(pt, 1.4, 2.2);
        }
    }
    auto star = [&](QPointF centre, double outer) {
        QPainterPath s;
        for (int i = 0; i < 10; ++i) {
            // Ten points alternate between the outer radius and 0.4 of it, starting straight up
            // and π/5 apart.
            const double a = -M_PI / 2 + i * M_PI / 5;
            const double rr = (i % 2 == 0) ? outer : outer * 0.4;
            const QPointF pt(centre.x() + rr * std::cos(a), centre.y() + rr * std::sin(a));
            if (i == 0)
                s.moveTo(pt);
            else
                s.lineTo(pt);
        }
        s.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(gold);
        p.drawPath(s);
    };
    star(QPointF(c.x(), c.y() - r * 0.42), r * 0.2);
    for (int i = 0; i < 4; ++i) {
        // The four small stars sit on an arc of 0.55 r around a centre shifted right and down from
        // the emblem's.
        const double a = M_PI * (1.15 + i * 0.23);
        star(QPointF(c.x() + r * 0.55 * std::cos(a) + r * 0.3, c.y() + r * 0.55 * std::sin(a) + r * 0.1), r * 0.08);
    }
    // the gate: a roof and a base with three openings
    p.setBrush(gold);
    QPainterPath roof;
    roof.moveTo(c.x() - r * 0.5, c.y() + r * 0.05);
    roof.lineTo(c.x() + r * 0.5, c.y() + r * 0.05);
    roof.lineTo(c.x() + r * 0.38, c.y() - r * 0.08);
    roof.lineTo(c.x() - r * 0.38, c.y() - r * 0.08);
    roof.closeSubpath();
    p.drawPath(roof);
    // The gate's base; its three openings are then painted over it in the disc's red.
    p.drawRect(QRectF(c.x() - r * 0.42, c.y() + r * 0.1, r * 0.84, r * 0.28));
    p.setBrush(QColor(196, 30, 32));
    for (int i = -1; i <= 1; ++i)
        p.drawRect(QRectF(c.x() + i * r * 0.25 - r * 0.05, c.y() + r * 0.2, r * 0.1, r * 0.18));
    p.setBrush(gold);
    p.drawRect(QRectF(c.x() - r * 0.6, c.y() + r * 0.45, r * 1.2, r * 0.08));
}

// A wall with battlements running over hills.
void greatWall(QPainter &p, const QRectF &area)
{
    QPainterPath hills;
    hills.moveTo(area.left(), area.bottom());
    // The ridge uses 0.55 where the wall uses 0.5, so the wall runs 0.05 of the area's height
    // above it: 2.3 pixels in the 46-pixel area of the back.
    for (double x = 0; x <= area.width(); x += 2) {
        const double y = area.top() + area.height() * (0.55 - 0.3 * std::sin(x / area.width() * M_PI * 1.6 + 0.4)
                                                       - 0.1 * std::sin(x / area.width() * M_PI * 5));
        hills.lineTo(area.left() + x, y);
    }
    hills.lineTo(area.right(), area.bottom());
    hills.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(226, 214, 190));
    p.drawPath(hills);

    p.setPen(QPen(QColor(168, 138, 98), 1.1));
    QPainterPath wall;
    QPainterPath top;
    for (double x = 0; x <= area.width(); x += 1) {
        const double y = area.top() + area.height() * (0.5 - 0.3 * std::sin(x / area.width() * M_PI * 1.6 + 0.4)
                                                       - 0.1 * std::sin(x / area.width() * M_PI * 5));
        // Every 3 pixels the crest switches between 2.5 pixels above the wall and the wall itself,
        // giving square battlements.
        const double crest = (int(x) / 3) % 2 == 0 ? y - 2.5 : y;
        if (x == 0) {
            wall.moveTo(area.left() + x, y);
            top.moveTo(area.left() + x, crest);
        } else {
            wall.lineTo(area.left() + x, y);
            top.lineTo(area.left() + x, crest);
        }
    }
    p.drawPath(wall);
    p.setPen(QPen(QColor(168, 138, 98), 0.7));
    p.drawPath(top);
    // watch towers
    for (double f : {0.18, 0.52, 0.83}) {
        const double x = area.left() + area.width() * f;
        // The same curve as the wall, so each tower stands on it.
        const double y = area.top() + area.height() * (0.5 - 0.3 * std::sin(f * M_PI * 1.6 + 0.4)
                                                       - 0.1 * std::sin(f * M_PI * 5));
        p.setBrush(QColor(190, 160, 118));
        p.drawRect(QRectF(x - 4, y - 9, 8, 9));
        p.drawRect(QRectF(x - 5, y - 11, 10, 2));
    }
}

} // namespace

namespace CardPictures {

QList<Caption> frontCaptions()
{
    // Boxes are given by their corner pixels and are laid out for the template images.
    return {
        {QStringLiteral("姓名"), QRect(QPoint(30, 33), QPoint(55, 41))},
        {QStringLiteral("性别"), QRect(QPoint(30, 59), QPoint(54, 68))},
        {QStringLiteral("民族"), QRect(QPoint(102, 59), QPoint(125, 68))},
        {QStringLiteral("出生"), QRect(QPoint(30, 83), QPoint(54, 92))},
        {QStringLiteral("年"), QRect(QPoint(102, 83), QPoint(110, 92))},
        {QStringLiteral("月"), QRect(QPoint(131, 83), QPoint(137, 92))},
        {QStringLiteral("日"), QRect(QPoint(161, 83), QPoint(167, 92))},
        {QStringLiteral("住址"), QRect(QPoint(30, 110), QPoint(55, 118))},
        {QStringLiteral("公民身份号码"), QRect(QPoint(30, 176), QPoint(92, 185))},
    };
}

QList<Caption> backCaptions()
{
    return {
        {QStringLiteral("签发机关"), QRect(QPoint(79, 154), QPoint(119, 162))},
        {QStringLiteral("有效期限"), QRect(QPoint(79, 178), QPoint(118, 187))},
    };
}

// The titles keep their proportions; only their left edge and height are fixed. The other
// kinds' longer names are spread over a box that ends inside the card.
QList<Caption> backTitles(CardKind kind)
{
    // Width 0 keeps the title's proportions: only the left edge and the height are set.
    const Caption country{QStringLiteral("中华人民共和国"), QRect(115, 24, 0, 20)};
    switch (kind) {
    case CardKind::Foreigner:
        return {country, {QStringLiteral("外国人永久居留身份证"), QRect(QPoint(103, 64), QPoint(316, 84))}};
    case CardKind::Permit:
        return {country, {QStringLiteral("港澳台居民居住证"), QRect(QPoint(103, 64), QPoint(316, 84))}};
    case CardKind::Resident:
        break;
    }
    return {country, {QStringLiteral("居民身份证"), QRect(103, 61, 0, 27)}};
}

QList<Caption> frontCaptions(CardKind kind)
{
    switch (kind) {
    case CardKind::Foreigner:
        return {
            {QStringLiteral("中文姓名"), QRect(QPoint(20, 22), QPoint(61, 30))},
            {QStringLiteral("英文姓名"), QRect(QPoint(20, 44), QPoint(61, 52))},
            {QStringLiteral("性别"), QRect(QPoint(20, 86), QPoint(44, 94))},
            {QStringLiteral("国籍"), QRect(QPoint(20, 108), QPoint(44, 116))},
            {QStringLiteral("出生日期"), QRect(QPoint(20, 130), QPoint(61, 138))},
            {QStringLiteral("有效期限"), QRect(QPoint(20, 152), QPoint(61, 160))},
            {QStringLiteral("证件号码"), QRect(QPoint(20, 176), QPoint(61, 185))},
        };
    case CardKind::Permit: {
        QList<Caption> captions = frontCaptions();
        // The permit's front is the resident layout without the 民族 caption.
        captions.removeIf([](const Caption &c) { return c.text == QStringLiteral("民族"); });
        return captions;
    }
    case CardKind::Resident:
        break;
    }
    return frontCaptions();
}

QList<Caption> backCaptions(CardKind kind)
{
    switch (kind) {
    case CardKind::Foreigner:
        return {
            {QStringLiteral("受理机关"), QRect(QPoint(79, 154), QPoint(119, 162))},
            {QStringLiteral("国籍代码"), QRect(QPoint(79, 178), QPoint(118, 187))},
        };
    case CardKind::Permit:
        // The resident back captions plus two more above them.
        return backCaptions() + QList<Caption>{
            {QStringLiteral("通行证号码"), QRect(QPoint(79, 130), QPoint(129, 138))},
            {QStringLiteral("签发次数"), QRect(QPoint(215, 130), QPoint(255, 138))},
        };
    case CardKind::Resident:
        break;
    }
    return backCaptions();
}

QImage frontTemplate(CardKind kind)
{
    return withCaptions(frontBackground(), frontCaptions(kind), kCaptionBlue);
}

QImage backTemplate(CardKind kind)
{
    // Titles in dark ink first, then the captions in blue on the same image.
    QImage img = withCaptions(backBackground(), backTitles(kind), kTitleInk);
    return withCaptions(img, backCaptions(kind), kCaptionBlue);
}

QImage frontBackground()
{
    QImage img = blankCard(kFrontSize);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = cardOutline(kFrontSize);
    // Everything up to the outline's stroke is clipped to the rounded card.
    p.setClipPath(outline);
    QLinearGradient g(0, 0, kFrontSize.width(), kFrontSize.height());
    g.setColorAt(0, QColor(226, 238, 246));
    g.setColorAt(0.55, QColor(244, 240, 232));
    g.setColorAt(1, QColor(240, 226, 230));
    p.fillRect(img.rect(), g);
    const QRectF r(0, 0, kFrontSize.width(), kFrontSize.height());
    waves(p, r, QColor(150, 190, 220, 110), 34, 7, 3.0, 0.2);
    waves(p, r, QColor(220, 170, 180, 90), 22, 11, 2.2, 1.3);
    rosette(p, QPointF(250, 96), 78, QColor(170, 200, 225, 120), 24, 9);
    rosette(p, QPointF(96, 150), 52, QColor(225, 190, 170, 110), 18, 6);
    // Clipping is turned off so the whole width of the outline's stroke shows.
    p.setClipping(false);
    p.setPen(QPen(QColor(150, 170, 190), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    return img;
}

QImage backBackground()
{
    QImage img = blankCard(kBackSize);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = cardOutline(kBackSize);
    p.setClipPath(outline);
    QLinearGradient g(0, 0, kBackSize.width(), kBackSize.height());
    g.setColorAt(0, QColor(246, 236, 226));
    g.setColorAt(0.6, QColor(236, 242, 236));
    g.setColorAt(1, QColor(226, 236, 246));
    p.fillRect(img.rect(), g);
    const QRectF r(0, 0, kBackSize.width(), kBackSize.height());
    waves(p, r, QColor(210, 160, 130, 100), 30, 8, 2.6, 0.9);
    waves(p, r, QColor(140, 180, 210, 90), 20, 12, 1.9, 2.1);
    rosette(p, QPointF(270, 150), 60, QColor(200, 170, 150, 110), 20, 7);
    greatWall(p, QRectF(20, 96, 296, 46));
    emblemMark(p, QPointF(54, 58), 34);
    p.setClipping(false);
    p.setPen(QPen(QColor(180, 160, 150), 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawPath(outline);
    return img;
}

QImage frontTemplate()
{
    return frontTemplate(CardKind::Resident);
}

QImage backTemplate()
{
    return backTemplate(CardKind::Resident);
}

} // namespace CardPictures

QString fontOrDefault(const QString &family, const QStringList &installed)
{
    // An exact match in `installed`; passing the list lets callers test without the system's
    // fonts.
    return installed.contains(family) ? family : kDefaultFont;
}

QString fontOrDefault(const QString &family)
{
    return fontOrDefault(family, QFontDatabase::families());
}

QStringList wrapAddress(const QString &address)
{
    QStringList lines;
    QString line;
    int width = 0;
    for (const QChar c : address) {
        const ushort code = c.unicode();
        // Code points above 126 count as two columns, printable ASCII as one, and spaces and
        // control characters as none.
        const int w = code > 126 ? 2 : (code >= 33 ? 1 : 0);
        line += c;
        width += w;
        // A line ends at exactly 22 columns. When a wide character takes it to 23, that character
        // opens the next line instead, which starts at 2; ten wide characters and one ASCII letter
        // make 21, so a following wide character moves down.
        if (width == 22) {
            lines.append(line);
            line.clear();
            width = 0;
        } else if (width == 23) {
            line.chop(1);
            lines.append(line);
            line = QString(c);
            width = 2;
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

QStringList cardFields(const QString &name, const QString &sex, const QString &folk, const QString &birthDay,
                       const QString &address, const QString &idNumber, const QString &issueOrgan,
                       const QString &validFrom, const QString &validTo)
{
    // Reads only the date part, so "1985-03-07 00:00:00" gives "1985", "3" and "7" with no leading
    // zeros; an unreadable date leaves all three empty.
    const QDate born = QDate::fromString(birthDay.left(10), QStringLiteral("yyyy-MM-dd"));
    auto number = [&](int n) { return born.isValid() ? QString::number(n) : QString(); };
    QString from = validFrom;
    QString to = validTo;
    // "2010-01-01" and "2030-01-01" become "2010.01.01-2030.01.01"; the field order here is the
    // order of the indices cardTexts reads.
    from.replace(QLatin1Char('-'), QLatin1Char('.'));
    to.replace(QLatin1Char('-'), QLatin1Char('.'));
    return {name, sex, folk, number(born.year()), number(born.month()), number(born.day()),
            address, idNumber, issueOrgan, from + QLatin1Char('-') + to};
}

QList<CardText> cardTexts(const QStringList &fields, const QStringList &installed)
{
    // A short list reads as empty fields past its end.
    const auto field = [&](int i) { return i < fields.size() ? fields.at(i) : QString(); };
    const QString cardFont = fontOrDefault(kCardFont, installed);
    const QString numberFont = fontOrDefault(kNumberFont, installed);
    QList<CardText> texts;
    auto add = [&](CardText::Side side, int x, int y, const QString &family, int size, bool bold, const QString &text) {
        texts.append(CardText{side, QPoint(x, y), family, size, bold, text});
    };

    // A name of two characters is spaced out over the width of three.
    const QString name = field(0);
    // With two characters, the second starts 32 pixels to the right of the first.
    if (name.size() == 2) {
        add(CardText::Front, 65, 30, cardFont, 10, false, name.left(1));
        add(CardText::Front, 97, 30, cardFont, 10, false, name.mid(1));
    } else {
        add(CardText::Front, 65, 30, cardFont, 10, false, name);
    }
    add(CardText::Front, 65, 58, kDefaultFont, 9, false, field(1));
    QString folk = field(2);
    // Only the name before a trailing 族 is printed.
    if (folk.endsWith(QStringLiteral("族")))
        folk.chop(1);
    add(CardText::Front, 132, 58, cardFont, 9, false, folk);
    add(CardText::Front, 65, 82, kDefaultFont, 9, false, field(3));
    add(CardText::Front, 117, 82, kDefaultFont, 9, false, field(4));
    add(CardText::Front, 147, 82, kDefaultFont, 9, false, field(5));
    const QStringList lines = wrapAddress(field(6));
    for (int k = 0; k < lines.size(); ++k)
        add(CardText::Front, 65, 109 + 20 * k, cardFont, 9, false, lines.at(k));
    const QString id = field(7);
    // At most 18 characters, each in its own 10-pixel cell; the 18th starts at x 285.
    for (int i = 0; i < id.size() && i < 18; ++i)
        add(CardText::Front, 115 + 10 * i, 174, numberFont, 10, true, id.mid(i, 1));
    add(CardText::Back, 135, 153, cardFont, 9, false, field(8));
    add(CardText::Back, 135, 177, kDefaultFont, 9, false, field(9));
    return texts;
}

CardKind cardKindOf(const QString &cardType)
{
    // Any other value, the empty string included, is the resident card.
    if (cardType == QLatin1String("I"))
        return CardKind::Foreigner;
    if (cardType == QLatin1String("J"))
        return CardKind::Permit;
    return CardKind::Resident;
}

QList<CardText> cardTexts(const CardRecord &r, const QStringList &installed)
{
    // Only the resident card keeps the folk field; the other kinds get an empty one.
    const QStringList fields = cardFields(r.name, r.sex, r.kind == CardKind::Resident ? r.folk : QString(), r.birthDay,
                                          r.address, r.idNumber, r.issueOrgan, r.validFrom, r.validTo);
    if (r.kind == CardKind::Resident)
        return cardTexts(fields, installed);

    const QString cardFont = fontOrDefault(kCardFont, installed);
    if (r.kind == CardKind::Permit) {
        // The resident card's texts without a nationality, and the permit's own on the back.
        QList<CardText> texts = cardTexts(fields, installed);
        // Removed by position, which is where the resident layout places the folk text.
        texts.removeIf([](const CardText &t) { return t.side == CardText::Front && t.position == QPoint(132, 58); });
        texts.append(CardText{CardText::Back, QPoint(135, 127), kDefaultFont, 9, false, r.passNumber});
        texts.append(CardText{CardText::Back, QPoint(261, 127), kDefaultFont, 9, false, r.issueCount});
        return texts;
    }

    QList<CardText> texts;
    auto add = [&](CardText::Side side, int x, int y, const QString &family, int size, bool bold, const QString &text) {
        texts.append(CardText{side, QPoint(x, y), family, size, bold, text});
    };
    auto dotted = [](QString date) { return date.replace(QLatin1Char('-'), QLatin1Char('.')); };
    add(CardText::Front, 66, 19, cardFont, 10, false, r.name);
    // An English name of up to 60 letters takes up to three lines left of the photo.
    const QStringList english = wrapAddress(r.englishName);
    for (int k = 0; k < english.size(); ++k)
        add(CardText::Front, 66, 41 + 12 * k, kDefaultFont, 8, false, english.at(k));
    add(CardText::Front, 66, 83, kDefaultFont, 9, false, r.sex);
    add(CardText::Front, 66, 105, cardFont, 9, false, r.folk);
    add(CardText::Front, 66, 127, kDefaultFont, 9, false, dotted(r.birthDay));
    // The validity range already joined and dotted by cardFields.
    add(CardText::Front, 66, 149, kDefaultFont, 9, false, fields.at(9));
    const QString numberFont = fontOrDefault(kNumberFont, installed);
    for (int i = 0; i < r.idNumber.size() && i < 18; ++i)
        add(CardText::Front, 115 + 10 * i, 174, numberFont, 10, true, r.idNumber.mid(i, 1));
    add(CardText::Back, 135, 153, cardFont, 9, false, r.issueOrgan);
    // Where the resident card prints its validity, this kind prints its country code.
    add(CardText::Back, 135, 177, kDefaultFont, 9, false, r.countryCode);
    return texts;
}

namespace {

// Declared here so the public overloads above its definition can call it.
CardImages compose(const QImage &frontTemplate, const QImage &backTemplate, const QImage &photo,
                   const QList<CardText> &texts);

} // namespace

CardImages composeCardImages(const QImage &frontTemplate, const QImage &backTemplate, const QImage &photo,
                             const QStringList &fields)
{
    // The fonts installed on this system stand in for the list that tests can pass.
    return composeCardImages(frontTemplate, backTemplate, photo, fields, QFontDatabase::families());
}

CardImages composeCardImages(const QImage &frontTemplate, const QImage &backTemplate, const QImage &photo,
                             const QStringList &fields, const QStringList &installedFonts)
{
    return compose(frontTemplate, backTemplate, photo, cardTexts(fields, installedFonts));
}

CardImages composeCardImages(const QImage &frontTemplate, const QImage &backTemplate, const QImage &photo,
                             const CardRecord &record, const QStringList &installedFonts)
{
    return compose(frontTemplate, backTemplate, photo, cardTexts(record, installedFonts));
}

namespace {

CardImages compose(const QImage &frontTemplate, const QImage &backTemplate, const QImage &photo,
                   const QList<CardText> &texts)
{
    // 32-bit copies, so the scan-line access below can treat each pixel as one QRgb whatever the
    // templates' format.
    CardImages out{frontTemplate.convertToFormat(QImage::Format_RGB32),
                   backTemplate.convertToFormat(QImage::Format_RGB32)};

    // The photo's near-white background takes the card's own pixels, so the guilloche
    // shows around the head; the caller's photo stays as it was.
    if (!photo.isNull()) {
        QImage face = photo.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < face.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(face.scanLine(y));
            const int cy = y + CardPictures::kPhotoOrigin.y();
            for (int x = 0; x < face.width(); ++x) {
                const QRgb px = row[x];
                // A pixel whose three channels are all above 240 takes the template's pixel at the
                // same card position. Pixels falling outside the card stay as they were.
                if (qRed(px) > 240 && qGreen(px) > 240 && qBlue(px) > 240) {
                    const int cx = x + CardPictures::kPhotoOrigin.x();
                    if (out.front.rect().contains(cx, cy))
                        row[x] = out.front.pixel(cx, cy);
                }
            }
        }
        // This painter closes at the end of the block, before the text painter opens on the same
        // image, which takes one painter at a time.
        QPainter p(&out.front);
        p.drawImage(CardPictures::kPhotoOrigin, face);
    }

    QPainter front(&out.front);
    QPainter back(&out.back);
    for (const CardText &t : texts) {
        QPainter &p = t.side == CardText::Front ? front : back;
        QFont font(t.family);
        // Template pixels are 96 to the inch.
        font.setPixelSize(qRound(t.pointSize * 96 / 72.0));
        font.setBold(t.bold);
        p.setFont(font);
        p.setPen(Qt::black);
        // The large rectangle keeps the text from being clipped; `position` is its top-left
        // corner, and the text stays on one line.
        p.drawText(QRect(t.position, QSize(4000, 400)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, t.text);
    }
    return out;
}

} // namespace
