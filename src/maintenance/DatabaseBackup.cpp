#include "DatabaseBackup.h"

#include "DatabaseFile.h"
#include "IniFile.h"
#include "RowBlocks.h"
#include "Settings.h"
#include "WorkFile.h"
#include "WorkProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QUuid>
#include <QVariant>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace DatabaseBackup {
namespace {

const QString kMdb = QStringLiteral(".MDB");
// Pages copied between two looks at the progress: 4 MB at the usual page size.
constexpr int kPagesPerStep = 1024;

// Owns one engine connection of its own, apart from Qt's.
class Connection {
public:
    Connection() = default;
    ~Connection() { close(); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool open(const QString &path, int flags)
    {
        const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, DatabaseFile::noFollowVfs());
        if (rc != SQLITE_OK) {
            m_error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
            return false;
        }
        sqlite3_busy_timeout(m_db, 5000);
        return true;
    }
    void close()
    {
        if (m_db)
            sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    sqlite3 *get() const { return m_db; }

    bool exec(const char *sql)
    {
        char *message = nullptr;
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
            return true;
        m_error = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_free(message);
        return false;
    }
    // The first column of the first row of `sql` as text; `ok` false on an error.
    QString value(const char *sql, bool *ok)
    {
        sqlite3_stmt *stmt = nullptr;
        QString result;
        *ok = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) == SQLITE_OK;
        if (*ok) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
                result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
            *ok = rc == SQLITE_ROW || rc == SQLITE_DONE;
        }
        if (!*ok)
            m_error = QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_finalize(stmt);
        return result;
    }
    QString error() const { return m_error; }
    void setError(const QString &error) { m_error = error; }

private:
    sqlite3 *m_db = nullptr;
    QString m_error;
};

void removeWithSidecars(const QString &path)
{
    for (const char *suffix : {"", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

int fileNameStart(const QString &path)
{
    return int(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool refusedAsTooLarge(sqlite3 *db)
{
    int lastErrno = 0;
    return db && sqlite3_file_control(db, "main", SQLITE_FCNTL_LAST_ERRNO, &lastErrno) == SQLITE_OK
        && lastErrno == EFBIG;
}

// Whether the target's file system tells its size; some in user space tell nothing (all zero).
bool spaceKnown(const QStorageInfo &storage)
{
    return storage.bytesTotal() > 0;
}

} // namespace

QString tooLargeText()
{
    return QStringLiteral("数据备份失败，没有生成备份文件：目标磁盘（如U盘）的文件系统不能存放超过4GB的文件，"
                          "请换用exFAT或NTFS格式的磁盘。");
}

bool flushToDisk(const QString &path, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

QString proposedName(const QDateTime &now)
{
    return now.toString(QStringLiteral("yyyyMMddhhmmss"));
}

QString logDate(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString targetPath(const QString &chosen)
{
    const int start = fileNameStart(chosen);
    QString name = chosen.mid(start).toUpper();
    if (!name.contains(kMdb))
        name += kMdb;
    return chosen.left(start) + name;
}

qint64 neededSpace(const QString &workingDb)
{
    // The copy holds the pages of the log that are not yet in the file, at most the log.
    return QFileInfo(workingDb).size() + QFileInfo(workingDb + QStringLiteral("-wal")).size();
}

TargetCheck checkTarget(const QString &target, const QString &workingDb)
{
    const QFileInfo info(target);
    if (info.exists())
        return TargetCheck::Exists;
    if (info.absoluteFilePath().compare(QFileInfo(workingDb).absoluteFilePath(), Qt::CaseInsensitive) == 0)
        return TargetCheck::SelfCopy;
    const QStorageInfo storage(info.absolutePath());
    if (!storage.isValid() || (spaceKnown(storage) && neededSpace(workingDb) >= storage.bytesAvailable()))
        return TargetCheck::NoSpace;
    return TargetCheck::Ok;
}

QString refusalText(TargetCheck check)
{
    switch (check) {
    case TargetCheck::Exists:
        return QStringLiteral("文件已存在，请重新操作，存储为其他文件！");
    case TargetCheck::SelfCopy:
        return QStringLiteral("不能够自身拷贝！");
    case TargetCheck::NoSpace:
        return QStringLiteral("目标磁盘空间不足，不能备份！");
    case TargetCheck::Ok:
        break;
    }
    return {};
}

QString workFileFor(const QString &target)
{
    const QFileInfo targetInfo(target);
    const QDir folder = targetInfo.absoluteDir();
    static const QRegularExpression ours(QStringLiteral("^\\..+\\.[0-9a-f]{32}\\.part$"));
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QFileInfoList parts =
        folder.entryInfoList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &part : parts) {
        if (ours.match(part.fileName()).hasMatch() && part.lastModified().toUTC() < stale)
            removeWithSidecars(part.absoluteFilePath());
    }
    return folder.filePath(
        QStringLiteral(".%1.%2.part").arg(targetInfo.fileName(), QUuid::createUuid().toString(QUuid::Id128)));
}

CopyResult copyDatabase(const QString &source, const QString &target, WorkProgress *progress)
{
    CopyResult result;
    const QFileInfo targetInfo(target);
    const QString partial = workFileFor(target);
    auto fail = [&](const QString &error) {
        result.status = CopyResult::Failed;
        result.error = error;
        return result;
    };

    // A read transaction held over the whole copy: the copy is the database as of its
    // start, and stores by the station's own connection go on beside it in the log.
    Connection from;
    const QDateTime taken = QDateTime::currentDateTimeUtc();
    if (!QFileInfo::exists(source))
        return fail(QStringLiteral("%1: no such file").arg(source));
    if (!from.open(source, SQLITE_OPEN_READONLY) || !from.exec("BEGIN")
        || !from.exec("SELECT COUNT(*) FROM sqlite_master"))
        return fail(from.error());

    CopyResult copied;
    {
        Connection to;
        if (!to.open(partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
            removeWithSidecars(partial);
            return fail(to.error());
        }
        // The work file is this connection's alone: held exclusively, the log mode its pages
        // bring from the working file needs no shared memory, which FAT through FUSE lacks.
        to.exec("PRAGMA locking_mode = EXCLUSIVE");
        // Nothing to roll back into in a file nobody else sees yet; the flush comes once, at the end.
        to.exec("PRAGMA journal_mode = OFF");
        to.exec("PRAGMA synchronous = OFF");
        sqlite3_backup *backup = sqlite3_backup_init(to.get(), "main", from.get(), "main");
        if (!backup) {
            const QString error = QString::fromUtf8(sqlite3_errmsg(to.get()));
            to.close();
            removeWithSidecars(partial);
            return fail(error);
        }
        int rc = SQLITE_OK;
        bool cancelled = false;
        while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            rc = sqlite3_backup_step(backup, kPagesPerStep);
            if (progress) {
                const int total = sqlite3_backup_pagecount(backup);
                progress->setTotal(total);
                progress->setDone(total - sqlite3_backup_remaining(backup));
                if (rc != SQLITE_DONE)
                    progress->step();
                if (rc != SQLITE_DONE && progress->isCancelled()) {
                    cancelled = true;
                    break;
                }
            }
        }
        sqlite3_backup_finish(backup);
        if (cancelled) {
            to.close();
            removeWithSidecars(partial);
            result.status = CopyResult::Cancelled;
            return result;
        }
        if (rc != SQLITE_DONE) {
            const QString error = QString::fromUtf8(sqlite3_errstr(rc));
            result.tooLarge = refusedAsTooLarge(to.get());
            to.close();
            removeWithSidecars(partial);
            return fail(error);
        }
        from.exec("COMMIT");
        from.close();

        // The pages came with the working file's log mode; the copy stands alone.
        bool ok = to.exec("PRAGMA journal_mode = DELETE");
        QString check;
        if (ok)
            check = to.value("PRAGMA quick_check", &ok);
        if (ok && check != QLatin1String("ok")) {
            ok = false;
            to.setError(QStringLiteral("the copy does not pass the check: %1").arg(check));
        }
        QString lastId;
        QString lastRowid;
        if (ok)
            lastId = to.value("SELECT MAX(ID) FROM CardTime", &ok);
        if (ok)
            lastRowid = to.value("SELECT MAX(rowid) FROM citizen", &ok);
        if (!ok) {
            const QString error = to.error();
            result.tooLarge = refusedAsTooLarge(to.get());
            to.close();
            removeWithSidecars(partial);
            return fail(error);
        }
        copied.lastTimeId = lastId.toLongLong();
        copied.lastHolderRowid = lastRowid.toLongLong();
        copied.taken = taken;
    }

    QString error;
    if (!flushToDisk(partial, &error)) {
        removeWithSidecars(partial);
        return fail(error);
    }
    // The target was checked free before; a file that appeared since is not overwritten.
    const bool placed = renameNoReplace(partial, target, [progress](qint64, qint64) {
        if (!progress)
            return true;
        progress->step();
        return !progress->isCancelled();
    });
    if (!placed) {
        const int why = errno;
        removeWithSidecars(partial);
        if (why == ECANCELED) {
            result.status = CopyResult::Cancelled;
            return result;
        }
        result.tooLarge = why == EFBIG;
        return fail(QStringLiteral("%1: %2").arg(target, QString::fromLocal8Bit(strerror(why))));
    }
    flushToDisk(targetInfo.absolutePath(), &error);
    copied.status = CopyResult::Done;
    return copied;
}

int logBackup(const QString &appDir, const QDateTime &when, const QString &path)
{
    Settings settings(appDir);
    const int number = settings.backupCount() + 1;
    settings.setBackupCount(number);
    settings.setBackupDate(number, logDate(when));
    settings.setBackupMdb(number, path);
    return number;
}

QList<LoggedBackup> loggedBackups(const QString &appDir)
{
    const Settings settings(appDir);
    QList<LoggedBackup> list;
    const int count = settings.backupCount();
    for (int n = 1; n <= count; ++n) {
        LoggedBackup entry{n, settings.backupDate(n), settings.backupMdb(n)};
        if (!entry.path.isEmpty() && QFileInfo(viewPathFromLog(entry.path)).isFile())
            list << entry;
    }
    return list;
}

QString viewPathFromLog(const QString &logged)
{
    const int start = fileNameStart(logged);
    const int at = int(logged.indexOf(kMdb, start, Qt::CaseInsensitive));
    if (at < 0)
        return logged + kMdb;
    return logged.left(at + kMdb.size());
}

QString viewPathFromChoice(const QString &chosen)
{
    const QString upper = targetPath(chosen);
    if (QFileInfo(upper).isFile() || !QFileInfo(chosen).isFile())
        return upper;
    const int start = fileNameStart(chosen);
    if (chosen.indexOf(kMdb, start, Qt::CaseInsensitive) >= 0)
        return chosen;
    return upper;
}

namespace {

// Whether the file's header names a card database file that is all there: SQLite's
// signature, a sane page size, and at least as many pages as the header counts.
bool wholeDatabaseFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray header = file.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArray("SQLite format 3\0", 16))) {
        *error = QStringLiteral("not a database file");
        return false;
    }
    auto be = [&header](int at, int bytes) {
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | quint8(header[at + i]);
        return v;
    };
    const quint32 pageSize = be(16, 2) == 1 ? 65536 : be(16, 2);
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
        *error = QStringLiteral("page size %1 in the header").arg(pageSize);
        return false;
    }
    // The page count holds when the header was written by a version that keeps it.
    const quint32 pages = be(28, 4);
    if (pages > 0 && be(92, 4) == be(24, 4) && !QFileInfo::exists(path + QStringLiteral("-wal"))
        && file.size() < qint64(pages) * pageSize) {
        *error = QStringLiteral("%1 of %2 bytes").arg(file.size()).arg(qint64(pages) * pageSize);
        return false;
    }
    return true;
}

} // namespace

bool openForViewing(const QString &path, const QString &connectionName, QString *error)
{
    QString why;
    bool ok = wholeDatabaseFile(path, &why);
    if (ok) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        ok = db.open();
        QSqlQuery q(db);
        // Reading what the records window reads proves the tables are there and readable.
        for (const char *sql : {"SELECT COUNT(*) FROM sqlite_master", "SELECT IDCardNum FROM citizen LIMIT 1",
                                "SELECT ID, IDCardNum, CardTime FROM CardTime LIMIT 1",
                                "SELECT IDCardNum, CheckTime FROM SeekOut LIMIT 1"}) {
            if (!ok)
                break;
            ok = q.exec(QLatin1String(sql));
        }
        if (!ok)
            why = q.lastError().isValid() ? q.lastError().text() : db.lastError().text();
        q.finish();
        if (!ok)
            db.close();
    }
    if (!ok) {
        if (QSqlDatabase::contains(connectionName))
            QSqlDatabase::removeDatabase(connectionName);
        if (error)
            *error = why;
    }
    return ok;
}

namespace {

// The triggers the card database keeps its counters and its photos with. They fire once
// per row, which makes a row-by-row delete of a large database take many seconds; the
// clearing sets them aside and puts them back from their own statements. Any other
// trigger stays and does its work row by row.
const char *const kRowTriggers[] = {
    "citizen_count_insert",  "citizen_count_delete",  "citizen_count_update", "citizen_photo_delete",
    "cardtime_count_insert", "cardtime_count_delete", "cardtime_count_update",
    "citizen_block_insert",  "citizen_block_delete",
};

// Work units of the engine between two looks at a cancel.
constexpr int kOpsPerLook = 20000;

int lookAtCancel(void *progress)
{
    return static_cast<WorkProgress *>(progress)->isCancelled() ? 1 : 0;
}

// Runs the clearing's statements on one connection and says where it stopped.
class Clearing {
public:
    Clearing(QSqlDatabase db, WorkProgress *progress) : m_db(db), m_query(db), m_progress(progress)
    {
        m_handle = DatabaseFile::engineHandle(db);
        if (m_handle && m_progress)
            sqlite3_progress_handler(m_handle, kOpsPerLook, lookAtCancel, m_progress);
    }
    ~Clearing()
    {
        m_query.finish();
        if (m_handle && m_progress)
            sqlite3_progress_handler(m_handle, 0, nullptr, nullptr);
    }
    Clearing(const Clearing &) = delete;
    Clearing &operator=(const Clearing &) = delete;

    bool exec(const QString &sql)
    {
        if (cancelled())
            return false;
        if (!m_query.exec(sql)) {
            m_error = m_query.lastError().text();
            return false;
        }
        if (m_progress) {
            m_progress->addDone(1);
            m_progress->step();
        }
        return !cancelled();
    }
    // The first column of every row of `sql`.
    QStringList values(const QString &sql)
    {
        QStringList list;
        if (!exec(sql))
            return list;
        while (m_query.next())
            list << m_query.value(0).toString();
        if (m_query.lastError().isValid())
            m_error = m_query.lastError().text();
        m_query.finish();
        return list;
    }
    bool cancelled() const { return m_progress && m_progress->isCancelled(); }
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    QSqlDatabase m_db;
    QSqlQuery m_query;
    WorkProgress *m_progress;
    sqlite3 *m_handle = nullptr;
    QString m_error;
};

QString quoted(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

} // namespace

namespace {

// The clearing's transaction. `rawIds` (upper-case ID numbers that name a raw copy) are
// narrowed to those of holders the transaction removes.
ClearResult clearRows(QSqlDatabase db, const CopyResult &copy, QString *error, WorkProgress *progress,
                      QStringList *rawIds)
{
    // The ID numbers with a raw copy, in a table of this connection's own; filling it
    // takes no lock on the database.
    if (!rawIds->isEmpty()) {
        QSqlQuery q(db);
        bool ok = q.exec(QStringLiteral("DROP TABLE IF EXISTS temp.zvid_raw"))
            && q.exec(QStringLiteral("CREATE TEMP TABLE zvid_raw (id TEXT COLLATE NOCASE PRIMARY KEY) WITHOUT ROWID"))
            && q.exec(QStringLiteral("BEGIN")) && q.prepare(QStringLiteral("INSERT OR IGNORE INTO temp.zvid_raw VALUES (?)"));
        for (qsizetype i = 0; ok && i < rawIds->size(); ++i) {
            q.bindValue(0, rawIds->at(i));
            ok = q.exec();
        }
        ok = ok && q.exec(QStringLiteral("COMMIT"));
        if (!ok) {
            if (error)
                *error = q.lastError().text();
            q.finish();
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            return ClearResult::Failed;
        }
    }

    Clearing run(db, progress);
    // Freed pages are not written over with zeros one by one (that would make the clearing
    // write as much as it deletes, twice with the log): the file is rebuilt afterwards.
    const QStringList secureDelete = run.values(QStringLiteral("PRAGMA secure_delete"));
    if (!run.failed() && !secureDelete.isEmpty())
        run.exec(QStringLiteral("PRAGMA secure_delete = FAST"));
    const auto restoreSecureDelete = qScopeGuard([&] {
        if (!secureDelete.isEmpty())
            QSqlQuery(db).exec(QStringLiteral("PRAGMA secure_delete = %1").arg(secureDelete.first().toInt()));
    });

    const auto finish = [&]() {
        const bool cancelled = run.cancelled();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        if (!cancelled && error)
            *error = run.error().isEmpty() ? QStringLiteral("the clearing stopped") : run.error();
        return cancelled ? ClearResult::Cancelled : ClearResult::Failed;
    };
    // The write lock at once: a store waits for the clearing, not the other way round.
    if (run.failed() || run.cancelled() || !run.exec(QStringLiteral("BEGIN IMMEDIATE")))
        return finish();

    const QStringList tables = run.values(QStringLiteral("SELECT lower(name) FROM main.sqlite_master WHERE type = 'table'"));
    const bool photoTable = tables.contains(QLatin1String("citizenphoto"));
    auto columnsOf = [&run](const QString &table) {
        return run.values(QStringLiteral("SELECT %1 FROM pragma_table_info('%2')")
                              .arg(QStringLiteral("'\"' || replace(name, '\"', '\"\"') || '\"'"), table));
    };
    const QString citizenColumns = columnsOf(QStringLiteral("citizen")).join(QLatin1Char(','));
    const QString timeColumns = columnsOf(QStringLiteral("CardTime")).join(QLatin1Char(','));
    const QString photoColumns = photoTable ? columnsOf(QStringLiteral("citizenPhoto")).join(QLatin1Char(',')) : QString();
    if (run.failed() || run.cancelled())
        return finish();

    // What the copy does not hold: times after its last one, holders read again since
    // (they have such a time) or written after its last row, and their photos.
    bool ok = run.exec(QStringLiteral("CREATE TEMP TABLE zvid_keep_time AS SELECT %1 FROM main.CardTime WHERE ID > %2")
                           .arg(timeColumns)
                           .arg(copy.lastTimeId))
        && run.exec(QStringLiteral("CREATE TEMP TABLE zvid_keep_citizen AS SELECT rowid AS zvid_rowid, %1"
                                   " FROM main.citizen WHERE rowid > %2"
                                   " OR IDCardNum IN (SELECT IDCardNum FROM temp.zvid_keep_time)")
                        .arg(citizenColumns)
                        .arg(copy.lastHolderRowid));
    if (ok && photoTable)
        ok = run.exec(QStringLiteral("CREATE TEMP TABLE zvid_keep_photo AS SELECT rowid AS zvid_rowid, %1"
                                     " FROM main.citizenPhoto WHERE IDCardNum IN"
                                     " (SELECT IDCardNum FROM temp.zvid_keep_citizen WHERE IDCardNum IS NOT NULL)")
                          .arg(photoColumns));

    // The row triggers set aside: a delete of a whole table without them is one sweep of its pages.
    QStringList names;
    for (const char *name : kRowTriggers)
        names << QStringLiteral("'%1'").arg(QLatin1String(name));
    const QStringList triggers = ok ? run.values(QStringLiteral("SELECT sql FROM main.sqlite_master WHERE type = 'trigger'"
                                                                " AND lower(name) IN (%1) ORDER BY name")
                                                     .arg(names.join(QLatin1Char(','))))
                                    : QStringList();
    const QStringList triggerNames = ok ? run.values(QStringLiteral("SELECT name FROM main.sqlite_master"
                                                                    " WHERE type = 'trigger' AND lower(name) IN (%1)"
                                                                    " ORDER BY name")
                                                         .arg(names.join(QLatin1Char(','))))
                                        : QStringList();
    ok = ok && !run.failed() && triggers.size() == triggerNames.size();

    // The raw copies whose holder goes now: in the copy (a holder row or a time it holds)
    // and neither kept nor given a later time.
    if (ok && !rawIds->isEmpty()) {
        *rawIds = run.values(QStringLiteral(
                                 "SELECT upper(r.id) FROM temp.zvid_raw r WHERE"
                                 " (EXISTS (SELECT 1 FROM main.citizen c WHERE c.IDCardNum = r.id AND c.rowid <= %1)"
                                 " OR EXISTS (SELECT 1 FROM main.CardTime t WHERE t.IDCardNum = r.id AND t.ID <= %2))"
                                 " AND NOT EXISTS (SELECT 1 FROM temp.zvid_keep_citizen k WHERE k.IDCardNum = r.id COLLATE NOCASE)"
                                 " AND NOT EXISTS (SELECT 1 FROM temp.zvid_keep_time k WHERE k.IDCardNum = r.id COLLATE NOCASE)")
                                 .arg(copy.lastHolderRowid)
                                 .arg(copy.lastTimeId));
        ok = !run.failed();
    }
    for (const QString &name : triggerNames)
        ok = ok && run.exec(QStringLiteral("DROP TRIGGER main.%1").arg(quoted(name)));

    ok = ok && run.exec(QStringLiteral("DELETE FROM main.CardTime")) && run.exec(QStringLiteral("DELETE FROM main.citizen"));
    if (ok && photoTable)
        ok = run.exec(QStringLiteral("DELETE FROM main.citizenPhoto"));

    ok = ok
        && run.exec(QStringLiteral("INSERT INTO main.CardTime (%1) SELECT %1 FROM temp.zvid_keep_time ORDER BY ID")
                        .arg(timeColumns))
        && run.exec(QStringLiteral("INSERT INTO main.citizen (rowid, %1) SELECT zvid_rowid, %1"
                                   " FROM temp.zvid_keep_citizen ORDER BY zvid_rowid")
                        .arg(citizenColumns));
    if (ok && photoTable)
        ok = run.exec(QStringLiteral("INSERT INTO main.citizenPhoto (rowid, %1) SELECT zvid_rowid, %1"
                                     " FROM temp.zvid_keep_photo ORDER BY zvid_rowid")
                          .arg(photoColumns));
    for (const QString &sql : triggers)
        ok = ok && run.exec(sql);
    // The counters as the triggers would have left them.
    if (ok && tables.contains(QLatin1String("citizencount")))
        ok = run.exec(QStringLiteral("UPDATE main.citizenCount SET n = (SELECT COUNT(IDCardNum) FROM main.citizen)"));
    if (ok && tables.contains(QLatin1String("cardtimecount")))
        ok = run.exec(QStringLiteral("UPDATE main.CardTimeCount SET n = (SELECT COUNT(IDCardNum) FROM main.CardTime)"));
    if (ok && tables.contains(QLatin1String("citizenblock")))
        for (const QString &sql : RowBlocks::rebuild(QStringLiteral("main.")))
            ok = ok && run.exec(sql);
    for (const char *keep : {"zvid_keep_time", "zvid_keep_citizen", "zvid_keep_photo", "zvid_raw"})
        ok = ok && run.exec(QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(QLatin1String(keep)));
    if (!ok || !run.exec(QStringLiteral("COMMIT")))
        return finish();
    return ClearResult::Done;
}

// Rebuilds the file from the rows it holds and empties the write-ahead log into it, so
// that neither keeps the bytes of deleted rows. False with the engine's reason.
bool eraseFreedSpace(QSqlDatabase db, QString *error)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("VACUUM"))) {
        *error = q.lastError().text();
        return false;
    }
    // VACUUM may number the rows afresh; the blocks of row keys follow.
    if (!q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'citizenBlock'"))) {
        *error = q.lastError().text();
        return false;
    }
    if (q.next()) {
        q.finish();
        bool rebuilt = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
        for (const QString &sql : RowBlocks::rebuild())
            rebuilt = rebuilt && q.exec(sql);
        rebuilt = rebuilt && q.exec(QStringLiteral("COMMIT"));
        if (!rebuilt) {
            *error = q.lastError().text();
            q.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    // Busy (1 in the first column) when a reader of another connection kept part of the log.
    if (!q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) || !q.next()) {
        *error = q.lastError().text();
        return false;
    }
    if (q.value(0).toInt() != 0) {
        *error = QStringLiteral("another connection is reading; the log was not emptied");
        return false;
    }
    return true;
}

} // namespace

bool fileTooLarge(const QSqlDatabase &db)
{
    return refusedAsTooLarge(DatabaseFile::engineHandle(db));
}

ClearResult clearBackedUp(QSqlDatabase db, const CopyResult &copy, QString *error, WorkProgress *progress,
                          const QString &rawFolder)
{
    if (progress) {
        progress->setTotal(26);
        progress->setDone(0);
    }
    const QDateTime started = QDateTime::currentDateTimeUtc();
    std::optional<RawCopies> raw;
    QStringList rawIds;
    if (!rawFolder.isEmpty()) {
        raw.emplace(rawFolder);
        rawIds = raw->idNumbers();
    }
    const ClearResult result = clearRows(db, copy, error, progress, &rawIds);
    if (result != ClearResult::Done)
        return result;

    // The rows are gone; no cancel stops what follows.
    QStringList problems;
    if (raw && !rawIds.isEmpty()) {
        int failures = 0;
        raw->remove(rawIds, copy.taken.isValid() ? copy.taken : started, &failures);
        if (failures > 0)
            problems << QStringLiteral("%1 raw card copies could not be removed").arg(failures);
    }
    if (progress)
        progress->addDone(1);
    QString why;
    if (!eraseFreedSpace(db, &why))
        problems << QStringLiteral("the freed space was not erased: %1").arg(why);
    if (!problems.isEmpty()) {
        const QString text = problems.join(QStringLiteral("; "));
        qWarning("zvid: clearing after a backup: %s", qPrintable(text));
        if (error)
            *error = text;
    }
    if (progress)
        progress->setDone(progress->total());
    return ClearResult::Done;
}

QString rawFolderIn(const QString &dataDir)
{
    return QDir(dataDir).filePath(QStringLiteral("Data"));
}

namespace {

const QRegularExpression &rawName()
{
    // The names the reading gives its copies (a resident's or a permit's number, a
    // foreigner's), without regard to case.
    static const QRegularExpression name(QStringLiteral("^([0-9]*[0-9X]|[A-Z]{3}[0-9]{12})\\.ID2$"),
                                         QRegularExpression::CaseInsensitiveOption);
    return name;
}

} // namespace

RawCopies::RawCopies(const QString &folder)
{
    m_fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_fd < 0) {
        if (errno != ENOENT)
            qWarning("zvid: the raw card copies stay: their folder is a link or cannot be opened (%s)", strerror(errno));
        return;
    }
    const int listing = ::dup(m_fd);
    DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const QRegularExpressionMatch match = rawName().match(QString::fromLatin1(name));
        // Only plain ASCII names: Latin-1 of any other byte would not match.
        if (match.hasMatch())
            m_names[match.captured(1).toUpper()] << name;
    }
    ::closedir(dir);
}

RawCopies::~RawCopies()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList RawCopies::idNumbers() const
{
    return m_names.keys();
}

int RawCopies::remove(const QStringList &idNumbers, const QDateTime &before, int *failures)
{
    int removed = 0;
    int failed = 0;
    const qint64 limit = before.toSecsSinceEpoch() - 2;
    for (const QString &id : idNumbers) {
        for (const QByteArray &name : m_names.value(id.toUpper())) {
            struct stat st {};
            if (::fstatat(m_fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)
                || qint64(st.st_mtim.tv_sec) >= limit)
                continue;
            if (::unlinkat(m_fd, name.constData(), 0) == 0)
                ++removed;
            else if (errno != ENOENT)
                ++failed;
        }
    }
    if (removed > 0)
        ::fsync(m_fd);
    if (failures)
        *failures = failed;
    return removed;
}

} // namespace DatabaseBackup
