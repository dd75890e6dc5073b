// The main window's commands that talk to the reader, against the simulator on a serial
// port: the baud-rate change through the settings and port dialogs, and the exit.
#include "BehaviourFixture.h"
#include "SimHarness.h"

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

    std::unique_ptr<SimHarness> sim;
    std::unique_ptr<Station> st;
    QList<Shown> boxes;
    QStringList statuses;

    MainWindow *form() const { return st->form.get(); }
    QString ini() const { return QDir(sim->appDir()).filePath(QStringLiteral("FillInfo.ini")); }

    QString firstCard() const
    {
        const QStringList files = QDir(sim->cardsDir()).entryList({QStringLiteral("001-*.id2")}, QDir::Files);
        return files.isEmpty() ? QString() : QDir(sim->cardsDir()).filePath(files.first());
    }

    void startStation()
    {
        st = std::make_unique<Station>(sim->appDir());
        connect(form(), &MainWindow::statusChanged, this, [this](const QString &t) { statuses << t; });
        form()->show();
        QVERIFY(QTest::qWaitForWindowExposed(form()));
    }

private slots:
    void init()
    {
        boxes.clear();
        statuses.clear();
        MsgBox::setHandler([this](const QString &t, const QString &c, int f) {
            boxes.append({t, c, f});
            return int(MsgBox::IdOk);
        });
        sim = std::make_unique<SimHarness>();
        const QString err = sim->start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        sim->mapReader(1); // a serial reader: the baud-rate button shows
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(sim->appDir()).filePath(f)));
        QString cardError;
        QCOMPARE(makeSampleCards(sim->cardsDir(), 2, &cardError), 2);
        startStation();
        QVERIFY(form()->reader().state().ReaderConnected);
        QCOMPARE(form()->reader().state().ReaderPort, 1);
        QVERIFY(form()->Timer1->isActive());
        QVERIFY(boxes.isEmpty());
    }

    void cleanup()
    {
        st.reset();
        sim.reset();
        MsgBox::setHandler({});
    }

    void baudChange_data()
    {
        QTest::addColumn<QString>("before");  // simulator command before the change, or empty
        QTest::addColumn<QString>("rate");    // typed into the port dialog; empty: cancel
        QTest::addColumn<QList<Shown>>("messages");
        QTest::addColumn<int>("curBaud");     // FillProfile.CurBAUD afterwards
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

        form()->FillProfile.CurBAUD = 115200;
        if (!before.isEmpty())
            QVERIFY(sim->command(before).startsWith(QLatin1String("ok")));

        bool timerDuringDialog = true;
        bool buttonShown = false;
        bool dialogShown = false;
        bool setupOpenAfterChange = false;
        when(
            this, [this] { return st->setup->isVisible(); },
            [&] {
                buttonShown = st->setup->SpeedButton8->isVisible();
                when(
                    this, [this] { return st->comSet->isVisible(); },
                    [&] {
                        dialogShown = true;
                        timerDuringDialog = form()->Timer1->isActive();
                        if (rate.isEmpty()) {
                            st->comSet->BitBtn2->click();
                            return;
                        }
                        st->comSet->ComboBox1->setCurrentText(rate);
                        st->comSet->BitBtn1->click();
                    });
                st->setup->SpeedButton8->click(); // runs the whole change
                setupOpenAfterChange = st->setup->isVisible();
                st->setup->OKbtn->click();
            });
        form()->SpeedButton10Click();

        QVERIFY(buttonShown);
        QCOMPARE(dialogShown, portDialog);
        if (portDialog)
            QVERIFY(!timerDuringDialog); // no read between the two library calls
        QVERIFY(setupOpenAfterChange);
        QCOMPARE(boxes, messages);
        QCOMPARE(form()->FillProfile.CurBAUD, curBaud);
        QVERIFY(form()->Timer1->isActive()); // reading goes on in every case

        if (curBaud != 115200) {
            // The same port reads on at the new rate, and the next save records it.
            statuses.clear();
            QVERIFY(sim->command(QStringLiteral("place ") + firstCard()).startsWith(QLatin1String("ok")));
            QVERIFY(QTest::qWaitFor([this] { return statuses.contains(QStringLiteral("读卡成功！请放下一张！")); },
                                    30000));
            form()->SpeedButton4Click();
            QCOMPARE(QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("COMM/CurBAUD")).toInt(), curBaud);
        }
    }

    void exitOrder()
    {
        // When the port closes, the profile is on disk and the tray icon still stands.
        bool savedFirst = false;
        bool trayStillThere = false;
        connect(&form()->reader(), &ReaderConnection::connectedChanged, this, [&](bool connected) {
            if (connected)
                return;
            savedFirst = QSettings(ini(), QSettings::IniFormat).value(QStringLiteral("AutoClear/nAutoClearTime")).toInt() == 23;
            trayStillThere = form()->trayIcon->isVisible();
        });
        form()->FillProfile.nAutoClearTime = 23;
        form()->SpeedButton4Click();

        QVERIFY(savedFirst);
        QVERIFY(trayStillThere);
        QVERIFY(form()->cycle.Exiting);
        QVERIFY(!form()->reader().state().ReaderConnected);
        QVERIFY(!form()->Timer1->isActive());
        QVERIFY(!form()->trayIcon->isVisible());
        QVERIFY(!form()->isVisible());
        QVERIFY(boxes.isEmpty());
    }

    void exitStopsOnARefusedSave()
    {
        QVERIFY(QDir(sim->appDir()).mkdir(QStringLiteral("FillInfo.ini")));
        form()->SpeedButton4Click();

        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].flags, int(MsgBox::IconError));
        QVERIFY(!form()->cycle.Exiting);
        QVERIFY(form()->reader().state().ReaderConnected);
        QVERIFY(form()->Timer1->isActive());
        QVERIFY(form()->trayIcon->isVisible());
        QVERIFY(form()->isVisible());
        // Reading goes on.
        QVERIFY(sim->command(QStringLiteral("place ") + firstCard()).startsWith(QLatin1String("ok")));
        QVERIFY(QTest::qWaitFor([this] { return statuses.contains(QStringLiteral("读卡成功！请放下一张！")); }, 30000));
    }
};

QTEST_MAIN(TestBehaviourReader)
#include "tst_behaviour_reader.moc"
