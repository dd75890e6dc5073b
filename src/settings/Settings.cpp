/*
 * Maps each setting of the application to a section and key of the settings file in the
 * application folder, with a default for a missing or unreadable key. Every getter and setter
 * builds a fresh IniFile through file(), so each call is one whole read or write of the file, and
 * a setter's change is seen by the next getter at once. Setters let IniWriteError pass to the
 * caller. Each numbered target keeps the same keys in its own section, chosen by targetSection,
 * and a few getters trim or range-check what they read.
 */
#include "Settings.h"

#include <QSysInfo>

#include <array>

namespace {

// These are the section names as they appear in the file. Lookup ignores case but not spelling, so
// renaming one leaves the values already stored under the old name unread.
const QString kProgram = QStringLiteral("Program");
const QString kNewAddr = QStringLiteral("NewAddr");
const QString kAutoHide = QStringLiteral("AutoHide");
const QString kAutoClear = QStringLiteral("AutoClear");
const QString kComm = QStringLiteral("COMM");
const QString kDateBase = QStringLiteral("DateBase");
const QString kBackGround = QStringLiteral("BackGround");
const QString kRarelyFont = QStringLiteral("RarelyFont");
const QString kRepot = QStringLiteral("repot");
const QString kBackupMdb = QStringLiteral("BackupMdb");
const QString kWebBridge = QStringLiteral("WebBridge");
const QString kDatabase = QStringLiteral("Database");

// These keys repeat in every target section; CanFill is read as an integer, so 0 is false and any
// other number true.
const QString kProgramName = QStringLiteral("ProgramName");
const QString kClassName = QStringLiteral("ClassName");
const QString kCName = QStringLiteral("cName");
const QString kCanFill = QStringLiteral("CanFill");
const QString kX = QStringLiteral("X");
const QString kY = QStringLiteral("Y");

} // namespace

// Marker 1 gives "Name", marker 10 "NewAddr" and the thirteenth "CardDN". Anything below 1 or
// above TargetCount gives an empty name instead of indexing outside the table.
QString Settings::targetSection(int marker)
{
    static const std::array<const char *, TargetCount> sections = {
        "Name", "Sex", "Folk", "Birth", "Addr", "ID", "Issue",
        "Begin", "End", "NewAddr", "CardIIN", "CardSN", "CardDN"};
    if (marker < 1 || marker > TargetCount)
        return {};
    return QString::fromLatin1(sections[marker - 1]);
}

// Only the folder is held; the file path is rebuilt on each call, so a file edited or replaced
// between calls is picked up.
Settings::Settings(QString appDir) : m_appDir(std::move(appDir)) {}

QString Settings::filePath() const { return settingsFilePath(m_appDir); }
IniFile Settings::file() const { return settingsFile(m_appDir); }

// Each getter is a single lookup: the value comes back trimmed, without one pair of outer quotes
// and cut to 2047 characters, or as the default when the file, section or key is missing.
QString Settings::programName() const { return file().readString(kProgram, kProgramName, DefaultProgramName); }
void Settings::setProgramName(const QString &value) { file().writeString(kProgram, kProgramName, value); }
// The flag is stored as an integer: "1" or "0x1" is true and "0" false, while text such as "yes"
// gives DefaultAutoFill.
bool Settings::autoFill() const { return file().readBool(kProgram, QStringLiteral("AutoFill"), DefaultAutoFill); }
void Settings::setAutoFill(bool value) { file().writeBool(kProgram, QStringLiteral("AutoFill"), value); }
bool Settings::autoPushDatabase() const
{
    return file().readBool(kProgram, QStringLiteral("AutoPushDatabase"), DefaultAutoPushDatabase);
}
void Settings::setAutoPushDatabase(bool value)
{
    file().writeBool(kProgram, QStringLiteral("AutoPushDatabase"), value);
}

// The target accessors put the marker through targetSection first; setTargetX(2, 15), for
// instance, writes X=15 into section [Sex], appending that section at the end of the file when it
// is missing.
QString Settings::targetProgramName(int marker) const
{
    return file().readString(targetSection(marker), kProgramName, DefaultTargetText);
}
void Settings::setTargetProgramName(int marker, const QString &value)
{
    file().writeString(targetSection(marker), kProgramName, value);
}
QString Settings::targetClassName(int marker) const
{
    return file().readString(targetSection(marker), kClassName, DefaultTargetText);
}
void Settings::setTargetClassName(int marker, const QString &value)
{
    file().writeString(targetSection(marker), kClassName, value);
}
QString Settings::targetCName(int marker) const
{
    return file().readString(targetSection(marker), kCName, DefaultTargetText);
}
void Settings::setTargetCName(int marker, const QString &value)
{
    file().writeString(targetSection(marker), kCName, value);
}
bool Settings::targetCanFill(int marker) const
{
    return file().readBool(targetSection(marker), kCanFill, DefaultCanFill);
}
void Settings::setTargetCanFill(int marker, bool value)
{
    file().writeBool(targetSection(marker), kCanFill, value);
}
int Settings::targetX(int marker) const { return file().readInteger(targetSection(marker), kX, DefaultOffset); }
void Settings::setTargetX(int marker, int value) { file().writeInteger(targetSection(marker), kX, value); }
int Settings::targetY(int marker) const { return file().readInteger(targetSection(marker), kY, DefaultOffset); }
void Settings::setTargetY(int marker, int value) { file().writeInteger(targetSection(marker), kY, value); }

// This section is the same as the one for marker 10, so the flag sits beside that target's keys.
bool Settings::readNewAddr() const
{
    return file().readBool(kNewAddr, QStringLiteral("bReadNewAddr"), DefaultReadNewAddr);
}
void Settings::setReadNewAddr(bool value) { file().writeBool(kNewAddr, QStringLiteral("bReadNewAddr"), value); }

bool Settings::autoHide() const { return file().readBool(kAutoHide, QStringLiteral("bAutoHide"), DefaultAutoHide); }
void Settings::setAutoHide(bool value) { file().writeBool(kAutoHide, QStringLiteral("bAutoHide"), value); }
// The value is read in decimal or after 0x: "0x1E" reads as 30, and a value beyond int range gives
// the default.
int Settings::autoHideTime() const
{
    return file().readInteger(kAutoHide, QStringLiteral("nAutoHideTime"), DefaultAutoHideTime);
}
void Settings::setAutoHideTime(int value) { file().writeInteger(kAutoHide, QStringLiteral("nAutoHideTime"), value); }

bool Settings::autoClear() const
{
    return file().readBool(kAutoClear, QStringLiteral("bAutoClear"), DefaultAutoClear);
}
void Settings::setAutoClear(bool value) { file().writeBool(kAutoClear, QStringLiteral("bAutoClear"), value); }
int Settings::autoClearTime() const
{
    return file().readInteger(kAutoClear, QStringLiteral("nAutoClearTime"), DefaultAutoClearTime);
}
void Settings::setAutoClearTime(int value)
{
    file().writeInteger(kAutoClear, QStringLiteral("nAutoClearTime"), value);
}

int Settings::curBaud() const { return file().readInteger(kComm, QStringLiteral("CurBAUD"), DefaultCurBaud); }
void Settings::setCurBaud(int value) { file().writeInteger(kComm, QStringLiteral("CurBAUD"), value); }
// The getter and setter use the key bSaveSrv, not a key named after saveRawData.
bool Settings::saveRawData() const { return file().readBool(kComm, QStringLiteral("bSaveSrv"), DefaultSaveRawData); }
void Settings::setSaveRawData(bool value) { file().writeBool(kComm, QStringLiteral("bSaveSrv"), value); }

int Settings::maxRecord() const
{
    return file().readInteger(kDateBase, QStringLiteral("MaxRecord"), DefaultMaxRecord);
}
void Settings::setMaxRecord(int value) { file().writeInteger(kDateBase, QStringLiteral("MaxRecord"), value); }

// Without the key these give an empty text, which looks the same as a key set to an empty value.
QString Settings::bkPic() const { return file().readString(kBackGround, QStringLiteral("bkPic"), QString()); }
void Settings::setBkPic(const QString &value) { file().writeString(kBackGround, QStringLiteral("bkPic"), value); }
QString Settings::logoPic() const { return file().readString(kBackGround, QStringLiteral("LogoPic"), QString()); }
void Settings::setLogoPic(const QString &value)
{
    file().writeString(kBackGround, QStringLiteral("LogoPic"), value);
}

QString Settings::rareFont() const { return file().readString(kRarelyFont, QStringLiteral("Font"), DefaultRareFont); }

QString Settings::reportMenu() const { return file().readString(kRepot, QStringLiteral("menu"), DefaultReportMenu); }
void Settings::setReportMenu(const QString &value) { file().writeString(kRepot, QStringLiteral("menu"), value); }

int Settings::backupCount() const { return file().readInteger(kBackupMdb, QStringLiteral("Num"), DefaultBackupCount); }
void Settings::setBackupCount(int value) { file().writeInteger(kBackupMdb, QStringLiteral("Num"), value); }
// The number goes straight into the key name: backupDate(3) reads date3 and backupMdb(3) reads
// mdb3, both in the section that also holds Num.
QString Settings::backupDate(int n) const
{
    return file().readString(kBackupMdb, QStringLiteral("date%1").arg(n), QString());
}
void Settings::setBackupDate(int n, const QString &value)
{
    file().writeString(kBackupMdb, QStringLiteral("date%1").arg(n), value);
}
QString Settings::backupMdb(int n) const
{
    return file().readString(kBackupMdb, QStringLiteral("mdb%1").arg(n), QString());
}
void Settings::setBackupMdb(int n, const QString &value)
{
    file().writeString(kBackupMdb, QStringLiteral("mdb%1").arg(n), value);
}

bool Settings::webBridgeEnabled() const
{
    return file().readBool(kWebBridge, QStringLiteral("Enabled"), DefaultWebBridgeEnabled);
}
void Settings::setWebBridgeEnabled(bool value) { file().writeBool(kWebBridge, QStringLiteral("Enabled"), value); }
int Settings::webBridgePort() const
{
    // A port of 0, -1 or 70000 gives DefaultWebBridgePort, as a missing or non-numeric value does;
    // the setter stores any int, so the range holds only on reading.
    const int port = file().readInteger(kWebBridge, QStringLiteral("Port"), DefaultWebBridgePort);
    return port >= 1 && port <= 65535 ? port : DefaultWebBridgePort;
}
void Settings::setWebBridgePort(int value) { file().writeInteger(kWebBridge, QStringLiteral("Port"), value); }
// This text is not trimmed, so spaces kept inside quotes in the file survive.
QString Settings::webBridgeOrigins() const { return file().readString(kWebBridge, QStringLiteral("Origins"), QString()); }
void Settings::setWebBridgeOrigins(const QString &value)
{
    file().writeString(kWebBridge, QStringLiteral("Origins"), value);
}

int Settings::webBridgeForgetAfter() const
{
    const int seconds = file().readInteger(kWebBridge, QStringLiteral("ForgetAfter"), DefaultWebBridgeForgetAfter);
    // Zero or a negative count of seconds gives DefaultWebBridgeForgetAfter.
    return seconds >= 1 ? seconds : DefaultWebBridgeForgetAfter;
}

Settings::DatabaseKind Settings::databaseKind() const
{
    // Only "postgresql", in any case and with spaces around it, selects PostgreSQL; "postgres" or
    // an empty or missing value gives SQLite.
    const QString kind = file().readString(kDatabase, QStringLiteral("Kind"), QString()).trimmed();
    return kind.compare(QLatin1String("postgresql"), Qt::CaseInsensitive) == 0 ? DatabaseKind::PostgreSQL
                                                                                : DatabaseKind::SQLite;
}
QString Settings::databaseService() const
{
    // These texts are trimmed after the quotes are stripped, so a stored " db1 " comes back as
    // db1.
    return file().readString(kDatabase, QStringLiteral("Service"), QString()).trimmed();
}
QString Settings::databaseHost() const { return file().readString(kDatabase, QStringLiteral("Host"), QString()).trimmed(); }
int Settings::databasePort() const
{
    const int port = file().readInteger(kDatabase, QStringLiteral("Port"), DefaultDatabasePort);
    // The same range check as the bridge port applies: anything outside 1 to 65535 gives
    // DefaultDatabasePort.
    return port >= 1 && port <= 65535 ? port : DefaultDatabasePort;
}
QString Settings::databaseName() const
{
    return file().readString(kDatabase, QStringLiteral("DBName"), QString()).trimmed();
}
QString Settings::databaseUser() const { return file().readString(kDatabase, QStringLiteral("User"), QString()).trimmed(); }
QString Settings::databaseSslMode() const
{
    return file().readString(kDatabase, QStringLiteral("SslMode"), QString()).trimmed();
}
QString Settings::station() const
{
    const QString name = file().readString(kDatabase, QStringLiteral("Station"), QString()).trimmed();
    // An empty or missing Station falls back to the machine's host name, asked of the system on
    // each call.
    return name.isEmpty() ? QSysInfo::machineHostName() : name;
}
