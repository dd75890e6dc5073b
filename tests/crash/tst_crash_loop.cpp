// The station killed while it stores reads: a few kills at moments spread over the seconds
// after its first stored read; bench/crash runs the same loop a thousand times.
#include "CrashLoop.h"
#include "HolderFixture.h"

#include <QSqlError>
#include <QtTest>

class TestCrashLoop : public QObject {
    Q_OBJECT

    // About 20 MB: several steps of a copy, each a moment for the kill. Made once; each row
    // works on a copy of its own.
    static constexpr int kHolders = 6000;
    std::unique_ptr<HolderFixture> m_holders;

private slots:
    void initTestCase()
    {
        m_holders = std::make_unique<HolderFixture>();
        QVERIFY(m_holders->ok());
        QSqlDatabase db = m_holders->db();
        QVERIFY(db.transaction());
        for (int i = 0; i < kHolders; ++i) {
            FixtureHolder h;
            h.id = HolderFixture::idNumber(i);
            h.photo = QByteArray(3000, char('a' + i % 26));
            QVERIFY(m_holders->addHolder(h, {QStringLiteral("2026-01-01 08:00:00")}));
        }
        QVERIFY(db.commit());
        // The whole file in one piece, without its write-ahead log, for the copies.
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")), qPrintable(q.lastError().text()));
    }

    void cleanupTestCase() { m_holders.reset(); }

    void killedWhileStoringLosesNothing()
    {
        CrashLoop loop;
        const QString err = loop.prepare();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QRandomGenerator random(20261216); // the same moments on every run
        constexpr int kCycles = 8;
        for (int i = 0; i < kCycles; ++i) {
            // Up to about a dozen reads into storing.
            const int killAfter = int(random.bounded(2000));
            const QString failure = loop.cycle(killAfter, CrashLoop::From::FirstStore);
            QVERIFY2(failure.isEmpty(),
                     qPrintable(QStringLiteral("kill %1, %2 ms after the first store: %3").arg(i + 1).arg(killAfter).arg(failure)));
        }
        qInfo("%d kills, %d after stored reads, %lld verification times, %lld holders", loop.figures().cycles,
              loop.figures().killsAfterStoring, loop.figures().reads, loop.figures().holders);
        // Every kill met the station storing.
        QCOMPARE(loop.figures().killsAfterStoring, kCycles);
    }

    // A backup or an export killed midway (its process gets SIGKILL while it writes): the
    // working database stays whole and unchanged, and no file is left at the target, which
    // the next run then writes in full. What the killed run wrote lives under another name
    // beside the target and is told here.
    void killedBackupOrExport_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("target");
        QTest::newRow("backup") << "backup" << "20261216103000.MDB";
        QTest::newRow("export, CSV") << "csv" << "ID261216.CSV";
        QTest::newRow("export, XML") << "xml" << "ID261216.XML";
    }
    void killedBackupOrExport()
    {
        QFETCH(QString, work);
        QFETCH(QString, target);
        QTemporaryDir folder;
        const QString dbPath = folder.filePath(CardDatabase::fileName());
        QVERIFY(QFile::copy(m_holders->dbPath(), dbPath));
        FileConnection f(dbPath, false);
        QVERIFY(f.ok());

        QTemporaryDir out;
        const QString path = out.filePath(target);
        QRandomGenerator random(20261217);
        for (int kill = 0; kill < 3; ++kill) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(ZVID_CRASH_WORK), {work, dbPath, path, QStringLiteral("150")});
            QVERIFY(child.waitForStarted(30000));
            QVERIFY2(child.waitForReadyRead(120000), "the work did not begin");
            QCOMPARE(child.readLine().trimmed(), QByteArray("working"));
            QThread::msleep(random.bounded(120));
            QCOMPARE(child.state(), QProcess::Running); // still in the middle of it
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished(30000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            QVERIFY2(!QFile::exists(path), qPrintable(QStringLiteral("kill %1 left %2").arg(kill + 1).arg(target)));
            QSqlQuery q(f.db());
            QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
            QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizen")), qint64(kHolders));
            QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("CardTime")), qint64(kHolders));
        }
        const QStringList left = QDir(out.path()).entryList(QDir::Files | QDir::Hidden);
        qInfo("%s: beside the target after 3 kills: %s", qPrintable(work), qPrintable(left.join(QStringLiteral(", "))));

        // The next run is not hindered by what the killed ones left.
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(ZVID_CRASH_WORK), {work, dbPath, path});
        QVERIFY(child.waitForFinished(300000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(QFile::exists(path));
        if (work == QLatin1String("backup")) {
            FileConnection copy(path);
            QVERIFY(copy.ok());
            QCOMPARE(HolderFixture::count(copy.db(), QStringLiteral("citizen")), qint64(kHolders));
        } else {
            QVERIFY(QFileInfo(path).size() > kHolders * 100);
        }
    }
};

QTEST_GUILESS_MAIN(TestCrashLoop)
#include "tst_crash_loop.moc"
