#include "WorkFile.h"

#include <QFile>

#include <cstdio>

bool writeWorkFile(const QString &path, const QByteArray &data, QString *error)
{
    const QString temporary = path + QStringLiteral(".part");
    QFile file(temporary);
    // flush() reports a write the disk refused, which write() alone may not.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(data) == data.size() && file.flush();
    if (!written) {
        if (error)
            *error = file.errorString();
        file.close();
        QFile::remove(temporary);
        return false;
    }
    file.close();
    // rename(2) replaces an existing file in one step; QFile::rename would refuse to.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        if (error)
            *error = QStringLiteral("cannot replace %1").arg(path);
        QFile::remove(temporary);
        return false;
    }
    return true;
}
