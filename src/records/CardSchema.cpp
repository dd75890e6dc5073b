#include "CardDatabase.h"
#include "CardSchema.h"

#include "DatabaseFile.h"
#include "RowBlocks.h"
#include "SqlDialect.h"
#include "WorkFile.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

const char *const kTables[] = {
    "CREATE TABLE IF NOT EXISTS citizen ("
    " IDCardNum VARCHAR(36) COLLATE NOCASE, Name VARCHAR(30), sex VARCHAR(2),"
    " Folk VARCHAR(10), BirthDay VARCHAR(10), Address VARCHAR(70), NewAddress VARCHAR(70),"
    " IssueOrgan VARCHAR(30), AvailabilityBegin VARCHAR(10), AvailabilityEnd VARCHAR(10))",
    "CREATE TABLE IF NOT EXISTS CardTime ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT, IDCardNum VARCHAR(36) COLLATE NOCASE,"
    " CardTime DATETIME, Station VARCHAR(64))",
};

const char *const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS citizen_IDCardNum ON citizen (IDCardNum)",
    // Holder's times (newest first) and the latest time per holder.
    "CREATE INDEX IF NOT EXISTS CardTime_IDCardNum ON CardTime (IDCardNum, CardTime)",
    // Time ranges of the search.
    "CREATE INDEX IF NOT EXISTS CardTime_CardTime ON CardTime (CardTime)",
    "CREATE INDEX IF NOT EXISTS AllID_BM ON AllID (BM)",
};

// Holder counter: one row, kept by the triggers; built from the table when added.
const char *const kCounter[] = {
    "DROP TRIGGER IF EXISTS citizen_count_insert",
    "DROP TRIGGER IF EXISTS citizen_count_delete",
    "DROP TRIGGER IF EXISTS citizen_count_update",
    "DROP TABLE IF EXISTS citizenCount",
    "CREATE TABLE citizenCount (n INTEGER NOT NULL)",
    "INSERT INTO citizenCount (n) SELECT COUNT(IDCardNum) FROM citizen",
    "CREATE TRIGGER citizen_count_insert AFTER INSERT ON citizen"
    " WHEN NEW.IDCardNum IS NOT NULL BEGIN UPDATE citizenCount SET n = n + 1; END",
    "CREATE TRIGGER citizen_count_delete AFTER DELETE ON citizen"
    " WHEN OLD.IDCardNum IS NOT NULL BEGIN UPDATE citizenCount SET n = n - 1; END",
    "CREATE TRIGGER citizen_count_update AFTER UPDATE OF IDCardNum ON citizen"
    " WHEN (OLD.IDCardNum IS NULL) <> (NEW.IDCardNum IS NULL)"
    " BEGIN UPDATE citizenCount SET n = n + (CASE WHEN NEW.IDCardNum IS NULL THEN -1 ELSE 1 END); END",
};

// Holders' photos, apart from the rows the lists browse, sort and count: a
// scan of citizen never reads photo pages. A holder's photo goes with its row.
const char *const kPhotoTable[] = {
    "CREATE TABLE IF NOT EXISTS citizenPhoto ("
    " IDCardNum VARCHAR(36) COLLATE NOCASE PRIMARY KEY, Photo BLOB)",
    "CREATE TRIGGER IF NOT EXISTS citizen_photo_delete AFTER DELETE ON citizen"
    " BEGIN DELETE FROM citizenPhoto WHERE IDCardNum = OLD.IDCardNum; END",
};

// Files of earlier builds kept the photo in citizen: the newest row's photo
// of each ID number moves to citizenPhoto, then the column goes. SeekOut
// names the column, so it goes first and is made again afterwards.
const char *const kPhotoMigration[] = {
    "INSERT OR REPLACE INTO citizenPhoto (IDCardNum, Photo)"
    " SELECT IDCardNum, Photo FROM citizen"
    " WHERE IDCardNum IS NOT NULL AND Photo IS NOT NULL ORDER BY rowid",
    "DROP VIEW IF EXISTS SeekOut",
    "ALTER TABLE citizen DROP COLUMN Photo",
};

// Every column the records window sorts by has its index (SqlDialect::browseIndexes), so that
// the first screen of any order comes from an index; Folk with sex serves the search by
// nationality and sex. The verification times have their own counter.

const char *const kTimeCounter[] = {
    "DROP TRIGGER IF EXISTS cardtime_count_insert",
    "DROP TRIGGER IF EXISTS cardtime_count_delete",
    "DROP TRIGGER IF EXISTS cardtime_count_update",
    "DROP TABLE IF EXISTS CardTimeCount",
    "CREATE TABLE CardTimeCount (n INTEGER NOT NULL)",
    "INSERT INTO CardTimeCount (n) SELECT COUNT(IDCardNum) FROM CardTime",
    "CREATE TRIGGER cardtime_count_insert AFTER INSERT ON CardTime"
    " WHEN NEW.IDCardNum IS NOT NULL BEGIN UPDATE CardTimeCount SET n = n + 1; END",
    "CREATE TRIGGER cardtime_count_delete AFTER DELETE ON CardTime"
    " WHEN OLD.IDCardNum IS NOT NULL BEGIN UPDATE CardTimeCount SET n = n - 1; END",
    "CREATE TRIGGER cardtime_count_update AFTER UPDATE OF IDCardNum ON CardTime"
    " WHEN (OLD.IDCardNum IS NULL) <> (NEW.IDCardNum IS NULL)"
    " BEGIN UPDATE CardTimeCount SET n = n + (CASE WHEN NEW.IDCardNum IS NULL THEN -1 ELSE 1 END); END",
};

bool exec(QSqlDatabase &db, const QString &sql, QSqlError *error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    *error = q.lastError();
    return false;
}

// Names of sqlite_master objects of `type`, lower-cased (names match without case).
QStringList objectNames(QSqlDatabase &db, const QString &type, bool *ok, QSqlError *error)
{
    QStringList names;
    QSqlQuery q(db);
    *ok = q.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ?"));
    if (*ok) {
        q.addBindValue(type);
        *ok = q.exec();
    }
    while (*ok && q.next())
        names << q.value(0).toString().toLower();
    if (q.lastError().isValid()) {
        *ok = false;
        *error = q.lastError();
    }
    return names;
}

// The photo table (moving photos out of citizen in files of earlier builds),
// the browsing indexes, the verification-time counter and the blocks of row
// keys; inside the caller's transaction.
bool ensureBrowsingSchema(QSqlDatabase &db, const QStringList &tables, const QStringList &triggers,
                          QSqlError *error)
{
    bool good = true;
    for (const char *sql : kPhotoTable)
        good = good && exec(db, QLatin1String(sql), error);
    if (!good)
        return false;
    QSqlQuery photoColumn(db);
    if (!photoColumn.exec(QStringLiteral(
            "SELECT 1 FROM pragma_table_info('citizen') WHERE name = 'Photo' COLLATE NOCASE"))) {
        *error = photoColumn.lastError();
        return false;
    }
    const bool photoInCitizen = photoColumn.next();
    photoColumn.finish();
    if (photoInCitizen)
        for (const char *sql : kPhotoMigration)
            good = good && exec(db, QLatin1String(sql), error);
    for (const QString &sql : SqlDialect::browseIndexes())
        good = good && exec(db, sql, error);
    const bool needTimeCounter = !tables.contains(QLatin1String("cardtimecount"))
        || !triggers.contains(QLatin1String("cardtime_count_insert"))
        || !triggers.contains(QLatin1String("cardtime_count_delete"))
        || !triggers.contains(QLatin1String("cardtime_count_update"));
    if (needTimeCounter)
        for (const char *sql : kTimeCounter)
            good = good && exec(db, QLatin1String(sql), error);
    if (RowBlocks::missingIn(tables, triggers))
        for (const QString &sql : RowBlocks::sqliteSchema())
            good = good && exec(db, sql, error);
    return good;
}

// The other kinds of card (foreigners' permanent residence cards, residence permits for Hong
// Kong, Macao and Taiwan residents): their type and own fields, null in rows of resident
// cards. Files of earlier builds get the columns they lack; inside the caller's transaction.
const char *const kCardKindColumns[][2] = {
    {"CardType", "VARCHAR(1)"},      {"EnglishName", "VARCHAR(120)"}, {"CountryCode", "VARCHAR(3)"},
    {"PassNumber", "VARCHAR(18)"},   {"IssueCount", "VARCHAR(4)"},
};

bool ensureCardKindColumns(QSqlDatabase &db, QSqlError *error)
{
    QStringList present;
    QSqlQuery columns(db);
    if (!columns.exec(QStringLiteral("SELECT name FROM pragma_table_info('citizen')"))) {
        *error = columns.lastError();
        return false;
    }
    while (columns.next())
        present << columns.value(0).toString().toLower();
    columns.finish();
    bool good = true;
    for (const auto &[name, type] : kCardKindColumns) {
        if (good && !present.contains(QString::fromLatin1(name).toLower()))
            good = exec(db, QStringLiteral("ALTER TABLE citizen ADD COLUMN %1 %2").arg(QLatin1String(name), QLatin1String(type)),
                        error);
    }
    return good;
}

// The station that stored each verification time; files of earlier builds get the column,
// their times without a station.
bool ensureStationColumn(QSqlDatabase &db, QSqlError *error)
{
    QSqlQuery column(db);
    if (!column.exec(QStringLiteral(
            "SELECT 1 FROM pragma_table_info('CardTime') WHERE name = 'Station' COLLATE NOCASE"))) {
        *error = column.lastError();
        return false;
    }
    const bool present = column.next();
    column.finish();
    return present || exec(db, QStringLiteral("ALTER TABLE CardTime ADD COLUMN Station VARCHAR(64)"), error);
}

// The shared store: everything made when missing, in one transaction that waits for any
// other station doing the same. A database already complete is not written, so that a login
// allowed to store but not to create works.
bool ensurePostgresSchema(QSqlDatabase db, bool *allIdCreated, QSqlError *error)
{
    QStringList present;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT lower(table_name) FROM information_schema.tables"
                                   " WHERE table_schema = current_schema()"))) {
            *error = q.lastError();
            return false;
        }
        while (q.next())
            present << q.value(0).toString();
    }
    QStringList missing;
    for (const QString &name : SqlDialect::postgresObjects())
        if (!present.contains(name))
            missing << name;
    if (allIdCreated)
        *allIdCreated = missing.contains(QLatin1String("allid"));
    if (missing.isEmpty())
        return true;
    if (!db.transaction()) {
        *error = db.lastError();
        return false;
    }
    bool good = exec(db, QStringLiteral("SELECT pg_advisory_xact_lock(4174170)"), error);
    // Another station may have made it while this one waited for the lock.
    if (good && allIdCreated) {
        QSqlQuery q(db);
        good = q.exec(QStringLiteral("SELECT to_regclass('allid') IS NULL")) && q.next();
        if (good)
            *allIdCreated = q.value(0).toBool();
        else
            *error = q.lastError();
    }
    for (const QString &sql : SqlDialect::postgresSchema())
        good = good && exec(db, sql, error);
    if (good && !db.commit()) {
        *error = db.lastError();
        good = false;
    }
    if (!good) {
        db.rollback();
        // Say which of our tables the login could not make.
        *error = QSqlError(error->driverText(),
                           QStringLiteral("%1 (missing: %2)").arg(error->databaseText(), missing.join(QLatin1String(", "))),
                           error->type(), error->nativeErrorCode());
    }
    return good;
}

} // namespace

namespace CardSchema {

void rollback(QSqlDatabase db)
{
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
}

bool ensure(QSqlDatabase db, bool *allIdCreated, QSqlError *error)
{
    if (SqlDialect::isPostgreSql(db))
        return ensurePostgresSchema(db, allIdCreated, error);

    bool ok = false;
    const QStringList tables = objectNames(db, QStringLiteral("table"), &ok, error);
    if (!ok)
        return false;
    const QStringList triggers = objectNames(db, QStringLiteral("trigger"), &ok, error);
    if (!ok)
        return false;

    const bool needAllId = !tables.contains(QLatin1String("allid"));
    const bool needCounter = !tables.contains(QLatin1String("citizencount"))
        || !triggers.contains(QLatin1String("citizen_count_insert"))
        || !triggers.contains(QLatin1String("citizen_count_delete"))
        || !triggers.contains(QLatin1String("citizen_count_update"));

    if (!db.transaction()) {
        *error = db.lastError();
        return false;
    }
    bool good = true;
    for (const char *sql : kTables)
        good = good && exec(db, QLatin1String(sql), error);
    if (good && needAllId)
        good = exec(db, QStringLiteral("CREATE TABLE AllID (BM VARCHAR(6), DQ VARCHAR(100))"), error);
    for (const char *sql : kIndexes)
        good = good && exec(db, QLatin1String(sql), error);
    if (needCounter)
        for (const char *sql : kCounter)
            good = good && exec(db, QLatin1String(sql), error);
    good = good && ensureBrowsingSchema(db, tables, triggers, error);
    good = good && ensureCardKindColumns(db, error);
    good = good && ensureStationColumn(db, error);
    if (!good || !db.commit()) {
        if (good)
            *error = db.lastError();
        rollback(db);
        return false;
    }
    if (allIdCreated)
        *allIdCreated = needAllId;
    return true;
}

bool fillRegions(QSqlDatabase db, const QByteArray &regionsCsv, QSqlError *error)
{
    const auto rows = RegionTable::parseCsv(regionsCsv);
    if (rows.isEmpty()) {
        *error = QSqlError(QStringLiteral("the region table is empty"), {}, QSqlError::UnknownError);
        return false;
    }
    if (!db.transaction()) {
        *error = db.lastError();
        return false;
    }
    QSqlQuery q(db);
    bool good = q.prepare(QStringLiteral("INSERT INTO AllID (BM, DQ) VALUES (?, ?)"));
    for (qsizetype i = 0; good && i < rows.size(); ++i) {
        q.bindValue(0, rows[i].first);
        q.bindValue(1, ScrambleRegionName(rows[i].first, rows[i].second));
        good = q.exec();
    }
    if (!good) {
        *error = q.lastError();
        q.finish();
        rollback(db);
        return false;
    }
    q.finish();
    if (!db.commit()) {
        *error = db.lastError();
        rollback(db);
        return false;
    }
    return true;
}

RegionTable loadRegions(QSqlDatabase db, QSqlError *error)
{
    RegionTable table;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (q.exec(SqlDialect::of(db).regionsInOrder))
        while (q.next())
            table.insert(q.value(0).toString(), q.value(1).toString());
    // A page the engine cannot read ends the rows early; that is an error too.
    *error = q.lastError();
    return table;
}

} // namespace CardSchema

QByteArray CardDatabase::bundledRegionsCsv()
{
    QFile f(QStringLiteral(":/records/regions.csv"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

bool CardDatabase::ensureSchema(QSqlDatabase db, bool *allIdCreated, QString *error)
{
    QSqlError e;
    if (CardSchema::ensure(db, allIdCreated, &e))
        return true;
    if (error)
        *error = e.text();
    return false;
}

bool CardDatabase::fillRegions(QSqlDatabase db, const QByteArray &regionsCsv, QString *error)
{
    QSqlError e;
    if (CardSchema::fillRegions(db, regionsCsv, &e))
        return true;
    if (error)
        *error = e.text();
    return false;
}

bool CardDatabase::createFile(const QString &path, const QByteArray &regionsCsv, QString *error)
{
    // A new empty file of a random name beside it (an empty file is an empty database),
    // which the engine then fills; never a file or link that was there.
    QByteArray partName;
    const int fd = createWorkFile(path, &partName);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::close(fd);
    const QString part = QFile::decodeName(partName);
    const QString name = QStringLiteral("zvid-create-") + QUuid::createUuid().toString(QUuid::Id128);
    bool good = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        DatabaseFile::setFile(db, part);
        if (!db.open()) {
            if (error)
                *error = db.lastError().text();
        } else {
            bool allId = false;
            good = ensureSchema(db, &allId, error) && fillRegions(db, regionsCsv, error);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    if (good) {
        // rename(2) replaces whatever has the name, a link too, in one step.
        good = std::rename(partName.constData(), QFile::encodeName(path).constData()) == 0;
        if (!good && error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (!good) {
        for (const char *suffix : {"", "-journal"})
            QFile::remove(part + QLatin1String(suffix));
    }
    return good;
}

QStringList CardDatabase::prepareStoredQueries(QSqlDatabase db)
{
    QStringList created;
    const QStringList names = db.tables(QSql::AllTables);
    auto has = [&names](const QString &n) {
        return names.contains(n, Qt::CaseInsensitive);
    };
    QSqlQuery q(db);
    if (!has(QStringLiteral("CheckOne")) && q.exec(SqlDialect::checkOneView()))
        created << QStringLiteral("CheckOne");
    if (!has(QStringLiteral("SeekOut")) && q.exec(SqlDialect::seekOutView()))
        created << QStringLiteral("SeekOut");
    return created;
}

RegionTable CardDatabase::loadRegions(QSqlDatabase db, QString *error)
{
    QSqlError e;
    RegionTable table = CardSchema::loadRegions(db, &e);
    if (e.isValid() && error)
        *error = e.text();
    return table;
}
