// The tests' own PostgreSQL server: it starts, takes logins, turns the refused role away,
// stops so that clients fail, and starts again with what it held.
#include "PgTestServer.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>

class TestPgTestServer : public QObject {
    Q_OBJECT

    static bool login(const PgTestServer &server, const QString &user, const QString &database, QString *error)
    {
        // The connection lives in an inner scope, so every handle to "probe" is gone before
        // removeDatabase runs after it.
        bool good = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("probe"));
            db.setHostName(server.host());
            db.setPort(server.port());
            db.setUserName(user);
            db.setDatabaseName(database);
            // The error text is taken right after open(), so a refused login leaves the server's
            // own message.
            good = db.open();
            *error = db.lastError().text();
            QSqlQuery q(db);
            // A query on pg_tables shows the session actually works, not just that open()
            // succeeded.
            good = good && q.exec(QStringLiteral("SELECT count(*) FROM pg_tables")) && q.next();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
        return good;
    }

private slots:
    void startStopStart()
    {
        PgTestServer server;
        PG_TEST_SERVER_START(server);
        QString error;
        QVERIFY2(server.createDatabase(QStringLiteral("kept")), qPrintable(server.error()));
        QVERIFY2(login(server, PgTestServer::superUser(), QStringLiteral("kept"), &error), qPrintable(error));
        // The server turns the role "refused" away, and its message names pg_hba.conf.
        QVERIFY(!login(server, QStringLiteral("refused"), QStringLiteral("kept"), &error));
        QVERIFY2(error.contains(QLatin1String("pg_hba.conf")), qPrintable(error));

        QVERIFY2(server.stop(), qPrintable(server.error()));
        // Once the server has stopped, even the superuser's login must fail.
        QVERIFY(!login(server, PgTestServer::superUser(), QStringLiteral("kept"), &error));

        // Starting again reuses the same cluster, so the database "kept" is still there to log
        // into.
        QVERIFY2(server.start(), qPrintable(server.error()));
        QVERIFY2(login(server, PgTestServer::superUser(), QStringLiteral("kept"), &error), qPrintable(error));
    }
};

QTEST_GUILESS_MAIN(TestPgTestServer)
#include "tst_pgtestserver.moc"
