// Two real station processes, each reading from its own reader simulator, store into one
// PostgreSQL database at the same time: 60 reads each, 15 holders read at both. Every read
// lands once, in the order its station read it, with the time it was read; every holder row is
// whole. Part way through the server is stopped for a few seconds while cards go on being
// placed, then started again: what the stations read meanwhile waits in their local queues and
// arrives afterwards. The same when another session holds the tables past a store's statement
// timeout; a read the server turns down for its content is set aside without holding up the
// reads after it.
#include "BmpToJpeg.h"
#include "CardDatabase.h"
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
#include <functional>
#include <memory>

namespace {

// Enough reads for each phase of the run to hold several (before, during and after the outage)
// and for a dozen holders to be stored by both stations at once; more reads only repeat them.
constexpr int kReadsPerStation = 60;
constexpr int kShared = 15;
// Every fourth card a station reads is one the other station reads at the same place in its
// order, so that both store those holders at about the same moment.
constexpr int kSharedEvery = kReadsPerStation / kShared;
// The server is stopped once both stations have handed this many reads to their stores...
constexpr int kStopAfter = 20;
// ...and stays away this long while cards are placed.
constexpr int kOutageMs = 6000;
constexpr int kReadTimeoutMs = 30000;
// How long the tables are held: past a store's statement timeout, twice over.
constexpr int kHeldMs = 11000;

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
    int placeAtMost = -1;    // no card beyond this many is placed while it is set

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

    using Pair = std::array<StationRun *, 2>;

    PgTestServer m_server;
    QTemporaryDir m_cards;
    QTemporaryDir m_photos;
    QStringList m_good;               // the deck's good cards, by name
    QHash<QString, Holder> m_holders; // by ID number
    std::array<std::unique_ptr<StationRun>, 6> m_stations;

    // A number from the server's database `database`; -1 on failure.
    qint64 serverCount(const QString &database, const QString &sql)
    {
        const QString name = QStringLiteral("check-") + database;
        if (!QSqlDatabase::contains(name))
            m_server.addConnection(database, name);
        QSqlDatabase db = QSqlDatabase::database(name, false);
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

    // A station named `name` storing into the server's `database`, reading `deck` in order.
    StationRun *makeStation(int slot, const QString &name, const QStringList &deck)
    {
        m_stations[slot] = std::make_unique<StationRun>();
        StationRun *s = m_stations[slot].get();
        s->name = name;
        s->deck = deck;
        for (const QString &f : deck)
            s->ids << f.section(QLatin1Char('-'), 1, 1).section(QLatin1Char('.'), 0, 0);
        return s;
    }

    void startStation(StationRun &s, const QString &database)
    {
        const QString err = s.sim->start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        s.sim->mapReader(1001);
        for (const QString &f : {QStringLiteral("zvid"), QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, s.appFile(f)));
        QFile::setPermissions(s.appFile(QStringLiteral("zvid")),
                              QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        QFile ini(s.appFile(QStringLiteral("FillInfo.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Database]\r\nKind=postgresql\r\nHost=%1\r\nPort=%2\r\nDBName=%3\r\n"
                                 "User=%4\r\nStation=%5\r\n")
                      .arg(m_server.host())
                      .arg(m_server.port())
                      .arg(database, PgTestServer::superUser(), s.name)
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

        s.probe = QStringLiteral("probe-") + s.name;
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s.probe);
        db.setDatabaseName(s.appFile(QStringLiteral("zvid.mdb")));
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        QVERIFY(db.open());
        // The store's thread makes its queue when it starts.
        QVERIFY2(QTest::qWaitFor([&] { return queueTableExists(s); }, 30000),
                 qPrintable(s.name + QStringLiteral(": the station's store did not start")));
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
        if (s.done() == s.placed() && s.placed() < s.deck.size()
            && (s.placeAtMost < 0 || s.placed() < s.placeAtMost)) {
            s.placedAt << QDateTime::currentDateTime();
            const QString answer = s.sim->command(QStringLiteral("place ") + s.deck.at(s.placed() - 1));
            if (!answer.startsWith(QLatin1String("ok")))
                return s.name + QStringLiteral(": the simulator answered ") + answer;
        }
        return {};
    }

    // Both stations' decks placed, card by card on both at once, until every read was handed
    // over; `between` runs between the steps (an error text stops the run). An error text,
    // empty when all went well.
    QString placeAll(const Pair &stations, const std::function<QString()> &between)
    {
        for (;;) {
            bool finished = true;
            for (StationRun *s : stations) {
                const QString error = step(*s);
                if (!error.isEmpty())
                    return error;
                if (s->done() < s->deck.size())
                    finished = false;
                else if (s->elapsedMs == 0)
                    s->elapsedMs = s->placedAt.first().msecsTo(s->doneAt.last());
            }
            if (finished)
                return {};
            const QString error = between();
            if (!error.isEmpty())
                return error;
            QTest::qWait(20);
        }
    }

    // Every read of both stations reached the server's `database` once, in the order placed,
    // with the time it was read; one whole row per holder read, with its card's photo.
    void checkArrived(const Pair &stations, const QString &database)
    {
        // The queues empty: every read has reached the server and none was refused.
        for (StationRun *s : stations) {
            const QString count = QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE Station = '%1'").arg(s->name);
            QTRY_COMPARE_WITH_TIMEOUT(serverCount(database, count), qint64(s->deck.size()), 60000);
            QTRY_COMPARE_WITH_TIMEOUT(queueLength(*s), qint64(0), 10000);
        }

        // Each station's reads: each card once, in the order placed, at the time it was read.
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("check-") + database);
        QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
        QSet<QString> read;
        qint64 reads = 0;
        for (StationRun *s : stations) {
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
                // The time is the read's own, also for a read sent after a wait.
                const QDateTime placed = s->placedAt.at(i).addMSecs(-s->placedAt.at(i).time().msec());
                QVERIFY2(times.at(i) >= placed && times.at(i) <= s->doneAt.at(i).addSecs(1),
                         qPrintable(QStringLiteral("%1 %2: stored %3, placed %4, handed over %5")
                                        .arg(s->name, s->ids.at(i), times.at(i).toString(Qt::ISODate),
                                             s->placedAt.at(i).toString(Qt::ISODateWithMs),
                                             s->doneAt.at(i).toString(Qt::ISODateWithMs))));
            }
            read.unite(QSet<QString>(s->ids.begin(), s->ids.end()));
            reads += s->deck.size();
        }
        QCOMPARE(serverCount(database, QStringLiteral("SELECT COUNT(*) FROM CardTime")), reads);
        QCOMPARE(serverCount(database, QStringLiteral("SELECT n FROM CardTimeCount")), reads);

        // One whole row per holder, the photo with it.
        QCOMPARE(serverCount(database, QStringLiteral("SELECT COUNT(*) FROM citizen")), qint64(read.size()));
        QCOMPARE(serverCount(database, QStringLiteral("SELECT n FROM citizenCount")), qint64(read.size()));
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral(
                     "SELECT c.IDCardNum, Name, sex, Folk, BirthDay, Address, IssueOrgan, AvailabilityBegin,"
                     " AvailabilityEnd, p.Photo FROM citizen c LEFT JOIN citizenPhoto p ON p.IDCardNum = c.IDCardNum")),
                 qPrintable(q.lastError().text()));
        QSet<QString> seen;
        while (q.next()) {
            const QString id = q.value(0).toString();
            QVERIFY2(read.contains(id), qPrintable(id));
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
        QCOMPARE(seen.size(), read.size());
    }

private slots:
    void initTestCase()
    {
        PG_TEST_SERVER_START(m_server);

        // One deck of distinct holders; the last cards of it are faulty on purpose.
        const int distinct = 2 * kReadsPerStation - kShared;
        QString error;
        QCOMPARE(makeSampleCards(m_cards.path(), distinct + 3, &error), distinct + 3);
        for (const QString &f : QDir(m_cards.path()).entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name))
            if (!f.startsWith(QLatin1String("bad-")))
                m_good << f;
        QCOMPARE(m_good.size(), distinct);
        QSet<QByteArray> photos; // distinct, so that a photo stored with another holder shows
        for (const QString &f : std::as_const(m_good)) {
            QFile card(m_cards.filePath(f));
            QVERIFY(card.open(QIODevice::ReadOnly));
            Holder h = holderOf(card.read(256));
            QVERIFY2(!m_holders.contains(h.id), qPrintable(h.id));
            QCOMPARE(f.section(QLatin1Char('-'), 1, 1).section(QLatin1Char('.'), 0, 0), h.id);
            h.photo = jpegOf(card.read(WltRS::PhotoBytes), h.id);
            QVERIFY2(!h.photo.isEmpty(), qPrintable(h.id));
            photos.insert(h.photo);
            m_holders.insert(h.id, h);
        }
        QCOMPARE(photos.size(), distinct);
    }

    void twoStationsStoreEveryReadOnce()
    {
        QVERIFY2(m_server.createDatabase(QStringLiteral("shared")), qPrintable(m_server.error()));
        // Station A reads the first cards of the deck, B the last ones; those between are read at both,
        // every fourth card, at the same places in both orders.
        const QStringList shared = m_good.mid(kReadsPerStation - kShared, kShared);
        const std::array<QStringList, 2> own{m_good.mid(0, kReadsPerStation - kShared), m_good.mid(kReadsPerStation)};
        QCOMPARE(own[1].size(), kReadsPerStation - kShared);
        std::array<QStringList, 2> decks;
        for (int k = 0; k < 2; ++k)
            for (int i = 0, s = 0, o = 0; i < kReadsPerStation; ++i)
                decks[k] << (i % kSharedEvery == 0 ? shared.at(s++) : own[k].at(o++));
        const Pair stations{makeStation(0, QStringLiteral("desk-a"), decks[0]),
                            makeStation(1, QStringLiteral("desk-b"), decks[1])};
        QCOMPARE(QSet<QString>(stations[0]->ids.begin(), stations[0]->ids.end())
                     .intersect(QSet<QString>(stations[1]->ids.begin(), stations[1]->ids.end()))
                     .size(),
                 kShared);
        for (StationRun *s : stations) {
            startStation(*s, QStringLiteral("shared"));
            if (QTest::currentTestFailed())
                return;
        }

        // Both stations are given cards at once; the server goes away for a while part way.
        QElapsedTimer run;
        run.start();
        QElapsedTimer outage;
        bool stopped = false;
        bool restarted = false;
        std::array<qint64, 2> queuedDuringOutage{-1, -1};
        std::array<int, 2> doneBeforeOutage{0, 0};
        std::array<int, 2> doneAfterOutage{0, 0};
        const QString error = placeAll(stations, [&]() -> QString {
            if (!stopped && stations[0]->done() >= kStopAfter && stations[1]->done() >= kStopAfter) {
                for (int k = 0; k < 2; ++k)
                    doneBeforeOutage[k] = stations[k]->done();
                if (!m_server.stop())
                    return m_server.error();
                stopped = true;
                outage.start();
            }
            if (stopped && !restarted && outage.elapsed() >= kOutageMs) {
                for (int k = 0; k < 2; ++k) {
                    queuedDuringOutage[k] = queueLength(*stations[k]);
                    doneAfterOutage[k] = stations[k]->done();
                }
                if (!m_server.start())
                    return m_server.error();
                restarted = true;
            }
            return {};
        });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(restarted);
        for (int k = 0; k < 2; ++k) {
            const StationRun &s = *stations[k];
            qInfo("%s: %d reads in %.1f s, %.0f ms a read from placing to the store; %d read while the "
                  "server was away, %lld of them queued when it came back",
                  qPrintable(s.name), s.done(), s.elapsedMs / 1000.0, double(s.elapsedMs) / s.done(),
                  doneAfterOutage[k] - doneBeforeOutage[k], queuedDuringOutage[k]);
            // The outage was long enough for reads to wait locally.
            QVERIFY2(queuedDuringOutage[k] > 0, qPrintable(s.name));
        }
        qInfo("both stations done after %.1f s", run.elapsed() / 1000.0);

        checkArrived(stations, QStringLiteral("shared"));
    }

    // Another session holds the tables a store writes longer than a store's statements may
    // wait (as a long clearing does): the stores that wait fail with the server still there.
    // Their reads stay queued and arrive once the tables are free, whole and in order.
    void readsWaitingForHeldTablesArriveLater()
    {
        QVERIFY2(m_server.createDatabase(QStringLiteral("held")), qPrintable(m_server.error()));
        constexpr int kReads = 12;
        const Pair stations{makeStation(2, QStringLiteral("desk-c"), m_good.mid(0, kReads)),
                            makeStation(3, QStringLiteral("desk-d"), m_good.mid(kReads, kReads))};
        for (StationRun *s : stations) {
            startStation(*s, QStringLiteral("held"));
            if (QTest::currentTestFailed())
                return;
        }

        // The holder and time tables locked as a clearing locks them, for longer than a store's
        // statement waits, while cards go on being placed.
        const QString connection = QStringLiteral("clearing");
        QSqlDatabase clearing = m_server.addConnection(QStringLiteral("held"), connection);
        QVERIFY2(clearing.open(), qPrintable(clearing.lastError().text()));
        QSqlQuery q(clearing);
        QElapsedTimer held;
        bool locked = false;
        bool released = false;
        std::array<qint64, 2> queuedWhileHeld{-1, -1};
        // Neither station runs ahead to its last card before the tables are held: a station
        // that starts late on a busy machine would otherwise read nothing while they are.
        for (StationRun *s : stations)
            s->placeAtMost = 3;
        const QString error = placeAll(stations, [&]() -> QString {
            if (!locked && stations[0]->done() >= 3 && stations[1]->done() >= 3) {
                if (!q.exec(QStringLiteral("BEGIN"))
                    || !q.exec(QStringLiteral("LOCK TABLE citizen, citizenPhoto, CardTime IN SHARE ROW EXCLUSIVE MODE")))
                    return q.lastError().text();
                locked = true;
                held.start();
                for (StationRun *s : stations)
                    s->placeAtMost = -1;
            }
            if (locked && !released && held.elapsed() >= kHeldMs) {
                for (int k = 0; k < 2; ++k)
                    queuedWhileHeld[k] = queueLength(*stations[k]);
                if (!q.exec(QStringLiteral("ROLLBACK")))
                    return q.lastError().text();
                released = true;
            }
            return {};
        });
        if (locked && !released)
            q.exec(QStringLiteral("ROLLBACK"));
        q = QSqlQuery();
        clearing.close();
        clearing = QSqlDatabase();
        QSqlDatabase::removeDatabase(connection);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(released);
        for (int k = 0; k < 2; ++k)
            QVERIFY2(queuedWhileHeld[k] > 0, qPrintable(QStringLiteral("%1: %2 reads queued while the tables were held")
                                                             .arg(stations[k]->name)
                                                             .arg(queuedWhileHeld[k])));

        checkArrived(stations, QStringLiteral("held"));
    }

    // A read the server turns down for what it holds (here for a rule of the holder table that
    // the operators added) is set aside in the station's file with the reason, and the reads
    // after it go on to the server.
    void aReadTheServerRefusesIsSetAside()
    {
        const QString database = QStringLiteral("refusing");
        QVERIFY2(m_server.createDatabase(database), qPrintable(m_server.error()));
        constexpr int kReads = 6;
        const Pair stations{makeStation(4, QStringLiteral("desk-e"), m_good.mid(0, kReads)),
                            makeStation(5, QStringLiteral("desk-f"), m_good.mid(kReads, kReads))};
        const QString refused = stations[0]->ids.at(2);
        {
            QSqlDatabase db = m_server.addConnection(database, QStringLiteral("schema"));
            QVERIFY2(db.open(), qPrintable(db.lastError().text()));
            QString error;
            QVERIFY2(CardDatabase::ensureSchema(db, nullptr, &error), qPrintable(error));
            QSqlQuery q(db);
            QVERIFY2(q.exec(QStringLiteral("ALTER TABLE citizen ADD CONSTRAINT not_this_holder"
                                           " CHECK (upper(IDCardNum) <> '%1')")
                                .arg(refused)),
                     qPrintable(q.lastError().text()));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("schema"));
        for (StationRun *s : stations) {
            startStation(*s, database);
            if (QTest::currentTestFailed())
                return;
        }
        const QString error = placeAll(stations, [] { return QString(); });
        QVERIFY2(error.isEmpty(), qPrintable(error));

        // The reads after it arrived: the refused one did not hold the queue up.
        QStringList rest = stations[0]->ids;
        rest.removeOne(refused);
        const QString holders = QStringLiteral("SELECT COUNT(*) FROM citizen c JOIN CardTime t ON t.IDCardNum = c.IDCardNum"
                                               " WHERE t.Station = '%1'");
        QTRY_COMPARE_WITH_TIMEOUT(serverCount(database, holders.arg(stations[0]->name)), qint64(rest.size()), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(serverCount(database, holders.arg(stations[1]->name)), qint64(kReads), 30000);
        // The station takes a read off its queue just after the server has it.
        QTRY_COMPARE_WITH_TIMEOUT(queueLength(*stations[1]), qint64(0), 10000);
        QSqlQuery q(QSqlDatabase::database(QStringLiteral("check-") + database));
        QVERIFY(q.exec(QStringLiteral("SELECT c.IDCardNum FROM citizen c JOIN CardTime t ON t.IDCardNum = c.IDCardNum"
                                      " WHERE t.Station = '%1' ORDER BY t.ID")
                           .arg(stations[0]->name)));
        QStringList arrived;
        while (q.next())
            arrived << q.value(0).toString();
        QCOMPARE(arrived, rest);

        // The refused read stays in the station's file with the server's reason.
        QTRY_COMPARE_WITH_TIMEOUT(queueLength(*stations[0]), qint64(1), 10000);
        QSqlQuery local(QSqlDatabase::database(stations[0]->probe, false));
        QVERIFY(local.exec(QStringLiteral("SELECT IDCardNum, Refused FROM UploadQueue")));
        QVERIFY(local.next());
        QCOMPARE(local.value(0).toString(), refused);
        QVERIFY2(local.value(1).toString().contains(QLatin1String("not_this_holder")),
                 qPrintable(local.value(1).toString()));
        QVERIFY(!local.next());
    }

    void cleanupTestCase()
    {
        for (const auto &s : m_stations)
            if (s)
                stopStation(*s);
        for (const QString &name : QSqlDatabase::connectionNames()) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
};

QTEST_GUILESS_MAIN(TestSharedStationsE2e)
#include "tst_shared_stations_e2e.moc"
