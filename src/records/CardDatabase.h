#pragma once

#include "RegionName.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QStringList>

class QSqlQuery;

// The card database: the SQLite file "zvid.mdb" in the application folder.
//
// Tables
//   citizen   one row per holder: IDCardNum, Name, sex, Folk, BirthDay
//             ("yyyy-mm-dd" text), Address, NewAddress, IssueOrgan,
//             AvailabilityBegin, AvailabilityEnd (text); for the other kinds of
//             card CardType ("I" foreigner's card, "J" residence permit),
//             EnglishName, CountryCode, PassNumber, IssueCount, null for
//             resident cards (added to files of earlier builds on open)
//   citizenPhoto  IDCardNum (primary key), Photo (blob, JPEG bytes): the
//             holder's photo, kept apart so that browsing never reads it;
//             deleted with the holder's row (trigger). Files of earlier
//             builds, with Photo in citizen, are moved over on open.
//   CardTime  one row per stored read: ID (auto-increment), IDCardNum,
//             CardTime (text "yyyy-MM-dd HH:mm:ss", local time), Station (the
//             storing station's name, null in files of earlier builds; added on open)
//   AllID     region codes: BM (six digits), DQ (scrambled name, see RegionName.h)
// Views
//   CheckOne  IDCardNum, CheckTime: latest verification time per ID number
//   SeekOut   the citizen columns with CheckTime (null without times) and
//             the Photo of citizenPhoto, by ID number
//
// IDCardNum compares without regard to case in both tables (a trailing "x" and
// "X" are the same holder). citizenCount keeps the number of holders, kept by
// triggers, so that counting never walks the table; CardTimeCount does the
// same for the verification times. Every column the records window sorts by
// has an index. citizenBlock counts the holder rows per block of row keys for
// far jumps in the stored order (RowBlocks.h). The schema and its upgrades are
// in CardSchema.cpp.
//
// While open, the file runs with SQLite's write-ahead log ("zvid.mdb-wal" and
// "zvid.mdb-shm" beside it) and a flush at every commit. Whoever copies the
// file while it is open calls checkpoint() first; close() copies the log into
// the file and turns it back into a plain file that needs nothing beside it.
class CardDatabase {
public:
    static constexpr const char *kConnectionName = "ADOIDcon";
    static QString fileName() { return QStringLiteral("zvid.mdb"); }

    // Why open() failed.
    enum class OpenFailure {
        None,
        CannotCreate,   // no file, and none can be made in the folder
        ReadOnlyFolder, // the folder cannot be written (the engine keeps its journal there)
        ReadOnlyFile,   // the file cannot be written
        AccessFile,     // a Microsoft Access file, as older installations kept
        Damaged,        // not a card database, cut short, or damaged inside
        Unusable,       // anything else the engine refused; errorDetail() says what
    };

    // `appDir` is the application folder; the connection gets `connectionName`.
    explicit CardDatabase(const QDir &appDir,
                          const QString &connectionName = QLatin1String(kConnectionName));
    ~CardDatabase();
    CardDatabase(const CardDatabase &) = delete;
    CardDatabase &operator=(const CardDatabase &) = delete;

    // Opens the database; a missing file is created from the bundled region
    // table first. Missing tables and indexes are added, then the stored
    // queries are prepared and the region table is loaded. A file that could
    // be read but not written counts as a failure too, since no card could be
    // stored. On failure: false, failure() says why, lastError() says it to
    // the operator, and an existing file is left as it was.
    bool open();
    bool isOpen() const;
    void close();

    // Copies the write-ahead log into the file, so that a copy of the file
    // alone holds every committed read. False when the engine failed or
    // another connection's reading kept part of the log out.
    bool checkpoint();

    // What went wrong last, in the operator's words, with the file's path.
    QString lastError() const { return m_error; }
    // The engine's or file system's own report behind lastError(), for logs.
    QString errorDetail() const { return m_detail; }
    OpenFailure failure() const { return m_failure; }
    // The operator's text for `failure` of the database file at `path`.
    static QString failureText(OpenFailure failure, const QString &path, const QString &detail);

    QString filePath() const;
    QString connectionName() const { return m_connection; }
    QSqlDatabase database() const;

    // The region table as loaded at open (the main window's SearchSet).
    const RegionTable &regions() const { return m_regions; }
    bool reloadRegions();

    // Stored-query preparation: lists the tables and views of `db` and creates
    // CheckOne, then SeekOut, each only when missing; a failed creation is
    // ignored. Returns the names it created.
    static QStringList prepareStoredQueries(QSqlDatabase db);

    // Adds whatever of the tables, indexes and holder counter is missing; on a PostgreSQL
    // connection the shared store's whole schema (see SqlDialect).
    // `allIdCreated` tells whether AllID had to be made.
    static bool ensureSchema(QSqlDatabase db, bool *allIdCreated, QString *error);

    // Fills AllID from a region CSV (one transaction). False on a database error.
    static bool fillRegions(QSqlDatabase db, const QByteArray &regionsCsv, QString *error);

    // Makes a new database file at `path` with the tables and AllID filled from
    // `regionsCsv`. The file appears complete or not at all; an existing file
    // at `path` is replaced only when everything else succeeded.
    static bool createFile(const QString &path, const QByteArray &regionsCsv, QString *error);

    // The region table CSV compiled into the program.
    static QByteArray bundledRegionsCsv();

    // The region table of `db` (first row of a code wins).
    static RegionTable loadRegions(QSqlDatabase db, QString *error = nullptr);

private:
    bool setUp(QSqlDatabase db, QSqlError *error);
    static void leaveWriteAheadLog(QSqlDatabase db);
    bool fail(OpenFailure failure, const QString &detail);
    bool failOnEngine(const QSqlError &error);
    OpenFailure checkExistingFile(QString *detail) const;

    QDir m_appDir;
    QString m_connection;
    QString m_error;
    QString m_detail;
    OpenFailure m_failure = OpenFailure::None;
    RegionTable m_regions;
};

// The number of holders (rows of citizen with an ID number); -1 on failure.
qint64 HolderCount(QSqlDatabase db);

// The number of verification times (rows of CardTime with an ID number), kept
// by triggers like the holder count; -1 on failure.
qint64 VerificationCount(QSqlDatabase db);

// The stored photo of the holder `idNumber` (the bytes as stored, normally a
// JPEG file); a null array when the holder has none or the read failed, an
// empty non-null one when an empty photo is stored. A file of an earlier build
// (a backup viewed as it is, never changed) keeps it in citizen.Photo: there
// the newest row of the number with a photo gives it, as its move would.
QByteArray readHolderPhoto(QSqlDatabase db, const QString &idNumber);

// Prepares `query` to read one holder's photo as readHolderPhoto does, with the
// ID number as its one value to bind; false when neither layout is there.
bool prepareHolderPhoto(QSqlQuery &query);
