/*
 * Creates a pseudo terminal pair, sets its slave end raw at a given rate and publishes it through
 * a symbolic link, so a program can open the link as if it were a serial port. Both ends stay open
 * until close, which removes the link only while it still points at this slave. hostRate reads
 * back, through the master, the speed the other side has set.
 */
#include "PtyLine.h"

#include "SdtFrame.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t speedFor(unsigned rate)
{
    const speed_t s = sdtframe::termiosSpeed(rate);
    // A rate that termiosSpeed does not know (B0) falls back to 115200.
    return s == B0 ? B115200 : s;
}

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

bool PtyLine::open(const QString &link, unsigned rate, QString *error)
{
    close();
    const QByteArray linkPath = QFile::encodeName(link);
    struct stat st {};
    // lstat, not stat, so a dangling link from an earlier run is still found and replaced.
    if (lstat(linkPath.constData(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            *error = QStringLiteral("%1 exists and is not a symbolic link").arg(link);
            return false;
        }
        if (unlink(linkPath.constData()) != 0) {
            *error = QStringLiteral("cannot replace %1: %2").arg(link, errnoText());
            return false;
        }
    }

    // Non-blocking so reads and writes in a poll loop never wait; O_NOCTTY keeps it from becoming
    // the process's controlling terminal.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        *error = QStringLiteral("cannot create a pseudo terminal: %1").arg(errnoText());
        close();
        return false;
    }
    char name[128] = {};
    if (ptsname_r(m_master, name, sizeof name) != 0) {
        *error = QStringLiteral("cannot name the pseudo terminal: %1").arg(errnoText());
        close();
        return false;
    }
    m_slaveName = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_slave < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(m_slaveName, errnoText());
        close();
        return false;
    }
    termios t{};
    // If the settings cannot be read, the line is left as the system made it.
    if (tcgetattr(m_slave, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        cfsetispeed(&t, speedFor(rate));
        cfsetospeed(&t, speedFor(rate));
        tcsetattr(m_slave, TCSANOW, &t);
    }
    // The link is made last, so it appears only once the terminal is ready.
    if (symlink(name, linkPath.constData()) != 0) {
        *error = QStringLiteral("cannot create the link %1: %2").arg(link, errnoText());
        close();
        return false;
    }
    m_link = link;
    return true;
}

void PtyLine::close()
{
    if (!m_link.isEmpty()) {
        const QByteArray linkPath = QFile::encodeName(m_link);
        char target[256] = {};
        // readlink adds no terminator, hence the spare byte; a link that now points elsewhere
        // belongs to someone else and stays.
        const ssize_t n = readlink(linkPath.constData(), target, sizeof target - 1);
        if (n > 0 && QString::fromLocal8Bit(target, int(n)) == m_slaveName)
            unlink(linkPath.constData());
        m_link.clear();
    }
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
    m_slave = m_master = -1;
    m_slaveName.clear();
}

unsigned PtyLine::hostRate() const
{
    termios t{};
    if (m_master < 0 || tcgetattr(m_master, &t) != 0)
        return 0;
    // Only five rates are recognised; any other speed, or a failed query, gives 0.
    switch (cfgetospeed(&t)) {
    case B115200: return 115200;
    case B57600: return 57600;
    case B38400: return 38400;
    case B19200: return 19200;
    case B9600: return 9600;
    }
    return 0;
}
