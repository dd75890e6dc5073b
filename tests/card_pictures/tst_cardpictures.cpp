/*
 * Checks how card pictures are built: wrapAddress splits an address into lines by a width count,
 * cardFields and cardTexts turn a holder's data into positioned texts with chosen fonts, and
 * composeCardImages paints those texts and an optional photo onto the front and back templates.
 * Most picture tests compare a composed image with the template it started from through inkBox, so
 * any difference is ink the composition added. Templates are checked against the bare backgrounds,
 * whose difference is the printed captions. The later tests repeat these checks for each CardKind
 * and require the resident card's output to match the kind-less functions exactly.
 */
#include "CardPictures.h"

#include <QPainter>
#include <QtTest>

namespace {

// The two preferred families and the fallback; fontsFallBack shows a preferred family is used only
// when it appears in the installed list, otherwise kDefault.
const QString kCardFont = QStringLiteral("方正宋体-人口信息");
const QString kNumberFont = QStringLiteral("华文细黑");
const QString kDefault = QStringLiteral("宋体");

QString han(int n)
{
    // n distinct common Chinese characters
    static const QString pool = QStringLiteral("北京市海淀区中关村大街甲号院楼单元室广东省深圳南山科技园路");
    QString s;
    // The index wraps with i % pool.size(), and the pool holds 29 characters, so han(30) ends with
    // the pool's first character again.
    for (int i = 0; i < n; ++i)
        s += pool.at(i % pool.size());
    return s;
}

QStringList sampleFields(const QString &name = QStringLiteral("张三"))
{
    // In the returned list, index 2 is the nationality, 3 to 5 the birth date's parts, 7 the ID
    // number and 9 the validity, as later tests read them; han(30) makes the address wrap to three
    // lines.
    return cardFields(name, QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1990-03-07"),
                      han(30), QStringLiteral("11010819900307001X"), QStringLiteral("北京市公安局海淀分局"),
                      QStringLiteral("2010-05-01"), QStringLiteral("2030-05-01"));
}

// The smallest rectangle holding every pixel where `a` and `b` differ inside `area`.
QRect inkBox(const QImage &a, const QImage &b, const QRect &area)
{
    // A default QRect is null, and uniting a null rect with a pixel gives that pixel, so the first
    // difference starts the box. The loop bounds are clamped to a's size only, so b must be at
    // least as large.
    QRect box;
    for (int y = std::max(0, area.top()); y <= std::min(a.height() - 1, area.bottom()); ++y)
        for (int x = std::max(0, area.left()); x <= std::min(a.width() - 1, area.right()); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

bool anyInk(const QImage &a, const QImage &b, const QRect &area)
{
    // A null box means no pixel differs anywhere inside the area.
    return !inkBox(a, b, area).isNull();
}

// Synthetic holders of the three kinds.
CardRecord sampleRecord(CardKind kind)
{
    // Sex and both validity dates are shared by all kinds; only the foreigner's record sets
    // englishName and countryCode, only the permit's passNumber and issueCount.
    CardRecord r;
    r.kind = kind;
    r.sex = QStringLiteral("女");
    r.birthDay = QStringLiteral("1990-05-17");
    r.validFrom = QStringLiteral("2024-12-16");
    r.validTo = QStringLiteral("2034-12-16");
    switch (kind) {
    case CardKind::Foreigner:
        r.name = QStringLiteral("欧丽薇");
        r.folk = QStringLiteral("美国");
        r.idNumber = QStringLiteral("USA110190051700");
        r.issueOrgan = QStringLiteral("1100");
        r.englishName = QStringLiteral("EXAMPLE, OLIVIA GRACE");
        r.countryCode = QStringLiteral("USA");
        break;
    case CardKind::Permit:
        r.name = QStringLiteral("陈嘉怡");
        r.address = QStringLiteral("香港特别行政区样例道");
        r.idNumber = QStringLiteral("810000199001011230");
        r.issueOrgan = QStringLiteral("广东省公安厅");
        r.passNumber = QStringLiteral("H60218347");
        r.issueCount = QStringLiteral("01");
        break;
    case CardKind::Resident:
        r.name = QStringLiteral("张三");
        r.folk = QStringLiteral("汉族");
        r.address = QStringLiteral("北京市海淀区样例路一号");
        r.idNumber = QStringLiteral("11010819900307001X");
        r.issueOrgan = QStringLiteral("北京市公安局海淀分局");
        break;
    }
    return r;
}

QStringList captionTexts(const QList<CardPictures::Caption> &captions)
{
    // The order of the captions is kept, so comparing with an expected list also checks their
    // order.
    QStringList texts;
    for (const CardPictures::Caption &c : captions)
        texts << c.text;
    return texts;
}

const CardText *findText(const QList<CardText> &texts, CardText::Side side, QPoint at)
{
    // Returns the first text with that side and position; the pointer points into `texts`, which
    // must stay alive while it is used.
    for (const CardText &t : texts)
        if (t.side == side && t.position == at)
            return &t;
    return nullptr;
}

} // namespace

// Registers CardText as a metatype so that QList<CardText> can be a column in
// kindTextsAreDrawnInTheirPlaces_data.
Q_DECLARE_METATYPE(CardText)

class TestCardPictures : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs each slot ending in _data before the slot of the same name, and runs that slot
    // once per row it adds.
    void wrapAddress_data();
    void wrapAddress();
    void wrapKeepsEveryCharacter();

    void templatesHaveTheirSizes();
    void captionsFillTheirBoxes_data();
    void captionsFillTheirBoxes();

    void nameSpacing_data();
    void nameSpacing();
    void nationalityDropsFinalZu_data();
    void nationalityDropsFinalZu();
    void addressLines();
    void idNumberCharacters();
    void fontsFallBack_data();
    void fontsFallBack();
    void cardFieldsFromRecord_data();
    void cardFieldsFromRecord();

    void whiteBackgroundShowsGuilloche();
    void noPhotoLeavesPhotoArea();
    void textsAreDrawn();
    void twoCharacterNameDrawnApart();
    void compositionStartsFromTemplates();

    void kindCaptionsFillTheirBoxes_data();
    void kindCaptionsFillTheirBoxes();
    void kindTemplatesShowTheirOwnCaptions_data();
    void kindTemplatesShowTheirOwnCaptions();
    void kindTextsAreDrawnInTheirPlaces_data();
    void kindTextsAreDrawnInTheirPlaces();
};

void TestCardPictures::wrapAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QStringList>("lines");
    // Width units: a character above code 126 counts 2, from 33 to 126 counts 1, and below 33
    // (spaces) counts 0; a line takes at most 22 units.
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("short") << han(3) << QStringList{han(3)};
    QTest::newRow("exactly 22 units") << han(11) << QStringList{han(11)};
    // 30 characters of 2 units: 11 fit a line (22 units), so the lines hold 11, 11 and 8.
    QTest::newRow("30 characters: 11, 11, 8") << han(30) << QStringList{han(30).left(11), han(30).mid(11, 11), han(30).mid(22)};
    const QString odd = QStringLiteral("1") + han(11);
    // "1" plus ten characters is 21 units; the eleventh would make 23, so it starts the second
    // line.
    QTest::newRow("23rd unit moves on") << odd << QStringList{odd.left(11), odd.mid(11)};
    // 22 ASCII letters make exactly 22 units, so the 23rd letter goes on.
    QTest::newRow("ascii one unit each") << QString(22, QLatin1Char('a')) + QStringLiteral("b")
                                        << QStringList{QString(22, QLatin1Char('a')), QStringLiteral("b")};
    // The two leading spaces count 0, so they and 11 characters still fit in 22 units, leaving "z"
    // alone on the next line.
    QTest::newRow("spaces count nothing")
        << QStringLiteral("  ") + han(11) + QStringLiteral("z") << QStringList{QStringLiteral("  ") + han(11), QStringLiteral("z")};
}

void TestCardPictures::wrapAddress()
{
    QFETCH(QString, address);
    QFETCH(QStringList, lines);
    // The global scope is needed because the slot named wrapAddress hides the free function.
    QCOMPARE(::wrapAddress(address), lines);
}

void TestCardPictures::wrapKeepsEveryCharacter()
{
    const QString mixed = QStringLiteral("广东省深圳市南山区科技园路3号A座1201室XYZ") + han(17);
    const QStringList lines = ::wrapAddress(mixed);
    // Joining the lines back must give the input, so wrapping neither drops nor adds a character,
    // spaces included.
    QCOMPARE(lines.join(QString()), mixed);
    for (const QString &line : lines) {
        int width = 0;
        for (QChar c : line)
            width += c.unicode() > 126 ? 2 : (c.unicode() >= 33 ? 1 : 0);
        QVERIFY2(width <= 22, qPrintable(line));
    }
}

void TestCardPictures::templatesHaveTheirSizes()
{
    QCOMPARE(CardPictures::frontTemplate().size(), QSize(328, 212));
    // The back template's size differs from the front's, so each side is checked on its own.
    QCOMPARE(CardPictures::backTemplate().size(), QSize(330, 211));
    QVERIFY(!CardPictures::frontTemplate().hasAlphaChannel());
    // rounded corners: the very corner is paper white, a bit inside is the card
    const QImage front = CardPictures::frontTemplate();
    // With no alpha channel the rounded corners are painted paper white, not left transparent.
    QCOMPARE(front.pixel(0, 0), qRgb(255, 255, 255));
    QVERIFY(front.pixel(20, 20) != qRgb(255, 255, 255));
}

void TestCardPictures::captionsFillTheirBoxes_data()
{
    QTest::addColumn<bool>("front");
    QTest::addColumn<QRect>("box");
    for (const CardPictures::Caption &c : CardPictures::frontCaptions())
        QTest::newRow(qPrintable(QStringLiteral("front ") + c.text)) << true << c.box;
    for (const CardPictures::Caption &c : CardPictures::backCaptions())
        QTest::newRow(qPrintable(QStringLiteral("back ") + c.text)) << false << c.box;
}

void TestCardPictures::captionsFillTheirBoxes()
{
    QFETCH(bool, front);
    QFETCH(QRect, box);
    // The bare background and the template differ only where the captions were printed.
    const QImage bare = front ? CardPictures::frontBackground() : CardPictures::backBackground();
    const QImage done = front ? CardPictures::frontTemplate() : CardPictures::backTemplate();
    // Look a few pixels around the box: the caption's ink stays inside and reaches each edge.
    const QRect ink = inkBox(bare, done, box.adjusted(-4, -4, 4, 4));
    QVERIFY(!ink.isNull());
    // The ink may run at most one pixel past the box on any side.
    QVERIFY2(box.adjusted(-1, -1, 1, 1).contains(ink), qPrintable(QStringLiteral("ink %1,%2 %3x%4")
                                                                   .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
    // Each edge of the ink lies within a pixel of the box's edge, so the caption spans the whole
    // box rather than sitting somewhere inside it.
    QVERIFY(qAbs(ink.left() - box.left()) <= 1);
    QVERIFY(qAbs(ink.right() - box.right()) <= 1);
    QVERIFY(qAbs(ink.top() - box.top()) <= 1);
    QVERIFY(qAbs(ink.bottom() - box.bottom()) <= 1);
}

void TestCardPictures::nameSpacing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<QPoint>>("positions");
    QTest::addColumn<QStringList>("parts");
    // A two-character name becomes two texts 32 pixels apart, at x 65 and 97; names of one or
    // three characters stay one text at 65.
    QTest::newRow("two characters") << QStringLiteral("张三") << QList<QPoint>{{65, 30}, {97, 30}}
                                    << QStringList{QStringLiteral("张"), QStringLiteral("三")};
    QTest::newRow("three characters") << QStringLiteral("欧阳修") << QList<QPoint>{{65, 30}} << QStringList{QStringLiteral("欧阳修")};
    QTest::newRow("one character") << QStringLiteral("李") << QList<QPoint>{{65, 30}} << QStringList{QStringLiteral("李")};
}

void TestCardPictures::nameSpacing()
{
    QFETCH(QString, name);
    QFETCH(QList<QPoint>, positions);
    QFETCH(QStringList, parts);
    const QList<CardText> texts = cardTexts(sampleFields(name), {});
    QList<CardText> names;
    for (const CardText &t : texts)
        if (t.side == CardText::Front && t.position.y() == 30)
            names.append(t);
    QCOMPARE(names.size(), positions.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(names.at(i).position, positions.at(i));
        QCOMPARE(names.at(i).text, parts.at(i));
        QCOMPARE(names.at(i).pointSize, 10);
    }
}

void TestCardPictures::nationalityDropsFinalZu_data()
{
    QTest::addColumn<QString>("folk");
    QTest::addColumn<QString>("drawn");
    // A final 族 is dropped; a name without it, or with 族 elsewhere, is drawn as given.
    QTest::newRow("汉族") << QStringLiteral("汉族") << QStringLiteral("汉");
    QTest::newRow("穿青人") << QStringLiteral("穿青人") << QStringLiteral("穿青人");
    QTest::newRow("族 inside only") << QStringLiteral("族人") << QStringLiteral("族人");
}

void TestCardPictures::nationalityDropsFinalZu()
{
    QFETCH(QString, folk);
    QFETCH(QString, drawn);
    QStringList fields = sampleFields();
    // Index 2 of the fields is the nationality.
    fields[2] = folk;
    // The texts outlive the pointer into them.
    const QList<CardText> texts = cardTexts(fields, {});
    const CardText *t = findText(texts, CardText::Front, QPoint(132, 58));
    QVERIFY(t);
    QCOMPARE(t->text, drawn);
}

void TestCardPictures::addressLines()
{
    const QList<CardText> texts = cardTexts(sampleFields(), {});
    QStringList lines;
    // Address lines are 20 pixels apart starting at y 109; a fourth line would be at 169.
    for (int y : {109, 129, 149}) {
        const CardText *t = findText(texts, CardText::Front, QPoint(65, y));
        QVERIFY2(t, qPrintable(QString::number(y)));
        lines.append(t->text);
    }
    // han(30) splits into 11, 11 and 8 characters, as in the wrapAddress data.
    QCOMPARE(lines.at(0).size(), 11);
    QCOMPARE(lines.at(1).size(), 11);
    QCOMPARE(lines.at(2).size(), 8);
    QVERIFY(!findText(texts, CardText::Front, QPoint(65, 169)));

    // and on the picture: ink in each of the three line bands, none below them
    const QImage tmpl = CardPictures::frontTemplate();
    // A null QImage as the photo composes the card without one.
    const CardImages done = composeCardImages(tmpl, CardPictures::backTemplate(), QImage(), sampleFields());
    for (int y : {109, 129, 149})
        QVERIFY(anyInk(tmpl, done.front, QRect(65, y, 140, 14)));
    // The band below the third line must stay identical to the template.
    QVERIFY(!anyInk(tmpl, done.front, QRect(65, 165, 45, 8)));
}

void TestCardPictures::idNumberCharacters()
{
    const QList<CardText> texts = cardTexts(sampleFields(), {});
    const QString id = sampleFields().at(7);
    // Each of the 18 characters is its own bold text 10 pixels after the previous one: character i
    // sits at x 115 + 10·i, so the last, i = 17, is at 285.
    for (int i = 0; i < 18; ++i) {
        const CardText *t = findText(texts, CardText::Front, QPoint(115 + 10 * i, 174));
        QVERIFY(t);
        QCOMPARE(t->text, id.mid(i, 1));
        QVERIFY(t->bold);
        QCOMPARE(t->pointSize, 10);
    }
}

void TestCardPictures::fontsFallBack_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("cardFont");
    QTest::addColumn<QString>("numberFont");
    // Without either preferred family both fall back to kDefault; with only the card font, the
    // number font still falls back.
    QTest::newRow("none installed") << QStringList() << kDefault << kDefault;
    QTest::newRow("card font only") << QStringList{kCardFont} << kCardFont << kDefault;
    QTest::newRow("both") << QStringList{kCardFont, kNumberFont} << kCardFont << kNumberFont;
}

void TestCardPictures::fontsFallBack()
{
    QFETCH(QStringList, installed);
    QFETCH(QString, cardFont);
    QFETCH(QString, numberFont);
    QCOMPARE(fontOrDefault(kCardFont, installed), cardFont);
    const QList<CardText> texts = cardTexts(sampleFields(), installed);
    // Name, nationality, address and authority use the card font, the ID number uses the number
    // font, and sex and validity always use kDefault.
    QCOMPARE(findText(texts, CardText::Front, QPoint(65, 30))->family, cardFont);      // name
    QCOMPARE(findText(texts, CardText::Front, QPoint(132, 58))->family, cardFont);     // nationality
    QCOMPARE(findText(texts, CardText::Front, QPoint(65, 109))->family, cardFont);     // address
    QCOMPARE(findText(texts, CardText::Front, QPoint(115, 174))->family, numberFont);  // ID number
    QCOMPARE(findText(texts, CardText::Back, QPoint(135, 153))->family, cardFont);     // authority
    QCOMPARE(findText(texts, CardText::Front, QPoint(65, 58))->family, kDefault);      // sex
    QCOMPARE(findText(texts, CardText::Back, QPoint(135, 177))->family, kDefault);     // validity
}

void TestCardPictures::cardFieldsFromRecord_data()
{
    QTest::addColumn<QString>("birthDay");
    QTest::addColumn<QString>("validTo");
    QTest::addColumn<QStringList>("dateParts");
    QTest::addColumn<QString>("validity");
    QTest::newRow("leading zeros go") << QStringLiteral("1990-03-07") << QStringLiteral("2030-05-01")
                                      << QStringList{"1990", "3", "7"} << QStringLiteral("2010.05.01-2030.05.01");
    QTest::newRow("长期") << QStringLiteral("1961-12-25") << QStringLiteral("长期")
                        << QStringList{"1961", "12", "25"} << QStringLiteral("2010.05.01-长期");
}

void TestCardPictures::cardFieldsFromRecord()
{
    QFETCH(QString, birthDay);
    QFETCH(QString, validTo);
    QFETCH(QStringList, dateParts);
    QFETCH(QString, validity);
    const QStringList f = cardFields(QStringLiteral("王五"), QStringLiteral("女"), QStringLiteral("回族"), birthDay,
                                     QStringLiteral("地址"), QStringLiteral("110108196112250028"),
                                     QStringLiteral("机关"), QStringLiteral("2010-05-01"), validTo);
    QCOMPARE(f.size(), 10);
    QCOMPARE(f.mid(3, 3), dateParts);
    QCOMPARE(f.at(9), validity);
    // The validity string from the fields is the text drawn on the back at (135, 177).
    QCOMPARE(findText(cardTexts(f, {}), CardText::Back, QPoint(135, 177))->text, validity);
}

void TestCardPictures::whiteBackgroundShowsGuilloche()
{
    // A white photo with a dark face in the middle and one light grey pixel just at the limit.
    QImage photo(102, 126, QImage::Format_RGB32);
    photo.fill(Qt::white);
    const QRect face(30, 30, 40, 60);
    {
        QPainter p(&photo);
        p.fillRect(face, QColor(60, 40, 30));
    }
    // A pixel counts as background only when every channel is above 240; here red is exactly 240,
    // so the pixel stays.
    photo.setPixel(5, 5, qRgb(240, 250, 250)); // one channel not above 240: kept
    const QImage original = photo;
    const QImage tmpl = CardPictures::frontTemplate();
    const CardImages done = composeCardImages(tmpl, CardPictures::backTemplate(), photo, sampleFields());
    // Composition must not change the photo passed in.
    QCOMPARE(photo, original);

    const QPoint o = CardPictures::kPhotoOrigin;
    int guillocheShown = 0;
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x) {
            // Photo pixel (x, y) lands at (x, y) offset by kPhotoOrigin on the front.
            const QRgb got = done.front.pixel(x + o.x(), y + o.y());
            if (face.contains(x, y))
                QCOMPARE(got, qRgb(60, 40, 30));
            else if (x == 5 && y == 5)
                QCOMPARE(got, qRgb(240, 250, 250));
            else
                QCOMPARE(got, tmpl.pixel(x + o.x(), y + o.y()));
            // Counting non-white results shows the replacement is visible: the template there is
            // not plain white.
            if (!face.contains(x, y) && got != qRgb(255, 255, 255))
                ++guillocheShown;
        }
    }
    QVERIFY(guillocheShown > 1000); // the card's background is not plain white there
}

void TestCardPictures::noPhotoLeavesPhotoArea()
{
    const QImage tmpl = CardPictures::frontTemplate();
    const CardImages done = composeCardImages(tmpl, CardPictures::backTemplate(), QImage(), sampleFields());
    // Without a photo the whole photo area stays as the template has it.
    QVERIFY(!anyInk(tmpl, done.front, QRect(CardPictures::kPhotoOrigin, QSize(102, 126))));
    QVERIFY(anyInk(tmpl, done.front, QRect(65, 30, 40, 16))); // texts drawn as usual
}

void TestCardPictures::textsAreDrawn()
{
    const QImage front = CardPictures::frontTemplate();
    const QImage back = CardPictures::backTemplate();
    const CardImages done = composeCardImages(front, back, QImage(), sampleFields());
    QVERIFY(anyInk(front, done.front, QRect(65, 58, 14, 14)));    // sex
    QVERIFY(anyInk(front, done.front, QRect(132, 58, 14, 14)));   // nationality
    QVERIFY(anyInk(front, done.front, QRect(115, 174, 180, 16))); // ID number
    QVERIFY(anyInk(back, done.back, QRect(135, 153, 150, 14)));   // authority
    QVERIFY(anyInk(back, done.back, QRect(135, 177, 150, 14)));   // validity
    // nothing lands on the captions' column
    QVERIFY(!anyInk(front, done.front, QRect(0, 0, 60, 212)));
}

void TestCardPictures::twoCharacterNameDrawnApart()
{
    const QImage front = CardPictures::frontTemplate();
    const QImage back = CardPictures::backTemplate();
    // The first glyph at x 65 must end before x 82, and the second starts at 97.
    const QRect gap(82, 30, 14, 18); // between the first glyph's end and 97
    const CardImages two = composeCardImages(front, back, QImage(), sampleFields(QStringLiteral("张三")));
    QVERIFY(anyInk(front, two.front, QRect(65, 30, 16, 18)));
    QVERIFY(!anyInk(front, two.front, gap));
    QVERIFY(anyInk(front, two.front, QRect(97, 30, 16, 18)));
    const CardImages three = composeCardImages(front, back, QImage(), sampleFields(QStringLiteral("欧阳修")));
    // A three-character name is one text, so its ink runs across the same gap.
    QVERIFY(anyInk(front, three.front, gap));
}

void TestCardPictures::compositionStartsFromTemplates()
{
    const QImage front = CardPictures::frontTemplate();
    const QImage back = CardPictures::backTemplate();
    const CardImages first = composeCardImages(front, back, QImage(), sampleFields(QStringLiteral("张三")));
    const CardImages second = composeCardImages(front, back, QImage(), sampleFields(QStringLiteral("李四")));
    const CardImages again = composeCardImages(front, back, QImage(), sampleFields(QStringLiteral("李四")));
    // Different names give different pictures, the same name gives an identical one, and the
    // template passed in is left unchanged by composing.
    QVERIFY(first.front != second.front);
    QCOMPARE(second.front, again.front);
    QCOMPARE(front, CardPictures::frontTemplate());
}

// The other kinds' captions and titles fill their boxes on their own templates, as the
// resident card's do on its.
void TestCardPictures::kindCaptionsFillTheirBoxes_data()
{
    // The kind is stored as an int and cast back to CardKind in the test.
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("front");
    QTest::addColumn<QRect>("box");
    for (CardKind kind : {CardKind::Foreigner, CardKind::Permit}) {
        const QString name = kind == CardKind::Foreigner ? QStringLiteral("foreigner ") : QStringLiteral("permit ");
        for (const CardPictures::Caption &c : CardPictures::frontCaptions(kind))
            QTest::newRow(qPrintable(name + QStringLiteral("front ") + c.text)) << int(kind) << true << c.box;
        for (const CardPictures::Caption &c : CardPictures::backCaptions(kind) + CardPictures::backTitles(kind))
            if (c.box.width() > 1)
                QTest::newRow(qPrintable(name + QStringLiteral("back ") + c.text)) << int(kind) << false << c.box;
    }
}

void TestCardPictures::kindCaptionsFillTheirBoxes()
{
    QFETCH(int, kind);
    QFETCH(bool, front);
    QFETCH(QRect, box);
    const QImage bare = front ? CardPictures::frontBackground() : CardPictures::backBackground();
    const QImage done = front ? CardPictures::frontTemplate(CardKind(kind)) : CardPictures::backTemplate(CardKind(kind));
    // The margin around the box is 3 pixels here, not 4.
    const QRect ink = inkBox(bare, done, box.adjusted(-3, -3, 3, 3));
    QVERIFY(!ink.isNull());
    QVERIFY2(box.adjusted(-1, -1, 1, 1).contains(ink), qPrintable(QStringLiteral("ink %1,%2 %3x%4")
                                                                   .arg(ink.x()).arg(ink.y()).arg(ink.width()).arg(ink.height())));
    // Only the left and right edges must meet the box within a pixel; top and bottom are not
    // checked for these kinds.
    QVERIFY(qAbs(ink.left() - box.left()) <= 1);
    QVERIFY(qAbs(ink.right() - box.right()) <= 1);
}

// Each kind's pictures carry its own captions and name; a foreigner's card or a residence
// permit never shows the resident card's nationality, address or citizen number captions
// where they do not belong, and the resident card's pictures stay as they were.
void TestCardPictures::kindTemplatesShowTheirOwnCaptions_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("front");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("back");
    // The lists are compared in order with the captions each kind's functions return.
    QTest::newRow("resident card") << int(CardKind::Resident)
                                   << QStringList{"姓名", "性别", "民族", "出生", "年", "月", "日", "住址", "公民身份号码"}
                                   << QStringList{"中华人民共和国", "居民身份证"} << QStringList{"签发机关", "有效期限"};
    QTest::newRow("foreigner's card") << int(CardKind::Foreigner)
                                      << QStringList{"中文姓名", "英文姓名", "性别", "国籍", "出生日期", "有效期限", "证件号码"}
                                      << QStringList{"中华人民共和国", "外国人永久居留身份证"}
                                      << QStringList{"受理机关", "国籍代码"};
    QTest::newRow("residence permit") << int(CardKind::Permit)
                                      << QStringList{"姓名", "性别", "出生", "年", "月", "日", "住址", "公民身份号码"}
                                      << QStringList{"中华人民共和国", "港澳台居民居住证"}
                                      << QStringList{"签发机关", "有效期限", "通行证号码", "签发次数"};
}

void TestCardPictures::kindTemplatesShowTheirOwnCaptions()
{
    QFETCH(int, kind);
    QFETCH(QStringList, front);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, back);
    QCOMPARE(captionTexts(CardPictures::frontCaptions(CardKind(kind))), front);
    QCOMPARE(captionTexts(CardPictures::backTitles(CardKind(kind))), titles);
    QCOMPARE(captionTexts(CardPictures::backCaptions(CardKind(kind))), back);
    // All kinds share the resident card's picture sizes.
    QCOMPARE(CardPictures::frontTemplate(CardKind(kind)).size(), CardPictures::kFrontSize);
    QCOMPARE(CardPictures::backTemplate(CardKind(kind)).size(), CardPictures::kBackSize);
    // The place of the resident card's nationality caption is bare on a residence permit.
    if (CardKind(kind) == CardKind::Permit)
        QVERIFY(!anyInk(CardPictures::frontBackground(), CardPictures::frontTemplate(CardKind::Permit),
                        QRect(QPoint(102, 59), QPoint(125, 68))));
    if (CardKind(kind) == CardKind::Resident) {
        // The templates without a kind are the resident card's.
        QCOMPARE(CardPictures::frontTemplate(CardKind::Resident), CardPictures::frontTemplate());
        QCOMPARE(CardPictures::backTemplate(CardKind::Resident), CardPictures::backTemplate());
    }
}

// What each kind draws, at its places: the resident card's texts unchanged, a residence permit's
// without a nationality and with its pass number and times issued on the back, a foreigner's
// card with its Chinese and English names, country and card number.
void TestCardPictures::kindTextsAreDrawnInTheirPlaces_data()
{
    QTest::addColumn<int>("kind");
    // Only side, position and text are compared; the family is empty, the size 0 and bold false in
    // each expected entry.
    QTest::addColumn<QList<CardText>>("expected"); // side, position and text (font not compared)
    QTest::addColumn<QList<QPoint>>("bareFront");  // resident card's places left without a text
    using T = CardText;
    // CardText's members in brace order: side, position, family, point size, bold, text.
    auto t = [](T::Side side, int x, int y, const QString &text) { return T{side, QPoint(x, y), QString(), 0, false, text}; };
    QTest::newRow("resident card") << int(CardKind::Resident)
                                   << QList<T>{t(T::Front, 65, 30, "张"), t(T::Front, 132, 58, "汉"),
                                               t(T::Front, 65, 109, "北京市海淀区样例路一号"), t(T::Back, 135, 153, "北京市公安局海淀分局")}
                                   << QList<QPoint>{};
    QTest::newRow("residence permit") << int(CardKind::Permit)
                                      << QList<T>{t(T::Front, 65, 30, "陈嘉怡"), t(T::Front, 65, 109, "香港特别行政区样例道"),
                                                  t(T::Front, 115, 174, "8"), t(T::Back, 135, 127, "H60218347"),
                                                  t(T::Back, 261, 127, "01"), t(T::Back, 135, 177, "2024.12.16-2034.12.16")}
                                      << QList<QPoint>{QPoint(132, 58)};
    QTest::newRow("foreigner's card") << int(CardKind::Foreigner)
                                      << QList<T>{t(T::Front, 66, 19, "欧丽薇"), t(T::Front, 66, 41, "EXAMPLE, OLIVIA GRACE"),
                                                  t(T::Front, 66, 83, "女"), t(T::Front, 66, 105, "美国"),
                                                  t(T::Front, 66, 127, "1990.05.17"), t(T::Front, 66, 149, "2024.12.16-2034.12.16"),
                                                  t(T::Front, 115, 174, "U"), t(T::Front, 255, 174, "0"),
                                                  t(T::Back, 135, 153, "1100"), t(T::Back, 135, 177, "USA")}
                                      << QList<QPoint>{QPoint(65, 30), QPoint(132, 58), QPoint(65, 109), QPoint(65, 82)};
}

void TestCardPictures::kindTextsAreDrawnInTheirPlaces()
{
    QFETCH(int, kind);
    QFETCH(QList<CardText>, expected);
    QFETCH(QList<QPoint>, bareFront);
    const CardRecord record = sampleRecord(CardKind(kind));
    // The installed list holds only the fallback family.
    const QStringList fonts{kDefault};
    // This overload takes the whole record, so each kind picks its own fields.
    const QList<CardText> texts = cardTexts(record, fonts);
    for (const CardText &e : expected) {
        const CardText *found = findText(texts, e.side, e.position);
        QVERIFY2(found, qPrintable(e.text));
        QCOMPARE(found->text, e.text);
    }
    for (const QPoint &at : bareFront)
        QVERIFY2(!findText(texts, CardText::Front, at), qPrintable(QStringLiteral("%1,%2").arg(at.x()).arg(at.y())));
    // Nothing on a foreigner's card or a permit is the resident card's nationality.
    if (CardKind(kind) != CardKind::Resident)
        for (const CardText &t : texts)
            QVERIFY(t.text != QStringLiteral("汉"));

    // And the pictures show them: ink at each text's place on the kind's own templates.
    const QImage front = CardPictures::frontTemplate(CardKind(kind));
    const QImage back = CardPictures::backTemplate(CardKind(kind));
    const CardImages done = composeCardImages(front, back, QImage(), record, fonts);
    for (const CardText &e : expected) {
        const QImage &before = e.side == CardText::Front ? front : back;
        const QImage &after = e.side == CardText::Front ? done.front : done.back;
        // A 12 by 16 area at each text's position must differ from the kind's template.
        QVERIFY2(anyInk(before, after, QRect(e.position, QSize(12, 16))), qPrintable(e.text));
    }
    if (CardKind(kind) == CardKind::Resident) {
        // The resident card's composition is the one it always was.
        const CardImages old = composeCardImages(CardPictures::frontTemplate(), CardPictures::backTemplate(), QImage(),
                                                 cardFields(record.name, record.sex, record.folk, record.birthDay,
                                                            record.address, record.idNumber, record.issueOrgan,
                                                            record.validFrom, record.validTo),
                                                 fonts);
        QCOMPARE(done.front, old.front);
        QCOMPARE(done.back, old.back);
    }
}

// QTEST_MAIN supplies main and runs every slot; the .moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_MAIN(TestCardPictures)
#include "tst_cardpictures.moc"
