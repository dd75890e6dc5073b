#include "CardDecoding.h"

#include "Cp936.h"

#include <QRegularExpression>

namespace CardDecoding {
namespace {

struct Field {
    int offset;
    int units;
    int slot;
};

constexpr Field kFields[] = {
    {0, 15, CardInfo::Name},       {30, 1, CardInfo::Sex},        {32, 2, CardInfo::Nation},
    {36, 8, CardInfo::Birth},      {52, 35, CardInfo::Address},   {122, 18, CardInfo::IdNumber},
    {158, 15, CardInfo::Issuer},   {188, 8, CardInfo::ValidFrom}, {204, 8, CardInfo::ValidTo},
};

// The foreigner's card (2017 layout): English name 0/60, sex 120/1, card number 122/15,
// country code 152/3, Chinese name 158/15, validity start 188/8, end 204/8, birth date
// 220/8, card version 236/2, accepting authority's code 240/4, type 248/1 (offset in bytes,
// length in characters).
constexpr int kTypeOffset = 248;

QString fieldAt(const unsigned char *text, int length, int offset, int units)
{
    if (offset + units * 2 > length)
        return {};
    return Cp936::fromCardUcs2(reinterpret_cast<const char *>(text + offset), units);
}

bool decodeForeigner(const unsigned char *text, int length, CardInfo &info)
{
    info[CardInfo::Name] = fieldAt(text, length, 158, 15);
    info[CardInfo::Sex] = fieldAt(text, length, 120, 1);
    info[CardInfo::Nation] = fieldAt(text, length, 152, 3);
    info[CardInfo::Birth] = fieldAt(text, length, 220, 8);
    info[CardInfo::Address].clear();
    info[CardInfo::IdNumber] = fieldAt(text, length, 122, 15);
    info[CardInfo::Issuer] = fieldAt(text, length, 240, 4);
    info[CardInfo::ValidFrom] = fieldAt(text, length, 188, 8);
    info[CardInfo::ValidTo] = fieldAt(text, length, 204, 8);
    info.englishName = fieldAt(text, length, 0, 60);
    info.cardVersion = fieldAt(text, length, 236, 2);
    // Without a Chinese name the card still names its holder in English.
    for (const int slot : {int(CardInfo::Sex), int(CardInfo::Nation), int(CardInfo::Birth),
                           int(CardInfo::IdNumber), int(CardInfo::ValidFrom), int(CardInfo::ValidTo)}) {
        if (info[slot].isEmpty())
            return true;
    }
    return info.englishName.isEmpty();
}

// The residence permit: the resident card's fields up to byte 220 (its nationality field
// is left empty), then the pass number 220/9 and the times issued 238/2.
bool decodePermit(const unsigned char *text, int length, CardInfo &info)
{
    bool anyEmpty = false;
    for (const Field &f : kFields) {
        info[f.slot] = f.slot == CardInfo::Nation ? QString() : fieldAt(text, length, f.offset, f.units);
        anyEmpty = anyEmpty || (f.slot != CardInfo::Nation && info[f.slot].isEmpty());
    }
    info.passNumber = fieldAt(text, length, 220, 9);
    info.issueCount = fieldAt(text, length, 238, 2);
    return anyEmpty || info.passNumber.isEmpty() || info.issueCount.isEmpty();
}

} // namespace

QChar typeCharacter(const unsigned char *text, int length)
{
    if (length < TextBytes)
        return {};
    const QChar c(char16_t(text[kTypeOffset] | (text[kTypeOffset + 1] << 8)));
    return c == QChar(0) || c == QLatin1Char(' ') ? QChar() : c;
}

std::optional<CardKind> kindOf(QChar type)
{
    if (type.isNull())
        return CardKind::Resident;
    if (type == QLatin1Char('I'))
        return CardKind::Foreigner;
    if (type == QLatin1Char('J'))
        return CardKind::Permit;
    return std::nullopt;
}

bool decodeText(const unsigned char *text, int length, CardKind kind, CardInfo &info)
{
    length = std::clamp(length, 0, TextBytes);
    info.kind = kind;
    info.englishName.clear();
    info.cardVersion.clear();
    info.passNumber.clear();
    info.issueCount.clear();
    switch (kind) {
    case CardKind::Foreigner: return decodeForeigner(text, length, info);
    case CardKind::Permit: return decodePermit(text, length, info);
    case CardKind::Resident: break;
    }
    return decodeBaseText(text, length, info);
}

bool decodeBaseText(const unsigned char *text, int length, CardInfo &info)
{
    length = std::clamp(length, 0, TextBytes);
    bool anyEmpty = false;
    for (const Field &f : kFields) {
        QString value;
        if (f.offset + f.units * 2 <= length)
            value = Cp936::fromCardUcs2(reinterpret_cast<const char *>(text + f.offset), f.units);
        info[f.slot] = value;
        anyEmpty = anyEmpty || value.isEmpty();
    }
    return anyEmpty;
}

QString permitRegionName(const QString &code)
{
    if (code == QLatin1String("810000"))
        return QStringLiteral("香港特别行政区");
    if (code == QLatin1String("820000"))
        return QStringLiteral("澳门特别行政区");
    if (code == QLatin1String("830000"))
        return QStringLiteral("台湾地区");
    return {};
}

QString rewriteDate(const QString &d)
{
    return d.mid(0, 4) + QLatin1Char('-') + d.mid(4, 2) + QLatin1Char('-') + d.mid(6, 2);
}

QString windowBirthDate(const QString &iso)
{
    return iso.mid(0, 4) + QStringLiteral("年") + iso.mid(5, 2) + QStringLiteral("月") + iso.mid(8, 2)
        + QStringLiteral("日");
}

QString sexText(const QString &code)
{
    if (code == QLatin1String("1"))
        return QStringLiteral("男");
    if (code == QLatin1String("2"))
        return QStringLiteral("女");
    return {};
}

QString hexText(const unsigned char *bytes, int count)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), count).toHex().toUpper());
}

QString newAddressText(const unsigned char *bytes70)
{
    return Cp936::fromCardUcs2(reinterpret_cast<const char *>(bytes70), NewAddressBytes / 2);
}

NationTable::NationTable()
{
    static const char *const kNames[] = {
        "汉族", "蒙古族", "回族", "藏族", "维吾尔族", "苗族", "彝族", "壮族", "布依族", "朝鲜族",
        "满族", "侗族", "瑶族", "白族", "土家族", "哈尼族", "哈萨克族", "傣族", "黎族", "傈僳族",
        "佤族", "畲族", "高山族", "拉祜族", "水族", "东乡族", "纳西族", "景颇族", "柯尔克孜族", "土族",
        "达斡尔族", "仫佬族", "羌族", "布朗族", "撒拉族", "毛南族", "仡佬族", "锡伯族", "阿昌族", "普米族",
        "塔吉克族", "怒族", "乌孜别克族", "俄罗斯族", "鄂温克族", "德昂族", "保安族", "裕固族", "京族", "塔塔尔族",
        "独龙族", "鄂伦春族", "赫哲族", "门巴族", "珞巴族", "基诺族"};
    for (int i = 0; i < 56; ++i)
        m_names[i] = QString::fromUtf8(kNames[i]);
    m_names[59 - 1] = QStringLiteral("穿青人");
    m_names[60 - 1] = QString(QChar(0xE26F)) + QStringLiteral("家人");
    m_names[97 - 1] = QStringLiteral("其他");
    m_names[98 - 1] = QStringLiteral("外国血统");
}

QString NationTable::lookup(const QString &code, bool *invalid) const
{
    bool ok = false;
    const int n = code.trimmed().toInt(&ok, 10);
    if (!ok || n < 1 || n > 100) {
        *invalid = true;
        return {};
    }
    *invalid = false;
    return m_names.at(n - 1);
}

QString rawFileName(const QString &idNumber)
{
    static const QRegularExpression kSafe(QStringLiteral("^[0-9]*[0-9Xx]$|^[A-Z]{3}[0-9]{12}$"));
    if (!kSafe.match(idNumber).hasMatch())
        return {};
    return idNumber + QStringLiteral(".id2");
}

bool isExpired(const QDate &today, const QString &begin, const QString &end, bool *ok)
{
    const QDate from = QDate::fromString(begin, QStringLiteral("yyyy-MM-dd"));
    *ok = from.isValid();
    if (!*ok)
        return false;
    if (end == QStringLiteral("长期"))
        return today < from;
    const QDate to = QDate::fromString(end, QStringLiteral("yyyy-MM-dd"));
    *ok = to.isValid();
    if (!*ok)
        return false;
    return today < from || today > to;
}

} // namespace CardDecoding
