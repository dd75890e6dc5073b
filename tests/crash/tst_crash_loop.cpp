// The station killed while it stores reads: a few kills at moments spread over the first
// seconds of its life; bench/crash runs the same loop a thousand times.
#include "CrashLoop.h"
#include "HolderFixture.h"

#include <QSqlError>
#include <QtTest>

class TestCrashLoop : public QObject {
    Q_OBJECT
private slots:
    void killedWhileStoringLosesNothing()
    {
        CrashLoop loop;
        const QString err = loop.prepare();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        QRandomGenerator random(20261216); // the same moments on every run
        constexpr int kCycles = 8;
        for (int i = 0; i < kCycles; ++i) {
            const int killAfter = 1500 + int(random.bounded(2500));
            const QString failure = loop.cycle(killAfter);
            QVERIFY2(failure.isEmpty(), qPrintable(QStringLiteral("kill %1 after %2 ms: %3").arg(i + 1).arg(killAfter).arg(failure)));
        }
        qInfo("%d kills, %d after stored reads, %lld verification times, %lld holders", loop.figures().cycles,
              loop.figures().killsAfterStoring, loop.figures().reads, loop.figures().holders);
        // The loop is only a test when the kills met stored reads.
        QVERIFY2(loop.figures().killsAfterStoring > 0, "no read was stored before any kill");
        QVERIFY(loop.figures().reads > 0);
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
        HolderFixture f;
        QVERIFY(f.ok());
        // About 20 MB: several steps of the copy, each a moment for the kill.
        constexpr int kHolders = 6000;
        QVERIFY(f.db().transaction());
        for (int i = 0; i < kHolders; ++i) {
            FixtureHolder h;
            h.id = HolderFixture::idNumber(i);
            h.photo = QByteArray(3000, char('a' + i % 26));
            QVERIFY(f.addHolder(h, {QStringLiteral("2026-01-01 08:00:00")}));
        }
        QVERIFY(f.db().commit());

        QTemporaryDir out;
        const QString path = out.filePath(target);
        QRandomGenerator random(20261217);
        for (int kill = 0; kill < 3; ++kill) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(ZVID_CRASH_WORK), {work, f.dbPath(), path, QStringLiteral("150")});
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
        child.start(QStringLiteral(ZVID_CRASH_WORK), {work, f.dbPath(), path});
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
