// The reading cycle of the main window against a scripted reader library: ticks are run
// one by one, the clock and the message boxes are the test's.
#include "FakeLibrary.h"

#include "CardDatabase.h"
#include "ImageBox.h"
#include "MessageBox.h"
#include "ReaderConnection.h"
#include "SampleCards.h"
#include "MainWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

const QDate kToday(2026, 12, 16);

// A card's text part with the given fields, UCS-2 little-endian padded with spaces.
QByteArray cardText(const QString &name, const QString &id, const QString &from = QStringLiteral("20200101"),
                    const QString &to = QStringLiteral("20400101"))
{
    QByteArray t(256, '\0');
    auto put = [&](int offset, int units, const QString &v) {
        for (int i = 0; i < units; ++i) {
            const char16_t c = i < v.size() ? v.at(i).unicode() : u' ';
            t[offset + 2 * i] = char(c & 0xFF);
            t[offset + 2 * i + 1] = char(c >> 8);
        }
    };
    put(0, 15, name);
    put(30, 1, QStringLiteral("1"));
    put(32, 2, QStringLiteral("01"));
    put(36, 8, QStringLiteral("19900101"));
    put(52, 35, QStringLiteral("北京市东城区测试路1号"));
    put(122, 18, id);
    put(158, 15, QStringLiteral("北京市公安局东城分局"));
    put(188, 8, from);
    put(204, 8, to);
    return t;
}

} // namespace

class TestReadingCycle : public QObject {
    Q_OBJECT

    QTemporaryDir app;
    QByteArray photo; // a decodable photo part
    FakeLibrary *lib = nullptr;
    std::unique_ptr<MainWindow> form;
    QStringList boxes;
    QDateTime clock;

    void start(const QByteArray &ini = {}, const QString &ports = QStringLiteral("1001=open:144,144"))
    {
        if (!ini.isEmpty()) {
            QFile f(QDir(app.path()).filePath(QStringLiteral("FillInfo.ini")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        auto library = std::make_unique<FakeLibrary>();
        lib = library.get();
        lib->configure(ports);
        lib->photo = photo;
        form = std::make_unique<MainWindow>(app.path(), std::move(library));
        form->setClock([this] { return clock; });
        form->Timer1->stop();
        QVERIFY(form->reader().state().ReaderConnected);
    }

    void tick() { form->Timer1Timer(); }

    int stored(const QString &sql, const QString &id)
    {
        QSqlQuery q(form->database()->database());
        q.prepare(sql);
        q.addBindValue(id);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(app.isValid());
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(app.path()).filePath(f)));
        QTemporaryDir cards;
        QString error;
        QCOMPARE(makeSampleCards(cards.path(), 1, &error, kToday), 1);
        const QStringList files = QDir(cards.path()).entryList({QStringLiteral("*.id2")}, QDir::Files);
        QFile f(QDir(cards.path()).filePath(files.value(0)));
        QVERIFY(f.open(QIODevice::ReadOnly));
        photo = f.readAll().mid(256, 1024);
        QCOMPARE(photo.size(), 1024);
    }

    void init()
    {
        boxes.clear();
        clock = QDateTime(kToday, QTime(10, 0));
        MsgBox::setHandler([this](const QString &t, const QString &, int) {
            boxes << t;
            return int(MsgBox::IdOk);
        });
    }

    void cleanup()
    {
        form.reset();
        MsgBox::setHandler({});
        QFile::remove(QDir(app.path()).filePath(QStringLiteral("FillInfo.ini")));
    }

    // A card read and its post-read tick: the fields are checked and stored as read even
    // when the clear delay has already run out.
    void autoClearWaitsForThePostReadSteps_data()
    {
        QTest::addColumn<int>("clearSeconds");
        QTest::newRow("delay 0") << 0;
        QTest::newRow("negative delay") << -2;
    }
    void autoClearWaitsForThePostReadSteps()
    {
        QFETCH(int, clearSeconds);
        start("[AutoClear]\r\nbAutoClear=1\r\nnAutoClearTime=15\r\n");
        form->cycle.ClearSeconds = clearSeconds; // as the settings dialog leaves it
        const QString id = QStringLiteral("11010119900101001X");
        lib->text = cardText(QStringLiteral("张测试"), id, QStringLiteral("20300101"), QStringLiteral("20400101"));
        lib->findCode = 159;
        tick();
        QCOMPARE(form->txtCard->text(), QStringLiteral("读卡成功！请放下一张！"));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));
        QVERIFY(form->cycle.AutoClearArmed);

        lib->findCode = 128;
        clock = clock.addMSecs(20);
        tick(); // post-read: validity and storing
        QCOMPARE(form->txtCard->text(), QStringLiteral("身份证已过期！"));
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ? AND Name = '张测试'"), id), 1);
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum <> ?"), id), 0);

        clock = clock.addMSecs(300);
        tick(); // the clear follows
        QVERIFY(form->esID->text().isEmpty());
        QVERIFY(!form->Image1->hasPicture());
    }

    // Without a notification area nothing could bring a hidden window back.
    void autoHideWithoutTrayMinimises()
    {
        start("[AutoHide]\r\nbAutoHide=1\r\nnAutoHideTime=5\r\n");
        if (form->TrayAvailable)
            QSKIP("this desktop has a notification area");
        lib->text = cardText(QStringLiteral("张测试"), QStringLiteral("11010119900101001X"));
        lib->findCode = 159;
        tick();
        QVERIFY(form->isVisible());
        QVERIFY(form->cycle.AutoHideArmed);
        lib->findCode = 128;
        clock = clock.addSecs(6);
        tick();
        QVERIFY(!form->cycle.AutoHideArmed);
        QVERIFY(form->isVisible());
        QVERIFY(form->isMinimized());
    }

    // Reader faults end reading after 15 polls in a row on USB, 3 on a serial port; after
    // the operator connects again the count starts afresh.
    void readerFaultsCountedPerConnection_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("limit");
        QTest::newRow("USB") << 1001 << 15;
        QTest::newRow("serial") << 5 << 3;
    }
    void readerFaultsCountedPerConnection()
    {
        QFETCH(int, port);
        QFETCH(int, limit);
        start({}, QStringLiteral("%1=open:144,144").arg(port));
        QCOMPARE(form->reader().state().ReaderPort, port);
        const QString lost = QStringLiteral("警告！二代身份证验证机具断开连接或者出现故障，请检查！");
        for (int round = 0; round < 2; ++round) {
            lib->findCode = 2; // port failure, and the security module answers neither call
            for (int i = 1; i < limit; ++i) {
                tick();
                QVERIFY2(form->txtCard->text() != lost, qPrintable(QStringLiteral("round %1, poll %2").arg(round).arg(i)));
                QVERIFY(form->Timer1->isActive());
            }
            tick();
            QCOMPARE(form->txtCard->text(), lost);
            QCOMPARE(form->SpeedButton1->text(), QStringLiteral("建立连接"));
            QVERIFY(!form->Timer1->isActive());

            // the reader is back: the operator connects again
            lib->samCodes[port] = {144, 144};
            lib->findCode = 128;
            form->SpeedButton1Click();
            QCOMPARE(form->SpeedButton1->text(), QStringLiteral("停止读卡"));
            QVERIFY(form->Timer1->isActive());
            form->Timer1->stop();
        }
    }
};

QTEST_MAIN(TestReadingCycle)
#include "tst_reading_cycle.moc"
