// The station hands each read to the web service once the steps after it are done, and the
// service follows the settings file.
#include "CardDatabase.h"
#include "ReaderLibrary.h"
#include "ReadingCycle.h"
#include "SampleCards.h"
#include "StartupSearch.h"
#include "Station.h"
#include "WebBridge.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QTcpServer>
#include <QWebSocket>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Descriptors this process has open.
int openDescriptors()
{
    DIR *dir = ::opendir("/proc/self/fd");
    if (!dir)
        return -1;
    int count = 0;
    while (::readdir(dir))
        ++count;
    ::closedir(dir);
    return count - 3; // ".", ".." and the directory's own
}

// True when this process cannot open one more descriptor.
bool noDescriptorLeft()
{
    const int fd = ::dup(STDERR_FILENO);
    if (fd < 0)
        return errno == EMFILE;
    ::close(fd);
    return false;
}

// A child process's flood of connections to `port` that never send a byte: `connections` at
// once, each opened again when the service closes it, at most `mostConnects` in all. It begins
// on a byte from `control` and ends when `control` is closed; it writes a byte to `report` once
// each of the first connections was taken or closed. Plain system calls only: it runs in a copy
// of a process with threads.
int flood(quint16 port, int control, int report)
{
    constexpr int connections = 300;
    constexpr int mostConnects = 3000;
    char go = 0;
    if (::read(control, &go, 1) != 1)
        return 1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static pollfd fds[connections + 1];
    static bool answered[connections];
    int connects = 0;
    const auto open = [&](int i) {
        fds[i] = {-1, 0, 0};
        if (connects >= mostConnects)
            return;
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s < 0)
            return;
        ++connects;
        ::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        fds[i] = {s, POLLOUT | POLLIN, 0};
    };
    for (int i = 0; i < connections; ++i)
        open(i);
    fds[connections] = {control, POLLIN, 0};
    bool told = false;
    for (;;) {
        if (::poll(fds, connections + 1, 1000) < 0 && errno != EINTR)
            return 2;
        if (fds[connections].revents)
            return 0;
        int settled = 0;
        for (int i = 0; i < connections; ++i) {
            const short events = fds[i].revents;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                // Closed by the service, or refused: another in its place.
                ::close(fds[i].fd);
                answered[i] = true;
                open(i);
            } else if (events & POLLOUT) {
                answered[i] = true;
                fds[i].events = POLLIN;
            }
            settled += answered[i];
        }
        if (!told && settled == connections) {
            told = ::write(report, "c", 1) == 1;
        }
    }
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
    bool m_pageClosed = false;

    // The page's request for the last card; its answer's card, null for none.
    QJsonValue askLastCard()
    {
        const qsizetype before = m_received.size();
        m_page->sendTextMessage(QStringLiteral(R"({"type":"lastCard"})"));
        if (!QTest::qWaitFor([&] { return m_received.size() > before; }, 10000))
            return QStringLiteral("no answer");
        return m_received.last().value(QStringLiteral("card"));
    }

    // The page asks for the service's status and waits for the answer: whatever the service
    // sent the page before it has arrived by then. The types received, the answer's last.
    QStringList typesAfterAStatus()
    {
        m_page->sendTextMessage(QStringLiteral(R"({"type":"status","id":"probe"})"));
        const auto answered = [this] {
            return !m_received.isEmpty() && m_received.last().value(QStringLiteral("id")).toString() == QLatin1String("probe");
        };
        if (!QTest::qWaitFor(answered, 10000))
            return {QStringLiteral("no answer")};
        QStringList types;
        for (const QJsonObject &m : std::as_const(m_received))
            types << m.value(QStringLiteral("type")).toString();
        return types;
    }

    // A page of the allowed origin; false when it was closed or did not connect in time.
    bool connectPage()
    {
        m_page = std::make_unique<QWebSocket>(kOrigin);
        m_pageClosed = false;
        connect(m_page.get(), &QWebSocket::textMessageReceived, this,
                [this](const QString &t) { m_received.append(QJsonDocument::fromJson(t.toUtf8()).object()); });
        connect(m_page.get(), &QWebSocket::disconnected, this, [this] { m_pageClosed = true; });
        m_page->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
        return QTest::qWaitFor([this] {
            return m_pageClosed
                || (m_station->webBridge().pageCount() == 1 && m_page->state() == QAbstractSocket::ConnectedState);
        }, 10000) && !m_pageClosed;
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
        QCOMPARE(typesAfterAStatus(), QStringList{QStringLiteral("status")});
        m_received.clear();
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
        QCOMPARE(typesAfterAStatus(), (QStringList{QStringLiteral("card"), QStringLiteral("status")}));
        QVERIFY(m_station->webBridge().lastCard().has_value());
    }

    // A card whose data keep it from fill and storing (an empty field, an unusable nationality)
    // is not sent either. One whose ID number fails its check (a date that cannot be, a wrong
    // check character, as the region line shows) is filled and stored as read, and sent with
    // its idCheck telling the fault.
    void cardWithDataErrors_data()
    {
        QTest::addColumn<QString>("source"); // a faulty sample card of this name, or "date"
        QTest::addColumn<QString>("idCheck"); // empty: the card is neither stored nor sent
        QTest::newRow("empty name") << "bad-empty-name-" << QString();
        QTest::newRow("nationality 00") << "bad-nation-00-" << QString();
        QTest::newRow("wrong check character") << "bad-check-" << "checkDigit";
        QTest::newRow("no such birth date") << "date" << "badDate";
    }
    void cardWithDataErrors()
    {
        QFETCH(QString, source);
        QFETCH(QString, idCheck);
        const bool sent = !idCheck.isEmpty();
        QByteArray data;
        QString id;
        if (source == QLatin1String("date")) {
            const QString first17 = QStringLiteral("11010119900230001"); // 30 February
            id = first17 + idNumberCheckCharacter(first17);
            data = residentCardText(QStringLiteral("张测试"), id) + m_card.mid(256);
        } else {
            const QDir deck(m_dir->filePath(QStringLiteral("deck")));
            QString error;
            QCOMPARE(makeSampleCards(deck.path(), 4, &error), 4);
            const QString name = deck.entryList({source + QStringLiteral("*.id2")}).value(0);
            QVERIFY(!name.isEmpty());
            id = QFileInfo(name).completeBaseName().mid(source.size());
            QFile f(deck.filePath(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            data = f.readAll();
        }
        QVERIFY(connectPage());
        ReadingCycle &cycle = m_station->cycle();
        m_reader->card = data;
        cycle.tick(); // the read
        cycle.tick(); // the steps after it
        m_reader->card.clear(); // taken away; the cycle polls on
        QVERIFY(cycle.timer().isActive());
        QSignalSpy polls(&cycle.timer(), &QTimer::timeout);
        QVERIFY(QTest::qWaitFor([&] { return polls.count() >= 3; }, 20000));
        cycle.timer().stop();
        const QJsonValue last = askLastCard();
        const auto cards = std::count_if(m_received.cbegin(), m_received.cend(), [](const QJsonObject &o) {
            return o.value(QStringLiteral("type")) == QStringLiteral("card");
        });
        QSqlQuery q(m_station->database()->database());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?"));
        q.addBindValue(id);
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toInt(), sent ? 1 : 0);
        if (!sent) {
            QCOMPARE(cards, 0);
            QVERIFY(last.isNull());
            return;
        }
        QCOMPARE(cards, 1);
        const QJsonObject card = last.toObject();
        QCOMPARE(card.value(QStringLiteral("idNumber")).toString(), id);
        QCOMPARE(card.value(QStringLiteral("idCheck")).toObject().value(QStringLiteral("code")).toString(), idCheck);
        QVERIFY(!card.value(QStringLiteral("idCheck")).toObject().value(QStringLiteral("message")).toString().isEmpty());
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

    // Without the automatic clear, the last card is forgotten after [WebBridge] ForgetAfter seconds.
    void lastCardForgottenAfterItsTime()
    {
        writeSettings(m_dir->path(), QStringLiteral("[WebBridge]\nEnabled=1\nPort=%1\nOrigins=%2\nForgetAfter=1\n")
                                         .arg(m_port).arg(kOrigin).toLatin1());
        QVERIFY(m_station->applyWebBridgeSettings());
        QVERIFY(!m_station->profile().bAutoClear);
        QVERIFY(connectPage());
        ReadingCycle &cycle = m_station->cycle();
        m_reader->card = m_card;
        cycle.tick();
        cycle.tick();
        cycle.timer().stop();
        m_reader->card.clear();
        QTRY_COMPARE(m_received.size(), 1);
        QCOMPARE(m_received[0].value(QStringLiteral("type")).toString(), QStringLiteral("card"));
        // Asked now and then, a page gets the card until it is forgotten, and none after.
        QJsonValue card;
        for (int i = 0; i < 100; ++i) {
            card = askLastCard();
            if (!card.isObject())
                break;
            QCOMPARE(card.toObject().value(QStringLiteral("idNumber")).toString(), m_id);
            QTest::qWait(200);
        }
        QVERIFY(card.isNull());
        QVERIFY(!m_station->webBridge().lastCard().has_value());
    }

    // A service stopped forgets the last card; started again, it has none to give.
    void lastCardForgottenWhenServiceStops()
    {
        ReadingCycle &cycle = m_station->cycle();
        m_reader->card = m_card;
        cycle.tick();
        cycle.tick();
        cycle.timer().stop();
        m_reader->card.clear();
        QTRY_VERIFY(m_station->webBridge().lastCard().has_value());
        writeSettings(m_dir->path(), QStringLiteral("[WebBridge]\nEnabled=0\nPort=%1\nOrigins=%2\n").arg(m_port).arg(kOrigin).toLatin1());
        QVERIFY(m_station->applyWebBridgeSettings());
        QVERIFY(!m_station->webBridge().isListening());
        QVERIFY(!m_station->webBridge().lastCard().has_value());
        writeSettings(m_dir->path(), QStringLiteral("[WebBridge]\nEnabled=1\nPort=%1\nOrigins=%2\n").arg(m_port).arg(kOrigin).toLatin1());
        QVERIFY(m_station->applyWebBridgeSettings());
        QVERIFY(connectPage());
        QVERIFY(askLastCard().isNull());
    }

    // A flood of connections that never send their request, from this account, takes no more
    // than a few of the station's descriptors: a card read meanwhile is stored whole, its photo
    // included, though the process may hold only a few dozen descriptors more than it does.
    void readStoredWholeDuringFlood()
    {
        rlimit saved{};
        QVERIFY(::getrlimit(RLIMIT_NOFILE, &saved) == 0);
        const int used = openDescriptors();
        QVERIFY(used > 0);
        int control[2], report[2];
        QVERIFY(::pipe2(control, O_CLOEXEC) == 0);
        QVERIFY(::pipe2(report, O_CLOEXEC) == 0);
        const quint16 port = m_port;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(control[1]);
            ::close(report[0]);
            ::_exit(flood(port, control[0], report[1]));
        }
        ::close(control[0]);
        ::close(report[1]);
        QVERIFY(child > 0);
        bool flooding = true;
        const auto stop = [&] {
            if (!flooding)
                return;
            flooding = false;
            ::setrlimit(RLIMIT_NOFILE, &saved);
            ::close(control[1]);
            int status = 0;
            ::waitpid(child, &status, 0);
            ::close(report[0]);
        };
        const auto stopAnyway = qScopeGuard(stop);
        ::fcntl(report[0], F_SETFL, O_NONBLOCK);
        rlimit low = saved;
        low.rlim_cur = rlim_t(used + 64);
        QVERIFY(::setrlimit(RLIMIT_NOFILE, &low) == 0);
        QVERIFY(::write(control[1], "g", 1) == 1);
        // The flood has come: every first connection was taken or closed, or the connections
        // took every descriptor this process may have.
        QVERIFY(QTest::qWaitFor([&] {
            char c = 0;
            return ::read(report[0], &c, 1) == 1 || noDescriptorLeft();
        }, 120000));

        ReadingCycle &cycle = m_station->cycle();
        m_reader->card = m_card;
        cycle.tick();
        cycle.tick();
        cycle.timer().stop();
        m_reader->card.clear();
        const auto count = [this](const QString &sql) {
            QSqlQuery q(m_station->database()->database());
            q.prepare(sql);
            q.addBindValue(m_id);
            return q.exec() && q.next() ? q.value(0).toInt() : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ?")), 1, 20000);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM citizenPhoto WHERE IDCardNum = ? AND length(Photo) > 0")), 1);
        // After the flood a page connects as before.
        // After the flood a page connects again: one that comes while the service still holds
        // the flood's last connections is closed at once, as a browser's page would be, and
        // tries again.
        stop();
        bool connected = false;
        for (int attempt = 0; attempt < 20 && !connected; ++attempt) {
            connected = connectPage();
            if (!connected)
                QTest::qWait(500);
        }
        QVERIFY(connected);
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
            QSignalSpy ended(&page, &QWebSocket::disconnected);
            page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_port)));
            // Turned away: the refusal was told, or not, before the page heard of it.
            QVERIFY(ended.wait(10000));
            QCOMPARE(refused.count(), 1);
        }
        QCOMPARE(refused.count(), 1);
        QCOMPARE(refused[0][0].toString(), QStringLiteral("http://evil.example"));
    }
};

QTEST_GUILESS_MAIN(TestStationWeb)
#include "tst_station_web.moc"
