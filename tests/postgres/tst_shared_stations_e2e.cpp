// Two real station processes, each reading from its own reader simulator, store into one
// PostgreSQL database at the same time: 200 reads each, 50 holders read at both. Every read
// lands once, in the order its station read it, with the time it was read; every holder row is
// whole. Part way through the server is stopped for a few seconds while cards go on being
// placed, then started again: what the stations read meanwhile waits in their local queues and
// arrives afterwards.
#include "BmpToJpeg.h"
#include "PgTestServer.h"
#include "SampleCards.h"
#include "SimHarness.h"
#include "WltRS.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLibrary>
#include <QProcess>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <memory>

namespace {

constexpr int kReadsPerStation = 200;
constexpr int kShared = 50;
// Every fourth card a station reads is one the other station reads at the same place in its
// order, so that both store those holders at about the same moment.
constexpr int kSharedEvery = kReadsPerStation / kShared;
// The server is stopped once both stations have handed this many reads to their stores...
constexpr int kStopAfter = 70;
// ...and stays away this long while cards are placed.
constexpr int kOutageMs = 6000;
constexpr int kReadTimeoutMs = 30000;

// A sample card's fields as the station shows and stores them.
struct Holder {
    QString id;
    QString name;
    QString sex;
    QString birthDay;
    QString address;
    QString issueOrgan;
    QString validFrom;
    QString validTo;
    QByteArray photo; // the JPEG the station makes of the card's photo
};

QString isoDate(const QString &yyyymmdd)
{
    return yyyymmdd.left(4) + QLatin1Char('-') + yyyymmdd.mid(4, 2) + QLatin1Char('-') + yyyymmdd.mid(6, 2);
}

// The text part of a card file: UCS-2 little-endian fields padded with spaces.
Holder holderOf(const QByteArray &card)
{
    auto field = [&card](int from, int chars) {
        QString s;
        for (int i = from; i < from + chars; ++i)
            s.append(QChar(char16_t(quint8(card.at(2 * i)) | (quint8(card.at(2 * i + 1)) << 8))));
        return s.trimmed();
    };
    Holder h;
    h.name = field(0, 15);
    h.sex = field(15, 1) == QLatin1String("1") ? QStringLiteral("男") : QStringLiteral("女");
    h.birthDay = isoDate(field(18, 8));
    h.address = field(26, 35);
    h.id = field(61, 18);
    h.issueOrgan = field(79, 15);
    h.validFrom = isoDate(field(94, 8));
    const QString to = field(102, 8);
    h.validTo = to == QStringLiteral("长期") ? to : isoDate(to);
    return h;
}

// One station: its application folder with the simulator it reads from, the process, and what
// the test placed and saw done.
struct StationRun {
    QString name;
    std::unique_ptr<SimHarness> sim = std::make_unique<SimHarness>();
    QTemporaryDir runtime;
    QProcess process;
    QString probe; // the test's connection to the station's own database file
    QStringList deck; // card files in the order they are placed
    QStringList ids;  // their ID numbers
    QList<QDateTime> placedAt;
    QList<QDateTime> doneAt;
    qint64 firstQueueId = 0; // the queue's last entry number before the run
    qint64 elapsedMs = 0;    // placing the first card to the last read handed over

    int placed() const { return int(placedAt.size()); }
    int done() const { return int(doneAt.size()); }
    QString appFile(const QString &name) const { return QDir(sim->appDir()).filePath(name); }
};

// The number of the last read the station's store has written into its local queue. The
// queue's entries are numbered by SQLite's AUTOINCREMENT, whose counter never goes back, also
// once the entries are sent and removed: it counts the reads handed over. -1 on failure; 0
// while the queue has never held one.
qint64 lastQueuedRead(const StationRun &s)
{
    QSqlQuery q(QSqlDatabase::database(s.probe, false));
    if (!q.exec(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'UploadQueue'")))
        return -1;
    return q.next() ? q.value(0).toLongLong() : 0;
}

// Reads in the station's queue, refused ones too; -1 on failure.
qint64 queueLength(const StationRun &s)
{
    QSqlQuery q(QSqlDatabase::database(s.probe, false));
    return q.exec(QStringLiteral("SELECT COUNT(*) FROM UploadQueue")) && q.next() ? q.value(0).toLongLong() : -1;
}

bool queueTableExists(const StationRun &s)
{
    QSqlQuery q(QSqlDatabase::database(s.probe, false));
    return q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'UploadQueue'"))
        && q.next();
}

} // namespace

class TestSharedStationsE2e : public QObject {
    Q_OBJECT

    PgTestServer m_server;
    QTemporaryDir m_cards;
    QTemporaryDir m_photos;
    QHash<QString, Holder> m_holders; // by ID number
    std::array<std::unique_ptr<StationRun>, 2> m_stations;

    qint64 serverCount(const QString &sql)
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"), false);
        if (!db.isOpen() && !db.open())
            return -1;
        QSqlQuery q(db);
        if (q.exec(sql) && q.next())
            return q.value(0).toLongLong();
        db.close(); // the server may have been away: open anew next time
        return -1;
    }

    // The card's photo decoded and made a JPEG as a station does it, through the decoder
    // library of the application folder; empty on failure.
    QByteArray jpegOf(const QByteArray &wlt, const QString &id)
    {
        static const auto getBmp = reinterpret_cast<GetBmpFn>(
            QLibrary::resolve(QStringLiteral(ZVID_APP_DIR "/libWltRS.so"), "GetBmp"));
        if (!getBmp)
            return {};
        const QString base = m_photos.filePath(id);
        QFile file(base + QStringLiteral(".wlt"));
        if (!file.open(QIODevice::WriteOnly) || file.write(wlt) != wlt.size())
            return {};
        file.close();
        // Interface type 2: the stations' reader is on a USB port number.
        if (getBmp(QFile::encodeName(file.fileName()).constData(), 2) != WltRS::Ok)
            return {};
        try {
            BmpToJpeg(base + QStringLiteral(".bmp"), base + QStringLiteral(".jpg"));
        } catch (const JpegError &) {
            return {};
        }
        QFile jpeg(base + QStringLiteral(".jpg"));
        return jpeg.open(QIODevice::ReadOnly) ? jpeg.readAll() : QByteArray();
    }

    void startStation(StationRun &s, const QString &name)
    {
        s.name = name;
        const QString err = s.sim->start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        s.sim->mapReader(1001);
        for (const QString &f : {QStringLiteral("zvid"), QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, s.appFile(f)));
        QFile::setPermissions(s.appFile(QStringLiteral("zvid")),
                              QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        QFile ini(s.appFile(QStringLiteral("FillInfo.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Database]\r\nKind=postgresql\r\nHost=%1\r\nPort=%2\r\nDBName=shared\r\n"
                                 "User=%3\r\nStation=%4\r\n")
                      .arg(m_server.host())
                      .arg(m_server.port())
                      .arg(PgTestServer::superUser(), name)
                      .toUtf8());
        ini.close();
        for (const QString &card : s.deck)
            QVERIFY(QFile::copy(m_cards.filePath(card), QDir(s.sim->cardsDir()).filePath(card)));

        // Each its own runtime folder: one station per user is the rule there.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), s.runtime.path());
        s.process.setProcessEnvironment(env);
        s.process.setProcessChannelMode(QProcess::ForwardedChannels);
        s.process.start(s.appFile(QStringLiteral("zvid")), {});
        QVERIFY(s.process.waitForStarted(30000));

        s.probe = QStringLiteral("probe-") + name;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s.probe);
        db.setDatabaseName(s.appFile(QStringLiteral("zvid.mdb")));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        QVERIFY(db.open());
        // The store's thread makes its queue when it starts.
        QVERIFY2(QTest::qWaitFor([&] { return queueTableExists(s); }, 30000),
                 qPrintable(name + QStringLiteral(": the station's store did not start")));
        s.firstQueueId = lastQueuedRead(s);
        QVERIFY(s.firstQueueId >= 0);
    }

    void stopStation(StationRun &s)
    {
        if (s.process.state() != QProcess::NotRunning) {
            s.process.terminate();
            if (!s.process.waitForFinished(10000)) {
                s.process.kill();
                s.process.waitForFinished(10000);
            }
        }
        if (!s.probe.isEmpty() && QSqlDatabase::contains(s.probe)) {
            QSqlDatabase::database(s.probe, false).close();
            QSqlDatabase::removeDatabase(s.probe);
        }
    }

    // The next card goes on a station's reader once its previous read was handed over: a
    // card laid on while the previous one is still being read would take its place.
    // Returns an error text, empty when nothing went wrong.
    QString step(StationRun &s)
    {
        if (s.done() < s.placed()) {
            const qint64 last = lastQueuedRead(s);
            if (last < 0)
                return s.name + QStringLiteral(": the station's queue cannot be read");
            const qint64 handedOver = last - s.firstQueueId;
            if (handedOver > s.placed())
                return s.name + QStringLiteral(": more reads than cards placed");
            if (handedOver == s.placed())
                s.doneAt << QDateTime::currentDateTime();
            else if (s.placedAt.last().msecsTo(QDateTime::currentDateTime()) > kReadTimeoutMs)
                return QStringLiteral("%1: card %2 (%3) was not read within %4 s")
                    .arg(s.name, QString::number(s.placed()), s.deck.at(s.placed() - 1))
                    .arg(kReadTimeoutMs / 1000);
        }
        if (s.done() == s.placed() && s.placed() < s.deck.size()) {
            s.placedAt << QDateTime::currentDateTime();
            const QString answer = s.sim->command(QStringLiteral("place ") + s.deck.at(s.placed() - 1));
            if (!answer.startsWith(QLatin1String("ok")))
                return s.name + QStringLiteral(": the simulator answered ") + answer;
        }
        return {};
    }

private slots:
    void initTestCase()
    {
        PG_TEST_SERVER_START(m_server);
        QVERIFY2(m_server.createDatabase(QStringLiteral("shared")), qPrintable(m_server.error()));
        m_server.addConnection(QStringLiteral("shared"), QStringLiteral("check"));

        // One deck of distinct holders; the last cards of it are faulty on purpose.
        const int distinct = 2 * kReadsPerStation - kShared;
        QString error;
        QCOMPARE(makeSampleCards(m_cards.path(), distinct + 3, &error), distinct + 3);
        QStringList good;
        QSet<QByteArray> photos; // distinct, so that a photo stored with another holder shows
        for (const QString &f : QDir(m_cards.path()).entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name))
            if (!f.startsWith(QLatin1String("bad-")))
                good << f;
        QCOMPARE(good.size(), distinct);
        for (const QString &f : good) {
            QFile card(m_cards.filePath(f));
            QVERIFY(card.open(QIODevice::ReadOnly));
            Holder h = holderOf(card.read(256));
            QVERIFY2(!m_holders.contains(h.id), qPrintable(h.id));
            h.photo = jpegOf(card.read(WltRS::PhotoBytes), h.id);
            QVERIFY2(!h.photo.isEmpty(), qPrintable(h.id));
            photos.insert(h.photo);
            m_holders.insert(h.id, h);
        }
        QCOMPARE(photos.size(), distinct);

        // Station A reads the first 200, B the last 200; the 50 between are read at both,
        // every fourth card, at the same places in both orders.
        const QStringList onlyA = good.mid(0, kReadsPerStation - kShared);
        const QStringList shared = good.mid(kReadsPerStation - kShared, kShared);
        const QStringList onlyB = good.mid(kReadsPerStation);
        QCOMPARE(onlyB.size(), kReadsPerStation - kShared);
        const std::array<QStringList, 2> own{onlyA, onlyB};
        for (int k = 0; k < 2; ++k) {
            m_stations[k] = std::make_unique<StationRun>();
            QStringList &deck = m_stations[k]->deck;
            for (int i = 0, s = 0, o = 0; i < kReadsPerStation; ++i)
                deck << (i % kSharedEvery == 0 ? shared.at(s++) : own[k].at(o++));
            for (const QString &f : deck)
                m_stations[k]->ids << f.section(QLatin1Char('-'), 1, 1).section(QLatin1Char('.'), 0, 0);
            for (const QString &id : m_stations[k]->ids)
                QVERIFY2(m_holders.contains(id), qPrintable(id));
        }
        QCOMPARE(QSet<QString>(m_stations[0]->ids.begin(), m_stations[0]->ids.end())
                     .intersect(QSet<QString>(m_stations[1]->ids.begin(), m_stations[1]->ids.end()))
                     .size(),
                 kShared);
    }

    void twoStationsStoreEveryReadOnce()
    {
        startStation(*m_stations[0], QStringLiteral("desk-a"));
        startStation(*m_stations[1], QStringLiteral("desk-b"));

        // Both stations are given cards at once; the server goes away for a while part way.
        QElapsedTimer run;
        run.start();
        QElapsedTimer outage;
        bool stopped = false;
        bool restarted = false;
        std::array<qint64, 2> queuedDuringOutage{-1, -1};
        std::array<int, 2> doneBeforeOutage{0, 0};
        std::array<int, 2> doneAfterOutage{0, 0};
        for (;;) {
            bool finished = true;
            for (const auto &s : m_stations) {
                const QString error = step(*s);
                QVERIFY2(error.isEmpty(), qPrintable(error));
                if (s->done() < s->deck.size())
                    finished = false;
                else if (s->elapsedMs == 0)
                    s->elapsedMs = s->placedAt.first().msecsTo(s->doneAt.last());
            }
            if (finished)
                break;
            if (!stopped && m_stations[0]->done() >= kStopAfter && m_stations[1]->done() >= kStopAfter) {
                for (int k = 0; k < 2; ++k)
                    doneBeforeOutage[k] = m_stations[k]->done();
                QVERIFY2(m_server.stop(), qPrintable(m_server.error()));
                stopped = true;
                outage.start();
            }
            if (stopped && !restarted && outage.elapsed() >= kOutageMs) {
                for (int k = 0; k < 2; ++k) {
                    queuedDuringOutage[k] = queueLength(*m_stations[k]);
                    doneAfterOutage[k] = m_stations[k]->done();
                }
                QVERIFY2(m_server.start(), qPrintable(m_server.error()));
                restarted = true;
            }
            QTest::qWait(20);
        }
        QVERIFY(restarted);
        for (int k = 0; k < 2; ++k) {
            const StationRun &s = *m_stations[k];
            qInfo("%s: %d reads in %.1f s, %.0f ms a read from placing to the store; %d read while the "
                  "server was away, %lld of them queued when it came back",
                  qPrintable(s.name), s.done(), s.elapsedMs / 1000.0, double(s.elapsedMs) / s.done(),
                  doneAfterOutage[k] - doneBeforeOutage[k], queuedDuringOutage[k]);
            // The outage was long enough for reads to wait locally.
            QVERIFY2(queuedDuringOutage[k] > 0, qPrintable(s.name));
        }
        qInfo("both stations done after %.1f s", run.elapsed() / 1000.0);

        // The queues empty: every read has reached the server and none was refused.
        for (const auto &s : m_stations) {
            const QString count = QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE Station = '%1'").arg(s->name);
            QTRY_COMPARE_WITH_TIMEOUT(serverCount(count), qint64(kReadsPerStation), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(queueLength(*s), qint64(0), 10000);
        }

        // Each station's reads: each card once, in the order placed, at the time it was read.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check"));
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        for (const auto &s : m_stations) {
            QSqlQuery q(db);
            QVERIFY(q.prepare(QStringLiteral("SELECT IDCardNum, CardTime FROM CardTime WHERE Station = ? ORDER BY ID")));
            q.addBindValue(s->name);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            QStringList ids;
            QList<QDateTime> times;
            while (q.next()) {
                ids << q.value(0).toString();
                times << QDateTime::fromString(q.value(1).toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            }
            QCOMPARE(ids, s->ids);
            for (int i = 0; i < times.size(); ++i) {
                QVERIFY2(times.at(i).isValid(), qPrintable(s->ids.at(i)));
                if (i > 0)
                    QVERIFY2(times.at(i - 1) <= times.at(i), qPrintable(s->name + QLatin1Char(' ') + s->ids.at(i)));
                // The time is the read's own, also for a read sent after the outage.
                const QDateTime placed = s->placedAt.at(i).addMSecs(-s->placedAt.at(i).time().msec());
                QVERIFY2(times.at(i) >= placed && times.at(i) <= s->doneAt.at(i).addSecs(1),
                         qPrintable(QStringLiteral("%1 %2: stored %3, placed %4, handed over %5")
                                        .arg(s->name, s->ids.at(i), times.at(i).toString(Qt::ISODate),
                                             s->placedAt.at(i).toString(Qt::ISODateWithMs),
                                             s->doneAt.at(i).toString(Qt::ISODateWithMs))));
            }
        }
        QCOMPARE(serverCount(QStringLiteral("SELECT COUNT(*) FROM CardTime")), qint64(2 * kReadsPerStation));
        QCOMPARE(serverCount(QStringLiteral("SELECT n FROM CardTimeCount")), qint64(2 * kReadsPerStation));

        // One whole row per holder, the photo with it.
        QCOMPARE(serverCount(QStringLiteral("SELECT COUNT(*) FROM citizen")), qint64(m_holders.size()));
        QCOMPARE(serverCount(QStringLiteral("SELECT n FROM citizenCount")), qint64(m_holders.size()));
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral(
                     "SELECT c.IDCardNum, Name, sex, Folk, BirthDay, Address, IssueOrgan, AvailabilityBegin,"
                     " AvailabilityEnd, p.Photo FROM citizen c LEFT JOIN citizenPhoto p ON p.IDCardNum = c.IDCardNum")),
                 qPrintable(q.lastError().text()));
        QSet<QString> seen;
        while (q.next()) {
            const QString id = q.value(0).toString();
            QVERIFY2(m_holders.contains(id), qPrintable(id));
            QVERIFY2(!seen.contains(id), qPrintable(id));
            seen.insert(id);
            const Holder &h = m_holders[id];
            QCOMPARE(q.value(1).toString(), h.name);
            QCOMPARE(q.value(2).toString(), h.sex);
            QVERIFY2(!q.value(3).toString().isEmpty(), qPrintable(id));
            QCOMPARE(q.value(4).toString(), h.birthDay);
            QCOMPARE(q.value(5).toString(), h.address);
            QCOMPARE(q.value(6).toString(), h.issueOrgan);
            QCOMPARE(q.value(7).toString(), h.validFrom);
            QCOMPARE(q.value(8).toString(), h.validTo);
            QVERIFY2(q.value(9).toByteArray() == h.photo, qPrintable(id + QStringLiteral(": not the card's photo")));
        }
        QCOMPARE(seen.size(), m_holders.size());
    }

    void cleanupTestCase()
    {
        for (const auto &s : m_stations)
            if (s)
                stopStation(*s);
        if (QSqlDatabase::contains(QStringLiteral("check"))) {
            QSqlDatabase::database(QStringLiteral("check"), false).close();
            QSqlDatabase::removeDatabase(QStringLiteral("check"));
        }
    }
};

QTEST_GUILESS_MAIN(TestSharedStationsE2e)
#include "tst_shared_stations_e2e.moc"
