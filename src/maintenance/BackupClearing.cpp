// Clearing what a backup holds from the working database, with the raw card copies of
// the holders cleared.
#include "DatabaseBackup.h"

#include "DatabaseFile.h"
#include "RowBlocks.h"
#include "WorkProgress.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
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
