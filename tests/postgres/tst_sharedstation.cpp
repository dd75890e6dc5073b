// A station set to the shared store: its reads go to PostgreSQL with the station's name, and
// with the server stopped the window hears that the read waits locally.
#include "FakeLibrary.h"
#include "SampleCards.h"
#include "StartupSearch.h"

#include "CardDatabase.h"
#include "FakeDesktop.h"
#include "PgTestServer.h"
#include "ReaderConnection.h"
#include "ReadingCycle.h"
#include "SharedDatabase.h"
#include "Station.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

} // namespace

class TestSharedStation : public QObject {
    Q_OBJECT

    PgTestServer m_server;
    QTemporaryDir m_app;
    FakeLibrary *m_lib = nullptr;
    std::unique_ptr<Station> m_station;

    // `shared`: the shared store; otherwise the station's own file.
    void startStation(bool shared = true)
    {
        QFile ini(QDir(m_app.path()).filePath(QStringLiteral("FillInfo.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        if (shared)
            ini.write(QStringLiteral("[Database]\r\nKind=postgresql\r\nHost=%1\r\nPort=%2\r\nDBName=shared\r\n"
                                     "User=%3\r\nStation=desk2\r\n")
                          .arg(m_server.host())
                          .arg(m_server.port())
                          .arg(PgTestServer::superUser())
                          .toLatin1());
        else
            ini.write("[Database]\r\nStation=desk2\r\n");
        ini.close();
        auto library = std::make_unique<FakeLibrary>();
        m_lib = library.get();
        m_lib->configure(QStringLiteral("1001=open:144,144"));
        m_station = std::make_unique<Station>(m_app.path(), std::move(library), std::make_unique<FakeDesktop>());
        m_station->cycle().setPrompt([](const QString &, const QString &, int) { return 1; });
        QVERIFY(m_station->openDatabase());
        m_station->loadProfile();
        QVERIFY(runStartupSearch(m_station->cycle()));
        m_station->cycle().timer().stop();
        QVERIFY(m_station->reader().state().ReaderConnected);
    }

    // One card on the reader, read and its steps run, then taken away.
    void readCard(const QString &id)
    {
        m_lib->text = residentCardText(QStringLiteral("张测试"), id);
        m_lib->findCode = 159;
        m_station->cycle().tick();
        m_station->cycle().tick();
        m_lib->findCode = 128;
        m_station->cycle().tick();
    }

    QStringList serverTimes()
    {
        ServerAddress a{QString(), m_server.host(), m_server.port(), QStringLiteral("shared"), PgTestServer::superUser()};
        SharedDatabase db(a, QStringLiteral("check"));
        if (!db.open())
            return {db.lastError()};
        QStringList out;
        QSqlQuery q(db.database());
        q.exec(QStringLiteral("SELECT IDCardNum || ' ' || Station FROM CardTime ORDER BY ID"));
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

private slots:
    void initTestCase()
    {
        PG_TEST_SERVER_START(m_server);
        QVERIFY2(m_server.createDatabase(QStringLiteral("shared")), qPrintable(m_server.error()));
        QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/zvid.mdb"), QDir(m_app.path()).filePath(QStringLiteral("zvid.mdb"))));
    }

    void readsGoToTheServer()
    {
        startStation();
        QSignalSpy changed(&m_station->cycle(), &ReadingCycle::recordsChanged);
        QSignalSpy failed(&m_station->cycle(), &ReadingCycle::storeFailed);
        readCard(QStringLiteral("11010119900101001X"));
        QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 20000);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(serverTimes(), QStringList{QStringLiteral("11010119900101001X desk2")});
        // The local file holds no record of it.
        QCOMPARE(VerificationCount(m_station->database()->database()), 0);
    }

    void serverAwayIsTold()
    {
        startStation();
        QVERIFY(m_server.stop());
        QSignalSpy local(&m_station->cycle(), &ReadingCycle::storedLocally);
        readCard(QStringLiteral("110101199001010028"));
        QTRY_COMPARE_WITH_TIMEOUT(local.count(), 1, 20000);
        QCOMPARE(local.at(0).at(0).toInt(), 1);
        // Closed with the read queued; the next start sends it.
        m_station.reset();
        QVERIFY(m_server.start());
        startStation();
        QTRY_COMPARE_WITH_TIMEOUT(serverTimes().size(), 2, 20000);
        QCOMPARE(serverTimes().last(), QStringLiteral("110101199001010028 desk2"));
    }

    // Set back to its own file, the station stores there the reads it left queued for the
    // shared store, each once, in the order read, and empties the queue.
    void queueLeftGoesToTheOwnFile()
    {
        startStation();
        QVERIFY(m_server.stop());
        const auto restart = qScopeGuard([this] { m_server.start(); });
        QSignalSpy local(&m_station->cycle(), &ReadingCycle::storedLocally);
        QStringList ids;
        for (const QString &first17 : {QStringLiteral("11010119900101003"), QStringLiteral("11010119900101004")}) {
            ids << first17 + idNumberCheckCharacter(first17);
            readCard(ids.last());
        }
        QTRY_COMPARE_WITH_TIMEOUT(local.count(), 2, 20000);
        m_station.reset();

        const auto count = [this](const QString &sql, const QString &id) {
            QSqlQuery q(m_station->database()->database());
            q.prepare(sql);
            if (!id.isEmpty())
                q.addBindValue(id);
            return q.exec() && q.next() ? q.value(0).toInt() : -1;
        };
        for (int start = 0; start < 2; ++start) { // a second start stores nothing again
            startStation(false);
            QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM UploadQueue"), QString()), 0);
            for (const QString &id : ids) {
                QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ? AND Station = 'desk2'"), id), 1);
                QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ?"), id), 1);
            }
            QVERIFY(count(QStringLiteral("SELECT ID FROM CardTime WHERE IDCardNum = ?"), ids[0])
                    < count(QStringLiteral("SELECT ID FROM CardTime WHERE IDCardNum = ?"), ids[1]));
            m_station.reset();
        }
    }

    void cleanupTestCase() { m_station.reset(); }
};

QTEST_GUILESS_MAIN(TestSharedStation)
#include "tst_sharedstation.moc"
