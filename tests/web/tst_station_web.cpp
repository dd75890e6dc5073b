// The station hands each read to the web service once the steps after it are done, and the
// service follows the settings file.
#include "ReaderLibrary.h"
#include "ReadingCycle.h"
#include "SampleCards.h"
#include "StartupSearch.h"
#include "Station.h"
#include "WebBridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QWebSocket>
#include <QtTest>

#include <cstring>

namespace {

const QString kOrigin = QStringLiteral("http://127.0.0.1:8000");

// A reader that has a card on it whenever asked.
class CardOnReader final : public ReaderLibrary {
public:
    QByteArray card;

    int OpenPort(int) override { return 144; }
    int ClosePort(int) override { return 144; }
    int GetSAMStatus(int, int) override { return 144; }
    int ResetSAM(int, int) override { return 144; }
    // 159 a card was found, 128 none.
    int StartFindIDCard(int, unsigned char *, int) override { return card.isEmpty() ? 128 : 159; }
    int SelectIDCard(int, unsigned char *, int) override { return 144; }
    int ReadBaseMsg(int, unsigned char *text, unsigned int *textLen, unsigned char *photo,
                    unsigned int *photoLen, int) override
    {
        if (card.size() < 1280)
            return 65;
        std::memcpy(text, card.constData(), 256);
        std::memcpy(photo, card.constData() + 256, 1024);
        *textLen = 256;
        *photoLen = 1024;
        return 144;
    }
    int ReadNewAppMsg(int, unsigned char *, unsigned int *, int) override { return 145; }
    int ReadMngInfo(int, unsigned char *, int) override { return 144; }
    int GetCOMBaud(int, unsigned int *baud) override
    {
        *baud = 115200;
        return 144;
    }
    int SetCOMBaud(int, unsigned int, unsigned int) override { return 144; }
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void writeSettings(const QString &dir, const QByteArray &content)
{
    QFile ini(QDir(dir).filePath(QStringLiteral("FillInfo.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write(content);
}

} // namespace

class TestStationWeb : public QObject {
    Q_OBJECT

private:
    QTemporaryDir *m_dir = nullptr;
    std::unique_ptr<Station> m_station;
    CardOnReader *m_reader = nullptr;
    QByteArray m_card;
    QString m_id;
    quint16 m_port = 0;
    QList<QJsonObject> m_received;
    std::unique_ptr<QWebSocket> m_page;

    bool connectPage()
    {
        m_page = std::make_unique<QWebSocket>(kOrigin);
        connect(m_page.get(), &QWebSocket::textMessageReceived, this,
                [this](const QString &t) { m_received.append(QJsonDocument::fromJson(t.toUtf8()).object()); });
        m_page->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
        return QTest::qWaitFor([this] { return m_station->webBridge().pageCount() == 1; }, 10000);
    }

private slots:
    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        for (const char *f : {"libWltRS.so", "zvid.mdb"})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + QLatin1String(f), m_dir->filePath(QLatin1String(f))));
        const QString cards = m_dir->filePath(QStringLiteral("cards"));
        QDir().mkpath(cards);
        QString error;
        QVERIFY(makeSampleCards(cards, 1, &error) == 1);
        const QString name = QDir(cards).entryList({QStringLiteral("001-*.id2")}).value(0);
        m_id = name.mid(4, 18);
        QFile f(QDir(cards).filePath(name));
        QVERIFY(f.open(QIODevice::ReadOnly));
        m_card = f.readAll();
        auto library = std::make_unique<CardOnReader>(); // nothing on it yet
        m_reader = library.get();
        m_port = freePort();
        writeSettings(m_dir->path(),
                      QStringLiteral("[WebBridge]\nEnabled=1\nPort=%1\nOrigins=%2\n").arg(m_port).arg(kOrigin).toLatin1());
        m_station = std::make_unique<Station>(m_dir->path(), std::move(library));
        QVERIFY(m_station->openDatabase());
        m_station->loadProfile();
        QVERIFY(m_station->webBridge().isListening());
        QCOMPARE(m_station->webBridge().port(), m_port);
        QVERIFY(runStartupSearch(m_station->cycle()));
        QVERIFY(m_station->reader().isConnected());
        // The tests tick the cycle themselves.
        m_station->cycle().timer().stop();
        m_received.clear();
    }
    void cleanup()
    {
        m_page.reset();
        m_station.reset();
        delete m_dir;
    }

    // The read reaches the page after the post-read steps, once, with the stored card's fields.
    void readSentAfterItsSteps()
    {
        QVERIFY(connectPage());
        ReadingCycle &cycle = m_station->cycle();
        m_reader->card = m_card;
        cycle.tick(); // the read
        cycle.timer().stop();
        QTest::qWait(200);
        QVERIFY(m_received.isEmpty());
        cycle.tick(); // the steps after it
        cycle.timer().stop();
        QTRY_COMPARE(m_received.size(), 1);
        const QJsonObject card = m_received[0].value(QStringLiteral("card")).toObject();
        QCOMPARE(m_received[0].value(QStringLiteral("type")).toString(), QStringLiteral("card"));
        QCOMPARE(card.value(QStringLiteral("idNumber")).toString(), m_id);
        QCOMPARE(card.value(QStringLiteral("birthDate")).toString(), m_id.mid(6, 4) + u'-' + m_id.mid(10, 2) + u'-' + m_id.mid(12, 2));
        QCOMPARE(card.value(QStringLiteral("idCheck")).toObject().value(QStringLiteral("code")).toString(), QStringLiteral("ok"));
        QVERIFY(!card.value(QStringLiteral("region")).toString().isEmpty());
        const QByteArray photo = QByteArray::fromBase64(card.value(QStringLiteral("photo")).toString().toLatin1());
        QVERIFY(photo.startsWith("\xFF\xD8\xFF"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d)$"))
                    .match(card.value(QStringLiteral("readAt")).toString()).hasMatch(),
                 qPrintable(card.value(QStringLiteral("readAt")).toString()));
        QTest::qWait(200);
        QCOMPARE(m_received.size(), 1);
        QVERIFY(m_station->webBridge().lastCard().has_value());
    }

    // The automatic clear forgets the last card; a page asking for it then gets none.
    void lastCardForgottenByAutomaticClear()
    {
        ReadingCycle &cycle = m_station->cycle();
        m_station->profile().bAutoClear = true;
        cycle.setClearSeconds(2);
        QDateTime now = QDateTime::currentDateTime();
        cycle.setClock([&now] { return now; });
        m_reader->card = m_card;
        cycle.tick();
        cycle.tick();
        cycle.timer().stop();
        QTRY_VERIFY(m_station->webBridge().lastCard().has_value());
        m_reader->card.clear(); // nothing more to read: the card was taken away
        now = now.addSecs(2);
        cycle.tick(); // not yet more than the delay
        cycle.timer().stop();
        QVERIFY(m_station->webBridge().lastCard().has_value());
        now = now.addSecs(1);
        cycle.tick();
        cycle.timer().stop();
        QVERIFY(!m_station->webBridge().lastCard().has_value());
    }

    // The settings file switches the service, moves it and changes who may connect.
    void followsTheSettings()
    {
        QVERIFY(connectPage());
        writeSettings(m_dir->path(), QStringLiteral("[WebBridge]\nEnabled=1\nPort=%1\nOrigins=http://other.example\n")
                                         .arg(m_port).toLatin1());
        QVERIFY(m_station->applyWebBridgeSettings());
        QTRY_COMPARE(m_page->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(m_station->webBridge().port(), m_port);

        const quint16 other = freePort();
        writeSettings(m_dir->path(), QStringLiteral("[WebBridge]\nEnabled=1\nPort=%1\n").arg(other).toLatin1());
        QVERIFY(m_station->applyWebBridgeSettings());
        QCOMPARE(m_station->webBridge().port(), other);

        writeSettings(m_dir->path(), QByteArray());
        QVERIFY(m_station->applyWebBridgeSettings());
        QVERIFY(!m_station->webBridge().isListening());

        // A port already taken is reported.
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        writeSettings(m_dir->path(), QStringLiteral("[WebBridge]\nEnabled=1\nPort=%1\n").arg(taken.serverPort()).toLatin1());
        QSignalSpy failed(m_station.get(), &Station::webBridgeFailed);
        QVERIFY(!m_station->applyWebBridgeSettings());
        QCOMPARE(failed.count(), 1);
        QVERIFY(!m_station->webBridge().isListening());
    }

    // A page of another origin is told to the station once.
    void refusalTold()
    {
        QSignalSpy refused(m_station.get(), &Station::webPageRefused);
        for (int i = 0; i < 2; ++i) {
            QWebSocket page(QStringLiteral("http://evil.example"));
            page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
            QTRY_VERIFY(refused.count() >= 1);
            QTest::qWait(100);
        }
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused[0][0].toString(), QStringLiteral("http://evil.example"));
    }
};

QTEST_GUILESS_MAIN(TestStationWeb)
#include "tst_station_web.moc"
