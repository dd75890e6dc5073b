// The card database: creation, schema, stored queries, indexes, the build's file.
#include "CardDatabase.h"

#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

namespace {

QVariant scalar(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

bool run(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    qWarning() << sql << q.lastError().text();
    return false;
}

// Names of the views in creation order, with their statements.
QList<QPair<QString, QString>> views(QSqlDatabase db)
{
    QList<QPair<QString, QString>> out;
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'view' ORDER BY rowid"));
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString()});
    return out;
}

// A plain connection on `path` for fixtures, removed with the object.
struct Raw {
    explicit Raw(const QString &path, const QString &name = QStringLiteral("raw")) : name(name)
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Raw()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    QString name;
    QSqlDatabase db;
};

} // namespace

class TestCardDatabase : public QObject {
    Q_OBJECT

private slots:
    void createsMissingFile()
    {
        QTemporaryDir dir;
        {
            CardDatabase cdb(QDir(dir.path()));
            QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
            QCOMPARE(cdb.connectionName(), QStringLiteral("ADOIDcon"));
            QVERIFY(QSqlDatabase::contains(QStringLiteral("ADOIDcon")));
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("zvid.mdb"))));
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("zvid.mdb.part"))));
            QSqlDatabase db = cdb.database();
            QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM AllID")).toInt(), 4580);
            // Stored scrambled, not as plain text.
            QCOMPARE(scalar(db, QStringLiteral("SELECT DQ FROM AllID WHERE BM = '110101'")).toString(),
                     QStringLiteral("849981F5F5CA"));
            QCOMPARE(cdb.regions().size(), 4580);
            QCOMPARE(cdb.regions().name(QStringLiteral("130181")), QStringLiteral("辛集市"));
            const auto v = views(db);
            QCOMPARE(v.size(), 2);
            QCOMPARE(v.at(0).first, QStringLiteral("CheckOne"));
            QCOMPARE(v.at(1).first, QStringLiteral("SeekOut"));
            QCOMPARE(HolderCount(db), 0);
            QVERIFY(run(db, QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('110000', 'A')")));
        }
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("ADOIDcon")));

        // Opening it again keeps the records and does not fill the regions twice.
        CardDatabase again(QDir(dir.path()));
        QVERIFY2(again.open(), qPrintable(again.lastError()));
        QCOMPARE(scalar(again.database(), QStringLiteral("SELECT COUNT(*) FROM AllID")).toInt(), 4580);
        QCOMPARE(HolderCount(again.database()), 1);
        QCOMPARE(views(again.database()).size(), 2);
    }

    void bundledRegionsMatchTheSource()
    {
        QFile f(QStringLiteral(ZVID_SOURCE_DIR "/src/resources/regions.csv"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(CardDatabase::bundledRegionsCsv(), f.readAll());
    }

    void storedQueries_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("created");
        QTest::newRow("none") << QStringList() << QStringList{"CheckOne", "SeekOut"};
        QTest::newRow("only CheckOne") << QStringList{"CheckOne"} << QStringList{"SeekOut"};
        QTest::newRow("both") << QStringList{"CheckOne", "SeekOut"} << QStringList();
        QTest::newRow("names in other case") << QStringList{"checkone", "SEEKOUT"} << QStringList();
    }

    void storedQueries()
    {
        QFETCH(QStringList, existing);
        QFETCH(QStringList, created);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zvid.mdb"));
        QString error;
        QVERIFY2(CardDatabase::createFile(path, CardDatabase::bundledRegionsCsv(), &error), qPrintable(error));
        Raw raw(path);
        QVERIFY(views(raw.db).isEmpty());
        // Existing views carry statements of their own, which must survive.
        for (const QString &name : existing)
            QVERIFY(run(raw.db, QStringLiteral("CREATE VIEW %1 AS SELECT 1 AS x").arg(name)));
        const auto before = views(raw.db);

        QCOMPARE(CardDatabase::prepareStoredQueries(raw.db), created);
        const auto after = views(raw.db);
        QCOMPARE(after.mid(0, before.size()), before);
        QCOMPARE(after.size(), before.size() + created.size());
        for (int i = 0; i < created.size(); ++i)
            QCOMPARE(after.at(before.size() + i).first, created.at(i));
        // A second run changes nothing.
        QCOMPARE(CardDatabase::prepareStoredQueries(raw.db), QStringList());
    }

    void seekOutListsHoldersWithAndWithoutTimes()
    {
        QTemporaryDir dir;
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("seek"));
        QVERIFY(cdb.open());
        QSqlDatabase db = cdb.database();
        QVERIFY(run(db, QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('220000', 'B'), ('110000', 'A')")));
        QVERIFY(run(db, QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES"
                                       " ('110000', '2024-05-01 08:00:00'), ('110000', '2024-05-03 09:30:00'),"
                                       " ('110000', '2024-05-02 23:59:59')")));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral(
            "SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
            " AvailabilityBegin, AvailabilityEnd, CheckTime FROM SeekOut")));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("110000"));
        QCOMPARE(q.value(10).toString(), QStringLiteral("2024-05-03 09:30:00"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("220000"));
        QVERIFY(q.value(10).isNull());
        QVERIFY(!q.next());
    }

    void notADatabaseIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zvid.mdb"));
        const QByteArray junk = QByteArray("Standard Jet DB").leftJustified(4096, '\x01');
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(junk);
        }
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("junk"));
        QVERIFY(!cdb.open());
        QVERIFY(!cdb.lastError().isEmpty());
        QVERIFY(!cdb.isOpen());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), junk);
    }

    void unwritableFolderFailsCleanly()
    {
        CardDatabase cdb(QDir(QStringLiteral("/nonexistent/zvid-folder")), QStringLiteral("nowhere"));
        QVERIFY(!cdb.open());
        QVERIFY(!cdb.lastError().isEmpty());
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("nowhere")));
    }

    void completesAnOlderFile()
    {
        // A file with holders but no times, regions, counter or views.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zvid.mdb"));
        {
            Raw raw(path);
            QVERIFY(run(raw.db, QStringLiteral("CREATE TABLE citizen (IDCardNum TEXT, Name TEXT, sex TEXT,"
                " Folk TEXT, BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT,"
                " AvailabilityBegin TEXT, AvailabilityEnd TEXT, Photo BLOB)")));
            QVERIFY(run(raw.db, QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('1'), ('2'), ('3')")));
        }
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("older"));
        QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
        QSqlDatabase db = cdb.database();
        QCOMPARE(HolderCount(db), 3);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM AllID")).toInt(), 4580);
        QCOMPARE(views(db).size(), 2);
        QVERIFY(run(db, QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('1', '2024-01-01 00:00:00')")));
        // The counter follows the clearing statements of the backup.
        QVERIFY(run(db, QStringLiteral("Delete From Citizen")));
        QCOMPARE(HolderCount(db), 0);
        QVERIFY(run(db, QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('4')")));
        QCOMPARE(HolderCount(db), 1);
    }

    // Every lookup by ID number, time or region code goes through an index.
    void lookupsUseIndexes_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::newRow("holder delete") << "DELETE FROM citizen WHERE IDCardNum = ?";
        QTest::newRow("holder select") << "SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                                          " IssueOrgan, AvailabilityBegin, AvailabilityEnd FROM citizen WHERE IDCardNum = ?";
        QTest::newRow("photo") << "SELECT IDCardNum, Photo FROM citizen WHERE IDCardNum = ?";
        QTest::newRow("holder times") << "select * from cardtime where cardtime.IDCardNum=? ORDER BY cardtime DESC";
        QTest::newRow("time range") << "SELECT IDCardNum FROM CardTime WHERE CardTime >= ? AND CardTime <= ?";
        QTest::newRow("latest time") << "SELECT MAX(CardTime) FROM CardTime WHERE IDCardNum = ?";
        QTest::newRow("region") << "SELECT DQ FROM AllID WHERE BM = ?";
    }

    void lookupsUseIndexes()
    {
        QFETCH(QString, sql);
        QTemporaryDir dir;
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("plan"));
        QVERIFY(cdb.open());
        QSqlQuery q(cdb.database());
        QVERIFY2(q.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql), qPrintable(q.lastError().text()));
        const int params = int(sql.count(QLatin1Char('?')));
        for (int i = 0; i < params; ++i)
            q.addBindValue(QStringLiteral("x"));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QStringList plan;
        while (q.next())
            plan << q.value(3).toString();
        QVERIFY(!plan.isEmpty());
        for (const QString &step : plan) {
            QVERIFY2(!step.startsWith(QLatin1String("SCAN")), qPrintable(plan.join(QLatin1String("; "))));
            QVERIFY2(!step.contains(QLatin1String("TEMP B-TREE")), qPrintable(plan.join(QLatin1String("; "))));
        }
    }

    void idNumbersMatchWithoutCase()
    {
        QTemporaryDir dir;
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("nocase"));
        QVERIFY(cdb.open());
        QSqlDatabase db = cdb.database();
        QVERIFY(run(db, QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('32058319930202001x')")));
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ?"));
        q.addBindValue(QStringLiteral("32058319930202001X"));
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }

    void buildMadeDatabase()
    {
        const QString path = QStringLiteral(ZVID_APP_DIR "/zvid.mdb");
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("built"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(db.open());
        const RegionTable table = CardDatabase::loadRegions(db);
        const auto rows = RegionTable::parseCsv(CardDatabase::bundledRegionsCsv());
        QCOMPARE(rows.size(), 4580);
        QCOMPARE(table.size(), rows.size());
        for (const auto &[code, name] : rows) {
            QCOMPARE(table.name(code), name);
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("built"));
    }
};

QTEST_GUILESS_MAIN(TestCardDatabase)
#include "tst_carddatabase.moc"
