#include "SharedBackup.h"

#include "CardDatabase.h"
#include "DatabaseFile.h"
#include "DatabaseBackup.h"
#include "WorkFile.h"
#include "WorkProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace SharedBackup {
namespace {

// Rows read in one statement: with photos of a few tens of kilobytes a piece stays a few
// megabytes and a fraction of a second, well inside the server's statement timeout.
constexpr int kHoldersPerPiece = 1000;
constexpr int kTimesPerPiece = 20000;
// Keys deleted by one statement of the clearing.
constexpr int kKeysPerDelete = 5000;

const QString kHolderColumns = QStringLiteral(
    "IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd,"
    " CardType, EnglishName, CountryCode, PassNumber, IssueCount");
constexpr int kHolderColumnCount = 15;

QString serverError(const QSqlQuery &q)
{
    const QSqlError e = q.lastError();
    return e.isValid() ? e.text() : QStringLiteral("the server did not answer");
}

void removeWithSidecars(const QString &path)
{
    for (const char *suffix : {"", ".part", "-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// The keys as a PostgreSQL array literal, for "= ANY(?::bigint[])".
QString arrayOf(const QList<qint64> &keys, qsizetype from, qsizetype count)
{
    QString text = QStringLiteral("{");
    const qsizetype end = qMin(keys.size(), from + count);
    for (qsizetype i = from; i < end; ++i) {
        if (i > from)
            text += QLatin1Char(',');
        text += QString::number(keys.at(i));
    }
    return text + QLatin1Char('}');
}

// The copy in the making: the file's own connection, its transaction, and what it holds.
class CopyFile {
public:
    explicit CopyFile(const QString &path) : m_path(path)
    {
        m_name = QStringLiteral("zvid-shared-backup-") + QUuid::createUuid().toString(QUuid::Id128);
    }
    ~CopyFile()
    {
        // Only a name of its own remains of the copy once it has the target's.
        close();
        removeWithSidecars(m_path);
    }
    CopyFile(const CopyFile &) = delete;
    CopyFile &operator=(const CopyFile &) = delete;

    bool create()
    {
        // A new file of the name, never a file or link that was there; the engine fills it.
        const int fd = ::open(QFile::encodeName(m_path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0)
            return fail(QStringLiteral("cannot write %1: %2").arg(m_path, QString::fromLocal8Bit(strerror(errno))));
        ::close(fd);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        DatabaseFile::setFile(db, m_path);
        if (!db.open())
            return fail(db.lastError().text());
        QSqlQuery q(db);
        // Held exclusively from the first access: the log mode the tables are made with then
        // needs no shared memory, and every page is written to the file itself, whose errors
        // (a file too large for its file system) can be asked after.
        if (!q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")))
            return fail(q.lastError().text());
        // finish() makes the indexes by sorting millions of rows: the sort may take helper
        // threads (a larger page cache instead measured slower).
        if (!q.exec(QStringLiteral("PRAGMA threads = 2")))
            return fail(q.lastError().text());
        bool allIdCreated = false;
        if (!CardDatabase::ensureSchema(db, &allIdCreated, &m_error))
            return false;
        CardDatabase::prepareStoredQueries(db);
        // Nothing to roll back into in a file nobody else sees yet; the flush comes once, at the end.
        if (!(q.exec(QStringLiteral("PRAGMA journal_mode = OFF")) && q.exec(QStringLiteral("PRAGMA synchronous = OFF"))
              && q.exec(QStringLiteral("BEGIN"))))
            return fail(q.lastError().text());
        // The indexes of the large tables are made again by finish(), each in one sorted pass:
        // kept up row by row, every insert lands on pages all over each index, which at
        // millions of rows no page cache holds.
        if (!q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"
                                   " AND tbl_name IN ('citizen', 'CardTime')")))
            return fail(q.lastError().text());
        QStringList names;
        while (q.next()) {
            names << q.value(0).toString();
            m_indexes << q.value(1).toString();
        }
        q.finish();
        for (const QString &name : names)
            if (!q.exec(QStringLiteral("DROP INDEX \"%1\"").arg(name)))
                return fail(q.lastError().text());
        return true;
    }
    QSqlDatabase database() const { return QSqlDatabase::database(m_name, false); }

    // Commits, checks the file and closes it.
    bool finish()
    {
        QSqlQuery q(database());
        for (const QString &index : std::as_const(m_indexes))
            if (!q.exec(index))
                return fail(q.lastError().text());
        if (!q.exec(QStringLiteral("COMMIT")) || !q.exec(QStringLiteral("PRAGMA journal_mode = DELETE")))
            return fail(q.lastError().text());
        if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next())
            return fail(q.lastError().text());
        const QString check = q.value(0).toString();
        q.finish();
        if (check != QLatin1String("ok"))
            return fail(QStringLiteral("the copy does not pass the check: %1").arg(check));
        close();
        return true;
    }
    bool fail(const QString &error)
    {
        m_error = error;
        return false;
    }
    QString error() const { return m_error; }
    // Whether the file was refused a write for growing beyond what its file system takes.
    bool tooLarge() const
    {
        return QSqlDatabase::contains(m_name) && DatabaseBackup::fileTooLarge(database());
    }

private:
    void close()
    {
        if (!QSqlDatabase::contains(m_name))
            return;
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    QString m_path;
    QString m_name;
    QString m_error;
    QStringList m_indexes; // made once the rows are in
};

// One piece of work done: counts it, lets the window answer; false when cancelled.
bool stepDone(WorkProgress *progress, qint64 amount)
{
    if (!progress)
        return true;
    progress->addDone(amount);
    progress->step();
    return !progress->isCancelled();
}

} // namespace

DatabaseBackup::TargetCheck checkTarget(const QString &target, const QString &workingDb)
{
    const QFileInfo info(target);
    if (info.exists())
        return DatabaseBackup::TargetCheck::Exists;
    if (!workingDb.isEmpty()
        && info.absoluteFilePath().compare(QFileInfo(workingDb).absoluteFilePath(), Qt::CaseInsensitive) == 0)
        return DatabaseBackup::TargetCheck::SelfCopy;
    return DatabaseBackup::TargetCheck::Ok;
}

Snapshot backupSharedStore(QSqlDatabase server, const QString &target, WorkProgress *progress)
{
    Snapshot result;
    // The copy's file once made: a failure may be its file system's limit on a file's size.
    std::optional<CopyFile> file;
    auto fail = [&result, &file](Snapshot::Status status, const QString &error) {
        result.status = status;
        result.error = error;
        result.tooLarge = status == Snapshot::Failed && file && file->tooLarge();
        result.timeIds.clear();
        result.holderRows.clear();
        return result;
    };
    const QFileInfo targetInfo(target);
    const QString partial = DatabaseBackup::workFileFor(target);

    result.taken = QDateTime::currentDateTimeUtc();
    QSqlQuery q(server);
    q.setForwardOnly(true);
    // Ends the snapshot however the copy ends; it wrote nothing on the server.
    auto endSnapshot = qScopeGuard([&] {
        q.finish();
        QSqlQuery(server).exec(QStringLiteral("ROLLBACK"));
    });
    if (!q.exec(QStringLiteral("BEGIN TRANSACTION ISOLATION LEVEL REPEATABLE READ READ ONLY")))
        return fail(Snapshot::Failed, serverError(q));
    // The first statement fixes the moment; the size and counts come from it.
    if (!q.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM citizen), (SELECT COUNT(*) FROM CardTime),"
                               " pg_total_relation_size('citizen') + pg_total_relation_size('citizenphoto')"
                               " + pg_total_relation_size('cardtime')"))
        || !q.next())
        return fail(Snapshot::Failed, serverError(q));
    const qint64 holders = q.value(0).toLongLong();
    const qint64 times = q.value(1).toLongLong();
    // The file needs about what the server's tables take, its indexes counting for the file's own.
    const qint64 needed = q.value(2).toLongLong();
    q.finish();
    const QStorageInfo storage(targetInfo.absolutePath());
    // A file system that tells no size at all (some in user space) is not refused here.
    if (!storage.isValid() || (storage.bytesTotal() > 0 && needed >= storage.bytesAvailable()))
        return fail(Snapshot::NoSpace, DatabaseBackup::refusalText(DatabaseBackup::TargetCheck::NoSpace));
    if (progress) {
        progress->setTotal(holders + times + 1);
        progress->setDone(0);
    }

    file.emplace(partial);
    if (!file->create())
        return fail(Snapshot::Failed, file->error());
    QSqlQuery ins(file->database());
    QSqlQuery pic(file->database());

    // The region table as the server keeps it.
    bool good = q.exec(QStringLiteral("SELECT BM, DQ FROM AllID ORDER BY ID"));
    if (!good)
        return fail(Snapshot::Failed, serverError(q));
    good = ins.prepare(QStringLiteral("INSERT INTO AllID (BM, DQ) VALUES (?, ?)"));
    while (good && q.next()) {
        ins.bindValue(0, q.value(0));
        ins.bindValue(1, q.value(1));
        good = ins.exec();
    }
    if (!good)
        return fail(Snapshot::Failed, ins.lastError().text());
    if (q.lastError().isValid())
        return fail(Snapshot::Failed, serverError(q));
    if (!stepDone(progress, 1))
        return fail(Snapshot::Cancelled, {});

    // Holders with their photos, in the order they were first stored, under the server's row
    // numbers, so that the list shows them in the same order.
    good = ins.prepare(QStringLiteral("INSERT INTO citizen (rowid, %1) VALUES (?%2)")
                           .arg(kHolderColumns, QStringLiteral(", ?").repeated(kHolderColumnCount)))
        && pic.prepare(QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) VALUES (?, ?)"));
    if (!good)
        return fail(Snapshot::Failed, ins.lastError().text() + pic.lastError().text());
    const QString holderPiece = QStringLiteral("SELECT c.rowid, %1, p.Photo FROM citizen c"
                                               " LEFT JOIN citizenPhoto p ON p.IDCardNum = upper(c.IDCardNum)"
                                               " WHERE c.rowid > ? ORDER BY c.rowid LIMIT %2")
                                    .arg(QStringLiteral("c.") + QString(kHolderColumns).replace(QStringLiteral(", "), QStringLiteral(", c.")))
                                    .arg(kHoldersPerPiece);
    qint64 after = 0;
    for (;;) {
        if (!q.prepare(holderPiece))
            return fail(Snapshot::Failed, serverError(q));
        q.addBindValue(after);
        if (!q.exec())
            return fail(Snapshot::Failed, serverError(q));
        int rows = 0;
        while (q.next()) {
            ++rows;
            after = q.value(0).toLongLong();
            result.holderRows << after;
            for (int c = 0; c <= kHolderColumnCount; ++c)
                ins.bindValue(c, q.value(c));
            if (!ins.exec())
                return fail(Snapshot::Failed, ins.lastError().text());
            const QVariant photo = q.value(kHolderColumnCount + 1);
            if (!photo.isNull()) {
                pic.bindValue(0, q.value(1));
                pic.bindValue(1, photo);
                if (!pic.exec())
                    return fail(Snapshot::Failed, pic.lastError().text());
            }
        }
        if (q.lastError().isValid())
            return fail(Snapshot::Failed, serverError(q));
        if (!stepDone(progress, rows))
            return fail(Snapshot::Cancelled, {});
        if (rows < kHoldersPerPiece)
            break;
    }

    // Verification times under their server IDs, with the station that stored each.
    if (!ins.prepare(QStringLiteral("INSERT INTO CardTime (ID, IDCardNum, CardTime, Station) VALUES (?, ?, ?, ?)")))
        return fail(Snapshot::Failed, ins.lastError().text());
    const QString timePiece = QStringLiteral("SELECT ID, IDCardNum, CardTime, Station FROM CardTime"
                                             " WHERE ID > ? ORDER BY ID LIMIT %1")
                                  .arg(kTimesPerPiece);
    after = 0;
    for (;;) {
        if (!q.prepare(timePiece))
            return fail(Snapshot::Failed, serverError(q));
        q.addBindValue(after);
        if (!q.exec())
            return fail(Snapshot::Failed, serverError(q));
        int rows = 0;
        while (q.next()) {
            ++rows;
            after = q.value(0).toLongLong();
            result.timeIds << after;
            for (int c = 0; c < 4; ++c)
                ins.bindValue(c, q.value(c));
            if (!ins.exec())
                return fail(Snapshot::Failed, ins.lastError().text());
        }
        if (q.lastError().isValid())
            return fail(Snapshot::Failed, serverError(q));
        if (!stepDone(progress, rows))
            return fail(Snapshot::Cancelled, {});
        if (rows < kTimesPerPiece)
            break;
    }
    ins.finish();
    pic.finish();
    ins = QSqlQuery();
    pic = QSqlQuery();
    endSnapshot.dismiss();
    q.finish();
    QSqlQuery(server).exec(QStringLiteral("COMMIT"));

    QString error;
    if (!file->finish())
        return fail(Snapshot::Failed, file->error());
    if (!DatabaseBackup::flushToDisk(partial, &error))
        return fail(Snapshot::Failed, error);
    // The target was checked free before; a file that appeared since is not overwritten.
    if (!renameNoReplace(partial, target, [progress](qint64, qint64) { return stepDone(progress, 0); })) {
        const int why = errno;
        if (why == ECANCELED)
            return fail(Snapshot::Cancelled, {});
        fail(Snapshot::Failed, QStringLiteral("%1: %2").arg(target, QString::fromLocal8Bit(strerror(why))));
        result.tooLarge = why == EFBIG;
        return result;
    }
    DatabaseBackup::flushToDisk(targetInfo.absolutePath(), &error);
    result.status = Snapshot::Done;
    return result;
}

DatabaseBackup::ClearResult clearBackedUp(QSqlDatabase server, const Snapshot &snapshot, QString *error,
                                          WorkProgress *progress, const QString &rawFolder)
{
    const QDateTime started = QDateTime::currentDateTimeUtc();
    std::optional<DatabaseBackup::RawCopies> raw;
    QSet<QString> withCopy;
    if (!rawFolder.isEmpty()) {
        raw.emplace(rawFolder);
        const QStringList ids = raw->idNumbers();
        withCopy = QSet<QString>(ids.begin(), ids.end());
    }
    QStringList copiesToRemove;

    QSqlQuery q(server);
    q.setForwardOnly(true);
    QString why;
    bool cancelled = false;
    auto run = [&](const QString &sql, const QList<qint64> &keys, qsizetype from) {
        if (!q.prepare(sql)) {
            why = serverError(q);
            return false;
        }
        q.addBindValue(arrayOf(keys, from, kKeysPerDelete));
        if (!q.exec()) {
            why = serverError(q);
            return false;
        }
        // The ID numbers of the holders removed, where this station keeps a raw copy.
        while (q.isSelect() && q.next()) {
            const QString id = q.value(0).toString();
            if (withCopy.contains(id))
                copiesToRemove << id;
        }
        q.finish();
        if (!stepDone(progress, qMin<qint64>(kKeysPerDelete, keys.size() - from))) {
            cancelled = true;
            return false;
        }
        return true;
    };
    auto forEachPiece = [&](const QString &sql, const QList<qint64> &keys) {
        for (qsizetype from = 0; from < keys.size(); from += kKeysPerDelete)
            if (!run(sql, keys, from))
                return false;
        return true;
    };
    if (progress) {
        progress->setTotal(snapshot.holderRows.size() + snapshot.timeIds.size());
        progress->setDone(0);
    }
    auto exec = [&](const QString &sql) {
        if (q.exec(sql))
            return true;
        why = serverError(q);
        return false;
    };

    // The tables locked against writing, in the order a store writes them: a store under way
    // commits first and the clearing then sees its rows; one that comes later waits for the
    // clearing (or, past its timeout, stays queued at its station and comes again). Locked so,
    // the counters' and the photo's row triggers are set aside for the transaction: a counter
    // row updated once per deleted row would make the clearing take time growing with the
    // square of the rows.
    bool good = exec(QStringLiteral("BEGIN"));
    for (const char *sql : {"ALTER TABLE citizen DISABLE TRIGGER citizen_count",
                            "ALTER TABLE citizen DISABLE TRIGGER citizen_photo_delete",
                            "LOCK TABLE citizenPhoto IN SHARE ROW EXCLUSIVE MODE",
                            "ALTER TABLE CardTime DISABLE TRIGGER cardtime_count"})
        good = good && exec(QLatin1String(sql));
    // The times first, then each holder left without one, with its photo.
    good = good && forEachPiece(QStringLiteral("DELETE FROM CardTime WHERE ID = ANY(?::bigint[])"), snapshot.timeIds)
        && forEachPiece(QStringLiteral("WITH gone AS (DELETE FROM citizen c WHERE rowid = ANY(?::bigint[])"
                                       " AND NOT EXISTS (SELECT 1 FROM CardTime t WHERE t.IDCardNum = c.IDCardNum)"
                                       " RETURNING upper(IDCardNum) AS id),"
                                       " photos AS (DELETE FROM citizenPhoto WHERE IDCardNum IN (SELECT id FROM gone))"
                                       " SELECT id FROM gone WHERE id IS NOT NULL"),
                        snapshot.holderRows);
    for (const char *sql : {"ALTER TABLE CardTime ENABLE TRIGGER cardtime_count",
                            "ALTER TABLE citizen ENABLE TRIGGER citizen_photo_delete",
                            "ALTER TABLE citizen ENABLE TRIGGER citizen_count",
                            // The counters as the triggers would have left them; nobody else writes now.
                            "UPDATE citizenCount SET n = (SELECT COUNT(IDCardNum) FROM citizen)",
                            "UPDATE CardTimeCount SET n = (SELECT COUNT(IDCardNum) FROM CardTime)"})
        good = good && exec(QLatin1String(sql));
    if (good && !q.exec(QStringLiteral("COMMIT"))) {
        why = serverError(q);
        good = false;
    }
    if (!good) {
        q.finish();
        QSqlQuery(server).exec(QStringLiteral("ROLLBACK"));
        if (!cancelled && error)
            *error = why.isEmpty() ? QStringLiteral("the clearing stopped") : why;
        return cancelled ? DatabaseBackup::ClearResult::Cancelled : DatabaseBackup::ClearResult::Failed;
    }
    q.finish();

    // The rows are gone; no cancel stops what follows, and nothing in it undoes the clearing.
    if (raw && !copiesToRemove.isEmpty()) {
        int failures = 0;
        raw->remove(copiesToRemove, snapshot.taken.isValid() ? snapshot.taken : started, &failures);
        if (failures > 0)
            qWarning("zvid: clearing the shared store: %d raw card copies could not be removed", failures);
    }
    // VACUUM runs outside a transaction, and as long as the tables' size needs.
    QString timeout;
    if (q.exec(QStringLiteral("SHOW statement_timeout")) && q.next())
        timeout = q.value(0).toString();
    q.finish();
    bool vacuumed = !timeout.isEmpty() && q.exec(QStringLiteral("SET statement_timeout = 0"));
    for (const char *table : {"citizen", "citizenPhoto", "CardTime"})
        vacuumed = vacuumed && q.exec(QStringLiteral("VACUUM %1").arg(QLatin1String(table)));
    if (!vacuumed) {
        // The server's first line only: its detail lines may repeat key values.
        const QString reason = serverError(q).section(QLatin1Char('\n'), 0, 0);
        qWarning("zvid: clearing the shared store: the cleared rows were not vacuumed: %s", qPrintable(reason));
    }
    if (!timeout.isEmpty()) {
        q.prepare(QStringLiteral("SELECT set_config('statement_timeout', ?, false)"));
        q.addBindValue(timeout);
        q.exec();
        q.finish();
    }
    if (progress)
        progress->setDone(progress->total());
    return DatabaseBackup::ClearResult::Done;
}

} // namespace SharedBackup
