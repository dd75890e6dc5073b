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
