#include "CardDecoding.h"
#include "CountryNames.h"

#include <QtTest>

using namespace CardDecoding;

namespace {

// Builds a 256-byte text part: each field UCS-2 LE, padded with spaces.
QByteArray textPart(const QStringList &fields)
{
    static const int units[] = {15, 1, 2, 8, 35, 18, 15, 8, 8};
    QByteArray out;
    for (int i = 0; i < 9; ++i) {
        QString f = fields.value(i).leftJustified(units[i], QLatin1Char(' '), true);
        for (QChar c : f) {
            out.append(char(c.unicode() & 0xFF));
            out.append(char(c.unicode() >> 8));
        }
    }
    out.append(QByteArray(256 - out.size(), '\0'));
    return out;
}

// Writes `text` into `part` at byte `offset` as `units` UCS-2 LE characters, space-padded.
void put(QByteArray &part, int offset, int units, const QString &text)
{
    const QString f = text.leftJustified(units, QLatin1Char(' '), true);
    for (int i = 0; i < units; ++i) {
        part[offset + 2 * i] = char(f[i].unicode() & 0xFF);
        part[offset + 2 * i + 1] = char(f[i].unicode() >> 8);
    }
}

// A foreigner's card: English name, sex, card number, country code, Chinese name, start,
// end, birth date, version, authority code.
QByteArray foreignerPart(const QStringList &f, QChar type = QLatin1Char('I'))
{
    QByteArray part(256, '\0');
    const int at[][2] = {{0, 60}, {120, 1}, {122, 15}, {152, 3}, {158, 15}, {188, 8}, {204, 8}, {220, 8}, {236, 2}, {240, 4}};
    for (int i = 0; i < 10; ++i)
        put(part, at[i][0], at[i][1], f.value(i));
    put(part, 248, 1, QString(type));
    return part;
}

// A residence permit: the resident card's nine fields (nationality empty), then the pass
// number and the times issued.
QByteArray permitPart(const QStringList &f, const QString &pass, const QString &issued, QChar type = QLatin1Char('J'));

const QStringList kGood = {QStringLiteral("林晓梅"), QStringLiteral("2"), QStringLiteral("01"),
                           QStringLiteral("19961124"), QStringLiteral("福建省福州市鼓楼区东街12号"),
                           QStringLiteral("350102199611240021"), QStringLiteral("福州市公安局鼓楼分局"),
                           QStringLiteral("20150301"), QStringLiteral("20250301")};

const QStringList kForeigner = {QStringLiteral("SAMPLE, ALEXANDRA MARIE"), QStringLiteral("2"), QStringLiteral("USA310080123456"),
                                QStringLiteral("USA"), QStringLiteral("萨安德"), QStringLiteral("20190805"), QStringLiteral("20290805"),
                                QStringLiteral("19880312"), QStringLiteral("01"), QStringLiteral("1100")};

const QStringList kPermit = {QStringLiteral("陈嘉怡"), QStringLiteral("2"), QString(), QStringLiteral("19950720"),
                             QStringLiteral("广东省深圳市福田区福华路88号"), QStringLiteral("810000199507200046"),
                             QStringLiteral("深圳市公安局"), QStringLiteral("20210110"), QStringLiteral("20260110")};

QByteArray permitPart(const QStringList &f, const QString &pass, const QString &issued, QChar type)
{
    QByteArray part = textPart(f);
    put(part, 220, 9, pass);
    put(part, 238, 2, issued);
    put(part, 248, 1, QString(type));
    return part;
}

const unsigned char *bytes(const QByteArray &b)
{
    return reinterpret_cast<const unsigned char *>(b.constData());
}

} // namespace

class TestCardDecoding : public QObject {
    Q_OBJECT
private slots:
    void decodesFields()
    {
        const QByteArray t = textPart(kGood);
        CardInfo info;
        const bool empty = decodeBaseText(reinterpret_cast<const unsigned char *>(t.constData()), 256, info);
        QVERIFY(!empty);
        for (int i = 0; i < 9; ++i)
            QCOMPARE(info[i + 1], kGood[i]);
    }

    void emptyFields_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("name blank") << 0 << QString();
        QTest::newRow("birth all spaces") << 3 << QStringLiteral("        ");
        QTest::newRow("id of NULs") << 5 << QString(18, QChar(0));
        QTest::newRow("end control chars") << 8 << QStringLiteral("\t\r\n");
    }
    void emptyFields()
    {
        QFETCH(int, field);
        QFETCH(QString, value);
        QStringList f = kGood;
        f[field] = value;
        const QByteArray t = textPart(f);
        CardInfo info;
        QVERIFY(decodeBaseText(reinterpret_cast<const unsigned char *>(t.constData()), 256, info));
        QVERIFY(info[field + 1].isEmpty());
    }

    void shortTextLeavesFieldsEmpty()
    {
        const QByteArray t = textPart(kGood);
        CardInfo info;
        info[CardInfo::Name] = QStringLiteral("earlier");
        QVERIFY(decodeBaseText(reinterpret_cast<const unsigned char *>(t.constData()), 0, info));
        for (int s = 1; s <= 9; ++s)
            QVERIFY(info[s].isEmpty());
    }

    void dates()
    {
        QCOMPARE(rewriteDate(QStringLiteral("19961124")), QStringLiteral("1996-11-24"));
        QCOMPARE(rewriteDate(QString()), QStringLiteral("--"));
        QCOMPARE(windowBirthDate(QStringLiteral("1996-01-04")), QStringLiteral("1996年01月04日"));
    }

    void sexAndNation_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("invalid");
        QTest::newRow("01") << "01" << QStringLiteral("汉族") << false;
        QTest::newRow("56") << "56" << QStringLiteral("基诺族") << false;
        QTest::newRow("57 unassigned") << "57" << QString() << false;
        QTest::newRow("59") << "59" << QStringLiteral("穿青人") << false;
        QTest::newRow("60 user-defined") << "60" << (QString(QChar(0xE26F)) + QStringLiteral("家人")) << false;
        QTest::newRow("97") << "97" << QStringLiteral("其他") << false;
        QTest::newRow("98") << "98" << QStringLiteral("外国血统") << false;
        QTest::newRow("100") << "100" << QString() << false;
        QTest::newRow("00") << "00" << QString() << true;
        QTest::newRow("-1") << "-1" << QString() << true;
        QTest::newRow("AB") << "AB" << QString() << true;
        QTest::newRow("101") << "101" << QString() << true;
    }
    void sexAndNation()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(bool, invalid);
        NationTable table;
        bool bad = !invalid;
        QCOMPARE(table.lookup(code, &bad), name);
        QCOMPARE(bad, invalid);
        QCOMPARE(sexText(QStringLiteral("1")), QStringLiteral("男"));
        QCOMPARE(sexText(QStringLiteral("2")), QStringLiteral("女"));
        QCOMPARE(sexText(QStringLiteral("9")), QString());
    }

    void nation60SurvivesCodePage()
    {
        // The user-defined character must come through the card's code page conversion.
        const QString name = QString(QChar(0xE26F)) + QStringLiteral("家人");
        QStringList f = kGood;
        f[0] = name;
        const QByteArray t = textPart(f);
        CardInfo info;
        decodeBaseText(reinterpret_cast<const unsigned char *>(t.constData()), 256, info);
        QCOMPARE(info[CardInfo::Name], name);
    }

    void hexAndAddress()
    {
        const unsigned char bytes[] = {0x0a, 0xff, 0x10, 0x00};
        QCOMPARE(hexText(bytes, 4), QStringLiteral("0AFF1000"));
        QByteArray addr(70, '\0');
        const QString text = QStringLiteral("  厦门市思明区");
        for (int i = 0; i < text.size(); ++i) {
            addr[2 * i] = char(text[i].unicode() & 0xFF);
            addr[2 * i + 1] = char(text[i].unicode() >> 8);
        }
        QCOMPARE(newAddressText(reinterpret_cast<const unsigned char *>(addr.constData())),
                 QStringLiteral("厦门市思明区"));
    }

    void rawFileNames_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("file");
        QTest::newRow("digits") << "350102199611240021" << "350102199611240021.id2";
        QTest::newRow("final X") << "35010219961124002X" << "35010219961124002X.id2";
        QTest::newRow("final x") << "35010219961124002x" << "35010219961124002x.id2";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("slash") << "../../etc/passwd" << "";
        QTest::newRow("dots") << ".." << "";
        QTest::newRow("X inside") << "3501X2" << "";
        QTest::newRow("foreigner's number") << "USA310080123456" << "USA310080123456.id2";
        QTest::newRow("foreigner's number, lower case") << "usa310080123456" << "";
        QTest::newRow("letters, short") << "USA3100" << "";
    }
    void rawFileNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, file);
        QCOMPARE(rawFileName(id), file);
    }

    void cardKinds_data()
    {
        QTest::addColumn<QByteArray>("part");
        QTest::addColumn<QString>("type"); // "-": the station does not take this layout apart
        QTest::addColumn<bool>("dataError");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("nation");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("issued");

        QByteArray nulType = textPart(kGood);
        QByteArray blankType = textPart(kGood);
        put(blankType, 248, 1, QStringLiteral(" "));
        QTest::newRow("resident, type NUL") << nulType << "" << false << kGood[0] << kGood[5] << "01" << "" << "" << "";
        QTest::newRow("resident, type blank") << blankType << "" << false << kGood[0] << kGood[5] << "01" << "" << "" << "";

        QTest::newRow("foreigner") << foreignerPart(kForeigner) << "I" << false << kForeigner[4] << kForeigner[2] << "USA"
                                   << kForeigner[0] << "" << "";
        QStringList noChinese = kForeigner;
        noChinese[4].clear();
        QTest::newRow("foreigner without Chinese name") << foreignerPart(noChinese) << "I" << false << "" << kForeigner[2]
                                                        << "USA" << kForeigner[0] << "" << "";
        QStringList unknownCountry = kForeigner;
        unknownCountry[3] = QStringLiteral("ZZX");
        QTest::newRow("foreigner, unknown country code") << foreignerPart(unknownCountry) << "I" << false << kForeigner[4]
                                                         << kForeigner[2] << "ZZX" << kForeigner[0] << "" << "";
        QStringList noNames = noChinese;
        noNames[0].clear();
        QTest::newRow("foreigner without any name") << foreignerPart(noNames) << "I" << true << "" << kForeigner[2] << "USA"
                                                    << "" << "" << "";
        QStringList noCountry = kForeigner;
        noCountry[3].clear();
        QTest::newRow("foreigner without country") << foreignerPart(noCountry) << "I" << true << kForeigner[4]
                                                   << kForeigner[2] << "" << kForeigner[0] << "" << "";

        QTest::newRow("permit") << permitPart(kPermit, "H12345678", "01") << "J" << false << kPermit[0] << kPermit[5] << ""
                                << "" << "H12345678" << "01";
        QStringList permitNoName = kPermit;
        permitNoName[0].clear();
        QTest::newRow("permit, empty Chinese name") << permitPart(permitNoName, "H12345678", "01") << "J" << true << ""
                                                    << kPermit[5] << "" << "" << "H12345678" << "01";
        QTest::newRow("permit without pass number") << permitPart(kPermit, "", "01") << "J" << true << kPermit[0] << kPermit[5]
                                                    << "" << "" << "" << "01";
        // A nationality code where a permit has none is not taken for one.
        QStringList permitWithNation = kPermit;
        permitWithNation[2] = QStringLiteral("01");
        QTest::newRow("permit ignores the nationality field") << permitPart(permitWithNation, "M87654321", "03") << "J" << false
                                                              << kPermit[0] << kPermit[5] << "" << "" << "M87654321" << "03";

        QTest::newRow("newer layout Y") << permitPart(kPermit, "H12345678", "01", QLatin1Char('Y')) << "-" << false << ""
                                        << "" << "" << "" << "" << "";
        QTest::newRow("lower-case i") << foreignerPart(kForeigner, QLatin1Char('i')) << "-" << false << "" << "" << "" << ""
                                      << "" << "";
    }
    void cardKinds()
    {
        QFETCH(QByteArray, part);
        QFETCH(QString, type);
        QFETCH(bool, dataError);
        QFETCH(QString, name);
        QFETCH(QString, number);
        QFETCH(QString, nation);
        QFETCH(QString, english);
        QFETCH(QString, pass);
        QFETCH(QString, issued);

        const QChar c = typeCharacter(bytes(part), 256);
        const std::optional<CardKind> kind = kindOf(c);
        if (type == QLatin1String("-")) {
            QVERIFY(!kind);
            QCOMPARE(QString(c), QString::fromLatin1(part.mid(248, 1)));
            return;
        }
        QCOMPARE(c.isNull() ? QString() : QString(c), type);
        QVERIFY(kind);
        CardInfo info;
        info.englishName = QStringLiteral("earlier card");
        info.passNumber = QStringLiteral("earlier card");
        QCOMPARE(decodeText(bytes(part), 256, *kind, info), dataError);
        QCOMPARE(info.kind, *kind);
        QCOMPARE(info[CardInfo::Name], name);
        QCOMPARE(info[CardInfo::IdNumber], number);
        QCOMPARE(info[CardInfo::Nation], nation);
        QCOMPARE(info.englishName, english);
        QCOMPARE(info.passNumber, pass);
        QCOMPARE(info.issueCount, issued);
    }

    void foreignerDatesAndAuthority()
    {
        CardInfo info;
        QVERIFY(!decodeText(bytes(foreignerPart(kForeigner)), 256, CardKind::Foreigner, info));
        QCOMPARE(info[CardInfo::Sex], QStringLiteral("2"));
        QCOMPARE(info[CardInfo::Birth], QStringLiteral("19880312"));
        QCOMPARE(info[CardInfo::ValidFrom], QStringLiteral("20190805"));
        QCOMPARE(info[CardInfo::ValidTo], QStringLiteral("20290805"));
        QCOMPARE(info[CardInfo::Issuer], QStringLiteral("1100"));
        QCOMPARE(info[CardInfo::Address], QString());
        QCOMPARE(info.cardVersion, QStringLiteral("01"));
    }

    void shortTextHasNoType()
    {
        const QByteArray part = foreignerPart(kForeigner);
        QVERIFY(typeCharacter(bytes(part), 255).isNull());
        QCOMPARE(kindOf(typeCharacter(bytes(part), 0)), std::optional<CardKind>(CardKind::Resident));
    }

    void permitRegions_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("region");
        QTest::newRow("Hong Kong") << "810000" << QStringLiteral("香港特别行政区");
        QTest::newRow("Macao") << "820000" << QStringLiteral("澳门特别行政区");
        QTest::newRow("Taiwan") << "830000" << QStringLiteral("台湾地区");
        QTest::newRow("a province") << "350000" << "";
        QTest::newRow("a Hong Kong district") << "810100" << "";
    }
    void permitRegions()
    {
        QFETCH(QString, code);
        QFETCH(QString, region);
        QCOMPARE(permitRegionName(code), region);
    }

    void countryNames_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("USA") << "USA" << QStringLiteral("美国");
        QTest::newRow("DEU") << "DEU" << QStringLiteral("德国");
        QTest::newRow("JPN") << "JPN" << QStringLiteral("日本");
        QTest::newRow("unknown code shows itself") << "ZZX" << "ZZX";
        QTest::newRow("lower case is not a code") << "usa" << "usa";
        QTest::newRow("empty") << "" << "";
    }
    void countryNames()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QCOMPARE(CountryNames::name(code), name);
        QCOMPARE(CountryNames::contains(code), name != code);
        QVERIFY(CountryNames::count() > 240);
    }

    void validity_data()
    {
        QTest::addColumn<QString>("begin");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("expired");
        QTest::addColumn<bool>("ok");
        // today is 2026-12-16
        QTest::newRow("current") << "2020-01-01" << "2030-01-01" << false << true;
        QTest::newRow("ends today") << "2016-12-16" << "2026-12-16" << false << true;
        QTest::newRow("ended yesterday") << "2016-12-15" << "2026-12-15" << true << true;
        QTest::newRow("starts tomorrow") << "2026-12-17" << "2036-12-17" << true << true;
        QTest::newRow("long-term") << "2010-05-01" << QStringLiteral("长期") << false << true;
        QTest::newRow("long-term future start") << "2027-01-01" << QStringLiteral("长期") << true << true;
        QTest::newRow("start not a date") << "--" << "2030-01-01" << false << false;
        QTest::newRow("end not a date") << "2020-01-01" << "2030-13-01" << false << false;
    }
    void validity()
    {
        QFETCH(QString, begin);
        QFETCH(QString, end);
        QFETCH(bool, expired);
        QFETCH(bool, ok);
        bool parsed = !ok;
        QCOMPARE(isExpired(QDate(2026, 12, 16), begin, end, &parsed), expired);
        QCOMPARE(parsed, ok);
    }
};

QTEST_GUILESS_MAIN(TestCardDecoding)
#include "tst_carddecoding.moc"
