#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

#include <stdexcept>

// A write to the settings file that the file system refused.
// what() and message() read "Unable to write to <path>", followed by ": <reason>" when
// the reason is one the operator can act on.
class IniWriteError : public std::runtime_error {
public:
    explicit IniWriteError(const QString &path, const QString &reason = {});

    QString message() const;
    QString path() const { return m_path; }

private:
    QString m_path;
    QString m_reason;
};

// An INI file in code page 936, read and written with the classic Windows profile rules:
// section and key names compare without regard to case, names and values are trimmed,
// a value enclosed in a pair of single or double quotes loses them on reading, and a
// value is at most 2047 characters long. Every call is one complete read or one complete
// write of the file on disk; nothing is cached. Writes replace the file atomically (in a
// folder that cannot be written, they rewrite a writable file in place) and keep every
// other line (other sections, unknown keys, comments) byte for byte. A write refuses a
// symbolic link at the file's name, and never writes through one.
class IniFile {
public:
    static constexpr int MaxValueLength = 2047;

    explicit IniFile(QString path);

    QString path() const { return m_path; }

    // Reading never creates or changes the file; a missing file, section or key gives `def`.
    QString readString(const QString &section, const QString &key, const QString &def) const;
    // Decimal with an optional sign, or hexadecimal after "0x"/"0X"; anything else gives `def`.
    int readInteger(const QString &section, const QString &key, int def) const;
    // An integer: 0 is false, any other number true; anything else gives `def`.
    bool readBool(const QString &section, const QString &key, bool def) const;
    // Whether the key is present (with any value).
    bool valueExists(const QString &section, const QString &key) const;

    // Each write sets one key, creating the file, the section or the key as needed.
    // Throws IniWriteError when the file cannot be read back whole or written.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    void writeBool(const QString &section, const QString &key, bool value);

    // Parsing rules, exposed for the settings dialogs that read numbers from text fields.
    static bool parseInteger(const QString &text, int *value);

private:
    // The raw value of the key, or no value when the file, section or key is missing.
    bool lookup(const QString &section, const QString &key, QString *value) const;

    QString m_path;
};

// The settings file "FillInfo.ini" in the application folder.
inline constexpr const char *SettingsFileName = "FillInfo.ini";
QString settingsFilePath(const QString &appDir);
IniFile settingsFile(const QString &appDir);
