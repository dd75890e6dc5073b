// The records window against 1,000, 100,000 and 1,000,000 stored holders: showing the
// window, moving to any row, sorting, searching, and the memory it takes. Each size
// runs in its own process (so that its memory is its own) with the window under the
// offscreen platform. The databases are generated once and kept under
// build/bench-data/records-N/zvid.mdb; delete a folder to make it again.
//
//   zvid-bench-records            all three sizes, a table on standard output
//   zvid-bench-records N          one size (what the first form runs for each)
//   zvid-bench-records postgresql [N] [keep]
//                                 the same against a PostgreSQL server of its own (the tests'
//                                 fixture: a fresh cluster in a temporary folder), generated
//                                 by bulk statements on the server each run; the window
//                                 reaches it through the settings file's [Database] section,
//                                 as the station does. After the window's figures: the time
//                                 the generation took, the database's and the cluster's size
//                                 on disk, and the station's own CSV and XML export and
//                                 shared-store backup of the same rows. With `keep` (one
//                                 size) the server stays up until a line on standard input
//   zvid-bench-records postgresql-server HOST PORT
//                                 the same figures (but the generation's) against a server
//                                 already holding the data (one kept by `keep`)
#include "CardDatabase.h"
#include "HolderListModel.h"
#include "PgTestServer.h"
#include "ProcessStatus.h"
#include "SqlDialect.h"
#include "IdNumberCheck.h"
#include "RecordExport.h"
#include "RecordsWindow.h"
#include "SharedBackup.h"
#include "SearchDialog.h"
#include "VerificationTimesModel.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString kDataDir = QStringLiteral(ZVID_BENCH_DATA_DIR);

const char16_t *const kSurnames[] = {u"王", u"李", u"张", u"刘", u"陈", u"杨", u"黄", u"赵", u"吴", u"周",
                                     u"徐", u"孙", u"马", u"朱", u"胡", u"郭", u"何", u"高", u"林", u"罗",
                                     u"郑", u"梁", u"谢", u"宋", u"唐", u"许", u"韩", u"冯", u"邓", u"曹"};
const char16_t kGiven[] = u"伟芳娜敏静丽强磊军洋勇艳杰娟涛明超秀霞平刚桂英华玉萍红建国志文斌辉鹏宇浩然嘉怡子涵欣雨晨思";
const char16_t *const kFolks[] = {u"汉族", u"汉族", u"汉族", u"汉族", u"汉族", u"汉族", u"汉族", u"汉族",
                                  u"汉族", u"回族", u"满族", u"蒙古族", u"壮族", u"苗族", u"藏族", u"维吾尔族"};
const char16_t *const kPlaces[] = {u"北京市东城区", u"北京市海淀区", u"河北省石家庄市长安区", u"山西省太原市小店区",
                                   u"辽宁省沈阳市和平区", u"江苏省南京市玄武区", u"浙江省杭州市西湖区",
                                   u"广东省广州市天河区", u"四川省成都市武侯区", u"陕西省西安市雁塔区"};
const char *const kRegionCodes[] = {"110101", "110108", "130102", "140105", "210102",
                                    "320102", "330106", "440106", "510107", "610113"};
const char16_t *const kStreets[] = {u"和平路", u"建设街", u"人民路", u"解放大街", u"文化路", u"光明巷", u"新华路", u"长安街"};

// A few drawn portraits as real JPEG files (as the station stores them), 3 to 5 KB each.
QList<QByteArray> samplePhotos()
{
    QList<QByteArray> photos;
    for (int k = 0; k < 16; ++k) {
        QImage img(102, 126, QImage::Format_RGB32);
        img.fill(QColor(235 - k * 3, 240, 250 - k * 2));
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(60 + k * 8, 40 + k * 5, 30));
        p.drawEllipse(QRectF(28, 14 + k % 4, 46, 52));
        p.setBrush(QColor(240, 200 - k * 2, 170));
        p.drawEllipse(QRectF(33, 26, 36, 44));
        p.setBrush(QColor(40 + k * 10, 60, 120 - k * 4));
        p.drawRoundedRect(QRectF(14, 82, 74, 60), 20, 20);
        for (int i = 0; i < 40; ++i) {
            p.setPen(QColor(QRandomGenerator::global()->bounded(256), 120, 140, 40));
            p.drawPoint(QRandomGenerator::global()->bounded(102), QRandomGenerator::global()->bounded(126));
        }
        p.end();
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "JPEG", 90);
        photos << bytes;
    }
    return photos;
}

QString dbFolder(qint64 holders)
{
    return QDir(kDataDir).filePath(QStringLiteral("records-%1").arg(holders));
}

bool generate(qint64 holders)
{
    const QString folder = dbFolder(holders);
    const QString building = folder + QStringLiteral("/building");
    QDir(building).removeRecursively();
    QDir().mkpath(building);
    const QString part = QDir(building).filePath(CardDatabase::fileName());
    QString error;
    if (!CardDatabase::createFile(part, CardDatabase::bundledRegionsCsv(), &error)) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(error));
        return false;
    }
    std::fprintf(stderr, "bench: generating %lld holders ...\n", holders);
    QElapsedTimer timer;
    timer.start();
    const QList<QByteArray> photos = samplePhotos();
    QRandomGenerator rng{quint32(holders)};
    bool good = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gen"));
        db.setDatabaseName(part);
        if (db.open()) {
            QSqlQuery setup(db);
            setup.exec(QStringLiteral("PRAGMA journal_mode=OFF"));
            setup.exec(QStringLiteral("PRAGMA synchronous=OFF"));
            // The indexes are made once after the rows (by the station's own open).
            setup.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
                                      " AND tbl_name IN ('citizen', 'CardTime')"));
            QStringList indexes;
            while (setup.next())
                indexes << setup.value(0).toString();
            setup.finish();
            for (const QString &name : indexes)
                QSqlQuery(db).exec(QStringLiteral("DROP INDEX ") + name);
            db.transaction();
            QSqlQuery holder(db), photo(db), time(db);
            good = holder.prepare(QStringLiteral(
                       "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                       " IssueOrgan, AvailabilityBegin, AvailabilityEnd) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
                && photo.prepare(QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) VALUES (?, ?)"))
                && time.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
            const int givenCount = int(std::size(kGiven)) - 1;
            const QDate firstBirth(1940, 1, 1);
            for (qint64 i = 0; good && i < holders; ++i) {
                const int place = int(rng.bounded(10));
                // Birth date and sequence digits from the row number: every ID number differs.
                const QDate birth = firstBirth.addDays((i / 1000) % (365 * 65));
                const bool male = rng.bounded(2) == 0;
                const QString first17 = QLatin1String(kRegionCodes[place]) + birth.toString(QStringLiteral("yyyyMMdd"))
                    + QStringLiteral("%1").arg(i % 1000, 3, 10, QLatin1Char('0'));
                const QString id = CheckIDNumber(first17 + QLatin1Char('0'));
                QString name = QString::fromUtf16(kSurnames[rng.bounded(int(std::size(kSurnames)))]);
                const int givenLen = 1 + int(rng.bounded(2));
                for (int g = 0; g < givenLen; ++g)
                    name += QChar(kGiven[rng.bounded(givenCount)]);
                const QString address = QString::fromUtf16(kPlaces[place])
                    + QString::fromUtf16(kStreets[rng.bounded(int(std::size(kStreets)))])
                    + QString::number(1 + rng.bounded(300)) + QStringLiteral("号");
                const QDate begin = QDate(2010, 1, 1).addDays(rng.bounded(365 * 15));
                holder.bindValue(0, id);
                holder.bindValue(1, name);
                holder.bindValue(2, male ? QStringLiteral("男") : QStringLiteral("女"));
                holder.bindValue(3, QString::fromUtf16(kFolks[rng.bounded(int(std::size(kFolks)))]));
                holder.bindValue(4, birth.toString(QStringLiteral("yyyy-MM-dd")));
                holder.bindValue(5, address);
                holder.bindValue(6, rng.bounded(10) == 0 ? address : QString(QLatin1String("")));
                holder.bindValue(7, QString::fromUtf16(kPlaces[place]).mid(0, 6) + QStringLiteral("公安局"));
                holder.bindValue(8, begin.toString(QStringLiteral("yyyy-MM-dd")));
                holder.bindValue(9, rng.bounded(5) == 0 ? QStringLiteral("长期")
                                                        : begin.addYears(20).toString(QStringLiteral("yyyy-MM-dd")));
                // Above a million, photos as on the server: the first and last thousand holders
                // and every twentieth between.
                const bool withPhoto = holders <= 1000000 || i < 1000 || i >= holders - 1000 || i % 20 == 0;
                photo.bindValue(0, id);
                photo.bindValue(1, photos.at(int(i % photos.size())));
                good = holder.exec() && (!withPhoto || photo.exec());
                const int times = 1 + int(rng.bounded(3));
                for (int t = 0; good && t < times; ++t) {
                    const QDateTime when = QDateTime(QDate(2024, 1, 1), QTime(8, 0))
                                               .addSecs(qint64(rng.bounded(3 * 365 * 24 * 3600)));
                    time.bindValue(0, id);
                    time.bindValue(1, when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
                    good = time.exec();
                }
                if (!good)
                    std::fprintf(stderr, "bench: %s %s %s\n", qPrintable(holder.lastError().text()),
                                 qPrintable(photo.lastError().text()), qPrintable(time.lastError().text()));
            }
            holder.finish();
            photo.finish();
            time.finish();
            good = good && db.commit();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gen"));
    std::fprintf(stderr, "bench: rows written in %.1f s\n", timer.elapsed() / 1000.0);
    if (good) {
        // The station's own open makes the indexes, the counters and the views.
        CardDatabase cdb{QDir(building), QStringLiteral("gen-open")};
        good = cdb.open();
        if (!good)
            std::fprintf(stderr, "bench: %s\n", qPrintable(cdb.lastError()));
        cdb.close();
    }
    const QString path = QDir(folder).filePath(CardDatabase::fileName());
    if (good) {
        QFile::remove(path);
        good = QFile::rename(part, path);
    }
    QDir(building).removeRecursively();
    std::fprintf(stderr, "bench: %s in %.1f s\n", good ? "generated" : "FAILED", timer.elapsed() / 1000.0);
    return good;
}

// An SQL array of `values` (the bench's own constants, none with a quote).
template<typename List>
QString sqlArray(const List &values)
{
    QStringList quoted;
    for (const char16_t *v : values)
        quoted << QLatin1Char('\'') + QString::fromUtf16(v) + QLatin1Char('\'');
    return QStringLiteral("ARRAY[") + quoted.join(QLatin1Char(',')) + QLatin1Char(']');
}

bool pgExec(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    std::fprintf(stderr, "bench: %s\n  in %s\n", qPrintable(q.lastError().text()), qPrintable(sql.left(300)));
    return false;
}

// The shared store's schema, then `holders` holders in one INSERT ... SELECT over
// generate_series with pseudo-random fields like the file's, 1 to 3 times each, and a photo
// for the first and last thousand holders and every twentieth between. The rows go in
// without indexes or row triggers; the indexes are made afterwards and the counters set.
bool generatePostgres(const PgTestServer &server, qint64 holders, double *seconds)
{
    const QString connection = QStringLiteral("pg-gen");
    bool good = false;
    {
        QSqlDatabase db = server.addConnection(QStringLiteral("bench"), connection);
        QString error;
        bool allId = false;
        good = db.open() && CardDatabase::ensureSchema(db, &allId, &error);
        if (!good)
            std::fprintf(stderr, "bench: %s %s\n", qPrintable(db.lastError().text()), qPrintable(error));
        std::fprintf(stderr, "bench: generating %lld holders on PostgreSQL ...\n", holders);
        QElapsedTimer timer;
        timer.start();
        QStringList indexes;
        if (good) {
            QSqlQuery list(db);
            good = list.exec(QStringLiteral("SELECT indexname FROM pg_indexes WHERE tablename IN ('citizen', 'cardtime')"
                                            " AND indexname NOT LIKE '%pkey'"));
            while (good && list.next())
                indexes << list.value(0).toString();
        }
        for (const QString &name : indexes)
            good = good && pgExec(db, QStringLiteral("DROP INDEX ") + name);
        good = good && pgExec(db, QStringLiteral("SET session_replication_role = replica"))
            && pgExec(db, QStringLiteral("SELECT setseed(0.25)"));
        QStringList regionCodes;
        for (const char *code : kRegionCodes)
            regionCodes << QLatin1Char('\'') + QLatin1String(code) + QLatin1Char('\'');
        const QString given = QString::fromUtf16(kGiven);
        const QString sql = QStringLiteral(
            "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
            " AvailabilityBegin, AvailabilityEnd)"
            " SELECT (ARRAY[%1])[1 + place] || to_char(birth, 'YYYYMMDD') || lpad((g % 1000)::text, 3, '0') || (g % 10)::text,"
            "  (%2)[1 + h % 30] || substr('%3', 1 + ((h / 30) % %4)::int, 1)"
            "   || CASE WHEN (h / 3000) % 2 = 0 THEN substr('%3', 1 + ((h / 6000) % %4)::int, 1) ELSE '' END,"
            "  CASE WHEN (h2 % 2) = 0 THEN '男' ELSE '女' END,"
            "  (%5)[1 + (h2 / 2) % 16],"
            "  to_char(birth, 'YYYY-MM-DD'),"
            "  address,"
            "  CASE WHEN (h2 / 32) % 10 = 0 THEN address ELSE '' END,"
            "  substr((%6)[1 + place], 1, 6) || '公安局',"
            "  to_char(begin_date, 'YYYY-MM-DD'),"
            "  CASE WHEN (h2 / 320) % 5 = 0 THEN '长期' ELSE to_char(begin_date + interval '20 years', 'YYYY-MM-DD') END"
            " FROM (SELECT g, place, h, h2, birth, date '2010-01-01' + ((h2 / 1600) % 5475)::int AS begin_date,"
            "   (%6)[1 + place] || (%7)[1 + (h / 12000) % 8] || (1 + (h / 96000) % 300)::text || '号' AS address"
            "  FROM (SELECT g, (random() * 10)::int % 10 AS place, (random() * 2e9)::bigint AS h,"
            "    (random() * 2e9)::bigint AS h2, date '1940-01-01' + (g / 1000) % (365 * 65) AS birth"
            "   FROM generate_series(0, %8 - 1) AS g) AS r) AS x")
            .arg(regionCodes.join(QLatin1Char(',')), sqlArray(kSurnames), given)
            .arg(given.size())
            .arg(sqlArray(kFolks), sqlArray(kPlaces), sqlArray(kStreets))
            .arg(holders);
        good = good && pgExec(db, sql);
        good = good && pgExec(db, QStringLiteral(
            "INSERT INTO CardTime (IDCardNum, CardTime, Station)"
            " SELECT IDCardNum, to_char(timestamp '2024-01-01 08:00' + (random() * 94608000) * interval '1 second',"
            "  'YYYY-MM-DD HH24:MI:SS'), (ARRAY['东门', '西门', '前台'])[1 + k]"
            " FROM citizen, generate_series(0, 2) AS k WHERE k <= rowid % 3"));
        good = good && pgExec(db, QStringLiteral("CREATE TEMPORARY TABLE samplePhoto (k INTEGER, Photo BYTEA)"));
        const QList<QByteArray> photos = samplePhotos();
        for (int k = 0; good && k < photos.size(); ++k) {
            QSqlQuery ins(db);
            good = ins.prepare(QStringLiteral("INSERT INTO samplePhoto (k, Photo) VALUES (?, ?)"));
            ins.addBindValue(k);
            ins.addBindValue(photos.at(k));
            good = good && ins.exec();
        }
        good = good && pgExec(db, QStringLiteral(
            "INSERT INTO citizenPhoto (IDCardNum, Photo) SELECT IDCardNum, Photo FROM citizen"
            " JOIN samplePhoto ON samplePhoto.k = citizen.rowid % %1"
            " WHERE rowid <= 1000 OR rowid > %2 - 1000 OR rowid % 20 = 0").arg(photos.size()).arg(holders));
        good = good && pgExec(db, QStringLiteral("UPDATE citizenCount SET n = (SELECT COUNT(IDCardNum) FROM citizen)"))
            && pgExec(db, QStringLiteral("UPDATE CardTimeCount SET n = (SELECT COUNT(IDCardNum) FROM CardTime)"))
            && pgExec(db, QStringLiteral("DELETE FROM citizenBlock"))
            && pgExec(db, QStringLiteral("INSERT INTO citizenBlock (b, n) SELECT rowid / 4096, COUNT(*) FROM citizen GROUP BY 1"))
            && pgExec(db, QStringLiteral("SET session_replication_role = DEFAULT"));
        std::fprintf(stderr, "bench: rows written in %.1f s\n", timer.elapsed() / 1000.0);
        for (const QString &statement : SqlDialect::postgresSchema())
            if (good && statement.contains(QLatin1String(" INDEX ")))
                good = pgExec(db, statement);
        good = good && pgExec(db, QStringLiteral("VACUUM ANALYZE"));
        *seconds = timer.elapsed() / 1000.0;
        std::fprintf(stderr, "bench: %s in %.1f s\n", good ? "generated" : "FAILED", *seconds);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return good;
}

double cpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The CPU time the shared store's server process serving the window has used, in
// milliseconds (its scheduler's count, in nanoseconds); 0 on the file.
qint64 g_serverPid = 0;
double serverCpuMs(qint64 pid = g_serverPid)
{
    if (pid <= 0)
        return 0;
    QFile f(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(0).toDouble() / 1e6;
}

// Wall time and the process's CPU time of the steps measured, in milliseconds. On a
// machine shared with other work the wall time also holds the waits for a processor
// and for the disk; the CPU time is this program's own work.
struct Samples {
    std::vector<double> wall, cpu, server;
    QElapsedTimer timer;
    double cpuStart = 0, serverStart = 0;
    void start()
    {
        serverStart = serverCpuMs();
        cpuStart = cpuMs();
        timer.start();
    }
    void stop()
    {
        wall.push_back(timer.nsecsElapsed() / 1e6);
        cpu.push_back(cpuMs() - cpuStart);
        server.push_back(serverCpuMs() - serverStart);
    }
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double worst(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

qint64 backendPid(QSqlDatabase db)
{
    QSqlQuery pid(db);
    return pid.exec(QStringLiteral("SELECT pg_backend_pid()")) && pid.next() ? pid.value(0).toLongLong() : 0;
}

qint64 folderBytes(const QString &path)
{
    qint64 bytes = 0;
    QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += it.nextFileInfo().size();
    return bytes;
}

// The shared store's export (CSV and XML) and backup as the station runs them: on a
// connection of their own, cloned from the window's, the files into a temporary folder
// beside the bench's data and removed after. Lines of label, wall and CPU (ms), then the
// server's CPU and the file's size.
bool sharedMaintenance(QSqlDatabase windowDb)
{
    QDir().mkpath(kDataDir);
    QTemporaryDir out(kDataDir + QStringLiteral("/pg-out-XXXXXX"));
    const QString name = QStringLiteral("bench-maintenance");
    bool good = true;
    {
        QSqlDatabase db = QSqlDatabase::cloneDatabase(windowDb, name);
        if (!db.open()) {
            std::fprintf(stderr, "bench: %s\n", qPrintable(db.lastError().text()));
            good = false;
        }
        const qint64 pid = good ? backendPid(db) : 0;
        auto timedRun = [&](const char *label, const QString &file, const std::function<QString()> &work) {
            if (!good)
                return;
            QElapsedTimer timer;
            const double server = serverCpuMs(pid);
            const double cpu = cpuMs();
            timer.start();
            const QString error = work();
            const double wall = timer.nsecsElapsed() / 1e6;
            const double cpuUsed = cpuMs() - cpu;
            const double serverUsed = serverCpuMs(pid) - server;
            if (!error.isEmpty()) {
                std::fprintf(stderr, "bench: %s failed: %s\n", label, qPrintable(error));
                good = false;
                return;
            }
            std::printf("%s\t%.0f\t%.0f\n", label, wall, cpuUsed);
            std::printf("%s: server CPU\t-\t%.0f\n", label, serverUsed);
            std::printf("%s: file (MB)\t%.1f\t-\n", label, QFileInfo(file).size() / 1048576.0);
            std::fflush(stdout);
            QFile::remove(file);
        };
        auto exportAs = [&](RecordExport::Format format, const QString &file) {
            const RecordExport::Result r = RecordExport::exportRecords(db, {}, format, file);
            return r.status == RecordExport::Result::Done ? QString()
                                                          : (r.error.isEmpty() ? QStringLiteral("not done") : r.error);
        };
        const QString csv = out.filePath(QStringLiteral("A.CSV"));
        const QString xml = out.filePath(QStringLiteral("A.XML"));
        const QString mdb = out.filePath(QStringLiteral("B.MDB"));
        timedRun("CSV export", csv, [&] { return exportAs(RecordExport::Format::Csv, csv); });
        timedRun("XML export", xml, [&] { return exportAs(RecordExport::Format::Xml, xml); });
        timedRun("backup of the shared store", mdb, [&] {
            const SharedBackup::Snapshot snapshot = SharedBackup::backupSharedStore(db, mdb);
            return snapshot.status == SharedBackup::Snapshot::Done
                ? QString()
                : (snapshot.error.isEmpty() ? QStringLiteral("not done") : snapshot.error);
        });
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return good;
}

// A station folder whose settings name the server's database "bench"; its own file stays empty.
bool writeStationSettings(const QString &folder, const QString &host, int port)
{
    QFile ini(QDir(folder).filePath(QStringLiteral("FillInfo.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return false;
    ini.write(QStringLiteral("[Database]\r\nKind=postgresql\r\nHost=%1\r\nPort=%2\r\nDBName=bench\r\nUser=%3\r\n")
                  .arg(host)
                  .arg(port)
                  .arg(PgTestServer::superUser())
                  .toUtf8());
    return ini.flush();
}

// The database's size and its cluster folder's.
void printStoreSize(QSqlDatabase db)
{
    QSqlQuery size(db);
    if (size.exec(QStringLiteral("SELECT pg_database_size(current_database()), current_setting('data_directory')"))
        && size.next()) {
        std::printf("database size (MB): pg_database_size, cluster folder\t%.1f\t%.1f\n",
                    size.value(0).toLongLong() / 1048576.0, folderBytes(size.value(1).toString()) / 1048576.0);
    }
    std::fflush(stdout);
}

// Until what changed is on the screen: the window paints what became out of date, the
// grid asking for the rows it shows.
void draw()
{
    QCoreApplication::sendPostedEvents();
    QApplication::processEvents();
}

// With `host` given, the server there already holds the data (one kept by `keep`).
int runOne(qint64 holders, bool postgres, bool keep, const QString &host = {}, int port = 0)
{
    QString folder = dbFolder(holders);
    std::unique_ptr<PgTestServer> server;
    QTemporaryDir station;
    double generation = 0;
    if (!host.isEmpty()) {
        folder = station.path();
        if (!writeStationSettings(folder, host, port))
            return 1;
    } else if (postgres) {
        // A station folder whose settings name the server; its own file stays empty.
        server = std::make_unique<PgTestServer>();
        if (!server->start() || !server->createDatabase(QStringLiteral("bench"))
            || !generatePostgres(*server, holders, &generation)) {
            std::fprintf(stderr, "bench: %s\n", qPrintable(server->error()));
            return 1;
        }
        folder = station.path();
        if (!writeStationSettings(folder, server->host(), server->port()))
            return 1;
    } else if (!QFile::exists(QDir(folder).filePath(CardDatabase::fileName())) && !generate(holders)) {
        return 1;
    }
    CardDatabase cdb{QDir(folder)};

    if (!cdb.open()) {
        std::fprintf(stderr, "bench: %s\n", qPrintable(cdb.lastError()));
        return 1;
    }
    RecordsWindow window;
    SearchDialog search(&window);
    window.setSearchDialog(&search);
    window.setCardDatabase(&cdb);
    HolderListModel *model = window.model();
    if (postgres && !SqlDialect::isPostgreSql(model->database())) {
        std::fprintf(stderr, "bench: the window did not reach the server\n");
        return 1;
    }

    if (postgres) {
        // The server process of the window's connection, whose CPU time is the store's share.
        QSqlQuery pid(model->database());
        if (pid.exec(QStringLiteral("SELECT pg_backend_pid()")) && pid.next())
            g_serverPid = pid.value(0).toLongLong();
    }

    // Showing: the first screen of rows, the detail panel and the counts.
    Samples show;
    for (int i = 0; i < 5; ++i) {
        window.hide();
        draw();
        show.start();
        window.showMaximized();
        draw();
        show.stop();
    }

    // Moving: each time from the top, with no rows kept from before.
    const int rows = model->rowCount();
    Samples end, middle, any;
    QRandomGenerator rng{7u};
    auto moveTo = [&](Samples &s, int row) {
        model->reload();
        draw();
        s.start();
        window.setCurrentRow(row);
        draw();
        s.stop();
    };
    for (int i = 0; i < 5; ++i) {
        moveTo(end, rows - 1);
        moveTo(middle, rows / 2);
        moveTo(any, int(rng.bounded(rows)));
    }
    // The same in an order of an index: by name.
    Samples sortedMiddle, sortedAny;
    window.sortByColumn(HolderListModel::NameColumn);
    // The order's positions are read while the event loop runs; the jumps then go by them.
    Samples positions;
    positions.start();
    QDeadlineTimer positionsDue(600 * 1000);
    while (!model->positionsReady() && !positionsDue.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 100);
    positions.stop();
    const bool positioned = model->positionsReady();
    for (int i = 0; i < 5; ++i) {
        moveTo(sortedMiddle, rows / 2);
        moveTo(sortedAny, int(rng.bounded(rows)));
    }
    window.showAll();

    // Each column twice (ascending, then descending), as the operator's clicks alternate.
    Samples sorts;
    for (int c = 0; c < HolderListModel::ControlNumColumn; ++c) {
        for (int k = 0; k < 2; ++k) {
            model->reload();
            draw();
            sorts.start();
            window.sortByColumn(c);
            draw();
            sorts.stop();
        }
    }
    window.showAll();
    draw();

    // Exact searches for values that exist.
    const Holder sample = model->holder(rows / 3);
    auto timed = [&](const RecordFilter &f, int *found) {
        Samples s;
        for (int i = 0; i < 5; ++i) {
            window.showAll();
            draw();
            s.start();
            window.applyFilter(f);
            draw();
            s.stop();
        }
        *found = model->rowCount();
        return s;
    };
    RecordFilter byName;
    byName.name = sample.name;
    RecordFilter byId;
    byId.idNumber = sample.idNumber;
    RecordFilter byFolkSex;
    byFolkSex.folk = QStringLiteral("回族");
    byFolkSex.sex = QStringLiteral("女");
    int nameRows = 0, idRows = 0, folkSexRows = 0;
    const Samples searchName = timed(byName, &nameRows);
    const Samples searchId = timed(byId, &idRows);
    const Samples searchFolkSex = timed(byFolkSex, &folkSexRows);

    // Memory with the whole list open, scrolled to its end.
    window.showAll();
    draw();
    window.setCurrentRow(rows - 1);
    draw();
    const qint64 rssKb = residentKb();
    const qint64 peakKb = processStatusKb("VmHWM:");

    // One line: label, wall, CPU for each figure; then memory and row counts.
    auto fig = [](const char *label, const Samples &s, bool worstToo = false, int found = -1) {
        if (found >= 0) {
            std::printf("%s\t%.1f\t%.1f (%d rows)\n", label, median(s.wall), median(s.cpu), found);
            return;
        }
        std::printf("%s\t%.1f\t%.1f\n", label, median(s.wall), median(s.cpu));
        if (worstToo)
            std::printf("%s, worst\t%.1f\t%.1f\n", label, worst(s.wall), worst(s.cpu));
        if (g_serverPid > 0) {
            // The server's CPU time for the same steps, in the CPU column.
            std::printf("%s: server CPU\t-\t%.1f\n", label, median(s.server));
            if (worstToo)
                std::printf("%s, worst: server CPU\t-\t%.1f\n", label, worst(s.server));
        }
    };
    std::printf("show, first\t%.1f\t%.1f\n", show.wall.front(), show.cpu.front());
    fig("show", show);
    fig("to the end", end);
    fig("to the middle", middle);
    fig("to a random row", any, true);
    std::printf("sorted by name: positions read%s\t%.1f\t%.1f\n", positioned ? "" : " (not ready: jumps counted off)",
                positions.wall.front(), positions.cpu.front());
    if (g_serverPid > 0)
        std::printf("sorted by name: positions read: server CPU\t-\t%.1f\n", positions.server.front());
    fig("sorted by name: to the middle", sortedMiddle);
    fig("sorted by name: to a random row", sortedAny, true);
    fig("sort", sorts, true);
    fig("search by name", searchName, false, nameRows);
    fig("search by ID number", searchId, false, idRows);
    fig("search by nationality and sex", searchFolkSex, false, folkSexRows);
    std::printf("memory, scrolled to the end (RSS MB)\t%.1f\t%.1f\n", rssKb / 1024.0, peakKb / 1024.0);
    std::fflush(stdout);
    window.hide();
    draw();
    if (!postgres)
        return 0;

    // The shared store: what its generation took, its size, then export and backup on it.
    if (generation > 0)
        std::printf("generation (s)\t%.1f\t-\n", generation);
    printStoreSize(model->database());
    const bool good = sharedMaintenance(model->database());
    if (keep && server) {
        // The server stays up for a look at its statements (psql, EXPLAIN) until a line comes.
        std::fprintf(stderr, "bench: server kept: psql -h %s -p %d -U %s bench; a line on standard input stops it\n",
                     qPrintable(server->host()), server->port(), qPrintable(PgTestServer::superUser()));
        char line[16];
        (void)std::fgets(line, sizeof line, stdin);
    }
    return good ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("postgresql-server"))
        return runOne(0, true, false, args.at(2), args.at(3).toInt());
    const bool postgres = args.size() > 1 && args.at(1) == QLatin1String("postgresql");
    if (postgres)
        args.removeAt(1);
    const bool keep = postgres && args.removeAll(QStringLiteral("keep")) > 0;
    if (args.size() > 1)
        return runOne(args.at(1).toLongLong(), postgres, keep);

    // Figures of each size, in the order the child prints them.
    QStringList labels;
    QList<QStringList> columns;
    const qint64 sizes[] = {1000, 100000, 1000000};
    for (qint64 n : sizes) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList childArgs{QString::number(n)};
        if (postgres)
            childArgs.prepend(QStringLiteral("postgresql"));
        child.start(app.applicationFilePath(), childArgs);
        child.waitForFinished(-1);
        QStringList values;
        const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QStringList f = line.split(QLatin1Char('\t'));
            if (f.size() != 3)
                continue;
            if (n == sizes[0])
                labels << f[0];
            values << f[1] + QStringLiteral(" / ") + f[2];
        }
        columns << values;
    }
    std::printf("| wall / CPU, ms (memory: RSS / peak, MB) | 1,000 | 100,000 | 1,000,000 |\n|---|---|---|---|\n");
    for (int i = 0; i < labels.size(); ++i)
        std::printf("| %s | %s | %s | %s |\n", qPrintable(labels[i]), qPrintable(columns.value(0).value(i)),
                    qPrintable(columns.value(1).value(i)), qPrintable(columns.value(2).value(i)));
    return 0;
}
