#include "DataFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <utility>

namespace {

// The shared folder named by the program folder's marker file; empty without one.
// A marker without a path names `fallback`.
QString markedFolder(const QString &programDir, const QString &fallback)
{
    QFile marker(QDir(programDir).filePath(DataFolder::markerName()));
    if (!marker.open(QIODevice::ReadOnly))
        return {};
    while (!marker.atEnd()) {
        const QString line = QString::fromUtf8(marker.readLine()).trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1Char('#')))
            return QDir(programDir).absoluteFilePath(line);
    }
    return fallback;
}

// The station changes these in place: a link into the program folder would not do.
bool isCopied(const QFileInfo &entry)
{
    return entry.isFile() && entry.suffix().compare(QLatin1String("mdb"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool DataFolder::canCreateFiles(const QString &folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".zvid-write-XXXXXX")));
    return probe.open();
}

DataFolder::DataFolder(const QString &programDir, const QString &sharedFolder, WritableCheck writable)
    : m_programDir(QDir(programDir).absolutePath()), m_writable(writable ? std::move(writable) : canCreateFiles)
{
    const QString marked = markedFolder(m_programDir, sharedFolder);
    if (!marked.isEmpty())
        m_path = QDir::cleanPath(marked);
    else if (m_writable(m_programDir))
        m_path = m_programDir;
    else
        m_path = QDir::cleanPath(QDir(m_programDir).absoluteFilePath(sharedFolder));
    m_shared = m_path != m_programDir;
}

bool DataFolder::prepare(QString *error) const
{
    if (!m_shared)
        return true;
    const auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    if (!QFileInfo(m_path).isDir() && !QDir().mkpath(m_path))
        return fail(QStringLiteral("无法建立数据文件夹 %1。").arg(m_path));
    if (!m_writable(m_path)) {
        const QString group = QFileInfo(m_path).group();
        return fail(group.isEmpty() || group == QLatin1String("root")
                        ? QStringLiteral("本帐户不能写入数据文件夹 %1。").arg(m_path)
                        : QStringLiteral("本帐户不能写入数据文件夹 %1，请管理员把本帐户加入 %2 组。")
                              .arg(m_path, group));
    }
    return fill(error);
}

bool DataFolder::fill(QString *error) const
{
    const QDir program(m_programDir);
    const QDir data(m_path);
    const QString programPrefix = m_programDir + QLatin1Char('/');

    // Links to files that the installed program no longer has (an upgrade dropped them).
    const QFileInfoList present = data.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : present) {
        if (!entry.isSymLink())
            continue;
        const QString target = entry.symLinkTarget();
        if (target.startsWith(programPrefix) && !QFileInfo::exists(target))
            QFile::remove(entry.absoluteFilePath());
    }

    QStringList failed;
    const QFileInfoList defaults = program.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : defaults) {
        if (entry.fileName() == markerName())
            continue;
        const QString target = data.filePath(entry.fileName());
        const QFileInfo existing(target);
        if (existing.exists() || existing.isSymLink())
            continue; // never replaced: it is the operators' now
        if (isCopied(entry)) {
            // Copied beside it first, so that a copy cut short never stands as the database.
            const QString part = target + QStringLiteral(".part");
            QFile::remove(part);
            const bool copied = QFile::copy(entry.absoluteFilePath(), part)
                && QFile::setPermissions(part, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
                                                   | QFile::WriteGroup | QFile::ReadOther)
                && QFile::rename(part, target);
            if (!copied) {
                QFile::remove(part);
                if (!QFileInfo::exists(target)) // another start may have just put it there
                    failed << entry.fileName();
            }
        } else if (!QFile::link(entry.absoluteFilePath(), target) && !QFileInfo(target).isSymLink()) {
            failed << entry.fileName();
        }
    }
    if (failed.isEmpty())
        return true;
    if (error)
        *error = QStringLiteral("数据文件夹 %1 中无法放入 %2。").arg(m_path, failed.join(QStringLiteral("、")));
    return false;
}
