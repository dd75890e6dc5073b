#pragma once

#include "IniFile.h"

#include <QString>

// Typed access to every key of "FillInfo.ini" with its default. Each call is one read
// or one write of the file in the application folder; nothing is cached. Setters throw
// IniWriteError when the file system refuses the write.
class Settings {
public:
    // Defaults used when a key is missing or unreadable.
    static inline const QString DefaultProgramName = QStringLiteral(" ");
    static constexpr bool DefaultAutoFill = false;
    static constexpr bool DefaultAutoPushDatabase = true;
    static inline const QString DefaultTargetText = QStringLiteral("sErr");
    static constexpr bool DefaultCanFill = false;
    static constexpr int DefaultOffset = 0;
    static constexpr bool DefaultReadNewAddr = false;
    static constexpr bool DefaultAutoHide = false;
    static constexpr int DefaultAutoHideTime = 5;
    static constexpr bool DefaultAutoClear = false;
    static constexpr int DefaultAutoClearTime = 15;
    static constexpr int DefaultCurBaud = 115200;
    static constexpr bool DefaultSaveRawData = true;
    static constexpr int DefaultMaxRecord = 10000;
    static inline const QString DefaultRareFont = QStringLiteral("宋体");
    static inline const QString DefaultReportMenu = QStringLiteral("N5");
    static constexpr int DefaultBackupCount = 0;
    static constexpr bool DefaultWebBridgeEnabled = false;
    static constexpr int DefaultWebBridgePort = 24417;
    static constexpr int DefaultWebBridgeForgetAfter = 60;
    static constexpr int DefaultDatabasePort = 5432;

    // Where the records live: the SQLite file beside the program, or a PostgreSQL server
    // shared by several stations.
    enum class DatabaseKind { SQLite, PostgreSQL };

    static constexpr int TargetCount = 13;
    // Section of fill target `marker` (1 "Name" … 13 "CardDN"); empty outside 1..13.
    static QString targetSection(int marker);

    explicit Settings(QString appDir);

    QString appDir() const { return m_appDir; }
    QString filePath() const;
    IniFile file() const;

    // "Program"
    QString programName() const;
    void setProgramName(const QString &value);
    bool autoFill() const;
    void setAutoFill(bool value);
    bool autoPushDatabase() const;
    void setAutoPushDatabase(bool value);

    // The six keys of each target section, marker 1 to 13.
    QString targetProgramName(int marker) const;
    void setTargetProgramName(int marker, const QString &value);
    QString targetClassName(int marker) const;
    void setTargetClassName(int marker, const QString &value);
    QString targetCName(int marker) const;
    void setTargetCName(int marker, const QString &value);
    bool targetCanFill(int marker) const;
    void setTargetCanFill(int marker, bool value);
    int targetX(int marker) const;
    void setTargetX(int marker, int value);
    int targetY(int marker) const;
    void setTargetY(int marker, int value);

    // "NewAddr"/"bReadNewAddr"
    bool readNewAddr() const;
    void setReadNewAddr(bool value);
    // "AutoHide"
    bool autoHide() const;
    void setAutoHide(bool value);
    int autoHideTime() const;
    void setAutoHideTime(int value);
    // "AutoClear"; the stored delay as it is (the profile load corrects values below 1).
    bool autoClear() const;
    void setAutoClear(bool value);
    int autoClearTime() const;
    void setAutoClearTime(int value);
    // "COMM"
    int curBaud() const;
    void setCurBaud(int value);
    bool saveRawData() const;
    void setSaveRawData(bool value);
    // "DateBase"/"MaxRecord"
    int maxRecord() const;
    void setMaxRecord(int value);
    // "BackGround": picture paths, empty when none.
    QString bkPic() const;
    void setBkPic(const QString &value);
    QString logoPic() const;
    void setLogoPic(const QString &value);
    // "RarelyFont"/"Font": read only, edited by hand.
    QString rareFont() const;
    // "repot"/"menu": "N5", "N6" or anything else (the card format).
    QString reportMenu() const;
    void setReportMenu(const QString &value);
    // "BackupMdb": "Num", and "date<n>" and "mdb<n>" for n = 1, 2, ...
    int backupCount() const;
    void setBackupCount(int value);
    QString backupDate(int n) const;
    void setBackupDate(int n, const QString &value);
    QString backupMdb(int n) const;
    void setBackupMdb(int n, const QString &value);
    // "WebBridge": the local service for web pages, off by default; its port (a number outside
    // 1–65535 reads as the default) and the allowed origins, separated by spaces.
    bool webBridgeEnabled() const;
    void setWebBridgeEnabled(bool value);
    int webBridgePort() const;
    void setWebBridgePort(int value);
    QString webBridgeOrigins() const;
    void setWebBridgeOrigins(const QString &value);
    // Seconds after which the service forgets the last card, whatever the automatic clear
    // (a number below 1 reads as the default).
    int webBridgeForgetAfter() const;
    // "Database", edited by hand: Kind "sqlite" (the default; anything unknown reads so) or
    // "postgresql"; the server as a libpq service name (Service), or Host, Port (outside
    // 1–65535 reads as the default), DBName and User, empty when not given. A password never
    // stands here: libpq's password file holds it. Station names this station in every
    // verification time it stores; the host name when not given.
    DatabaseKind databaseKind() const;
    QString databaseService() const;
    QString databaseHost() const;
    int databasePort() const;
    QString databaseName() const;
    QString databaseUser() const;
    // libpq's sslmode ("verify-full", "require", ...), empty when not given: then the service
    // file or libpq's own default decides.
    QString databaseSslMode() const;
    QString station() const;

private:
    QString m_appDir;
};
