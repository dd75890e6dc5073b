// The shared store asks the server for its version before anything else and turns a server
// older than it needs away, saying which version it found and which it needs, with nothing
// made on that server. Real servers here are all of one version, so a stand-in server claims
// the others; the connection goes through the real driver all the same.
#include "FakePgServer.h"
#include "SharedDatabase.h"

#include <QSqlDatabase>
#include <QTest>

class TestSharedServerVersion : public QObject {
    Q_OBJECT

private slots:
    void versionChecked_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("tooOld");
        QTest::newRow("9.6") << QStringLiteral("90624") << QStringLiteral("9.6.24") << true;
        QTest::newRow("13, the last too old") << QStringLiteral("130011") << QStringLiteral("13.11") << true;
        QTest::newRow("14, the oldest taken") << QStringLiteral("140000") << QStringLiteral("14.0") << false;
        QTest::newRow("15.4") << QStringLiteral("150004") << QStringLiteral("15.4") << false;
    }

    void versionChecked()
    {
        QFETCH(QString, number);
        QFETCH(QString, version);
        QFETCH(bool, tooOld);
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            QSKIP("Qt's PostgreSQL driver is not installed (scripts/setup-deps installs it)");
        FakePgServer server(number, version);
        QVERIFY2(server.start(), qPrintable(server.error()));
        ServerAddress address;
        address.host = server.host();
        address.port = server.port();
        address.databaseName = QStringLiteral("records");
        address.user = QStringLiteral("station");

        SharedDatabase db(address, QStringLiteral("version"));
        // Either way the open fails: a new enough stand-in turns the schema step down.
        QVERIFY(!db.open());
        QVERIFY(!db.isOpen());
        const QStringList sent = server.statements();
        const qsizetype asked = sent.indexOf(QLatin1String("SHOW server_version_num"));
        QVERIFY2(asked >= 0, qPrintable(sent.join(QLatin1Char('\n'))));
        for (const QString &statement : sent)
            QVERIFY2(!statement.trimmed().startsWith(QLatin1String("CREATE"), Qt::CaseInsensitive),
                     qPrintable(statement));
        if (tooOld) {
            QCOMPARE(db.failure(), SharedDatabase::Failure::OldServer);
            // Which version is there and which is needed, in the operator's terms.
            QVERIFY2(db.lastError().contains(QLatin1String("PostgreSQL ") + version), qPrintable(db.lastError()));
            QVERIFY2(db.lastError().contains(QLatin1String("PostgreSQL 14")), qPrintable(db.lastError()));
            // Nothing asked of the server after its version.
            QCOMPARE(sent.size(), asked + 1);
        } else {
            QVERIFY2(db.failure() != SharedDatabase::Failure::OldServer, qPrintable(db.lastError()));
            QVERIFY2(db.failure() != SharedDatabase::Failure::None, qPrintable(db.lastError()));
            // Past the check: the schema step asked which tables exist.
            QVERIFY2(sent.size() > asked + 1, qPrintable(sent.join(QLatin1Char('\n'))));
        }
    }
};

QTEST_GUILESS_MAIN(TestSharedServerVersion)
#include "tst_shared_serverversion.moc"
