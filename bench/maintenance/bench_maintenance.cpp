// Export, backup, clearing and photo export against card databases of 1,000, 100,000 and
// 1,000,000 holders. The databases are generated once and kept under
// build/bench-data/maintenance-N (each holder with a 3 KB photo and one verification
// time). Each figure is the best of the runs given on the command line (default 1), wall
// time. Anchors from the same run on the same file: the exports are set against the
// `sqlite3` shell writing the export statement's rows as CSV, the backup against `cp` and
// against the shell's `.backup` followed by `sync` of the copy. With `clearing` among the
// arguments only the backup and the clearing after it run, and the clearing's figure comes
// with the sizes of the database file and its log afterwards.
//
//   bench_maintenance [RUNS] [clearing] [SIZES...]      e.g. bench_maintenance 3 1000 100000
#include "CardDatabase.h"
#include "DatabaseBackup.h"
#include "HolderListModel.h"
#include "PhotoExport.h"
#include "RecordExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

namespace {

const QString kDataDir = QStringLiteral(ZVID_BENCH_DATA_DIR);

// Runs `sql` on `d`; false (with the engine's word on stderr) when it fails.
bool run(QSqlDatabase d, const QString &sql)
{
    QSqlQuery q(d);
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "%s\n%s\n", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

bool generate(const QString &folder, qint64 holders)
{
    const QString path = QDir(folder).filePath(CardDatabase::fileName());
    if (QFile::exists(path))
        return true;
    const QString part = folder + QStringLiteral(".gen");
    QDir(part).removeRecursively();
    QDir().mkpath(part);
    std::fprintf(stderr, "generating %lld holders in %s ...\n", holders, qPrintable(path));
    {
        CardDatabase db{QDir(part), QStringLiteral("generate")};
        if (!db.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError()));
            return false;
        }
        // One transaction of bulk statements, with the indexes and row triggers set aside
        // and made again at the end: a million holders in minutes, not hours. The rows are
        // those the store would write (scrambled ID numbers, a 3 KB photo, one time each).
        QSqlDatabase d = db.database();
        bool ok = run(d, QStringLiteral("PRAGMA journal_mode = DELETE")) && run(d, QStringLiteral("PRAGMA journal_mode = OFF"))
            && run(d, QStringLiteral("PRAGMA synchronous = OFF")) && run(d, QStringLiteral("PRAGMA cache_size = -1000000"))
            && run(d, QStringLiteral("BEGIN"));
        QStringList schema;
        QStringList names;
        {
            QSqlQuery q(d);
            ok = ok && q.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE type IN ('index', 'trigger')"
                                             " AND sql IS NOT NULL AND tbl_name IN ('citizen', 'CardTime', 'citizenPhoto')"));
            while (ok && q.next()) {
                names << QStringLiteral("DROP %1 \"%2\"").arg(q.value(0).toString().toUpper(), q.value(1).toString());
                schema << q.value(2).toString();
            }
        }
        for (const QString &drop : names)
            ok = ok && run(d, drop);
        const QString series = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %1)")
                                   .arg(holders - 1);
        const QString id = QStringLiteral("'110101' || printf('%012d', (i * 2654435761) % 1000000000000)");
        ok = ok
            && run(d, series + QStringLiteral(
                          " INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
                          " AvailabilityBegin, AvailabilityEnd) SELECT %1, '测试' || (i % 1000),"
                          " CASE WHEN i % 2 THEN '男' ELSE '女' END, '汉', '1990-01-02',"
                          " '北京市东城区测试路' || (i % 977) || '号,' || (i % 7) || '单元', NULL, '北京市公安局东城分局',"
                          " '2010-01-01', '2030-01-01' FROM n").arg(id))
            && run(d, series + QStringLiteral(" INSERT INTO citizenPhoto (IDCardNum, Photo) SELECT %1,"
                                              " CAST(x'FFD8FFE000104A46494600' || randomblob(3059) || x'FFD9' AS BLOB) FROM n").arg(id))
            && run(d, series + QStringLiteral(" INSERT INTO CardTime (IDCardNum, CardTime) SELECT %1,"
                                              " printf('2026-01-01 08:%02d:%02d', i / 60 % 60, i % 60) FROM n").arg(id));
        for (const QString &sql : schema)
            ok = ok && run(d, sql);
        ok = ok && run(d, QStringLiteral("UPDATE citizenCount SET n = (SELECT COUNT(IDCardNum) FROM citizen)"))
            && run(d, QStringLiteral("UPDATE CardTimeCount SET n = (SELECT COUNT(IDCardNum) FROM CardTime)"))
            && run(d, QStringLiteral("COMMIT"));
        if (!ok)
            return false;
    }
    QDir().rmdir(folder);
    return QDir().rename(part, folder);
}

// The processor time this process and the children it waited for (the shell, `cp`) used
// so far (the machine is shared: wall time includes the waits for a core).
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    const auto seconds = [](const timeval &v) { return double(v.tv_sec) + v.tv_usec / 1e6; };
    return double(t.tv_sec) + t.tv_nsec / 1e9 + seconds(children.ru_utime) + seconds(children.ru_stime);
}

double g_cpu = 0; // processor time of the fastest run of the last best()

// The fastest of `runs` runs of `work`, wall time; `after` (untimed) follows each run.
double best(int runs, const std::function<bool()> &work, const std::function<void()> &after = {})
{
    double fastest = -1;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        const double cpu = cpuSeconds();
        if (!work())
            return -1;
        const double s = t.nsecsElapsed() / 1e9;
        if (fastest < 0 || s < fastest) {
            fastest = s;
            g_cpu = cpuSeconds() - cpu;
        }
        if (after)
            after();
    }
    return fastest;
}

struct Figure {
    double wall = -1;
    double cpu = 0;
};

Figure report(const char *what, qint64 size, double seconds)
{
    std::printf("%-28s %9lld holders  %8.3f s wall  %8.3f s cpu\n", what, size, seconds, g_cpu);
    std::fflush(stdout);
    return {seconds, g_cpu};
}

// The station's figure against the shell's, wall and processor time.
void ratio(const char *what, qint64 size, const Figure &station, const Figure &shell)
{
    if (station.wall > 0 && shell.wall > 0 && shell.cpu > 0)
        std::printf("%-28s %9lld holders  %8.2f x wall  %8.2f x cpu\n", what, size, station.wall / shell.wall,
                    station.cpu / shell.cpu);
}

// Runs the `sqlite3` shell on `file` with `commands` as its input; false (with its word on
// stderr) when it cannot start or a command fails.
bool shell(const QString &file, const QString &commands)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-bail"), file});
    if (!p.waitForStarted(-1)) {
        std::fprintf(stderr, "sqlite3: %s\n", qPrintable(p.errorString()));
        return false;
    }
    p.write(commands.toUtf8());
    p.closeWriteChannel();
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3 failed on:\n%s\n", qPrintable(commands));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 1;
    QList<qint64> sizes{1000, 100000, 1000000};
    QStringList args = app.arguments().mid(1);
    const bool clearingOnly = args.removeAll(QStringLiteral("clearing")) > 0;
    if (!args.isEmpty())
        runs = qMax(1, args.first().toInt());
    if (args.size() > 1) {
        sizes.clear();
        for (const QString &a : args.mid(1))
            sizes << a.toLongLong();
    }

    for (const qint64 size : sizes) {
        const QString folder = kDataDir + QStringLiteral("/maintenance-%1").arg(size);
        if (!generate(folder, size))
            return 1;
        const QString working = QDir(folder).filePath(CardDatabase::fileName());
        QTemporaryDir out(kDataDir + QStringLiteral("/out-XXXXXX"));
        CardDatabase db{QDir(folder), QStringLiteral("bench")};
        if (!db.open()) {
            std::fprintf(stderr, "%s\n", qPrintable(db.lastError()));
            return 1;
        }

        double cp = 0;
        if (!clearingOnly) {
            const Figure csv = report("CSV export", size, best(runs, [&] {
                return RecordExport::exportRecords(db.database(), {}, RecordExport::Format::Csv,
                                                   out.filePath(QStringLiteral("A.CSV")))
                           .status
                    == RecordExport::Result::Done;
            }));
            const Figure xml = report("XML export", size, best(runs, [&] {
                return RecordExport::exportRecords(db.database(), {}, RecordExport::Format::Xml,
                                                   out.filePath(QStringLiteral("A.XML")))
                           .status
                    == RecordExport::Result::Done;
            }));
            QFile::remove(out.filePath(QStringLiteral("A.CSV")));
            QFile::remove(out.filePath(QStringLiteral("A.XML")));

            // The engine alone: the export's own statement (its eleven columns, no search),
            // the shell's defaults otherwise, its CSV in UTF-8 and not flushed to the disk.
            const QString shellCsv = out.filePath(QStringLiteral("S.CSV"));
            const Figure sqlite = report("sqlite3 shell, CSV", size, best(runs, [&] {
                return shell(working, QStringLiteral(".headers on\n.mode csv\n.output \"%1\"\n%2;\n.output stdout\n")
                                          .arg(shellCsv, RecordExport::statement({})));
            }));
            QFile::remove(shellCsv);
            ratio("CSV export / shell", size, csv, sqlite);
            ratio("XML export / shell", size, xml, sqlite);

            // The station's own state: its connection open, the file in write-ahead-log mode.
            const QString copy = out.filePath(QStringLiteral("CP.MDB"));
            cp = best(runs, [&] {
                QFile::remove(copy);
                return QProcess::execute(QStringLiteral("cp"), {working, copy}) == 0;
            });
            QFile::remove(copy);
            report("cp of the file", size, cp);
        }
        const QString backup = out.filePath(QStringLiteral("B.MDB"));
        DatabaseBackup::CopyResult lastCopy;
        const double bak = best(runs, [&] {
            QFile::remove(backup);
            const auto r = DatabaseBackup::copyDatabase(working, backup);
            lastCopy = r;
            return r.status == DatabaseBackup::CopyResult::Done;
        });
        const Figure checked = report("backup (online, checked)", size, bak);
        if (cp > 0)
            std::printf("%-28s %9lld holders  %8.2f x cp\n", "backup / cp", size, bak / cp);
        if (!clearingOnly) {
            const QString shellCopy = out.filePath(QStringLiteral("S.MDB"));
            const Figure sqlite = report("sqlite3 shell, .backup+sync", size, best(runs, [&] {
                QFile::remove(shellCopy);
                return shell(working, QStringLiteral(".backup \"%1\"\n").arg(shellCopy))
                    && QProcess::execute(QStringLiteral("sync"), {shellCopy}) == 0;
            }));
            QFile::remove(shellCopy);
            ratio("backup / shell", size, checked, sqlite);
        }

        if (!clearingOnly) {
            // As the records window does it: the list's ID numbers read first, then one file
            // each. The photos are removed after each run, outside its time.
            HolderListModel list;
            list.setDatabase(db.database());
            std::optional<QTemporaryDir> into;
            double removal = 0;
            const double photos = best(runs, [&] {
                into.emplace(kDataDir + QStringLiteral("/photos-XXXXXX"));
                PhotoExport::IdNumberList keys;
                if (!list.readIdNumbers([&keys](const QString &id) { keys.append(id); }))
                    return false;
                PhotoExport::PhotoReader reader(db.database());
                const PhotoExport::Holders holders{keys.size(), [&keys](qint64 row) { return keys.at(row); },
                                                   [&reader](const QString &id) { return reader.photoOf(id); }};
                const auto r = PhotoExport::exportAll(holders, into->path(),
                                                      [](const QString &) { return PhotoExport::Answer::Yes; });
                return r.error.isEmpty() && r.written == size;
            }, [&] {
                QElapsedTimer t;
                t.start();
                into.reset();
                removal = t.nsecsElapsed() / 1e9;
            });
            into.reset();
            report("all-photos export", size, photos);
            if (photos > 0)
                std::printf("%-28s %9lld holders  %8.3f s wall\n", "removing the photos", size, removal);
        }

        // Clearing, on the backup opened as a working database, once.
        {
            QDir().mkpath(out.filePath(QStringLiteral("clear")));
            QFile::rename(backup, out.filePath(QStringLiteral("clear/zvid.mdb")));
            CardDatabase copyDb{QDir(out.filePath(QStringLiteral("clear"))), QStringLiteral("clear")};
            if (copyDb.open()) {
                QString error;
                const double clear = best(1, [&] {
                    return DatabaseBackup::clearBackedUp(copyDb.database(), lastCopy, &error)
                        == DatabaseBackup::ClearResult::Done;
                });
                if (clear < 0)
                    std::fprintf(stderr, "clearing failed: %s\n", qPrintable(error));
                report("clearing after backup", size, clear);
                const QString cleared = copyDb.filePath();
                std::printf("%-28s %9lld holders  %lld bytes in the file, %lld in its log\n", "after the clearing", size,
                            QFileInfo(cleared).size(), QFileInfo(cleared + QStringLiteral("-wal")).size());
            }
        }
    }
    return 0;
}
