/*
 * Tests Settings, the typed accessors over FillInfo.ini in a given folder. read builds a Settings
 * on a temporary folder that holds the row's file, or no file, and fetches one value through
 * readSetting. It then compares that value with the default or parsed value and checks that
 * reading created no file. writeThenRead and writeWebBridge call setters in sequence and check the
 * values read back as well as the exact bytes of the resulting file. targetSections checks the
 * section name for each target number.
 */
#include "Settings.h"

#include "Cp936.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>

namespace {

// Every accessor by a short name, so that one table covers them all.
QVariant readSetting(const Settings &s, const QString &name)
{
    // The map is built once; its keys are the names used in the rows, and a trailing number is the
    // index passed to that accessor.
    static const std::map<QString, std::function<QVariant(const Settings &)>> readers = {
        {"programName", [](const Settings &s) { return QVariant(s.programName()); }},
        {"autoFill", [](const Settings &s) { return QVariant(s.autoFill()); }},
        {"autoPushDatabase", [](const Settings &s) { return QVariant(s.autoPushDatabase()); }},
        {"targetProgramName10", [](const Settings &s) { return QVariant(s.targetProgramName(10)); }},
        {"targetClassName1", [](const Settings &s) { return QVariant(s.targetClassName(1)); }},
        {"targetCName13", [](const Settings &s) { return QVariant(s.targetCName(13)); }},
        {"targetCanFill6", [](const Settings &s) { return QVariant(s.targetCanFill(6)); }},
        {"targetX11", [](const Settings &s) { return QVariant(s.targetX(11)); }},
        {"targetY12", [](const Settings &s) { return QVariant(s.targetY(12)); }},
        {"readNewAddr", [](const Settings &s) { return QVariant(s.readNewAddr()); }},
        {"autoHide", [](const Settings &s) { return QVariant(s.autoHide()); }},
        {"autoHideTime", [](const Settings &s) { return QVariant(s.autoHideTime()); }},
        {"autoClear", [](const Settings &s) { return QVariant(s.autoClear()); }},
        {"autoClearTime", [](const Settings &s) { return QVariant(s.autoClearTime()); }},
        {"curBaud", [](const Settings &s) { return QVariant(s.curBaud()); }},
        {"saveRawData", [](const Settings &s) { return QVariant(s.saveRawData()); }},
        {"maxRecord", [](const Settings &s) { return QVariant(s.maxRecord()); }},
        {"bkPic", [](const Settings &s) { return QVariant(s.bkPic()); }},
        {"logoPic", [](const Settings &s) { return QVariant(s.logoPic()); }},
        {"rareFont", [](const Settings &s) { return QVariant(s.rareFont()); }},
        {"reportMenu", [](const Settings &s) { return QVariant(s.reportMenu()); }},
        {"backupCount", [](const Settings &s) { return QVariant(s.backupCount()); }},
        {"backupDate2", [](const Settings &s) { return QVariant(s.backupDate(2)); }},
        {"backupMdb2", [](const Settings &s) { return QVariant(s.backupMdb(2)); }},
        {"webBridgeEnabled", [](const Settings &s) { return QVariant(s.webBridgeEnabled()); }},
        {"webBridgePort", [](const Settings &s) { return QVariant(s.webBridgePort()); }},
        {"webBridgeOrigins", [](const Settings &s) { return QVariant(s.webBridgeOrigins()); }},
        {"databaseKind", [](const Settings &s) { return QVariant(int(s.databaseKind())); }},
        {"databaseService", [](const Settings &s) { return QVariant(s.databaseService()); }},
        {"databaseHost", [](const Settings &s) { return QVariant(s.databaseHost()); }},
        {"databasePort", [](const Settings &s) { return QVariant(s.databasePort()); }},
        {"databaseName", [](const Settings &s) { return QVariant(s.databaseName()); }},
        {"databaseUser", [](const Settings &s) { return QVariant(s.databaseUser()); }},
        {"databaseSslMode", [](const Settings &s) { return QVariant(s.databaseSslMode()); }},
        {"webBridgeForgetAfter", [](const Settings &s) { return QVariant(s.webBridgeForgetAfter()); }},
        {"station", [](const Settings &s) { return QVariant(s.station()); }},
    };
    // std::map::at throws std::out_of_range for a name missing from the table, so a misspelled row
    // cannot fall back to some other value.
    return readers.at(name)(s);
}

} // namespace

class TestSettings : public QObject {
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QVariant>("expected");

        // An empty folder: the values the station starts with.
        const QByteArray none;
        // The default program name is a single space, not an empty string.
        QTest::newRow("default ProgramName") << none << "programName" << QVariant(QStringLiteral(" "));
        QTest::newRow("default AutoFill") << none << "autoFill" << QVariant(false);
        QTest::newRow("default AutoPushDatabase") << none << "autoPushDatabase" << QVariant(true);
        // The three target string accessors default to "sErr".
        QTest::newRow("default target ProgramName") << none << "targetProgramName10" << QVariant(QStringLiteral("sErr"));
        QTest::newRow("default target ClassName") << none << "targetClassName1" << QVariant(QStringLiteral("sErr"));
        QTest::newRow("default target cName") << none << "targetCName13" << QVariant(QStringLiteral("sErr"));
        QTest::newRow("default target CanFill") << none << "targetCanFill6" << QVariant(false);
        QTest::newRow("default target X") << none << "targetX11" << QVariant(0);
        QTest::newRow("default target Y") << none << "targetY12" << QVariant(0);
        QTest::newRow("default bReadNewAddr") << none << "readNewAddr" << QVariant(false);
        QTest::newRow("default bAutoHide") << none << "autoHide" << QVariant(false);
        QTest::newRow("default nAutoHideTime") << none << "autoHideTime" << QVariant(5);
        QTest::newRow("default bAutoClear") << none << "autoClear" << QVariant(false);
        QTest::newRow("default nAutoClearTime") << none << "autoClearTime" << QVariant(15);
        QTest::newRow("default CurBAUD") << none << "curBaud" << QVariant(115200);
        QTest::newRow("default bSaveSrv") << none << "saveRawData" << QVariant(true);
        QTest::newRow("default MaxRecord") << none << "maxRecord" << QVariant(10000);
        QTest::newRow("default bkPic") << none << "bkPic" << QVariant(QString());
        QTest::newRow("default LogoPic") << none << "logoPic" << QVariant(QString());
        QTest::newRow("default Font") << none << "rareFont" << QVariant(QStringLiteral("宋体"));
        QTest::newRow("default menu") << none << "reportMenu" << QVariant(QStringLiteral("N5"));
        QTest::newRow("default Num") << none << "backupCount" << QVariant(0);
        QTest::newRow("default date2") << none << "backupDate2" << QVariant(QString());
        QTest::newRow("default mdb2") << none << "backupMdb2" << QVariant(QString());
        QTest::newRow("default web Enabled") << none << "webBridgeEnabled" << QVariant(false);
        QTest::newRow("default web Port") << none << "webBridgePort" << QVariant(24417);
        QTest::newRow("default web Origins") << none << "webBridgeOrigins" << QVariant(QString());
        // The enum is stored as an int on both sides so that QVariant compares values of the same
        // type.
        QTest::newRow("default database Kind") << none << "databaseKind" << QVariant(int(Settings::DatabaseKind::SQLite));
        QTest::newRow("default database Service") << none << "databaseService" << QVariant(QString());
        QTest::newRow("default database Host") << none << "databaseHost" << QVariant(QString());
        QTest::newRow("default database Port") << none << "databasePort" << QVariant(5432);
        QTest::newRow("default database DBName") << none << "databaseName" << QVariant(QString());
        QTest::newRow("default database User") << none << "databaseUser" << QVariant(QString());
        // Without a file, the station defaults to this machine's host name.
        QTest::newRow("default Station") << none << "station" << QVariant(QSysInfo::machineHostName());

        // Hand-written values reach the right accessor.
        QTest::newRow("AutoFill") << QByteArray("[program]\nautofill=1\n") << "autoFill" << QVariant(true);
        QTest::newRow("NewAddr target and switch")
            << QByteArray("[NewAddr]\nProgramName=Form\nbReadNewAddr=1\n") << "targetProgramName10"
            << QVariant(QStringLiteral("Form"));
        QTest::newRow("bReadNewAddr") << QByteArray("[NewAddr]\nbReadNewAddr=1\n") << "readNewAddr" << QVariant(true);
        QTest::newRow("CardIIN X") << QByteArray("[CardIIN]\nX=-30\n") << "targetX11" << QVariant(-30);
        QTest::newRow("CardSN Y") << QByteArray("[CardSN]\nY=0x10\n") << "targetY12" << QVariant(16);
        // For nAutoHideTime a zero is kept as written, unlike the ports and ForgetAfter below,
        // where zero falls back to the default.
        QTest::newRow("nAutoHideTime 0 stays") << QByteArray("[AutoHide]\nnAutoHideTime=0\n") << "autoHideTime" << QVariant(0);
        QTest::newRow("bSaveSrv off") << QByteArray("[COMM]\nbSaveSrv=0\n") << "saveRawData" << QVariant(false);
        QTest::newRow("CurBAUD") << QByteArray("[COMM]\nCurBAUD=9600\n") << "curBaud" << QVariant(9600);
        // Text that is not an integer leaves MaxRecord at its default of 10000.
        QTest::newRow("MaxRecord letters") << QByteArray("[DateBase]\nMaxRecord=abc\n") << "maxRecord" << QVariant(10000);
        QTest::newRow("LogoPic") << QByteArray("[BackGround]\nLogoPic=/a/logo.bmp\n") << "logoPic"
                                 << QVariant(QStringLiteral("/a/logo.bmp"));
        QTest::newRow("Font") << QByteArray("[RarelyFont]\nFont=") + Cp936::encode(QStringLiteral("华文细黑")) << "rareFont"
                              << QVariant(QStringLiteral("华文细黑"));
        QTest::newRow("menu") << QByteArray("[repot]\nmenu=N11\n") << "reportMenu" << QVariant(QStringLiteral("N11"));
        QTest::newRow("mdb2") << QByteArray("[BackupMdb]\nNum=2\nmdb1=/A.MDB\nmdb2=/B.MDB\n") << "backupMdb2"
                              << QVariant(QStringLiteral("/B.MDB"));
        QTest::newRow("date2") << QByteArray("[BackupMdb]\ndate2=2024-01-02 03:04:05\n") << "backupDate2"
                               << QVariant(QStringLiteral("2024-01-02 03:04:05"));
        QTest::newRow("web Enabled") << QByteArray("[webbridge]\nenabled=1\n") << "webBridgeEnabled" << QVariant(true);
        QTest::newRow("web Port") << QByteArray("[WebBridge]\nPort=8123\n") << "webBridgePort" << QVariant(8123);
        // A port of 0, a port of 65536 and a port given as letters all give the default 24417.
        QTest::newRow("web Port 0") << QByteArray("[WebBridge]\nPort=0\n") << "webBridgePort" << QVariant(24417);
        QTest::newRow("web Port too big") << QByteArray("[WebBridge]\nPort=65536\n") << "webBridgePort" << QVariant(24417);
        QTest::newRow("web Port letters") << QByteArray("[WebBridge]\nPort=web\n") << "webBridgePort" << QVariant(24417);
        QTest::newRow("default ForgetAfter") << none << "webBridgeForgetAfter" << QVariant(60);
        QTest::newRow("ForgetAfter") << QByteArray("[WebBridge]\nForgetAfter=5\n") << "webBridgeForgetAfter" << QVariant(5);
        // A ForgetAfter of 0 falls back to 60.
        QTest::newRow("ForgetAfter 0") << QByteArray("[WebBridge]\nForgetAfter=0\n") << "webBridgeForgetAfter" << QVariant(60);
        QTest::newRow("default SslMode") << none << "databaseSslMode" << QVariant(QString());
        // The surrounding spaces disappear because values are trimmed when read.
        QTest::newRow("SslMode") << QByteArray("[Database]\nSslMode= verify-full \n") << "databaseSslMode"
                                 << QVariant(QStringLiteral("verify-full"));
        QTest::newRow("web Origins") << QByteArray("[WebBridge]\nOrigins=http://127.0.0.1:8000 https://desk.example\n")
                                     << "webBridgeOrigins"
                                     << QVariant(QStringLiteral("http://127.0.0.1:8000 https://desk.example"));
        const auto pg = QVariant(int(Settings::DatabaseKind::PostgreSQL));
        const auto lite = QVariant(int(Settings::DatabaseKind::SQLite));
        QTest::newRow("Kind postgresql") << QByteArray("[Database]\nKind=postgresql\n") << "databaseKind" << pg;
        // The database kind matches without regard to case, after trimming.
        QTest::newRow("Kind any case") << QByteArray("[database]\nkind= PostgreSQL \n") << "databaseKind" << pg;
        QTest::newRow("Kind sqlite") << QByteArray("[Database]\nKind=sqlite\n") << "databaseKind" << lite;
        // An unknown kind gives SQLite, the same as the default.
        QTest::newRow("Kind unknown") << QByteArray("[Database]\nKind=oracle\n") << "databaseKind" << lite;
        QTest::newRow("Service") << QByteArray("[Database]\nService=zvid\n") << "databaseService"
                                 << QVariant(QStringLiteral("zvid"));
        QTest::newRow("Host") << QByteArray("[Database]\nHost=records.example\n") << "databaseHost"
                              << QVariant(QStringLiteral("records.example"));
        QTest::newRow("Port") << QByteArray("[Database]\nPort=6543\n") << "databasePort" << QVariant(6543);
        // A database port of 0 or letters falls back to 5432.
        QTest::newRow("Port 0") << QByteArray("[Database]\nPort=0\n") << "databasePort" << QVariant(5432);
        QTest::newRow("Port letters") << QByteArray("[Database]\nPort=pg\n") << "databasePort" << QVariant(5432);
        QTest::newRow("DBName") << QByteArray("[Database]\nDBName=cards\n") << "databaseName"
                                << QVariant(QStringLiteral("cards"));
        QTest::newRow("User") << QByteArray("[Database]\nUser=desk1\n") << "databaseUser"
                              << QVariant(QStringLiteral("desk1"));
        QTest::newRow("Station") << QByteArray("[Database]\nStation=") + Cp936::encode(QStringLiteral("东门")) << "station"
                                 << QVariant(QStringLiteral("东门"));
        // An empty Station gives the host name, just as a missing one does.
        QTest::newRow("Station empty") << QByteArray("[Database]\nStation=\n") << "station"
                                       << QVariant(QSysInfo::machineHostName());
    }

    void read()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QVariant, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // An empty content column means no file at all, not an empty file.
        if (!content.isEmpty()) {
            QFile f(dir.filePath(QStringLiteral("FillInfo.ini")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const Settings s(dir.path());
        QCOMPARE(readSetting(s, name), expected);
        // Building Settings and reading from it create no file when none existed.
        QCOMPARE(QFile::exists(s.filePath()), !content.isEmpty());
    }

    // Each setter writes the key its reader reads, and only that key.
    void writeThenRead()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Settings s(dir.path());
        s.setSaveRawData(false);
        s.setBkPic(QStringLiteral("/图片/bk.jpg"));
        // Setting an empty logo path writes "LogoPic=" with an empty value; the key is not
        // removed.
        s.setLogoPic(QString());
        s.setReportMenu(QStringLiteral("N6"));
        s.setBackupCount(3);
        s.setBackupDate(3, QStringLiteral("2024-05-06 07:08:09"));
        s.setBackupMdb(3, QStringLiteral("/TMP/ZVID3.MDB"));
        s.setTargetCanFill(13, true);
        s.setMaxRecord(77);
        QVERIFY(!s.saveRawData());
        QCOMPARE(s.bkPic(), QStringLiteral("/图片/bk.jpg"));
        QCOMPARE(s.logoPic(), QString());
        QCOMPARE(s.reportMenu(), QStringLiteral("N6"));
        QCOMPARE(s.backupCount(), 3);
        QCOMPARE(s.backupDate(3), QStringLiteral("2024-05-06 07:08:09"));
        QCOMPARE(s.backupMdb(3), QStringLiteral("/TMP/ZVID3.MDB"));
        QVERIFY(s.targetCanFill(13));
        // Only target 13 was changed; target 12 keeps the default false.
        QVERIFY(!s.targetCanFill(12));
        QCOMPARE(s.maxRecord(), 77);

        QFile f(s.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Sections appear in the order of their first write and keys in call order; setBackupCount
        // writes Num, indexed setters write date3 and mdb3, and target 13 writes into [CardDN].
        QCOMPARE(f.readAll(), QByteArray("[COMM]\nbSaveSrv=0\n[BackGround]\nbkPic=")
                                  + Cp936::encode(QStringLiteral("/图片/bk.jpg"))
                                  + "\nLogoPic=\n[repot]\nmenu=N6\n[BackupMdb]\nNum=3\n"
                                    "date3=2024-05-06 07:08:09\nmdb3=/TMP/ZVID3.MDB\n"
                                    "[CardDN]\nCanFill=1\n[DateBase]\nMaxRecord=77\n");
    }

    // The web service's keys sit in their own section.
    void writeWebBridge()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        Settings s(dir.path());
        s.setWebBridgeEnabled(true);
        s.setWebBridgePort(9001);
        s.setWebBridgeOrigins(QStringLiteral("http://localhost:8080"));
        // Each setter's value reads back through its matching reader before the file bytes are
        // checked.
        QVERIFY(s.webBridgeEnabled());
        QCOMPARE(s.webBridgePort(), 9001);
        QCOMPARE(s.webBridgeOrigins(), QStringLiteral("http://localhost:8080"));
        QFile f(s.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The file holds the single [WebBridge] section, with the boolean written as 1 and the
        // port in decimal.
        QCOMPARE(f.readAll(), QByteArray("[WebBridge]\nEnabled=1\nPort=9001\nOrigins=http://localhost:8080\n"));
    }

    void targetSections()
    {
        const QStringList expected = {"Name", "Sex", "Folk", "Birth", "Addr", "ID", "Issue",
                                      "Begin", "End", "NewAddr", "CardIIN", "CardSN", "CardDN"};
        // Targets 1 to 13 map in order onto the names in expected.
        for (int m = 1; m <= 13; ++m)
            QCOMPARE(Settings::targetSection(m), expected[m - 1]);
        // Numbers outside 1 to 13 give an empty string.
        QCOMPARE(Settings::targetSection(0), QString());
        QCOMPARE(Settings::targetSection(14), QString());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
