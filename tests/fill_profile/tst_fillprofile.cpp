#include "FillProfile.h"

#include "../settings/FileSizeLimit.h"
#include "Cp936.h"
#include "IniFile.h"
#include "Settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString iniPath(const QTemporaryDir &dir) { return dir.filePath(QStringLiteral("FillInfo.ini")); }

void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray readRaw(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const QString kProgramName = QStringLiteral("业务受理系统");

// A profile in which every field differs from its default and from the zeroed state.
FillComponent sampleProfile()
{
    FillComponent p;
    p.AutoFill = true;
    p.AutoPushDatabase = false;
    p.ProgramName = kProgramName;
    for (int m = 1; m <= FillComponent::TargetCount; ++m) {
        FillComponentInfo &t = p.target(m);
        t.ProgramName = QStringLiteral("业务系统 %1").arg(m);
        t.ClassName = QStringLiteral("text");
        t.cName = QStringLiteral("OK");
        t.CanFill = m % 2 == 1;
        t.X = m * 10 - 40;
        t.Y = -m;
    }
    p.Addr.ProgramName = QString(); // refused target
    p.bAutoHide = true;
    p.nAutoHideTime = 0;
    p.bAutoClear = true;
    p.nAutoClearTime = 7;
    p.bReadNewAddr = true;
    p.CurBAUD = 9600;
    p.MaxRecord = -3;
    return p;
}

// Section names in the order they appear in the file.
QStringList sectionOrder(const QByteArray &content)
{
    QStringList out;
    const QRegularExpression header(QStringLiteral("^\\[(.*)\\]$"), QRegularExpression::MultilineOption);
    for (auto it = header.globalMatch(QString::fromLatin1(content)); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

} // namespace

class TestFillProfile : public QObject {
    Q_OBJECT

private slots:
    // An empty folder: nothing to fill, storing on.
    void emptyFolder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FillComponent p;
        QVERIFY(LoadFillProfile(dir.path(), p));

        QCOMPARE(p.AutoFill, false);
        QCOMPARE(p.AutoPushDatabase, true);
        QCOMPARE(p.ProgramName, QStringLiteral(" "));
        for (int m = 1; m <= FillComponent::TargetCount; ++m) {
            const FillComponentInfo &t = p.target(m);
            QCOMPARE(t.ProgramName, QStringLiteral("sErr"));
            QCOMPARE(t.ClassName, QStringLiteral("sErr"));
            QCOMPARE(t.cName, QStringLiteral("sErr"));
            QCOMPARE(t.CanFill, false);
            QCOMPARE(t.X, 0);
            QCOMPARE(t.Y, 0);
        }
        QCOMPARE(p.bAutoHide, false);
        QCOMPARE(p.nAutoHideTime, 5);
        QCOMPARE(p.bAutoClear, false);
        QCOMPARE(p.nAutoClearTime, 15);
        QCOMPARE(p.bReadNewAddr, false);
        QCOMPARE(p.CurBAUD, 115200);
        QCOMPARE(p.MaxRecord, 10000);
        // Without a settings file the load writes nothing back and creates no file.
        QVERIFY(!QFile::exists(iniPath(dir)));
    }

    void clearDelayCorrection_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("loaded");
        QTest::addColumn<int>("hideLoaded");

        QTest::newRow("zero") << QByteArray("nAutoClearTime=0") << 15 << 5;
        QTest::newRow("negative") << QByteArray("nAutoClearTime=-4") << 15 << 5;
        QTest::newRow("one") << QByteArray("nAutoClearTime=1") << 1 << 5;
        QTest::newRow("hex") << QByteArray("nAutoClearTime=0x20") << 32 << 5;
        QTest::newRow("letters") << QByteArray("nAutoClearTime=soon") << 15 << 5;
        QTest::newRow("hide zero is kept") << QByteArray("nAutoClearTime=9\n[AutoHide]\nnAutoHideTime=0") << 9 << 0;
    }

    void clearDelayCorrection()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, loaded);
        QFETCH(int, hideLoaded);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeRaw(iniPath(dir), "[AutoClear]\nbAutoClear=1\n" + stored + "\n");

        const FillComponent p = LoadFillProfile(dir.path());
        QCOMPARE(p.nAutoClearTime, loaded);
        QCOMPARE(p.nAutoHideTime, hideLoaded);
        QCOMPARE(p.bAutoClear, true);
        // The value in force is in the file now.
        QCOMPARE(IniFile(iniPath(dir)).readString(QStringLiteral("AutoClear"), QStringLiteral("nAutoClearTime"), {}),
                 QString::number(loaded));
    }

    void roundTrip_data()
    {
        QTest::addColumn<int>("clearTime");
        QTest::addColumn<int>("clearLoaded");
        QTest::newRow("kept") << 7 << 7;
        QTest::newRow("zero becomes 15") << 0 << 15;
        QTest::newRow("negative becomes 15") << -1 << 15;
    }

    void roundTrip()
    {
        QFETCH(int, clearTime);
        QFETCH(int, clearLoaded);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FillComponent saved = sampleProfile();
        saved.nAutoClearTime = clearTime;
        QVERIFY(SaveFillProfile(dir.path(), saved));

        FillComponent loaded;
        loaded.CurBAUD = 1; // every field is overwritten
        QVERIFY(LoadFillProfile(dir.path(), loaded));
        FillComponent expected = saved;
        expected.nAutoClearTime = clearLoaded;
        QCOMPARE(loaded, expected);
    }

    // A new file shows the save order: sections, and the keys within "Program" and "NewAddr".
    void saveOrder()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(SaveFillProfile(dir.path(), sampleProfile()));
        const QByteArray content = readRaw(iniPath(dir));
        QCOMPARE(sectionOrder(content),
                 QStringList({"Program", "Name", "Sex", "Folk", "Birth", "Addr", "ID", "Issue", "Begin", "End",
                              "NewAddr", "CardIIN", "CardSN", "CardDN", "AutoHide", "AutoClear", "COMM",
                              "DateBase"}));
        QVERIFY(content.startsWith("[Program]\nProgramName=" + Cp936::encode(kProgramName)
                                   + "\nAutoFill=1\nAutoPushDatabase=0\n[Name]\n"
                                   "ProgramName=" + Cp936::encode(QStringLiteral("业务系统 1")) +
                                   "\nClassName=text\ncName=OK\nCanFill=1\nX=-30\nY=-1\n"));
        QVERIFY(content.contains("[NewAddr]\nProgramName=" + Cp936::encode(QStringLiteral("业务系统 10")) +
                                 "\nClassName=text\ncName=OK\nCanFill=0\nX=60\nY=-10\nbReadNewAddr=1\n"));
        QVERIFY(content.endsWith("[AutoHide]\nbAutoHide=1\nnAutoHideTime=0\n[AutoClear]\nbAutoClear=1\n"
                                 "nAutoClearTime=7\n[COMM]\nCurBAUD=9600\n[DateBase]\nMaxRecord=-3\n"));
    }

    // The English name's target has a section of its own once it was captured; a station
    // that never captured it keeps its file without one.
    void englishNameTarget_data()
    {
        QTest::addColumn<bool>("captured");
        QTest::newRow("captured") << true;
        QTest::newRow("never captured") << false;
    }
    void englishNameTarget()
    {
        QFETCH(bool, captured);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        FillComponent saved = sampleProfile();
        if (captured)
            saved.EnglishName = {QStringLiteral("业务系统 14"), QStringLiteral("text"), QStringLiteral("OK"), true, 12, -4};
        QVERIFY(SaveFillProfile(dir.path(), saved));
        QCOMPARE(readRaw(iniPath(dir)).contains("[EnglishName]"), captured);
        FillComponent loaded;
        QVERIFY(LoadFillProfile(dir.path(), loaded));
        QCOMPARE(loaded.EnglishName, saved.EnglishName);

        // Turned off again, the section keeps the change.
        if (captured) {
            saved.EnglishName.CanFill = false;
            QVERIFY(SaveFillProfile(dir.path(), saved));
            QVERIFY(LoadFillProfile(dir.path(), loaded));
            QVERIFY(!loaded.EnglishName.CanFill);
        }
    }

    void handEdited_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("marker");
        QTest::addColumn<QString>("programName");
        QTest::addColumn<bool>("canFill");

        QTest::newRow("only CanFill set") << QByteArray("[Folk]\nCanFill=1\n") << 3 << "sErr" << true;
        QTest::newRow("CanFill 2") << QByteArray("[folk]\ncanfill=2\n") << 3 << "sErr" << true;
        QTest::newRow("CanFill word") << QByteArray("[Folk]\nCanFill=yes\n") << 3 << "sErr" << false;
        QTest::newRow("empty caption") << QByteArray("[End]\nProgramName=\nCanFill=1\n") << 9 << "" << true;
    }

    void handEdited()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, marker);
        QFETCH(QString, programName);
        QFETCH(bool, canFill);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeRaw(iniPath(dir), content);

        const FillComponent p = LoadFillProfile(dir.path());
        QCOMPARE(p.target(marker).ProgramName, programName);
        QCOMPARE(p.target(marker).CanFill, canFill);
        // The next save writes the flag in its own form.
        QVERIFY(SaveFillProfile(dir.path(), p));
        QCOMPARE(IniFile(iniPath(dir)).readString(Settings::targetSection(marker), QStringLiteral("CanFill"), {}),
                 canFill ? QStringLiteral("1") : QStringLiteral("0"));
    }

    void otherValues()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        writeRaw(iniPath(dir), "[DateBase]\nMaxRecord=many\n[COMM]\nCurBAUD=0x2580\n");
        const FillComponent p = LoadFillProfile(dir.path());
        QCOMPARE(p.MaxRecord, 10000);
        QCOMPARE(p.CurBAUD, 9600);
    }

    // Target 10 and the newest-address switch share one section.
    void removingNewAddrResetsBoth()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(SaveFillProfile(dir.path(), sampleProfile()));
        QByteArray content = readRaw(iniPath(dir));
        const qsizetype from = content.indexOf("[NewAddr]");
        const qsizetype to = content.indexOf("[CardIIN]");
        QVERIFY(from > 0 && to > from);
        content.remove(from, to - from);
        writeRaw(iniPath(dir), content);

        const FillComponent p = LoadFillProfile(dir.path());
        QCOMPARE(p.NewAddr, (FillComponentInfo{"sErr", "sErr", "sErr", false, 0, 0}));
        QCOMPARE(p.bReadNewAddr, false);
        QCOMPARE(p.End, sampleProfile().End);
    }

    // The save leaves keys outside the profile, comments and unknown keys alone.
    void saveKeepsOtherKeys()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray outside = "[COMM]\nbSaveSrv=0\n; note\n[BackGround]\nbkPic=/x.jpg\n"
                                   "[RarelyFont]\nFont=Extra\n[repot]\nmenu=N6\n[BackupMdb]\nNum=1\n"
                                   "[Program]\nMine=1\n";
        writeRaw(iniPath(dir), outside);
        QVERIFY(SaveFillProfile(dir.path(), sampleProfile()));
        const QByteArray content = readRaw(iniPath(dir));
        QVERIFY(content.startsWith("[COMM]\nbSaveSrv=0\n; note\nCurBAUD=9600\n[BackGround]\nbkPic=/x.jpg\n"
                                   "[RarelyFont]\nFont=Extra\n[repot]\nmenu=N6\n[BackupMdb]\nNum=1\n"
                                   "[Program]\nMine=1\nProgramName=" + Cp936::encode(kProgramName) + "\n"));
        QCOMPARE(LoadFillProfile(dir.path()), sampleProfile());
    }

    void refusedSave()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("FillInfo.ini")));
        try {
            SaveFillProfile(dir.path(), sampleProfile());
            QFAIL("the save was not refused");
        } catch (const IniWriteError &e) {
            QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + iniPath(dir));
        }
    }

    // A write refused part way: the save stops at that key, the file stays whole and
    // holds exactly the keys before it.
    void saveStopsAtRefusedKey()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const FillComponent p = sampleProfile();
        // Room for the first few keys only.
        {
            FileSizeLimit limit(200);
            QVERIFY(limit.ok());
            QVERIFY_THROWS_EXCEPTION(IniWriteError, SaveFillProfile(dir.path(), p));
        }
        const QByteArray content = readRaw(iniPath(dir));
        QVERIFY(!content.isEmpty());
        QVERIFY(content.size() <= 200);
        QVERIFY(content.endsWith('\n'));
        QVERIFY(content.startsWith("[Program]\nProgramName=" + Cp936::encode(kProgramName)
                                   + "\nAutoFill=1\nAutoPushDatabase=0\n[Name]\n"));
        QVERIFY(!content.contains("DateBase"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("FillInfo.ini")});
    }

    // A refused write-back of the clear delay is reported, but only after the keys that
    // follow it (baud rate, newest address, record count) are read: a half-loaded profile
    // would warn at every store (record count 0).
    void loadReportsRefusedWriteBackAfterReadingEverything()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QByteArray content = "[Program]\nAutoFill=1\n[AutoClear]\nnAutoClearTime=0\n"
                             "[COMM]\nCurBAUD=9600\n[NewAddr]\nbReadNewAddr=1\n[DateBase]\nMaxRecord=5\n";
        writeRaw(iniPath(dir), content);
        FillComponent p; // zeroed, as at start
        {
            FileSizeLimit limit(content.size());
            QVERIFY(limit.ok());
            QVERIFY_THROWS_EXCEPTION(IniWriteError, LoadFillProfile(dir.path(), p));
        }
        QCOMPARE(p.AutoFill, true);
        QCOMPARE(p.nAutoClearTime, 15);
        QCOMPARE(p.CurBAUD, 9600);
        QCOMPARE(p.bReadNewAddr, true);
        QCOMPARE(p.MaxRecord, 5);
        QCOMPARE(readRaw(iniPath(dir)), content);
    }

    void targetsInMarkerOrder()
    {
        FillComponent p;
        const QList<FillComponentInfo *> fields = {&p.Name, &p.Sex, &p.Folk, &p.Birth, &p.Addr, &p.ID, &p.Issue,
                                                   &p.Begin, &p.End, &p.NewAddr, &p.CardIIN, &p.CardSN, &p.CardDN};
        for (int m = 1; m <= 13; ++m)
            QCOMPARE(&p.target(m), fields[m - 1]);
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, p.target(0));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, p.target(14));
    }
};

QTEST_GUILESS_MAIN(TestFillProfile)
#include "tst_fillprofile.moc"
