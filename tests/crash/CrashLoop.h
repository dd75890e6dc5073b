#pragma once

// The station killed with SIGKILL at random moments while it stores reads from the simulator,
// then its card database checked: intact, every holder whole with its photo, every read stored
// whole (holder, photo, time) or not at all, and nothing stored before a kill lost after it.
// Used by tests/crash (a few kills) and bench/crash (a thousand).

#include "SampleCards.h"
#include "SimHarness.h"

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
#include <QVariant>

#include <csignal>

class CrashLoop {
public:
    struct Figures {
        int cycles = 0;
        int killsAfterStoring = 0; // kills that came after at least one read of the cycle was stored
        qint64 reads = 0;          // verification times in the database at the end
        qint64 holders = 0;
    };

    // Copies the application folder beside the simulator's library and makes the sample deck.
    QString prepare()
    {
        if (QString err = m_sim.start(); !err.isEmpty())
            return err;
        m_sim.mapReader(1001);
        const QDir app(m_sim.appDir());
        for (const QString &f : {QStringLiteral("zvid"), QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb"),
                                 QStringLiteral("bkPic.jpg"), QStringLiteral("logoPic.bmp")}) {
            if (QFile::exists(QStringLiteral(ZVID_APP_DIR "/") + f)
                && !QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, app.filePath(f)))
                return QStringLiteral("cannot copy %1").arg(f);
        }
        QFile::setPermissions(app.filePath(QStringLiteral("zvid")),
                              QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        QString error;
        if (makeSampleCards(m_sim.cardsDir(), 24, &error) <= 0)
            return error;
        // The deck's faulty cards stop the station at a warning nobody closes here.
        for (const QString &card : QDir(m_sim.cardsDir()).entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name))
            if (!card.startsWith(QLatin1String("bad-")))
                m_cards << card;
        if (m_cards.isEmpty())
            return QStringLiteral("no sample card without a fault");
        return {};
    }

    QString appDir() const { return m_sim.appDir(); }

    // When the kill's delay begins: at the station's start, or once the first read of this
    // start is in the database, so that every kill meets the station storing.
    enum class From { Start, FirstStore };

    // One start of the station, cards placed one after another, and a SIGKILL `killAfterMs`
    // after the start or after its first stored read. Then the database is checked. Returns a
    // failure, empty when all held.
    QString cycle(int killAfterMs, From from = From::Start)
    {
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        station.setProcessEnvironment(env);
        station.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        station.setStandardOutputFile(QProcess::nullDevice());
        station.start(QDir(appDir()).filePath(QStringLiteral("zvid")), {});
        if (!station.waitForStarted(30000))
            return QStringLiteral("the station did not start: %1").arg(station.errorString());
        QElapsedTimer clock;
        clock.start();
        if (from == From::FirstStore) {
            // Only a hang: a read is stored well within a second of the window.
            constexpr int kFirstStoreMs = 60000;
            while (storedReads() <= m_figures.reads && station.state() == QProcess::Running) {
                if (clock.elapsed() > kFirstStoreMs) {
                    station.kill();
                    station.waitForFinished(30000);
                    return QStringLiteral("no read stored within %1 s of the start").arg(kFirstStoreMs / 1000);
                }
                placeNext();
                QThread::msleep(120);
            }
            clock.restart();
        }
        while (clock.elapsed() < killAfterMs && station.state() == QProcess::Running) {
            placeNext();
            QThread::msleep(120);
        }
        if (station.state() != QProcess::Running)
            return QStringLiteral("the station ended by itself (exit code %1)").arg(station.exitCode());
        ::kill(pid_t(station.processId()), SIGKILL);
        station.waitForFinished(30000);
        m_sim.command(QStringLiteral("remove"));
        // The next start meets an idle reader, not the rest of an answer the killed station
        // asked for.
        m_sim.command(QStringLiteral("unplug"));
        m_sim.command(QStringLiteral("replug"));
        ++m_figures.cycles;

        const qint64 before = m_figures.reads;
        if (QString err = check(); !err.isEmpty())
            return err;
        if (m_figures.reads > before)
            ++m_figures.killsAfterStoring;
        return {};
    }

    const Figures &figures() const { return m_figures; }

    // The database as the killed station left it, opened the way the station opens it.
    QString check()
    {
        const QString name = QStringLiteral("crash-check");
        QString failure;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QDir(appDir()).filePath(QStringLiteral("zvid.mdb")));
            if (!db.open())
                return QStringLiteral("the database does not open: %1").arg(db.lastError().text());
            auto value = [&](const QString &sql) {
                QSqlQuery q(db);
                return q.exec(sql) && q.next() ? q.value(0) : QVariant();
            };
            const QString integrity = value(QStringLiteral("PRAGMA integrity_check")).toString();
            const qint64 holders = value(QStringLiteral("SELECT COUNT(*) FROM citizen")).toLongLong();
            const qint64 reads = value(QStringLiteral("SELECT COUNT(*) FROM CardTime")).toLongLong();
            const qint64 noPhoto = value(QStringLiteral(
                "SELECT COUNT(*) FROM citizen c LEFT JOIN citizenPhoto p ON p.IDCardNum = c.IDCardNum"
                " WHERE p.Photo IS NULL OR length(p.Photo) < 100")).toLongLong();
            const qint64 unnamed = value(QStringLiteral(
                "SELECT COUNT(*) FROM citizen WHERE IDCardNum IS NULL OR IDCardNum = '' OR Name IS NULL"
                " OR BirthDay IS NULL OR AvailabilityEnd IS NULL")).toLongLong();
            const qint64 timesWithoutHolder = value(QStringLiteral(
                "SELECT COUNT(*) FROM CardTime t LEFT JOIN citizen c ON c.IDCardNum = t.IDCardNum"
                " WHERE c.IDCardNum IS NULL")).toLongLong();
            const qint64 holdersWithoutTime = value(QStringLiteral(
                "SELECT COUNT(*) FROM citizen c LEFT JOIN CardTime t ON t.IDCardNum = c.IDCardNum"
                " WHERE t.IDCardNum IS NULL")).toLongLong();
            const qint64 holderCount = value(QStringLiteral("SELECT n FROM citizenCount")).toLongLong();
            const qint64 readCount = value(QStringLiteral("SELECT n FROM CardTimeCount")).toLongLong();
            if (integrity != QLatin1String("ok"))
                failure = QStringLiteral("integrity_check: %1").arg(integrity);
            else if (noPhoto || unnamed)
                failure = QStringLiteral("%1 holders without their photo, %2 cut short").arg(noPhoto).arg(unnamed);
            else if (timesWithoutHolder || holdersWithoutTime)
                failure = QStringLiteral("%1 verification times without their holder, %2 holders without a time")
                              .arg(timesWithoutHolder)
                              .arg(holdersWithoutTime);
            else if (holderCount != holders || readCount != reads)
                failure = QStringLiteral("counters %1/%2 against rows %3/%4").arg(holderCount).arg(readCount).arg(holders).arg(reads);
            else if (reads < m_figures.reads || holders < m_figures.holders)
                failure = QStringLiteral("reads stored before the kill are gone: %1 times, %2 holders after %3, %4")
                              .arg(reads)
                              .arg(holders)
                              .arg(m_figures.reads)
                              .arg(m_figures.holders);
            m_figures.reads = reads;
            m_figures.holders = holders;
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return failure;
    }

private:
    void placeNext()
    {
        m_sim.command(QStringLiteral("place ") + m_cards.at(m_nextCard++ % m_cards.size()));
    }

    // Verification times the database holds now, as another process sees them; -1 when it
    // cannot be read.
    qint64 storedReads() const
    {
        const QString name = QStringLiteral("crash-watch");
        qint64 reads = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(QDir(appDir()).filePath(QStringLiteral("zvid.mdb")));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT COUNT(*) FROM CardTime")) && q.next())
                    reads = q.value(0).toLongLong();
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
        return reads;
    }

    SimHarness m_sim;
    QStringList m_cards; // the deck without its faulty cards
    qsizetype m_nextCard = 0;
    QTemporaryDir m_runtime;
    Figures m_figures;
};
