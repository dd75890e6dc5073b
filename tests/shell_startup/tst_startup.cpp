// Program entry and startup: one instance, an empty application folder, startup settings.
#include "CardDatabase.h"
#include "FillProfile.h"
#include "ImageBox.h"
#include "Cp936.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "SingleInstance.h"

#include <QAction>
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

#include <clocale>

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

// The window's control named `name`; the run stops when it has none.
template <typename T>
T *control(const MainWindow &window, const char *name)
{
    T *w = window.findChild<T *>(QLatin1String(name));
    if (!w)
        qFatal("the main window has no %s named %s", T::staticMetaObject.className(), name);
    return w;
}

QString shownText(const QWidget *field)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(field))
        return line->text();
    if (const auto *memo = qobject_cast<const QPlainTextEdit *>(field))
        return memo->toPlainText();
    return {};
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

    // Another account of the shared data folder puts a link at the lock file's name: the
    // station takes the lock all the same, in a file of its own, and the file the link
    // pointed to stays as it was.
    void linkAtTheLockFileName_data()
    {
        QTest::addColumn<QByteArray>("victimBytes"); // empty: the link points nowhere
        QTest::newRow("to a file") << QByteArray("someone else's file\n");
        QTest::newRow("to a file that reads as a stale lock") << QByteArray("999999\nzvid\nnowhere\n");
        QTest::newRow("to nothing") << QByteArray();
    }

    void linkAtTheLockFileName()
    {
        QFETCH(QByteArray, victimBytes);
        QTemporaryDir shared, elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        if (!victimBytes.isEmpty()) {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(victimBytes);
        }
        const QString lockPath = shared.filePath(QStringLiteral("QZ417"));
        QVERIFY(QFile::link(victim, lockPath));
        {
            SingleInstance first(shared.path());
            QVERIFY(first.acquire());
            QVERIFY(!QFileInfo(lockPath).isSymLink());
            QVERIFY(QFileInfo(lockPath).isFile());
            SingleInstance second(shared.path());
            QVERIFY(!second.acquire());
        }
        if (victimBytes.isEmpty()) {
            QVERIFY(!QFileInfo::exists(victim));
        } else {
            QFile f(victim);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), victimBytes);
        }
        // Released with its holder.
        SingleInstance next(shared.path());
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
        MainWindow window(app.path());

        QCOMPARE(window.windowTitle(), QStringLiteral("Zelvan第二代居民身份证验证软件"));
        QVERIFY(window.trayIcon());
        QCOMPARE(window.trayIcon()->toolTip(), window.windowTitle());
        QCOMPARE(window.rareFontName(), QStringLiteral("宋体"));
        QVERIFY(window.cycle().saveRawData());
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{9}$")).match(window.cycle().photoFileBase()).hasMatch());
        const FillComponent &profile = window.fillProfile();
        QVERIFY(profile.AutoPushDatabase);
        QVERIFY(!profile.AutoFill);
        QCOMPARE(profile.nAutoHideTime, 5);
        QCOMPARE(profile.nAutoClearTime, 15);
        QCOMPARE(profile.MaxRecord, 10000);
        QCOMPARE(profile.CurBAUD, 115200);
        QCOMPARE(profile.Name.ProgramName, QStringLiteral("sErr"));
        QVERIFY(window.cycle().state().PromptForCard);
        QCOMPARE(window.cycle().state().CycleState, 0);
        QVERIFY(!window.cycle().managementMode());
        for (QWidget *w : window.cardFields()) {
            QVERIFY(qobject_cast<QLineEdit *>(w) || qobject_cast<QPlainTextEdit *>(w));
            QVERIFY(shownText(w).isEmpty());
        }

        // No reader: the startup warning, buttons off, no reading. The search waits only briefly
        // for the reader; on a busy machine its result, and the warning, come a moment later.
        QTRY_COMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("ZelvanQZ417--第二代居民身份证验证终端连接失败！\n请检查原因后手动连接！"));
        QCOMPARE(boxes[0].caption, QStringLiteral("警告信息"));
        QCOMPARE(boxes[0].flags, int(MsgBox::IconWarning));
        QCOMPARE(control<QToolButton>(window, "startStopButton")->text(), QStringLiteral("开始读卡"));
        QVERIFY(!control<QToolButton>(window, "settingsButton")->isEnabled());
        QVERIFY(!control<QToolButton>(window, "targetsButton")->isEnabled());
        QVERIFY(!control<QToolButton>(window, "fillButton")->isEnabled());
        QVERIFY(!window.cycle().timer().isActive());

        // The database is made with its region table; no settings file is written.
        QVERIFY(QFile::exists(app.filePath(QStringLiteral("zvid.mdb"))));
        QVERIFY(window.database()->regions().size() > 4000);
        QVERIFY(!QFile::exists(app.filePath(QStringLiteral("FillInfo.ini"))));
        // The design pictures are in place.
        QVERIFY(control<ImageBox>(window, "background")->hasPicture());
        QVERIFY(control<ImageBox>(window, "cardFace")->hasPicture());
        QVERIFY(control<ImageBox>(window, "logoView")->hasPicture());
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
                if (auto *station = qobject_cast<MainWindow *>(w)) {
                    requestedBefore = station->exitRequested();
                    station->findChild<QAction *>(QStringLiteral("exitAction"))->trigger();
                    // The message box's own loop delivers the menu's command.
                    QCoreApplication::processEvents();
                    ran = true;
                }
            }
            return int(MsgBox::IdOk);
        });
        MainWindow window(app.path());
        QTRY_VERIFY(ran); // at once, unless the search outlasted its brief wait
        QVERIFY(!requestedBefore);
        QCOMPARE(boxes.size(), 1);
        QVERIFY(window.exitRequested());
        QVERIFY(!window.trayIcon()->isVisible());
        QVERIFY(!window.isVisible());
        QVERIFY(QFile::exists(app.filePath(QStringLiteral("FillInfo.ini")))); // the profile was saved
    }

    void hiddenSelfTestChecksTheSampleNumber()
    {
        QTemporaryDir app;
        prepareFolder(app.path());
        MainWindow window(app.path());
        QPushButton *selfTest = control<QPushButton>(window, "selfTestButton");
        QLabel *status = control<QLabel>(window, "statusLine");
        QVERIFY(!selfTest->isVisible());
        selfTest->click();
        QCOMPARE(status->text().size(), 18); // the sample number, no "Error"
        QVERIFY(!status->text().contains(QStringLiteral("Error")));
    }

    void missingReaderLibraryLeavesTheStationUsable()
    {
        QTemporaryDir app;
        MainWindow window(app.path());
        QCOMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].text.contains(QStringLiteral("libsdtapi.so")));
        QVERIFY(!window.cycle().timer().isActive());
        QVERIFY(control<QToolButton>(window, "recordsButton")->isEnabled());
        QVERIFY(!control<QToolButton>(window, "fillButton")->isEnabled());
    }

    // The locale the environment names is on this machine (the Chinese desktop's run names
    // zh_CN.UTF-8; without it the C library falls back to "C" and that run proves nothing).
    void localeInEffect()
    {
        const char *name = std::setlocale(LC_ALL, "");
        QVERIFY2(name != nullptr, "the locale this test runs under is not installed (locale -a)");
        QVERIFY2(QByteArray(name) != "C", name);
    }

    void rareFont_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<bool>("applied");
        // Font names differ with the desktop's language: both names of one font count.
        QTest::newRow("installed, English name") << QStringLiteral("WenQuanYi Zen Hei") << true;
        QTest::newRow("installed, Chinese name") << QStringLiteral("文泉驿正黑") << true;
        QTest::newRow("not installed") << QStringLiteral("方正宋体-人口信息-不存在") << false;
    }
    void rareFont()
    {
        QFETCH(QString, configured);
        QFETCH(bool, applied);
        const QStringList families = QFontDatabase::families();
        if (applied && !families.contains(QStringLiteral("WenQuanYi Zen Hei")) && !families.contains(QStringLiteral("文泉驿正黑")))
            QSKIP("the font is not installed here");
        QTemporaryDir app;
        prepareFolder(app.path());
        QFile ini(app.filePath(QStringLiteral("FillInfo.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[RarelyFont]\r\nFont=" + Cp936::encode(configured) + "\r\n"); // the file's code page
        ini.close();
        MainWindow window(app.path());
        const QString designName = QStringLiteral("方正宋体-人口信息");
        QWidget *name = control<QLineEdit>(window, "nameField");
        for (QWidget *w : {name, static_cast<QWidget *>(control<QLineEdit>(window, "nationField")),
                           static_cast<QWidget *>(control<QPlainTextEdit>(window, "addressField")),
                           static_cast<QWidget *>(control<QPlainTextEdit>(window, "newAddressField"))}) {
            if (applied)
                QCOMPARE(w->font().family(), configured);
            else
                QVERIFY(w->font().family() != configured);
        }
        if (!applied)
            QCOMPARE(name->font().family(), designName);
        QCOMPARE(name->font().pixelSize(), 19); // size stays
        QCOMPARE(control<QLineEdit>(window, "sexField")->font().family(), QStringLiteral("宋体"));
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
        MainWindow window(app.path());
        QCOMPARE(control<ImageBox>(window, "background")->picture().size(), QSize(40, 30));
        const ImageBox *logo = control<ImageBox>(window, "logoView");
        QVERIFY(logo->hasPicture()); // the design logo stays
        QVERIFY(logo->picture().size() != QSize(40, 30));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
