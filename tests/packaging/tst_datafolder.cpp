// Where the station keeps its data: beside a writable program, else in the shared folder,
// which each start fills from the program folder without replacing anything.
#include "DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void write(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(data);
}

// For the length of a scope, file permissions are checked for an ordinary user even when the
// test runs as root: the file system user of this thread becomes "nobody".
class AsOrdinaryUser {
public:
    AsOrdinaryUser()
    {
        if (geteuid() == 0)
            m_previous = setfsuid(kNobody);
    }
    ~AsOrdinaryUser()
    {
        if (m_previous >= 0)
            setfsuid(uid_t(m_previous));
    }
    AsOrdinaryUser(const AsOrdinaryUser &) = delete;
    AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    int m_previous = -1;
};

} // namespace

class TestDataFolder : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_program; // an installed program folder
    QString m_shared;  // the shared data folder

    static DataFolder::WritableCheck writable(bool programWritable)
    {
        return [programWritable](const QString &folder) {
            return !folder.endsWith(QLatin1String("/program")) || programWritable;
        };
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        m_program = m_root.filePath(QStringLiteral("program"));
        m_shared = m_root.filePath(QStringLiteral("shared"));
        QDir(m_program).removeRecursively();
        QDir(m_shared).removeRecursively();
        QVERIFY(QDir().mkpath(m_program));
        write(m_program + QStringLiteral("/zvid.mdb"), "database 1");
        write(m_program + QStringLiteral("/bkPic.jpg"), "background 1");
        write(m_program + QStringLiteral("/libsdtapi.so"), "reader library 1");
        QVERIFY(QDir().mkpath(m_program + QStringLiteral("/templates")));
    }

    void choosesTheFolder_data()
    {
        QTest::addColumn<bool>("programWritable");
        QTest::addColumn<QString>("marker"); // contents of the marker file; null: no marker
        QTest::addColumn<QString>("expected"); // "program", "shared" or "marked"
        QTest::newRow("portable copy") << true << QString() << "program";
        QTest::newRow("program folder not writable") << false << QString() << "shared";
        QTest::newRow("installed, marker names a folder") << false << QStringLiteral("%1\n") << "marked";
        QTest::newRow("installed, started by someone who may write there") << true << QStringLiteral("%1") << "marked";
        QTest::newRow("installed, marker names no folder") << true << QStringLiteral("# data\n\n") << "shared";
    }
    void choosesTheFolder()
    {
        QFETCH(bool, programWritable);
        QFETCH(QString, marker);
        QFETCH(QString, expected);
        const QString marked = m_root.filePath(QStringLiteral("marked"));
        if (!marker.isNull())
            write(m_program + QLatin1Char('/') + DataFolder::markerName(),
                  (marker.contains(QLatin1String("%1")) ? marker.arg(marked) : marker).toUtf8());

        const DataFolder folder(m_program, m_shared, writable(programWritable));
        const QString path = expected == QLatin1String("program") ? m_program
            : expected == QLatin1String("shared")                 ? m_shared
                                                                  : marked;
        QCOMPARE(folder.path(), path);
        QCOMPARE(folder.isShared(), expected != QLatin1String("program"));
    }

    void portableCopyIsLeftAsItIs()
    {
        const DataFolder folder(m_program, m_shared, writable(true));
        QVERIFY(folder.prepare());
        QVERIFY(!QFileInfo::exists(m_shared));
        QCOMPARE(QDir(m_program).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4);
    }

    void firstStartFillsTheSharedFolder()
    {
        const DataFolder folder(m_program, m_shared, writable(false));
        QString error;
        QVERIFY2(folder.prepare(&error), qPrintable(error));

        // The database is a copy of its own, writable by the group that shares it and by no
        // other account.
        const QFileInfo db(m_shared + QStringLiteral("/zvid.mdb"));
        QVERIFY(db.isFile() && !db.isSymLink());
        QCOMPARE(contents(db.filePath()), QByteArray("database 1"));
        QVERIFY(db.permissions().testFlag(QFile::WriteGroup));
        QVERIFY(!(db.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther)));
        // Pictures and templates are the program's own files, reached through a link; code is
        // never reachable from the data folder.
        for (const char *name : {"bkPic.jpg", "templates"}) {
            const QFileInfo entry(m_shared + QLatin1Char('/') + QLatin1String(name));
            QVERIFY2(entry.isSymLink(), name);
            QCOMPARE(entry.symLinkTarget(), m_program + QLatin1Char('/') + QLatin1String(name));
        }
        QCOMPARE(QDir(m_shared).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden),
                 (QStringList{"bkPic.jpg", "templates", "zvid.mdb"}));
    }

    void neverReplacesWhatIsThere()
    {
        QVERIFY(QDir().mkpath(m_shared));
        write(m_shared + QStringLiteral("/zvid.mdb"), "the operators' records");
        write(m_shared + QStringLiteral("/bkPic.jpg"), "a picture of their own");
        write(m_shared + QStringLiteral("/FillInfo.ini"), "[COMM]\n");
        write(m_program + QStringLiteral("/zvid.mdb"), "database 2");

        const DataFolder folder(m_program, m_shared, writable(false));
        QVERIFY(folder.prepare());
        QVERIFY(folder.prepare()); // the next start as well
        QCOMPARE(contents(m_shared + QStringLiteral("/zvid.mdb")), QByteArray("the operators' records"));
        QCOMPARE(contents(m_shared + QStringLiteral("/bkPic.jpg")), QByteArray("a picture of their own"));
        QCOMPARE(contents(m_shared + QStringLiteral("/FillInfo.ini")), QByteArray("[COMM]\n"));
    }

    // An upgrade adds and drops program files; the links follow, the data stay.
    void followsAnUpgrade()
    {
        const DataFolder folder(m_program, m_shared, writable(false));
        QVERIFY(folder.prepare());
        write(m_shared + QStringLiteral("/zvid.mdb"), "records");
        // Earlier versions linked the libraries too.
        write(m_program + QStringLiteral("/libWltRS.so.1"), "photo decoder");
        QVERIFY(QFile::link(m_program + QStringLiteral("/libsdtapi.so"), m_shared + QStringLiteral("/libsdtapi.so")));
        QVERIFY(QFile::link(m_program + QStringLiteral("/libWltRS.so.1"), m_shared + QStringLiteral("/libWltRS.so.1")));
        const QString elsewhere = m_root.filePath(QStringLiteral("elsewhere.bmp"));
        QVERIFY(QFile::link(elsewhere, m_shared + QStringLiteral("/logo.bmp"))); // an operator's own, dangling

        QVERIFY(QFile::remove(m_program + QStringLiteral("/bkPic.jpg")));
        write(m_program + QStringLiteral("/UFRtest.frf"), "template");
        write(m_program + QStringLiteral("/zvid.mdb"), "database 2");
        QVERIFY(folder.prepare());

        const QDir shared(m_shared);
        QCOMPARE(shared.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                 (QStringList{"logo.bmp", "templates", "UFRtest.frf", "zvid.mdb"}));
        QCOMPARE(contents(shared.filePath(QStringLiteral("UFRtest.frf"))), QByteArray("template"));
        QCOMPARE(contents(shared.filePath(QStringLiteral("zvid.mdb"))), QByteArray("records"));
    }

    void sharedFolderNotWritable()
    {
        QVERIFY(QDir().mkpath(m_shared));
        const DataFolder folder(m_program, m_shared, [](const QString &) { return false; });
        QVERIFY(folder.isShared());
        QString error;
        QVERIFY(!folder.prepare(&error));
        QVERIFY2(error.contains(m_shared), qPrintable(error));
        QVERIFY(QDir(m_shared).isEmpty(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot));
    }

    // The check itself, for an ordinary user: a program folder only root may write to sends
    // the data to the shared folder, and a shared folder of root's alone is refused.
    void ordinaryUserAndFoldersOfRoot()
    {
        if (geteuid() != 0)
            QSKIP("needs root to own the folders");
        QVERIFY(QDir().mkpath(m_shared));
        QVERIFY(chmod(QFile::encodeName(m_program).constData(), 0755) == 0);
        QVERIFY(chmod(QFile::encodeName(m_shared).constData(), 0755) == 0);
        QVERIFY(chmod(QFile::encodeName(m_root.path()).constData(), 0755) == 0);
        QString error;
        bool prepared = true;
        QString path;
        {
            AsOrdinaryUser nobody;
            const DataFolder folder(m_program, m_shared);
            path = folder.path();
            prepared = folder.prepare(&error);
        }
        QCOMPARE(path, m_shared);
        QVERIFY(!prepared);
        QVERIFY(!error.isEmpty());
        // The same folders, for root: the program folder is written beside the program.
        QCOMPARE(DataFolder(m_program, m_shared).path(), m_program);
        QCOMPARE(DataFolder(m_program, m_shared, {}).path(), m_program); // no check given: the real one
        QVERIFY(QDir(m_shared).isEmpty(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden));
    }

    void createsAMissingSharedFolder()
    {
        const QString nested = m_shared + QStringLiteral("/var/lib/zvid");
        const DataFolder folder(m_program, nested, writable(false));
        QVERIFY(folder.prepare());
        QVERIFY(QFileInfo(nested + QStringLiteral("/zvid.mdb")).isFile());
    }
};

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
