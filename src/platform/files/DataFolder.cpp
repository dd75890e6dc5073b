#include "DataFolder.h"

#include "WorkFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <utility>

#include <unistd.h>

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

// Code stays in the program folder: the data folder is writable by every operator, and a link
// there could be swapped for a library of anyone's choosing.
bool isLibrary(const QString &fileName)
{
    return fileName.endsWith(QLatin1String(".so")) || fileName.contains(QLatin1String(".so."));
}

// The station changes these in place: a link into the program folder would not do.
bool isCopied(const QFileInfo &entry)
{
    return entry.isFile() && entry.suffix().compare(QLatin1String("mdb"), Qt::CaseInsensitive) == 0;
}

// Copies `source` to a new file `target`: into a file of a random name beside it first, created
// afresh (never through a name someone else planted), so that a copy cut short never stands as
// the database; then linked into place, which refuses a name already taken.
bool copyWithoutReplacing(const QString &source, const QString &target)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QByteArray part;
    const int fd = createWorkFile(target, &part);
    if (fd < 0)
        return false;
    bool copied = true;
    QByteArray block;
    while (copied && !(block = in.read(1 << 20)).isEmpty())
        copied = writeAll(fd, block);
    copied = ::close(fd) == 0 && copied && in.error() == QFile::NoError
        && ::link(part.constData(), QFile::encodeName(target).constData()) == 0;
    ::unlink(part.constData());
    return copied;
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

    // Links to files that the installed program no longer has (an upgrade dropped them), and
    // the links to libraries that earlier versions made.
    const QFileInfoList present = data.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : present) {
        if (!entry.isSymLink())
            continue;
        const QString target = entry.symLinkTarget();
        if (target.startsWith(programPrefix) && (!QFileInfo::exists(target) || isLibrary(entry.fileName())))
            QFile::remove(entry.absoluteFilePath());
    }

    QStringList failed;
    const QFileInfoList defaults = program.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : defaults) {
        if (entry.fileName() == markerName() || isLibrary(entry.fileName()))
            continue;
        const QString target = data.filePath(entry.fileName());
        const QFileInfo existing(target);
        if (existing.exists() || existing.isSymLink())
            continue; // never replaced: it is the operators' now
        if (isCopied(entry)) {
            if (!copyWithoutReplacing(entry.absoluteFilePath(), target)
                && !QFileInfo::exists(target)) // another start may have just put it there
                failed << entry.fileName();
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
