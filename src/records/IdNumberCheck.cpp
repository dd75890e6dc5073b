/*
 * Checks citizen ID numbers and builds the status text shown for them. CheckIDNumber widens a
 * 15-character number or trims a longer one to 17 characters, tests the birth date in it against
 * `today`, and appends a check character computed from a weighted digit sum. IDCheckMessage turns
 * that result into a suffix, and ComposeRegionText names the region from a RegionTable.
 * IDCheckText and ShowIDNumberCheck join the two parts.
 */
#include "IdNumberCheck.h"

#include "RegionName.h"

namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool allDigits(QStringView s)
{
    for (QChar c : s)
        if (!isDigit(c))
            return false;
    // An empty view counts as not all digits, so callers reject it.
    return !s.isEmpty();
}

} // namespace

QString CheckIDNumber(const QString &number, const QDate &today)
{
    QString work;
    switch (number.size()) {
    case 15:
        // The 15-character form has no check character, so its completed 18-character result never
        // equals the input.
        work = number.left(6) + QStringLiteral("19") + number.mid(6);
        break;
    case 17:
    case 18:
        // The 18th character is dropped and computed again, so a trailing 'X' needs no digit test.
        work = number.left(17);
        break;
    default:
        return QStringLiteral("0");
    }

    // Characters 7-14: the birth date.
    const QStringView w(work);
    // Checked first because toInt gives 0 on a failed parse.
    if (!allDigits(w.mid(6, 8)))
        return QStringLiteral("2");
    const QDate birth(w.mid(6, 4).toInt(), w.mid(10, 2).toInt(), w.mid(12, 2).toInt());
    if (!birth.isValid())
        return QStringLiteral("2");
    if (birth <= QDate(1900, 1, 1) || birth > today)
        return QStringLiteral("3");

    static constexpr int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        const QChar c = work.at(i);
        // A non-digit before the eighth character passes the date test but stops here.
        if (!isDigit(c))
            return QStringLiteral("1");
        sum += (c.unicode() - '0') * kWeights[i];
    }
    static const char kCheck[] = "10X98765432";
    // The sum modulo 11 indexes the characters: a sum of 189 gives 189 % 11 = 2, so 'X' is
    // appended.
    return work + QLatin1Char(kCheck[sum % 11]);
}

QString CheckIDNumber(const QString &number)
{
    return CheckIDNumber(number, QDate::currentDate());
}

QString IDCheckMessage(const QString &number, const QString &result)
{
    // Only a completed number is this long; every error code is one character.
    if (result.size() >= 15)
        return result == number ? QString() : QStringLiteral("----身份证检验码错误");
    if (result == QLatin1String("0"))
        return QStringLiteral("----身份证号码格式错");
    if (result == QLatin1String("1"))
        return QStringLiteral("----身份证号码校验码计算出错");
    if (result == QLatin1String("2"))
        return QStringLiteral("----身份证号码时间错");
    if (result == QLatin1String("3"))
        return QStringLiteral("----身份证号码出生日期有错误");
    return QStringLiteral("----身份证号码有错误!");
}

QString ComposeRegionText(const QString &number, const RegionTable &regions)
{
    // Only characters 3 to 6 are tested; the first two go to the lookup as they are.
    if (number.size() < 6 || !allDigits(QStringView(number).mid(2, 4)))
        return QString();

    const QString code = number.left(6);
    const QString province = regions.name(code.left(2) + QStringLiteral("0000"));
    QString prefecture = regions.name(code.left(4) + QStringLiteral("00"));
    const QString county = regions.name(code);

    // Placeholder prefectures of municipalities and of directly governed counties.
    if ((prefecture == QStringLiteral("县") || prefecture == QStringLiteral("市辖区"))
        && county != prefecture)
        prefecture.clear();

    const int pp = QStringView(code).mid(2, 2).toInt();
    const int cc = QStringView(code).mid(4, 2).toInt();
    // Codes ending 81 to 99 skip the prefecture name.
    if (cc >= 81 && cc <= 99)
        return province + county; // county-level city
    if (cc != 0)
        return pp != 0 ? province + prefecture + county : province + county;
    // Both pairs zero, as in a code ending "0000", gives the province alone.
    return pp != 0 ? province + prefecture : province;
}

QString IDCheckText(const QString &number, const RegionTable &regions, const QDate &today)
{
    return ComposeRegionText(number, regions) + IDCheckMessage(number, CheckIDNumber(number, today));
}

IDNumberCheckView ShowIDNumberCheck(const QString &number, const RegionTable &regions,
                                    const QDate &today)
{
    IDNumberCheckView view;
    if (number.isEmpty())
        return view;
    view.show = true;
    view.text = IDCheckText(number, regions, today);
    return view;
}

QString IDNumberSelfTest(const QDate &today)
{
    const QString sample = QStringLiteral("130102199001010023");
    const QString result = CheckIDNumber(sample, today);
    return result == sample ? result : result + QStringLiteral("Error");
}
