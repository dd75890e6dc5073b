// The log of backups in the settings file, and opening a backup for viewing.
#include "DatabaseBackup.h"

#include "Settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

namespace DatabaseBackup {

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

} // namespace DatabaseBackup
