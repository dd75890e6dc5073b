#include "CardDecoding.h"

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

const QStringList kGood = {QStringLiteral("林晓梅"), QStringLiteral("2"), QStringLiteral("01"),
                           QStringLiteral("19961124"), QStringLiteral("福建省福州市鼓楼区东街12号"),
                           QStringLiteral("350102199611240021"), QStringLiteral("福州市公安局鼓楼分局"),
                           QStringLiteral("20150301"), QStringLiteral("20250301")};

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
    }
    void rawFileNames()
    {
        QFETCH(QString, id);
        QFETCH(QString, file);
        QCOMPARE(rawFileName(id), file);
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
