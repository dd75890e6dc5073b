#include "DatabaseBackup.h"

#include "DatabaseFile.h"
#include "WorkFile.h"
#include "WorkProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QUuid>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

bool fileTooLarge(const QSqlDatabase &db)
{
    return refusedAsTooLarge(DatabaseFile::engineHandle(db));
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

} // namespace DatabaseBackup
