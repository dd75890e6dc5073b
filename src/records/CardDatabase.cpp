#include "CardDatabase.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace {

const char *const kTables[] = {
    "CREATE TABLE IF NOT EXISTS citizen ("
    " IDCardNum VARCHAR(36) COLLATE NOCASE, Name VARCHAR(30), sex VARCHAR(2),"
    " Folk VARCHAR(10), BirthDay VARCHAR(10), Address VARCHAR(70), NewAddress VARCHAR(70),"
    " IssueOrgan VARCHAR(30), AvailabilityBegin VARCHAR(10), AvailabilityEnd VARCHAR(10),"
    " Photo BLOB)",
    "CREATE TABLE IF NOT EXISTS CardTime ("
    " ID INTEGER PRIMARY KEY AUTOINCREMENT, IDCardNum VARCHAR(36) COLLATE NOCASE,"
    " CardTime DATETIME)",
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

const char *const kCheckOne =
    "CREATE VIEW CheckOne AS SELECT IDCardNum, MAX(CardTime) AS CheckTime"
    " FROM CardTime GROUP BY IDCardNum";
const char *const kSeekOut =
    "CREATE VIEW SeekOut AS SELECT citizen.IDCardNum, Name, sex, Folk, BirthDay, Address,"
    " NewAddress, IssueOrgan, AvailabilityBegin, AvailabilityEnd, CheckTime, Photo"
    " FROM citizen LEFT JOIN CheckOne ON citizen.IDCardNum=CheckOne.IDCardNum"
    " ORDER BY citizen.IDCardNum";

bool exec(QSqlDatabase &db, const QString &sql, QString *error)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = q.lastError().text();
    return false;
}

// Names of sqlite_master objects of `type`, lower-cased (names match without case).
QStringList objectNames(QSqlDatabase &db, const QString &type, bool *ok, QString *error)
{
    QStringList names;
    QSqlQuery q(db);
    *ok = q.prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = ?"));
    if (*ok) {
        q.addBindValue(type);
        *ok = q.exec();
    }
    if (!*ok && error)
        *error = q.lastError().text();
    while (*ok && q.next())
        names << q.value(0).toString().toLower();
    return names;
}

void rollback(QSqlDatabase &db)
{
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
}

} // namespace

qint64 HolderCount(QSqlDatabase db)
{
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT n FROM citizenCount")) || !q.next())
        return -1;
    return q.value(0).toLongLong();
}

CardDatabase::CardDatabase(const QDir &appDir, const QString &connectionName)
    : appDir_(appDir), connection_(connectionName)
{
}

CardDatabase::~CardDatabase()
{
    close();
}

QString CardDatabase::filePath() const
{
    return appDir_.filePath(fileName());
}

QSqlDatabase CardDatabase::database() const
{
    return QSqlDatabase::database(connection_, false);
}

bool CardDatabase::isOpen() const
{
    return QSqlDatabase::contains(connection_) && database().isOpen();
}

void CardDatabase::close()
{
    if (!QSqlDatabase::contains(connection_))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection_);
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
        if (error)
            *error = db.lastError().text();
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
    if (!good || !db.commit()) {
        if (good && error)
            *error = db.lastError().text();
        rollback(db);
        return false;
    }
    if (allIdCreated)
        *allIdCreated = needAllId;
    return true;
}

bool CardDatabase::fillRegions(QSqlDatabase db, const QByteArray &regionsCsv, QString *error)
{
    const auto rows = RegionTable::parseCsv(regionsCsv);
    if (rows.isEmpty()) {
        if (error)
            *error = QStringLiteral("the region table is empty");
        return false;
    }
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text();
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
        if (error)
            *error = q.lastError().text();
        q.finish();
        rollback(db);
        return false;
    }
    q.finish();
    if (!db.commit()) {
        if (error)
            *error = db.lastError().text();
        rollback(db);
        return false;
    }
    return true;
}

bool CardDatabase::createFile(const QString &path, const QByteArray &regionsCsv, QString *error)
{
    const QString part = path + QStringLiteral(".part");
    QFile::remove(part);
    const QString name = QStringLiteral("zvid-create-") + QUuid::createUuid().toString(QUuid::Id128);
    bool good = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(part);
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
        QFile::remove(path);
        good = QFile::rename(part, path);
        if (!good && error)
            *error = QStringLiteral("cannot write %1").arg(path);
    }
    if (!good)
        QFile::remove(part);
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
    if (!has(QStringLiteral("CheckOne")) && q.exec(QLatin1String(kCheckOne)))
        created << QStringLiteral("CheckOne");
    if (!has(QStringLiteral("SeekOut")) && q.exec(QLatin1String(kSeekOut)))
        created << QStringLiteral("SeekOut");
    return created;
}

RegionTable CardDatabase::loadRegions(QSqlDatabase db, QString *error)
{
    RegionTable table;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT BM, DQ FROM AllID ORDER BY rowid"))) {
        if (error)
            *error = q.lastError().text();
        return table;
    }
    while (q.next())
        table.insert(q.value(0).toString(), q.value(1).toString());
    return table;
}

bool CardDatabase::reloadRegions()
{
    QString err;
    regions_ = loadRegions(database(), &err);
    if (!err.isEmpty()) {
        error_ = err;
        return false;
    }
    return true;
}

bool CardDatabase::open()
{
    error_.clear();
    close();
    const QString path = filePath();
    if (!QFileInfo::exists(path)) {
        const QByteArray csv = bundledRegionsCsv();
        QString err;
        if (!createFile(path, csv, &err)) {
            error_ = QStringLiteral("cannot create %1: %2").arg(path, err);
            return false;
        }
    }

    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        error_ = db.lastError().text();
        db = QSqlDatabase();
        close();
        return false;
    }
    bool allIdCreated = false;
    QString err;
    if (!ensureSchema(db, &allIdCreated, &err)
        || (allIdCreated && !fillRegions(db, bundledRegionsCsv(), &err))) {
        error_ = QStringLiteral("%1 is not a usable card database: %2").arg(path, err);
        db = QSqlDatabase();
        close();
        return false;
    }
    prepareStoredQueries(db);
    if (!reloadRegions()) {
        const QString e = error_;
        db = QSqlDatabase();
        close();
        error_ = e;
        return false;
    }
    return true;
}
