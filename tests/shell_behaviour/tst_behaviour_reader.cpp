// The main window's commands that talk to the reader, against the simulator on a serial
// port: the baud-rate change through the settings and port dialogs, the settings dialog
// opened after a read, and the exit.
#include "BehaviourFixture.h"
#include "SimHarness.h"

#include "FillProfile.h"
#include "ReaderConnection.h"
#include "SampleCards.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QtTest>

class TestBehaviourReader : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHarness> m_sim;
    std::unique_ptr<StationUnderTest> m_station;
    QList<Shown> m_boxes;
    QStringList m_statuses;

    MainWindow *mainWindow() const { return m_station->mainWindow(); }
    SettingsDialog *settings() const { return m_station->settings(); }
    BaudRateDialog *baudRate() const { return m_station->baudRate(); }
    QString ini() const { return QDir(m_sim->appDir()).filePath(QStringLiteral("FillInfo.ini")); }

    QString firstCard() const
    {
        const QStringList files = QDir(m_sim->cardsDir()).entryList({QStringLiteral("001-*.id2")}, QDir::Files);
        return files.isEmpty() ? QString() : QDir(m_sim->cardsDir()).filePath(files.first());
    }

    void startStation()
    {
        m_station = std::make_unique<StationUnderTest>(m_sim->appDir());
        connect(mainWindow(), &MainWindow::statusChanged, this, [this](const QString &t) { m_statuses << t; });
        mainWindow()->show();
        QVERIFY(QTest::qWaitForWindowExposed(mainWindow()));
    }

    // Lays the first sample card on the reader; true once its read has finished.
    bool readFirstCard()
    {
        m_statuses.clear();
        if (!m_sim->command(QStringLiteral("place ") + firstCard()).startsWith(QLatin1String("ok")))
            return false;
        return QTest::qWaitFor([this] { return m_statuses.contains(QStringLiteral("读卡成功！请放下一张！")); },
                               30000);
    }

private slots:
    void init()
    {
        m_boxes.clear();
        m_statuses.clear();
        MsgBox::setHandler([this](const QString &t, const QString &c, int f) {
            m_boxes.append({t, c, f});
            return int(MsgBox::IdOk);
        });
        m_sim = std::make_unique<SimHarness>();
        const QString err = m_sim->start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        m_sim->mapReader(1); // a serial reader: the baud-rate button shows
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(m_sim->appDir()).filePath(f)));
        QString cardError;
        QCOMPARE(makeSampleCards(m_sim->cardsDir(), 2, &cardError), 2);
        startStation();
        // The startup search's result turns the buttons on; on a busy machine it comes after the
        // window shows.
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow()->findChild<QToolButton *>(QStringLiteral("settingsButton"))->isEnabled(), 20000);
        QVERIFY(mainWindow()->reader().state().ReaderConnected);
        QCOMPARE(mainWindow()->reader().state().ReaderPort, 1);
        // A poll in flight stops the timer until the reader answers.
        QTRY_VERIFY(mainWindow()->cycle().timer().isActive());
        QVERIFY(m_boxes.isEmpty());
    }

    void cleanup()
    {
        m_station.reset();
        m_sim.reset();
        MsgBox::setHandler({});
    }

    void baudChange_data()
    {
        QTest::addColumn<QString>("before");  // simulator command before the change, or empty
        QTest::addColumn<QString>("rate");    // typed into the port dialog; empty: cancel
        QTest::addColumn<QList<Shown>>("messages");
        QTest::addColumn<int>("curBaud");     // the profile's CurBAUD afterwards
        QTest::addColumn<bool>("portDialog"); // the port dialog was shown

        const QString warning = QStringLiteral("警告信息");
        QTest::newRow("9600 accepted") << QString() << "9600"
                                       << QList<Shown>{{QStringLiteral("设置成功。"), QStringLiteral("提示信息"), 0}}
                                       << 9600 << true;
        QTest::newRow("typed 38400 accepted") << QString() << "38400"
                                              << QList<Shown>{{QStringLiteral("设置成功。"), QStringLiteral("提示信息"), 0}}
                                              << 38400 << true;
        QTest::newRow("1200 refused") << QString() << "1200"
                                      << QList<Shown>{{QStringLiteral("输入参数数值错误。"), warning, 0x30}} << 115200
                                      << true;
        QTest::newRow("cancelled") << QString() << QString() << QList<Shown>{} << 115200 << true;
        QTest::newRow("reader unplugged")
            << "unplug" << "9600" << QList<Shown>{{QStringLiteral("端口打开失败/端口号不合法"), warning, 0x30}}
            << 115200 << false;
    }

    void baudChange()
    {
        QFETCH(QString, before);
        QFETCH(QString, rate);
        QFETCH(QList<Shown>, messages);
        QFETCH(int, curBaud);
        QFETCH(bool, portDialog);

        mainWindow()->fillProfile().CurBAUD = 115200;
        if (!before.isEmpty())
            QVERIFY(m_sim->command(before).startsWith(QLatin1String("ok")));

        bool timerDuringDialog = true;
        bool buttonShown = false;
        bool dialogShown = false;
        bool settingsOpenAfterChange = false;
        when(
            this, [this] { return settings()->isVisible(); },
            [&] {
                auto *baudRateButton = named<QToolButton>(settings(), QStringLiteral("baudRateButton"));
                buttonShown = baudRateButton->isVisible();
                when(
                    this, [this] { return baudRate()->isVisible(); },
                    [&] {
                        dialogShown = true;
                        timerDuringDialog = mainWindow()->cycle().timer().isActive();
                        if (rate.isEmpty()) {
                            named<QPushButton>(baudRate(), QStringLiteral("cancelButton"))->click();
                            return;
                        }
                        named<QComboBox>(baudRate(), QStringLiteral("baudRateBox"))->setCurrentText(rate);
                        named<QPushButton>(baudRate(), QStringLiteral("okButton"))->click();
                    });
                baudRateButton->click(); // runs the whole change
                settingsOpenAfterChange = settings()->isVisible();
                named<QPushButton>(settings(), QStringLiteral("okButton"))->click();
            });
        mainWindow()->showSettings();

        QVERIFY(buttonShown);
        QCOMPARE(dialogShown, portDialog);
        if (portDialog)
            QVERIFY(!timerDuringDialog); // no read between the two library calls
        QVERIFY(settingsOpenAfterChange);
        QCOMPARE(m_boxes, messages);
        QCOMPARE(mainWindow()->fillProfile().CurBAUD, curBaud);
        QTRY_VERIFY(mainWindow()->cycle().timer().isActive()); // reading goes on in every case

        if (curBaud != 115200) {
            // The same port reads on at the new rate, and the next save records it.
            QVERIFY(readFirstCard());
            mainWindow()->exitStation();
            QCOMPARE(QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("COMM/CurBAUD")).toInt(), curBaud);
        }
    }

    void settingsDialogDropsThePendingHide()
    {
        // A read with automatic hide on leaves a hide pending; opening the settings dialog
        // drops it, so that the window does not vanish under the operator.
        MainWindow *mw = mainWindow();
        mw->fillProfile().bAutoHide = true;
        mw->fillProfile().nAutoHideTime = 9;
        QVERIFY(readFirstCard());
        QVERIFY(mw->cycle().state().AutoHideArmed);

        bool armedWhileOpen = true;
        when(
            this, [this] { return settings()->isVisible(); },
            [&] {
                armedWhileOpen = mainWindow()->cycle().state().AutoHideArmed;
                settings()->close();
            });
        mw->showSettings();

        QVERIFY(!armedWhileOpen);
    }

    void exitOrder()
    {
        // When the port closes, the profile is on disk and the tray icon still stands.
        bool savedFirst = false;
        bool trayStillThere = false;
        connect(&mainWindow()->reader(), &ReaderConnection::connectedChanged, this, [&](bool connected) {
            if (connected)
                return;
            savedFirst = QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("AutoClear/nAutoClearTime")).toInt() == 23;
            trayStillThere = mainWindow()->trayIcon()->isVisible();
        });
        mainWindow()->fillProfile().nAutoClearTime = 23;
        mainWindow()->exitStation();

        QVERIFY(savedFirst);
        QVERIFY(trayStillThere);
        QVERIFY(mainWindow()->cycle().state().Exiting);
        QVERIFY(!mainWindow()->reader().state().ReaderConnected);
        QVERIFY(!mainWindow()->cycle().timer().isActive());
        QVERIFY(!mainWindow()->trayIcon()->isVisible());
        QVERIFY(!mainWindow()->isVisible());
        QVERIFY(m_boxes.isEmpty());
    }

    void exitStopsOnARefusedSave()
    {
        QVERIFY(QDir(m_sim->appDir()).mkdir(QStringLiteral("FillInfo.ini")));
        mainWindow()->exitStation();

        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].flags, int(MsgBox::IconError));
        QVERIFY(!mainWindow()->cycle().state().Exiting);
        QVERIFY(mainWindow()->reader().state().ReaderConnected);
        QTRY_VERIFY(mainWindow()->cycle().timer().isActive());
        QVERIFY(mainWindow()->trayIcon()->isVisible());
        QVERIFY(mainWindow()->isVisible());
        // Reading goes on.
        QVERIFY(readFirstCard());
    }
};

QTEST_MAIN(TestBehaviourReader)
#include "tst_behaviour_reader.moc"
