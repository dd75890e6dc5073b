#include "PairedBrowsers.h"

#include "WebOrigin.h"
#include "WorkFile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <array>

bool PairedBrowsers::load()
{
    m_error.clear();
    m_entries.clear();
    QFile file(m_path);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = file.errorString();
        return false;
    }
    // One browser a line: origin, the key's digest in hex, the moment it was paired.
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.trimmed().split(' ');
        if (parts.size() < 2)
            continue;
        const std::optional<QString> origin = WebOrigin::extension(QString::fromLatin1(parts[0]));
        const QByteArray digest = QByteArray::fromHex(parts[1]);
        if (!origin || digest.size() != 32 || contains(*origin))
            continue;
        m_entries.append({*origin, digest,
                          parts.size() > 2 ? QDateTime::fromString(QString::fromLatin1(parts[2]), Qt::ISODate) : QDateTime()});
    }
    return true;
}

QStringList PairedBrowsers::origins() const
{
    QStringList list;
    for (const Entry &e : m_entries)
        list.append(e.origin);
    return list;
}

bool PairedBrowsers::contains(const QString &origin) const
{
    for (const Entry &e : m_entries) {
        if (e.origin == origin)
            return true;
    }
    return false;
}

QByteArray PairedBrowsers::digest(const QString &key)
{
    return QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256);
}

bool PairedBrowsers::accepts(const QString &origin, const QString &key) const
{
    if (key.isEmpty())
        return false;
    const QByteArray offered = digest(key);
    for (const Entry &e : m_entries) {
        if (e.origin != origin || e.keyDigest.size() != offered.size())
            continue;
        // Every byte is looked at, whatever the first difference.
        unsigned char difference = 0;
        for (qsizetype i = 0; i < offered.size(); ++i)
            difference |= static_cast<unsigned char>(offered[i] ^ e.keyDigest[i]);
        return difference == 0;
    }
    return false;
}

QString PairedBrowsers::pair(const QString &origin)
{
    std::array<quint32, 8> random{};
    QRandomGenerator::system()->fillRange(random.data(), random.size());
    const QString key = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(random.data()), sizeof random)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    QList<Entry> entries = m_entries;
    entries.removeIf([&origin](const Entry &e) { return e.origin == origin; });
    entries.append({origin, digest(key), QDateTime::currentDateTime()});
    if (!save(entries))
        return QString();
    return key;
}

bool PairedBrowsers::remove(const QString &origin)
{
    QList<Entry> entries = m_entries;
    entries.removeIf([&origin](const Entry &e) { return e.origin == origin; });
    return save(entries);
}

bool PairedBrowsers::save(const QList<Entry> &entries)
{
    QByteArray text;
    for (const Entry &e : entries)
        text += e.origin.toLatin1() + ' ' + e.keyDigest.toHex() + ' '
                + e.pairedAt.toOffsetFromUtc(e.pairedAt.offsetFromUtc()).toString(Qt::ISODate).toLatin1() + '\n';
    QString error;
    if (!writeWorkFile(m_path, text, &error)) {
        m_error = error;
        return false;
    }
    m_error.clear();
    m_entries = entries;
    return true;
}
