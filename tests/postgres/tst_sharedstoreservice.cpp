// Storing into the shared store off the window's thread: reads go to the server in order,
// wait in the local queue while the server is stopped and arrive once it runs again, a queue
// left at close is sent after the next start; the bad addresses an operator may write; the
// server's errors reach the log without the card's fields they repeat.
#include "CardDatabase.h"
#include "KeptLog.h"
#include "PgTestServer.h"
#include "SharedDatabase.h"
#include "SharedStoreService.h"
#include "UploadQueue.h"

#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

StoreInput read(int n, const QString &station = QStringLiteral("东门"))
{
    StoreInput in;
    in.idNumber = QStringLiteral("4401011990030%1").arg(n % 7, 5, 10, QLatin1Char('0'));
    in.name = QStringLiteral("样例%1").arg(n);
    in.sex = QStringLiteral("女");
    in.folk = QStringLiteral("汉族");
    in.birthDay = QStringLiteral("1990-03-07");
    in.address = QStringLiteral("广东省样例市样例路%1号").arg(n);
    in.issueOrgan = QStringLiteral("样例市公安局");
    in.availabilityBegin = QStringLiteral("2016-01-01");
    in.availabilityEnd = QStringLiteral("2036-01-01");
    in.readTime = QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0)).addSecs(n);
    in.station = station;
    return in;
}

} // namespace

class TestSharedStoreService : public QObject {
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_database = 0;
    QString m_dbName;

    ServerAddress address() const
    {
        ServerAddress a;
        a.host = m_server->host();
        a.port = m_server->port();
        a.databaseName = m_dbName;
        a.user = PgTestServer::superUser();
        return a;
    }

    SharedStoreService::Options options() const
    {
        return {address(), m_dir->filePath(QStringLiteral("zvid.mdb")), 100};
    }

    // Rows of the server's CardTime, in the order stored: "ID number time station".
    QStringList serverTimes()
    {
        QStringList out;
        {
            SharedDatabase db(address(), QStringLiteral("check"));
            if (!db.open())
                return {QStringLiteral("cannot open: ") + db.lastError()};
            QSqlQuery q(db.database());
            q.exec(QStringLiteral("SELECT IDCardNum || ' ' || CardTime || ' ' || Station FROM CardTime ORDER BY ID"));
            while (q.next())
                out << q.value(0).toString();
        }
        return out;
    }

    static QString line(const StoreInput &in)
    {
        return in.idNumber + QLatin1Char(' ') + in.readTime.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            + QLatin1Char(' ') + in.station;
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<PgTestServer>();
        PG_TEST_SERVER_START(*m_server);
    }

    void init()
    {
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_dbName = QStringLiteral("service%1").arg(++m_database);
        QVERIFY2(m_server->createDatabase(m_dbName), qPrintable(m_server->error()));
        m_dir = std::make_unique<QTemporaryDir>();
    }

    void cleanupTestCase() { m_server.reset(); }

    // A database without our tables gets them on first use; a read arrives with its photo.
    void storesOnTheServer()
    {
        SharedStoreService service(options());
        QSignalSpy stored(&service, &SharedStoreService::stored);
        QSignalSpy queued(&service, &SharedStoreService::queued);
        service.start();
        const QString photoPath = m_dir->filePath(QStringLiteral("work.jpg"));
        const QByteArray photo("\xFF\xD8 sample \xFF\xD9");
        {
            QFile f(photoPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(photo);
        }
        StoreInput in = read(1);
        in.photoPath = photoPath;
        in.photoFromThisRead = true;
        service.submit(in);
        QVERIFY(!QFile::exists(photoPath)); // the next read may write it at once
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 20000);
        const StoreResult r = stored.at(0).at(1).value<StoreResult>();
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(r.holderStored && r.photoStored && r.timeStored);
        QCOMPARE(queued.count(), 0);
        QCOMPARE(service.pending(), 0);
        QCOMPARE(serverTimes(), QStringList{line(in)});
        SharedDatabase db(address(), QStringLiteral("photo"));
        QVERIFY2(db.open(), qPrintable(db.lastError()));
        QCOMPARE(readHolderPhoto(db.database(), in.idNumber), photo);
    }

    // The server stopped: every read waits locally, the status says so; started again:
    // every read arrives, in order, none twice, and the local queue is empty.
    void serverAwayThenBack()
    {
        SharedStoreService service(options());
        QSignalSpy stored(&service, &SharedStoreService::stored);
        QSignalSpy queued(&service, &SharedStoreService::queued);
        QSignalSpy state(&service, &SharedStoreService::serverStateChanged);
        service.start();
        service.submit(read(0));
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 20000);

        QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
        QStringList expected{line(read(0))};
        for (int n = 1; n <= 12; ++n) {
            service.submit(read(n));
            expected << line(read(n));
        }
        QTRY_COMPARE_WITH_TIMEOUT(queued.count(), 12, 60000);
        QCOMPARE(stored.count(), 1);
        QCOMPARE(queued.last().at(1).toInt(), 12);
        QCOMPARE(service.pending(), 12);
        QCOMPARE(state.count(), 1);
        QCOMPARE(state.at(0).at(0).toBool(), false);
        QCOMPARE(SharedStoreService::queuedStatus(), QStringLiteral("已存本地，待上传"));

        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 13, 60000);
        QTRY_COMPARE(service.pending(), 0);
        QCOMPARE(state.last().at(0).toBool(), true);
        QCOMPARE(serverTimes(), expected);
        UploadQueue local(m_dir->filePath(QStringLiteral("zvid.mdb")), QStringLiteral("local"));
        QVERIFY(local.open());
        QCOMPARE(local.pending(), 0);
    }

    // Closed with reads queued: the next start sends them.
    void queueKeptForTheNextStart()
    {
        QVERIFY(m_server->stop());
        QStringList expected;
        {
            SharedStoreService service(options());
            QSignalSpy queued(&service, &SharedStoreService::queued);
            service.start();
            for (int n = 20; n < 25; ++n) {
                service.submit(read(n));
                expected << line(read(n));
            }
            QTRY_COMPARE_WITH_TIMEOUT(queued.count(), 5, 60000);
        }
        QVERIFY(m_server->start());
        SharedStoreService next(options());
        QSignalSpy stored(&next, &SharedStoreService::stored);
        next.start();
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 5, 60000);
        QCOMPARE(serverTimes(), expected);
    }

    // A queue that cannot be written (its folder is gone): the read goes straight to the
    // server instead of being lost.
    void unusableQueueStoresStraightAway()
    {
        SharedStoreService::Options o = options();
        o.queuePath = m_dir->filePath(QStringLiteral("gone/zvid.mdb"));
        SharedStoreService service(o);
        QSignalSpy stored(&service, &SharedStoreService::stored);
        service.start();
        service.submit(read(40));
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 20000);
        const StoreResult r = stored.at(0).at(1).value<StoreResult>();
        QVERIFY2(r.holderStored && r.timeStored, qPrintable(r.error));
        QCOMPARE(serverTimes(), QStringList{line(read(40))});
    }

    // A network that swallows the connection: submit() returns while the connection attempt
    // is still out, and the read is queued once the attempt gives up.
    void silentServerDoesNotHoldTheCaller()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        SharedStoreService::Options o = options();
        o.server.host = QStringLiteral("127.0.0.1");
        o.server.port = silent.serverPort();
        SharedStoreService service(o);
        QSignalSpy queued(&service, &SharedStoreService::queued);
        service.start();
        QCOMPARE(service.pending(), 0);
        service.submit(read(30));
        // The store's thread counts the read as waiting only when the attempt (2 s) has given
        // up: a submit() that waited for the attempt would find it counted already.
        QCOMPARE(service.pending(), 0);
        // The attempt did reach the silent server.
        QVERIFY(silent.waitForNewConnection(20000));
        QTRY_COMPARE_WITH_TIMEOUT(queued.count(), 1, 20000);
        QCOMPARE(service.pending(), 1);
    }

    void logsNoCardData_data()
    {
        QTest::addColumn<QString>("setup"); // run on the server once the first read is there
        QTest::addColumn<QString>("reason");
        // An administrator's audit table keyed by the number: a unique violation, whose
        // DETAIL repeats the number; the read is set aside.
        QTest::newRow("unique violation, refused")
            << QStringLiteral("CREATE TABLE audit (IDCardNum text PRIMARY KEY);"
                              " INSERT INTO audit SELECT IDCardNum FROM citizen;"
                              " CREATE FUNCTION audit_read() RETURNS trigger LANGUAGE plpgsql AS"
                              " $$ BEGIN INSERT INTO audit VALUES (NEW.IDCardNum); RETURN NEW; END $$;"
                              " CREATE TRIGGER audit_read AFTER INSERT OR UPDATE ON citizen"
                              " FOR EACH ROW EXECUTE FUNCTION audit_read()")
            << QStringLiteral("23505");
        // A passing refusal of the server's own that names the key: the read waits.
        QTest::newRow("the server's own error, kept")
            << QStringLiteral("CREATE FUNCTION hold_read() RETURNS trigger LANGUAGE plpgsql AS"
                              " $$ BEGIN RAISE EXCEPTION 'archive running'"
                              " USING DETAIL = 'Key (idcardnum)=(' || NEW.IDCardNum || ') waits'; END $$;"
                              " CREATE TRIGGER hold_read BEFORE INSERT ON CardTime"
                              " FOR EACH ROW EXECUTE FUNCTION hold_read()")
            << QStringLiteral("P0001");
    }

    void briefError_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("logged");
        QTest::newRow("DETAIL dropped")
            << QStringLiteral("ERROR:  duplicate key value violates unique constraint \"audit_pkey\"\n"
                              "DETAIL:  Key (idcardnum)=(440101199003070001) already exists.\n(23505) QPSQL: Unable to create query")
            << QStringLiteral("ERROR:  duplicate key value violates unique constraint \"audit_pkey\" (23505) QPSQL: Unable to create query");
        QTest::newRow("a value in the message")
            << QStringLiteral("ERROR:  invalid input syntax for type date: \"1990-13-45\"\n(22007) QPSQL: Unable to create query")
            << QStringLiteral("ERROR:  invalid input syntax for type date: \"…\" (22007) QPSQL: Unable to create query");
        QTest::newRow("errors joined")
            << QStringLiteral("ERROR:  archive running\nDETAIL:  样例 440101199003070001\nCONTEXT:  PL/pgSQL function\n"
                              "(P0001) QPSQL: Unable to create query; ERROR:  current transaction is aborted\n"
                              "HINT:  x\n(25P02) QPSQL: Unable to create query")
            << QStringLiteral("ERROR:  archive running (P0001) QPSQL: Unable to create query; ERROR:  current transaction "
                              "is aborted (25P02) QPSQL: Unable to create query");
        QTest::newRow("connection") << QStringLiteral("connection to server at \"10.77.0.1\", port 5432 failed: SSL error: "
                                                      "certificate verify failed\n")
                                    << QStringLiteral("connection to server at \"10.77.0.1\", port 5432 failed: SSL error: "
                                                      "certificate verify failed");
    }

    // What of a driver's error reaches the log.
    void briefError()
    {
        QFETCH(QString, error);
        QFETCH(QString, logged);
        QCOMPARE(SharedDatabase::brief(error), logged);
    }

    // The log tells the reason and the count, never the number, name or address the
    // server's DETAIL repeats.
    void logsNoCardData()
    {
        QFETCH(QString, setup);
        QFETCH(QString, reason);
        const KeptLog log;
        SharedStoreService service(options());
        QSignalSpy stored(&service, &SharedStoreService::stored);
        service.start();
        service.submit(read(1));
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 20000);
        QVERIFY2(m_server->execute(m_dbName, setup), qPrintable(m_server->error()));

        StoreInput again = read(1);
        again.readTime = again.readTime.addDays(1);
        service.submit(again);
        QTRY_VERIFY_WITH_TIMEOUT(!log.lines(reason).isEmpty(), 20000);
        static const QRegularExpression longNumber(QStringLiteral("[0-9]{15}"));
        for (const QString &line : log.lines()) {
            QVERIFY2(!line.contains(again.idNumber) && !line.contains(longNumber), qPrintable(line));
            QVERIFY2(!line.contains(again.name) && !line.contains(again.address), qPrintable(line));
            QVERIFY2(!line.contains(QLatin1String("DETAIL")), qPrintable(line));
        }
        const QString told = log.lines(reason).join(QLatin1Char('\n'));
        static const QRegularExpression count(QStringLiteral("\\([0-9]+ (queued|this run)\\)"));
        QVERIFY2(told.contains(QLatin1String("shared store")) && told.contains(count), qPrintable(told));
    }

    void badAddress_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("failure");
        QTest::newRow("service") << QStringLiteral("zvidtest") << QString() << QString() << int(SharedDatabase::Failure::None);
        QTest::newRow("wrong service") << QStringLiteral("nosuch") << QString() << QString()
                                       << int(SharedDatabase::Failure::WrongService);
        QTest::newRow("refused login") << QString() << QStringLiteral("refused") << QString()
                                       << int(SharedDatabase::Failure::LoginRefused);
        QTest::newRow("no database") << QString() << PgTestServer::superUser() << QStringLiteral("nosuch")
                                     << int(SharedDatabase::Failure::NoDatabase);
        // A login that may store but not create, on a database nobody has prepared.
        QTest::newRow("no schema, may not create") << QString() << QStringLiteral("clerk") << QString()
                                                   << int(SharedDatabase::Failure::NoSchema);
    }

    void badAddress()
    {
        QFETCH(QString, service);
        QFETCH(QString, user);
        QFETCH(QString, database);
        QFETCH(int, failure);
        // libpq's service file; the station itself never reads the environment.
        const QString serviceFile = m_dir->filePath(QStringLiteral("pg_service.conf"));
        {
            QFile f(serviceFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QStringLiteral("[zvidtest]\nhost=%1\nport=%2\ndbname=%3\nuser=%4\n")
                        .arg(m_server->host())
                        .arg(m_server->port())
                        .arg(m_dbName, PgTestServer::superUser())
                        .toUtf8());
        }
        qputenv("PGSERVICEFILE", QFile::encodeName(serviceFile));
        QVERIFY2(m_server->execute(m_dbName, QStringLiteral("DO $$ BEGIN CREATE ROLE clerk LOGIN;"
                                                             " EXCEPTION WHEN duplicate_object THEN NULL; END $$")),
                 qPrintable(m_server->error()));
        ServerAddress a;
        a.service = service;
        if (service.isEmpty()) {
            a = address();
            a.user = user;
            if (!database.isEmpty())
                a.databaseName = database;
        }
        SharedDatabase db(a, QStringLiteral("bad"));
        const bool opened = db.open();
        qunsetenv("PGSERVICEFILE");
        QCOMPARE(int(db.failure()), failure);
        QCOMPARE(opened, failure == int(SharedDatabase::Failure::None));
        if (!opened) {
            QVERIFY(!db.lastError().isEmpty());
            QVERIFY(!db.isOpen());
            // Says which of the tables are missing.
            if (failure == int(SharedDatabase::Failure::NoSchema))
                QVERIFY2(db.lastError().contains(QLatin1String("citizen")), qPrintable(db.lastError()));
        } else {
            QCOMPARE(HolderCount(db.database()), 0); // made on first use
        }
    }
};

QTEST_GUILESS_MAIN(TestSharedStoreService)
#include "tst_sharedstoreservice.moc"
