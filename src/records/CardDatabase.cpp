#include "CardDatabase.h"

#include "DatabaseFile.h"
#include "SqlDialect.h"
#include "WorkFile.h"

#include <QFile>
#include <QFileInfo>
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

// Rows per block of keys: a far jump in the stored order counts whole blocks from
// citizenBlock, then steps through at most one block of rows.
// Kept by the triggers; built from the table when added.
const char *const kBlocks[] = {
    "DROP TRIGGER IF EXISTS citizen_block_insert",
    "DROP TRIGGER IF EXISTS citizen_block_delete",
    "DROP TABLE IF EXISTS citizenBlock",
    "CREATE TABLE citizenBlock (b INTEGER PRIMARY KEY, n INTEGER NOT NULL)",
    "INSERT INTO citizenBlock (b, n) SELECT rowid / 4096, COUNT(*) FROM citizen GROUP BY 1",
    "CREATE TRIGGER citizen_block_insert AFTER INSERT ON citizen BEGIN"
    " INSERT INTO citizenBlock (b, n) VALUES (NEW.rowid / 4096, 1) ON CONFLICT (b) DO UPDATE SET n = n + 1; END",
    "CREATE TRIGGER citizen_block_delete AFTER DELETE ON citizen BEGIN"
    " UPDATE citizenBlock SET n = n - 1 WHERE b = OLD.rowid / 4096; END",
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

void rollback(QSqlDatabase &db)
{
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
}

// The photo table (moving photos out of citizen in files of earlier builds),
// the browsing indexes and the verification-time counter; inside the
// caller's transaction.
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
    const bool needBlocks = !tables.contains(QLatin1String("citizenblock"))
        || !triggers.contains(QLatin1String("citizen_block_insert"))
        || !triggers.contains(QLatin1String("citizen_block_delete"));
    if (needBlocks)
        for (const char *sql : kBlocks)
            good = good && exec(db, QLatin1String(sql), error);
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

bool ensureSchemaIn(QSqlDatabase db, bool *allIdCreated, QSqlError *error)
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

bool fillRegionsIn(QSqlDatabase db, const QByteArray &regionsCsv, QSqlError *error)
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

RegionTable loadRegionsFrom(QSqlDatabase db, QSqlError *error)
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

} // namespace

bool prepareHolderPhoto(QSqlQuery &query)
{
    if (query.prepare(QStringLiteral("SELECT Photo FROM citizenPhoto WHERE IDCardNum = ?")))
        return true;
    // An earlier build's file, with no photo table.
    return query.prepare(QStringLiteral("SELECT Photo FROM citizen WHERE IDCardNum = ? AND Photo IS NOT NULL"
                                        " ORDER BY rowid DESC LIMIT 1"));
}

QByteArray readHolderPhoto(QSqlDatabase db, const QString &idNumber)
{
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!prepareHolderPhoto(q))
        return {};
    // The shared store keeps numbers upper-cased; the file compares without case.
    q.addBindValue(SqlDialect::isPostgreSql(db) ? idNumber.toUpper() : idNumber);
    if (!q.exec() || !q.next())
        return {};
    const QVariant photo = q.value(0);
    if (photo.isNull())
        return {};
    // Present but empty stays distinguishable from no photo at all.
    QByteArray bytes = photo.toByteArray();
    if (bytes.isNull())
        bytes = QByteArray("");
    return bytes;
}

qint64 VerificationCount(QSqlDatabase db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT n FROM CardTimeCount")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

qint64 HolderCount(QSqlDatabase db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT n FROM citizenCount")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

CardDatabase::CardDatabase(const QDir &appDir, const QString &connectionName)
    : m_appDir(appDir), m_connection(connectionName)
{
}

CardDatabase::~CardDatabase()
{
    close();
}

QString CardDatabase::filePath() const
{
    return m_appDir.filePath(fileName());
}

QSqlDatabase CardDatabase::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool CardDatabase::isOpen() const
{
    return QSqlDatabase::contains(m_connection) && database().isOpen();
}

void CardDatabase::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            leaveWriteAheadLog(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool CardDatabase::checkpoint()
{
    QSqlQuery q(database());
    // The result row's first column is 1 when readers of other connections kept
    // part of the log from being copied in.
    return q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")) && q.next() && q.value(0).toInt() == 0;
}

void CardDatabase::leaveWriteAheadLog(QSqlDatabase db)
{
    // Everything into the main file, and the file back to a plain rollback
    // journal, so that after the station the file alone holds all records and
    // a copy of it opens anywhere, also from a read-only folder. Either step
    // may find another connection still using the file; then that one finishes
    // the job. Exit does not wait for it.
    QSqlQuery q(db);
    q.exec(QStringLiteral("PRAGMA busy_timeout = 500"));
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    q.exec(QStringLiteral("PRAGMA journal_mode = DELETE"));
}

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
    if (ensureSchemaIn(db, allIdCreated, &e))
        return true;
    if (error)
        *error = e.text();
    return false;
}

bool CardDatabase::fillRegions(QSqlDatabase db, const QByteArray &regionsCsv, QString *error)
{
    QSqlError e;
    if (fillRegionsIn(db, regionsCsv, &e))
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
    RegionTable table = loadRegionsFrom(db, &e);
    if (e.isValid() && error)
        *error = e.text();
    return table;
}

bool CardDatabase::reloadRegions()
{
    QSqlError e;
    m_regions = loadRegionsFrom(database(), &e);
    if (e.isValid()) {
        m_detail = e.text();
        m_error = failureText(OpenFailure::Unusable, filePath(), m_detail);
        return false;
    }
    return true;
}

QString CardDatabase::failureText(OpenFailure failure, const QString &path, const QString &detail)
{
    const QString file = QDir::toNativeSeparators(path);
    QString text;
    switch (failure) {
    case OpenFailure::None:
        return {};
    case OpenFailure::CannotCreate:
        text = QStringLiteral("无法建立身份证数据库文件：\n%1\n"
                              "文件夹不存在或不允许写入。请让该文件夹可以写入，然后重新启动程序。")
                   .arg(file);
        break;
    case OpenFailure::ReadOnlyFolder:
        text = QStringLiteral("身份证数据库文件所在的文件夹不允许写入：\n%1\n"
                              "数据库要在这个文件夹里写入它的工作文件。请让该文件夹可以写入，然后重新启动程序。")
                   .arg(file);
        break;
    case OpenFailure::ReadOnlyFile:
        text = QStringLiteral("身份证数据库文件是只读的：\n%1\n"
                              "请让该文件可以写入（取消只读），然后重新启动程序。")
                   .arg(file);
        break;
    case OpenFailure::AccessFile:
        text = QStringLiteral("身份证数据库文件是旧版程序的 Microsoft Access 数据库：\n%1\n"
                              "本程序不能使用这种文件。请把它移到别处保存，重新启动后程序会建立新的数据库。")
                   .arg(file);
        break;
    case OpenFailure::Damaged:
        text = QStringLiteral("身份证数据库文件已损坏，无法使用：\n%1\n"
                              "请用备份替换它，或把它移到别处保存，重新启动后程序会建立新的数据库。")
                   .arg(file);
        break;
    case OpenFailure::Unusable:
        text = QStringLiteral("无法使用身份证数据库文件：\n%1\n原因：%2").arg(file, detail);
        break;
    }
    return text + QStringLiteral("\n读卡和填表照常进行，但读到的身份证不会保存。");
}

bool CardDatabase::fail(OpenFailure failure, const QString &detail)
{
    m_failure = failure;
    m_detail = detail;
    m_error = failureText(failure, filePath(), detail);
    close();
    return false;
}

bool CardDatabase::failOnEngine(const QSqlError &error)
{
    // SQLite's result codes; the low byte is the primary code.
    enum { ReadOnly = 8, Corrupt = 11, CantOpen = 14, NotADatabase = 26, ReadOnlyDirectory = 8 | (6 << 8) };
    const int code = error.nativeErrorCode().toInt();
    const QString detail = error.text();
    switch (code & 0xff) {
    case ReadOnly:
        return fail(code == ReadOnlyDirectory || !QFileInfo(m_appDir.absolutePath()).isWritable()
                        ? OpenFailure::ReadOnlyFolder
                        : OpenFailure::ReadOnlyFile,
                    detail);
    case Corrupt:
    case NotADatabase:
        return fail(OpenFailure::Damaged, detail);
    case CantOpen:
        return fail(QFileInfo::exists(filePath()) ? OpenFailure::Unusable : OpenFailure::CannotCreate, detail);
    default:
        return fail(OpenFailure::Unusable, detail);
    }
}

// What the file's first bytes and the file system tell before the engine opens it.
CardDatabase::OpenFailure CardDatabase::checkExistingFile(QString *detail) const
{
    const QString path = filePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *detail = file.errorString();
        return OpenFailure::Unusable;
    }
    const QByteArray head = file.read(100);
    const qint64 size = file.size();
    file.close();

    if (head.startsWith(QByteArray("\0\x01\0\0", 4))
        && (head.mid(4, 15) == "Standard Jet DB" || head.mid(4, 15) == "Standard ACE DB")) {
        *detail = QString::fromLatin1(head.mid(4, 15));
        return OpenFailure::AccessFile;
    }
    if (head.size() < 100 || !head.startsWith(QByteArray("SQLite format 3\0", 16))) {
        *detail = QStringLiteral("not an SQLite database");
        return OpenFailure::Damaged;
    }
    auto be = [&head](int at, int bytes) {
        quint32 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | quint8(head[at + i]);
        return v;
    };
    const quint32 pageSize = be(16, 2) == 1 ? 65536 : be(16, 2);
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        *detail = QStringLiteral("page size %1 in the header").arg(pageSize);
        return OpenFailure::Damaged;
    }
    // The page count in the header holds when its change counter matches the
    // file's. A write-ahead log beside the file may hold pages not yet copied in.
    const quint32 pages = be(28, 4);
    const bool countValid = pages > 0 && be(92, 4) == be(24, 4);
    if (countValid && QFileInfo(path + QStringLiteral("-wal")).size() == 0
        && size < qint64(pages) * pageSize) {
        *detail = QStringLiteral("%1 of %2 bytes").arg(size).arg(qint64(pages) * pageSize);
        return OpenFailure::Damaged;
    }
    if (!QFileInfo(path).isWritable()) {
        *detail = QStringLiteral("the file is read-only");
        return OpenFailure::ReadOnlyFile;
    }
    if (!QFileInfo(m_appDir.absolutePath()).isWritable()) {
        *detail = QStringLiteral("the folder is read-only");
        return OpenFailure::ReadOnlyFolder;
    }
    return OpenFailure::None;
}

bool CardDatabase::setUp(QSqlDatabase db, QSqlError *error)
{
    // Reading comes first, so that a damaged file is found before anything is
    // written into it.
    QSqlQuery list(db);
    if (!list.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'AllID' COLLATE NOCASE"))) {
        *error = list.lastError();
        return false;
    }
    const bool hadRegions = list.next();
    list.finish();
    if (hadRegions) {
        m_regions = loadRegionsFrom(db, error);
        if (error->isValid())
            return false;
    }
    // Write-ahead log, flushed at every commit: a store costs one flush, and a
    // read reported as stored survives a power cut. Where the file system
    // cannot share the log's index (some network folders) the engine keeps its
    // rollback journal, which is as safe, only slower.
    QSqlQuery mode(db);
    if (!mode.exec(QStringLiteral("PRAGMA journal_mode = WAL"))
        || !mode.exec(QStringLiteral("PRAGMA synchronous = FULL"))) {
        *error = mode.lastError();
        return false;
    }
    mode.finish();
    bool allIdCreated = false;
    if (!ensureSchemaIn(db, &allIdCreated, error)
        || (allIdCreated && !fillRegionsIn(db, bundledRegionsCsv(), error)))
        return false;
    prepareStoredQueries(db);
    if (!hadRegions) {
        m_regions = loadRegionsFrom(db, error);
        if (error->isValid())
            return false;
    }
    // The engine opens a file it may not write for reading only, and such a
    // database could store no card: try a write that changes nothing.
    QSqlQuery probe(db);
    if (probe.exec(QStringLiteral("BEGIN IMMEDIATE")) && probe.exec(QStringLiteral("UPDATE citizenCount SET n = n"))
        && probe.exec(QStringLiteral("COMMIT")))
        return true;
    *error = probe.lastError();
    probe.finish();
    rollback(db);
    return false;
}

bool CardDatabase::open()
{
    close();
    m_error.clear();
    m_detail.clear();
    m_failure = OpenFailure::None;
    const QString path = filePath();
    const QFileInfo info(path);

    // In a folder other accounts may write, a link at the file's name or at one of the
    // engine's work files would lead the station's writes into another file. The engine
    // refuses them itself; this only says which.
    const QString link = DatabaseFile::linkAmong(path);
    if (!link.isEmpty())
        return fail(OpenFailure::Unusable,
                    QStringLiteral("%1 is a symbolic link").arg(QDir::toNativeSeparators(link)));

    // An empty file (a copy that never got its content) is made afresh like a
    // missing one, unless a write-ahead log beside it holds its content.
    const bool empty = info.isFile() && info.size() == 0
        && QFileInfo(path + QStringLiteral("-wal")).size() == 0;
    if (!info.exists() || empty) {
        const QFileInfo folder(m_appDir.absolutePath());
        if (!folder.isDir() || !folder.isWritable())
            return fail(OpenFailure::CannotCreate, QStringLiteral("the folder is missing or read-only"));
        QString err;
        if (!createFile(path, bundledRegionsCsv(), &err))
            return fail(OpenFailure::CannotCreate, err);
    } else {
        QString detail;
        const OpenFailure found = checkExistingFile(&detail);
        if (found != OpenFailure::None)
            return fail(found, detail);
    }

    QSqlError e;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        DatabaseFile::setFile(db, path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        if (!db.open())
            e = db.lastError();
        else if (!setUp(db, &e) && !e.isValid())
            e = QSqlError(QStringLiteral("the database could not be prepared"), {}, QSqlError::UnknownError);
    }
    if (e.isValid())
        return failOnEngine(e);
    return true;
}
