// Backing up the shared store into a card database file the viewer opens, and clearing after
// it, against a real PostgreSQL server: every row and photo in the file, a read stored during
// the backup wholly in it or wholly after it, the clearing keeping what came later, and a
// server gone or a cancel leaving no file.
#include "BackupListDialog.h"
#include "CardDatabase.h"
#include "CardStore.h"
#include "DatabaseBackup.h"
#include "FileSizeLimit.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PgTestServer.h"
#include "RecordsMaintenance.h"
#include "RecordsWindow.h"
#include "SharedBackup.h"
#include "SharedDatabase.h"
#include "UsbStick.h"
#include "WorkProgress.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTest>

#include <memory>

namespace {

StoreInput holder(const QString &id, int second, const QString &station = QStringLiteral("东门"))
{
    StoreInput in;
    in.idNumber = id;
    in.name = QStringLiteral("样例%1").arg(id.right(4));
    in.sex = QStringLiteral("女");
    in.folk = QStringLiteral("汉族");
    in.birthDay = QStringLiteral("1991-05-02");
    in.address = QStringLiteral("浙江省样例市样例街%1号").arg(second);
    in.issueOrgan = QStringLiteral("样例市公安局");
    in.availabilityBegin = QStringLiteral("2018-01-01");
    in.availabilityEnd = QStringLiteral("2038-01-01");
    in.readTime = QDateTime(QDate(2025, 6, 1), QTime(9, 0, 0)).addSecs(second);
    in.station = station;
    return in;
}

QString idOf(int n) { return QStringLiteral("33010219910502%1").arg(n, 4, 10, QLatin1Char('0')); }

QByteArray photoOf(int n) { return QByteArray("\xFF\xD8 synthetic photo ") + QByteArray::number(n) + QByteArray(n % 7 * 100, 'p') + "\xFF\xD9"; }

// Each row of `sql` as one text, in order.
QStringList rows(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    QStringList out;
    if (!q.exec(sql))
        return {QStringLiteral("failed: ") + q.lastError().text()};
    const int columns = q.record().count();
    while (q.next()) {
        QStringList fields;
        for (int c = 0; c < columns; ++c)
            fields << (q.value(c).isNull() ? QStringLiteral("<null>") : q.value(c).toString());
        out << fields.join(QLatin1Char('|'));
    }
    return out;
}

// Every photo by ID number, as bytes.
QList<QByteArray> photos(QSqlDatabase db)
{
    QSqlQuery q(db);
    QList<QByteArray> out;
    if (!q.exec(QStringLiteral("SELECT Photo FROM citizenPhoto ORDER BY IDCardNum")))
        return {q.lastError().text().toUtf8()};
    while (q.next())
        out << q.value(0).toByteArray();
    return out;
}

// The indexes of the card database file at `path` (name and statement), by name.
QStringList indexesOf(const QString &path)
{
    const QString name = QStringLiteral("indexes");
    QStringList out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        out = db.open() ? rows(db, QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'index'"
                                                  " AND sql IS NOT NULL ORDER BY name"))
                        : QStringList{db.lastError().text()};
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return out;
}

// Those of a new card database made at `path`.
QStringList newDatabaseIndexes(const QString &path)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("new"));
        db.setDatabaseName(path);
        bool allIdCreated = false;
        QString error;
        const bool made = db.open() && CardDatabase::ensureSchema(db, &allIdCreated, &error);
        if (made)
            CardDatabase::prepareStoredQueries(db);
        db.close();
        if (!made)
            return {error};
    }
    QSqlDatabase::removeDatabase(QStringLiteral("new"));
    return indexesOf(path);
}

const QString kHolders = QStringLiteral("SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
                                        " AvailabilityBegin, AvailabilityEnd, CardType, PassNumber FROM citizen ORDER BY rowid");
const QString kTimes = QStringLiteral("SELECT ID, IDCardNum, CardTime, Station FROM CardTime ORDER BY ID");
const QString kPhotoIds = QStringLiteral("SELECT IDCardNum FROM citizenPhoto ORDER BY IDCardNum");

} // namespace

class TestSharedBackup : public QObject {
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    std::unique_ptr<SharedDatabase> m_shared;
    std::unique_ptr<QTemporaryDir> m_dir;
    int m_databases = 0;
    QString m_dbName;

    ServerAddress address() const
    {
        ServerAddress a;
        a.host = m_server->host();
        a.port = m_server->port();
        a.databaseName = m_dbName;
        a.user = PgTestServer::superUser();
        return a;
    }
    QSqlDatabase server() const { return m_shared->database(); }
    QString target() const { return m_dir->filePath(QStringLiteral("20250601090000.MDB")); }

    void store(QSqlDatabase db, int n, int second, bool withPhoto, const QString &station = QStringLiteral("东门"))
    {
        CardStore store(db);
        const QByteArray photo = photoOf(n);
        const StoreResult r = store.store(holder(idOf(n), second, station), withPhoto ? &photo : nullptr);
        QVERIFY2(r.error.isEmpty() && r.timeStored, qPrintable(r.error));
    }

    // `count` holders numbered 0.. in storing order, a photo on four of five, a time each and a
    // second one from another station on every third: written by the server in bulk.
    void fill(int count)
    {
        QSqlQuery q(server());
        // The counters' row triggers set aside: one counter row updated per row in one
        // transaction costs time growing with the square of the rows.
        for (const QString &sql : {
                 QStringLiteral("BEGIN"), QStringLiteral("ALTER TABLE citizen DISABLE TRIGGER citizen_count"),
                 QStringLiteral("ALTER TABLE CardTime DISABLE TRIGGER cardtime_count"),
                 QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, IssueOrgan,"
                                " AvailabilityBegin, AvailabilityEnd) SELECT '33010219910502' || lpad(n::text, 4, '0'),"
                                " '样例' || n, '女', '汉族', '1991-05-02', '浙江省样例市样例街' || n || '号', '样例市公安局',"
                                " '2018-01-01', '2038-01-01' FROM generate_series(0, %1) n ORDER BY n")
                     .arg(count - 1),
                 QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) SELECT IDCardNum,"
                                " decode('ffd8', 'hex') || convert_to(IDCardNum, 'UTF8') || decode(repeat('ab', (rowid % 7)::int * 100), 'hex')"
                                " FROM citizen WHERE rowid % 5 <> 0"),
                 QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime, Station) SELECT IDCardNum,"
                                " to_char(timestamp '2025-06-01 09:00:00' + rowid * interval '1 second', 'YYYY-MM-DD HH24:MI:SS'),"
                                " '东门' FROM citizen ORDER BY rowid"),
                 QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime, Station) SELECT IDCardNum,"
                                " to_char(timestamp '2025-06-02 09:00:00' + rowid * interval '1 second', 'YYYY-MM-DD HH24:MI:SS'),"
                                " '西门' FROM citizen WHERE rowid % 3 = 0 ORDER BY rowid"),
                 QStringLiteral("ALTER TABLE citizen ENABLE TRIGGER citizen_count"),
                 QStringLiteral("ALTER TABLE CardTime ENABLE TRIGGER cardtime_count"),
                 QStringLiteral("UPDATE citizenCount SET n = (SELECT COUNT(*) FROM citizen)"),
                 QStringLiteral("UPDATE CardTimeCount SET n = (SELECT COUNT(*) FROM CardTime)"), QStringLiteral("COMMIT")})
            QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<PgTestServer>();
        PG_TEST_SERVER_START(*m_server);
    }

    void init()
    {
        if (!m_server->isRunning())
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_dbName = QStringLiteral("backup%1").arg(++m_databases);
        QVERIFY2(m_server->createDatabase(m_dbName), qPrintable(m_server->error()));
        m_shared = std::make_unique<SharedDatabase>(address(), QStringLiteral("main"));
        QVERIFY2(m_shared->open(), qPrintable(m_shared->lastError()));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }

    void cleanup()
    {
        m_shared.reset();
        m_dir.reset();
    }

    void cleanupTestCase() { m_server.reset(); }

    // Onto the USB sticks a front desk uses, which have no hard links: the file is there
    // whole, alone; one larger than the stick's file system takes (FAT32: 4 GB; here the
    // process's own limit on a file's size) fails as such and leaves nothing. The FAT of
    // the tests (fusefat) cannot shorten a file, which the engine does while it builds one,
    // so a whole copy is made on exFAT only; the kernel's FAT can.
    void backupOntoStick_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("tooLarge");
        QTest::newRow("exFAT") << int(UsbStick::ExFat) << false;
        QTest::newRow("exFAT, too large") << int(UsbStick::ExFat) << true;
        QTest::newRow("FAT32, too large") << int(UsbStick::Fat32) << true;
    }
    void backupOntoStick()
    {
        QFETCH(int, kind);
        QFETCH(bool, tooLarge);
        const UsbStick stick{UsbStick::Kind(kind)};
        if (!stick.skipReason().isEmpty())
            QSKIP(qPrintable(stick.name() + QStringLiteral(" stick: ") + stick.skipReason()));
        QVERIFY2(stick.error().isEmpty(), qPrintable(stick.error()));
        fill(300);
        const QString target = stick.filePath(QStringLiteral("20250601090000.MDB"));
        SharedBackup::Snapshot snapshot;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (tooLarge)
                limit = std::make_unique<FileSizeLimit>(64 << 10);
            snapshot = SharedBackup::backupSharedStore(server(), target);
        }
        if (tooLarge) {
            QVERIFY(snapshot.status == SharedBackup::Snapshot::Failed);
            QVERIFY2(snapshot.tooLarge, qPrintable(snapshot.error));
            QCOMPARE(stick.files(), QStringList());
            return;
        }
        QVERIFY2(snapshot.status == SharedBackup::Snapshot::Done, qPrintable(snapshot.error));
        QVERIFY(!snapshot.tooLarge);
        QCOMPARE(stick.files(), QStringList{QStringLiteral("20250601090000.MDB")});
        QString error;
        QVERIFY2(DatabaseBackup::openForViewing(target, QStringLiteral("stick"), &error), qPrintable(error));
        {
            QSqlDatabase viewed = QSqlDatabase::database(QStringLiteral("stick"), false);
            QCOMPARE(rows(viewed, kHolders), rows(server(), kHolders));
            QCOMPARE(photos(viewed), photos(server()));
            viewed.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("stick"));
    }

    // More holders than one piece of the copy, photos on most, times from two stations: the
    // file opens in the viewer and holds every row and photo as the server has them.
    void backupHoldsEveryRowAndPhoto()
    {
        constexpr int count = 2300;
        fill(count);
        // And one through the store, with a photo of its own.
        store(server(), count, count, true);
        const qint64 times = VerificationCount(server());

        WorkProgress progress;
        int steps = 0;
        progress.setStepHandler([&] { ++steps; });
        const SharedBackup::Snapshot snapshot = SharedBackup::backupSharedStore(server(), target(), &progress);
        QVERIFY2(snapshot.status == SharedBackup::Snapshot::Done, qPrintable(snapshot.error));
        QCOMPARE(snapshot.holderRows.size(), count + 1);
        QCOMPARE(snapshot.timeIds.size(), times);
        QCOMPARE(progress.done(), progress.total());
        QVERIFY(steps > 3);
        // Nothing beside the file.
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(target()).fileName()});
        // The indexes, made once the rows are in, are all those of a new card database.
        {
            QTemporaryDir fresh;
            const QStringList expected = newDatabaseIndexes(fresh.filePath(QStringLiteral("new.mdb")));
            QVERIFY2(expected.size() > 10, qPrintable(expected.join(QLatin1Char('\n'))));
            QCOMPARE(indexesOf(target()), expected);
        }

        QString error;
        QVERIFY2(DatabaseBackup::openForViewing(target(), QStringLiteral("view"), &error), qPrintable(error));
        {
            QSqlDatabase view = QSqlDatabase::database(QStringLiteral("view"));
            QCOMPARE(rows(view, kHolders), rows(server(), kHolders));
            QCOMPARE(rows(view, kTimes), rows(server(), kTimes));
            QCOMPARE(rows(view, kPhotoIds), rows(server(), kPhotoIds));
            QCOMPARE(photos(view), photos(server()));
            QCOMPARE(readHolderPhoto(view, idOf(count)), photoOf(count));
            QCOMPARE(HolderCount(view), count + 1);
            QCOMPARE(VerificationCount(view), times);
            // The views the list and the viewer read, and the regions.
            QCOMPARE(rows(view, QStringLiteral("SELECT CheckTime FROM SeekOut WHERE IDCardNum = '%1'").arg(idOf(2)) ),
                     QStringList{QStringLiteral("2025-06-02 09:00:03")});
            QCOMPARE(rows(view, QStringLiteral("SELECT COUNT(*) FROM AllID")),
                     rows(server(), QStringLiteral("SELECT COUNT(*) FROM AllID")));
            QVERIFY(rows(view, QStringLiteral("SELECT COUNT(*) FROM AllID")).first().toInt() > 1000);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("view"));

        // Clearing afterwards empties the store, counters with it, and vacuums the tables: the
        // pages that held the rows are given back.
        const QString pages = QStringLiteral("SELECT pg_relation_size('citizen') + pg_relation_size('citizenphoto')"
                                             " + pg_relation_size('cardtime')");
        QVERIFY(rows(server(), pages).first().toLongLong() > 0);
        QVERIFY2(SharedBackup::clearBackedUp(server(), snapshot, &error) == DatabaseBackup::ClearResult::Done,
                 qPrintable(error));
        QCOMPARE(rows(server(), QStringLiteral("SELECT COUNT(*) FROM citizen UNION ALL SELECT COUNT(*) FROM CardTime"
                                               " UNION ALL SELECT COUNT(*) FROM citizenPhoto")),
                 (QStringList{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")}));
        QCOMPARE(rows(server(), pages), QStringList{QStringLiteral("0")});
        QCOMPARE(HolderCount(server()), 0);
        QCOMPARE(VerificationCount(server()), 0);
    }

    // Reads stored while the backup runs: one under way when the snapshot is taken, and a new
    // holder and one already there stored during the copy. Each is wholly after the snapshot: not in the
    // file, and kept by the clearing with its holder and photo.
    void storesDuringBackupAndClearing()
    {
        for (int n = 1; n <= 4; ++n)
            store(server(), n, n, true);

        // Under way: holder, photo and time written, not committed.
        SharedDatabase other(address(), QStringLiteral("other"));
        QVERIFY2(other.open(), qPrintable(other.lastError()));
        QSqlQuery pending(other.database());
        for (const QString &sql :
             {QStringLiteral("BEGIN"),
              QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('%1', '样例待')").arg(idOf(10)),
              QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) VALUES ('%1', 'pending photo')").arg(idOf(10)),
              QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime, Station) VALUES ('%1', '2025-06-01 09:00:10', '东门')")
                  .arg(idOf(10))})
            QVERIFY2(pending.exec(sql), qPrintable(pending.lastError().text()));

        WorkProgress progress;
        bool storedMeanwhile = false;
        progress.setStepHandler([&] {
            if (storedMeanwhile)
                return;
            storedMeanwhile = true;
            QVERIFY(QSqlQuery(other.database()).exec(QStringLiteral("COMMIT")));
            store(other.database(), 11, 11, true);
            store(other.database(), 2, 12, false, QStringLiteral("西门"));
        });
        const SharedBackup::Snapshot snapshot = SharedBackup::backupSharedStore(server(), target(), &progress);
        QVERIFY2(snapshot.status == SharedBackup::Snapshot::Done, qPrintable(snapshot.error));
        QVERIFY(storedMeanwhile);

        QString error;
        QVERIFY2(DatabaseBackup::openForViewing(target(), QStringLiteral("view"), &error), qPrintable(error));
        {
            QSqlDatabase view = QSqlDatabase::database(QStringLiteral("view"));
            const QStringList before{idOf(1), idOf(2), idOf(3), idOf(4)};
            QCOMPARE(rows(view, QStringLiteral("SELECT IDCardNum FROM citizen ORDER BY IDCardNum")), before);
            QCOMPARE(rows(view, QStringLiteral("SELECT IDCardNum FROM CardTime ORDER BY IDCardNum")), before);
            QCOMPARE(rows(view, kPhotoIds), before);
            QCOMPARE(rows(view, QStringLiteral("SELECT Address FROM citizen WHERE IDCardNum = '%1'").arg(idOf(2))),
                     QStringList{QStringLiteral("浙江省样例市样例街2号")});
        }
        QSqlDatabase::removeDatabase(QStringLiteral("view"));

        // This station's raw copies: those of the holders cleared go; those of holders stored
        // again or after the snapshot stay.
        const QDir data(m_dir->filePath(QStringLiteral("Data")));
        QVERIFY(data.mkpath(QStringLiteral(".")));
        for (const int n : {1, 2, 3, 4, 10, 11}) {
            QFile raw(data.filePath(idOf(n) + QStringLiteral(".id2")));
            QVERIFY(raw.open(QIODevice::WriteOnly) && raw.write("raw card copy") > 0 && raw.flush());
            QVERIFY(raw.setFileTime(snapshot.taken.addSecs(-3600), QFileDevice::FileModificationTime));
        }
        QVERIFY2(SharedBackup::clearBackedUp(server(), snapshot, &error, nullptr, data.path())
                     == DatabaseBackup::ClearResult::Done,
                 qPrintable(error));
        QCOMPARE(data.entryList(QDir::Files),
                 (QStringList{idOf(2) + QStringLiteral(".id2"), idOf(10) + QStringLiteral(".id2"),
                              idOf(11) + QStringLiteral(".id2")}));
        // Holder 2, stored again, is last in the storing order.
        const QStringList after{idOf(10), idOf(11), idOf(2)};
        QCOMPARE(rows(server(), QStringLiteral("SELECT IDCardNum FROM citizen ORDER BY rowid")), after);
        QCOMPARE(rows(server(), QStringLiteral("SELECT IDCardNum || ' ' || Station FROM CardTime ORDER BY ID")),
                 (QStringList{idOf(10) + QStringLiteral(" 东门"), idOf(11) + QStringLiteral(" 东门"),
                              idOf(2) + QStringLiteral(" 西门")}));
        QCOMPARE(readHolderPhoto(server(), idOf(10)), QByteArray("pending photo"));
        QCOMPARE(readHolderPhoto(server(), idOf(2)), photoOf(2));
        QCOMPARE(rows(server(), QStringLiteral("SELECT Address FROM citizen WHERE IDCardNum = '%1'").arg(idOf(2))),
                 QStringList{QStringLiteral("浙江省样例市样例街12号")});
        QCOMPARE(HolderCount(server()), 3);
        QCOMPARE(VerificationCount(server()), 3);
    }

    // The copy stopped half-way, by the operator or by the server going away: no file, and
    // the reason when it failed.
    void stoppedCopyLeavesNoFile_data()
    {
        QTest::addColumn<bool>("serverGone");
        QTest::newRow("cancelled") << false;
        QTest::newRow("server gone") << true;
    }
    void stoppedCopyLeavesNoFile()
    {
        QFETCH(bool, serverGone);
        fill(2500);
        WorkProgress progress;
        progress.setStepHandler([&] {
            if (serverGone && m_server->isRunning())
                QVERIFY(m_server->stop());
            else if (!serverGone)
                progress.cancel();
        });
        const SharedBackup::Snapshot snapshot = SharedBackup::backupSharedStore(server(), target(), &progress);
        if (serverGone) {
            QVERIFY(snapshot.status == SharedBackup::Snapshot::Failed);
            QVERIFY(!snapshot.error.isEmpty());
        } else {
            QCOMPARE(snapshot.status, SharedBackup::Snapshot::Cancelled);
        }
        QVERIFY(snapshot.holderRows.isEmpty() && snapshot.timeIds.isEmpty());
        QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // 备份 of a station whose settings name the shared store: the file holds the server's
    // rows, goes into the backup log, and the clearing empties the server, not the local file.
    void backupButtonOnSharedStore()
    {
        for (int n = 1; n <= 3; ++n)
            store(server(), n, n, true);
        QTemporaryDir app;
        {
            IniFile ini = settingsFile(app.path());
            ini.writeString(QStringLiteral("Database"), QStringLiteral("Kind"), QStringLiteral("postgresql"));
            ini.writeString(QStringLiteral("Database"), QStringLiteral("Host"), m_server->host());
            ini.writeString(QStringLiteral("Database"), QStringLiteral("DBName"), m_dbName);
            ini.writeString(QStringLiteral("Database"), QStringLiteral("User"), PgTestServer::superUser());
        }
        CardDatabase local(QDir(app.path()), QStringLiteral("local"));
        QVERIFY2(local.open(), qPrintable(local.lastError()));
        QStringList messages;
        MsgBox::setHandler([&messages](const QString &text, const QString &, int) {
            messages << text;
            return int(MsgBox::IdYes);
        });
        const auto noHandler = qScopeGuard([] { MsgBox::setHandler({}); });
        {
            RecordsWindow window;
            window.setCardDatabase(&local);
            BackupListDialog viewer(&window);
            RecordsMaintenance maintenance(&window, &viewer, &local, app.path());
            maintenance.setClock([] { return QDateTime(QDate(2025, 6, 1), QTime(9, 0, 0)); });
            maintenance.setSaveDialog([this](QWidget *, const QString &, const QStringList &, int, const QString &) {
                return RecordsMaintenance::SaveChoice{m_dir->filePath(QStringLiteral("shared"))};
            });
            emit window.backupRequested();
            QVERIFY(!maintenance.isBusy());
        }
        QCOMPARE(messages, QStringList{QStringLiteral("数据备份完毕，是否清除原有数据？\n(清除后不能恢复，只能够查看)")});
        const QString backup = m_dir->filePath(QStringLiteral("SHARED.MDB"));
        const QList<DatabaseBackup::LoggedBackup> logged = DatabaseBackup::loggedBackups(app.path());
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().path, backup);
        QString error;
        QVERIFY2(DatabaseBackup::openForViewing(backup, QStringLiteral("view"), &error), qPrintable(error));
        QCOMPARE(rows(QSqlDatabase::database(QStringLiteral("view")), QStringLiteral("SELECT IDCardNum FROM citizen ORDER BY rowid")),
                 (QStringList{idOf(1), idOf(2), idOf(3)}));
        QSqlDatabase::removeDatabase(QStringLiteral("view"));
        QCOMPARE(HolderCount(server()), 0);
        QCOMPARE(VerificationCount(server()), 0);
    }

    // A clearing that stops part-way (the server going away after the times went) leaves
    // every row, as does a cancelled one.
    void stoppedClearingKeepsEveryRow_data()
    {
        QTest::addColumn<bool>("serverGone");
        QTest::addColumn<int>("expected");
        QTest::newRow("cancelled") << false << int(DatabaseBackup::ClearResult::Cancelled);
        QTest::newRow("server gone") << true << int(DatabaseBackup::ClearResult::Failed);
    }
    void stoppedClearingKeepsEveryRow()
    {
        QFETCH(bool, serverGone);
        QFETCH(int, expected);
        fill(6000);
        const SharedBackup::Snapshot snapshot = SharedBackup::backupSharedStore(server(), target(), nullptr);
        QVERIFY2(snapshot.status == SharedBackup::Snapshot::Done, qPrintable(snapshot.error));

        WorkProgress progress;
        int steps = 0;
        // Past the deleting of the times, amid that of the holders.
        const int stopAt = 3;
        progress.setStepHandler([&] {
            if (++steps != stopAt)
                return;
            if (serverGone)
                QVERIFY(m_server->stop());
            else
                progress.cancel();
        });
        QString error;
        QCOMPARE(int(SharedBackup::clearBackedUp(server(), snapshot, &error, &progress)), expected);
        QCOMPARE(error.isEmpty(), !serverGone);
        if (serverGone) {
            QVERIFY2(m_server->start(), qPrintable(m_server->error()));
            QVERIFY2(m_shared->open(), qPrintable(m_shared->lastError()));
        }
        QCOMPARE(rows(server(), QStringLiteral("SELECT COUNT(*) FROM citizen UNION ALL SELECT COUNT(*) FROM CardTime"
                                               " UNION ALL SELECT COUNT(*) FROM citizenPhoto")),
                 (QStringList{QStringLiteral("6000"), QStringLiteral("8000"), QStringLiteral("4800")}));
        QCOMPARE(HolderCount(server()), 6000);
        QCOMPARE(VerificationCount(server()), 8000);
    }
};

QTEST_MAIN(TestSharedBackup)
#include "tst_shared_backup.moc"
