#pragma once

// Figures of this process from /proc/self/status, for the benchmarks that watch memory.

#include <QByteArray>
#include <QFile>
#include <QString>

// The value in kB of a line such as "VmRSS:" or "VmHWM:"; -1 when there is none.
inline qint64 processStatusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

inline qint64 residentKb()
{
    return processStatusKb("VmRSS:");
}
