// The station's reading path end to end: the main window with the real reader library,
// the simulator on a pseudo terminal, the real photo decoder and a copy of the database.
#include "SimHarness.h"

#include "CardDatabase.h"
#include "FakeDesktop.h"
#include "FillProfile.h"
#include "ImageBox.h"
#include "MessageBox.h"
#include "ReaderConnection.h"
#include "SampleCards.h"
#include "MainWindow.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>
#include <QWebSocket>
#include <QtTest>

namespace {

// One message box as the handler received it: text, caption and the flags that carry the icon.
struct Shown {
    QString text, caption;
    int flags;
};

// One fixed day for both the card generator and the starting clock.
const QDate kToday(2026, 12, 16);
// The origin the test page declares. The same string is written into the bridge's allowed Origins,
// so the bridge accepts the page.
const QString kOrigin = QStringLiteral("http://127.0.0.1:8000");

// Listening on port 0 lets the system pick a free port. The probe closes when it goes out of
// scope, and 0 comes back when listen fails, which the caller checks.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

class TestReadingE2E : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHarness> sim;
    std::unique_ptr<MainWindow> form;
    QList<Shown> boxes;
    QStringList statuses;
    // The time the window sees through setClock. Tests move it forward to cross the auto-hide and
    // auto-clear limits; init resets it.
    QDateTime clock;

    QString cardPath(const QString &prefix) const
    {
        const QStringList files = QDir(sim->cardsDir()).entryList({prefix + QStringLiteral("*.id2")}, QDir::Files, QDir::Name);
        return files.isEmpty() ? QString() : QDir(sim->cardsDir()).filePath(files.first());
    }

    // Must run before startStation, since the window is given the settings file when it is built.
    // Lines end in CR LF.
    void writeSettings(const QByteArray &ini)
    {
        QFile f(QDir(sim->appDir()).filePath(QStringLiteral("FillInfo.ini")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }

    // The clock lambda captures this and not the value, so later changes to clock reach the window
    // on its next tick.
    void startStation()
    {
        form = std::make_unique<MainWindow>(sim->appDir());
        form->setClock([this] { return clock; });
        connect(form.get(), &MainWindow::statusChanged, this, [this](const QString &t) { statuses << t; });
    }

    template <typename T = QWidget>
    T *control(const char *name) const
    {
        T *w = form->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    QString field(const char *name) const
    {
        if (auto *memo = form->findChild<QPlainTextEdit *>(QLatin1String(name)))
            return memo->toPlainText();
        return control<QLineEdit>(name)->text();
    }
    // The start/stop button's caption shows the reading state: stop while reading, connect after
    // the reader was lost, start after a stop.
    QString startStopCaption() const { return control<QToolButton>("startStopButton")->text(); }

    // Waits until the station has polled the reader `polls` more times: whatever a read set
    // going has run by then, so that what it must not have done can be checked.
    bool waitForPolls(int polls = 3)
    {
        // The baseline comes first; a negative count fails at once. From 10 finds with polls 3, it
        // waits until 13, for at most 30 s.
        const qint64 from = sim->count(QStringLiteral("finds"));
        return from >= 0 && QTest::qWaitFor([&] { return sim->count(QStringLiteral("finds")) >= from + polls; }, 30000);
    }

    // True once the text appears anywhere in the list, not only as the last status.
    bool waitStatus(const QString &text, int ms = 20000)
    {
        return QTest::qWaitFor([&] { return statuses.contains(text); }, ms);
    }

    // Runs a COUNT query with one bound id. It gives -1 when exec or next fails, so a broken query
    // never passes for 0.
    int rows(const QString &sql, const QString &id)
    {
        QSqlQuery q(form->database()->database());
        q.prepare(sql);
        q.addBindValue(id);
        if (!q.exec() || !q.next())
            return -1;
        return q.value(0).toInt();
    }

private slots:
    // The window is not built here: each test calls startStation, after writeSettings when it
    // needs settings.
    void init()
    {
        boxes.clear();
        statuses.clear();
        clock = QDateTime(kToday, QTime(10, 0));
        MsgBox::setHandler([this](const QString &t, const QString &c, int f) {
            boxes.append({t, c, f});
            return int(MsgBox::IdOk);
        });
        sim = std::make_unique<SimHarness>();
        QString err = sim->start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        sim->mapReader(1001);
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(sim->appDir()).filePath(f)));
        // The deck must hold exactly 12 cards; tests pick theirs by number prefix.
        QCOMPARE(makeSampleCards(sim->cardsDir(), 12, &err, kToday), 12);
    }

    void cleanup()
    {
        form.reset();
        sim.reset();
        MsgBox::setHandler({});
    }

    void readsShowsChecksAndStoresACard()
    {
        // Turns on reading the newest address, so a read also runs the second library call.
        writeSettings("[NewAddr]\r\nbReadNewAddr=1\r\n");
        startStation();
        // The stop caption means the startup connection succeeded and polling runs.
        QTRY_COMPARE(startStopCaption(), QStringLiteral("停止读卡"));
        QVERIFY(control<QToolButton>("targetsButton")->isEnabled());
        QVERIFY(boxes.isEmpty());

        const QString card = cardPath(QStringLiteral("001-"));
        QVERIFY(!card.isEmpty());
        QFile f(card);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray raw = f.readAll();
        const QString id = QFileInfo(card).completeBaseName().section(QLatin1Char('-'), 1);
        // The .addr file beside each card (".id2" cut off by size() - 4) holds the newest address
        // the simulator should give. It is sent after the path on the place command.
        QFile addrFile(card.left(card.size() - 4) + QStringLiteral(".addr"));
        QVERIFY(addrFile.open(QIODevice::ReadOnly));
        const QString newAddress = QString::fromUtf8(addrFile.readAll()).trimmed();

        QVERIFY(sim->command(QStringLiteral("place ") + card + QLatin1Char(' ') + newAddress).startsWith(QLatin1String("ok")));
        QVERIFY(waitStatus(QStringLiteral("读最新地址成功！")));
        QVERIFY(QTest::qWaitFor([&] { return rows("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?", id) == 1; }, 10000));

        // status texts in order
        const QStringList order = {QStringLiteral("正在读卡..."), QStringLiteral("读卡成功！请放下一张！"),
                                   QStringLiteral("正在读最新地址..."), QStringLiteral("读最新地址成功！")};
        // Each status is searched only after the previous one's index. With statuses [A,B,C,D] the
        // indexes are 0..3; a missing or earlier text gives -1 or a value not above at, and fails.
        qsizetype at = -1;
        for (const QString &s : order) {
            const qsizetype next = statuses.indexOf(s, at + 1);
            QVERIFY2(next > at, qPrintable(s + QStringLiteral(" out of order: ") + statuses.join(QLatin1Char('|'))));
            at = next;
        }

        // The first sample card of the deck, as the operator reads it.
        QCOMPARE(id, QStringLiteral("152923194808277018"));
        QCOMPARE(field("nameField"), QStringLiteral("汤云鑫"));
        QCOMPARE(field("sexField"), QStringLiteral("男"));
        QCOMPARE(field("nationField"), QStringLiteral("羌族"));
        QCOMPARE(field("birthField"), QStringLiteral("1948年08月27日"));
        QCOMPARE(field("addressField"), QStringLiteral("内蒙古自治区阿拉善盟额济纳旗新华街271号"));
        QCOMPARE(field("idNumberField"), id);
        QCOMPARE(field("issuerField"), QStringLiteral("额济纳旗公安局"));
        QCOMPARE(field("validFromField"), QStringLiteral("2026-04-02"));
        QCOMPARE(field("validToField"), QStringLiteral("长期"));
        QCOMPARE(newAddress, QStringLiteral("湖北省黄石市黄石港区和平街26号12栋3单元401室"));
        QCOMPARE(field("newAddressField"), newAddress);
        QVERIFY(!control<QLabel>("regionLine")->text().isEmpty());
        QVERIFY(control<ImageBox>("photoView")->hasPicture());
        // The photo is decoded at 102 by 126 pixels.
        QCOMPARE(control<ImageBox>("photoView")->picture().size(), QSize(102, 126));
        QVERIFY2(boxes.isEmpty(), boxes.isEmpty() ? "" : qPrintable(boxes.first().text));

        // work files: the JPEG went into the database and was deleted
        const QDir app(sim->appDir());
        // The .wlt under the photo base name and the fixed a.wlt and b.bmp stay on disk; the base
        // name's .bmp and .jpg are gone.
        QVERIFY(app.exists(form->cycle().photoFileBase() + QStringLiteral(".wlt")));
        QVERIFY(app.exists(QStringLiteral("a.wlt")));
        QVERIFY(app.exists(QStringLiteral("b.bmp")));
        QVERIFY(!app.exists(form->cycle().photoFileBase() + QStringLiteral(".bmp")));
        QVERIFY(!app.exists(form->cycle().photoFileBase() + QStringLiteral(".jpg")));
        QFile rawCopy(app.filePath(QStringLiteral("Data/") + id + QStringLiteral(".id2")));
        QVERIFY(rawCopy.open(QIODevice::ReadOnly));
        // The raw copy keeps only the first 1280 bytes of the card file.
        QCOMPARE(rawCopy.readAll(), raw.left(1280));

        QSqlQuery q(form->database()->database());
        q.prepare(QStringLiteral("SELECT Name, BirthDay, NewAddress, citizenPhoto.Photo FROM citizen"
                                 " LEFT JOIN citizenPhoto USING (IDCardNum) WHERE IDCardNum = ?"));
        q.addBindValue(id);
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("汤云鑫"));
        // The birthday is stored in ISO form, while the field shows it in the Chinese
        // year-month-day form.
        QCOMPARE(q.value(1).toString(), QStringLiteral("1948-08-27"));
        QCOMPARE(q.value(2).toString(), newAddress);
        QCOMPARE(q.value(3).toByteArray().mid(6, 4), QByteArray("JFIF"));

        // the same card lying on: no new read, no prompt
        QVERIFY(waitForPolls());
        QCOMPARE(rows("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?", id), 1);
        QVERIFY(!statuses.contains(QStringLiteral("请放卡！")));
    }

    void faultyCardsAreShownButNeitherFilledNorStored_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("empty name") << "bad-empty-name-";
        QTest::newRow("nationality 00") << "bad-nation-00-";
    }
    void faultyCardsAreShownButNeitherFilledNorStored()
    {
        QFETCH(QString, prefix);
        startStation();
        // Every target is set on another program's box, with automatic fill on.
        auto desktop = std::make_unique<FakeDesktop>();
        FakeDesktop *screen = desktop.get();
        const WindowHandle top = screen->addTopLevel(QStringLiteral("客户登记"), QRect(0, 0, 600, 400));
        const WindowHandle box = screen->addChild(top, QStringLiteral("Edit"), QRect(50, 70, 200, 20));
        form->setDesktop(std::move(desktop));
        FillComponent &profile = form->fillProfile();
        profile.AutoFill = true;
        // Every target marker from 1 to TargetCount points at the same box, so any fill at all
        // would show in it.
        for (int marker = 1; marker <= FillComponent::TargetCount; ++marker)
            profile.target(marker) = {QStringLiteral("客户登记"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 50, 70};
        const QString card = cardPath(prefix);
        QVERIFY(!card.isEmpty());
        QVERIFY(sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
        QVERIFY(waitStatus(QStringLiteral("读卡成功！请放下一张！")));
        // The success status still comes for a faulty card; the polls give the fill and store
        // steps time to run, so their absence can be checked.
        QVERIFY(waitForPolls()); // the steps after the read have run
        QVERIFY(!boxes.isEmpty());
        QCOMPARE(boxes.first().text, QStringLiteral("卡数据有错，部分数据为空，请检查！"));
        QCOMPARE(boxes.first().caption, QStringLiteral("警告信息"));
        // The warning uses the error icon.
        QCOMPARE(boxes.first().flags, int(MsgBox::IconError));
        QSqlQuery q(QStringLiteral("SELECT COUNT(*) FROM CardTime"), form->database()->database());
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QVERIFY(screen->setTextCalls().isEmpty());
        QVERIFY(screen->text(box).isEmpty());
    }

    // A card taken away while it is read: the failure is told, and nothing of that read, nor
    // of the card before it, is stored, filled or sent to a page. A card that answers that it
    // holds no newest address is stored, sent and told without one.
    void cardPulledMidRead_data()
    {
        // fault is a simulator command sent before the second card is placed. stored is true only
        // for the newest-address case, where the base read succeeded.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("stored");
        QTest::newRow("select") << "fail select 1" << "选卡失败，请重新放卡！" << false;
        QTest::newRow("base message") << "fail read 1" << "读固定信息失败，请重新放卡！" << false;
        QTest::newRow("newest address") << "fail newaddr 1" << "无最新地址！" << true;
    }
    void cardPulledMidRead()
    {
        QFETCH(QString, fault);
        QFETCH(QString, status);
        QFETCH(bool, stored);
        const quint16 port = freePort();
        QVERIFY(port != 0);
        // The web bridge is turned on at the free port with the test origin allowed, and
        // newest-address reading on.
        writeSettings(QStringLiteral("[NewAddr]\r\nbReadNewAddr=1\r\n[WebBridge]\r\nEnabled=1\r\nPort=%1\r\nOrigins=%2\r\n")
                          .arg(port).arg(kOrigin).toUtf8());
        startStation();
        auto desktop = std::make_unique<FakeDesktop>();
        FakeDesktop *screen = desktop.get();
        const WindowHandle top = screen->addTopLevel(QStringLiteral("客户登记"), QRect(0, 0, 600, 400));
        screen->addChild(top, QStringLiteral("Edit"), QRect(50, 70, 200, 20));
        form->setDesktop(std::move(desktop));
        FillComponent &profile = form->fillProfile();
        profile.AutoFill = true;
        for (int marker = 1; marker <= FillComponent::TargetCount; ++marker)
            profile.target(marker) = {QStringLiteral("客户登记"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 50, 70};
        QTRY_COMPARE(startStopCaption(), QStringLiteral("停止读卡"));

        // Every message from the bridge, parsed as a JSON object; text that is not JSON becomes an
        // empty object.
        QList<QJsonObject> received;
        QWebSocket page(kOrigin);
        connect(&page, &QWebSocket::textMessageReceived, this,
                [&received](const QString &t) { received.append(QJsonDocument::fromJson(t.toUtf8()).object()); });
        page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        QVERIFY(QTest::qWaitFor([&] { return page.state() == QAbstractSocket::ConnectedState; }, 20000));
        // Counts only messages of type "card", so replies to requests do not count as sent cards.
        const auto cardsSent = [&received] {
            return std::count_if(received.cbegin(), received.cend(),
                                 [](const QJsonObject &o) { return o.value(QStringLiteral("type")) == QStringLiteral("card"); });
        };

        // The card before: read, filled, stored and sent.
        const QString first = cardPath(QStringLiteral("001-"));
        const QString firstId = QFileInfo(first).completeBaseName().section(QLatin1Char('-'), 1);
        QVERIFY(sim->command(QStringLiteral("place ") + first).startsWith(QLatin1String("ok")));
        QVERIFY(QTest::qWaitFor([&] { return cardsSent() == 1; }, 20000));
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?"), firstId), 1);
        // Fill calls made for the first card. Any later growth would mean the failed read filled
        // something.
        const qsizetype fills = screen->setTextCalls().size();
        QVERIFY(fills > 0);

        // The next card, and the fault while it is read.
        QVERIFY(sim->command(fault).startsWith(QLatin1String("ok")));
        const QString second = cardPath(QStringLiteral("002-"));
        const QString secondId = QFileInfo(second).completeBaseName().section(QLatin1Char('-'), 1);
        // Cleared so the waits below see only the second card's statuses.
        statuses.clear();
        QVERIFY(sim->command(QStringLiteral("place ") + second + QStringLiteral(" 北京市东城区演示街1号")).startsWith(QLatin1String("ok")));
        QVERIFY2(waitStatus(status), qPrintable(statuses.join(QLatin1Char('|'))));
        const QString cardTimes = QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?");
        if (stored) {
            QVERIFY(QTest::qWaitFor([&] { return cardsSent() == 2; }, 20000));
            QCOMPARE(rows(cardTimes, secondId), 1);
            // COALESCE treats a NULL and an empty NewAddress alike.
            QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ? AND COALESCE(NewAddress, '') = ''"), secondId), 1);
            const QJsonObject card = received.last().value(QStringLiteral("card")).toObject();
            QCOMPARE(card.value(QStringLiteral("idNumber")).toString(), secondId);
            QCOMPARE(card.value(QStringLiteral("newAddress")).toString(), QString());
            QCOMPARE(field("idNumberField"), secondId);
            QCOMPARE(field("newAddressField"), QString());
            QVERIFY(!statuses.contains(QStringLiteral("读最新地址成功！")));
            return;
        }
        // The next poll finds the reader empty: the read is over.
        QVERIFY2(waitStatus(QStringLiteral("请放卡！")), qPrintable(statuses.join(QLatin1Char('|'))));
        QCOMPARE(rows(cardTimes, secondId), 0);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ?"), secondId), 0);
        QCOMPARE(rows(cardTimes, firstId), 1);
        // No raw copy was written for the failed read.
        QVERIFY(!QFile::exists(QDir(sim->appDir()).filePath(QStringLiteral("Data/") + secondId + QStringLiteral(".id2"))));
        // The card before left the screen with the read.
        for (const char *shownField : {"nameField", "birthField", "addressField", "idNumberField", "newAddressField"})
            QVERIFY2(field(shownField).isEmpty(), shownField);
        QVERIFY(!control<ImageBox>("photoView")->hasPicture());
        // Nothing was filled, and the fill command has nothing of the card before to give.
        QCOMPARE(screen->setTextCalls().size(), fills);
        form->fillTargets();
        for (qsizetype i = fills; i < screen->setTextCalls().size(); ++i)
            QVERIFY2(screen->setTextCalls().at(i).text.isEmpty(), qPrintable(screen->setTextCalls().at(i).text));
        // Nothing was sent, and a page asking for the last card gets none.
        page.sendTextMessage(QStringLiteral(R"({"type":"lastCard"})"));
        // The wait is for the newest message to be the reply, which carries a null card.
        QVERIFY(QTest::qWaitFor([&] { return received.last().value(QStringLiteral("type")) == QStringLiteral("lastCard"); }, 20000));
        QVERIFY(received.last().value(QStringLiteral("card")).isNull());
        QCOMPARE(cardsSent(), 1);
    }

    // A database that cannot be used is reported at startup; reading goes on, and every read
    // says that it was not stored.
    void unusableDatabaseIsReported_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Starts with the old Access signature text, padded with zeros, so the file is not an
        // SQLite database at all.
        QTest::newRow("old Access file") << QByteArray("\0\x01\0\0Standard Jet DB\0", 20) + QByteArray(4000, '\0');
        // Starts with the SQLite header but is followed by 0x7f bytes, so it is recognised as
        // SQLite yet unreadable.
        QTest::newRow("damaged file") << QByteArray("SQLite format 3\0", 16) + QByteArray(4000, '\x7f');
    }
    void unusableDatabaseIsReported()
    {
        QFETCH(QByteArray, content);
        const QString path = QDir(sim->appDir()).filePath(QStringLiteral("zvid.mdb"));
        // The copied database is removed, then replaced by the test content under the same name.
        QFile::remove(path);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        startStation();
        // Exactly one warning at startup. It names the file's path and says that records will not
        // be saved.
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().text.contains(path), qPrintable(boxes.first().text));
        QVERIFY(boxes.first().text.contains(QStringLiteral("不会保存")));
        QCOMPARE(boxes.first().flags, int(MsgBox::IconWarning));
        QTRY_COMPARE(startStopCaption(), QStringLiteral("停止读卡"));

        QVERIFY(sim->command(QStringLiteral("place ") + cardPath(QStringLiteral("002-"))).startsWith(QLatin1String("ok")));
        // Only the prefix is compared, since the status carries more text after it.
        QVERIFY(QTest::qWaitFor([&] {
            return std::any_of(statuses.cbegin(), statuses.cend(), [](const QString &t) {
                return t.startsWith(QStringLiteral("读卡成功，但记录未能保存到数据库！"));
            });
        }, 20000));
        QVERIFY(!field("nameField").isEmpty());
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The station neither repairs nor replaces the file.
        QCOMPARE(f.readAll(), content); // left as it was
    }

    // Another connection holding the database (a clearing after a backup does) keeps the read
    // waiting, says so, and stores it once the database is free.
    void readWaitsForABusyDatabase()
    {
        startStation();
        const QString file = form->database()->filePath();
        const QString card = cardPath(QStringLiteral("004-"));
        const QString id = QFileInfo(card).completeBaseName().section(QLatin1Char('-'), 1);
        {
            // A second SQLite connection on the same file. BEGIN IMMEDIATE takes the write lock,
            // so the window's store must wait.
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
            other.setDatabaseName(file);
            QVERIFY(other.open());
            QSqlQuery hold(other);
            QVERIFY(hold.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QVERIFY(sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
            QVERIFY(waitStatus(ReadingCycle::storesDelayedStatus()));
            // The card is already on screen while its store waits.
            QCOMPARE(field("idNumberField"), id);
            // The rollback frees the lock. The braces end other and hold before removeDatabase,
            // which Qt needs with no QSqlDatabase or QSqlQuery on that connection still alive.
            QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("holder"));
        // pendingStores falls to 0 once the delayed store has gone through, within 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(form->cycle().pendingStores(), 0, 10000);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?"), id), 1);
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM citizen WHERE IDCardNum = ?"), id), 1);
        // The photo row exists and is not empty, so the photo was stored with the delayed record
        // too.
        QCOMPARE(rows(QStringLiteral("SELECT COUNT(*) FROM citizenPhoto WHERE IDCardNum = ? AND length(Photo) > 0"), id), 1);
    }

    // With raw-data saving off a read leaves nothing in Data/; on, the card's raw copy.
    void rawDataFollowsItsSetting_data()
    {
        QTest::addColumn<QByteArray>("setting");
        QTest::addColumn<bool>("saved");
        QTest::newRow("off") << QByteArray("0") << false;
        QTest::newRow("on") << QByteArray("1") << true;
    }
    void rawDataFollowsItsSetting()
    {
        QFETCH(QByteArray, setting);
        QFETCH(bool, saved);
        // bSaveSrv under [COMM] switches the raw copy: "0" off, "1" on.
        writeSettings("[COMM]\r\nbSaveSrv=" + setting + "\r\n");
        startStation();
        QCOMPARE(form->cycle().saveRawData(), saved);
        const QString card = cardPath(QStringLiteral("004-"));
        QVERIFY(sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
        QVERIFY(waitStatus(QStringLiteral("读卡成功！请放下一张！")));
        const QString id = QFileInfo(card).completeBaseName().section(QLatin1Char('-'), 1);
        QCOMPARE(field("idNumberField"), id);
        const QDir data(QDir(sim->appDir()).filePath(QStringLiteral("Data")));
        const QStringList files = data.exists() ? data.entryList(QDir::Files | QDir::NoDotAndDotDot) : QStringList();
        // Exactly one file, named by the card number, when on; nothing when off.
        QCOMPARE(files, saved ? QStringList{id + QStringLiteral(".id2")} : QStringList{});
    }

    void readerLossAndReconnect()
    {
        startStation();
        QTRY_COMPARE(startStopCaption(), QStringLiteral("停止读卡"));
        QVERIFY(sim->command(QStringLiteral("unplug")).startsWith(QLatin1String("ok")));
        // Losing the reader can take up to 60 s to show. After it the caption turns to connect and
        // polling stops.
        QVERIFY(waitStatus(QStringLiteral("警告！二代身份证验证机具断开连接或者出现故障，请检查！"), 60000));
        QCOMPARE(startStopCaption(), QStringLiteral("建立连接"));
        QVERIFY(!form->cycle().timer().isActive());
        QVERIFY(sim->command(QStringLiteral("replug")).startsWith(QLatin1String("ok")));
        // Replugging alone does not reconnect; the toggle reopens the port.
        form->toggleReading();
        QTRY_COMPARE(startStopCaption(), QStringLiteral("停止读卡"));
        QTRY_VERIFY(form->cycle().timer().isActive()); // a poll in flight stops it for a moment
        QCOMPARE(control<QLabel>("statusLine")->text(), QStringLiteral("连接Zelvan验证机具正确！请放卡"));
        const QString card = cardPath(QStringLiteral("002-"));
        QVERIFY(sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
        QVERIFY(waitStatus(QStringLiteral("读卡成功！请放下一张！")));

        // stopping closes the port
        form->toggleReading();
        QTRY_COMPARE(startStopCaption(), QStringLiteral("开始读卡"));
        QVERIFY(!form->cycle().timer().isActive());
        QVERIFY(!form->reader().state().ReaderConnected);
        // After a stop the status line asks the operator to connect the reader and press start.
        // Filling is off with no reader.
        QCOMPARE(control<QLabel>("statusLine")->text(), QStringLiteral("请连接Zelvan二代身份证验证机具后点击“开始读卡”！"));
        QVERIFY(!control<QToolButton>("fillButton")->isEnabled());
    }

    void autoHideAndClearFollowTheClock()
    {
        // Hides after 5 s and clears after 8 s, both counted on the window's clock from the read.
        writeSettings("[AutoHide]\r\nbAutoHide=1\r\nnAutoHideTime=5\r\n[AutoClear]\r\nbAutoClear=1\r\nnAutoClearTime=8\r\n");
        startStation();
        form->show();
        const QString card = cardPath(QStringLiteral("003-"));
        QVERIFY(sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
        QVERIFY(waitStatus(QStringLiteral("读卡成功！请放下一张！")));
        QVERIFY(!field("nameField").isEmpty());
        QVERIFY(form->cycle().state().AutoHideArmed);

        // Exactly 5 s does not hide yet: the limit must be passed.
        clock = clock.addSecs(5); // not more than 5 s yet
        QVERIFY(waitForPolls()); // ticks that saw the clock
        QVERIFY(form->cycle().state().AutoHideArmed);
        // 6.5 s in total, past the 5 s limit, so the next tick hides the window.
        clock = clock.addMSecs(1500);
        QVERIFY(QTest::qWaitFor([&] { return !form->cycle().state().AutoHideArmed; }, 5000));
        // The window goes to the tray when one is available, and is minimised otherwise.
        QVERIFY(form->trayAvailable() ? !form->isVisible() : form->isMinimized());
        // Hiding leaves the card's data in place; only the clear removes it.
        QVERIFY(!field("nameField").isEmpty());

        clock = clock.addSecs(2); // 8.5 s after the read
        // Past the 8 s limit the fields, the photo and the region line are cleared.
        QVERIFY(QTest::qWaitFor([&] { return field("nameField").isEmpty(); }, 5000));
        QVERIFY(!control<ImageBox>("photoView")->hasPicture());
        QVERIFY(control<QLabel>("regionLine")->text().isEmpty());
    }
};

QTEST_MAIN(TestReadingE2E)
#include "tst_reading_e2e.moc"
