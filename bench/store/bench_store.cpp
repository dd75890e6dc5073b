// Storing one read into card databases that already hold 1,000, 100,000 and
// 1,000,000 holders. The databases are generated once and kept under
// build/bench-data (holders carry 3 KB photo blobs, each with a verification
// time); the stored read carries a 6 KB photo as a real card's JPEG would.
// Every run removes what it added, so the cached files stay as generated.
#include "CardDatabase.h"
#include "CardStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

const QString kDataDir = QStringLiteral(ZVID_BENCH_DATA_DIR);

QString holderId(qint64 i)
{
    // A permutation of 0..10^12-1, so that holders arrive in no particular order.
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
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(CardDatabase::fileName());
    const QString part = path + QStringLiteral(".gen");
    QFile::remove(part);
    QString error;
    if (!CardDatabase::createFile(part, CardDatabase::bundledRegionsCsv(), &error)) {
        std::fprintf(stderr, "bench_store: %s\n", qPrintable(error));
        return false;
    }
    std::fprintf(stderr, "bench_store: generating %lld holders in %s ...\n", holders, qPrintable(path));
    QElapsedTimer timer;
    timer.start();
    bool good = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
        db.setDatabaseName(part);
        if (db.open()) {
            QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=MEMORY"));
            QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=OFF"));
            db.transaction();
            QSqlQuery holder(db);
            QSqlQuery photo(db);
            QSqlQuery time(db);
            good = holder.prepare(QStringLiteral(
                       "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                       " IssueOrgan, AvailabilityBegin, AvailabilityEnd)"
                       " VALUES (?, '样例人', '男', '汉族', '1985-06-15', '北京市东城区样例路1号', '',"
                       " '北京市公安局东城分局', '2015-01-01', '2035-01-01')"))
                && photo.prepare(QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) VALUES (?, ?)"))
                && time.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
            for (qint64 i = 0; good && i < holders; ++i) {
                const QString id = holderId(i);
                holder.bindValue(0, id);
                photo.bindValue(0, id);
                photo.bindValue(1, photoBytes(i, 3000));
                time.bindValue(0, id);
                time.bindValue(1, QStringLiteral("2024-01-%1 08:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0')));
                good = holder.exec() && photo.exec() && time.exec();
                if (!good)
                    std::fprintf(stderr, "bench_store: %s %s\n", qPrintable(holder.lastError().text()),
                                 qPrintable(time.lastError().text()));
            }
            holder.finish();
            photo.finish();
            time.finish();
            good = good && db.commit();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gen"));
    if (good) {
        QFile::remove(path);
        good = QFile::rename(part, path);
    }
    if (!good)
        QFile::remove(part);
    ::sync(); // the generated file on disk, so its write-back does not disturb the timings
    std::fprintf(stderr, "bench_store: %s in %.1f s\n", good ? "done" : "FAILED", timer.elapsed() / 1000.0);
    return good;
}

// The database of one size, opened as the station opens it.
struct Fixture {
    qint64 holders = 0;
    QString folder;
    std::unique_ptr<CardDatabase> db;
    std::unique_ptr<CardStore> store;
};

Fixture &theFixture()
{
    static Fixture f;
    return f;
}

Fixture &fixture(qint64 holders)
{
    Fixture &f = theFixture();
    if (f.holders == holders && f.db)
        return f;
    f.store.reset();
    f.db.reset();
    f.holders = holders;
    f.folder = QDir(kDataDir).filePath(QStringLiteral("holders-%1").arg(holders));
    if (!QFile::exists(QDir(f.folder).filePath(CardDatabase::fileName())) && !generate(f.folder, holders))
        return f;
    f.db = std::make_unique<CardDatabase>(QDir(f.folder), QStringLiteral("ADOIDcon"));
    if (!f.db->open()) {
        std::fprintf(stderr, "bench_store: %s\n", qPrintable(f.db->lastError()));
        f.db.reset();
        return f;
    }
    f.store = std::make_unique<CardStore>(f.db->database());
    return f;
}

qint64 lastTimeId(QSqlDatabase db)
{
    QSqlQuery q(db);
    return q.exec(QStringLiteral("SELECT MAX(ID) FROM CardTime")) && q.next() ? q.value(0).toLongLong() : 0;
}

// Removes the holders and times a run added.
void restore(QSqlDatabase db, qint64 timeIdBefore)
{
    db.transaction();
    QSqlQuery q(db);
    q.exec(QStringLiteral("DELETE FROM citizen WHERE IDCardNum >= '999' AND IDCardNum < '99:'"));
    q.prepare(QStringLiteral("DELETE FROM CardTime WHERE ID > ?"));
    q.addBindValue(timeIdBefore);
    q.exec();
    db.commit();
}

void storeRead(benchmark::State &state, bool newHolder)
{
    const qint64 holders = state.range(0);
    Fixture &f = fixture(holders);
    if (!f.store) {
        state.SkipWithError("no database");
        return;
    }
    // Second argument 1: as the station writes (the database as open() leaves
    // it: write-ahead log, synchronous FULL, one flush per store); 0: no flush,
    // which leaves the engine's own work.
    const bool durable = state.range(1) != 0;
    QSqlQuery(f.db->database()).exec(durable ? QStringLiteral("PRAGMA synchronous=FULL")
                                             : QStringLiteral("PRAGMA synchronous=OFF"));
    const qint64 timeIdBefore = lastTimeId(f.db->database());
    const QByteArray photo = photoBytes(-1, 6000);
    StoreInput in;
    in.name = QStringLiteral("样例读卡");
    in.sex = QStringLiteral("女");
    in.folk = QStringLiteral("汉族");
    in.birthDay = QStringLiteral("1990-01-01");
    in.address = QStringLiteral("河北省石家庄市长安区样例街2号");
    in.issueOrgan = QStringLiteral("石家庄市公安局长安分局");
    in.availabilityBegin = QStringLiteral("2020-01-01");
    in.availabilityEnd = QStringLiteral("长期");
    in.photoPath = QDir(f.folder).filePath(QStringLiteral("061502123.jpg"));
    in.photoFromThisRead = true;
    in.maxRecord = 100000000;
    qint64 n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        in.idNumber = newHolder ? QStringLiteral("999%1").arg(n, 15, 10, QLatin1Char('0'))
                                : holderId((n * 7919) % holders);
        in.readTime = QDateTime::currentDateTime();
        {
            QFile jpeg(in.photoPath);
            if (!jpeg.open(QIODevice::WriteOnly) || jpeg.write(photo) != photo.size()) {
                state.SkipWithError("cannot write the JPEG work file");
                break;
            }
        }
        ++n;
        state.ResumeTiming();
        const StoreResult r = f.store->store(in);
        if (!r.error.isEmpty() || !r.photoStored || !r.timeStored) {
            state.SkipWithError(qPrintable(r.error));
            break;
        }
    }
    restore(f.db->database(), timeIdBefore);
    QSqlQuery(f.db->database()).exec(QStringLiteral("PRAGMA synchronous=FULL"));
}

void BM_StoreNewHolder(benchmark::State &state) { storeRead(state, true); }
void BM_StoreRepeatedHolder(benchmark::State &state) { storeRead(state, false); }

} // namespace

BENCHMARK(BM_StoreNewHolder)
    ->ArgsProduct({{1000, 100000, 1000000}, {1, 0}})
    ->ArgNames({"holders", "durable"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);
BENCHMARK(BM_StoreRepeatedHolder)
    ->ArgsProduct({{1000, 100000, 1000000}, {1, 0}})
    ->ArgNames({"holders", "durable"})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closed while the application lives, so that the file is left as the
    // station leaves it (everything in the file, no log beside it).
    theFixture().store.reset();
    theFixture().db.reset();
    return 0;
}
