// The record layer on the shared PostgreSQL store: the schema made on first use, storing by
// upsert with the photo and the time in one transaction, ID numbers without case, stations
// storing the same holder at the same moment.
#include "CardDatabase.h"
#include "CardStore.h"
#include "FarJumpCheck.h"
#include "HolderListModel.h"
#include "PgTestServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

QVariant scalar(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return QStringLiteral("failed: ") + q.lastError().text();
    return q.value(0);
}

StoreInput holder(const QString &id, const QString &name, int second, const QString &station = QStringLiteral("东门"))
{
    StoreInput in;
    in.idNumber = id;
    in.name = name;
    in.sex = QStringLiteral("男");
    in.folk = QStringLiteral("汉族");
    in.birthDay = QStringLiteral("1990-03-07");
    in.address = QStringLiteral("广东省样例市样例路8号");
    in.issueOrgan = QStringLiteral("样例市公安局");
    in.availabilityBegin = QStringLiteral("2016-01-01");
    in.availabilityEnd = QStringLiteral("2036-01-01");
    in.readTime = QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0)).addSecs(second);
    in.station = station;
    return in;
}

} // namespace

class TestSharedRecords : public QObject {
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    int m_database = 0;
    QString m_dbName;

    // A connection to this test's database, schema made.
    QSqlDatabase connect(const QString &name)
    {
        QSqlDatabase db = m_server->addConnection(m_dbName, name);
        if (!db.open())
            qWarning() << db.lastError().text();
        return db;
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<PgTestServer>();
        PG_TEST_SERVER_START(*m_server);
    }

    void init()
    {
        m_dbName = QStringLiteral("records%1").arg(++m_database);
        QVERIFY2(m_server->createDatabase(m_dbName), qPrintable(m_server->error()));
        QSqlDatabase db = connect(QStringLiteral("main"));
        QVERIFY(db.isOpen());
        bool allIdCreated = false;
        QString error;
        QVERIFY2(CardDatabase::ensureSchema(db, &allIdCreated, &error), qPrintable(error));
        QVERIFY(allIdCreated);
        QVERIFY2(CardDatabase::fillRegions(db, CardDatabase::bundledRegionsCsv(), &error), qPrintable(error));
    }

    void cleanup()
    {
        QSqlDatabase::database(QStringLiteral("main"), false).close();
        QSqlDatabase::removeDatabase(QStringLiteral("main"));
    }

    void cleanupTestCase() { m_server.reset(); }

    // Made once, found complete the second time; the regions read back in their order.
    void schemaOnFirstUse()
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("main"));
        bool allIdCreated = true;
        QString error;
        QVERIFY2(CardDatabase::ensureSchema(db, &allIdCreated, &error), qPrintable(error));
        QVERIFY(!allIdCreated);
        QCOMPARE(CardDatabase::loadRegions(db, &error).size(),
                 RegionTable::parseCsv(CardDatabase::bundledRegionsCsv()).size());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(HolderCount(db), 0);
        QCOMPARE(VerificationCount(db), 0);
    }

    void storeAndReplace()
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("main"));
        CardStore store(db);
        const QByteArray photo("\xFF\xD8 photo one \xFF\xD9");
        StoreInput first = holder(QStringLiteral("44010119900307001x"), QStringLiteral("样例丙"), 0);
        StoreResult r = store.store(first, &photo);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(r.holderStored && r.photoStored && r.timeStored);
        QCOMPARE(r.holderCount, 1);

        // The same holder with "X": one row, replaced; no photo this time keeps the one there.
        StoreInput again = holder(QStringLiteral("44010119900307001X"), QStringLiteral("样例丙改"), 5);
        again.cardType = QStringLiteral("J");
        again.passNumber = QStringLiteral("H00000000");
        r = store.store(again, nullptr);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(r.holderStored && r.photoKept && !r.photoStored && r.timeStored);
        QCOMPARE(r.holderCount, 1);
        QCOMPARE(HolderCount(db), 1);
        QCOMPARE(VerificationCount(db), 2);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM citizen")).toInt(), 1);
        QCOMPARE(scalar(db, QStringLiteral("SELECT Name FROM citizen")).toString(), QStringLiteral("样例丙改"));
        QCOMPARE(scalar(db, QStringLiteral("SELECT PassNumber FROM citizen")).toString(), QStringLiteral("H00000000"));
        QCOMPARE(readHolderPhoto(db, QStringLiteral("44010119900307001x")), photo);
        QCOMPARE(scalar(db, QStringLiteral("SELECT string_agg(Station || ' ' || CardTime, ',' ORDER BY ID) FROM CardTime"))
                     .toString(),
                 QStringLiteral("东门 2025-03-01 08:00:00,东门 2025-03-01 08:00:05"));
        // The views answer as on the file.
        QCOMPARE(scalar(db, QStringLiteral("SELECT CheckTime FROM SeekOut")).toString(), QStringLiteral("2025-03-01 08:00:05"));

        // A resident card over it clears the other kind's fields.
        r = store.store(holder(QStringLiteral("44010119900307001X"), QStringLiteral("样例丙"), 9), nullptr);
        QVERIFY(r.holderStored);
        QVERIFY(scalar(db, QStringLiteral("SELECT PassNumber FROM citizen")).isNull());

        // Deleting the holder takes the photo and keeps the counter.
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("DELETE FROM citizen")));
        QCOMPARE(HolderCount(db), 0);
        QVERIFY(readHolderPhoto(db, QStringLiteral("44010119900307001X")).isNull());
    }

    // A far jump, with no window at hand, gives the rows the plain OFFSET statement gives, in
    // the stored order and sorted, after stores (a holder stored again moves to the end) and a
    // clearing; the blocks of row keys stay as the table is.
    void farJumpsMatchTheOffsetStatement_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::newRow("stored order") << -1 << false;
        QTest::newRow("stored order, descending") << -1 << true;
        QTest::newRow("name, descending") << int(HolderListModel::NameColumn) << true;
    }

    void farJumpsMatchTheOffsetStatement()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("main"));
        QSqlQuery q(db);
        // Row keys far apart spread 1,200 holders over many blocks.
        QVERIFY2(q.exec(QStringLiteral(
                     "INSERT INTO citizen (rowid, IDCardNum, Name, sex)"
                     " SELECT 1 + g * 37, '1101011990' || lpad(g::text, 8, '0'), '名' || (g % 97),"
                     " CASE WHEN g % 2 = 1 THEN '男' ELSE '女' END FROM generate_series(0, 1199) AS g")),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('citizen', 'rowid'), 50000)")));

        HolderListModel m;
        m.setDatabase(db);
        QVERIFY(m.setOrder(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder));
        const QString dir = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
        const QString orderBy = column < 0 ? QStringLiteral(" ORDER BY rowid") + dir
                                           : QStringLiteral(" ORDER BY ") + HolderListModel::fieldName(column) + dir
                                                 + QStringLiteral(", rowid") + dir;
        auto check = [&](const char *when) {
            compareFarJumps(m, db, orderBy, when);
            if (QTest::currentTestFailed())
                return;
            QCOMPARE(scalar(db, QStringLiteral(
                         "SELECT COUNT(*) FROM (SELECT rowid / 4096 AS b, COUNT(*) AS n FROM citizen GROUP BY 1) t"
                         " FULL JOIN (SELECT b, n FROM citizenBlock WHERE n > 0) k USING (b)"
                         " WHERE t.n IS DISTINCT FROM k.n")).toInt(), 0);
        };
        check("as made");
        CardStore store(db);
        // Stored again: the holder of row key 22,201 moves to the end; then new holders.
        StoreResult r = store.store(holder(QStringLiteral("110101199000000600"), QStringLiteral("又来"), 1), nullptr);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        for (int i = 0; i < 10; ++i) {
            r = store.store(holder(QStringLiteral("4401011990%1").arg(i, 8, 10, QLatin1Char('0')), QStringLiteral("新%1").arg(i), 2 + i), nullptr);
            QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        }
        check("after stores");
        QVERIFY(q.exec(QStringLiteral("DELETE FROM citizen WHERE rowid BETWEEN 5000 AND 30000")));
        r = store.store(holder(QStringLiteral("440101199100000001"), QStringLiteral("再新"), 30), nullptr);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        check("after a clearing");
    }

    // A far jump in a sorted order goes by the positions read from the order's index and gives
    // the plain OFFSET statement's rows while another station stores, stores a holder again
    // (the row gets a new key), deletes and clears.
    void sortedJumpsByPositions()
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("main"));
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral(
                     "INSERT INTO citizen (rowid, IDCardNum, Name, sex)"
                     " SELECT 1 + g * 37, '1101011990' || lpad(g::text, 8, '0'), '名' || (g % 97), '男'"
                     " FROM generate_series(0, 1499) AS g")),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.exec(QStringLiteral("SELECT setval(pg_get_serial_sequence('citizen', 'rowid'), 60000)")));

        HolderListModel m;
        m.setPositionSegmentRows(64);
        m.setDatabase(db);
        QVERIFY(m.setOrder(HolderListModel::NameColumn, Qt::DescendingOrder));
        QTRY_VERIFY(m.positionsReady());
        auto check = [&](const char *when, bool used) {
            compareFarJumps(m, db, QStringLiteral(" ORDER BY Name DESC, rowid DESC"), when);
            if (QTest::currentTestFailed())
                return;
            QVERIFY2(m.positionsReady() == used, when);
        };
        check("as read", true);

        // Another station: a holder stored again and new holders.
        QSqlDatabase other = connect(QStringLiteral("other"));
        {
            CardStore store(other);
            StoreResult r = store.store(holder(QStringLiteral("110101199000000700"), QStringLiteral("又来"), 1), nullptr);
            QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
            for (int i = 0; i < 20; ++i) {
                r = store.store(holder(QStringLiteral("4401011990%1").arg(i, 8, 10, QLatin1Char('0')),
                                       QStringLiteral("名%1").arg(i * 5), 2 + i), nullptr);
                QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
            }
            QSqlQuery o(other);
            QVERIFY(o.exec(QStringLiteral("DELETE FROM citizen WHERE rowid % 7 = 3 AND rowid < 40000")));
        }
        check("after another station's stores and deletes", true);
        {
            CardStore store(other);
            for (int i = 0; i < 129; ++i) {
                const StoreResult r = store.store(holder(QStringLiteral("4401011991%1").arg(i, 8, 10, QLatin1Char('0')),
                                                         QStringLiteral("名%1").arg(i), 40 + i), nullptr);
                QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
            }
        }
        check("after more stores than the positions take in", false);
        QTRY_VERIFY(m.positionsReady());
        check("read again", true);
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
    }

    // The same read sent twice (a queue sent again after the answer was lost) is one time.
    void sameReadTwiceIsOneTime()
    {
        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("main"));
        CardStore store(db);
        const StoreInput in = holder(QStringLiteral("440101199003070011"), QStringLiteral("样例丁"), 0);
        QVERIFY(store.store(in, nullptr).timeStored);
        const StoreResult r = store.store(in, nullptr);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(r.timeStored);
        QCOMPARE(VerificationCount(db), 1);
        // Another station at the same second is another read.
        QVERIFY(store.store(holder(in.idNumber, in.name, 0, QStringLiteral("西门")), nullptr).timeStored);
        QCOMPARE(VerificationCount(db), 2);
    }

    // Two stations storing the same holders at the same moment: one row per holder and
    // every time, counters right.
    void twoStationsAtOnce()
    {
        constexpr int reads = 200;
        std::atomic<int> ready{0};
        QStringList errors[2];
        auto station = [&](int n) {
            const QString name = QStringLiteral("station%1").arg(n);
            {
                QSqlDatabase db = connect(name);
                CardStore store(db);
                ++ready;
                while (ready < 2)
                    QThread::yieldCurrentThread();
                for (int i = 0; i < reads; ++i) {
                    // Holders 0..49 both stations read; the rest are each station's own.
                    const int h = i % 4 == 0 ? i / 4 : 1000 * (n + 1) + i;
                    const StoreResult r = store.store(
                        holder(QStringLiteral("4401011990030%1").arg(h, 5, 10, QLatin1Char('0')),
                               QStringLiteral("样例%1").arg(h), i, name),
                        nullptr);
                    if (!r.holderStored || !r.timeStored)
                        errors[n] << r.error;
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        };
        std::unique_ptr<QThread> a(QThread::create(station, 0));
        std::unique_ptr<QThread> b(QThread::create(station, 1));
        a->start();
        b->start();
        QVERIFY(a->wait(120000));
        QVERIFY(b->wait(120000));
        QVERIFY2(errors[0].isEmpty(), qPrintable(errors[0].join(QLatin1Char('\n'))));
        QVERIFY2(errors[1].isEmpty(), qPrintable(errors[1].join(QLatin1Char('\n'))));

        QSqlDatabase db = QSqlDatabase::database(QStringLiteral("main"));
        const int shared = 50, own = reads - shared;
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM citizen")).toInt(), shared + 2 * own);
        QCOMPARE(HolderCount(db), shared + 2 * own);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 2 * reads);
        QCOMPARE(VerificationCount(db), 2 * reads);
    }
};

QTEST_GUILESS_MAIN(TestSharedRecords)
#include "tst_sharedrecords.moc"
