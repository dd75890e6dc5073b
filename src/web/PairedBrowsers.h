#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// The browser extensions paired with the station, kept in one file of the data folder: each
// extension's origin with a digest of the key both sides agreed on, never the key itself. The
// file is written whole or not at all and has no bits for other accounts.
class PairedBrowsers {
public:
    struct Entry {
        QString origin;
        QByteArray keyDigest; // SHA-256 of the key
        QDateTime pairedAt;
    };

    static constexpr auto kFileName = "zvid.browsers";

    // The file `path`; nothing is read until load().
    explicit PairedBrowsers(QString path = QString()) : m_path(std::move(path)) {}

    QString path() const { return m_path; }
    // Reads the file; a missing file is an empty list. False, with error(), when it cannot be read.
    bool load();
    QString error() const { return m_error; }

    const QList<Entry> &entries() const { return m_entries; }
    QStringList origins() const;
    bool contains(const QString &origin) const;
    // True when `key` is the key paired with `origin`; the digests are compared in constant time.
    bool accepts(const QString &origin, const QString &key) const;

    // A new key for `origin`, replacing any earlier one, written to the file; empty, with
    // error(), when the file cannot be written (nothing is paired then).
    QString pair(const QString &origin);
    // Removes `origin`; false, with error(), when the file cannot be written.
    bool remove(const QString &origin);

    static QByteArray digest(const QString &key);

private:
    bool save(const QList<Entry> &entries);

    QString m_path;
    QList<Entry> m_entries;
    QString m_error;
};
