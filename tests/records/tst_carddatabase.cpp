// The card database: creation, schema, stored queries, indexes, the build's file.
#include "CardDatabase.h"
#include "CardStore.h"
#include "DatabaseFile.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Returns the first column of the first row. When the statement fails or yields no row, it returns
// an invalid QVariant, so a caller's toInt() reads 0 and toString() reads empty.
QVariant scalar(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

// Runs one statement. On failure it logs the statement with the driver's error text, so a failed
// QVERIFY around it shows which SQL broke and why.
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
    // Pairs of view name and CREATE statement. The statements are kept so that a test can check
    // that views already in the file keep their own text.
    QList<QPair<QString, QString>> out;
    QSqlQuery q(db);
    // Sorting by rowid of sqlite_master is what gives the creation order. storedQueries relies on
    // it to see new views appended after the existing ones.
    q.exec(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'view' ORDER BY rowid"));
    while (q.next())
        out.append({q.value(0).toString(), q.value(1).toString()});
    return out;
}

// A plain connection on `path` for fixtures, removed with the object.
struct Raw {
    // Every Raw registers its connection under `name`. Two Raw objects alive at once therefore
    // need different names, as checkpointCompletesTheFileWhileOpen gives its second one "copied".
    explicit Raw(const QString &path, const QString &name = QStringLiteral("raw")) : name(name)
    {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
    }
    // The member handle is reset before removeDatabase, so no copy of the connection is still
    // alive when Qt removes it.
    ~Raw()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    QString name;
    QSqlDatabase db;
};

using OpenFailure = CardDatabase::OpenFailure;

// What CardDatabase::open() made of a folder.
struct OpenOutcome {
    // Becomes true only when CardDatabase::open() returned true.
    bool opened = false;
    // -1 means openIn never filled it in; otherwise it holds the OpenFailure value as an int, so
    // it can travel through QDataStream.
    int failure = -1;
    QString error;
    // True when a connection named "user" is still registered after the CardDatabase object is
    // gone.
    bool connectionLeft = false;
};

// The inner block destroys the CardDatabase before QSqlDatabase::contains is asked. connectionLeft
// therefore tells whether the object left its connection behind, and not merely whether it was
// still open.
OpenOutcome openIn(const QString &folder)
{
    OpenOutcome o;
    {
        CardDatabase cdb{QDir(folder), QStringLiteral("user")};
        o.opened = cdb.open();
        o.failure = int(cdb.failure());
        o.error = cdb.lastError();
    }
    o.connectionLeft = QSqlDatabase::contains(QStringLiteral("user"));
    return o;
}

// Every file under `path`, with its bytes.
QMap<QString, QByteArray> snapshot(const QString &path)
{
    // Only plain and hidden files directly in `path` are listed, which includes work files such as
    // -wal or -shm. A file that cannot be read is stored as a marker, so a change in readability
    // also shows as a difference.
    QMap<QString, QByteArray> files;
    const QDir dir(path);
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
        QFile f(dir.filePath(name));
        files.insert(name, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)"));
    }
    return files;
}

// What became of opening as an ordinary user.
struct AsUser {
    bool switched = false; // false: the child could not give up root, nothing was tried
    QString failure;       // how the child ended when it did not report its outcome
    // Meaningful only when `switched` is true and `failure` is empty.
    OpenOutcome outcome;
};

// Opens as an ordinary user would. Root ignores file modes, so under root the
// folder is handed to "nobody" and a child process that has given up root opens
// it. The child reports first whether it gave up root, then what open() made of the
// folder; a child that dies or ends otherwise is a failure of its own.
AsUser openAsUser(const QString &folder)
{
    AsUser r;
    // Not root: file modes already bind this process, so the open runs in place, with no child
    // process.
    if (::geteuid() != 0) {
        r.switched = true;
        r.outcome = openIn(folder);
        return r;
    }
    // The child writes one byte, 'N' or 'Y'. After 'Y' come the four OpenOutcome fields, in the
    // order the parent reads them back.
    int fds[2];
    // A failure to set up the child counts as switched with a failure text, so the test fails
    // instead of being skipped.
    if (::pipe(fds) != 0) {
        r.switched = true;
        r.failure = QStringLiteral("no pipe to the child");
        return r;
    }
    const pid_t pid = ::fork();
    // In the child the read end is closed. setgid must come before setuid, because after giving up
    // the root uid the process can no longer change its group.
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            // 'N' tells the parent that nothing was tried. The exit code 3 marks even that byte
            // not getting through. _exit leaves the process without running destructors, so the
            // child never removes the parent's temporary folders.
            const char no = 'N';
            ::_exit(::write(fds[1], &no, 1) == 1 ? 0 : 3);
        }
        // Runs with the uid and gid 65534, the same ids handOver gives the files to.
        const OpenOutcome o = openIn(folder);
        // The 'Y' comes first in the same buffer, and the stream appends the fields after it.
        QByteArray bytes("Y");
        QDataStream out(&bytes, QIODevice::Append);
        out << o.opened << o.failure << o.error << o.connectionLeft;
        // The whole report goes in one write. A short write ends the child with 3, which the
        // parent reports as the exit code.
        const bool sent = ::write(fds[1], bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::_exit(sent ? 0 : 3);
    }
    ::close(fds[1]);
    // fork() failed. The read end is closed and the failure is reported.
    if (pid < 0) {
        ::close(fds[0]);
        r.switched = true;
        r.failure = QStringLiteral("no child process");
        return r;
    }
    // Reads until end of file. That end comes once the child's write end closes at exit, because
    // the parent closed its own copy of the write end just before.
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    ::close(fds[0]);
    // The child is always reaped before its report is judged, so the exit status is known.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const bool exitedWell = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // Only a clean exit that sent nothing but 'N' leaves `switched` false, which makes the caller
    // skip the test.
    if (exitedWell && bytes == "N")
        return r;
    // Every other ending counts as switched. The checks run in order: death by signal, a non-zero
    // exit, then a report without the leading 'Y', for example an empty one.
    r.switched = true;
    if (WIFSIGNALED(status))
        r.failure = QStringLiteral("the child died of signal %1").arg(WTERMSIG(status));
    else if (!exitedWell)
        r.failure = QStringLiteral("the child exited with %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    else if (!bytes.startsWith('Y'))
        r.failure = QStringLiteral("the child reported nothing");
    if (!r.failure.isEmpty())
        return r;
    // Drops the 'Y' so that the stream starts at the first field.
    const QByteArray report = bytes.mid(1);
    QDataStream in(report);
    in >> r.outcome.opened >> r.outcome.failure >> r.outcome.error >> r.outcome.connectionLeft;
    // A report that ends before all four fields are read leaves the stream not Ok.
    if (in.status() != QDataStream::Ok)
        r.failure = QStringLiteral("the child's report is cut short");
    return r;
}

// Under root: gives `path` and what it holds to the user openAsUser() becomes.
void handOver(const QString &path)
{
    // Outside root nothing changes hands, since openAsUser then opens as the current user.
    if (::geteuid() != 0)
        return;
    const QByteArray p = QFile::encodeName(path);
    // The owner and group become 65534, the ids the child in openAsUser switches to. A failure is
    // only logged, and the test then sees it through the open's outcome.
    if (::chown(p.constData(), 65534, 65534) != 0)
        qWarning() << "chown" << path;
    // Recurses into folders, hidden entries included, so every file the station might touch
    // belongs to the same user.
    if (QFileInfo(path).isDir())
        for (const QString &name : QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            handOver(QDir(path).filePath(name));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Truncate makes shorter content fully replace a longer file. A failed open or short write is
    // only logged.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qWarning() << "cannot write" << path;
}

// Overwrites page `page` (from 1) of the database file at `path` with junk,
// keeping the 100-byte file header when it is the first page.
void garblePage(const QString &path, qint64 page, int pageSize)
{
    QFile f(path);
    // A file that cannot be opened is left as it is, without a warning.
    if (!f.open(QIODevice::ReadWrite))
        return;
    // Example: page 1 with 4096-byte pages starts at byte 100, so 3996 bytes are overwritten. Page
    // 3 starts at byte 8192 and runs to byte 12287.
    const qint64 from = (page - 1) * pageSize + (page == 1 ? 100 : 0);
    f.seek(from);
    QByteArray junk;
    // The junk bytes come from each byte's offset, so every run garbles the page the same way, and
    // always up to the page's last byte.
    for (qint64 i = from; i < page * pageSize; ++i)
        junk.append(char((i * 37 + 11) & 0xFF));
    f.write(junk);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    // Empty on a failed open. Callers that need real bytes check them, as
    // linkAtTheDatabaseOrItsWorkFiles does with victimBytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A database of someone else's at `path`, closed; its bytes.
QByteArray otherDatabase(const QString &path)
{
    {
        // The inner block destroys the handle before removeDatabase runs.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(path);
        if (db.open()) {
            run(db, QStringLiteral("CREATE TABLE notes (text)"));
            run(db, QStringLiteral("INSERT INTO notes VALUES ('kept as it was')"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    // The bytes are read after the close, so they are what is on disk when the test starts.
    return readAll(path);
}

// An Access database's first page as Jet or ACE write it.
QByteArray accessFile(const QByteArray &engine, char version, int pageSize)
{
    // Four bytes, the 15-byte engine name and a zero make 20 bytes. The next four zeros make 24,
    // so index 20 below lies inside the buffer.
    QByteArray b = QByteArray("\0\x01\0\0", 4) + engine + QByteArray(1, '\0');
    b.append(QByteArray(4, '\0'));
    b[20] = version;
    // The result is padded with zeros to one page. Callers repeat it three times, so each fixture
    // is three pages long.
    return b.leftJustified(pageSize, '\0');
}

} // namespace

class TestCardDatabase : public QObject {
    Q_OBJECT

private slots:
    void createsMissingFile()
    {
        // Starts from an empty folder, so open() has to create zvid.mdb.
        QTemporaryDir dir;
        {
            CardDatabase cdb(QDir(dir.path()));
            QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
            // Given no name, the connection is called "ADOIDcon".
            QCOMPARE(cdb.connectionName(), QStringLiteral("ADOIDcon"));
            QVERIFY(QSqlDatabase::contains(QStringLiteral("ADOIDcon")));
            QVERIFY(QFile::exists(dir.filePath(QStringLiteral("zvid.mdb"))));
            // No .part file remains after creation.
            QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("zvid.mdb.part"))));
            QSqlDatabase db = cdb.database();
            // 4580 is the number of rows in the bundled region list, the same count checked for
            // regions() and for the build's file.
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
            // A new file has no holders.
            QCOMPARE(HolderCount(db), 0);
            // This holder is what the reopen below must still find.
            QVERIFY(run(db, QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('110000', 'A')")));
        }
        // The end of the block destroyed the CardDatabase, and its connection went with it.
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
        // The region list built into the program must equal the source CSV byte for byte.
        QFile f(QStringLiteral(ZVID_SOURCE_DIR "/src/resources/regions.csv"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(CardDatabase::bundledRegionsCsv(), f.readAll());
    }

    void storedQueries_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QStringList>("created");
        // Each row names the views present before the call and the names prepareStoredQueries must
        // report as created, in order.
        QTest::newRow("none") << QStringList() << QStringList{"CheckOne", "SeekOut"};
        QTest::newRow("only CheckOne") << QStringList{"CheckOne"} << QStringList{"SeekOut"};
        QTest::newRow("both") << QStringList{"CheckOne", "SeekOut"} << QStringList();
        // Existing views named in another case count as present, so nothing is created.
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

        // The return value lists only the views this call created, in creation order.
        QCOMPARE(CardDatabase::prepareStoredQueries(raw.db), created);
        const auto after = views(raw.db);
        // The existing views keep their place and their own statements. The new ones follow them.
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
        // The two holders are inserted with 220000 first.
        QVERIFY(run(db, QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('220000', 'B'), ('110000', 'A')")));
        // Three times for 110000, the latest of them inserted second, so the check below cannot
        // pass by taking the last insert.
        QVERIFY(run(db, QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES"
                                       " ('110000', '2024-05-01 08:00:00'), ('110000', '2024-05-03 09:30:00'),"
                                       " ('110000', '2024-05-02 23:59:59')")));
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral(
            "SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
            " AvailabilityBegin, AvailabilityEnd, CheckTime FROM SeekOut")));
        // 110000 comes back first although it was inserted second.
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("110000"));
        // CheckTime is the latest of the three times, not the last one inserted.
        QCOMPARE(q.value(10).toString(), QStringLiteral("2024-05-03 09:30:00"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("220000"));
        // A holder with no times is still listed, with a null CheckTime.
        QVERIFY(q.value(10).isNull());
        QVERIFY(!q.next());
    }

    void notADatabaseIsLeftAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zvid.mdb"));
        // Begins like an Access header and is padded with 0x01 to 4096 bytes, so it cannot pass as
        // an SQLite file.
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
        // The failed open wrote nothing to the file.
        QCOMPARE(f.readAll(), junk);
    }

    // Another account of a shared folder puts a link at the database's name or at one of
    // the engine's work files beside it: the open fails with a message that names the link,
    // and the file it points to (another database here) stays as it was.
    void linkAtTheDatabaseOrItsWorkFiles_data()
    {
        // The database itself, then each work file the engine may make beside it.
        QTest::addColumn<QString>("linkName");
        QTest::newRow("database") << QStringLiteral("zvid.mdb");
        QTest::newRow("write-ahead log") << QStringLiteral("zvid.mdb-wal");
        QTest::newRow("shared index") << QStringLiteral("zvid.mdb-shm");
        QTest::newRow("rollback journal") << QStringLiteral("zvid.mdb-journal");
    }

    void linkAtTheDatabaseOrItsWorkFiles()
    {
        QFETCH(QString, linkName);
        QTemporaryDir dir, elsewhere;
        {
            // The station's database is made first, so for the "database" row the link replaces a
            // real file.
            CardDatabase made(QDir(dir.path()), QStringLiteral("made"));
            QVERIFY2(made.open(), qPrintable(made.lastError()));
        }
        const QString victim = elsewhere.filePath(QStringLiteral("notes.db"));
        // A small SQLite file in another folder, standing where the link leads.
        const QByteArray victimBytes = otherDatabase(victim);
        QVERIFY(!victimBytes.isEmpty());
        const QString link = dir.filePath(linkName);
        // Removes whatever stands at that name, so the link can be made there.
        QFile::remove(link);
        QVERIFY(QFile::link(victim, link));

        {
            CardDatabase cdb(QDir(dir.path()), QStringLiteral("linked"));
            QVERIFY(!cdb.open());
            // A link is classed as Unusable, and the message names the link's path.
            QCOMPARE(cdb.failure(), OpenFailure::Unusable);
            QVERIFY2(cdb.lastError().contains(QStringLiteral("%1 is a symbolic link").arg(link)),
                     qPrintable(cdb.lastError()));
        }
        // The victim's bytes are unchanged. No work files appeared beside it, and the link itself
        // is left in place.
        QCOMPARE(readAll(victim), victimBytes);
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notes.db")});
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // The engine itself refuses the link, also one planted after any look the station
    // takes: a connection made the station's way writes nothing through it.
    void engineRefusesALink_data() { linkAtTheDatabaseOrItsWorkFiles_data(); }

    void engineRefusesALink()
    {
        QFETCH(QString, linkName);
        QTemporaryDir dir, elsewhere;
        {
            CardDatabase made(QDir(dir.path()), QStringLiteral("made"));
            QVERIFY2(made.open(), qPrintable(made.lastError()));
        }
        const QString victim = elsewhere.filePath(QStringLiteral("notes.db"));
        const QByteArray victimBytes = otherDatabase(victim);
        const QString path = dir.filePath(QStringLiteral("zvid.mdb"));
        const QString link = dir.filePath(linkName);
        QFile::remove(link);
        QVERIFY(QFile::link(victim, link));

        // Stays false unless the open and all three statements succeed.
        bool wrote = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("engine"));
            // The file is set the way the station does it, through DatabaseFile::setFile, with a
            // busy timeout, not through setDatabaseName.
            DatabaseFile::setFile(db, path, QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
            // The chain stops at the first step that fails. Switching to WAL makes the engine use
            // the -wal and -shm names too.
            wrote = db.open() && run(db, QStringLiteral("PRAGMA journal_mode = WAL"))
                    && run(db, QStringLiteral("CREATE TABLE planted (x)"))
                    && run(db, QStringLiteral("INSERT INTO planted VALUES (1)"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("engine"));
        // The whole chain must not succeed, and the file behind the link must keep its bytes.
        QVERIFY(!wrote);
        QCOMPARE(readAll(victim), victimBytes);
        QCOMPARE(QDir(elsewhere.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("notes.db")});
    }

    // Links above the file are followed as before: a station folder reached through one,
    // whose name holds characters with a meaning in a URI.
    void folderReachedThroughALinkOpens()
    {
        QTemporaryDir dir;
        // The folder name holds '#', '?', '=' and '%20', which have a meaning in a URI, as well as
        // non-ASCII characters.
        const QString real = QStringLiteral("数据 #1?a=%20");
        QVERIFY(QDir(dir.path()).mkdir(real));
        // "app" is a link to that folder, and the station is given the link's path.
        QVERIFY(QFile::link(dir.filePath(real), dir.filePath(QStringLiteral("app"))));
        {
            CardDatabase cdb(QDir(dir.filePath(QStringLiteral("app"))), QStringLiteral("through"));
            QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
            // A write, so the database has to be writable through the linked folder.
            QVERIFY(run(cdb.database(), QStringLiteral("UPDATE citizenCount SET n = n")));
        }
        // After the close only zvid.mdb remains in the real folder, with no work files left beside
        // it.
        QCOMPARE(QDir(dir.filePath(real)).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("zvid.mdb")});
    }

    void unwritableFolderFailsCleanly()
    {
        CardDatabase cdb(QDir(QStringLiteral("/nonexistent/zvid-folder")), QStringLiteral("nowhere"));
        QVERIFY(!cdb.open());
        QVERIFY(!cdb.lastError().isEmpty());
        // A failed open leaves no connection registered under the given name.
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("nowhere")));
    }

    // A file or folder the station cannot use fails the open with the reason
    // in the operator's words and the file's path, and is left as it was.
    void unusableDatabase_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason"); // words the operator reads

        // Without a folder, and in a read-only folder with no file, the file cannot be made, so
        // both rows expect CannotCreate. A read-only folder that already holds the file expects
        // ReadOnlyFolder.
        QTest::newRow("missing folder") << "missing folder" << int(OpenFailure::CannotCreate) << "无法建立";
        QTest::newRow("read-only folder, no file")
            << "read-only folder, no file" << int(OpenFailure::CannotCreate) << "无法建立";
        QTest::newRow("read-only folder") << "read-only folder" << int(OpenFailure::ReadOnlyFolder)
                                          << "文件夹不允许写入";
        QTest::newRow("read-only file") << "read-only file" << int(OpenFailure::ReadOnlyFile) << "只读";
        // The three Access rows differ in engine name, version byte and page size, and all expect
        // AccessFile.
        QTest::newRow("Access 97 file") << "Access 97" << int(OpenFailure::AccessFile) << "Microsoft Access";
        QTest::newRow("Access 2000 file") << "Access 2000" << int(OpenFailure::AccessFile) << "Microsoft Access";
        QTest::newRow("Access 2007 file") << "Access 2007" << int(OpenFailure::AccessFile) << "Microsoft Access";
        // Plain text, a file cut to half its size, and a garbled page each count as Damaged.
        QTest::newRow("not a database") << "text" << int(OpenFailure::Damaged) << "已损坏";
        QTest::newRow("cut short") << "cut short" << int(OpenFailure::Damaged) << "已损坏";
        QTest::newRow("damaged table list") << "damaged schema" << int(OpenFailure::Damaged) << "已损坏";
        QTest::newRow("damaged region table") << "damaged regions" << int(OpenFailure::Damaged) << "已损坏";
    }

    void unusableDatabase()
    {
        QFETCH(QString, fixture);
        QFETCH(int, failure);
        QFETCH(QString, reason);

        QTemporaryDir dir;
        // Opens the temporary folder to other users, so that the child running as another user can
        // reach "app" inside it.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        QString folder = dir.filePath(QStringLiteral("app"));
        QVERIFY(QDir().mkdir(folder));
        const QString path = QDir(folder).filePath(CardDatabase::fileName());
        // withFile is false for the "no file" and "missing folder" fixtures.
        const bool withFile = !fixture.contains(QLatin1String("no file")) && fixture != QLatin1String("missing folder");
        // A real database with one holder is made for every fixture that keeps a file, except the
        // Access and text fixtures, which overwrite the whole path below. "cut short", for
        // example, halves this real file.
        if (withFile && !fixture.startsWith(QLatin1String("Access")) && fixture != QLatin1String("text")) {
            QString error;
            QVERIFY2(CardDatabase::createFile(path, CardDatabase::bundledRegionsCsv(), &error), qPrintable(error));
            Raw raw(path);
            QVERIFY(run(raw.db, QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('110000', 'A')")));
        }
        const int pageSize = 4096;
        if (fixture == QLatin1String("Access 97"))
            writeFile(path, accessFile("Standard Jet DB", 0, 2048).repeated(3));
        else if (fixture == QLatin1String("Access 2000"))
            writeFile(path, accessFile("Standard Jet DB", 1, 4096).repeated(3));
        else if (fixture == QLatin1String("Access 2007"))
            writeFile(path, accessFile("Standard ACE DB", 2, 4096).repeated(3));
        else if (fixture == QLatin1String("text"))
            writeFile(path, QByteArray("IDCardNum,Name\n110000,A\n").repeated(200));
        else if (fixture == QLatin1String("cut short"))
            QVERIFY(QFile(path).resize(QFileInfo(path).size() / 2));
        else if (fixture == QLatin1String("damaged schema"))
            garblePage(path, 1, pageSize);
        else if (fixture == QLatin1String("damaged regions")) {
            qint64 root = 0;
            {
                Raw raw(path);
                QCOMPARE(scalar(raw.db, QStringLiteral("PRAGMA page_size")).toInt(), pageSize);
                // The AllID table's root page, read from the schema, is the page to garble.
                root = scalar(raw.db, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'AllID'")).toLongLong();
            }
            // Must lie beyond page 1, so that the schema page stays readable and this row differs
            // from "damaged schema".
            QVERIFY(root > 1);
            garblePage(path, root, pageSize);
        } else if (fixture == QLatin1String("missing folder")) {
            // The folder is made and then removed, so its parent still exists and is handed over.
            QVERIFY(QDir(folder).removeRecursively());
        }
        // Ownership goes to the other user before the modes are narrowed. A read-only mode then
        // binds the owner who opens the file.
        handOver(dir.path());
        const QByteArray folderName = QFile::encodeName(folder);
        // Covers both read-only folder rows, with and without a file.
        if (fixture.startsWith(QLatin1String("read-only folder")))
            QVERIFY(::chmod(folderName.constData(), 0555) == 0);
        if (fixture == QLatin1String("read-only file"))
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0444) == 0);
        // The state before the open, to compare with after it.
        const auto before = snapshot(folder);

        // The modes are restored right after, so that QTemporaryDir can remove the folder even
        // when a check fails. For the missing folder this chmod simply fails.
        const AsUser asUser = openAsUser(folder);
        ::chmod(folderName.constData(), 0755);
        // Skipped only when the child could not give up root.
        if (!asUser.switched)
            QSKIP("cannot open as an ordinary user");
        // A failure text means the child itself misbehaved, apart from what open() reported.
        QVERIFY2(asUser.failure.isEmpty(), qPrintable(asUser.failure));
        const OpenOutcome *o = &asUser.outcome;
        QVERIFY(!o->opened);
        QCOMPARE(o->failure, failure);
        // The message must carry the file's path in native separators, the reason words, and the
        // sentence every failure message shares.
        QVERIFY2(o->error.contains(QDir::toNativeSeparators(path)), qPrintable(o->error));
        QVERIFY2(o->error.contains(reason), qPrintable(o->error));
        QVERIFY2(o->error.contains(QStringLiteral("读到的身份证不会保存")), qPrintable(o->error));
        // The failed open left no connection behind.
        QVERIFY(!o->connectionLeft);
        // Nothing written: no file made, changed or left beside it.
        QCOMPARE(snapshot(folder), before);
        // The missing folder stays missing: the open did not create it.
        QCOMPARE(QFileInfo::exists(folder), fixture != QLatin1String("missing folder"));
    }

    // Each failure has words of its own, the file's path and what still works.
    void failureTexts_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("reason");
        // None must give no text at all.
        QTest::newRow("none") << int(OpenFailure::None) << QString();
        QTest::newRow("cannot create") << int(OpenFailure::CannotCreate) << "无法建立";
        QTest::newRow("read-only folder") << int(OpenFailure::ReadOnlyFolder) << "文件夹不允许写入";
        QTest::newRow("read-only file") << int(OpenFailure::ReadOnlyFile) << "只读";
        QTest::newRow("Access") << int(OpenFailure::AccessFile) << "Microsoft Access";
        QTest::newRow("damaged") << int(OpenFailure::Damaged) << "已损坏";
        // Unusable has no words of its own, so the detail passed in must appear in the text.
        QTest::newRow("other") << int(OpenFailure::Unusable) << "disk I/O error";
    }

    void failureTexts()
    {
        QFETCH(int, failure);
        QFETCH(QString, reason);
        // The path appears only in the text and is never touched on disk.
        const QString path = QStringLiteral("/opt/zvid/zvid.mdb");
        const QString text = CardDatabase::failureText(OpenFailure(failure), path, QStringLiteral("disk I/O error"));
        if (reason.isEmpty()) {
            QVERIFY(text.isEmpty());
            return;
        }
        QVERIFY2(text.contains(path), qPrintable(text));
        QVERIFY2(text.contains(reason), qPrintable(text));
        // Every failure text also says what still works.
        QVERIFY2(text.contains(QStringLiteral("读卡和填表照常进行")), qPrintable(text));
    }

    // An empty file, as an interrupted copy leaves, is made into a new database.
    void emptyFileIsMadeAfresh()
    {
        QTemporaryDir dir;
        // A zero-byte file at the database's name.
        writeFile(dir.filePath(CardDatabase::fileName()), QByteArray());
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("empty"));
        QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
        QCOMPARE(cdb.failure(), OpenFailure::None);
        QVERIFY(cdb.lastError().isEmpty());
        // The regions were filled in, so the empty file was made into a complete database.
        QCOMPARE(cdb.regions().size(), 4580);
    }

    // Every commit goes to the write-ahead log and is flushed: a read the
    // station reports as stored survives a power cut.
    void logFlushedAtEveryCommit()
    {
        QTemporaryDir dir;
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("wal"));
        QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
        // The journal mode is write-ahead logging.
        QCOMPARE(scalar(cdb.database(), QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(scalar(cdb.database(), QStringLiteral("PRAGMA synchronous")).toInt(), 2); // FULL
    }

    // Stores whose rows are still in the log: after close() the file alone,
    // copied elsewhere, holds all of them and needs no log beside it.
    void closedFileHoldsEveryRecordAlone()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(CardDatabase::fileName());
        // Thirty reads, each one a holder row and a time row.
        const int reads = 30;
        {
            CardDatabase cdb(QDir(dir.path()), QStringLiteral("alone"));
            QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
            CardStore store(cdb.database());
            for (int i = 0; i < reads; ++i) {
                StoreInput in;
                // The counter is padded to two digits, so for example i = 7 gives
                // "110101198506150007" and all 30 numbers differ.
                in.idNumber = QStringLiteral("1101011985061500%1").arg(i, 2, 10, QLatin1Char('0'));
                in.name = QStringLiteral("样例");
                // The times differ by one second each.
                in.readTime = QDateTime(QDate(2024, 5, 20), QTime(9, 0, i));
                QVERIFY(store.store(in).timeStored);
            }
            // The rows are in the log, not yet in the file.
            QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
        }
        // After the close neither work file is left.
        QVERIFY(!QFile::exists(path + QStringLiteral("-wal")));
        QVERIFY(!QFile::exists(path + QStringLiteral("-shm")));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The first 100 bytes are the file header.
            const QByteArray head = f.read(100);
            // File format numbers 1: a rollback-journal file, which also opens read-only.
            QCOMPARE(int(head.at(18)), 1);
            QCOMPARE(int(head.at(19)), 1);
        }
        QTemporaryDir elsewhere;
        const QString copy = elsewhere.filePath(CardDatabase::fileName());
        QVERIFY(QFile::copy(path, copy));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("copy"));
        db.setDatabaseName(copy);
        // The copy is opened read-only, so only what the file alone holds is counted.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(db.open());
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM citizen")).toInt(), reads);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), reads);
        // citizenCount agrees with the 30 stored holders.
        QCOMPARE(scalar(db, QStringLiteral("SELECT n FROM citizenCount")).toInt(), reads);
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("copy"));
    }

    // While the file is open, checkpoint() makes the file alone complete, for
    // a backup that copies it.
    void checkpointCompletesTheFileWhileOpen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(CardDatabase::fileName());
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("checkpoint"));
        QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
        // Two holders written while the file is open.
        QVERIFY(run(cdb.database(), QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('1'), ('2')")));
        QVERIFY(cdb.checkpoint());
        QTemporaryDir elsewhere;
        // Only the main file is copied, without the log beside it.
        QVERIFY(QFile::copy(path, elsewhere.filePath(CardDatabase::fileName())));
        Raw raw(elsewhere.filePath(CardDatabase::fileName()), QStringLiteral("copied"));
        // Both rows are in the copy, so the checkpoint moved them into the file.
        QCOMPARE(scalar(raw.db, QStringLiteral("SELECT COUNT(*) FROM citizen")).toInt(), 2);
    }

    // A station that ended without closing (killed, power cut after the flush)
    // leaves its last reads in the log; the next open finds them.
    void logLeftBehindIsRecovered()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(CardDatabase::fileName());
        // The child writes and ends without closing, standing in for a station that was killed.
        const pid_t pid = ::fork();
        QVERIFY(pid >= 0);
        if (pid == 0) {
            CardDatabase cdb(QDir(dir.path()), QStringLiteral("killed"));
            // Exit code 3 marks a failed open and 4 a failed insert, so the parent can tell them
            // apart.
            if (!cdb.open())
                ::_exit(3);
            QSqlQuery q(cdb.database());
            for (int i = 0; i < 5; ++i)
                if (!q.exec(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('1', '2024-01-01 00:00:00')")))
                    ::_exit(4);
            ::_exit(0); // no close
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        // A non-empty log shows the rows were left there.
        QVERIFY(QFileInfo(path + QStringLiteral("-wal")).size() > 0);

        CardDatabase cdb(QDir(dir.path()), QStringLiteral("next"));
        QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
        // All five times are found on the next open.
        QCOMPARE(scalar(cdb.database(), QStringLiteral("SELECT COUNT(*) FROM CardTime")).toInt(), 5);
    }

    void completesAnOlderFile()
    {
        // A file with holders but no times, regions, counter or views.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zvid.mdb"));
        {
            Raw raw(path);
            // An old citizen table: no CardTime, regions, counter or views.
            QVERIFY(run(raw.db, QStringLiteral("CREATE TABLE citizen (IDCardNum TEXT, Name TEXT, sex TEXT,"
                " Folk TEXT, BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT,"
                " AvailabilityBegin TEXT, AvailabilityEnd TEXT, Photo BLOB)")));
            QVERIFY(run(raw.db, QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('1'), ('2'), ('3')")));
        }
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("older"));
        QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
        QSqlDatabase db = cdb.database();
        // The older file is switched to write-ahead logging on open.
        QCOMPARE(scalar(db, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        QCOMPARE(HolderCount(db), 3);
        // The regions were added on open.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM AllID")).toInt(), 4580);
        QCOMPARE(views(db).size(), 2);
        // CardTime now exists and accepts times.
        QVERIFY(run(db, QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('1', '2024-01-01 00:00:00')")));
        // The counter follows the clearing statements of the backup.
        QVERIFY(run(db, QStringLiteral("Delete From Citizen")));
        QCOMPARE(HolderCount(db), 0);
        QVERIFY(run(db, QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('4')")));
        QCOMPARE(HolderCount(db), 1);
    }

    // Files of earlier builds get the columns of the other kinds of card, null in their rows.
    void olderFileGetsCardKindColumns()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zvid.mdb"));
        {
            Raw raw(path);
            QVERIFY(run(raw.db, QStringLiteral("CREATE TABLE citizen (IDCardNum TEXT, Name TEXT, sex TEXT,"
                " Folk TEXT, BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT,"
                " AvailabilityBegin TEXT, AvailabilityEnd TEXT, Photo BLOB)")));
            QVERIFY(run(raw.db, QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('1', '甲')")));
        }
        // Each pass uses its own connection name, "kinds0" then "kinds1". The second pass opens a
        // file that already has the columns and must not fail adding them again.
        for (int open = 0; open < 2; ++open) { // the second open finds them there
            CardDatabase cdb(QDir(dir.path()), QStringLiteral("kinds%1").arg(open));
            QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
            QSqlDatabase db = cdb.database();
            // All five card-kind columns exist.
            QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('citizen') WHERE name IN"
                                               " ('CardType', 'EnglishName', 'CountryCode', 'PassNumber', 'IssueCount')"))
                         .toInt(),
                     5);
            // The old row keeps its name, and its new CardType column is null.
            QCOMPARE(scalar(db, QStringLiteral("SELECT Name FROM citizen WHERE IDCardNum = '1'")).toString(), QStringLiteral("甲"));
            QVERIFY(scalar(db, QStringLiteral("SELECT CardType FROM citizen WHERE IDCardNum = '1'")).isNull());
        }
    }

    // Files of earlier builds get the column naming the station of each time, null in their
    // times, and keep every time they had.
    void olderFileGetsStationColumn()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zvid.mdb"));
        {
            Raw raw(path);
            // An old CardTime table without the Station column.
            QVERIFY(run(raw.db, QStringLiteral("CREATE TABLE CardTime (ID INTEGER PRIMARY KEY AUTOINCREMENT,"
                " IDCardNum VARCHAR(36) COLLATE NOCASE, CardTime DATETIME)")));
            QVERIFY(run(raw.db, QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('1', '2024-01-01 00:00:00')")));
        }
        for (int open = 0; open < 2; ++open) { // the second open finds it there
            CardDatabase cdb(QDir(dir.path()), QStringLiteral("station%1").arg(open));
            QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
            QSqlDatabase db = cdb.database();
            QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('CardTime') WHERE name = 'Station'")).toInt(),
                     1);
            QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = '1' AND Station IS NULL")).toInt(),
                     1);
            // The one old time is still counted.
            QCOMPARE(VerificationCount(db), 1);
        }
    }

    // Files of earlier builds kept the photo in citizen: on open each holder's newest photo
    // moves to citizenPhoto, the column goes, and SeekOut still offers the photo.
    void movesPhotosOutOfCitizen()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zvid.mdb"));
        {
            Raw raw(path);
            QVERIFY(run(raw.db, QStringLiteral("CREATE TABLE citizen (IDCardNum VARCHAR(36) COLLATE NOCASE, Name TEXT,"
                " sex TEXT, Folk TEXT, BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT,"
                " AvailabilityBegin TEXT, AvailabilityEnd TEXT, Photo BLOB)")));
            QVERIFY(run(raw.db, QStringLiteral("CREATE TABLE CardTime (ID INTEGER PRIMARY KEY AUTOINCREMENT,"
                " IDCardNum VARCHAR(36) COLLATE NOCASE, CardTime DATETIME)")));
            QVERIFY(run(raw.db, QStringLiteral("CREATE VIEW CheckOne AS SELECT IDCardNum, MAX(CardTime) AS CheckTime"
                " FROM CardTime GROUP BY IDCardNum")));
            QVERIFY(run(raw.db, QStringLiteral("CREATE VIEW SeekOut AS SELECT citizen.IDCardNum, Name, CheckTime, Photo"
                " FROM citizen LEFT JOIN CheckOne ON citizen.IDCardNum=CheckOne.IDCardNum")));
            // Holder '1' has two rows, old then new. '2' has a null photo, '3' an empty one, and
            // one row has no number but has a photo.
            QVERIFY(run(raw.db, QStringLiteral("INSERT INTO citizen (IDCardNum, Name, Photo) VALUES"
                " ('1', 'old', x'0101'), ('2', 'none', NULL), ('1', 'new', x'0202'), ('3', 'empty', x''),"
                " (NULL, 'no number', x'0303')")));
        }
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("migrate"));
        QVERIFY2(cdb.open(), qPrintable(cdb.lastError()));
        QSqlDatabase db = cdb.database();
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('citizen') WHERE name = 'Photo'")).toInt(), 0);
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM citizen")).toInt(), 5);
        // Two photos move: holder 1's photo from its later row, and holder 3's empty one. A null
        // photo or a row without a number moves nothing.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM citizenPhoto")).toInt(), 2);
        QCOMPARE(readHolderPhoto(db, QStringLiteral("1")), QByteArray("\x02\x02", 2));
        QVERIFY(readHolderPhoto(db, QStringLiteral("2")).isNull());
        // An empty photo stays empty rather than null.
        const QByteArray empty = readHolderPhoto(db, QStringLiteral("3"));
        QVERIFY(!empty.isNull());
        QVERIFY(empty.isEmpty());
        // The view is made again with the photo of its own table.
        QCOMPARE(scalar(db, QStringLiteral("SELECT Photo FROM SeekOut WHERE IDCardNum = '1' AND Name = 'new'")).toByteArray(),
                 QByteArray("\x02\x02", 2));
        // The null photos are those of holder '2' and of the row without a number. Both rows of
        // holder '1' show the moved photo.
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM SeekOut WHERE Photo IS NULL")).toInt(), 2);
        // A holder's photo goes with its row, also when the backup clears the table.
        QVERIFY(run(db, QStringLiteral("DELETE FROM citizen WHERE IDCardNum = '1'")));
        QVERIFY(readHolderPhoto(db, QStringLiteral("1")).isNull());
        // The backup's clearing statement empties citizenPhoto too.
        QVERIFY(run(db, QStringLiteral("Delete From Citizen")));
        QCOMPARE(scalar(db, QStringLiteral("SELECT COUNT(*) FROM citizenPhoto")).toInt(), 0);
        // Closed before opening again.
        cdb.close();
        // A second open finds nothing left to move.
        CardDatabase again(QDir(dir.path()), QStringLiteral("migrate-again"));
        QVERIFY2(again.open(), qPrintable(again.lastError()));
        // Still two views, neither one doubled.
        QCOMPARE(views(again.database()).size(), 2);
    }

    // The first screen of every order of the holder list comes from an index, without sorting.
    void ordersComeFromIndexes_data()
    {
        QTest::addColumn<QString>("column");
        // Each of the ten columns the list can sort by, ascending and descending.
        for (const char *c : {"Name", "sex", "IDCardNum", "Folk", "BirthDay", "Address", "NewAddress", "IssueOrgan",
                              "AvailabilityBegin", "AvailabilityEnd"}) {
            QTest::newRow(c) << QString::fromLatin1(c);
            QTest::newRow(QByteArray(c) + " descending") << QString::fromLatin1(c) + QStringLiteral(" DESC");
        }
    }

    void ordersComeFromIndexes()
    {
        QFETCH(QString, column);
        // A descending row sorts both the column and the rowid tie-breaker descending.
        const bool descending = column.endsWith(QLatin1String(" DESC"));
        QTemporaryDir dir;
        CardDatabase cdb(QDir(dir.path()), QStringLiteral("orders"));
        QVERIFY(cdb.open());
        QSqlQuery q(cdb.database());
        // Example: "Name DESC" gives "ORDER BY citizen.Name DESC, citizen.rowid DESC LIMIT 128".
        // 128 is the window size the list reads.
        QVERIFY(q.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT IDCardNum, Name FROM citizen ORDER BY citizen.")
                       + column + QStringLiteral(", citizen.rowid") + (descending ? QStringLiteral(" DESC") : QString())
                       + QStringLiteral(" LIMIT 128")));
        QStringList plan;
        // Column 3 of EXPLAIN QUERY PLAN holds each step's detail text.
        while (q.next())
            plan << q.value(3).toString();
        // Exactly one step, and it uses an index: a separate sort step would make a second row.
        QVERIFY2(plan.size() == 1 && plan.first().contains(QLatin1String("USING INDEX")), qPrintable(plan.join(QLatin1String("; "))));
    }

    // Every lookup by ID number, time or region code goes through an index.
    void lookupsUseIndexes_data()
    {
        QTest::addColumn<QString>("sql");
        // Each statement is one the station runs with placeholders.
        QTest::newRow("holder delete") << "DELETE FROM citizen WHERE IDCardNum = ?";
        QTest::newRow("holder select") << "SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                                          " IssueOrgan, AvailabilityBegin, AvailabilityEnd FROM citizen WHERE IDCardNum = ?";
        QTest::newRow("photo") << "SELECT IDCardNum, Photo FROM citizenPhoto WHERE IDCardNum = ?";
        QTest::newRow("next window by name") << "SELECT Name FROM citizen WHERE (Name, rowid) > (?, ?) ORDER BY Name, rowid LIMIT 128";
        QTest::newRow("search by address") << "SELECT COUNT(*) FROM citizen WHERE Address = ?";
        QTest::newRow("search by nationality and sex") << "SELECT COUNT(*) FROM citizen WHERE Folk = ? AND sex = ?";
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
        // Each placeholder gets the value "x", so the prepared statement can run.
        const int params = int(sql.count(QLatin1Char('?')));
        for (int i = 0; i < params; ++i)
            q.addBindValue(QStringLiteral("x"));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        QStringList plan;
        while (q.next())
            plan << q.value(3).toString();
        QVERIFY(!plan.isEmpty());
        // A SCAN step means reading the whole table, and a TEMP B-TREE step means sorting. Steps
        // that search through an index pass.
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
        // The stored number ends in a lowercase x.
        QVERIFY(run(db, QStringLiteral("INSERT INTO citizen (IDCardNum) VALUES ('32058319930202001x')")));
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ?"));
        q.addBindValue(QStringLiteral("32058319930202001X"));
        QVERIFY(q.exec() && q.next());
        // Looking it up with an uppercase X finds it.
        QCOMPARE(q.value(0).toInt(), 1);
    }

    void buildMadeDatabase()
    {
        // The database the build put into the application folder.
        const QString path = QStringLiteral(ZVID_APP_DIR "/zvid.mdb");
        QVERIFY2(QFile::exists(path), qPrintable(path));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("built"));
        db.setDatabaseName(path);
        // Opened read-only, so the test changes nothing in the build's file.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(db.open());
        const RegionTable table = CardDatabase::loadRegions(db);
        const auto rows = RegionTable::parseCsv(CardDatabase::bundledRegionsCsv());
        QCOMPARE(rows.size(), 4580);
        QCOMPARE(table.size(), rows.size());
        // Every code in the bundled list maps to the same name in the built file.
        for (const auto &[code, name] : rows) {
            QCOMPARE(table.name(code), name);
        }
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("built"));
    }
};

// Runs the tests with a QCoreApplication, since no widgets are needed.
QTEST_GUILESS_MAIN(TestCardDatabase)
#include "tst_carddatabase.moc"
