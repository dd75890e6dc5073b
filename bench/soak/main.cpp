// zvid-bench-soak [READS [SEED]]: the station from a copy of the application folder, storing
// on, reading the simulator's sample deck READS times (default 100000) with faults mixed in:
// about 1 % of the reads with a failed select, 1 % with a failed read of the base message, a
// burst of broken answers now and then, and the cable pulled and put back every READS/10
// reads. Prints reads placed, reads stored, verification times stored, reads lost, the
// station's resident memory and open files at start and end, and the longest wait from a card
// placed to its time stored. Exits non-zero when a stored read was lost or the database
// fails its checks.
#include "SampleCards.h"
#include "SimHarness.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>

namespace {

// VmRSS of the process in kB.
qint64 residentKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int openFiles(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

class Counter {
public:
    explicit Counter(const QString &db) : m_name(QStringLiteral("soak-count"))
    {
        QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        d.setDatabaseName(db);
        d.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        d.open();
    }
    ~Counter()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QVariant value(const QString &sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        return q.exec(sql) && q.next() ? q.value(0) : QVariant();
    }
    qint64 times() { return value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toLongLong(); }

private:
    QString m_name;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const quint32 seed = argc > 2 ? QByteArray(argv[2]).toUInt() : quint32(QDateTime::currentMSecsSinceEpoch());
    QRandomGenerator random(seed);

    SimHarness sim;
    if (const QString err = sim.start(); !err.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    sim.mapReader(1001);
    const QDir appDir(sim.appDir());
    for (const QString &f : {QStringLiteral("zvid"), QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb"),
                             QStringLiteral("bkPic.jpg"), QStringLiteral("logoPic.bmp")}) {
        if (QFile::exists(QStringLiteral(ZVID_APP_DIR "/") + f)
            && !QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, appDir.filePath(f))) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(f));
            return 1;
        }
    }
    QFile::setPermissions(appDir.filePath(QStringLiteral("zvid")), QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
    QString error;
    if (makeSampleCards(sim.cardsDir(), 24, &error) <= 0) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    QTemporaryDir runtime;
    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    station.setProcessEnvironment(env);
    station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    station.setStandardOutputFile(QProcess::nullDevice());
    station.start(appDir.filePath(QStringLiteral("zvid")), {});
    if (!station.waitForStarted(30000)) {
        std::fprintf(stderr, "the station did not start\n");
        return 1;
    }
    const qint64 pid = station.processId();
    Counter db(appDir.filePath(QStringLiteral("zvid.mdb")));

    // Warm up: the first read stored, then the start figures.
    sim.command(QStringLiteral("place next"));
    QElapsedTimer wait;
    wait.start();
    while (db.times() < 1 && wait.elapsed() < 60000)
        QThread::msleep(50);
    sim.command(QStringLiteral("remove"));
    const qint64 rssStart = residentKb(pid);
    const int fdsStart = openFiles(pid);
    std::printf("seed %u, %d reads; start: RSS %lld kB, %d open files\n", seed, reads, rssStart, fdsStart);
    std::fflush(stdout);

    const int plugEvery = std::max(1, reads / 10);
    qint64 placed = 0, stored = 0, notStored = 0, highest = db.times(), longestMs = 0, faults = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 1; i <= reads; ++i) {
        if (station.state() != QProcess::Running) {
            std::printf("the station ended after %d reads (exit code %d)\n", i - 1, station.exitCode());
            return 1;
        }
        const int dice = int(random.bounded(100));
        if (dice == 0)
            sim.command(QStringLiteral("fail select 1")), ++faults;
        else if (dice == 1)
            sim.command(QStringLiteral("fail read 1")), ++faults;
        else if (dice == 2 && random.bounded(5) == 0) {
            // A burst of broken answers, then the line clears.
            sim.command(QStringLiteral("garbage"));
            QThread::msleep(300 + random.bounded(700));
            sim.command(QStringLiteral("ok"));
            ++faults;
        }
        if (i % plugEvery == 0) {
            sim.command(QStringLiteral("unplug"));
            QThread::msleep(1500);
            sim.command(QStringLiteral("replug"));
            ++faults;
        }
        const qint64 before = db.times();
        sim.command(QStringLiteral("place next"));
        ++placed;
        QElapsedTimer read;
        read.start();
        qint64 now = before;
        while ((now = db.times()) <= before && read.elapsed() < 8000)
            QThread::msleep(20);
        sim.command(QStringLiteral("ok"));
        sim.command(QStringLiteral("remove"));
        if (now > before) {
            stored += now - before;
            longestMs = std::max(longestMs, read.elapsed());
        } else {
            ++notStored;
        }
        if (now < highest) {
            std::printf("stored reads went missing: %lld after %lld\n", now, highest);
            return 1;
        }
        highest = std::max(highest, now);
        if (i % 500 == 0 || i == reads) {
            std::printf("%d placed, %lld stored, %lld not stored, %lld faults, RSS %lld kB, %d files, %.0f s\n", i,
                        stored, notStored, faults, residentKb(pid), openFiles(pid), clock.elapsed() / 1000.0);
            std::fflush(stdout);
        }
    }
    QThread::msleep(2000);
    const qint64 rssEnd = residentKb(pid);
    const int fdsEnd = openFiles(pid);
    station.terminate();
    if (!station.waitForFinished(30000)) {
        station.kill();
        station.waitForFinished(30000);
    }
    const qint64 times = db.times();
    const QString integrity = db.value(QStringLiteral("PRAGMA integrity_check")).toString();
    const qint64 lost = highest - times; // stored and seen, then gone
    std::printf("reads placed %lld, stored %lld (not stored %lld), verification times %lld (incl. 1 warm-up), "
                "lost %lld, integrity %s\n",
                placed, stored, notStored, times, lost, qPrintable(integrity));
    std::printf("RSS start %lld kB, end %lld kB (growth %lld kB); open files start %d, end %d\n", rssStart, rssEnd,
                rssEnd - rssStart, fdsStart, fdsEnd);
    std::printf("longest wait from placed to stored: %lld ms; %.0f s in all\n", longestMs, clock.elapsed() / 1000.0);
    return lost == 0 && integrity == QLatin1String("ok") && times == stored + 1 ? 0 : 1;
}
