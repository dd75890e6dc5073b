/*
 * Tests IniFile against a file in a temporary folder. Most rows write raw bytes with writeRaw,
 * build an IniFile on that path, call one reader or writer, and then compare the result or the
 * exact bytes on disk read back with readRaw. The reading rows fix the parsing rules: names
 * without regard to case, trimming, quotes, comments, line endings, code page 936 and a cut at
 * 2047 characters. The writing rows require edits that leave the rest of the file as it was. Later
 * tests use FileSizeLimit and AsOrdinaryUser to set up refused writes, a read-only folder, a
 * symbolic link at the file's name and the resulting permission bits.
 */
#include "FileSizeLimit.h"
#include "IniFile.h"

#include "Cp936.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Non-ASCII expectations are built through Cp936::encode, so the bytes in a row match what IniFile
// reads and writes.
QByteArray gbk(const QString &text) { return Cp936::encode(text); }

// A failed QVERIFY or QCOMPARE here records the failure and returns from this helper only; the
// calling test keeps running.
void writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A missing file reads as an empty array, so absent and empty files compare alike; rows that must
// tell them apart check QFile::exists.
QByteArray readRaw(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A marker for content columns meaning "create no file", distinct from an empty QByteArray, which
// writes an empty file.
const QByteArray kNoFile = QByteArrayLiteral("<no file>");

// For the length of a scope, file permissions are checked for an ordinary user even
// when the test runs as root: the file system user of this thread becomes "nobody",
// which also sets aside root's right to write anywhere.
class AsOrdinaryUser {
public:
    // Only a root process is switched: setfsuid returns the previous file system uid, which is
    // kept for the destructor.
    AsOrdinaryUser()
    {
        if (geteuid() == 0)
            m_previous = setfsuid(kNobody);
    }
    // m_previous stays -1 when no switch was made, so the destructor then changes nothing.
    ~AsOrdinaryUser()
    {
        if (m_previous >= 0)
            setfsuid(uid_t(m_previous));
    }
    // Copying is deleted so that the earlier file system uid is restored exactly once.
    AsOrdinaryUser(const AsOrdinaryUser &) = delete;
    AsOrdinaryUser &operator=(const AsOrdinaryUser &) = delete;

private:
    static constexpr uid_t kNobody = 65534;
    int m_previous = -1;
};

} // namespace

class TestIniFile : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init before every test function and every data row; m_dir lives for the whole
    // object, so removing the file gives each row a fresh start.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("FillInfo.ini"));
        QFile::remove(m_path);
    }

    void readString_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        const QString def = QStringLiteral("DEF");
        // Every row that expects "DEF" describes a value that must count as missing; readString
        // below also uses this to predict valueExists.
        QTest::newRow("missing file") << kNoFile << "A" << "k" << def;
        QTest::newRow("empty file") << QByteArray() << "A" << "k" << def;
        QTest::newRow("missing section") << QByteArray("[B]\nk=1\n") << "A" << "k" << def;
        QTest::newRow("missing key") << QByteArray("[A]\nother=1\n") << "A" << "k" << def;
        // A key is looked up only until the next section header, so k under [B] is not a value of
        // [A].
        QTest::newRow("key of the next section") << QByteArray("[A]\n[B]\nk=1\n") << "A" << "k" << def;
        // Lines above the first header belong to no section.
        QTest::newRow("key before any section") << QByteArray("k=1\n[A]\n") << "A" << "k" << def;
        QTest::newRow("plain") << QByteArray("[A]\nk=hello\n") << "A" << "k" << "hello";
        // Section and key names match without regard to case, in both directions.
        QTest::newRow("section case") << QByteArray("[program]\nk=v\n") << "PROGRAM" << "k" << "v";
        QTest::newRow("key case") << QByteArray("[A]\nAutoFILL=v\n") << "A" << "autofill" << "v";
        QTest::newRow("spaces trimmed") << QByteArray("  [ A ]  \n  k  =  two words  \n") << "A" << "k"
                                        << "two words";
        // "k=" is a present, empty value and does not fall back to the default.
        QTest::newRow("empty value is not missing") << QByteArray("[A]\nk=\n") << "A" << "k" << "";
        // A matching pair of outer quotes is removed, and the spaces inside it are kept.
        QTest::newRow("double quotes dropped") << QByteArray("[A]\nk=\" x \"\n") << "A" << "k" << " x ";
        QTest::newRow("single quotes dropped") << QByteArray("[A]\nk='x'\n") << "A" << "k" << "x";
        // Quotes are removed only as a matching pair; an opening double quote with a closing
        // single quote stays as written.
        QTest::newRow("unpaired quote kept") << QByteArray("[A]\nk=\"x'\n") << "A" << "k" << "\"x'";
        QTest::newRow("equals in value") << QByteArray("[A]\nk=a=b\n") << "A" << "k" << "a=b";
        QTest::newRow("comment is no key") << QByteArray("[A]\n;k=c\nk=v\n") << "A" << "k" << "v";
        // With a key repeated in one section, the first occurrence wins.
        QTest::newRow("first of two keys") << QByteArray("[A]\nk=1\nk=2\n") << "A" << "k" << "1";
        QTest::newRow("crlf") << QByteArray("[A]\r\nk=v\r\nz=w\r\n") << "A" << "k" << "v";
        QTest::newRow("no final line break") << QByteArray("[A]\nk=v") << "A" << "k" << "v";
        QTest::newRow("code page 936 value") << QByteArray("[RarelyFont]\nFont=") + gbk(QStringLiteral("宋体"))
                                             << "RarelyFont" << "Font" << QStringLiteral("宋体");
        QTest::newRow("code page 936 names") << gbk(QStringLiteral("[背景]\n图片=是\n")) << QStringLiteral("背景")
                                             << QStringLiteral("图片") << QStringLiteral("是");
        // The expected character is given as a code point instead of through gbk(), so this row
        // checks the mapping of that byte pair itself.
        QTest::newRow("user-defined area") << QByteArray("[A]\nk=\xF8\xDC\n") << "A" << "k"
                                           << QString(QChar(0xE26F));
        // Values are kept up to 2047 characters and anything past that is dropped.
        QTest::newRow("2047 kept") << QByteArray("[A]\nk=") + QByteArray(2047, 'x') << "A" << "k"
                                   << QString(2047, u'x');
        QTest::newRow("longer cut at 2047") << QByteArray("[A]\nk=") + QByteArray(2047, 'x') + "yyyy" << "A" << "k"
                                            << QString(2047, u'x');
        // The cut counts characters, not bytes: 2100 double-byte characters, 4200 bytes, read back
        // as 2047 characters and not as 1023.
        QTest::newRow("double-byte text cut by characters")
            << QByteArray("[A]\nk=") + gbk(QString(2100, QChar(0x5B8B))) << "A" << "k" << QString(2047, QChar(0x5B8B));
    }

    void readString()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        // For kNoFile no file is written, so the reader must work on a path that does not exist.
        if (content != kNoFile)
            writeRaw(m_path, content);

        const IniFile ini(m_path);
        QCOMPARE(ini.readString(section, key, QStringLiteral("DEF")), expected);
        // valueExists must agree with readString: true exactly when the default was not returned.
        QCOMPARE(ini.valueExists(section, key), expected != QLatin1String("DEF"));
        // Reading leaves the file as it was, and creates none.
        if (content == kNoFile)
            QVERIFY(!QFile::exists(m_path));
        else
            QCOMPARE(readRaw(m_path), content);
    }

    void readInteger_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<int>("expected");

        // 4711 is only a sentinel: rows expecting it describe text that readInteger must reject.
        const int def = 4711;
        QTest::newRow("decimal") << "10" << 10;
        QTest::newRow("zero") << "0" << 0;
        QTest::newRow("negative") << "-7" << -7;
        QTest::newRow("plus sign") << "+5" << 5;
        QTest::newRow("spaces around") << "  42  " << 42;
        QTest::newRow("hex lower") << "0x1f" << 31;
        QTest::newRow("hex upper prefix") << "0X1F" << 31;
        // Hex is read as a 32-bit pattern, so all bits set give -1 rather than overflowing.
        QTest::newRow("hex all bits") << "0xFFFFFFFF" << -1;
        // Nine hex digits cannot fit in 32 bits and are rejected as a whole.
        QTest::newRow("hex too long") << "0x100000000" << def;
        QTest::newRow("hex prefix only") << "0x" << def;
        QTest::newRow("hex bad digit") << "0x1G" << def;
        QTest::newRow("largest") << "2147483647" << 2147483647;
        // Written through a long long literal because 2147483648 does not fit in an int, so the
        // plain expression -2147483648 would not have type int.
        QTest::newRow("smallest") << "-2147483648" << int(-2147483648LL);
        QTest::newRow("overflow") << "2147483648" << def;
        QTest::newRow("far overflow") << "99999999999999999999" << def;
        QTest::newRow("letters") << "abc" << def;
        QTest::newRow("trailing letters") << "12abc" << def;
        QTest::newRow("inner space") << "1 2" << def;
        QTest::newRow("fraction") << "1.5" << def;
        QTest::newRow("sign only") << "-" << def;
        QTest::newRow("empty") << "" << def;
        QTest::newRow("pascal hex") << "$10" << def;
    }

    void readInteger()
    {
        QFETCH(QString, value);
        QFETCH(int, expected);
        // Each value goes into section N under key v, encoded as code page 936 like the rest of
        // the file.
        writeRaw(m_path, "[N]\nv=" + gbk(value) + "\n");
        QCOMPARE(IniFile(m_path).readInteger(QStringLiteral("N"), QStringLiteral("v"), 4711), expected);
    }

    void readBool_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");

        QTest::newRow("1") << QByteArray("[B]\nv=1\n") << false << true;
        QTest::newRow("0") << QByteArray("[B]\nv=0\n") << true << false;
        // Any accepted integer other than zero reads as true, negatives included.
        QTest::newRow("2 is true") << QByteArray("[B]\nv=2\n") << false << true;
        QTest::newRow("-1 is true") << QByteArray("[B]\nv=-1\n") << false << true;
        QTest::newRow("hex zero") << QByteArray("[B]\nv=0x0\n") << true << false;
        // Words such as yes or true are not integers and return the default, whichever it is.
        QTest::newRow("word, default true") << QByteArray("[B]\nv=yes\n") << true << true;
        QTest::newRow("word, default false") << QByteArray("[B]\nv=true\n") << false << false;
        // An empty value also returns the default.
        QTest::newRow("empty, default true") << QByteArray("[B]\nv=\n") << true << true;
        QTest::newRow("missing, default true") << QByteArray("[B]\n") << true << true;
        QTest::newRow("missing, default false") << QByteArray("[B]\n") << false << false;
    }

    void readBool()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        writeRaw(m_path, content);
        QCOMPARE(IniFile(m_path).readBool(QStringLiteral("B"), QStringLiteral("v"), def), expected);
    }

    void write_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("after");

        // A new file uses bare LF line endings.
        QTest::newRow("creates the file") << kNoFile << "COMM" << "bSaveSrv" << "0"
                                          << QByteArray("[COMM]\nbSaveSrv=0\n");
        QTest::newRow("new section at the end")
            << QByteArray("[A]\nx=1\n") << "B" << "k" << "v" << QByteArray("[A]\nx=1\n[B]\nk=v\n");
        // A missing final line break is added before the new section header is appended.
        QTest::newRow("new section after a last line without break")
            << QByteArray("[A]\nx=1") << "B" << "k" << "v" << QByteArray("[A]\nx=1\n[B]\nk=v\n");
        // A new key goes directly after the last key line of its section, ahead of the blank line
        // that separates it from the next section.
        QTest::newRow("new key after the section's last line, blank line stays")
            << QByteArray("[A]\nx=1\n\n[B]\ny=2\n") << "A" << "k" << "v"
            << QByteArray("[A]\nx=1\nk=v\n\n[B]\ny=2\n");
        // Only the text after "=" changes: the key keeps its spelling and leading spaces, the
        // unknown bytes and the comment stay, and the same key in [Other] is untouched.
        QTest::newRow("replace keeps spelling and everything else")
            << QByteArray("; hand-written\n[Program]\r\n  AutoFill = 0\r\nUnknown=\xFF\xFF\r\n[Other]\r\nAutoFill=7\r\n")
            << "PROGRAM" << "autofill" << "1"
            << QByteArray("; hand-written\n[Program]\r\n  AutoFill =1\r\nUnknown=\xFF\xFF\r\n[Other]\r\nAutoFill=7\r\n");
        // Lines written into an existing file take the file's CRLF endings.
        QTest::newRow("crlf file stays crlf")
            << QByteArray("[A]\r\nx=1\r\n") << "A" << "y" << "2" << QByteArray("[A]\r\nx=1\r\ny=2\r\n");
        // When a section appears twice, the write goes to the first one, matched without regard to
        // case.
        QTest::newRow("first of duplicate sections")
            << QByteArray("[A]\nk=1\n[A]\nk=2\n") << "a" << "K" << "3" << QByteArray("[A]\nk=3\n[A]\nk=2\n");
        QTest::newRow("code page 936")
            << QByteArray() << "BackGround" << "bkPic" << QStringLiteral("/图片/背景.jpg")
            << QByteArray("[BackGround]\nbkPic=") + gbk(QStringLiteral("/图片/背景.jpg")) + "\n";
        // A value whose outer spaces would be trimmed on reading is written in quotes so it reads
        // back unchanged.
        QTest::newRow("outer spaces quoted") << QByteArray() << "Program" << "ProgramName" << " "
                                             << QByteArray("[Program]\nProgramName=\" \"\n");
        // Each line break in a value, a CRLF counting as one, becomes a single space, so the value
        // cannot start a new line, section or key.
        QTest::newRow("line breaks cannot add keys")
            << QByteArray() << "Name" << "ProgramName" << "a\n[Program]\r\nAutoFill=1"
            << QByteArray("[Name]\nProgramName=a [Program] AutoFill=1\n");
    }

    void write()
    {
        QFETCH(QByteArray, before);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, after);
        if (before != kNoFile)
            writeRaw(m_path, before);

        IniFile ini(m_path);
        ini.writeString(section, key, value);
        QCOMPARE(readRaw(m_path), after);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("plain") << "Notepad";
        QTest::newRow("one space") << " ";
        QTest::newRow("outer spaces") << "  a b  ";
        QTest::newRow("quoted") << "\"quoted\"";
        QTest::newRow("single quoted") << "'x'";
        QTest::newRow("lone quote") << "\"";
        QTest::newRow("chinese caption") << QStringLiteral("记事本 - 无标题");
        QTest::newRow("user-defined character") << QString(QChar(0xE26F));
        QTest::newRow("empty") << "";
        QTest::newRow("semicolon first") << ";not a comment";
        QTest::newRow("2047 characters") << QString(2047, u'z');
    }

    void roundTrip()
    {
        QFETCH(QString, value);
        IniFile ini(m_path);
        ini.writeString(QStringLiteral("S"), QStringLiteral("k"), value);
        // A second key written after the first checks that the stored value does not swallow or
        // break the line that follows it.
        ini.writeString(QStringLiteral("S"), QStringLiteral("after"), QStringLiteral("x"));
        QCOMPARE(ini.readString(QStringLiteral("S"), QStringLiteral("k"), QStringLiteral("DEF")), value);
        QCOMPARE(ini.readString(QStringLiteral("S"), QStringLiteral("after"), QString()), QStringLiteral("x"));
    }

    // Typed writers store integers in decimal and booleans as 1 or 0, and the keys appear in the
    // order they were written.
    void typedWrites()
    {
        IniFile ini(m_path);
        ini.writeInteger(QStringLiteral("N"), QStringLiteral("neg"), -12);
        ini.writeBool(QStringLiteral("N"), QStringLiteral("on"), true);
        ini.writeBool(QStringLiteral("N"), QStringLiteral("off"), false);
        QCOMPARE(readRaw(m_path), QByteArray("[N]\nneg=-12\non=1\noff=0\n"));
    }

    void refusedWrite_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("settings path is a folder") << "folder";
        QTest::newRow("folder does not exist") << "missing";
        QTest::newRow("inside /proc") << "proc";
    }

    void refusedWrite()
    {
        QFETCH(QString, where);
        QString path;
        if (where == QLatin1String("folder")) {
            // A folder created under the settings file's name makes the write fail.
            QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("FillInfo.ini")));
            path = m_path;
        } else if (where == QLatin1String("missing")) {
            path = m_dir.filePath(QStringLiteral("no/such/FillInfo.ini"));
        } else {
            path = QStringLiteral("/proc/FillInfo.ini");
        }

        IniFile ini(path);
        try {
            ini.writeString(QStringLiteral("COMM"), QStringLiteral("bSaveSrv"), QStringLiteral("0"));
            QFAIL("the write was not refused");
        } catch (const IniWriteError &e) {
            // The message is "Unable to write to " plus the path as given; what() returns the same
            // text and path() the same path.
            QCOMPARE(e.message(), QStringLiteral("Unable to write to ") + path);
            QCOMPARE(QString::fromStdString(e.what()), e.message());
            QCOMPARE(e.path(), path);
        }
        // A refused write is not a successful read either.
        QCOMPARE(ini.readString(QStringLiteral("COMM"), QStringLiteral("bSaveSrv"), QStringLiteral("d")),
                 QStringLiteral("d"));
        // init's QFile::remove does not remove a folder, so the folder made by the first row is
        // removed here before the next row's init needs the file name.
        QDir(m_dir.path()).rmdir(QStringLiteral("FillInfo.ini"));
    }

    // A write that fails half way leaves the earlier file whole.
    void failedWriteKeepsFile()
    {
        // The file is 214 bytes: 7 for the comment line, 4 for the header, 2 for "k=", 200 a's and
        // a line break.
        const QByteArray before = "; kept\n[A]\nk=" + QByteArray(200, 'a') + "\n";
        writeRaw(m_path, before);
        IniFile ini(m_path);
        {
            // The cap of 264 bytes lets the earlier content fit but not the 500 extra characters,
            // so the write fails with EFBIG part way through; the limit ends with this block.
            FileSizeLimit limit(before.size() + 50);
            QVERIFY(limit.ok());
            QVERIFY_THROWS_EXCEPTION(IniWriteError,
                                     ini.writeString(QStringLiteral("A"), QStringLiteral("big"),
                                                     QString(500, u'b')));
        }
        // The file read back must be the earlier bytes exactly, not a truncated or partly written
        // one.
        QCOMPARE(readRaw(m_path), before);
        // Hidden entries are listed too, so any file left over from the failed attempt would show
        // up here.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("FillInfo.ini")});
    }

    // An operator who may change the settings file but not the folder it sits in (an
    // installation folder shared by several users): the write goes into the file itself.
    void writableFileInReadOnlyFolder()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("FillInfo.ini"));
        writeRaw(path, "; kept\n[COMM]\nbSaveSrv=1\n");
        // The folder gets read and search rights for all and no write right; the file gets read
        // and write rights for all.
        const auto everyone = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ExeOwner
                              | QFile::ExeGroup | QFile::ExeOther;
        const auto writable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner
                              | QFile::WriteGroup | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(path, writable));
        QVERIFY(QFile::setPermissions(folder.path(), everyone));
        // The guard restores the owner's write right even when the test ends early with QSKIP or
        // QFAIL, so QTemporaryDir can still delete the folder.
        const auto restore = qScopeGuard([&] { QFile::setPermissions(folder.path(), everyone | QFile::WriteOwner); });
        {
            const AsOrdinaryUser ordinary;
            QFile probe(folder.filePath(QStringLiteral("probe")));
            // If a file can still be created in the read-only folder, the check below would prove
            // nothing, so the test is skipped.
            if (probe.open(QIODevice::WriteOnly)) {
                probe.close();
                probe.remove();
                QSKIP("this process may create files in a read-only folder (root without a way to drop that right)");
            }
            try {
                IniFile(path).writeString(QStringLiteral("COMM"), QStringLiteral("bSaveSrv"), QStringLiteral("0"));
            } catch (const IniWriteError &e) {
                QFAIL(e.what());
            }
        }
        // The value changed inside the existing file, the comment stayed, and no other file was
        // created in the folder.
        QCOMPARE(readRaw(path), QByteArray("; kept\n[COMM]\nbSaveSrv=0\n"));
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("FillInfo.ini")});
    }

    // Another account of a shared folder puts a link at the settings file's name: a write
    // refuses it, in the usual replacement as in the rewrite in place of a folder the operator
    // may not write, and the file it points to stays as it was.
    void linkAtTheNameIsRefused_data()
    {
        QTest::addColumn<bool>("folderWritable");
        QTest::newRow("folder writable: replacement") << true;
        QTest::newRow("folder read-only: rewrite in place") << false;
    }

    void linkAtTheNameIsRefused()
    {
        QFETCH(bool, folderWritable);
        QTemporaryDir folder, elsewhere;
        QVERIFY(folder.isValid() && elsewhere.isValid());
        const QString path = folder.filePath(QStringLiteral("FillInfo.ini"));
        const QString victim = elsewhere.filePath(QStringLiteral("victim.ini"));
        const QByteArray victimBytes("; someone else's file\n[COMM]\nbSaveSrv=1\n");
        writeRaw(victim, victimBytes);
        // The settings name is a symbolic link to a file in another folder that every account may
        // write.
        QVERIFY(QFile::link(victim, path));
        const auto everyone = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ExeOwner
                              | QFile::ExeGroup | QFile::ExeOther;
        const auto writable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther | QFile::WriteOwner
                              | QFile::WriteGroup | QFile::WriteOther;
        QVERIFY(QFile::setPermissions(victim, writable));
        // The folders are made writable by all or read-only for all, depending on the row.
        for (const QString &dir : {folder.path(), elsewhere.path()})
            QVERIFY(QFile::setPermissions(dir, folderWritable ? everyone | writable : everyone));
        const auto restore = qScopeGuard([&] {
            for (const QString &dir : {folder.path(), elsewhere.path()})
                QFile::setPermissions(dir, everyone | QFile::WriteOwner);
        });
        {
            const AsOrdinaryUser ordinary;
            if (!folderWritable) {
                QFile probe(folder.filePath(QStringLiteral("probe")));
                if (probe.open(QIODevice::WriteOnly)) {
                    probe.close();
                    probe.remove();
                    QSKIP("this process may create files in a read-only folder (root without a way to drop that right)");
                }
            }
            try {
                IniFile(path).writeString(QStringLiteral("COMM"), QStringLiteral("bSaveSrv"), QStringLiteral("0"));
                QFAIL("the write through a link was not refused");
            } catch (const IniWriteError &e) {
                // The refusal names the path and gives the reason: "it is a symbolic link".
                QCOMPARE(e.message(), QStringLiteral("Unable to write to %1: it is a symbolic link").arg(path));
            }
        }
        // The file the link points to keeps its bytes, the link itself stays, and the folder holds
        // no other entry.
        QCOMPARE(readRaw(victim), victimBytes);
        QVERIFY(QFileInfo(path).isSymLink());
        // QDir::System is added so that special entries left in the folder would also be listed.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList{QStringLiteral("FillInfo.ini")});
    }

    // A new settings file has no permission for other accounts, whatever the umask; a
    // replaced one keeps the permissions it had, without those.
    void permissions_data()
    {
        QTest::addColumn<int>("before"); // mode of the earlier file; 0: none
        QTest::addColumn<int>("expected");
        QTest::newRow("new file") << 0 << 0660;
        QTest::newRow("earlier file 0644") << 0644 << 0640;
        QTest::newRow("earlier file 0600") << 0600 << 0600;
    }

    void permissions()
    {
        QFETCH(int, before);
        QFETCH(int, expected);
        // With a nonzero mode, a file is created first and given that mode; with 0 the write
        // creates the file.
        if (before) {
            writeRaw(m_path, "[A]\nk=1\n");
            QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(before)), 0);
        }
        // umask 0 keeps the process mask from clearing bits, so only the mode chosen by IniFile is
        // measured; the old mask is put back right after.
        const mode_t old = ::umask(0);
        IniFile(m_path).writeString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("2"));
        ::umask(old);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(m_path).constData(), &st), 0);
        // New files get 0660; a replaced file keeps its mode without the bits for other accounts,
        // so 0644 becomes 0640 and 0600 stays.
        QCOMPARE(int(st.st_mode & 07777), expected);
    }

    void helperNamesTheFile()
    {
        // settingsFilePath appends "/FillInfo.ini" to the folder, and settingsFile opens that same
        // path.
        QCOMPARE(settingsFilePath(m_dir.path()), m_dir.path() + QStringLiteral("/FillInfo.ini"));
        QCOMPARE(settingsFile(m_dir.path()).path(), settingsFilePath(m_dir.path()));
    }

private:
    // One temporary folder serves every test function and row; m_path names FillInfo.ini inside
    // it.
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
