// zvid-bench-store-memory [STORES [EVERY]]: stores STORES reads (default 100000) of 24 synthetic
// holders through the station's own database and store, one transaction a read as the station
// does, into a fresh card database (in /dev/shm where there is one, so that the flushes cost
// nothing), and prints every EVERY reads (default 5000) the process's resident memory, the
// heap SQLite holds and the database's size. The database is the one part of the station
// that grows with every read; this shows whether its memory follows it.
#include "CardDatabase.h"
#include "CardStore.h"
#include "ProcessStatus.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>

namespace {

qint64 fileKb(const QString &path)
{
    return QFileInfo(path).size() / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int stores = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const int every = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5000;

    QTemporaryDir dir(QString::fromLatin1(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp")
                      + QStringLiteral("/zvid-store-memory-XXXXXX"));
    CardDatabase database{QDir(dir.path())};
    if (!database.open()) {
        std::fprintf(stderr, "%s\n", qPrintable(database.lastError()));
        return 1;
    }
    CardStore store(database.database());
    const QString file = database.filePath();

    // A photo of a real photo's size; synthetic holders 000001-000024 of one made-up region.
    const QByteArray photo(6 * 1024, '\x5a');
    StoreInput input;
    input.sex = QStringLiteral("女");
    input.folk = QStringLiteral("汉");
    input.birthDay = QStringLiteral("1990-01-01");
    input.address = QStringLiteral("测试省测试市测试路1号");
    input.issueOrgan = QStringLiteral("测试市公安局");
    input.availabilityBegin = QStringLiteral("2020-01-01");
    input.availabilityEnd = QStringLiteral("2040-01-01");
    input.station = QStringLiteral("bench");
    input.maxRecord = 1000000;
    const QDateTime start(QDate(2026, 1, 1), QTime(8, 0));

    std::printf("%8s %10s %12s %10s %10s\n", "reads", "RSS kB", "SQLite kB", "file kB", "log kB");
    auto sample = [&](int reads) {
        std::printf("%8d %10lld %12lld %10lld %10lld\n", reads, residentKb(), qint64(sqlite3_memory_used() / 1024),
                    fileKb(file), fileKb(file + QStringLiteral("-wal")));
        std::fflush(stdout);
    };
    sample(0);
    for (int i = 1; i <= stores; ++i) {
        const int holder = (i - 1) % 24 + 1;
        input.idNumber = QStringLiteral("99000019900101%1").arg(holder, 4, 10, QLatin1Char('0'));
        input.name = QStringLiteral("测试%1").arg(holder);
        input.readTime = start.addSecs(i);
        const StoreResult result = store.store(input, &photo);
        if (!result.holderStored || !result.timeStored) {
            std::fprintf(stderr, "read %d not stored: %s\n", i, qPrintable(result.error));
            return 1;
        }
        if (i % every == 0 || i == stores)
            sample(i);
    }
    std::printf("SQLite's highest heap: %lld kB\n", qint64(sqlite3_memory_highwater(0) / 1024));
    return 0;
}
