// Failing disks: the station and its maintenance work on a real file system that is full,
// read-only or missing a folder. Each case must say what failed and lose nothing stored.
// The small file systems are tmpfs mounts in the test's own mount namespace; where the
// process may not mount (no CAP_SYS_ADMIN) those cases are skipped, and the same writes
// are still covered against a file size limit by the unit tests of each part.
#include "FakeLibrary.h"
#include "SmallDisk.h"
#include "StartupSearch.h"

#include "../maintenance/HolderFixture.h"

#include "CardDatabase.h"
#include "DataFolder.h"
#include "DatabaseBackup.h"
#include "FakeDesktop.h"
#include "IniFile.h"
#include "PhotoExport.h"
#include "ReaderConnection.h"
#include "ReadingCycle.h"
#include "RecordExport.h"
#include "SampleCards.h"
#include "Station.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString g_noMounts; // why this process cannot mount, empty when it can

QString idNumber(int n) { return QStringLiteral("1101011990010%1").arg(n, 5, 10, QLatin1Char('0')); }

QStringList filesIn(const QString &dir)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeAll(QStringLiteral(".filler"));
    return names;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestDiskFaults : public QObject {
    Q_OBJECT

    QByteArray photo; // a decodable photo part
    FakeLibrary *lib = nullptr;
    std::unique_ptr<Station> station;
    ReadingCycle *cycle = nullptr;
    QStringList boxes;
    QStringList storeFailures;
    QStringList stored;

    // The station over `appDir` with a scripted reader, storing on.
    void start(const QString &appDir, const QByteArray &ini = "[Program]\r\nAutoPushDatabase=1\r\n")
    {
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(appDir).filePath(f)));
        QFile settings(QDir(appDir).filePath(QStringLiteral("FillInfo.ini")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(ini);
        settings.close();
        auto library = std::make_unique<FakeLibrary>();
        lib = library.get();
        lib->configure(QStringLiteral("1001=open:144,144"));
        lib->photo = photo;
        station = std::make_unique<Station>(appDir, std::move(library), std::make_unique<FakeDesktop>());
        cycle = &station->cycle();
        cycle->setPrompt([this](const QString &t, const QString &, int) {
            boxes << t;
            return 1;
        });
        connect(cycle, &ReadingCycle::storeFailed, this, [this](const QString &why) { storeFailures << why; });
        connect(cycle, &ReadingCycle::recordsChanged, this, [this](const QString &id) { stored << id; });
        QVERIFY2(station->openDatabase(), qPrintable(station->databaseError()));
        station->loadProfile();
        QVERIFY(runStartupSearch(*cycle));
        cycle->timer().stop();
        QVERIFY(station->reader().state().ReaderConnected);
    }

    // A card placed, read, and its post-read tick (where it is stored). True when the
    // station stored it without a failure.
    bool read(const QString &id)
    {
        const int failuresBefore = int(storeFailures.size());
        lib->text = residentCardText(QStringLiteral("张测试"), id);
        lib->findCode = 159;
        cycle->tick();
        lib->findCode = 128;
        cycle->tick();
        return storeFailures.size() == failuresBefore && stored.contains(id);
    }

    qint64 count(const QString &sql, const QString &id = {})
    {
        QSqlQuery q(station->database()->database());
        q.prepare(sql);
        if (!id.isNull())
            q.addBindValue(id);
        return q.exec() && q.next() ? q.value(0).toLongLong() : -1;
    }
    QString integrity()
    {
        QSqlQuery q(station->database()->database());
        return q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString() : QString();
    }
    qint64 holders(const QString &id)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ?"), id);
    }
    qint64 times(const QString &id)
    {
        return count(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?"), id);
    }

    static void requireMounts()
    {
        if (!g_noMounts.isEmpty())
            QSKIP(qPrintable(QStringLiteral("no tmpfs of the test's own: ") + g_noMounts));
    }

private slots:
    void initTestCase()
    {
        QTemporaryDir cards;
        QString error;
        QCOMPARE(makeSampleCards(cards.path(), 1, &error, QDate(2026, 12, 16)), 1);
        const QStringList files = QDir(cards.path()).entryList({QStringLiteral("*.id2")}, QDir::Files);
        photo = readAll(QDir(cards.path()).filePath(files.value(0))).mid(256, 1024);
        QCOMPARE(photo.size(), 1024);
        if (!g_noMounts.isEmpty())
            qWarning("the tmpfs cases are skipped: %s", qPrintable(g_noMounts));
    }

    void init()
    {
        boxes.clear();
        storeFailures.clear();
        stored.clear();
    }

    void cleanup()
    {
        cycle = nullptr;
        station.reset();
    }

    // Storing on a full disk: the reads go on and are shown, the photo work file's failure
    // is told in a box, a read that cannot be stored says so with the engine's reason, and
    // every read stored before is still there, whole. With room again the next read is
    // stored without a restart.
    void storingOnFullDisk()
    {
        requireMounts();
        SmallDisk disk(4096);
        QVERIFY2(disk.ok(), qPrintable(disk.error()));
        start(disk.path());
        QVERIFY(read(idNumber(1)));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM citizenPhoto WHERE IDCardNum = ? AND length(Photo) > 100"),
                       idNumber(1)),
                 qint64(1));

        QVERIFY(disk.fill());
        // The log the engine writes ahead may still have room for a few reads; the disk
        // stays full until one cannot be stored.
        QStringList storedOnFullDisk;
        QString refused;
        for (int i = 2; i < 200 && refused.isEmpty(); ++i) {
            if (read(idNumber(i)))
                storedOnFullDisk << idNumber(i);
            else
                refused = idNumber(i);
        }
        QVERIFY2(!refused.isEmpty(), "every read was stored on a full disk");
        QCOMPARE(storeFailures.size(), 1);
        QVERIFY2(!storeFailures.first().isEmpty(), "a failed store gave no reason");
        // The photo's failure is told: the compressed work file cannot be written, or (when
        // the previous card's work files made room for it) the bitmap cannot be decoded into.
        QVERIFY2(!boxes.isEmpty(), "the photo's failure was not told");
        qInfo("boxes: %s; not stored: %s", qPrintable(boxes.join(u'|')), qPrintable(storeFailures.first()));
        QCOMPARE(cycle->shown().idNumber, refused); // shown though not stored

        // Nothing stored is lost, the refused read left nothing half.
        QCOMPARE(integrity(), QStringLiteral("ok"));
        QCOMPARE(holders(idNumber(1)), qint64(1));
        QCOMPARE(times(idNumber(1)), qint64(1));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM citizenPhoto WHERE IDCardNum = ? AND length(Photo) > 100"),
                       idNumber(1)),
                 qint64(1));
        for (const QString &id : storedOnFullDisk) {
            QCOMPARE(holders(id), qint64(1));
            QCOMPARE(times(id), qint64(1));
        }
        QCOMPARE(holders(refused), qint64(0));
        QCOMPARE(times(refused), qint64(0));

        disk.release();
        QVERIFY(read(refused));
        QCOMPARE(times(refused), qint64(1));
        QCOMPARE(integrity(), QStringLiteral("ok"));
    }

    // The raw card file on a full disk: the earlier copy of that card stays whole and no
    // piece of the new one is left; the read itself goes on.
    void rawCardFileOnFullDisk()
    {
        requireMounts();
        SmallDisk disk(4096);
        QVERIFY2(disk.ok(), qPrintable(disk.error()));
        start(disk.path(), "[Program]\r\nAutoPushDatabase=1\r\n[COMM]\r\nbSaveSrv=1\r\n");
        const QString id = idNumber(1);
        const QString raw = disk.filePath(QStringLiteral("Data/") + id + QStringLiteral(".id2"));
        QVERIFY(read(id));
        const QByteArray first = readAll(raw);
        QCOMPARE(first.size(), 256 + 1024);

        QVERIFY(disk.fill());
        lib->photo = QByteArray(photo).replace(0, 8, "newphoto");
        read(id);
        QCOMPARE(cycle->shown().idNumber, id);
        QCOMPARE(readAll(raw), first);
        QCOMPARE(filesIn(disk.filePath(QStringLiteral("Data"))), QStringList{id + QStringLiteral(".id2")});
        QCOMPARE(holders(id), qint64(1));
    }

    // Data/ removed (or replaced by a file) while the station runs: the next raw card file
    // makes the folder again; where it cannot, the read is still shown and stored.
    void removedDataFolder_data()
    {
        QTest::addColumn<bool>("replacedByFile");
        QTest::newRow("removed") << false;
        QTest::newRow("a file in its place") << true;
    }
    void removedDataFolder()
    {
        QFETCH(bool, replacedByFile);
        QTemporaryDir app;
        start(app.path(), "[Program]\r\nAutoPushDatabase=1\r\n[COMM]\r\nbSaveSrv=1\r\n");
        const QDir data(app.filePath(QStringLiteral("Data")));
        QVERIFY(read(idNumber(1)));
        QVERIFY(data.exists(idNumber(1) + QStringLiteral(".id2")));

        QVERIFY(QDir(data).removeRecursively());
        if (replacedByFile) {
            QFile f(data.path());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a folder");
        }
        QVERIFY(read(idNumber(2)));
        QCOMPARE(holders(idNumber(2)), qint64(1));
        if (replacedByFile)
            QCOMPARE(readAll(data.path()), QByteArray("not a folder"));
        else
            QCOMPARE(readAll(data.filePath(idNumber(2) + QStringLiteral(".id2"))).size(), 256 + 1024);
        QCOMPARE(holders(idNumber(1)), qint64(1));
    }

    // The settings file on a full disk: the write fails with the file's name and the file
    // keeps every line it had.
    void settingsFileOnFullDisk()
    {
        requireMounts();
        SmallDisk disk(256);
        QVERIFY2(disk.ok(), qPrintable(disk.error()));
        const QString path = disk.filePath(QStringLiteral("FillInfo.ini"));
        IniFile ini(path);
        ini.writeString(QStringLiteral("Program"), QStringLiteral("AutoPushDatabase"), QStringLiteral("1"));
        ini.writeString(QStringLiteral("COMM"), QStringLiteral("Port"), QStringLiteral("1001"));
        const QByteArray before = readAll(path);
        QVERIFY(disk.fill());
        QString message;
        try {
            ini.writeString(QStringLiteral("Program"), QStringLiteral("Note"), QString(8192, u'x'));
        } catch (const IniWriteError &e) {
            message = e.message();
        }
        QVERIFY2(message.contains(path), qPrintable(message));
        QCOMPARE(readAll(path), before);
        QCOMPARE(filesIn(disk.path()), QStringList{QStringLiteral("FillInfo.ini")});
    }

    // Backup, export and photo export to a full disk: each says why it failed, leaves no
    // half-written file and changes nothing in the working database.
    void maintenanceOnFullDisk_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("reason");
        QTest::newRow("backup") << "backup" << "disk is full";
        QTest::newRow("export, CSV") << "csv" << "No space left on device";
        QTest::newRow("export, XML") << "xml" << "No space left on device";
        QTest::newRow("photo export") << "photos" << "No space left on device";
    }
    void maintenanceOnFullDisk()
    {
        requireMounts();
        QFETCH(QString, work);
        QFETCH(QString, reason);
        HolderFixture f;
        QVERIFY(f.ok());
        constexpr int kHolders = 300;
        QVERIFY(f.db().transaction());
        for (int i = 0; i < kHolders; ++i) {
            FixtureHolder h;
            h.id = HolderFixture::idNumber(i);
            h.photo = QByteArray(3000, char('a' + i % 26));
            QVERIFY(f.addHolder(h, {QStringLiteral("2026-01-01 08:00:00")}));
        }
        QVERIFY(f.db().commit());

        SmallDisk disk(512);
        QVERIFY2(disk.ok(), qPrintable(disk.error()));
        QVERIFY(disk.fill(16 * 1024)); // room for a part of it
        QString error;
        if (work == QLatin1String("backup")) {
            const QString target = disk.filePath(QStringLiteral("B.MDB"));
            QCOMPARE(DatabaseBackup::checkTarget(target, f.dbPath()), DatabaseBackup::TargetCheck::NoSpace);
            QVERIFY(!DatabaseBackup::refusalText(DatabaseBackup::TargetCheck::NoSpace).isEmpty());
            // The space taken between the check and the copy.
            const DatabaseBackup::CopyResult r = DatabaseBackup::copyDatabase(f.dbPath(), target);
            QCOMPARE(r.status, DatabaseBackup::CopyResult::Failed);
            error = r.error;
            QCOMPARE(filesIn(disk.path()), QStringList());
        } else if (work == QLatin1String("photos")) {
            PhotoExport::PhotoReader photos(f.db());
            const PhotoExport::Holders list{kHolders, [](qint64 row) { return HolderFixture::idNumber(int(row)); },
                                            [&](const QString &id) { return photos.photoOf(id); }};
            const PhotoExport::Result r =
                PhotoExport::exportAll(list, disk.path(), [](const QString &) { return PhotoExport::Answer::Yes; });
            error = r.error;
            QVERIFY(r.written < kHolders);
            // The files written are whole; the one that failed is not there.
            const QStringList written = filesIn(disk.path());
            QCOMPARE(written.size(), int(r.written));
            for (const QString &name : written) {
                const QString id = name.chopped(4);
                QCOMPARE(readAll(disk.filePath(name)), photos.photoOf(id));
            }
        } else {
            const auto format = work == QLatin1String("xml") ? RecordExport::Format::Xml : RecordExport::Format::Csv;
            const QString target = disk.filePath(QStringLiteral("ID261216.") + work.toUpper());
            const RecordExport::Result r = RecordExport::exportRecords(f.db(), RecordFilter(), format, target);
            QCOMPARE(r.status, RecordExport::Result::Failed);
            error = r.error;
            QCOMPARE(filesIn(disk.path()), QStringList());
        }
        QVERIFY2(error.contains(reason), qPrintable(error));

        QSqlQuery q(f.db());
        QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("citizen")), qint64(kHolders));
        QCOMPARE(HolderFixture::count(f.db(), QStringLiteral("CardTime")), qint64(kHolders));
    }

    // A read-only program folder: its database cannot store, which the station says when it
    // opens it; the data folder moves to the shared one, filled with the database as it was.
    void readOnlyProgramFolder()
    {
        requireMounts();
        SmallDisk disk(4096);
        QVERIFY2(disk.ok(), qPrintable(disk.error()));
        start(disk.path());
        QVERIFY(read(idNumber(1)));
        cleanup();
        QVERIFY(disk.remountReadOnly());

        auto library = std::make_unique<FakeLibrary>();
        library->configure(QStringLiteral("1001=open:144,144"));
        Station readOnly(disk.path(), std::move(library), std::make_unique<FakeDesktop>());
        QVERIFY(!readOnly.openDatabase());
        QVERIFY2(!readOnly.databaseError().isEmpty(), "no reason for the database that cannot store");

        QTemporaryDir shared;
        const DataFolder folder(disk.path(), shared.filePath(QStringLiteral("zvid")));
        QVERIFY(folder.isShared());
        QString error;
        QVERIFY2(folder.prepare(&error), qPrintable(error));
        CardDatabase copy(QDir(folder.path()), QStringLiteral("shared-copy"));
        QVERIFY(copy.open());
        QSqlQuery q(copy.database());
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?"));
        q.addBindValue(idNumber(1));
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }
};

int main(int argc, char **argv)
{
    // Before any thread exists: a new mount namespace is refused to a threaded process.
    SmallDisk::enterPrivateMounts(&g_noMounts);
    QCoreApplication app(argc, argv);
    TestDiskFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_disk_faults.moc"
