// Program entry and startup: one instance, an empty application folder, startup settings.
#include "CardDatabase.h"
#include "ImageBox.h"
#include "MessageBox.h"
#include "SingleInstance.h"
#include "MainWindow.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

namespace {

struct Shown {
    QString text, caption;
    int flags;
};

// An application folder with the reader library and every port mapped to a missing device,
// so that no search touches the machine's own serial ports.
void prepareFolder(const QString &dir)
{
    QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/libsdtapi.so"), dir + QStringLiteral("/libsdtapi.so")));
    QFile ports(dir + QStringLiteral("/sdtapi.ports"));
    QVERIFY(ports.open(QIODevice::WriteOnly));
    QList<int> all;
    for (int p = 1001; p <= 1016; ++p)
        all << p;
    for (int p = 1; p <= 16; ++p)
        all << p;
    for (int p = 21; p <= 24; ++p)
        all << p;
    for (int p : all)
        ports.write(QStringLiteral("%1=%2/absent%1\n").arg(p).arg(dir).toUtf8());
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
    QList<Shown> boxes;

private slots:
    void init()
    {
        boxes.clear();
        MsgBox::setHandler([this](const QString &t, const QString &c, int f) {
            boxes.append({t, c, f});
            return int(MsgBox::IdOk);
        });
    }
    void cleanup() { MsgBox::setHandler({}); }

    void oneInstanceAtATime()
    {
        QTemporaryDir runtime;
        SingleInstance first(runtime.path());
        QVERIFY(first.acquire());
        SingleInstance second(runtime.path());
        QVERIFY(!second.acquire());
    }

    void lockOfACrashedInstanceIsTakenOver()
    {
        QTemporaryDir runtime;
        // A lock file left by a process that no longer runs.
        QProcess gone;
        gone.start(QStringLiteral("true"));
        QVERIFY(gone.waitForFinished());
        const qint64 deadPid = gone.processId() ? gone.processId() : 999999;
        QFile lock(runtime.filePath(QStringLiteral("QZ417")));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(deadPid) + "\nzvid\n" + QSysInfo::machineHostName().toUtf8() + "\n");
        lock.close();
        SingleInstance next(runtime.path());
        QVERIFY(next.acquire());
    }

    void secondStartOfTheProgramEndsSilently()
    {
        QTemporaryDir runtime, app;
        SingleInstance running(runtime.path());
        QVERIFY(running.acquire());
        QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/zvid"), app.filePath(QStringLiteral("zvid"))));
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.start(app.filePath(QStringLiteral("zvid")), {});
        QVERIFY(second.waitForFinished(30000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardOutput().isEmpty());
        // It touched nothing in its folder.
        QCOMPARE(QDir(app.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("zvid")});
    }

    void startsInAnEmptyFolderWithDefaults()
    {
        QTemporaryDir app;
        prepareFolder(app.path());
        MainWindow form(app.path());

        QCOMPARE(form.windowTitle(), QStringLiteral("Zelvan第二代居民身份证验证软件"));
        QVERIFY(form.trayIcon);
        QCOMPARE(form.trayIcon->toolTip(), form.windowTitle());
        QCOMPARE(form.RareFontName, QStringLiteral("宋体"));
        QVERIFY(form.SaveRawData);
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{9}$")).match(form.PhotoFileBase).hasMatch());
        QVERIFY(form.FillProfile.AutoPushDatabase);
        QVERIFY(!form.FillProfile.AutoFill);
        QCOMPARE(form.FillProfile.nAutoHideTime, 5);
        QCOMPARE(form.FillProfile.nAutoClearTime, 15);
        QCOMPARE(form.FillProfile.MaxRecord, 10000);
        QCOMPARE(form.FillProfile.CurBAUD, 115200);
        QCOMPARE(form.FillProfile.Name.ProgramName, QStringLiteral("sErr"));
        QVERIFY(form.cycle.PromptForCard);
        QCOMPARE(form.cycle.CycleState, 0);
        QVERIFY(!form.MngInfoMode);
        for (QWidget *w : form.cardFields())
            QVERIFY(MainWindow::fieldText(w).isEmpty());

        // No reader: the startup warning, buttons off, no reading.
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("ZelvanQZ417--第二代居民身份证验证终端连接失败！\n请检查原因后手动连接！"));
        QCOMPARE(boxes[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(boxes[0].flags, int(MsgBox::IconWarning));
        QCOMPARE(form.SpeedButton1->text(), QStringLiteral("开始读卡"));
        QVERIFY(!form.SpeedButton10->isEnabled());
        QVERIFY(!form.SpeedButton3->isEnabled());
        QVERIFY(!form.SpeedButton7->isEnabled());
        QVERIFY(!form.Timer1->isActive());

        // The database is made with its region table; no settings file is written.
        QVERIFY(QFile::exists(app.filePath(QStringLiteral("zvid.mdb"))));
        QVERIFY(form.database()->regions().size() > 4000);
        QVERIFY(!QFile::exists(app.filePath(QStringLiteral("FillInfo.ini"))));
        // The design pictures are in place.
        QVERIFY(form.Image3->hasPicture());
        QVERIFY(form.Image2->hasPicture());
        QVERIFY(form.Image4->hasPicture());
    }

    // "退出" chosen from the tray menu while the startup message shows: the message loop has
    // not started yet, so the program entry must see that the exit ran.
    void exitDuringTheStartupMessage()
    {
        QTemporaryDir app;
        prepareFolder(app.path());
        bool ran = false;
        bool requestedBefore = true;
        MsgBox::setHandler([&](const QString &t, const QString &c, int f) {
            boxes.append({t, c, f});
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *form = qobject_cast<MainWindow *>(w)) {
                    requestedBefore = form->exitRequested();
                    form->aaa1Click();
                    ran = true;
                }
            }
            return int(MsgBox::IdOk);
        });
        MainWindow form(app.path());
        QVERIFY(ran);
        QVERIFY(!requestedBefore);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(form.exitRequested());
        QVERIFY(!form.trayIcon->isVisible());
        QVERIFY(!form.isVisible());
        QVERIFY(QFile::exists(app.filePath(QStringLiteral("FillInfo.ini")))); // the profile was saved
    }

    void hiddenSelfTestChecksTheSampleNumber()
    {
        QTemporaryDir app;
        prepareFolder(app.path());
        MainWindow form(app.path());
        QVERIFY(!form.Button1->isVisible());
        form.Button1->click();
        QCOMPARE(form.txtCard->text().size(), 18); // the sample number, no "Error"
        QVERIFY(!form.txtCard->text().contains(QStringLiteral("Error")));
    }

    void missingReaderLibraryLeavesTheStationUsable()
    {
        QTemporaryDir app;
        MainWindow form(app.path());
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].text.contains(QStringLiteral("libsdtapi.so")));
        QVERIFY(!form.Timer1->isActive());
        QVERIFY(form.SpeedButton6->isEnabled());
        QVERIFY(!form.SpeedButton7->isEnabled());
    }

    void rareFont_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<bool>("applied");
        QTest::newRow("installed") << QStringLiteral("WenQuanYi Zen Hei") << true;
        QTest::newRow("not installed") << QStringLiteral("方正宋体-人口信息-不存在") << false;
    }
    void rareFont()
    {
        QFETCH(QString, configured);
        QFETCH(bool, applied);
        if (applied && !QFontDatabase::families().contains(configured))
            QSKIP("the font is not installed here");
        QTemporaryDir app;
        prepareFolder(app.path());
        QFile ini(app.filePath(QStringLiteral("FillInfo.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[RarelyFont]\r\nFont=" + configured.toUtf8() + "\r\n");
        ini.close();
        // The settings file is code page 936; the names above are plain enough for both.
        MainWindow form(app.path());
        const QString designName = QStringLiteral("方正宋体-人口信息");
        for (QWidget *w : {static_cast<QWidget *>(form.esName), static_cast<QWidget *>(form.esFolk),
                           static_cast<QWidget *>(form.esAddr), static_cast<QWidget *>(form.esNewAddr)}) {
            if (applied)
                QCOMPARE(w->font().family(), configured);
            else
                QVERIFY(w->font().family() != configured);
        }
        if (!applied)
            QCOMPARE(form.esName->font().family(), designName);
        QCOMPARE(form.esName->font().pixelSize(), 19); // size stays
        QCOMPARE(form.esSex->font().family(), QStringLiteral("宋体"));
    }

    void backgroundAndLogoFromSettings_data()
    {
        QTest::addColumn<bool>("relative");
        QTest::newRow("full path") << false;
        // As the settings dialog takes it: from the application folder, whatever the working folder.
        QTest::newRow("path in the application folder") << true;
    }
    void backgroundAndLogoFromSettings()
    {
        QFETCH(bool, relative);
        QTemporaryDir app;
        prepareFolder(app.path());
        QVERIFY(QDir::currentPath() != QDir(app.path()).canonicalPath());
        QImage red(40, 30, QImage::Format_RGB32);
        red.fill(Qt::red);
        const QString bk = app.filePath(QStringLiteral("mybk.png"));
        QVERIFY(red.save(bk));
        QFile ini(app.filePath(QStringLiteral("FillInfo.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        const QByteArray bkSetting = relative ? QByteArray("mybk.png") : bk.toUtf8();
        ini.write("[BackGround]\r\nbkPic=" + bkSetting + "\r\nLogoPic=" + app.filePath(QStringLiteral("none.bmp")).toUtf8()
                  + "\r\n");
        ini.close();
        MainWindow form(app.path());
        QCOMPARE(form.Image3->picture().size(), QSize(40, 30));
        QVERIFY(form.Image4->hasPicture()); // the design logo stays
        QVERIFY(form.Image4->picture().size() != QSize(40, 30));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
