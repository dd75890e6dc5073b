/*
 * Keeps reads bound for the shared store in an UploadQueue table of a local SQLite file, one row
 * per read, and hands them back oldest first. open() comes before every other call, which all
 * reach the file through the named connection it registers; a failure leaves the driver's text for
 * lastError(). A read leaves by remove() once the server has it, or stays with a reason through
 * markRefused(), after which first(), pending() and contains() no longer see it.
 * StoreQueuedReadsLocally drains the same table into a CardStore on another connection.
 */
#include "UploadQueue.h"

#include "DatabaseFile.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <array>

namespace {

// Refused stays NULL while a read waits and holds the server's reason once it is set aside.
// AUTOINCREMENT keeps SQLite from reusing the ID of a deleted row, and IDs start at 1, so 0 can
// mean failure.
const char *const kTable =
    "CREATE TABLE IF NOT EXISTS UploadQueue ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT, IDCardNum TEXT, Name TEXT, sex TEXT, Folk TEXT, BirthDay TEXT,"
    " Address TEXT, NewAddress TEXT, IssueOrgan TEXT, AvailabilityBegin TEXT, AvailabilityEnd TEXT,"
    " CardType TEXT, EnglishName TEXT, CountryCode TEXT, PassNumber TEXT, IssueCount TEXT,"
    " CardTime TEXT NOT NULL, Station TEXT, MaxRecord INTEGER, StoringOn INTEGER, CardDataError INTEGER,"
    " Photo BLOB, PhotoError TEXT, Refused TEXT)";

// The text fields of a read in the order of the table's columns from IDCardNum on.
constexpr std::array kTextFields = {
    &StoreInput::idNumber,    &StoreInput::name,        &StoreInput::sex,
    &StoreInput::folk,        &StoreInput::birthDay,    &StoreInput::address,
    &StoreInput::newAddress,  &StoreInput::issueOrgan,  &StoreInput::availabilityBegin,
    &StoreInput::availabilityEnd, &StoreInput::cardType, &StoreInput::englishName,
    &StoreInput::countryCode, &StoreInput::passNumber,  &StoreInput::issueCount,
};

// Both append() and first() use this format, so milliseconds are dropped and every send from the
// queue carries the second-precision time.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

} // namespace

UploadQueue::UploadQueue(const QString &path, const QString &connectionName)
    : m_path(path), m_connection(connectionName)
{
}

UploadQueue::~UploadQueue() { close(); }

bool UploadQueue::open()
{
    // A second open() first drops the earlier registration instead of adding another under a name
    // already in use.
    close();
    {
        // The handle lives only in this block; close() later removes the connection, which Qt
        // wants done with no handle held.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        // Another connection's write lock is waited for up to five seconds before a statement
        // fails.
        DatabaseFile::setFile(db, m_path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open()) {
            m_error = db.lastError().text();
            return false;
        }
    }
    // A queued read survives a power cut like a stored one.
    return exec(QStringLiteral("PRAGMA journal_mode = WAL")) && exec(QStringLiteral("PRAGMA synchronous = FULL"))
        && exec(QLatin1String(kTable));
}

void UploadQueue::close()
{
    // Closing a queue that was never opened does nothing.
    if (!QSqlDatabase::contains(m_connection))
        return;
    // Passing false fetches the handle without opening it again.
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool UploadQueue::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.exec(sql))
        return true;
    m_error = q.lastError().text();
    return false;
}

qint64 UploadQueue::append(const StoreInput &in, const std::optional<QByteArray> &photo, const QString &photoError)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.prepare(QStringLiteral(
            "INSERT INTO UploadQueue (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
            " AvailabilityBegin, AvailabilityEnd, CardType, EnglishName, CountryCode, PassNumber, IssueCount,"
            " CardTime, Station, MaxRecord, StoringOn, CardDataError, Photo, PhotoError)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))) {
        m_error = q.lastError().text();
        // 0 tells the caller the read was not queued; no row gets that ID.
        return 0;
    }
    for (auto field : kTextFields)
        q.addBindValue(in.*field);
    const QDateTime when = in.readTime.isValid() ? in.readTime : QDateTime::currentDateTime();
    q.addBindValue(when.toString(kTimeFormat));
    q.addBindValue(in.station);
    q.addBindValue(in.maxRecord);
    q.addBindValue(in.storingOn);
    q.addBindValue(in.cardDataError);
    // A null QByteArray variant binds as SQL NULL, so "no photo" stays apart from an empty photo.
    q.addBindValue(photo ? QVariant(*photo) : QVariant(QMetaType(QMetaType::QByteArray)));
    q.addBindValue(photoError);
    if (!q.exec()) {
        m_error = q.lastError().text();
        return 0;
    }
    return q.lastInsertId().toLongLong();
}

std::optional<UploadQueue::Entry> UploadQueue::first()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (!q.exec(QStringLiteral(
            "SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan, AvailabilityBegin,"
            " AvailabilityEnd, CardType, EnglishName, CountryCode, PassNumber, IssueCount, CardTime, Station,"
            " MaxRecord, StoringOn, CardDataError, Photo, PhotoError, ID"
            " FROM UploadQueue WHERE Refused IS NULL ORDER BY ID LIMIT 1"))) {
        m_error = q.lastError().text();
        return std::nullopt;
    }
    // A failed query and an empty queue both give nullopt; only a new lastError() tells them
    // apart.
    if (!q.next())
        return std::nullopt;
    Entry e;
    int column = 0;
    for (auto field : kTextFields)
        e.input.*field = q.value(column++).toString();
    e.input.readTime = QDateTime::fromString(q.value(column++).toString(), kTimeFormat);
    e.input.station = q.value(column++).toString();
    e.input.maxRecord = q.value(column++).toInt();
    e.input.storingOn = q.value(column++).toBool();
    e.input.cardDataError = q.value(column++).toBool();
    const QVariant photo = q.value(column++);
    if (!photo.isNull())
        e.photo = photo.toByteArray().isNull() ? QByteArray("") : photo.toByteArray();
    e.photoError = q.value(column++).toString();
    e.id = q.value(column++).toLongLong();
    return e;
}

bool UploadQueue::remove(qint64 id)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.prepare(QStringLiteral("DELETE FROM UploadQueue WHERE ID = ?"))) {
        q.addBindValue(id);
        if (q.exec())
            return true;
    }
    m_error = q.lastError().text();
    return false;
}

bool UploadQueue::markRefused(qint64 id, const QString &reason)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.prepare(QStringLiteral("UPDATE UploadQueue SET Refused = ? WHERE ID = ?"))) {
        // A null reason would bind as NULL and leave the row waiting, so a fixed word keeps it
        // marked.
        q.addBindValue(reason.isEmpty() ? QStringLiteral("refused") : reason);
        q.addBindValue(id);
        if (q.exec())
            return true;
    }
    m_error = q.lastError().text();
    return false;
}

qint64 UploadQueue::pending()
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    // -1 on failure; the worker clamps it to 0 with qMax.
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM UploadQueue WHERE Refused IS NULL")) && q.next())
        return q.value(0).toLongLong();
    m_error = q.lastError().text();
    return -1;
}

bool UploadQueue::contains(qint64 id)
{
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (q.prepare(QStringLiteral("SELECT 1 FROM UploadQueue WHERE ID = ? AND Refused IS NULL"))) {
        q.addBindValue(id);
        if (q.exec())
            return q.next();
    }
    m_error = q.lastError().text();
    return false;
}

// When db has no UploadQueue table, nothing was ever queued there, and out comes back as it was
// made.
QueuedReadsStored StoreQueuedReadsLocally(CardStore &store, QSqlDatabase db, const QString &path)
{
    QueuedReadsStored out;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'UploadQueue'"))) {
            out.error = q.lastError().text();
            return out;
        }
        if (!q.next())
            return out;
    }
    // A connection name of its own keeps this queue from clashing with any other open on the same
    // file.
    UploadQueue queue(path, QStringLiteral("zvid-queue-local-") + QUuid::createUuid().toString(QUuid::Id128));
    if (!queue.open()) {
        out.error = queue.lastError();
        // -1 says the waiting reads could not be counted.
        out.left = -1;
        return out;
    }
    for (;;) {
        const std::optional<UploadQueue::Entry> entry = queue.first();
        if (!entry)
            break;
        const qint64 id = entry->id;
        // The store is handed this step, which deletes the row through db, the store's connection,
        // not the queue's. A row already gone counts as failure: with no driver error the text
        // becomes "the queued read is gone".
        const auto leaveQueue = [&db, id](QString *error) {
            QSqlQuery q(db);
            if (q.prepare(QStringLiteral("DELETE FROM UploadQueue WHERE ID = ?"))) {
                q.addBindValue(id);
                if (q.exec() && q.numRowsAffected() == 1)
                    return true;
            }
            *error = q.lastError().text();
            if (error->isEmpty())
                *error = QStringLiteral("the queued read is gone");
            return false;
        };
        const StoreResult r = store.store(entry->input, entry->photo ? &*entry->photo : nullptr, entry->photoError,
                                          leaveQueue);
        // The row is dropped, so the loop moves on to the next read.
        if (r.skipped) {
            // Nothing of it is to be stored (storing off, a field missing when it was read).
            if (!queue.remove(id)) {
                out.error = queue.lastError();
                break;
            }
            continue;
        }
        // The first read that fails ends the drain with its row still there, so later reads are
        // never stored before an earlier one.
        if (r.busy || !r.holderStored || !r.timeStored) {
            out.error = r.error.isEmpty() ? QStringLiteral("the read could not be stored") : r.error;
            break;
        }
        ++out.stored;
    }
    // A failed first() ends the loop just as an empty queue would; its error is picked up here.
    if (out.error.isEmpty() && !queue.lastError().isEmpty())
        out.error = queue.lastError();
    out.left = queue.pending();
    return out;
}
