/*
 * Builds a reproducible deck of synthetic ID card files. makeSampleCards loads the county table
 * from the resource, then for each index makeCard draws one holder from a single QRandomGenerator
 * in a fixed order. textPart packs that holder into the 256-byte UCS-2 text part, and
 * encodeCardPhoto turns the drawn portrait into the 1024-byte photo part. Because every value
 * comes from that one generator, adding, removing or reordering a draw in makeCard or its helpers
 * changes every card after it. makeOtherKindCards uses its own generator and fixed holders for the
 * foreigner, permit and newer-layout cards, packed with the same field writer.
 */
#include "SampleCards.h"

#include "CardPhoto.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringList>

namespace {

// Text part layout: field offset in bytes and length in UCS-2 characters.
struct Field {
    // Byte offset from the start of the text part; each character takes two bytes, so a field
    // spans offset to offset + 2 * chars - 1.
    int offset;
    int chars;
};
// Name covers bytes 0 to 29, so the sex field starts right after it at 30; the other fields
// likewise leave no gaps except where the offsets skip ahead.
constexpr Field NameField{0, 15};
constexpr Field SexField{30, 1};
constexpr Field NationField{32, 2};
constexpr Field BirthField{36, 8};
constexpr Field AddressField{52, 35};
constexpr Field IdField{122, 18};
constexpr Field IssuerField{158, 15};
constexpr Field ValidFromField{188, 8};
constexpr Field ValidToField{204, 8};
// Total text part size; bytes from 220 up are not written by textPart and stay blank spaces.
constexpr int TextBytes = 256;
constexpr int PhotoBytes = 1024;

// Written into the 8-character end-of-validity field when validTo is null; putField pads it with
// spaces.
const QString LongTerm = QStringLiteral("长期");

struct County {
    QString code;
    QString province;
    // makeAddress concatenates province, prefecture and name, so an empty prefecture simply drops
    // out of the address.
    QString prefecture; // empty for the placeholders ("市辖区", "县", ...)
    QString name;
};

struct Card {
    QString name;
    int sex = 1;
    QString nation;
    QDate birth;
    QString address;
    QString id;
    QString issuer;
    QDate validFrom;
    // validityEnd returns a null date for holders older than 45 at issue, and textPart then writes
    // LongTerm instead of a date.
    QDate validTo; // null: long-term
    QString newAddress;
    QImage photo;
};

const QStringList Surnames = QStringLiteral(
    "王 李 张 刘 陈 杨 黄 赵 吴 周 徐 孙 马 朱 胡 郭 何 高 林 罗 郑 梁 谢 宋 唐 许 韩 冯 邓 曹 彭 曾 肖 田 "
    "董 袁 潘 于 蒋 蔡 余 杜 叶 程 苏 魏 吕 丁 任 沈 姚 卢 姜 崔 钟 谭 陆 汪 范 金 石 廖 贾 夏 韦 付 方 白 "
    "邹 孟 熊 秦 邱 江 尹 薛 闫 段 雷 侯 龙 史 陶 黎 贺 顾 毛 郝 龚 邵 万 钱 严 覃 武 戴 莫 孔 向 汤 "
    "欧阳 司马 上官 诸葛 东方 皇甫").split(' ');
const QStringList MaleChars = QStringLiteral(
    "伟 强 磊 军 勇 杰 涛 明 超 刚 平 辉 鹏 华 飞 鑫 波 斌 宇 浩 凯 健 俊 帆 旭 宁 龙 林 峰 建 国 志 文 博 鸣 晨 阳 "
    "振 海 东 亮 成 栋 毅 坤 松 山").split(' ');
const QStringList FemaleChars = QStringLiteral(
    "芳 娜 敏 静 丽 艳 娟 霞 秀 玲 桂 英 红 梅 莉 燕 婷 雪 琳 洁 颖 倩 欣 悦 萱 怡 佳 思 雨 梦 月 蓉 萍 兰 琴 "
    "慧 晶 薇 露 珊").split(' ');
const QStringList SharedChars = QStringLiteral("子 晓 云 春 小 嘉 一 安 新 家 天 秋 冬 永 金 玉 立 德").split(' ');
// Name parts for holders of nationality 5 and 4, joined as such names are.
const QStringList UyghurMale = QStringLiteral("艾力 买买提 吐尔逊 阿布都 艾合买提 依明 努尔 卡德尔").split(' ');
const QStringList UyghurFemale = QStringLiteral("阿依古丽 古丽米拉 热依拉 帕提古丽 迪丽 阿米娜").split(' ');
const QStringList TibetanParts = QStringLiteral("扎西 次仁 多吉 卓玛 央金 拉姆 旦增 格桑 平措 德吉").split(' ');

const QStringList Streets = QStringLiteral(
    "人民路 解放路 建设路 中山路 和平街 新华街 胜利路 文化路 长江路 朝阳街 幸福路 光明街 青年路 团结路 "
    "工农路 友谊路 东风街 南京路 北京路 滨河路 花园街 兴业路").split(' ');
const QStringList Villages = QStringLiteral(
    "新村 王庄村 李家村 前进村 红星村 东湖村 石桥村 河西村 柳树村 杨家湾村").split(' ');
const QStringList Towns = QStringLiteral("城关镇 新城镇 东关街道 城南街道 河口镇 白塔乡 太平镇").split(' ');

// Valid nationality codes, 汉族 most often.
QString pickNation(QRandomGenerator &rng)
{
    // 55 in 100 draws return Han directly; the rest pick uniformly from the 60 codes below, which
    // include "01" again.
    if (rng.bounded(100) < 55)
        return QStringLiteral("01");
    // Built once on first use: codes 1 to 56 plus four extra values, 60 entries in all.
    static const QList<int> codes = [] {
        QList<int> c;
        for (int i = 1; i <= 56; ++i)
            c << i;
        c << 59 << 60 << 97 << 98;
        return c;
    }();
    // Zero-padded to two digits, so code 5 becomes "05" and matches the nation strings compared in
    // makeName.
    return QStringLiteral("%1").arg(codes[int(rng.bounded(int(codes.size())))], 2, 10, QLatin1Char('0'));
}

// Uniform pick; the list must not be empty, since bounded(0) gives no valid index.
QString pick(QRandomGenerator &rng, const QStringList &list)
{
    return list[int(rng.bounded(int(list.size())))];
}

QString makeName(QRandomGenerator &rng, int sex, const QString &nation)
{
    // Each draw is a statement of its own: the order of a sum's operands is the compiler's
    // choice, and the deck must not change with it. The order is the one the deck was made in.
    if (nation == QLatin1String("05")) {
        const QString second = pick(rng, UyghurMale);
        // The part drawn first ends up after the middle dot (U+00B7), and for holders of sex 2 the
        // part before the dot comes from UyghurFemale.
        return pick(rng, sex == 1 ? UyghurMale : UyghurFemale) + QChar(0x00B7) + second;
    }
    if (nation == QLatin1String("04")) {
        const QString second = pick(rng, TibetanParts);
        // Both parts come from the same list, so a name can repeat one part twice.
        return pick(rng, TibetanParts) + second;
    }
    const QStringList &own = sex == 1 ? MaleChars : FemaleChars;
    QString name = pick(rng, Surnames);
    // One time in three the given name is a single character; otherwise it has two, and the first
    // of the two is a shared character one time in three.
    if (rng.bounded(3) == 0) {
        name += pick(rng, own);
    } else {
        name += rng.bounded(3) == 0 ? pick(rng, SharedChars) : pick(rng, own);
        name += pick(rng, own);
    }
    return name;
}

QString makeAddress(QRandomGenerator &rng, const County &c)
{
    // The province, prefecture and county part is fixed; the draws below add either a town,
    // village and house number or a street with an optional flat.
    QString address = c.province + c.prefecture + c.name;
    // One draw per statement, in the order the deck was made in (see makeName).
    const auto streetAndNumber = [&rng] {
        const int number = 1 + int(rng.bounded(300));
        return pick(rng, Streets) + QString::number(number) + QStringLiteral("号");
    };
    if (rng.bounded(3) == 0) {
        const int number = 1 + int(rng.bounded(120));
        const QString village = pick(rng, Villages);
        address += pick(rng, Towns) + village + QString::number(number) + QStringLiteral("号");
    } else {
        address += streetAndNumber();
        if (rng.bounded(2) == 0) {
            const int building = 1 + int(rng.bounded(20));
            const int unit = 1 + int(rng.bounded(6));
            const int floor = 1 + int(rng.bounded(18));
            // Room numbers combine floor and door, e.g. floor 7 and door draw 2 give 703.
            const int room = floor * 100 + 1 + int(rng.bounded(4));
            address += QStringLiteral("%1栋%2单元%3室").arg(building).arg(unit).arg(room);
        }
    }
    // A too-long address is rebuilt without the prefecture and the flat, which uses fresh draws.
    // The final left() still cuts it to 35 characters if even that is too long.
    if (address.size() > AddressField.chars)
        address = c.province + c.name + streetAndNumber();
    return address.left(AddressField.chars);
}

QDate randomDate(QRandomGenerator &rng, const QDate &from, const QDate &to)
{
    // Both ends are inclusive: a span of 3 days gives offsets 0 to 3. When to is not after from,
    // from is returned and no draw is made.
    const qint64 span = from.daysTo(to);
    return span <= 0 ? from : from.addDays(qint64(rng.bounded(quint64(span) + 1)));
}

// Validity by age at issue: under 16 five years, 16-25 ten, 26-45 twenty, older long-term.
QDate validityEnd(const QDate &birth, const QDate &from)
{
    // Age on the issue date, e.g. born 2000-06-10 and issued 2016-06-09: 16 years, less one
    // because the birthday has not come yet, so 15 and a five-year card.
    int age = from.year() - birth.year();
    // A 29 February birthday is compared as 28 February, because QDate(year, 2, 29) is invalid in
    // a year that is not a leap year.
    if (QDate(from.year(), birth.month(), birth.month() == 2 && birth.day() == 29 ? 28 : birth.day()) > from)
        --age;
    if (age < 16)
        return from.addYears(5);
    if (age <= 25)
        return from.addYears(10);
    if (age <= 45)
        return from.addYears(20);
    return {};
}

// An expired card needs a fixed period: issued before 46, ended before today. When the
// holder's age allows no such card, the card is a current one.
void pickValidity(QRandomGenerator &rng, Card &card, const QDate &today, bool expired)
{
    // Issue no earlier than one month after birth and no earlier than 30 years before today.
    const QDate earliest = std::max(card.birth.addMonths(1), today.addYears(-30));
    // For an expired card the issue must be at least five years back and before the 46th birthday,
    // so that the period is a fixed one.
    const QDate latest = expired ? std::min(today.addYears(-5), card.birth.addYears(46).addDays(-1)) : today.addDays(-1);
    // For example, a holder born two years ago has latest before earliest, so such a card is made
    // current instead.
    if (expired && latest < earliest)
        expired = false;
    // The drawn date decides the period, and the result may not match the wish, e.g. a five-year
    // card issued exactly five years ago ends today and is not expired. So dates are redrawn;
    // after 60 misses the last draw stays.
    for (int attempt = 0; attempt < 60; ++attempt) {
        card.validFrom = randomDate(rng, earliest, expired ? latest : today.addDays(-1));
        card.validTo = validityEnd(card.birth, card.validFrom);
        const bool isExpired = card.validTo.isValid() && card.validTo < today;
        if (isExpired == expired)
            return;
    }
}

QString dateText(const QDate &d) { return d.toString(QStringLiteral("yyyyMMdd")); }

void putField(QByteArray &text, Field f, const QString &value)
{
    // Cut to the field length and padded with spaces, so an empty value yields a field of spaces
    // only.
    const QString v = value.left(f.chars).leftJustified(f.chars, QLatin1Char(' '));
    for (int i = 0; i < f.chars; ++i) {
        const char16_t u = v[i].unicode();
        // UCS-2 little-endian, low byte first: '1' (0x0031) is stored as 0x31, 0x00.
        text[f.offset + 2 * i] = char(u & 0xFF);
        text[f.offset + 2 * i + 1] = char(u >> 8);
    }
}

QByteArray textPart(const Card &c)
{
    // Even bytes set to ' ' and odd bytes left zero make every character slot a space, so gaps and
    // the bytes after the last field read as spaces.
    QByteArray text(TextBytes, '\0');
    for (int i = 0; i < TextBytes; i += 2)
        text[i] = ' ';
    putField(text, NameField, c.name);
    putField(text, SexField, QString::number(c.sex));
    putField(text, NationField, c.nation);
    putField(text, BirthField, dateText(c.birth));
    putField(text, AddressField, c.address);
    putField(text, IdField, c.id);
    putField(text, IssuerField, c.issuer);
    putField(text, ValidFromField, dateText(c.validFrom));
    putField(text, ValidToField, c.validTo.isValid() ? dateText(c.validTo) : LongTerm);
    return text;
}

QColor jitter(QRandomGenerator &rng, QColor c, int amount)
{
    // Shifts a channel by a value from -amount to +amount, clamped to 0..255; the three calls draw
    // red, green, then blue.
    auto j = [&](int v) { return qBound(0, v + int(rng.bounded(2 * amount + 1)) - amount, 255); };
    return QColor(j(c.red()), j(c.green()), j(c.blue()));
}

// A drawn head-and-shoulders portrait on white, 102 x 126.
QImage drawPortrait(QRandomGenerator &rng, int sex, int age)
{
    // The colour tables are indexed by generator draws, so reordering or resizing them changes
    // every later portrait.
    static const QList<QColor> skins{{241, 204, 176}, {226, 185, 150}, {205, 160, 122}, {180, 130, 95}, {150, 105, 75}};
    static const QList<QColor> clothes{{25, 35, 70}, {30, 30, 30}, {90, 90, 95}, {120, 30, 40},
                                       {40, 80, 50}, {235, 235, 240}, {70, 110, 160}};
    static const QList<QColor> hairs{{20, 18, 18}, {45, 30, 22}, {80, 55, 35}};

    QImage img(102, 126, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    const QColor skin = jitter(rng, skins[int(rng.bounded(int(skins.size())))], 8);
    const QColor cloth = jitter(rng, clothes[int(rng.bounded(int(clothes.size())))], 12);
    QColor hair = hairs[int(rng.bounded(int(hairs.size())))];
    // Grey hair after 60; between 46 and 60 it is dark grey half the time, which costs an extra
    // draw only in that age range.
    if (age > 60)
        hair = QColor(185, 185, 185);
    else if (age > 45 && rng.bounded(2) == 0)
        hair = QColor(105, 100, 95);

    // Horizontal centre from 48 to 54; the head width is 44 to 52 and its height 1.22 to 1.31
    // times the width.
    const double cx = 51 + double(rng.bounded(7)) - 3;
    const double headW = 44 + rng.bounded(9);
    const double headH = headW * (1.22 + rng.bounded(10) / 100.0);
    const double headTop = 20 + rng.bounded(7);
    const QRectF head(cx - headW / 2, headTop, headW, headH);
    // Only holders of sex 2 get long hair, three times in four; the hair is drawn first so the
    // head and body cover it.
    const bool longHair = sex == 2 && rng.bounded(4) != 0;

    if (longHair) { // hair behind the head, down to the shoulders
        p.setBrush(hair);
        p.drawRoundedRect(QRectF(head.left() - 7, head.top() - 4, headW + 14, headH + 22), 22, 22);
    }
    // shoulders and neck
    QPainterPath body;
    body.moveTo(2, 126);
    // The neck line is hooked to the head bottom, so the shoulders follow the drawn head height.
    body.cubicTo(4, 104, 22, 96, cx - 12, head.bottom() + 8);
    body.lineTo(cx + 12, head.bottom() + 8);
    body.cubicTo(80, 96, 98, 104, 100, 126);
    body.closeSubpath();
    p.setBrush(cloth);
    p.drawPath(body);
    p.setBrush(skin.darker(108));
    p.drawRect(QRectF(cx - 9, head.bottom() - 10, 18, 20));
    if (cloth.lightness() < 200 && rng.bounded(2) == 0) { // white collar
        p.setBrush(QColor(245, 245, 245));
        QPolygonF collar;
        collar << QPointF(cx - 13, head.bottom() + 7) << QPointF(cx, head.bottom() + 20) << QPointF(cx + 13, head.bottom() + 7);
        p.drawPolygon(collar);
    }
    // ears and face
    p.setBrush(skin.darker(104));
    p.drawEllipse(QRectF(head.left() - 4, head.center().y() - 7, 9, 14));
    p.drawEllipse(QRectF(head.right() - 5, head.center().y() - 7, 9, 14));
    p.setBrush(skin);
    p.drawEllipse(head);
    // hair on top
    p.setBrush(hair);
    // Qt angles are in sixteenths of a degree. This branch draws a thin band from 20 to 160
    // degrees for some men over 55; the other branch draws a full half-ellipse cap.
    if (age > 55 && sex == 1 && rng.bounded(3) == 0) {
        p.drawChord(QRectF(head.left() - 1, head.top() - 2, headW + 2, headH * 0.5), 20 * 16, 140 * 16);
    } else {
        p.drawChord(QRectF(head.left() - 2, head.top() - 4, headW + 4, headH * 0.75), 0, 180 * 16);
        if (longHair || rng.bounded(2) == 0) { // sideburns
            p.drawRect(QRectF(head.left() - 1, head.top() + headH * 0.3, 5, headH * 0.22));
            p.drawRect(QRectF(head.right() - 4, head.top() + headH * 0.3, 5, headH * 0.22));
        }
    }
    // eyes, brows, nose, mouth
    const double eyeY = head.top() + headH * 0.48;
    const double eyeDx = headW * 0.2;
    p.setBrush(QColor(30, 25, 25));
    p.drawEllipse(QPointF(cx - eyeDx, eyeY), 2.6, 1.8);
    p.drawEllipse(QPointF(cx + eyeDx, eyeY), 2.6, 1.8);
    p.setPen(QPen(hair.darker(120), 1.6));
    p.drawLine(QPointF(cx - eyeDx - 5, eyeY - 6), QPointF(cx - eyeDx + 4, eyeY - 7));
    p.drawLine(QPointF(cx + eyeDx - 4, eyeY - 7), QPointF(cx + eyeDx + 5, eyeY - 6));
    p.setPen(QPen(skin.darker(135), 1.2));
    p.drawLine(QPointF(cx, eyeY + 3), QPointF(cx - 2, eyeY + 12));
    p.setPen(QPen(QColor(170, 80, 80), 1.6));
    p.drawArc(QRectF(cx - 7, eyeY + 12, 14, 7), 200 * 16, 140 * 16);
    // Glasses one time in six, drawn last as unfilled rings joined by a bridge.
    if (rng.bounded(6) == 0) { // glasses
        p.setPen(QPen(QColor(40, 40, 40), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(cx - eyeDx, eyeY), 6.5, 5);
        p.drawEllipse(QPointF(cx + eyeDx, eyeY), 6.5, 5);
        p.drawLine(QPointF(cx - eyeDx + 6.5, eyeY), QPointF(cx + eyeDx - 6.5, eyeY));
    }
    // Ends painting before the image is returned, since the painter is still bound to it.
    p.end();
    return img;
}

// error must point to a string: it is written when the resource cannot be opened and when no
// county is left.
QList<County> loadCounties(QString *error)
{
    QFile f(QStringLiteral(":/cardgen/regions.csv"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("region table missing");
        return {};
    }
    QHash<QString, QString> names;
    QStringList codes;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype comma = line.indexOf(QLatin1Char(','));
        // Only lines whose first comma comes after exactly six characters are taken as "code,name"
        // rows; the header and any other line are skipped.
        if (comma != 6)
            continue; // header
        const QString code = line.left(6);
        names.insert(code, line.mid(comma + 1));
        codes << code;
    }
    static const QStringList placeholders{QStringLiteral("市辖区"), QStringLiteral("县"),
                                          QStringLiteral("省直辖县级行政区划"),
                                          QStringLiteral("自治区直辖县级行政区划")};
    QList<County> counties;
    for (const QString &code : codes) {
        // Codes ending in 00 are provinces and prefectures, kept only in names for the lookups
        // below.
        if (code.endsWith(QLatin1String("00")))
            continue;
        // For example, county 110101 needs rows 110000 and 110100.
        const QString province = code.left(2) + "0000", prefecture = code.left(4) + "00";
        if (!names.contains(province) || !names.contains(prefecture))
            continue;
        const QString name = names.value(code);
        // The issuer "<county>公安局" must fit its 15 characters.
        if (placeholders.contains(name) || name.size() > IssuerField.chars - 3)
            continue;
        const QString pref = names.value(prefecture);
        // A placeholder prefecture name is stored as empty, so it does not appear in addresses.
        counties.append({code, names.value(province), placeholders.contains(pref) ? QString() : pref, name});
    }
    if (counties.isEmpty())
        *error = QStringLiteral("region table holds no county");
    return counties;
}

Card makeCard(QRandomGenerator &rng, const QList<County> &counties, const QDate &today, int index)
{
    Card c;
    // The draws below run in this order for every card, and the deck depends on it.
    const County &county = counties[int(rng.bounded(int(counties.size())))];
    c.sex = 1 + int(rng.bounded(2));
    c.nation = pickNation(rng);
    // Forced after pickNation has drawn, so the generator advances the same way as for any other
    // card.
    if (index == 2)
        c.nation = QStringLiteral("60"); // its name needs the user-defined character
    c.name = makeName(rng, c.sex, c.nation);
    c.birth = randomDate(rng, QDate(1935, 1, 1), today.addYears(-1));
    c.address = makeAddress(rng, county);
    // A number from 0 to 999, odd for sex 1 and even otherwise, padded to three digits.
    const int sequence = int(rng.bounded(500)) * 2 + (c.sex == 1 ? 1 : 0);
    // 6-digit county code, 8-digit birth date and 3-digit sequence make the 17 digits the check
    // character needs.
    const QString first17 = county.code + dateText(c.birth) + QStringLiteral("%1").arg(sequence, 3, 10, QLatin1Char('0'));
    c.id = first17 + idNumberCheckCharacter(first17);
    c.issuer = county.name + QStringLiteral("公安局");
    // Cards 1, 6, 11 and so on are meant to be expired, unless pickValidity finds no such period.
    pickValidity(rng, c, today, index % 5 == 1);
    // Cards 0, 3, 6 and so on get a newest address in another random county, written to a .addr
    // file.
    if (index % 3 == 0) {
        const County &moved = counties[int(rng.bounded(int(counties.size())))];
        c.newAddress = makeAddress(rng, moved);
    }
    // Rough age in whole years; it only steers the portrait.
    const int age = c.birth.daysTo(today) / 365;
    c.photo = drawPortrait(rng, c.sex, age);
    return c;
}

bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves any earlier file in place.
    QSaveFile f(path);
    if (f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit())
        return true;
    *error = QStringLiteral("cannot write %1: %2").arg(path, f.errorString());
    return false;
}

} // namespace

QByteArray residentCardText(const QString &name, const QString &id, const QDate &validFrom, const QDate &validTo)
{
    // Unlike textPart, the buffer starts all zero, so the bytes after the last field stay zero.
    QByteArray text(TextBytes, '\0');
    putField(text, NameField, name);
    putField(text, SexField, QStringLiteral("1"));
    putField(text, NationField, QStringLiteral("01"));
    putField(text, BirthField, QStringLiteral("19900101"));
    putField(text, AddressField, QStringLiteral("北京市东城区测试路1号"));
    putField(text, IdField, id);
    putField(text, IssuerField, QStringLiteral("北京市公安局东城分局"));
    putField(text, ValidFromField, dateText(validFrom));
    putField(text, ValidToField, dateText(validTo));
    return text;
}

QChar idNumberCheckCharacter(const QString &first17)
{
    // ISO 7064 MOD 11-2 weights. The weighted sum modulo 11 indexes the check table; 17 zeros give
    // sum 0 and the character '1'.
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char checks[] = "10X98765432";
    if (first17.size() != 17)
        return {};
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        const QChar ch = first17[i];
        if (ch < QLatin1Char('0') || ch > QLatin1Char('9'))
            return {};
        sum += (ch.unicode() - '0') * weights[i];
    }
    return QLatin1Char(checks[sum % 11]);
}

int makeSampleCards(const QString &dir, int count, QString *error, const QDate &today)
{
    QString ignored;
    // A null error is allowed; messages then go to a local string.
    QString &err = error ? *error : ignored;
    err.clear();
    if (count <= 0)
        return 0;
    if (!QDir().mkpath(dir)) {
        err = QStringLiteral("cannot create folder %1").arg(dir);
        return 0;
    }
    const QList<County> counties = loadCounties(&err);
    if (counties.isEmpty())
        return 0;

    // The seed depends on count, so decks of different sizes differ from the first card on, while
    // the same count and date give the same deck.
    QRandomGenerator rng(0x5A564944u + quint32(count));
    const int faulty = count >= 4 ? 3 : 0;
    // Running numbers have at least three digits, e.g. count 1500 gives "0001" to "1500".
    const int width = std::max(3, int(QString::number(count).size()));
    const QDir out(dir);
    int written = 0;
    for (int i = 0; i < count; ++i) {
        Card c = makeCard(rng, counties, today, i);
        QString base = QStringLiteral("%1-%2").arg(i + 1, width, 10, QLatin1Char('0')).arg(c.id);
        // Only the last faulty cards reach cases 0, 1 and 2, e.g. count 5 gives cards 2, 3 and 4.
        // With faulty 0 the value is always negative, so every card is a good one.
        switch (i - (count - faulty)) {
        case 0:
            c.name.clear();
            base = QStringLiteral("bad-empty-name-") + c.id;
            break;
        case 1:
            c.nation = QStringLiteral("00");
            base = QStringLiteral("bad-nation-00-") + c.id;
            break;
        case 2: {
            static const QString checks = QStringLiteral("0123456789X");
            // Moves the check character one step on in "0123456789X", so it is always wrong: '9'
            // becomes 'X' and 'X' becomes '0'.
            const QChar right = checks[(checks.indexOf(c.id.back()) + 1) % 11];
            c.id.back() = right;
            base = QStringLiteral("bad-check-") + c.id;
            break;
        }
        default:
            break;
        }
        const QByteArray photo = encodeCardPhoto(c.photo);
        // The card file needs exactly 1024 photo bytes. On a failure the files already written
        // stay, and their count is returned.
        if (photo.size() != PhotoBytes) {
            err = QStringLiteral("cannot encode the photo of card %1").arg(i + 1);
            return written;
        }
        if (!writeFile(out.filePath(base + ".id2"), textPart(c) + photo, &err))
            return written;
        if (!c.newAddress.isEmpty() && !writeFile(out.filePath(base + ".addr"), c.newAddress.toUtf8() + '\n', &err))
            return written;
        ++written;
    }
    return written;
}

namespace {

// Writes a field at an offset that none of the resident-card Field constants name.
void putText(QByteArray &text, int offset, int chars, const QString &value)
{
    putField(text, Field{offset, chars}, value);
}

// Same space-filled start as in textPart.
QByteArray blankText()
{
    QByteArray text(TextBytes, '\0');
    for (int i = 0; i < TextBytes; i += 2)
        text[i] = ' ';
    return text;
}

struct Foreigner {
    QString english, chinese, country;
    int sex;
    QDate birth;
};

struct PermitHolder {
    QString name, region, address, issuer, pass, issued;
    int sex;
    QDate birth;
};

} // namespace

int makeOtherKindCards(const QString &dir, QString *error, const QDate &today)
{
    QString ignored;
    QString &err = error ? *error : ignored;
    err.clear();
    if (!QDir().mkpath(dir)) {
        err = QStringLiteral("cannot create folder %1").arg(dir);
        return 0;
    }
    // A fixed seed; these draws give the portraits and the permit sequence numbers, so the card
    // order below fixes the output.
    QRandomGenerator rng(0x49434A59u);
    const QDir out(dir);
    int written = 0;
    // Draws each card's portrait from rng and counts the card only when both the photo size and
    // the file write succeed.
    auto write = [&](const QString &base, const QByteArray &text, int sex, int age) {
        const QByteArray photo = encodeCardPhoto(drawPortrait(rng, sex, age));
        if (photo.size() != PhotoBytes) {
            err = QStringLiteral("cannot encode the photo of %1").arg(base);
            return false;
        }
        if (!writeFile(out.filePath(base + ".id2"), text + photo, &err))
            return false;
        ++written;
        return true;
    };

    // Foreigners' cards: English name 0/60, sex 120/1, number 122/15, country 152/3, Chinese
    // name 158/15, validity 188/8 and 204/8, birth 220/8, version 236/2, authority 240/4, type 248/1.
    const Foreigner foreigners[] = {
        {QStringLiteral("EXAMPLE, OLIVIA GRACE"), QStringLiteral("欧丽薇"), QStringLiteral("USA"), 2, QDate(1986, 4, 12)},
        {QStringLiteral("MUSTERMANN, LUKAS"), QString(), QStringLiteral("DEU"), 1, QDate(1979, 9, 3)},
        {QStringLiteral("SAMPLE, KENJI"), QStringLiteral("山本健二"), QStringLiteral("JPN"), 1, QDate(1991, 1, 27)},
        {QStringLiteral("PLACEHOLDER, ANA"), QStringLiteral("安娜"), QStringLiteral("XKX"), 2, QDate(1983, 6, 30)},
    };
    const char *const foreignerAfter[] = {"002", "005", "008", "011"};
    for (size_t i = 0; i < std::size(foreigners); ++i) {
        const Foreigner &f = foreigners[i];
        // Cards are issued two years ago, each one 37 days earlier than the one before, and are
        // valid for ten years.
        const QDate from = today.addYears(-2).addDays(-int(37 * i));
        // 3-letter country, "1100", the six-digit birth date and two digits from 10 up: 15
        // characters, e.g. "USA110086041210" for the first holder.
        const QString number = f.country + QStringLiteral("1100") + f.birth.toString(QStringLiteral("yyMMdd"))
            + QStringLiteral("%1").arg(int(10 + i), 2, 10, QLatin1Char('0'));
        QByteArray text = blankText();
        putText(text, 0, 60, f.english);
        putText(text, 120, 1, QString::number(f.sex));
        putText(text, 122, 15, number);
        putText(text, 152, 3, f.country);
        putText(text, 158, 15, f.chinese);
        putText(text, 188, 8, dateText(from));
        putText(text, 204, 8, dateText(from.addYears(10)));
        putText(text, 220, 8, dateText(f.birth));
        putText(text, 236, 2, QStringLiteral("01"));
        putText(text, 240, 4, QStringLiteral("1100"));
        putText(text, 248, 1, QStringLiteral("I"));
        if (!write(QLatin1String(foreignerAfter[i]) + QStringLiteral("I-") + number, text, f.sex,
                   f.birth.daysTo(today) / 365))
            return written;
    }

    // Residence permits: the resident card's fields (no nationality), pass number 220/9,
    // times issued 238/2, type 248/1.
    const PermitHolder permits[] = {
        {QStringLiteral("陈嘉怡"), QStringLiteral("810000"), QStringLiteral("广东省深圳市福田区福华路88号"),
         QStringLiteral("深圳市公安局"), QStringLiteral("H60218347"), QStringLiteral("00"), 2, QDate(1993, 5, 17)},
        {QStringLiteral("梁志明"), QStringLiteral("820000"), QStringLiteral("广东省珠海市香洲区情侣中路16号"),
         QStringLiteral("珠海市公安局"), QStringLiteral("M10457712"), QStringLiteral("01"), 1, QDate(1978, 11, 2)},
        {QStringLiteral("林雅婷"), QStringLiteral("830000"), QStringLiteral("福建省厦门市思明区湖滨南路20号"),
         QStringLiteral("厦门市公安局"), QStringLiteral("07391845"), QStringLiteral("00"), 2, QDate(1997, 8, 9)},
    };
    const char *const permitAfter[] = {"003", "006", "009"};
    for (size_t i = 0; i < std::size(permits); ++i) {
        const PermitHolder &p = permits[i];
        // Three digits from 100 to 899, odd for sex 1, so first17 has 17 digits with the 6-digit
        // region code.
        const int sequence = 100 + int(rng.bounded(400)) * 2 + (p.sex == 1 ? 1 : 0);
        const QString first17 = p.region + dateText(p.birth) + QString::number(sequence);
        const QString id = first17 + idNumberCheckCharacter(first17);
        // Issued one year ago, each one 53 days earlier than the one before, and valid for five
        // years.
        const QDate from = today.addYears(-1).addDays(-int(53 * i));
        QByteArray text = blankText();
        putField(text, NameField, p.name);
        putField(text, SexField, QString::number(p.sex));
        putField(text, BirthField, dateText(p.birth));
        putField(text, AddressField, p.address);
        putField(text, IdField, id);
        putField(text, IssuerField, p.issuer);
        putField(text, ValidFromField, dateText(from));
        putField(text, ValidToField, dateText(from.addYears(5)));
        putText(text, 220, 9, p.pass);
        putText(text, 238, 2, p.issued);
        putText(text, 248, 1, QStringLiteral("J"));
        if (!write(QLatin1String(permitAfter[i]) + QStringLiteral("J-") + id, text, p.sex, p.birth.daysTo(today) / 365))
            return written;
    }

    // A newer layout: a valid text part with a type the station does not know.
    QByteArray newer = blankText();
    putText(newer, 0, 60, QStringLiteral("NEWER, LAYOUT"));
    putText(newer, 248, 1, QStringLiteral("Y"));
    // Its result is not checked; written counts it only if it succeeded.
    write(QStringLiteral("004Y-newer-layout"), newer, 1, 40);
    return written;
}

int makeSampleCards(const QString &dir, int count, QString *error)
{
    // Tying the dates to today makes the deck differ from one day to the next.
    return makeSampleCards(dir, count, error, QDate::currentDate());
}
