#include "CardDatabase.h"
#include "CardSchema.h"

#include "DatabaseFile.h"
#include "SqlDialect.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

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

bool CardDatabase::reloadRegions()
{
    QSqlError e;
    m_regions = CardSchema::loadRegions(database(), &e);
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
        m_regions = CardSchema::loadRegions(db, error);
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
    if (!CardSchema::ensure(db, &allIdCreated, error)
        || (allIdCreated && !CardSchema::fillRegions(db, bundledRegionsCsv(), error)))
        return false;
    prepareStoredQueries(db);
    if (!hadRegions) {
        m_regions = CardSchema::loadRegions(db, error);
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
    CardSchema::rollback(db);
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
