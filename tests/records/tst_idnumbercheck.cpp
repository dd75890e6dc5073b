// ID number check, check messages, region name scrambling and the region join.
#include "IdNumberCheck.h"
#include "RegionName.h"

#include "CardDatabase.h"

#include <QTest>

#include <limits>

namespace {
// A fixed today keeps the range checks off the clock. With 2024-05-20, the "today" row passes and
// the "tomorrow" row fails with code 3.
const QDate kToday(2024, 5, 20);
}

class TestIdNumberCheck : public QObject {
    Q_OBJECT

private:
    RegionTable regions_;

private slots:
    void initTestCase()
    {
        // Loaded once for all region tests; the count of 4580 fails early if the bundled CSV
        // changes.
        regions_ = RegionTable::fromCsv(CardDatabase::bundledRegionsCsv());
        QCOMPARE(regions_.size(), 4580);
    }

    // Expected check characters were worked out independently of this code.
    void checkAndMessage_data()
    {
        // result is either the corrected 18-character number or a one-character code. The rows
        // give 0 for a bad length, 1 for a non-digit outside the birth date, 2 for a bad or
        // non-digit date, and 3 for a date out of range. IDCheckMessage turns the pair into the
        // message.
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");

        const QString wrongCheck = QStringLiteral("----身份证检验码错误");
        const QString badLength = QStringLiteral("----身份证号码格式错");
        const QString badDigit = QStringLiteral("----身份证号码校验码计算出错");
        const QString badDate = QStringLiteral("----身份证号码时间错");
        const QString badRange = QStringLiteral("----身份证号码出生日期有错误");

        QTest::newRow("18 correct") << "110101198506150019" << "110101198506150019" << "";
        QTest::newRow("18 correct 2") << "130102199001010023" << "130102199001010023" << "";
        QTest::newRow("18 wrong check") << "110101198506150018" << "110101198506150019" << wrongCheck;
        QTest::newRow("check X") << "32058319930202001X" << "32058319930202001X" << "";
        // A lower-case x is returned as upper-case X; since result then differs from the input,
        // the message reports a wrong check character.
        QTest::newRow("check x lower") << "32058319930202001x" << "32058319930202001X" << wrongCheck;
        QTest::newRow("check 1") << "320583199302080071" << "320583199302080071" << "";
        QTest::newRow("check 0") << "320583199302050040" << "320583199302050040" << "";
        QTest::newRow("letter as 18th") << "11010119850615001A" << "110101198506150019" << wrongCheck;
        // A 15-character number is widened by putting 19 before the year and adding the computed
        // check character. A 17-character one gets the check character added. Either way the
        // result differs from the input, so even a valid short number gets the wrong-check
        // message.
        QTest::newRow("15 widened") << "110101850615001" << "110101198506150019" << wrongCheck;
        QTest::newRow("17 completed") << "11010119850615001" << "110101198506150019" << wrongCheck;
        QTest::newRow("empty") << "" << "0" << badLength;
        QTest::newRow("length 14") << "11010119850615" << "0" << badLength;
        QTest::newRow("length 16") << "1101011985061500" << "0" << badLength;
        QTest::newRow("length 19") << "1101011985061500190" << "0" << badLength;
        QTest::newRow("30 February") << "110101198502300011" << "2" << badDate;
        QTest::newRow("month 13") << "110101198513010011" << "2" << badDate;
        // 1900 is divisible by 100 but not by 400, so it has no 29 February; 2000 does.
        QTest::newRow("29 Feb 1900") << "110101190002290011" << "2" << badDate;
        QTest::newRow("29 Feb 2000") << "130181200002290013" << "130181200002290013" << "";
        // 000229 widens to 1900-02-29, which does not exist, so code 2 comes before any range
        // check.
        QTest::newRow("15 with 29 Feb 1900") << "110101000229001" << "2" << badDate;
        // 1900-01-01 is rejected while 1900-01-02 passes, so the earliest date accepted is the day
        // after 1900-01-01.
        QTest::newRow("1900-01-01") << "110101190001010011" << "3" << badRange;
        QTest::newRow("15 with 1900-01-01") << "110101000101001" << "3" << badRange;
        QTest::newRow("1900-01-02") << "110229190001020046" << "110229190001020046" << "";
        QTest::newRow("today") << "130181202405200050" << "130181202405200050" << "";
        QTest::newRow("tomorrow") << "110105202405210064" << "3" << badRange;
        QTest::newRow("letter in 1-6") << "1A0101198506150019" << "1" << badDigit;
        QTest::newRow("letter in 3-6") << "1101A1198506150019" << "1" << badDigit;
        // The letter sits in the year, so the date check reports it (2), while letters at 15 to 17
        // give the digit code 1.
        QTest::newRow("letter at 7") << "110101A98506150019" << "2" << badDate;
        QTest::newRow("letter at 14") << "1101011985061A0019" << "2" << badDate;
        QTest::newRow("letter at 15") << "11010119850615A019" << "1" << badDigit;
        QTest::newRow("letter at 16") << "110101198506150A19" << "1" << badDigit;
        QTest::newRow("letter at 17 of 18") << "1101011985061500A9" << "1" << badDigit;
        QTest::newRow("blank in date") << "110101 98506150019" << "2" << badDate;
    }

    void checkAndMessage()
    {
        QFETCH(QString, number);
        QFETCH(QString, result);
        QFETCH(QString, message);
        QCOMPARE(CheckIDNumber(number, kToday), result);
        QCOMPARE(IDCheckMessage(number, result), message);
    }

    void messageTable_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");
        // A 15-character result equal to the number gives no message, and a differing one gives
        // the wrong-check message. A 14-character result is read as a code even when it equals the
        // number; unknown codes and an empty result give the general error.
        QTest::newRow("15-char result equal") << "110101850615001" << "110101850615001" << "";
        QTest::newRow("15-char result differs")
            << "110101850615001" << "110101850615002" << "----身份证检验码错误";
        QTest::newRow("14-char result is a code")
            << "11010185061500" << "11010185061500" << "----身份证号码有错误!";
        QTest::newRow("unknown code") << "1" << "9" << "----身份证号码有错误!";
        QTest::newRow("empty result") << "1" << "" << "----身份证号码有错误!";
    }

    void messageTable()
    {
        QFETCH(QString, number);
        QFETCH(QString, result);
        QFETCH(QString, message);
        QCOMPARE(IDCheckMessage(number, result), message);
    }

    void todayIsInjected()
    {
        // Born 2024-05-21: in the future on the 20th, fine on the 21st.
        QCOMPARE(CheckIDNumber(QStringLiteral("11010520240521006X"), QDate(2024, 5, 20)),
                 QStringLiteral("3"));
        QCOMPARE(CheckIDNumber(QStringLiteral("11010520240521006X"), QDate(2024, 5, 21)),
                 QStringLiteral("110105202405210064"));
    }

    void selfTest()
    {
        QCOMPARE(IDNumberSelfTest(kToday), QStringLiteral("130102199001010023"));
        // The self-test's number is born 1990-01-01, which lies after 1989-01-01, so it yields
        // code 3 with "Error" appended.
        QCOMPARE(IDNumberSelfTest(QDate(1989, 1, 1)), QStringLiteral("3Error"));
    }

    // Stored forms and keys were worked out independently of this code.
    void scrambling_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("key");
        QTest::newRow("province") << "110000" << "北京市" << "CACAC5D2B1AB" << 123;
        QTest::newRow("county") << "110101" << "东城区" << "849981F5F5CA" << 50;
        QTest::newRow("county-level city") << "130181" << "辛集市" << "ECFD8093F6EC" << 60;
    }

    void scrambling()
    {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(QString, stored);
        QFETCH(int, key);
        // RegionKey depends only on the numeric code. ScrambleRegionName and DecodeRegionName must
        // round-trip under that key.
        QCOMPARE(RegionKey(code.toLongLong()), key);
        QCOMPARE(ScrambleRegionName(code, name), stored);
        QCOMPARE(DecodeRegionName(code, stored), name);
        // Blanks and control characters around the stored text, a trailing odd character.
        QCOMPARE(DecodeRegionName(code, QStringLiteral(" \t") + stored + QStringLiteral("\r\n")), name);
        // One odd trailing character is ignored when decoding.
        QCOMPARE(DecodeRegionName(code, stored + QStringLiteral("F")), name);
        // Another row's key does not give the name back.
        QVERIFY(DecodeRegionName(QStringLiteral("120000"), stored) != name);
    }

    void keysAreSevenBitAndNeverZero()
    {
        // Every seventh code across the six-digit range is sampled; each key must lie in 1 to 127.
        for (qint64 code = 0; code <= 999999; code += 7) {
            const int k = RegionKey(code);
            QVERIFY2(k >= 1 && k <= 127, qPrintable(QString::number(code)));
        }
    }

    // A code read from a stored file can be any number: its key is still its residue's.
    void longCodesKeyByTheirResidue_data()
    {
        QTest::addColumn<qint64>("code");
        QTest::newRow("18 digits") << Q_INT64_C(444444444444444444);
        QTest::newRow("largest") << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min();
        QTest::newRow("negative") << Q_INT64_C(-987654321987);
    }

    void longCodesKeyByTheirResidue()
    {
        QFETCH(qint64, code);
        // C++ % keeps the sign of the dividend, so adding 127 and taking % again brings any
        // remainder into 0 to 126. For example, -5 % 127 is -5, plus 127 is 122, and % 127 is 122.
        // No negation is involved, so the smallest qint64 does not overflow.
        const qint64 residue = ((code % 127) + 127) % 127;
        QCOMPARE(RegionKey(code), RegionKey(residue));
        QVERIFY(RegionKey(code) >= 1 && RegionKey(code) <= 127);
    }

    void regionText_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("text");
        // The text joins province, prefecture and county names from the six-digit code. Missing
        // levels are dropped from the bottom up, and no province gives an empty text.
        QTest::newRow("province+prefecture+county") << "130102199001010023" << "河北省石家庄市长安区";
        // Here a county part of 81 is shown without its prefecture's name.
        QTest::newRow("county-level city 81") << "130181200002290013" << "河北省辛集市";
        // For a municipality the placeholder prefecture name is left out, unless the code is the
        // prefecture code itself, as in the 110100 row.
        QTest::newRow("municipality 市辖区") << "110101198506150019" << "北京市东城区";
        QTest::newRow("municipality 县") << "110229190001020046" << "北京市延庆县";
        QTest::newRow("county 市辖区 under a real prefecture") << "130101199001010011" << "河北省石家庄市市辖区";
        QTest::newRow("prefecture only") << "130100199001010011" << "河北省石家庄市";
        QTest::newRow("placeholder equals county") << "110100199001010011" << "北京市市辖区";
        QTest::newRow("province only") << "110000199001010011" << "北京市";
        QTest::newRow("missing county") << "130177199001010011" << "河北省石家庄市";
        QTest::newRow("missing prefecture") << "139901199001010011" << "河北省";
        QTest::newRow("missing province") << "990101199001010011" << "";
        QTest::newRow("prefecture part 00") << "110001199001010011" << "北京市";
        QTest::newRow("15 characters") << "110101850615001" << "北京市东城区";
        // Six digits are enough for the join; five, or a non-digit in the first six, give an empty
        // text.
        QTest::newRow("six characters") << "110101" << "北京市东城区";
        QTest::newRow("five characters") << "11010" << "";
        QTest::newRow("non-digit at 3") << "11A101198506150019" << "";
        QTest::newRow("non-digit at 6") << "11010A198506150019" << "";
        QTest::newRow("non-digit at 1") << "A10101198506150019" << "";
    }

    void regionText()
    {
        QFETCH(QString, number);
        QFETCH(QString, text);
        QCOMPARE(ComposeRegionText(number, regions_), text);
    }

    void shownText_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("show");
        QTest::addColumn<QString>("text");
        // show is false only for the empty number. The text is the region text followed by the
        // message; for codes 0 and 1 the message stands alone, while a date error still shows the
        // region.
        QTest::newRow("empty shows nothing") << "" << false << "";
        QTest::newRow("correct") << "110101198506150019" << true << "北京市东城区";
        QTest::newRow("wrong check") << "110101198506150018" << true << "北京市东城区----身份证检验码错误";
        QTest::newRow("short: message alone") << "1101" << true << "----身份证号码格式错";
        QTest::newRow("letters in 3-6: message alone")
            << "11ABCD198506150019" << true << "----身份证号码校验码计算出错";
        QTest::newRow("bad date") << "130102199002300023" << true << "河北省石家庄市长安区----身份证号码时间错";
    }

    void shownText()
    {
        QFETCH(QString, number);
        QFETCH(bool, show);
        QFETCH(QString, text);
        // The view runs the check against the same kToday, so its messages match checkAndMessage.
        const IDNumberCheckView view = ShowIDNumberCheck(number, regions_, kToday);
        QCOMPARE(view.show, show);
        QCOMPARE(view.text, text);
    }
};

QTEST_GUILESS_MAIN(TestIdNumberCheck)
#include "tst_idnumbercheck.moc"
