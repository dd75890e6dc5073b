// The real station executable, started from a copy of the application folder, reads a
// sample card from the simulator and stores it.
#include "SimHarness.h"

#include "SampleCards.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

class TestStationProcess : public QObject {
    Q_OBJECT
private slots:
    void readsAndStoresACard()
    {
        SimHarness sim;
        const QString err = sim.start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        sim.mapReader(1001);
        const QDir app(sim.appDir());
        for (const QString &f : {QStringLiteral("zvid"), QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, app.filePath(f)));
        QFile::setPermissions(app.filePath(QStringLiteral("zvid")), QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        QString error;
        QCOMPARE(makeSampleCards(sim.cardsDir(), 4, &error), 4);
        const QString card = QDir(sim.cardsDir()).entryList({QStringLiteral("001-*.id2")}).value(0);
        QVERIFY(!card.isEmpty());
        const QString id = card.mid(4, 18);

        QTemporaryDir runtime;
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        station.setProcessEnvironment(env);
        station.setProcessChannelMode(QProcess::ForwardedChannels);
        station.start(app.filePath(QStringLiteral("zvid")), {});
        QVERIFY(station.waitForStarted(30000));
        QTest::qWait(1500); // the startup search
        QVERIFY(sim.command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));

        const QString rawFile = app.filePath(QStringLiteral("Data/") + id + QStringLiteral(".id2"));
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(rawFile); }, 30000));

        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(app.filePath(QStringLiteral("zvid.mdb")));
        QVERIFY(db.open());
        auto count = [&](const QString &sql) {
            QSqlQuery q(db);
            q.prepare(sql);
            q.addBindValue(id);
            return q.exec() && q.next() ? q.value(0).toInt() : -1;
        };
        QVERIFY(QTest::qWaitFor([&] { return count(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?")) == 1; }, 30000));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM citizenPhoto WHERE IDCardNum = ? AND length(Photo) > 500")), 1);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));

        station.terminate();
        if (!station.waitForFinished(10000)) {
            station.kill();
            station.waitForFinished(10000);
        }
    }
};

QTEST_GUILESS_MAIN(TestStationProcess)
#include "tst_station_process.moc"
