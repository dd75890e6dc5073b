#include "PhotoDecoder.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>

PhotoDecoder::PhotoDecoder(const QString &appDir)
{
    const QString path = QDir(appDir).filePath(QStringLiteral("libWltRS.so"));
    m_handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        m_error = QString::fromLocal8Bit(dlerror());
        return;
    }
    m_getBmp = reinterpret_cast<int (*)(const char *, int)>(dlsym(m_handle, "GetBmp"));
    if (!m_getBmp)
        m_error = QStringLiteral("libWltRS.so has no GetBmp");
}

PhotoDecoder::~PhotoDecoder()
{
    if (m_handle)
        dlclose(m_handle);
}

int PhotoDecoder::GetBmp(const QString &wltPath, int type) const
{
    if (!m_getBmp)
        return 0;
    return m_getBmp(QFile::encodeName(wltPath).constData(), type);
}
