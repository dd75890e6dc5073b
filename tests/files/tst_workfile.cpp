// Work files: written whole or not at all, replacing an earlier file in one step.
#include "FileSizeLimit.h"
#include "WorkFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestWorkFile : public QObject {
    Q_OBJECT

    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }

private slots:
    void writesOrKeepsTheEarlierFile_data()
    {
        QTest::addColumn<bool>("earlier");
        QTest::addColumn<qint64>("cap"); // bytes a file may have; 0: no cap
        QTest::addColumn<bool>("written");
        QTest::newRow("new file") << false << qint64(0) << true;
        QTest::newRow("replaces an earlier file") << true << qint64(0) << true;
        QTest::newRow("disk refuses: nothing appears") << false << qint64(100) << false;
        QTest::newRow("disk refuses: the earlier file stays whole") << true << qint64(100) << false;
    }
    void writesOrKeepsTheEarlierFile()
    {
        QFETCH(bool, earlier);
        QFETCH(qint64, cap);
        QFETCH(bool, written);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("photo.wlt"));
        const QByteArray before(1024, 'A'), after(1024, 'B');
        if (earlier)
            QVERIFY(writeWorkFile(path, before));

        QString error;
        bool ok = false;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (cap)
                limit = std::make_unique<FileSizeLimit>(rlim_t(cap));
            ok = writeWorkFile(path, after, &error);
        }
        QCOMPARE(ok, written);
        QCOMPARE(error.isEmpty(), written);
        if (written)
            QCOMPARE(contents(path), after);
        else if (earlier)
            QCOMPARE(contents(path), before);
        else
            QVERIFY(!QFile::exists(path));
        // Nothing else is left beside it.
        const QStringList expected = (written || earlier) ? QStringList{QStringLiteral("photo.wlt")} : QStringList{};
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), expected);
    }

    // Another account of a shared folder plants a link at a name the station writes: the
    // file it points to stays as it was, and the work file takes the name.
    void plantedLinkIsNeverWrittenThrough_data()
    {
        QTest::addColumn<QString>("linkName");
        QTest::newRow("at the file being written beside") << QStringLiteral("photo.wlt.part");
        QTest::newRow("at the work file's own name") << QStringLiteral("photo.wlt");
    }
    void plantedLinkIsNeverWrittenThrough()
    {
        QFETCH(QString, linkName);
        QTemporaryDir dir, elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
        const QByteArray victimBytes("someone else's file");
        {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(victimBytes);
        }
        QVERIFY(QFile::link(victim, dir.filePath(linkName)));

        const QString path = dir.filePath(QStringLiteral("photo.wlt"));
        const QByteArray photo(2048, 'P');
        QString error;
        QVERIFY2(writeWorkFile(path, photo, &error), qPrintable(error));
        QCOMPARE(contents(victim), victimBytes);
        QVERIFY(!QFileInfo(path).isSymLink());
        QCOMPARE(contents(path), photo);
    }

    // No bit for other accounts, and group write kept, whatever the umask.
    void modeWhateverTheUmask_data()
    {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 000") << 0000;
        QTest::newRow("umask 022") << 0022;
        QTest::newRow("umask 077") << 0077;
    }
    void modeWhateverTheUmask()
    {
        QFETCH(int, mask);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zp.bmp"));
        const mode_t old = ::umask(mode_t(mask));
        const bool ok = writeWorkFile(path, QByteArray("BM"));
        ::umask(old);
        QVERIFY(ok);
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0660));
    }

    void folderMissing()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!writeWorkFile(dir.filePath(QStringLiteral("no/such/folder/x.bin")), QByteArray("x"), &error));
        QVERIFY(!error.isEmpty());
    }

    // A finished file takes a free name in one rename on a disk that has it: the same file,
    // nothing copied.
    void newNameByRename()
    {
        QTemporaryDir dir;
        const QString from = dir.filePath(QStringLiteral(".backup.part"));
        const QString to = dir.filePath(QStringLiteral("BACKUP.MDB"));
        const QByteArray bytes(100000, 'D');
        QVERIFY(writeWorkFile(from, bytes));
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(from).constData(), &before), 0);
        int pieces = 0;
        QVERIFY(renameNoReplace(from, to, [&pieces](qint64, qint64) { return ++pieces > 0; }));
        QCOMPARE(pieces, 0);
        struct stat after {};
        QCOMPARE(::stat(QFile::encodeName(to).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(contents(to), bytes);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("BACKUP.MDB")});
    }

    // Whatever has the name already, a file or a link (dangling too), stays and is not
    // written through; the finished file stays where it was.
    void takenNameKept_data()
    {
        QTest::addColumn<QString>("taker"); // file, link, dangling link
        QTest::newRow("file") << QStringLiteral("file");
        QTest::newRow("link") << QStringLiteral("link");
        QTest::newRow("dangling link") << QStringLiteral("dangling link");
    }
    void takenNameKept()
    {
        QFETCH(QString, taker);
        QTemporaryDir dir, elsewhere;
        const QString from = dir.filePath(QStringLiteral(".backup.part"));
        const QString to = dir.filePath(QStringLiteral("BACKUP.MDB"));
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        QVERIFY(writeWorkFile(from, QByteArray("new copy")));
        if (taker == QLatin1String("file"))
            QVERIFY(writeWorkFile(to, QByteArray("earlier")));
        else
            QVERIFY(QFile::link(victim, to));
        if (taker == QLatin1String("link"))
            QVERIFY(writeWorkFile(victim, QByteArray("earlier")));
        errno = 0;
        QVERIFY(!renameNoReplace(from, to));
        QCOMPARE(errno, EEXIST);
        QCOMPARE(contents(from), QByteArray("new copy"));
        QCOMPARE(QFileInfo(to).isSymLink(), taker != QLatin1String("file"));
        if (taker == QLatin1String("file"))
            QCOMPARE(contents(to), QByteArray("earlier"));
        QCOMPARE(QFileInfo::exists(victim), taker == QLatin1String("link"));
        if (taker == QLatin1String("link"))
            QCOMPARE(contents(victim), QByteArray("earlier"));
    }
};

QTEST_GUILESS_MAIN(TestWorkFile)
#include "tst_workfile.moc"
