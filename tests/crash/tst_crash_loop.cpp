// The station killed while it stores reads: a few kills at moments spread over the first
// seconds of its life; bench/crash runs the same loop a thousand times.
#include "CrashLoop.h"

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
};

QTEST_GUILESS_MAIN(TestCrashLoop)
#include "tst_crash_loop.moc"
