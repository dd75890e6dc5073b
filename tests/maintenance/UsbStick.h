#pragma once

// A USB stick for the tests: a small FAT32 or exFAT image in a temporary folder, mounted
// with the user-space file systems (this kernel has no vfat), and unmounted on destruction.
// FAT through fusefat takes ASCII file names only.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

class UsbStick {
public:
    enum Kind { Fat32, ExFat };

    explicit UsbStick(Kind kind) : m_kind(kind)
    {
        if (::geteuid() != 0) {
            m_skip = QStringLiteral("mounting a stick image needs root");
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_skip = QStringLiteral("no usable /dev/fuse: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        const QString image = m_dir.filePath(QStringLiteral("stick.img"));
        const QString mountPoint = m_dir.filePath(QStringLiteral("stick"));
        QFile file(image);
        if (!m_dir.isValid() || !QDir().mkpath(mountPoint) || !file.open(QIODevice::WriteOnly)
            || !file.resize(64 << 20)) {
            m_error = QStringLiteral("cannot make the image: %1").arg(file.errorString());
            return;
        }
        file.close();
        if (kind == Fat32) {
            if (!run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32"), image})
                || !mount(QStringLiteral("fusefat"), {QStringLiteral("-o"), QStringLiteral("rw+"), image, mountPoint}))
                return;
        } else {
            if (!run(QStringLiteral("mkfs.exfat"), {image}))
                return;
            // exfat-fuse mounts block devices only.
            QString output;
            if (!run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &output)) {
                m_skip = QStringLiteral("no loop device for the exFAT image: %1").arg(m_error);
                m_error.clear();
                return;
            }
            m_loop = output.trimmed();
            if (!mount(QStringLiteral("mount.exfat-fuse"), {m_loop, mountPoint}))
                return;
        }
        m_mounted = true;
        struct statfs fs {};
        if (::statfs(QFile::encodeName(mountPoint).constData(), &fs) != 0 || fs.f_type != kFuseMagic) {
            m_error = QStringLiteral("%1 is not the stick's mount").arg(mountPoint);
            return;
        }
        m_path = mountPoint;
    }

    ~UsbStick()
    {
        if (m_mounted) {
            const QByteArray where = QFile::encodeName(m_dir.filePath(QStringLiteral("stick")));
            // A file the test still holds open keeps it busy: then it goes once that closes.
            if (::umount2(where.constData(), 0) != 0)
                ::umount2(where.constData(), MNT_DETACH);
        }
        if (!m_loop.isEmpty())
            run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loop});
    }
    UsbStick(const UsbStick &) = delete;
    UsbStick &operator=(const UsbStick &) = delete;

    // The stick's folder; empty when it is not mounted (see skipReason and error).
    QString path() const { return m_path; }
    QString filePath(const QString &name) const { return QDir(m_path).filePath(name); }
    // Why this machine cannot mount a stick at all; empty when it can.
    QString skipReason() const { return m_skip; }
    // What went wrong where it should have worked.
    QString error() const { return m_error; }
    QString name() const { return m_kind == Fat32 ? QStringLiteral("FAT32") : QStringLiteral("exFAT"); }

    // Everything on the stick, hidden files too.
    QStringList files() const
    {
        return QDir(m_path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }
    // Empties the stick.
    bool clear() const
    {
        bool ok = true;
        for (const QString &name : files()) {
            const QFileInfo info(filePath(name));
            ok = (info.isDir() ? QDir(info.filePath()).removeRecursively() : QFile::remove(info.filePath())) && ok;
        }
        return ok;
    }

private:
    static constexpr long kFuseMagic = 0x65735546;

    // Runs a mounting program; a machine that allows no mounts (a container without the
    // right) is a reason to skip, not a failure.
    bool mount(const QString &program, const QStringList &arguments)
    {
        if (run(program, arguments))
            return true;
        if (m_error.contains(QLatin1String("not permitted")) || m_error.contains(QLatin1String("ermission denied"))) {
            m_skip = QStringLiteral("this machine allows no mounts: %1").arg(m_error);
            m_error.clear();
        }
        return false;
    }

    bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
    {
        QString found = QStandardPaths::findExecutable(program);
        if (found.isEmpty())
            found = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        if (found.isEmpty()) {
            m_error = QStringLiteral("%1 is not installed (scripts/setup-deps installs it)").arg(program);
            return false;
        }
        QProcess process;
        process.start(found, arguments);
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0) {
            m_error = QStringLiteral("%1 %2: %3 %4")
                          .arg(program, arguments.join(u' '), QString::fromLocal8Bit(process.readAllStandardError()),
                               process.errorString());
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished();
            }
            return false;
        }
        if (output)
            *output = QString::fromLocal8Bit(process.readAllStandardOutput());
        return true;
    }

    Kind m_kind;
    QTemporaryDir m_dir;
    QString m_path;
    QString m_loop;
    QString m_skip;
    QString m_error;
    bool m_mounted = false;
};
