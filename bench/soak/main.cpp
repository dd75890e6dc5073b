// zvid-bench-soak [READS [SEED [UNPLUG_EVERY [MINUTES]]]]: the whole station (its window, offscreen) with
// the real reader library and the reader simulator, storing on, reading the sample deck READS
// times (default 100000) with faults mixed in: about 1 % of the reads with a failed select, 1 %
// with a failed read of the base message, a burst of broken answers now and then, and the
// cable pulled and put back every UNPLUG_EVERY reads (default READS/10), after which the
// operator presses "建立连接" as the station asks. Prints reads placed, reads stored,
// verification times stored, reads lost, resident memory and open files at start and end,
// the window's longest stall (the longest gap of a 10 ms timer on its thread) and the longest
// wait from a card placed to its time stored. With MINUTES, no card is placed after that
// long, so that a run fits the time at hand and still ends with its checks. Exits non-zero
// when a stored read was lost or the database fails its check.
#include "MainWindow.h"
#include "MessageBox.h"
#include "ProcessStatus.h"
#include "SampleCards.h"
#include "SimHarness.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMap>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace {

int openFiles()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// Places the cards and the faults from a thread of its own, so that waiting for the
// simulator never holds up the window.
class Driver : public QThread {
public:
    int reads = 0;
    int plugEvery = 1;
    int minutes = 0;
    quint32 seed = 0;
    QString appDir;
    QString error;
    QSemaphore ready;        // the application folder is there
    QSemaphore windowUp;     // the window is built
    std::function<bool()> pressConnect; // true when the button offered "建立连接" and was pressed
    std::function<void()> sample;       // start figures
    std::function<void()> sampleEnd;    // end figures, before the simulator goes
    std::function<QString()> statusLine; // the window's status line as the operator sees it
    int exitCode = 1;

    void run() override
    {
        SimHarness sim;
        if (QString err = sim.start(); !err.isEmpty()) {
            error = err;
            ready.release();
            return;
        }
        sim.mapReader(1001);
        appDir = sim.appDir();
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(appDir).filePath(f));
        if (makeSampleCards(sim.cardsDir(), 24, &error) <= 0) {
            ready.release();
            return;
        }
        error.clear();
        ready.release();
        windowUp.acquire();

        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soak"));
        db.setDatabaseName(QDir(appDir).filePath(QStringLiteral("zvid.mdb")));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        db.open();
        auto times = [&db] {
            QSqlQuery q(db);
            return q.exec(QStringLiteral("SELECT COUNT(*) FROM CardTime")) && q.next() ? q.value(0).toLongLong() : -1;
        };
        // Waits until a read more is stored; false after `ms`.
        auto waitStored = [&](qint64 before, int ms, qint64 *now) {
            QElapsedTimer t;
            t.start();
            while ((*now = times()) <= before && t.elapsed() < ms)
                QThread::msleep(20);
            return *now > before;
        };

        qint64 now = 0;
        sim.command(QStringLiteral("place next"));
        waitStored(0, 60000, &now);
        sim.command(QStringLiteral("remove"));
        sample();

        QRandomGenerator random(seed);
        qint64 placed = 0, stored = 0, notStored = 0, highest = now, longestMs = 0, faults = 0, reconnects = 0;
        // Why a placed read was not stored: the fault placed before it, the card, the status line.
        QMap<QString, int> whyNotStored;
        QElapsedTimer clock;
        clock.start();
        for (int i = 1; i <= reads; ++i) {
            if (minutes > 0 && clock.elapsed() >= qint64(minutes) * 60000) {
                std::printf("time is up after %d minutes: %lld reads placed of %d\n", minutes, placed, reads);
                break;
            }
            const int dice = int(random.bounded(100));
            QString fault = QStringLiteral("no fault");
            if (dice == 0)
                sim.command(QStringLiteral("fail select 1")), ++faults, fault = QStringLiteral("failed select");
            else if (dice == 1)
                sim.command(QStringLiteral("fail read 1")), ++faults, fault = QStringLiteral("failed base read");
            else if (dice == 2 && random.bounded(5) == 0) {
                sim.command(QStringLiteral("garbage"));
                QThread::msleep(300 + random.bounded(700));
                sim.command(QStringLiteral("ok"));
                ++faults;
                fault = QStringLiteral("after broken answers");
            }
            if (i % plugEvery == 0) {
                sim.command(QStringLiteral("unplug"));
                // The station gives up the line after its failed polls and offers to connect.
                QElapsedTimer t;
                t.start();
                bool asked = false;
                while (!asked && t.elapsed() < 60000) {
                    QThread::msleep(200);
                    if (t.elapsed() > 1000 && !asked) {
                        sim.command(QStringLiteral("replug"));
                        asked = pressConnect();
                        if (!asked)
                            sim.command(QStringLiteral("unplug"));
                    }
                }
                if (!asked) {
                    std::printf("the station did not offer to connect within 60 s of the unplug\n");
                    sim.command(QStringLiteral("replug"));
                }
                ++faults;
                ++reconnects;
                fault = QStringLiteral("after reconnect");
                QThread::msleep(1000);
            }
            const qint64 before = times();
            const QString card = sim.command(QStringLiteral("place next")).section(QLatin1Char(' '), 1);
            ++placed;
            QElapsedTimer read;
            read.start();
            // The deck's broken cards are never stored: a shorter wait for them keeps the run to
            // its reads. A sound card's time comes within 2 s (see the longest wait below).
            const bool broken = card.startsWith(QLatin1String("bad-"));
            const bool ok = waitStored(before, broken ? 3000 : 8000, &now);
            const QString status = ok ? QString() : statusLine();
            sim.command(QStringLiteral("ok"));
            sim.command(QStringLiteral("remove"));
            if (ok) {
                stored += now - before;
                longestMs = std::max(longestMs, read.elapsed());
            } else {
                ++notStored;
                // The deck's sound cards are named NNN-<ID number>.id2, its broken ones
                // bad-<what>-<ID number>.id2.
                const QString kind = broken ? card.section(QLatin1Char('-'), 0, -2)
                                                                           : QStringLiteral("sound card");
                ++whyNotStored[fault + QStringLiteral(" | ") + kind + QStringLiteral(" | ") + status];
            }
            if (now < highest) {
                std::printf("stored reads went missing: %lld after %lld\n", now, highest);
                return;
            }
            highest = std::max(highest, now);
            if (i % std::clamp(reads / 20, 1, 500) == 0 || i == reads) {
                std::printf("%d placed, %lld stored, %lld not stored, %lld faults, %lld reconnects, RSS %lld kB, %d files, "
                            "%.0f s\n",
                            i, stored, notStored, faults, reconnects, residentKb(), openFiles(), clock.elapsed() / 1000.0);
                std::fflush(stdout);
            }
        }
        QThread::msleep(2000);
        sampleEnd();
        QSqlQuery q(db);
        const QString integrity =
            q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString() : QString();
        q.finish();
        const qint64 total = times();
        std::printf("reads placed %lld, stored %lld (not stored %lld), verification times %lld (incl. 1 warm-up), "
                    "lost %lld, integrity %s; %.0f s\n",
                    placed, stored, notStored, total, highest - total, qPrintable(integrity), clock.elapsed() / 1000.0);
        std::printf("longest wait from placed to stored: %lld ms\n", longestMs);
        std::printf("not stored, by the fault before, the card and the status line:\n");
        for (auto it = whyNotStored.cbegin(); it != whyNotStored.cend(); ++it)
            std::printf("  %4d  %s\n", it.value(), qPrintable(it.key()));
        std::fflush(stdout);
        exitCode = highest == total && integrity == QLatin1String("ok") && total == stored + 1 ? 0 : 1;
        db.close();
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    MsgBox::setHandler([](const QString &, const QString &, int) { return int(MsgBox::IdOk); });
    Driver driver;
    driver.reads = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    driver.seed = argc > 2 ? QByteArray(argv[2]).toUInt() : quint32(QDateTime::currentMSecsSinceEpoch());
    driver.plugEvery = argc > 3 ? QByteArray(argv[3]).toInt() : std::max(1, driver.reads / 10);
    driver.minutes = argc > 4 ? QByteArray(argv[4]).toInt() : 0;
    driver.start();
    driver.ready.acquire();
    if (!driver.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(driver.error));
        driver.wait();
        return 1;
    }

    MainWindow window(driver.appDir);
    window.show();
    auto *button = window.findChild<QToolButton *>(QStringLiteral("startStopButton"));
    driver.pressConnect = [&] {
        bool pressed = false;
        QMetaObject::invokeMethod(&window, [&] {
            if (button->text() == QStringLiteral("建立连接")) {
                button->click();
                pressed = true;
            }
        }, Qt::BlockingQueuedConnection);
        return pressed;
    };

    // The window's stall: the longest gap between two runs of a 10 ms timer on its thread.
    std::atomic<qint64> longestStall{0};
    std::atomic<bool> measuring{false};
    QElapsedTimer beat;
    beat.start();
    qint64 last = 0;
    QTimer heart;
    heart.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heart, &QTimer::timeout, [&] {
        const qint64 t = beat.elapsed();
        if (measuring)
            longestStall = std::max<qint64>(longestStall, t - last - 10);
        last = t;
    });
    heart.start(10);

    qint64 rssStart = 0;
    int fdsStart = 0;
    driver.sample = [&] {
        QMetaObject::invokeMethod(&window, [&] {
            rssStart = residentKb();
            fdsStart = openFiles();
            last = beat.elapsed();
            measuring = true;
        }, Qt::BlockingQueuedConnection);
        std::printf("seed %u, %d reads, unplugged every %d; start: RSS %lld kB, %d open files\n", driver.seed,
                    driver.reads, driver.plugEvery, rssStart, fdsStart);
        std::fflush(stdout);
    };
    // exit(), not quit(): the window would ask whether to close.
    qint64 rssEnd = 0;
    int fdsEnd = 0;
    auto *status = window.findChild<QLabel *>(QStringLiteral("statusLine"));
    driver.statusLine = [&] {
        QString text;
        QMetaObject::invokeMethod(&window, [&] { text = status ? status->text() : QString(); },
                                  Qt::BlockingQueuedConnection);
        return text;
    };
    driver.sampleEnd = [&] {
        QMetaObject::invokeMethod(&window, [&] {
            rssEnd = residentKb();
            fdsEnd = openFiles();
        }, Qt::BlockingQueuedConnection);
    };
    QObject::connect(&driver, &QThread::finished, &app, [] { QCoreApplication::exit(0); });
    driver.windowUp.release();
    app.exec();
    driver.wait();
    std::printf("RSS start %lld kB, end %lld kB (growth %lld kB); open files start %d, end %d\n", rssStart, rssEnd,
                rssEnd - rssStart, fdsStart, fdsEnd);
    std::printf("the window's longest stall: %lld ms\n", qint64(longestStall));
    return driver.exitCode;
}
