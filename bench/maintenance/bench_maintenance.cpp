// Export, backup, clearing and photo export against card databases of 1,000, 100,000 and
// 1,000,000 holders. The databases are generated once and kept under
// build/bench-data/maintenance-N (each holder with a 3 KB photo and one verification
// time). Each figure is the best of the runs given on the command line (default 1), wall
// time; the backup is set against `cp` of the same file into the same folder.
//
//   bench_maintenance [RUNS] [SIZES...]      e.g. bench_maintenance 3 1000 100000
#include "CardDatabase.h"
#include "DatabaseBackup.h"
#include "HolderListModel.h"
#include "PhotoExport.h"
#include "RecordExport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <ctime>
#include <functional>

namespace {

const QString kDataDir = QStringLiteral(ZVID_BENCH_DATA_DIR);

QString holderId(qint64 i)
{
    // Scrambled, as readers bring them; digits only, so every holder names a photo file.
    const qint64 mixed = (i * 2654435761LL) % 1000000000000LL;
    return QStringLiteral("110101") + QStringLiteral("%1").arg(mixed, 12, 10, QLatin1Char('0'));
}

QByteArray photoBytes(qint64 seed, int size)
{
    QByteArray b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    b.reserve(size);
    quint32 x = quint32(seed) * 2654435761u + 1u;
    while (b.size() < size - 2) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b.append(char(x & 0xFF));
    }
    b.append("\xFF\xD9", 2);
    return b;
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
        QSqlDatabase d = db.database();
        QSqlQuery pragma(d);
        pragma.exec(QStringLiteral("PRAGMA synchronous = OFF"));
        d.transaction();
        QSqlQuery holder(d), photo(d), time(d);
        holder.prepare(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                                      " IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?,?,?,?,?,?,?,?,?,?)"));
        photo.prepare(QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) VALUES (?, ?)"));
        time.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
        for (qint64 i = 0; i < holders; ++i) {
            const QString id = holderId(i);
            const QVariantList values{id, QStringLiteral("测试%1").arg(i % 1000), i % 2 ? QStringLiteral("男") : QStringLiteral("女"),
                                      QStringLiteral("汉"), QStringLiteral("1990-01-02"),
                                      QStringLiteral("北京市东城区测试路%1号,%2单元").arg(i % 977).arg(i % 7),
                                      QVariant(), QStringLiteral("北京市公安局东城分局"),
                                      QStringLiteral("2010-01-01"), QStringLiteral("2030-01-01")};
            for (int c = 0; c < values.size(); ++c)
                holder.bindValue(c, values[c]);
            photo.bindValue(0, id);
            photo.bindValue(1, photoBytes(i, 3072));
            time.bindValue(0, id);
            time.bindValue(1, QStringLiteral("2026-01-01 08:%1:%2").arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                  .arg(i % 60, 2, 10, QLatin1Char('0')));
            if (!holder.exec() || !photo.exec() || !time.exec()) {
                std::fprintf(stderr, "%s %s %s\n", qPrintable(holder.lastError().text()),
                             qPrintable(photo.lastError().text()), qPrintable(time.lastError().text()));
                return false;
            }
        }
        d.commit();
    }
    QDir().rmdir(folder);
    return QDir().rename(part, folder);
}

// The processor time this process used so far (the machine is shared: wall time
// includes the waits for a core).
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

double g_cpu = 0; // processor time of the fastest run of the last best()

double best(int runs, const std::function<bool()> &work)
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
    }
    return fastest;
}

void report(const char *what, qint64 size, double seconds)
{
    std::printf("%-28s %9lld holders  %8.3f s wall  %8.3f s cpu\n", what, size, seconds, g_cpu);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int runs = 1;
    QList<qint64> sizes{1000, 100000, 1000000};
    const QStringList args = app.arguments().mid(1);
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

        const double csv = best(runs, [&] {
            return RecordExport::exportRecords(db.database(), {}, RecordExport::Format::Csv,
                                               out.filePath(QStringLiteral("A.CSV")))
                       .status
                == RecordExport::Result::Done;
        });
        report("CSV export", size, csv);
        const double xml = best(runs, [&] {
            return RecordExport::exportRecords(db.database(), {}, RecordExport::Format::Xml,
                                               out.filePath(QStringLiteral("A.XML")))
                       .status
                == RecordExport::Result::Done;
        });
        report("XML export", size, xml);
        QFile::remove(out.filePath(QStringLiteral("A.CSV")));
        QFile::remove(out.filePath(QStringLiteral("A.XML")));

        // The station's own state: its connection open, the file in write-ahead-log mode.
        const QString copy = out.filePath(QStringLiteral("CP.MDB"));
        const double cp = best(runs, [&] {
            QFile::remove(copy);
            return QProcess::execute(QStringLiteral("cp"), {working, copy}) == 0;
        });
        QFile::remove(copy);
        report("cp of the file", size, cp);
        const QString backup = out.filePath(QStringLiteral("B.MDB"));
        DatabaseBackup::CopyResult lastCopy;
        const double bak = best(runs, [&] {
            QFile::remove(backup);
            const auto r = DatabaseBackup::copyDatabase(working, backup);
            lastCopy = r;
            return r.status == DatabaseBackup::CopyResult::Done;
        });
        report("backup (online, checked)", size, bak);
        std::printf("%-28s %9lld holders  %8.2f x cp\n", "backup / cp", size, bak / cp);

        if (size <= 100000) {
            HolderListModel list;
            list.setDatabase(db.database());
            PhotoExport::PhotoReader reader(db.database());
            const PhotoExport::Holders holders{list.rowCount(),
                                               [&list](qint64 row) { return list.holder(int(row)).idNumber; },
                                               [&reader](const QString &id) { return reader.photoOf(id); }};
            const double photos = best(runs, [&] {
                QTemporaryDir into(kDataDir + QStringLiteral("/photos-XXXXXX"));
                const auto r = PhotoExport::exportAll(holders, into.path(),
                                                      [](const QString &) { return PhotoExport::Answer::Yes; });
                return r.error.isEmpty() && r.written == size;
            });
            report("all-photos export", size, photos);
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
                report("clearing after backup", size, clear);
            }
        }
    }
    return 0;
}
