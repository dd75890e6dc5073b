// The reading cycle against a scripted reader library, without any window: ticks are run
// one by one, the clock and the message boxes are the test's.
#include "FakeLibrary.h"
#include "FileSizeLimit.h"
#include "StartupSearch.h"

#include "CardDatabase.h"
#include "FakeDesktop.h"
#include "ReaderConnection.h"
#include "ReadingCycle.h"
#include "SampleCards.h"
#include "Station.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {

const QDate kToday(2026, 12, 16);

// What the cycle tells the window, one line a signal, in order. The read time is left out:
// it differs from run to run.
QStringList *recordSignals(ReadingCycle *cycle, QObject *owner)
{
    auto *lines = new QStringList;
    QObject::connect(owner, &QObject::destroyed, [lines] { delete lines; });
    QObject::connect(cycle, &ReadingCycle::statusChanged, owner,
                     [lines](ReadingCycle::Status s) { *lines << QStringLiteral("status %1").arg(int(s)); });
    QObject::connect(cycle, &ReadingCycle::cardCleared, owner, [lines] { *lines << QStringLiteral("cleared"); });
    QObject::connect(cycle, &ReadingCycle::cardShown, owner, [lines](const ShownCard &c) {
        *lines << QStringLiteral("shown %1|%2|%3|%4").arg(c.name, c.idNumber, c.cardIin, c.newAddress);
    });
    QObject::connect(cycle, &ReadingCycle::readTimeMeasured, owner, [lines] { *lines << QStringLiteral("read time"); });
    QObject::connect(cycle, &ReadingCycle::regionCheckShown, owner,
                     [lines](const QString &t) { *lines << QStringLiteral("region ") + t; });
    QObject::connect(cycle, &ReadingCycle::photoShown, owner, [lines] { *lines << QStringLiteral("photo"); });
    QObject::connect(cycle, &ReadingCycle::beep, owner, [lines] { *lines << QStringLiteral("beep"); });
    QObject::connect(cycle, &ReadingCycle::showRequested, owner, [lines] { *lines << QStringLiteral("show"); });
    QObject::connect(cycle, &ReadingCycle::hideRequested, owner, [lines] { *lines << QStringLiteral("hide"); });
    QObject::connect(cycle, &ReadingCycle::recordsChanged, owner,
                     [lines](const QString &id) { *lines << QStringLiteral("stored ") + id; });
    QObject::connect(cycle, &ReadingCycle::storeFailed, owner, [lines] { *lines << QStringLiteral("not stored"); });
    QObject::connect(cycle, &ReadingCycle::readerResult, owner, [lines] { *lines << QStringLiteral("result"); });
    QObject::connect(cycle, &ReadingCycle::readerLost, owner, [lines] { *lines << QStringLiteral("lost"); });
    return lines;
}

} // namespace

class TestReadingCycle : public QObject {
    Q_OBJECT

    QTemporaryDir app;
    QByteArray photo; // a decodable photo part
    QByteArray otherPhoto; // another one, of another card
    FakeLibrary *lib = nullptr;
    std::unique_ptr<Station> station;
    ReadingCycle *cycle = nullptr;
    std::unique_ptr<QSignalSpy> statuses;
    QStringList boxes;
    QDateTime clock;

    ReadingCycle::Status lastStatus() const
    {
        return statuses->isEmpty() ? ReadingCycle::Status(-1)
                                   : statuses->last().at(0).value<ReadingCycle::Status>();
    }

    void start(const QByteArray &ini = {}, const QString &ports = QStringLiteral("1001=open:144,144"))
    {
        if (!ini.isEmpty()) {
            QFile f(QDir(app.path()).filePath(QStringLiteral("FillInfo.ini")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(ini);
        }
        auto library = std::make_unique<FakeLibrary>();
        lib = library.get();
        lib->configure(ports);
        lib->photo = photo;
        station = std::make_unique<Station>(app.path(), std::move(library), std::make_unique<FakeDesktop>());
        cycle = &station->cycle();
        statuses = std::make_unique<QSignalSpy>(cycle, &ReadingCycle::statusChanged);
        cycle->setClock([this] { return clock; });
        cycle->setPrompt([this](const QString &t, const QString &, int) {
            boxes << t;
            return 1;
        });
        QVERIFY(station->openDatabase());
        station->loadProfile();
        QVERIFY(runStartupSearch(*cycle));
        cycle->timer().stop();
        QVERIFY(station->reader().state().ReaderConnected);
    }

    void tick() { cycle->tick(); }

    // Every find call of the library signals `entered` and then waits (at most 5 s) for `release`;
    // `returned`, when given, counts the finds that have come back.
    void holdFinds(QSemaphore &entered, QSemaphore &release, std::atomic<int> *returned = nullptr)
    {
        lib->onCall = [&entered, &release, returned](const QString &what) {
            if (what.startsWith(QLatin1String("find"))) {
                entered.release();
                release.tryAcquire(1, 5000);
                if (returned)
                    ++*returned;
            }
        };
    }

    int stored(const QString &sql, const QString &id)
    {
        QSqlQuery q(station->database()->database());
        q.prepare(sql);
        q.addBindValue(id);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toInt();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(app.isValid());
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(app.path()).filePath(f)));
        QTemporaryDir cards;
        QString error;
        QCOMPARE(makeSampleCards(cards.path(), 2, &error, kToday), 2);
        const QStringList files = QDir(cards.path()).entryList({QStringLiteral("*.id2")}, QDir::Files);
        QByteArray *parts[] = {&photo, &otherPhoto};
        for (int i = 0; i < 2; ++i) {
            QFile f(QDir(cards.path()).filePath(files.value(i)));
            QVERIFY(f.open(QIODevice::ReadOnly));
            *parts[i] = f.readAll().mid(256, 1024);
            QCOMPARE(parts[i]->size(), 1024);
        }
        QVERIFY(photo != otherPhoto);
    }

    void init()
    {
        boxes.clear();
        clock = QDateTime(kToday, QTime(10, 0));
    }

    void cleanup()
    {
        statuses.reset();
        cycle = nullptr;
        station.reset();
        QFile::remove(QDir(app.path()).filePath(QStringLiteral("FillInfo.ini")));
    }

    // A card read and its post-read tick: the fields are checked and stored as read even
    // when the clear delay has already run out.
    void autoClearWaitsForThePostReadSteps_data()
    {
        QTest::addColumn<int>("clearSeconds");
        QTest::newRow("delay 0") << 0;
        QTest::newRow("negative delay") << -2;
    }
    void autoClearWaitsForThePostReadSteps()
    {
        QFETCH(int, clearSeconds);
        start("[AutoClear]\r\nbAutoClear=1\r\nnAutoClearTime=15\r\n");
        cycle->setClearSeconds(clearSeconds); // as the settings dialog leaves it
        QSignalSpy cleared(cycle, &ReadingCycle::cardCleared);
        const QString id = QStringLiteral("11010119900101001X");
        lib->text = residentCardText(QStringLiteral("张测试"), id, QDate(2030, 1, 1), QDate(2040, 1, 1));
        lib->findCode = 159;
        tick();
        QCOMPARE(lastStatus(), ReadingCycle::Status::ReadOk);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));
        QVERIFY(cycle->state().AutoClearArmed);
        QCOMPARE(cycle->shown().idNumber, id);
        cleared.clear(); // the read itself cleared the previous card

        lib->findCode = 128;
        clock = clock.addMSecs(20);
        tick(); // post-read: validity and storing
        QCOMPARE(lastStatus(), ReadingCycle::Status::Expired);
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ? AND Name = '张测试'"), id), 1);
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum <> ?"), id), 0);

        clock = clock.addMSecs(300);
        QCOMPARE(cleared.count(), 0);
        tick(); // the clear follows
        QCOMPARE(cleared.count(), 1);
        QVERIFY(cycle->shown().idNumber.isEmpty());
        // The fill command has nothing of the card cleared to give.
        for (const QString &text : cycle->fillTexts())
            QVERIFY2(text.isEmpty(), qPrintable(text));
    }

    // The automatic hide shows the window with the card, then asks for it to be hidden
    // once the delay is over.
    void autoHideShowsThenHides()
    {
        start("[AutoHide]\r\nbAutoHide=1\r\nnAutoHideTime=5\r\n");
        QSignalSpy shown(cycle, &ReadingCycle::showRequested);
        QSignalSpy hidden(cycle, &ReadingCycle::hideRequested);
        lib->text = residentCardText(QStringLiteral("张测试"), QStringLiteral("11010119900101001X"));
        lib->findCode = 159;
        tick();
        QCOMPARE(shown.count(), 1);
        QCOMPARE(hidden.count(), 0);
        QVERIFY(cycle->state().AutoHideArmed);
        lib->findCode = 128;
        clock = clock.addSecs(4);
        tick();
        QCOMPARE(hidden.count(), 0);
        clock = clock.addSecs(2);
        tick();
        QVERIFY(!cycle->state().AutoHideArmed);
        QCOMPARE(hidden.count(), 1);
    }

    // A read whose photo work file cannot be written shows no photo and stores none: the
    // previous card's work file is never decoded as this card's.
    void unwritablePhotoWorkFileLeavesNoStalePhoto()
    {
        start("[Program]\r\nAutoPushDatabase=1\r\n");
        QSignalSpy photos(cycle, &ReadingCycle::photoShown);
        lib->text = residentCardText(QStringLiteral("张测试"), QStringLiteral("11010119900101001X"));
        lib->findCode = 159;
        tick();
        QCOMPARE(photos.count(), 1);
        lib->findCode = 128;
        tick(); // stores the first holder with its photo
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM citizenPhoto WHERE IDCardNum = ? AND Photo IS NOT NULL"),
                        QStringLiteral("11010119900101001X")), 1);

        // The second card's work file cannot be written: files are capped from the moment the
        // card is found until its fields are shown.
        std::unique_ptr<FileSizeLimit> cap;
        const auto capOn = connect(cycle, &ReadingCycle::cardCleared, this, [&] { cap = std::make_unique<FileSizeLimit>(16); });
        const auto capOff = connect(cycle, &ReadingCycle::cardShown, this, [&] { cap.reset(); });
        const QString second = QStringLiteral("110101199202020022");
        lib->text = residentCardText(QStringLiteral("李测试"), second);
        lib->findCode = 159;
        photos.clear();
        tick();
        disconnect(capOn);
        disconnect(capOff);
        QVERIFY(!cap);
        QCOMPARE(lastStatus(), ReadingCycle::Status::ReadOk);
        QVERIFY2(boxes.contains(QStringLiteral("Wlt文件创建错误，请检查是否被占用！")), qPrintable(boxes.join(u'|')));
        QCOMPARE(photos.count(), 0);
        QVERIFY(!cycle->state().PhotoFromThisRead);
        lib->findCode = 128;
        tick();
        QCOMPARE(stored(QStringLiteral("SELECT COUNT(*) FROM citizenPhoto WHERE IDCardNum = ? AND Photo IS NOT NULL"), second), 0);
    }

    // A card shown without its photo is still hidden and cleared after its delays.
    void readWithoutPhotoArmsHideAndClear()
    {
        start("[AutoHide]\r\nbAutoHide=1\r\nnAutoHideTime=5\r\n[AutoClear]\r\nbAutoClear=1\r\nnAutoClearTime=8\r\n");
        QSignalSpy shown(cycle, &ReadingCycle::showRequested);
        QSignalSpy photos(cycle, &ReadingCycle::photoShown);
        lib->photo = QByteArray(1024, '\x5a'); // not a photo the decoder knows
        lib->text = residentCardText(QStringLiteral("张测试"), QStringLiteral("11010119900101001X"));
        lib->findCode = 159;
        tick();
        QCOMPARE(lastStatus(), ReadingCycle::Status::ReadOk);
        QCOMPARE(photos.count(), 0);
        QVERIFY(cycle->state().AutoHideArmed);
        QVERIFY(cycle->state().AutoClearArmed);
        QCOMPARE(shown.count(), 1);

        QSignalSpy hidden(cycle, &ReadingCycle::hideRequested);
        QSignalSpy cleared(cycle, &ReadingCycle::cardCleared);
        lib->findCode = 128;
        tick(); // post-read
        clock = clock.addSecs(9);
        tick();
        QCOMPARE(hidden.count(), 1);
        QCOMPARE(cleared.count(), 1);
    }

    // The timer's ticks go on when the reader has answered instead of waiting for it; they
    // tell the window the same things in the same order as ticks that wait.
    void timerTicksTellTheSameInTheSameOrder()
    {
        QStringList told[2];
        for (int timerDriven = 0; timerDriven < 2; ++timerDriven) {
            start("[Program]\r\nAutoPushDatabase=1\r\n[NewAddr]\r\nbReadNewAddr=1\r\n"
                  "[AutoHide]\r\nbAutoHide=1\r\nnAutoHideTime=5\r\n");
            cycle->setManagementMode(true);
            lib->text = residentCardText(QStringLiteral("张测试"), QStringLiteral("11010119900101001X"));
            lib->findCode = 159;
            int finds = 0;
            // The card answers its first find only; the hook runs on the library's thread.
            lib->onCall = [this, &finds](const QString &what) {
                if (what.startsWith(QLatin1String("find")) && ++finds > 1)
                    lib->findCode = 128;
            };
            QObject owner;
            const QStringList *lines = recordSignals(cycle, &owner);
            QSignalSpy stored(cycle, &ReadingCycle::recordsChanged);
            if (timerDriven) {
                cycle->timer().start();
                QVERIFY(stored.wait(10000));
                cycle->timer().stop();
                cycle->tick(); // waits for any poll still out
            } else {
                tick(); // the read
                tick(); // the steps after it
            }
            QCOMPARE(stored.count(), 1);
            told[timerDriven] = lines->mid(0, lines->indexOf(QStringLiteral("stored 11010119900101001X")) + 1);
            lib->onCall = nullptr;
            cleanup();
        }
        QVERIFY(told[0].size() > 10);
        QCOMPARE(told[1], told[0]);
        QCOMPARE(told[0].first(), QStringLiteral("status %1").arg(int(ReadingCycle::Status::Reading)));
    }

    // The start/stop command given while a poll's find is still out: it waits a moment, then
    // lets its result come once the find is back; the port is closed after the find and no
    // call follows.
    void stopWhileAFindIsOut()
    {
        start();
        QSemaphore entered, release;
        std::atomic<int> findsBack{0};
        holdFinds(entered, release, &findsBack);
        QSignalSpy results(cycle, &ReadingCycle::readerResult);
        cycle->timer().start();
        QVERIFY(QTest::qWaitFor([&] { return entered.available() > 0; }, 5000));

        cycle->toggleReading();
        // The command came back while the find was still held: it did not wait for it.
        QCOMPARE(findsBack.load(), 0);
        QCOMPARE(results.count(), 0); // behind the find
        release.release();
        QVERIFY(results.wait(5000));
        QTest::qWait(200); // no poll follows
        lib->onCall = nullptr;

        QCOMPARE(results.count(), 1);
        QCOMPARE(results.first().at(0).value<ReaderButtonResult>().caption, ReaderButtonResult::Caption::Start);
        QVERIFY(!station->reader().isConnected());
        QVERIFY(!cycle->timer().isActive());
        QCOMPARE(lib->log.mid(lib->log.size() - 2), (QStringList{QStringLiteral("find 1001"), QStringLiteral("close 1001")}));
    }

    // The baud-rate change holds the cycle: suspend() returns once the poll that was out has
    // come back, so that the library is free for the change's own calls.
    void suspendWaitsForThePollUnderWay()
    {
        start();
        QSemaphore entered, release;
        holdFinds(entered, release);
        cycle->timer().start();
        QVERIFY(QTest::qWaitFor([&] { return entered.available() > 0; }, 5000));
        std::thread releaser([&] {
            QThread::msleep(100);
            release.release();
        });
        cycle->suspend();
        releaser.join();
        lib->onCall = nullptr;

        QVERIFY(!cycle->timer().isActive());
        QCOMPARE(lib->log.last(), QStringLiteral("find 1001"));
        unsigned baud = 0;
        QCOMPARE(station->reader().GetCOMBaud(&baud), 144);
        cycle->resume();
        QVERIFY(cycle->timer().isActive());
    }

    // Another connection holds the database's write lock (a clearing after a backup): the
    // read is kept, the window's thread goes on, a second read queues behind it, and both are
    // stored in order with their photos once the lock is free, or by the last attempt when
    // the program ends meanwhile.
    void readsKeptWhileTheDatabaseIsBusy_data()
    {
        QTest::addColumn<bool>("programEnds");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("lock released") << false << QStringLiteral("11010119800101031X")
                                       << QStringLiteral("110101198001010328");
        QTest::newRow("program ends") << true << QStringLiteral("110101198001010336")
                                      << QStringLiteral("110101198001010344");
    }
    void readsKeptWhileTheDatabaseIsBusy()
    {
        QFETCH(bool, programEnds);
        QFETCH(QString, first);
        QFETCH(QString, second);
        start("[Program]\r\nAutoPushDatabase=1\r\n[DateBase]\r\nMaxRecord=1\r\n");
        const QString file = station->database()->filePath();
        const QString jpeg = QDir(app.path()).filePath(cycle->photoFileBase() + QStringLiteral(".jpg"));
        QList<QByteArray> jpegs; // each read's photo as decoded
        const auto decoded = connect(cycle, &ReadingCycle::photoShown, this, [&] {
            QFile f(jpeg);
            jpegs << (f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray());
        });
        QSignalSpy delayed(cycle, &ReadingCycle::storesDelayed);
        QSignalSpy changed(cycle, &ReadingCycle::recordsChanged);
        QSignalSpy limit(cycle, &ReadingCycle::recordLimitReached);
        QSignalSpy failed(cycle, &ReadingCycle::storeFailed);

        // The other connection lives on its own thread, as the clearing does.
        QSemaphore held, release;
        std::thread clearing([&] {
            const QString name = QStringLiteral("clearing");
            {
                QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                other.setDatabaseName(file);
                QSqlQuery q(other);
                if (other.open() && q.exec(QStringLiteral("BEGIN IMMEDIATE")))
                    q.exec(QStringLiteral("DELETE FROM CardTime"));
                held.release();
                // Ending the program does not wait for the test to let go.
                release.tryAcquire(1, programEnds ? 1500 : 30000);
                q.exec(QStringLiteral("ROLLBACK"));
            }
            QSqlDatabase::removeDatabase(name);
        });
        // A failing check returns early: the other connection lets go first.
        const auto letGo = qScopeGuard([&] {
            release.release();
            if (clearing.joinable())
                clearing.join();
        });
        QVERIFY(held.tryAcquire(1, 5000));

        const QByteArray *parts[] = {&photo, &otherPhoto};
        const QString ids[] = {first, second};
        for (int i = 0; i < 2; ++i) {
            lib->photo = *parts[i];
            lib->text = residentCardText(QStringLiteral("张测试"), ids[i]);
            lib->findCode = 159;
            tick();
            lib->findCode = 128;
            tick(); // the steps after the read, storing among them; the store gives up and keeps it
            QCOMPARE(cycle->pendingStores(), i + 1);
            QCOMPARE(delayed.last().at(0).toInt(), i + 1);
        }
        QCOMPARE(jpegs.size(), 2);
        QVERIFY(!jpegs[0].isEmpty() && !jpegs[1].isEmpty() && jpegs[0] != jpegs[1]);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(failed.count(), 0);

        QSqlDatabase db;
        if (programEnds) {
            statuses.reset();
            cycle = nullptr;
            station.reset(); // the last attempt waits for the lock
            clearing.join();
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("afterwards"));
            db.setDatabaseName(file);
            QVERIFY(db.open());
        } else {
            release.release();
            clearing.join();
            QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 5000);
            QCOMPARE(cycle->pendingStores(), 0);
            QCOMPARE(delayed.last().at(0).toInt(), 0);
            QCOMPARE(changed.at(0).at(0).toString(), first);
            QCOMPARE(changed.at(1).at(0).toString(), second);
            QCOMPARE(limit.count(), 2); // as a direct store warns
            QCOMPARE(failed.count(), 0);
            db = station->database()->database();
        }
        {
            QSqlQuery times(db);
            times.prepare(QStringLiteral("SELECT IDCardNum FROM CardTime WHERE IDCardNum IN (?, ?) ORDER BY ID"));
            times.addBindValue(first);
            times.addBindValue(second);
            QVERIFY(times.exec());
            QStringList order;
            while (times.next())
                order << times.value(0).toString();
            QCOMPARE(order, (QStringList{first, second}));
            for (int i = 0; i < 2; ++i) {
                QSqlQuery pic(db);
                pic.prepare(QStringLiteral("SELECT Photo FROM citizenPhoto WHERE IDCardNum = ?"));
                pic.addBindValue(ids[i]);
                QVERIFY(pic.exec() && pic.next());
                QCOMPARE(pic.value(0).toByteArray(), jpegs[i]);
            }
        }
        disconnect(decoded);
        db = QSqlDatabase();
        if (programEnds)
            QSqlDatabase::removeDatabase(QStringLiteral("afterwards"));
    }

    // The lock stays held past the last attempt when the program ends: the reads are lost,
    // and the log says how many and why, never whose.
    void readsLostAtTheEndLeaveNoCardDataInTheLog()
    {
        start("[Program]\r\nAutoPushDatabase=1\r\n");
        const QString file = station->database()->filePath();
        const QString ids[] = {QStringLiteral("110101198001010352"), QStringLiteral("110101198001010360")};
        QSemaphore held, release;
        std::thread holder([&] {
            const QString name = QStringLiteral("holder");
            {
                QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                other.setDatabaseName(file);
                QSqlQuery q(other);
                if (other.open())
                    q.exec(QStringLiteral("BEGIN IMMEDIATE"));
                held.release();
                release.tryAcquire(1, 60000);
                q.exec(QStringLiteral("ROLLBACK"));
            }
            QSqlDatabase::removeDatabase(name);
        });
        const auto letGo = qScopeGuard([&] {
            release.release();
            if (holder.joinable())
                holder.join();
        });
        QVERIFY(held.tryAcquire(1, 5000));
        for (const QString &id : ids) {
            lib->text = residentCardText(QStringLiteral("张测试"), id);
            lib->findCode = 159;
            tick();
            lib->findCode = 128;
            tick();
        }
        QCOMPARE(cycle->pendingStores(), 2);

        static QStringList *log = nullptr;
        QStringList lines;
        log = &lines;
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) {
            *log << m;
        });
        statuses.reset();
        cycle = nullptr;
        station.reset();
        qInstallMessageHandler(previous);
        log = nullptr;

        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QLatin1String("2 read(s) not stored")), qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("张测试")), qPrintable(all));
        for (const QString &id : ids) {
            QVERIFY2(!all.contains(id), qPrintable(all));
            QVERIFY2(!all.contains(id.left(14)), qPrintable(all));
        }
    }

    // Reader faults end reading after 15 polls in a row on USB, 3 on a serial port; after
    // the operator connects again the count starts afresh.
    void readerFaultsCountedPerConnection_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("limit");
        QTest::newRow("USB") << 1001 << 15;
        QTest::newRow("serial") << 5 << 3;
    }
    void readerFaultsCountedPerConnection()
    {
        QFETCH(int, port);
        QFETCH(int, limit);
        start({}, QStringLiteral("%1=open:144,144").arg(port));
        QCOMPARE(station->reader().state().ReaderPort, port);
        QSignalSpy lost(cycle, &ReadingCycle::readerLost);
        QSignalSpy results(cycle, &ReadingCycle::readerResult);
        for (int round = 0; round < 2; ++round) {
            lib->findCode = 2; // port failure, and the security module answers neither call
            for (int i = 1; i < limit; ++i) {
                tick();
                QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("round %1, poll %2").arg(round).arg(i)));
                QVERIFY(cycle->timer().isActive());
            }
            tick();
            QCOMPARE(lost.count(), 1);
            QCOMPARE(lost.takeFirst().at(0).toBool(), true); // the port was closed
            QCOMPARE(lastStatus(), ReadingCycle::Status::ReaderLost);
            QVERIFY(!cycle->timer().isActive());

            // the reader is back: the operator connects again
            lib->samCodes[port] = {144, 144};
            lib->findCode = 128;
            results.clear();
            cycle->toggleReading();
            QCOMPARE(results.count(), 1);
            QCOMPARE(results.first().at(0).value<ReaderButtonResult>().caption, ReaderButtonResult::Caption::Stop);
            QVERIFY(cycle->timer().isActive());
            cycle->timer().stop();
        }
    }
};

QTEST_MAIN(TestReadingCycle)
#include "tst_reading_cycle.moc"
