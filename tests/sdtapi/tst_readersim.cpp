// The simulator's console: deck, errors, the link's life.

#include "SimHarness.h"

#include <QtTest>

// Each test starts its own simulator through SimHarness and checks it only by the console's
// answers and by the link it keeps on disk; an empty string from start() means the simulator came
// up.
class TestReaderSim : public QObject {
    Q_OBJECT

private slots:
    void deckCycles()
    {
        SimHarness sim;
        QCOMPARE(sim.start(), QString());
        // The cards are written out of order and the deck still lists them sorted, numbered from
        // 1; notes.txt is left out of the deck.
        for (const char *name : {"b.id2", "a.id2", "c.id2"})
            sim.writeCard(QString::fromLatin1(name), SimHarness::makeCard(1));
        sim.writeCard(QStringLiteral("notes.txt"), "not a card");
        QStringList lines;
        QCOMPARE(sim.command(QStringLiteral("list"), &lines), QStringLiteral("ok 3 cards"));
        QCOMPARE(lines, (QStringList{"1 a.id2", "2 b.id2", "3 c.id2"}));
        QStringList placed;
        // Four places over a three-card deck show that "place next" wraps from the last card back
        // to the first.
        for (int i = 0; i < 4; ++i)
            placed << sim.command(QStringLiteral("place next"));
        QCOMPARE(placed, (QStringList{"ok a.id2", "ok b.id2", "ok c.id2", "ok a.id2"}));
        lines.clear();
        sim.command(QStringLiteral("list"), &lines);
        // After the wrap a.id2 is placed again, and the list marks the placed card with a leading
        // "* ".
        QCOMPARE(lines.first(), QStringLiteral("* 1 a.id2"));
        QVERIFY(sim.command(QStringLiteral("status")).contains(QLatin1String("card=a.id2")));
        // "place b" finds b.id2 without its suffix.
        QCOMPARE(sim.command(QStringLiteral("place b")), QStringLiteral("ok b.id2")); // suffix optional
    }

    // Each row is one console line that must be answered with a line starting "error: ".
    void commandErrors_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("missing file") << "place nothere.id2";
        QTest::newRow("wrong size") << "place short.id2";
        QTest::newRow("place without file") << "place";
        QTest::newRow("empty deck") << "place next";
        QTest::newRow("unknown fault") << "fail everything";
        QTest::newRow("bad count") << "fail read x";
        QTest::newRow("unknown command") << "fly";
    }
    void commandErrors()
    {
        QFETCH(QString, line);
        SimHarness sim;
        QCOMPARE(sim.start(), QString());
        // The card below is 1279 bytes, one short of the 1280 that makeCard gives (256 text bytes
        // and 1024 photo bytes), so placing it is the "wrong size" case.
        sim.writeCard(QStringLiteral("short.id2"), QByteArray(1279, 'x'));
        // Removing the deck's only file leaves "place next" with an empty deck.
        if (line == u"place next")
            QFile::remove(QDir(sim.cardsDir()).filePath(QStringLiteral("short.id2")));
        QVERIFY(sim.command(line).startsWith(QLatin1String("error: ")));
        // Whatever the error, the simulator keeps running and keeps the reader plugged.
        QCOMPARE(sim.command(QStringLiteral("status")).left(10), QStringLiteral("ok plugged"));
    }

    void linkLife()
    {
        SimHarness sim;
        QCOMPARE(sim.start(), QString());
        const QFileInfo link(sim.link());
        QVERIFY(link.isSymLink());
        // Unplug takes the link away and replug puts it back, with the simulator still running.
        QCOMPARE(sim.command(QStringLiteral("unplug")), QStringLiteral("ok"));
        QVERIFY(!QFileInfo(sim.link()).isSymLink());
        QCOMPARE(sim.command(QStringLiteral("replug")), QStringLiteral("ok"));
        QVERIFY(QFileInfo(sim.link()).isSymLink());
        // Quitting ends the process with exit code 0 and takes the link with it.
        QCOMPARE(sim.command(QStringLiteral("quit")), QStringLiteral("ok"));
        QVERIFY(sim.process().waitForFinished(30000));
        QCOMPARE(sim.process().exitCode(), 0);
        QVERIFY(!QFileInfo(sim.link()).isSymLink());
    }

    void endOfInputEnds()
    {
        SimHarness sim;
        QCOMPARE(sim.start(), QString());
        // Closing the simulator's input ends it the same way as quit, link removed.
        sim.process().closeWriteChannel();
        QVERIFY(sim.process().waitForFinished(30000));
        QVERIFY(!QFileInfo(sim.link()).isSymLink());
    }

    void staleLinkReplaced()
    {
        SimHarness first;
        QCOMPARE(first.start(), QString());
        // A killed simulator cannot remove its link, so a symlink is left at the path.
        first.process().kill(); // leaves its link behind
        first.process().waitForFinished(30000);
        QVERIFY(QFileInfo(first.link()).isSymLink());
        QProcess second;
        // A second simulator started by hand on the same path must take over the stale link and
        // report "ready".
        second.start(SimHarness::simProgram(), {QStringLiteral("--link"), first.link()});
        QVERIFY(second.waitForReadyRead(30000));
        QCOMPARE(second.readLine().trimmed(), QByteArray("ready"));
        second.write("quit\n");
        QVERIFY(second.waitForFinished(30000));
    }

    // A regular file at the link path is not replaced: the simulator exits with a nonzero code and
    // the file keeps its bytes.
    void refusesToReplaceAFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("reader"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me");
        f.close();
        QProcess sim;
        sim.start(SimHarness::simProgram(), {QStringLiteral("--link"), path});
        QVERIFY(sim.waitForFinished(30000));
        QVERIFY(sim.exitCode() != 0);
        QFile kept(path);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));
    }
};

// Runs the tests without a GUI event loop.
QTEST_GUILESS_MAIN(TestReaderSim)
#include "tst_readersim.moc"
