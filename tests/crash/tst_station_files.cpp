// The real station in a writable copy of the program: what it writes about the cards it reads
// (the database and its journal, the raw copies, the photo work files) is kept from other
// accounts, whatever umask it was started with.
#include "CrashLoop.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QtTest>

#include <sys/stat.h>

class TestStationFiles : public QObject {
    Q_OBJECT
private slots:
    void cardDataNotOpenToOtherAccounts()
    {
        CrashLoop loop;
        const QString err = loop.prepare();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        const QDir app(loop.appDir());
        // The station makes its database afresh, as on a first start.
        QVERIFY(QFile::remove(app.filePath(QStringLiteral("zvid.mdb"))));

        const mode_t previous = umask(022); // the usual umask, which lets every account read
        const auto restore = qScopeGuard([previous] { umask(previous); });
        const QString failure = loop.cycle(5000);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY2(loop.figures().reads > 0, "no read was stored");

        QStringList checked, open;
        const auto check = [&](const QString &path) {
            struct stat st {};
            if (lstat(QFile::encodeName(path).constData(), &st) != 0)
                return;
            checked << QFileInfo(path).fileName();
            if (st.st_mode & S_IRWXO)
                open << QStringLiteral("%1 %2").arg(QFileInfo(path).fileName()).arg(st.st_mode & 07777, 0, 8);
        };
        for (const char *name : {"zvid.mdb", "zvid.mdb-wal", "zvid.mdb-shm", "Data"})
            check(app.filePath(QLatin1String(name)));
        QDirIterator raw(app.filePath(QStringLiteral("Data")), QDir::Files);
        while (raw.hasNext())
            check(raw.next());
        for (const QString &work : app.entryList({QStringLiteral("*.wlt"), QStringLiteral("*.bmp"), QStringLiteral("*.jpg")}, QDir::Files))
            if (work != QLatin1String("bkPic.jpg") && work != QLatin1String("logoPic.bmp"))
                check(app.filePath(work));
        QVERIFY2(checked.contains(QStringLiteral("zvid.mdb")) && checked.contains(QStringLiteral("Data")), qPrintable(checked.join(u' ')));
        QVERIFY2(checked.filter(QStringLiteral(".id2")).size() > 0, qPrintable(checked.join(u' ')));
        QVERIFY2(checked.filter(QStringLiteral(".wlt")).size() > 0, qPrintable(checked.join(u' ')));
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QStringLiteral(", "))));
    }
};

QTEST_GUILESS_MAIN(TestStationFiles)
#include "tst_station_files.moc"
