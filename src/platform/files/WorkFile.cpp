#include "WorkFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// ".NAME.XXXXXX" beside `path`, with six random letters or digits.
QByteArray randomSibling(const QFileInfo &target)
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray suffix(6, Qt::Uninitialized);
    for (char &c : suffix)
        c = kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters - 1))];
    const QString name = u'.' + target.fileName() + u'.' + QString::fromLatin1(suffix);
    return QFile::encodeName(QDir(target.path()).filePath(name));
}

} // namespace

bool writeAll(int fd, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

int createWorkFile(const QString &path, QByteArray *name)
{
    const QFileInfo target(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray candidate = randomSibling(target);
        // O_EXCL never opens what is there, a link included: the file is new and ours.
        const int fd = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd >= 0) {
            // The mode whatever the umask: group write kept for the other operators of a
            // shared folder, nothing for others. A file system without modes refuses; no matter.
            ::fchmod(fd, 0660);
            *name = candidate;
        }
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool writeWorkFile(const QString &path, const QByteArray &data, QString *error)
{
    const auto fail = [error](int why) {
        if (error)
            *error = systemError(why);
        return false;
    };
    QByteArray temporary;
    const int fd = createWorkFile(path, &temporary);
    if (fd < 0)
        return fail(errno);
    // close() reports a write the disk refused late, which write() alone may not.
    const bool written = writeAll(fd, data);
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        const int why = written ? errno : writeError;
        ::unlink(temporary.constData());
        return fail(why);
    }
    // rename(2) replaces whatever has the name, a link too, and never writes through it.
    if (std::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int why = errno;
        ::unlink(temporary.constData());
        return fail(why);
    }
    return true;
}

namespace {

// Closes a descriptor on leaving, keeping errno as it was.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
        }
    }
};

// The copy into a new `to`, for file systems that cannot rename without replacing.
bool copyIntoNewFile(const QByteArray &from, const QByteArray &to,
                     const std::function<bool(qint64, qint64)> &copied)
{
    Descriptor source{::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat st {};
    if (source.fd < 0 || ::fstat(source.fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // O_EXCL: a file or link that has the name is never opened; the file made is ours.
    Descriptor target{::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660)};
    if (target.fd < 0)
        return false;
    struct stat made {};
    ::fstat(target.fd, &made);
    const auto removeMade = [&] {
        const int saved = errno;
        struct stat now {};
        // Only the file this made, should another have taken the name meanwhile.
        if (::lstat(to.constData(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
            ::unlink(to.constData());
        errno = saved;
        return false;
    };
    std::vector<char> buffer(1 << 20);
    qint64 done = 0;
    for (;;) {
        const ssize_t n = ::read(source.fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return removeMade();
        if (n == 0)
            break;
        if (!writeAll(target.fd, QByteArray::fromRawData(buffer.data(), n)))
            return removeMade();
        done += n;
        if (copied && !copied(done, qint64(st.st_size))) {
            errno = ECANCELED;
            return removeMade();
        }
    }
    if (::fsync(target.fd) != 0)
        return removeMade();
    const int fd = target.fd;
    target.fd = -1;
    if (::close(fd) != 0)
        return removeMade();
    return true;
}

} // namespace

bool renameNoReplace(const QString &from, const QString &to, const std::function<bool(qint64, qint64)> &copied)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL: the file system has no such rename; ENOSYS: the kernel has none.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    if (!copyIntoNewFile(source, target, copied))
        return false;
    ::unlink(source.constData());
    return true;
}
