// Work files: written whole or not at all, replacing an earlier file in one step.
#include "FileSizeLimit.h"
#include "WorkFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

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
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), expected);
    }

    void folderMissing()
    {
        QTemporaryDir dir;
        QString error;
        QVERIFY(!writeWorkFile(dir.filePath(QStringLiteral("no/such/folder/x.bin")), QByteArray("x"), &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWorkFile)
#include "tst_workfile.moc"
