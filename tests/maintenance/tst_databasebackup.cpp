// Backing up the card database: names and paths, the checks before the copy, the online
// copy while reads are stored, the backup log and the clearing after a backup.
#include "DatabaseBackup.h"
#include "FileSizeLimit.h"
#include "HolderFixture.h"
#include "IniFile.h"
#include "Settings.h"
#include "WorkProgress.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlDriver>
#include <QStorageInfo>
#include <QThread>

#include <memory>


namespace {

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The two bytes of the header that tell the journal mode: 1, 1 for a rollback journal.
QByteArray modeBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(20).mid(18, 2);
}

using DatabaseBackup::ClearResult;

// What the station does for one read: the holder's row replaced, its photo, a new time,
// in one transaction that takes the write lock at once (waiting up to the connection's
// busy timeout for another writer).
bool storeRead(QSqlDatabase db, const QString &id, const QString &time, QString *error)
{
    QSqlQuery q(db);
    const bool ok = q.exec(QStringLiteral("BEGIN IMMEDIATE"))
        && q.exec(QStringLiteral("DELETE FROM citizen WHERE IDCardNum = '%1'").arg(id))
        && q.exec(QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('%1', '后来者')").arg(id))
        && q.exec(QStringLiteral("INSERT OR REPLACE INTO citizenPhoto (IDCardNum, Photo) VALUES ('%1', x'FFD8FFD9')").arg(id))
        && q.exec(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('%1', '%2')").arg(id, time))
        && q.exec(QStringLiteral("COMMIT"));
    if (!ok) {
        *error = q.lastError().text();
        q.finish();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    }
    return ok;
}

QStringList column(QSqlDatabase db, const QString &sql)
{
    QStringList values;
    QSqlQuery q(db);
    if (!q.exec(sql))
        return {q.lastError().text()};
    while (q.next())
        values << q.value(0).toString();
    return values;
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a raw card copy (any bytes) last changed at `when`.
bool writeRawCopy(const QString &path, const QDateTime &when)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("raw card copy") > 0 && f.flush()
        && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// The schema's triggers and indexes with their statements, to see them whole after a clearing.
QStringList schemaObjects(QSqlDatabase db)
{
    return column(db, QStringLiteral("SELECT type || ' ' || name || ': ' || sql FROM sqlite_master"
                                     " WHERE type IN ('trigger', 'index') AND sql IS NOT NULL ORDER BY name"));
}

} // namespace

class TestDatabaseBackup : public QObject {
    Q_OBJECT

private:
    // `holders` holders with a 3 KB photo and one time each; enough pages for several copy steps.
    static void fill(HolderFixture &f, int holders)
    {
        QVERIFY(f.db().transaction());
        for (int i = 0; i < holders; ++i) {
            FixtureHolder h;
            h.id = HolderFixture::idNumber(i);
            h.photo = QByteArray(3000, char('a' + i % 26));
            QVERIFY(f.addHolder(h, {QStringLiteral("2026-01-01 08:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'))}));
        }
        QVERIFY(f.db().commit());
    }

private slots:
    void proposedName()
    {
        const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
        QCOMPARE(DatabaseBackup::proposedName(t), QStringLiteral("20260304050607"));
        QCOMPARE(DatabaseBackup::logDate(t), QStringLiteral("2026-03-04 05:06:07"));
    }

    void targetPath_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("proposed name") << "/d/bak/20260304050607" << "/d/bak/20260304050607.MDB";
        QTest::newRow("folders keep their case") << "/d/Bak/old" << "/d/Bak/OLD.MDB";
        QTest::newRow("own extension") << "/d/bak/a.mdb" << "/d/bak/A.MDB";
        QTest::newRow(".MDB inside the name") << "/d/bak/a.mdb.old" << "/d/bak/A.MDB.OLD";
        QTest::newRow(".mdb in a folder only") << "/d/x.mdb/b" << "/d/x.mdb/B.MDB";
    }
    void targetPath()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QCOMPARE(DatabaseBackup::targetPath(chosen), written);
    }

    void checkTarget()
    {
        QTemporaryDir dir;
        const QString working = dir.filePath(QStringLiteral("zvid.mdb"));
        QFile w(working);
        QVERIFY(w.open(QIODevice::WriteOnly));
        QVERIFY(w.write(QByteArray(4096, 'x')) == 4096);
        w.close();
        QFile existing(dir.filePath(QStringLiteral("OLD.MDB")));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.close();

        using DatabaseBackup::TargetCheck;
        QCOMPARE(DatabaseBackup::checkTarget(dir.filePath(QStringLiteral("OLD.MDB")), working), TargetCheck::Exists);
        QCOMPARE(DatabaseBackup::checkTarget(dir.filePath(QStringLiteral("ZVID.MDB")), working), TargetCheck::SelfCopy);
        QCOMPARE(DatabaseBackup::checkTarget(dir.filePath(QStringLiteral("NEW.MDB")), working), TargetCheck::Ok);
        QCOMPARE(DatabaseBackup::refusalText(TargetCheck::Exists),
                 QStringLiteral("文件已存在，请重新操作，存储为其他文件！"));
        QCOMPARE(DatabaseBackup::refusalText(TargetCheck::SelfCopy), QStringLiteral("不能够自身拷贝！"));
    }

    // The working file is made (sparse) larger or smaller than the free space of the target's folder.
    void freeSpace_data()
    {
        QTest::addColumn<bool>("larger");
        QTest::newRow("no room") << true;
        QTest::newRow("room") << false;
    }
    void freeSpace()
    {
        QFETCH(bool, larger);
        QTemporaryDir dir;
        const qint64 available = QStorageInfo(dir.path()).bytesAvailable();
        QVERIFY(available > 0);
        const QString working = dir.filePath(QStringLiteral("zvid.mdb"));
        QFile w(working);
        QVERIFY(w.open(QIODevice::WriteOnly));
        QVERIFY(w.resize(larger ? available + (qint64(1) << 20) : available / 4));
        w.close();
        const auto check = DatabaseBackup::checkTarget(dir.filePath(QStringLiteral("B.MDB")), working);
        QCOMPARE(check, larger ? DatabaseBackup::TargetCheck::NoSpace : DatabaseBackup::TargetCheck::Ok);
        if (larger)
            QCOMPARE(DatabaseBackup::refusalText(check), QStringLiteral("目标磁盘空间不足，不能备份！"));
    }

    void copyIsOneSelfContainedFile()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 50);
        // Still in the working file's log, not yet in the file itself.
        QVERIFY(QFileInfo(f.dbPath() + QStringLiteral("-wal")).size() > 0);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("20260304050607.MDB"));
        WorkProgress progress;
        const auto r = DatabaseBackup::copyDatabase(f.dbPath(), target, &progress);
        QCOMPARE(r.status, DatabaseBackup::CopyResult::Done);
        QVERIFY(r.error.isEmpty());
        QCOMPARE(r.lastTimeId, qint64(50));
        QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("20260304050607.MDB")});
        QCOMPARE(modeBytes(target), QByteArray("\x01\x01", 2));
        QVERIFY(progress.total() > 0);
        QCOMPARE(progress.done(), progress.total());

        // Opened read-only from a folder nobody may write: the file alone is the database.
        QVERIFY(QFile::setPermissions(out.path(), QFile::ReadOwner | QFile::ExeOwner));
        {
            FileConnection c(target);
            QVERIFY(c.ok());
            QCOMPARE(HolderFixture::count(c.db(), QStringLiteral("citizen")), qint64(50));
            QCOMPARE(HolderFixture::count(c.db(), QStringLiteral("CardTime")), qint64(50));
            QCOMPARE(HolderFixture::count(c.db(), QStringLiteral("SeekOut")), qint64(50));
        }
        QVERIFY(QFile::setPermissions(out.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(filesIn(out.path()), QStringList{QStringLiteral("20260304050607.MDB")});
    }

    // A read stored by the station's connection between two steps of the copy is in the
    // working database whole, and in the copy whole or not at all.
    void storeDuringCopy()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 3000);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("B.MDB"));
        const QString newId = HolderFixture::idNumber(9999);
        int steps = 0;
        bool stored = false;
        WorkProgress progress;
        progress.setStepHandler([&] {
            if (++steps != 2)
                return;
            QSqlDatabase d = f.db();
            stored = d.transaction();
            FixtureHolder h;
            h.id = newId;
            h.photo = QByteArray(2000, 'z');
            stored = stored && f.addHolder(h, {QStringLiteral("2026-02-02 09:00:00")}) && d.commit();
        });
        const auto r = DatabaseBackup::copyDatabase(f.dbPath(), target, &progress);
        QCOMPARE(r.status, DatabaseBackup::CopyResult::Done);
        QVERIFY2(steps > 2, "the copy took too few steps to store in between");
        QVERIFY(stored);

        QSqlQuery w(f.db());
        QVERIFY(w.exec(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = '%1'").arg(newId)) && w.next());
        QCOMPARE(w.value(0).toInt(), 1);

        FileConnection c(target);
        QVERIFY(c.ok());
        QSqlQuery check(c.db());
        QVERIFY(check.exec(QStringLiteral("PRAGMA quick_check")) && check.next());
        QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
        QVERIFY(check.exec(QStringLiteral("SELECT (SELECT COUNT(*) FROM citizen WHERE IDCardNum = '%1'),"
                                          " (SELECT COUNT(*) FROM CardTime WHERE IDCardNum = '%1')")
                               .arg(newId))
                && check.next());
        const int holderRows = check.value(0).toInt();
        const int timeRows = check.value(1).toInt();
        QCOMPARE(holderRows, timeRows);
        QCOMPARE(HolderFixture::count(c.db(), QStringLiteral("citizen")), qint64(3000 + holderRows));
        QCOMPARE(r.lastTimeId, qint64(3000 + timeRows));
    }

    void cancelLeavesNothing()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 3000);
        QTemporaryDir out;
        WorkProgress progress;
        progress.setStepHandler([&] { progress.cancel(); });
        const auto r = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")), &progress);
        QCOMPARE(r.status, DatabaseBackup::CopyResult::Cancelled);
        QCOMPARE(filesIn(out.path()), QStringList());
    }

    // A copy killed midway leaves its hidden work file; the next copy into the folder removes
    // the stale ones and nothing else.
    void leftoverWorkFilesRemoved()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 10);
        QTemporaryDir out;
        auto make = [&](const QString &name, int ageSeconds) {
            QFile file(out.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write("SQLite format 3") < 0 || !file.flush())
                return false;
            return file.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime);
        };
        const QString hex = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QString stale = QStringLiteral(".20260101010101.MDB.%1.part").arg(hex);
        const QString running = QStringLiteral(".20260101010102.MDB.%1.part").arg(hex);
        const QString notOurs = QStringLiteral(".notes.part");
        QVERIFY(make(stale, 2 * 3600));
        QVERIFY(make(running, 60));
        QVERIFY(make(notOurs, 2 * 3600));
        const auto r = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")));
        QCOMPARE(r.status, DatabaseBackup::CopyResult::Done);
        QStringList expected{notOurs, running, QStringLiteral("B.MDB")};
        expected.sort();
        QStringList left = filesIn(out.path());
        left.sort();
        QCOMPARE(left, expected);
    }

    void failureLeavesNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder missing") << "folder";
        QTest::newRow("source not a database") << "text";
        QTest::newRow("disk full") << "full";
    }
    void failureLeavesNothing()
    {
        QFETCH(QString, kind);
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 1000);
        QTemporaryDir out;
        QString source = f.dbPath();
        QString target = out.filePath(QStringLiteral("B.MDB"));
        if (kind == QLatin1String("folder"))
            target = out.filePath(QStringLiteral("missing/B.MDB"));
        if (kind == QLatin1String("text")) {
            source = out.filePath(QStringLiteral("notes.mdb"));
            QFile t(source);
            QVERIFY(t.open(QIODevice::WriteOnly));
            t.write(QByteArray(8192, 'n'));
        }
        DatabaseBackup::CopyResult r;
        {
            std::optional<FileSizeLimit> limit;
            if (kind == QLatin1String("full"))
                limit.emplace(512 * 1024);
            r = DatabaseBackup::copyDatabase(source, target);
        }
        QCOMPARE(r.status, DatabaseBackup::CopyResult::Failed);
        QVERIFY(!r.error.isEmpty());
        QStringList left = filesIn(out.path());
        left.removeAll(QStringLiteral("notes.mdb"));
        QCOMPARE(left, QStringList());
        // The working database is untouched.
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizen")), qint64(1000));
    }

    void log()
    {
        QTemporaryDir app;
        QTemporaryDir out;
        QStringList paths;
        for (int i = 0; i < 3; ++i) {
            paths << out.filePath(QStringLiteral("B%1.MDB").arg(i));
            QFile b(paths.last());
            QVERIFY(b.open(QIODevice::WriteOnly));
        }
        const QDateTime t(QDate(2026, 3, 4), QTime(5, 6, 7));
        QCOMPARE(DatabaseBackup::logBackup(app.path(), t, paths[0]), 1);
        QCOMPARE(DatabaseBackup::logBackup(app.path(), t.addSecs(60), paths[1]), 2);
        const IniFile ini = settingsFile(app.path());
        QCOMPARE(ini.readString(QStringLiteral("BackupMdb"), QStringLiteral("Num"), {}), QStringLiteral("2"));
        QCOMPARE(ini.readString(QStringLiteral("BackupMdb"), QStringLiteral("date2"), {}),
                 QStringLiteral("2026-03-04 05:07:07"));
        QCOMPARE(ini.readString(QStringLiteral("BackupMdb"), QStringLiteral("mdb1"), {}), paths[0]);

        // A deleted backup leaves the list but keeps its number; the next takes the next one.
        QVERIFY(QFile::remove(paths[0]));
        QCOMPARE(DatabaseBackup::logBackup(app.path(), t, paths[2]), 3);
        const auto list = DatabaseBackup::loggedBackups(app.path());
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].number, 2);
        QCOMPARE(list[0].path, paths[1]);
        QCOMPARE(list[0].date, QStringLiteral("2026-03-04 05:07:07"));
        QCOMPARE(list[1].number, 3);
        QCOMPARE(ini.readString(QStringLiteral("BackupMdb"), QStringLiteral("mdb1"), {}), paths[0]);
    }

    void viewPathFromLog_data()
    {
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("path");
        QTest::newRow("as logged") << "/d/B/20260304050607.MDB" << "/d/B/20260304050607.MDB";
        QTest::newRow("cut after .MDB") << "/d/B/A.MDB.OLD" << "/d/B/A.MDB";
        QTest::newRow("none") << "/d/B/A" << "/d/B/A.MDB";
        QTest::newRow("folder's .mdb not counted") << "/d/x.mdb/A" << "/d/x.mdb/A.MDB";
    }
    void viewPathFromLog()
    {
        QFETCH(QString, logged);
        QFETCH(QString, path);
        QCOMPARE(DatabaseBackup::viewPathFromLog(logged), path);
    }

    void viewPathFromChoice()
    {
        QTemporaryDir dir;
        const QString lower = dir.filePath(QStringLiteral("old.mdb"));
        QFile l(lower);
        QVERIFY(l.open(QIODevice::WriteOnly));
        l.close();
        // Typed by hand without extension: upper-cased, ".MDB" appended.
        QCOMPARE(DatabaseBackup::viewPathFromChoice(dir.filePath(QStringLiteral("old"))),
                 dir.filePath(QStringLiteral("OLD.MDB")));
        // An existing lower-case file is not turned into a name that does not exist.
        QCOMPARE(DatabaseBackup::viewPathFromChoice(lower), lower);
        // When the upper-case file exists, it wins.
        QFile u(dir.filePath(QStringLiteral("OLD.MDB")));
        QVERIFY(u.open(QIODevice::WriteOnly));
        u.close();
        QCOMPARE(DatabaseBackup::viewPathFromChoice(lower), dir.filePath(QStringLiteral("OLD.MDB")));
    }

    void clearAfterBackup()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 20);
        QTemporaryDir out;
        const QString target = out.filePath(QStringLiteral("B.MDB"));
        const auto r = DatabaseBackup::copyDatabase(f.dbPath(), target);
        QCOMPARE(r.status, DatabaseBackup::CopyResult::Done);
        QString error;
        QVERIFY2(DatabaseBackup::clearBackedUp(f.db(), r, &error) == ClearResult::Done, qPrintable(error));
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizen")), qint64(0));
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("CardTime")), qint64(0));
        QCOMPARE(HolderCount(f.db()), qint64(0));
        if (f.photoTable())
            QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizenPhoto")), qint64(0));
        FileConnection c(target);
        QVERIFY(c.ok());
        QCOMPARE(HolderFixture::count(c.db(), QStringLiteral("citizen")), qint64(20));
        QCOMPARE(HolderFixture::count(c.db(), QStringLiteral("CardTime")), qint64(20));
    }

    // Reads stored after the backup's moment (a new holder, and a holder read again)
    // are not in the backup, so the clearing keeps them.
    void clearKeepsLaterReads()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 5);
        QTemporaryDir out;
        const auto copy = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")));
        QCOMPARE(copy.status, DatabaseBackup::CopyResult::Done);
        FixtureHolder later;
        later.id = HolderFixture::idNumber(100);
        QVERIFY(f.addHolder(later, {QStringLiteral("2026-05-05 10:00:00")}));
        QSqlQuery again(f.db());
        QVERIFY(again.exec(QStringLiteral("DELETE FROM citizen WHERE IDCardNum = '%1'").arg(HolderFixture::idNumber(4))));
        FixtureHolder reread;
        reread.id = HolderFixture::idNumber(4);
        QVERIFY(f.addHolder(reread, {QStringLiteral("2026-05-05 10:01:00")}));

        QString error;
        QVERIFY2(DatabaseBackup::clearBackedUp(f.db(), copy, &error) == ClearResult::Done, qPrintable(error));
        QSqlQuery q(f.db());
        QVERIFY(q.exec(QStringLiteral("SELECT IDCardNum FROM citizen ORDER BY IDCardNum")));
        QStringList kept;
        while (q.next())
            kept << q.value(0).toString();
        QCOMPARE(kept, (QStringList{HolderFixture::idNumber(4), HolderFixture::idNumber(100)}));
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("CardTime")), qint64(2));
    }

    void clearFailureKeepsEveryRow()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 5);
        QSqlQuery q(f.db());
        QVERIFY(q.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON citizen WHEN OLD.IDCardNum = '%1'"
                                      " BEGIN SELECT RAISE(ABORT, 'refused'); END")
                           .arg(HolderFixture::idNumber(3))));
        QString error;
        DatabaseBackup::CopyResult copy;
        copy.lastTimeId = 5;
        copy.lastHolderRowid = 5;
        QCOMPARE(DatabaseBackup::clearBackedUp(f.db(), copy, &error), ClearResult::Failed);
        QVERIFY(error.contains(QStringLiteral("refused")));
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizen")), qint64(5));
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("CardTime")), qint64(5));
        // The connection is usable again: no transaction left open.
        QVERIFY(f.addTime(HolderFixture::idNumber(1), QStringLiteral("2026-06-06 06:06:06")));
        QVERIFY(!f.db().driver()->hasFeature(QSqlDriver::Transactions) || f.db().transaction());
        QVERIFY(f.db().rollback());
    }

    // What the station stored after the copy's moment stays, and nothing else: a new
    // holder, a holder read again whose new row takes the rowid its old one had (the
    // highest), and a holder row written without a time. Counters and triggers are whole.
    void clearLeavesExactlyLaterRows()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 6);
        const QStringList schemaBefore = schemaObjects(f.db());
        QTemporaryDir out;
        const auto copy = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")));
        QCOMPARE(copy.status, DatabaseBackup::CopyResult::Done);
        QCOMPARE(copy.lastHolderRowid, qint64(6));

        QString error;
        const QString reread = HolderFixture::idNumber(5); // the highest rowid
        QVERIFY2(storeRead(f.db(), reread, QStringLiteral("2026-07-07 07:00:00"), &error), qPrintable(error));
        QCOMPARE(column(f.db(), QStringLiteral("SELECT rowid FROM citizen WHERE IDCardNum = '%1'").arg(reread)),
                 QStringList{QStringLiteral("6")});
        const QString fresh = HolderFixture::idNumber(50);
        QVERIFY2(storeRead(f.db(), fresh, QStringLiteral("2026-07-07 07:01:00"), &error), qPrintable(error));
        FixtureHolder untimed;
        untimed.id = HolderFixture::idNumber(60);
        untimed.photo = QByteArray("photo");
        QVERIFY(f.addHolder(untimed));
        const QStringList laterTimes =
            column(f.db(), QStringLiteral("SELECT ID || ' ' || IDCardNum || ' ' || CardTime FROM CardTime WHERE ID > %1"
                                          " ORDER BY ID").arg(copy.lastTimeId));
        QCOMPARE(laterTimes.size(), 2);

        QCOMPARE(DatabaseBackup::clearBackedUp(f.db(), copy, &error), ClearResult::Done);
        QCOMPARE(column(f.db(), QStringLiteral("SELECT IDCardNum || ' ' || Name FROM citizen ORDER BY IDCardNum")),
                 (QStringList{reread + QStringLiteral(" 后来者"), fresh + QStringLiteral(" 后来者"),
                              untimed.id + QStringLiteral(" 测试甲")}));
        QCOMPARE(column(f.db(), QStringLiteral("SELECT ID || ' ' || IDCardNum || ' ' || CardTime FROM CardTime ORDER BY ID")),
                 laterTimes);
        QCOMPARE(column(f.db(), QStringLiteral("SELECT IDCardNum || ' ' || hex(Photo) FROM citizenPhoto ORDER BY IDCardNum")),
                 (QStringList{reread + QStringLiteral(" FFD8FFD9"), fresh + QStringLiteral(" FFD8FFD9"),
                              untimed.id + QStringLiteral(" ") + QString::fromLatin1(QByteArray("photo").toHex().toUpper())}));
        QCOMPARE(HolderCount(f.db()), qint64(3));
        QCOMPARE(column(f.db(), QStringLiteral("SELECT n FROM CardTimeCount")), QStringList{QStringLiteral("2")});
        // The rows per block of row keys, which far jumps in the list count by.
        QCOMPARE(column(f.db(), QStringLiteral("SELECT b || ' ' || n FROM citizenBlock WHERE n > 0")),
                 QStringList{QStringLiteral("0 3")});
        QCOMPARE(schemaObjects(f.db()), schemaBefore);

        // The counters and the photo trigger go on working.
        QVERIFY2(storeRead(f.db(), HolderFixture::idNumber(70), QStringLiteral("2026-07-07 08:00:00"), &error),
                 qPrintable(error));
        QCOMPARE(HolderCount(f.db()), qint64(4));
        QSqlQuery q(f.db());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM citizen WHERE IDCardNum = '%1'").arg(fresh)));
        QCOMPARE(HolderCount(f.db()), qint64(3));
        QCOMPARE(column(f.db(), QStringLiteral("SELECT COUNT(*) FROM citizenPhoto WHERE IDCardNum = '%1'").arg(fresh)),
                 QStringList{QStringLiteral("0")});
        QCOMPARE(column(f.db(), QStringLiteral("SELECT n FROM CardTimeCount")), QStringList{QStringLiteral("3")});
        QCOMPARE(column(f.db(), QStringLiteral("SELECT b || ' ' || n FROM citizenBlock WHERE n > 0")),
                 QStringList{QStringLiteral("0 3")});
    }

    // Nothing of the cleared holders stays in the database's files: not in freed pages of
    // the file, not in its log. A read stored after the backup is kept.
    void clearingLeavesNoOldBytes()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        const int holders = 300;
        auto name = [](int i) { return QStringLiteral("Qzname%1").arg(i, 4, 10, QLatin1Char('0')); };
        auto address = [](int i) { return QStringLiteral("Qzaddress%1").arg(i, 4, 10, QLatin1Char('0')); };
        auto photo = [](int i) { return QByteArray("Qzphoto") + QByteArray::number(i).rightJustified(4, '0'); };
        QVERIFY(f.db().transaction());
        for (int i = 0; i < holders; ++i) {
            FixtureHolder h;
            h.id = HolderFixture::idNumber(i);
            h.name = name(i);
            h.address = address(i);
            h.photo = photo(i) + QByteArray(3000, 'p');
            QVERIFY(f.addHolder(h, {QStringLiteral("2026-01-01 08:00:00")}));
        }
        QVERIFY(f.db().commit());
        // The holders in the file itself, as after the station's last start.
        QVERIFY(f.cardDatabase().checkpoint());
        QVERIFY(f.addTime(HolderFixture::idNumber(9), QStringLiteral("2026-01-01 08:30:00")));
        QTemporaryDir out;
        const auto copy = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")));
        QCOMPARE(copy.status, DatabaseBackup::CopyResult::Done);
        const QString later = HolderFixture::idNumber(7);
        QString error;
        QVERIFY2(storeRead(f.db(), later, QStringLiteral("2026-02-02 09:00:00"), &error), qPrintable(error));

        error.clear();
        QCOMPARE(DatabaseBackup::clearBackedUp(f.db(), copy, &error), ClearResult::Done);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(column(f.db(), QStringLiteral("SELECT IDCardNum || ' ' || Name FROM citizen")),
                 QStringList{later + QStringLiteral(" 后来者")});

        for (const char *suffix : {"", "-wal", "-shm"}) {
            const QString path = f.dbPath() + QLatin1String(suffix);
            const QByteArray bytes = bytesOf(path);
            for (const char *mark : {"Qzname", "Qzaddress", "Qzphoto"})
                QVERIFY2(!bytes.contains(mark), qPrintable(QStringLiteral("%1 in %2").arg(QLatin1String(mark), path)));
            for (int i = 0; i < holders; ++i) {
                if (i != 7)
                    QVERIFY2(!bytes.contains(HolderFixture::idNumber(i).toLatin1()),
                             qPrintable(QStringLiteral("ID number %1 in %2").arg(i).arg(path)));
            }
        }
        QCOMPARE(QFileInfo(f.dbPath() + QStringLiteral("-wal")).size(), qint64(0));
        // The file is whole and goes on storing.
        QCOMPARE(column(f.db(), QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        QVERIFY2(storeRead(f.db(), HolderFixture::idNumber(500), QStringLiteral("2026-02-02 10:00:00"), &error),
                 qPrintable(error));
        QCOMPARE(HolderCount(f.db()), qint64(2));
    }

    // The raw copies of the holders the clearing removed go; any other file in Data stays:
    // a holder read again, a copy written after the backup's moment (a read not in it), a
    // copy of a holder the backup does not hold, names of another shape, a link (and what
    // it points to), a folder. On FAT the name's "x" may differ in case from the number's.
    void clearingRemovesRawCopies()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 6);
        const QString withX = QStringLiteral("11010119900101123X");
        FixtureHolder x;
        x.id = withX;
        QVERIFY(f.addHolder(x, {QStringLiteral("2026-01-01 09:00:00")}));
        QTemporaryDir out;
        const auto copy = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")));
        QCOMPARE(copy.status, DatabaseBackup::CopyResult::Done);
        QString error;
        QVERIFY2(storeRead(f.db(), HolderFixture::idNumber(1), QStringLiteral("2026-02-02 09:00:00"), &error),
                 qPrintable(error));

        const QString data = DatabaseBackup::rawFolderIn(f.appDir());
        QVERIFY(QDir().mkpath(data));
        QDir dir(data);
        const QDateTime old = copy.taken.addSecs(-3600);
        auto raw = [&](const QString &id) { return dir.filePath(id + QStringLiteral(".id2")); };
        const QStringList gone{raw(HolderFixture::idNumber(0)), raw(HolderFixture::idNumber(4)),
                               dir.filePath(QStringLiteral("11010119900101123x.id2"))};
        QStringList kept{raw(HolderFixture::idNumber(1)), raw(HolderFixture::idNumber(50)),
                         dir.filePath(QStringLiteral("notes.id2")), dir.filePath(HolderFixture::idNumber(5))};
        for (const QString &path : gone + kept)
            QVERIFY(writeRawCopy(path, old));
        // Written after the backup's moment: a read of holder 2 not yet stored.
        QVERIFY(writeRawCopy(raw(HolderFixture::idNumber(2)), QDateTime::currentDateTimeUtc()));
        kept << raw(HolderFixture::idNumber(2));
        QVERIFY(dir.mkdir(HolderFixture::idNumber(3) + QStringLiteral(".id2")));
        const QString outside = out.filePath(QStringLiteral("victim"));
        QVERIFY(writeRawCopy(outside, old));
        QVERIFY(QFile::link(outside, raw(HolderFixture::idNumber(5))));

        QCOMPARE(DatabaseBackup::clearBackedUp(f.db(), copy, &error, nullptr, data), ClearResult::Done);
        for (const QString &path : gone)
            QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        for (const QString &path : kept)
            QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        QVERIFY(QFileInfo(raw(HolderFixture::idNumber(3))).isDir());
        QVERIFY(QFileInfo(raw(HolderFixture::idNumber(5))).isSymLink());
        QCOMPARE(bytesOf(outside), QByteArray("raw card copy"));
        QCOMPARE(column(f.db(), QStringLiteral("SELECT IDCardNum FROM citizen")), QStringList{HolderFixture::idNumber(1)});
    }

    // A Data that is a link is not followed: the files it leads to stay.
    void clearingLeavesLinkedDataFolder()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 3);
        QTemporaryDir out;
        const auto copy = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")));
        QCOMPARE(copy.status, DatabaseBackup::CopyResult::Done);
        const QString elsewhere = out.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const QString file = QDir(elsewhere).filePath(HolderFixture::idNumber(0) + QStringLiteral(".id2"));
        QVERIFY(writeRawCopy(file, copy.taken.addSecs(-3600)));
        const QString data = DatabaseBackup::rawFolderIn(f.appDir());
        QVERIFY(QFile::link(elsewhere, data));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("raw card copies stay.*link")));
        QString error;
        QCOMPARE(DatabaseBackup::clearBackedUp(f.db(), copy, &error, nullptr, data), ClearResult::Done);
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizen")), qint64(0));
        QVERIFY(QFileInfo(file).isFile());
    }

    // A reader that holds the log past the wait: the rows are cleared all the same, and the
    // caller and the log are told that the erasing did not finish.
    void clearingTellsWhenErasingStops()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 5);
        QTemporaryDir out;
        const auto copy = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")));
        QCOMPARE(copy.status, DatabaseBackup::CopyResult::Done);
        FileConnection reader(f.dbPath());
        QVERIFY(reader.ok());
        QSqlQuery held(reader.db());
        QVERIFY(held.exec(QStringLiteral("BEGIN")) && held.exec(QStringLiteral("SELECT COUNT(*) FROM citizen")));
        QVERIFY(QSqlQuery(f.db()).exec(QStringLiteral("PRAGMA busy_timeout = 100")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("freed space was not erased")));
        QString error;
        QCOMPARE(DatabaseBackup::clearBackedUp(f.db(), copy, &error), ClearResult::Done);
        QVERIFY2(error.contains(QStringLiteral("not erased")), qPrintable(error));
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizen")), qint64(0));
        held.finish();
        QVERIFY(QSqlQuery(reader.db()).exec(QStringLiteral("COMMIT")));
    }

    // A read the station stores while a clearing runs on another connection waits for
    // it and is stored; its rows are there afterwards, kept by the rebuild that follows the
    // clearing. The station's connection waits five seconds for the lock; here one, so that
    // a database of a test's size shows the margin (a row-by-row clearing of these 20,000
    // holders held the lock 1.5 to 3 s).
    void storeDuringClearing()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 20000);
        QTemporaryDir out;
        const auto copy = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")));
        QCOMPARE(copy.status, DatabaseBackup::CopyResult::Done);

        QSemaphore locked;
        ClearResult cleared = ClearResult::Failed;
        QString why;
        const QString path = f.dbPath();
        std::unique_ptr<QThread> thread(QThread::create([&] {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("clearing"));
                db.setDatabaseName(path);
                db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
                if (db.open()) {
                    WorkProgress progress;
                    bool first = true;
                    progress.setStepHandler([&] {
                        if (std::exchange(first, false))
                            locked.release();
                    });
                    cleared = DatabaseBackup::clearBackedUp(db, copy, &why, &progress);
                }
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("clearing"));
            locked.release(); // a clearing that never took the lock
        }));
        const auto join = qScopeGuard([&thread] { thread->wait(); });
        thread->start();
        QVERIFY(locked.tryAcquire(1, 60000));
        QVERIFY2(!thread->isFinished(), "the clearing ended before the store could start");

        QVERIFY(QSqlQuery(f.db()).exec(QStringLiteral("PRAGMA busy_timeout = 1000")));
        const QString id = HolderFixture::idNumber(20000);
        QString error;
        const bool stored = storeRead(f.db(), id, QStringLiteral("2026-08-08 08:08:08"), &error);
        thread->wait();
        QVERIFY2(cleared == ClearResult::Done, qPrintable(why));
        QVERIFY2(stored, qPrintable(error));
        QCOMPARE(column(f.db(), QStringLiteral("SELECT IDCardNum FROM citizen")), QStringList{id});
        QCOMPARE(column(f.db(), QStringLiteral("SELECT IDCardNum || ' ' || CardTime FROM CardTime")),
                 QStringList{id + QStringLiteral(" 2026-08-08 08:08:08")});
        QCOMPARE(column(f.db(), QStringLiteral("SELECT IDCardNum FROM citizenPhoto")), QStringList{id});
        QCOMPARE(HolderCount(f.db()), qint64(1));
        // Whenever the read came, the cleared numbers are left in neither the file nor its log.
        for (const char *suffix : {"", "-wal"}) {
            const QByteArray bytes = bytesOf(f.dbPath() + QLatin1String(suffix));
            for (int i = 0; i < 20000; ++i) {
                const QByteArray cleared = HolderFixture::idNumber(i).toLatin1();
                if (!id.startsWith(QLatin1String(cleared)))
                    QVERIFY2(!bytes.contains(cleared), qPrintable(QStringLiteral("%1 in zvid.mdb%2").arg(i).arg(QLatin1String(suffix))));
            }
        }
    }

    // A cancel rolls the clearing back: every row stays, counters and triggers too.
    void cancelledClearingKeepsEveryRow()
    {
        HolderFixture f;
        QVERIFY(f.ok());
        fill(f, 50);
        QTemporaryDir out;
        const auto copy = DatabaseBackup::copyDatabase(f.dbPath(), out.filePath(QStringLiteral("B.MDB")));
        QCOMPARE(copy.status, DatabaseBackup::CopyResult::Done);
        const QStringList schemaBefore = schemaObjects(f.db());
        for (const int cancelAt : {1, 3, 6, 12, 18}) {
            WorkProgress progress;
            int steps = 0;
            progress.setStepHandler([&] {
                if (++steps == cancelAt)
                    progress.cancel();
            });
            QString error;
            const auto result = DatabaseBackup::clearBackedUp(f.db(), copy, &error, &progress);
            QCOMPARE(result, ClearResult::Cancelled);
            QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizen")), qint64(50));
            QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("CardTime")), qint64(50));
            QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizenPhoto")), qint64(50));
            QCOMPARE(HolderCount(f.db()), qint64(50));
            QCOMPARE(schemaObjects(f.db()), schemaBefore);
        }
        QString error;
        QCOMPARE(DatabaseBackup::clearBackedUp(f.db(), copy, &error), ClearResult::Done);
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizen")), qint64(0));
    }
};

QTEST_GUILESS_MAIN(TestDatabaseBackup)
#include "tst_databasebackup.moc"
