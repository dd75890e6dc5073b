#include "Cp936.h"

#include <QtTest>

class TestCp936 : public QObject {
    Q_OBJECT
private slots:
    void userDefinedAreas_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("unicode");
        QTest::newRow("AAA1 first") << QByteArray("\xAA\xA1") << 0xE000;
        QTest::newRow("AFFE last of first area") << QByteArray("\xAF\xFE") << 0xE233;
        QTest::newRow("F8A1") << QByteArray("\xF8\xA1") << 0xE234;
        QTest::newRow("F8DC nationality 60") << QByteArray("\xF8\xDC") << 0xE26F;
        QTest::newRow("FEFE") << QByteArray("\xFE\xFE") << 0xE4C5;
        QTest::newRow("A140") << QByteArray("\xA1\x40") << 0xE4C6;
        QTest::newRow("A180 after the 7F gap") << QByteArray("\xA1\x80") << 0xE4C6 + 0x3F;
        QTest::newRow("A7A0 last") << QByteArray("\xA7\xA0") << 0xE765;
    }
    void userDefinedAreas()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, unicode);
        const QString text{QChar(char16_t(unicode))};
        QCOMPARE(Cp936::decode(bytes), text);
        QCOMPARE(Cp936::encode(text), bytes);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("FillInfo.ini [Program] AutoFill=1");
        QTest::newRow("chinese") << QStringLiteral("泽文第二代居民身份证验证软件");
        QTest::newRow("mixed with 60") << (QString(QChar(0xE26F)) + QStringLiteral("家人 abc"));
        QTest::newRow("empty") << QString();
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        QCOMPARE(Cp936::decode(Cp936::encode(text)), text);
    }

    void unmappableAndBroken()
    {
        // Characters outside the code page become '?'; a surrogate pair is one character.
        QCOMPARE(Cp936::encode(QStringLiteral("a😀b")), QByteArray("a?b"));
        QCOMPARE(Cp936::encode(QString(QChar(0xE800))), QByteArray("?"));
        // A lead byte without its trail byte, and 0x80/0xFF, are not text.
        QCOMPARE(Cp936::decode(QByteArray("a\xB0")), QStringLiteral("a") + QChar(0xFFFD));
        QCOMPARE(Cp936::decode(QByteArray("\x80")), QString(QChar(0xFFFD)));
    }

    void cardText_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("space padded") << QStringLiteral("张三          ") << QStringLiteral("张三");
        QTest::newRow("NUL padded") << (QStringLiteral("李四") + QString(13, QChar(0))) << QStringLiteral("李四");
        QTest::newRow("leading controls") << QStringLiteral("\t\r 王五") << QStringLiteral("王五");
        QTest::newRow("inner space kept") << QStringLiteral("A B") << QStringLiteral("A B");
        QTest::newRow("all spaces") << QStringLiteral("        ") << QString();
    }
    void cardText()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QByteArray ucs2;
        for (QChar c : field)
            ucs2.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        QCOMPARE(Cp936::fromCardUcs2(ucs2.constData(), int(field.size())), text);
    }
};

QTEST_GUILESS_MAIN(TestCp936)
#include "tst_cp936.moc"
