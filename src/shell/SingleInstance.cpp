#include "SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

SingleInstance::SingleInstance(const QString &folder)
    : m_path(QDir(folder).filePath(QStringLiteral("QZ417")))
{
}

SingleInstance::~SingleInstance()
{
    if (m_fd < 0)
        return;
    // Removed while still locked, and only when the name is still this file.
    const QByteArray path = QFile::encodeName(m_path);
    struct stat mine {}, named {};
    if (::fstat(m_fd, &mine) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(mine, named))
        ::unlink(path.constData());
    ::close(m_fd);
}

bool SingleInstance::acquire()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    for (int attempt = 0; attempt < 10; ++attempt) {
        const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
        int fd = ::open(path.constData(), O_RDWR | O_CREAT | flags, 0660);
        // A lock file another account left without group write locks as well for reading.
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.constData(), O_RDONLY | flags);
        struct stat st {};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
            errno = ELOOP;
        }
        if (fd < 0) {
            // A link, or anything else but a file, is no lock: it goes (a link itself, never
            // what it points to), and the lock file is made anew.
            if (errno == ELOOP && ::unlink(path.constData()) == 0)
                continue;
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        // An instance that ended meanwhile may have removed the file just locked.
        struct stat named {};
        if (::lstat(path.constData(), &named) != 0 || !sameFile(st, named)) {
            ::close(fd);
            continue;
        }
        ::fchmod(fd, 0660);
        // Who holds it, for a person looking at the folder: process, program, machine.
        const QByteArray holder = QByteArray::number(qint64(::getpid())) + '\n'
            + QFile::encodeName(QCoreApplication::applicationName()) + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n';
        // Only information: the lock holds without it.
        if (::ftruncate(fd, 0) == 0) {
            [[maybe_unused]] const ssize_t written = ::write(fd, holder.constData(), size_t(holder.size()));
        }
        m_fd = fd;
        return true;
    }
    return false;
}

QString SingleInstance::defaultFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}
