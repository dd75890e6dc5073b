// The reading cycle's thread against the simulator: whatever the reader does, the cycle's
// own thread keeps running its event loop, and a silent or garbled reader is declared lost
// in time: no call of the library runs on the cycle's thread.
#include "SimHarness.h"
#include "StartupSearch.h"

#include "FakeDesktop.h"
#include "FillProfile.h"
#include "ReaderConnection.h"
#include "ReaderLibrary.h"
#include "ReaderWorker.h"
#include "ReadingCycle.h"
#include "SampleCards.h"
#include "SdtApi.h"
#include "Station.h"

#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace {

// The event loop's thread never calls the library (checked by the calls); the bounds on time
// only catch a hang, at ten times the goals: the event loop runs at least every 200 ms (it
// does every 20-30), a reader is lost within 5 s on USB (about 2.5 s) and 2 s on a serial port
// (well under 1 s). bench/soak measures the window's stall over a long run.
constexpr int kHangFactor = 10;
constexpr int kLongestGapMs = 200 * kHangFactor;

// The longest time the event loop of the thread it lives on went without running a 20 ms
// timer's tick.
class GapMeter : public QObject {
public:
    GapMeter()
    {
        m_timer.setInterval(20);
        connect(&m_timer, &QTimer::timeout, this, [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_timer.start();
        m_since.start();
    }
    qint64 longest() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

// Runs the event loop until `signal` of `sender` comes or `ms` pass; true when it came.
template <typename Sender, typename Signal>
bool runUntil(const Sender *sender, Signal signal, int ms)
{
    QEventLoop loop;
    bool came = false;
    QObject::connect(sender, signal, &loop, [&] {
        came = true;
        loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!came)
        loop.exec();
    return came;
}

// The real library, counting the calls and those made on the thread that made it (the
// cycle's own, which must leave the line to the reader's worker).
class WatchedLibrary final : public ReaderLibrary {
public:
    explicit WatchedLibrary(const QString &appDir) : m_api(appDir), m_home(QThread::currentThread()) {}

    std::atomic<int> calls{0};
    std::atomic<int> callsAtHome{0};

    QString errorString() const override { return m_api.errorString(); }
    bool portsSideBySide() const override { return m_api.portsSideBySide(); }
    int OpenPort(int port) override { return note(m_api.OpenPort(port)); }
    int ClosePort(int port) override { return note(m_api.ClosePort(port)); }
    int GetSAMStatus(int port, int ifOpen) override { return note(m_api.GetSAMStatus(port, ifOpen)); }
    int ResetSAM(int port, int ifOpen) override { return note(m_api.ResetSAM(port, ifOpen)); }
    int StartFindIDCard(int port, unsigned char *buf, int ifOpen) override { return note(m_api.StartFindIDCard(port, buf, ifOpen)); }
    int SelectIDCard(int port, unsigned char *buf, int ifOpen) override { return note(m_api.SelectIDCard(port, buf, ifOpen)); }
    int ReadBaseMsg(int port, unsigned char *text, unsigned int *textLen, unsigned char *photo, unsigned int *photoLen,
                    int ifOpen) override
    {
        return note(m_api.ReadBaseMsg(port, text, textLen, photo, photoLen, ifOpen));
    }
    int ReadNewAppMsg(int port, unsigned char *buf, unsigned int *len, int ifOpen) override
    {
        return note(m_api.ReadNewAppMsg(port, buf, len, ifOpen));
    }
    int ReadMngInfo(int port, unsigned char *buf, int ifOpen) override { return note(m_api.ReadMngInfo(port, buf, ifOpen)); }
    int GetCOMBaud(int port, unsigned int *baud) override { return note(m_api.GetCOMBaud(port, baud)); }
    int SetCOMBaud(int port, unsigned int cur, unsigned int next) override { return note(m_api.SetCOMBaud(port, cur, next)); }

private:
    int note(int code)
    {
        ++calls;
        if (QThread::currentThread() == m_home)
            ++callsAtHome;
        return code;
    }

    SdtApi m_api;
    QThread *m_home;
};

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

class TestReaderWorker : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHarness> m_sim;
    std::unique_ptr<Station> m_station;
    WatchedLibrary *m_library = nullptr;

    // The simulator at `rate` on `port`, the library told that rate, and a station connected
    // to it by the startup search.
    void startStation(int port, unsigned rate)
    {
        m_sim = std::make_unique<SimHarness>();
        const QString error = m_sim->start({QStringLiteral("--baud"), QString::number(rate)});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_sim->mapReader(port);
        QFile rates(QDir(m_sim->appDir()).filePath(QStringLiteral("sdtapi.rates")));
        QVERIFY(rates.open(QIODevice::WriteOnly));
        rates.write(QStringLiteral("%1=%2\n").arg(port).arg(rate).toUtf8());
        rates.close();
        QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/libWltRS.so"), QDir(m_sim->appDir()).filePath(QStringLiteral("libWltRS.so"))));
        auto library = std::make_unique<WatchedLibrary>(m_sim->appDir());
        m_library = library.get();
        m_station = std::make_unique<Station>(m_sim->appDir(), std::move(library), std::make_unique<FakeDesktop>());
        m_station->cycle().setPrompt([](const QString &text, const QString &, int) {
            qWarning("message: %s", qPrintable(text));
            return 1;
        });
        QVERIFY(runStartupSearch(m_station->cycle()));
        QVERIFY(m_station->reader().isConnected());
        QCOMPARE(m_station->reader().state().ReaderPort, port);
        QTRY_VERIFY(m_station->cycle().timer().isActive()); // a poll in flight stops it for a moment
    }

private slots:
    void cleanup()
    {
        m_station.reset();
        m_sim.reset();
    }

    // A wait counts the job's own running time, not the time before it begins: a worker
    // that is slow to get to a job never makes a quick answer look like a slow reader.
    void waitCountsTheJobsOwnTime()
    {
        using namespace std::chrono_literals;
        ReaderWorker worker;
        int result = 0;
        std::chrono::nanoseconds spent{0};

        // The quick job's budget is half the slow one's time, and a thousand times its own.
        const quint64 slow = worker.post([] {
            QThread::msleep(2000);
            return 7;
        });
        QElapsedTimer t;
        t.start();
        QVERIFY(!worker.wait(slow, 50ms, &result, &spent)); // gave up while it ran
        QCOMPARE(spent, std::chrono::nanoseconds(50ms));
        // Queued behind the slow one: its wait lasts until it has begun and then finished.
        const quint64 quick = worker.post([] { return 8; });
        QVERIFY(worker.wait(quick, 1000ms, &result, &spent));
        QCOMPARE(result, 8);
        QVERIFY(t.elapsed() >= 1990);
        QVERIFY(spent < std::chrono::nanoseconds(1000ms));
        QVERIFY(worker.wait(quick, -1ms, &result));

        const quint64 throws = worker.post([]() -> int { throw std::runtime_error("library failure"); });
        QVERIFY(worker.wait(throws, -1ms, &result));
        QCOMPARE(result, ReaderWorker::kThrew);
        // The signal follows for each job, queued to this thread.
        QList<QPair<quint64, int>> finished;
        QObject receiver;
        connect(&worker, &ReaderWorker::finished, &receiver, [&](quint64 ticket, int r) {
            QCOMPARE(QThread::currentThread(), receiver.thread());
            finished.append({ticket, r});
        });
        const quint64 last = worker.post([] { return 9; });
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() && finished.last().first == last; }, 5000));
        QCOMPARE(finished.last().second, 9);
    }

    void lostReader_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<unsigned>("rate");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("lostWithinMs");
        QTest::newRow("USB, silent") << 1001 << 115200u << "timeout" << 5000;
        QTest::newRow("USB, garbled") << 1001 << 115200u << "garbage" << 5000;
        QTest::newRow("serial, silent") << 1 << 115200u << "timeout" << 2000;
        QTest::newRow("serial, garbled") << 1 << 115200u << "garbage" << 2000;
        QTest::newRow("serial at 9600, silent") << 3 << 9600u << "timeout" << 2000;
        QTest::newRow("serial at 9600, garbled") << 3 << 9600u << "garbage" << 2000;
    }
    void lostReader()
    {
        QFETCH(int, port);
        QFETCH(unsigned, rate);
        QFETCH(QString, mode);
        QFETCH(int, lostWithinMs);
        startStation(port, rate);
        ReadingCycle &cycle = m_station->cycle();
        QSignalSpy statuses(&cycle, &ReadingCycle::statusChanged);
        QSignalSpy lost(&cycle, &ReadingCycle::readerLost);
        runFor(300); // polling a reader that answers
        QVERIFY(lost.isEmpty());

        m_library->calls = 0;
        m_library->callsAtHome = 0;
        QCOMPARE(m_sim->command(mode), QStringLiteral("ok"));
        QElapsedTimer sinceFault;
        sinceFault.start();
        GapMeter gaps;
        QVERIFY2(runUntil(&cycle, &ReadingCycle::readerLost, lostWithinMs * kHangFactor), "the reader was not declared lost");
        const qint64 lostAfter = sinceFault.elapsed();
        runFor(500); // and while it is lost
        const qint64 longestGap = gaps.longest();

        QCOMPARE(lost.count(), 1);
        QCOMPARE(lost.first().at(0).toBool(), true);
        QCOMPARE(statuses.last().at(0).value<ReadingCycle::Status>(), ReadingCycle::Status::ReaderLost);
        QVERIFY(!m_station->reader().isConnected());
        QVERIFY(!cycle.timer().isActive());
        QVERIFY(m_library->calls > 0);
        QCOMPARE(m_library->callsAtHome.load(), 0);
        QVERIFY2(lostAfter < lostWithinMs * kHangFactor, qPrintable(QStringLiteral("lost after %1 ms").arg(lostAfter)));
        QVERIFY2(longestGap < kLongestGapMs, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longestGap)));
    }

    // A card read at 9600 baud: the base message alone takes 1.35 s on the line; the read
    // goes on while the event loop runs.
    void cardReadAtALowRate()
    {
        startStation(1, 9600);
        QString error;
        QCOMPARE(makeSampleCards(m_sim->cardsDir(), 1, &error), 1);
        // Storing is left out: its flush to disk is not the reader's doing.
        m_station->profile().AutoPushDatabase = false;
        ReadingCycle &cycle = m_station->cycle();
        QSignalSpy statuses(&cycle, &ReadingCycle::statusChanged);
        QSignalSpy photos(&cycle, &ReadingCycle::photoShown);
        QSignalSpy readTimes(&cycle, &ReadingCycle::readTimeMeasured);

        m_library->calls = 0;
        m_library->callsAtHome = 0;
        QVERIFY(m_sim->command(QStringLiteral("place next")).startsWith(QLatin1String("ok")));
        GapMeter gaps;
        QVERIFY(QTest::qWaitFor([&] {
            return !statuses.isEmpty() && statuses.last().at(0).value<ReadingCycle::Status>() == ReadingCycle::Status::ReadOk;
        }, 20000));
        const qint64 longestGap = gaps.longest();

        QCOMPARE(photos.count(), 1);
        QCOMPARE(readTimes.count(), 1);
        QVERIFY2(readTimes.first().at(0).toLongLong() >= 1300, "the base message came faster than the line allows");
        QVERIFY(!cycle.shown().idNumber.isEmpty());
        QVERIFY(m_library->calls > 0);
        QCOMPARE(m_library->callsAtHome.load(), 0);
        QVERIFY2(longestGap < kLongestGapMs, qPrintable(QStringLiteral("the event loop stood still for %1 ms").arg(longestGap)));
    }
};

QTEST_MAIN(TestReaderWorker)
#include "tst_reader_worker.moc"
