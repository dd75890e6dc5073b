#include "PhotoDecoder.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>

PhotoDecoder::PhotoDecoder(const QString &appDir)
{
    const QString path = QDir(appDir).filePath(QStringLiteral("libWltRS.so"));
    handle_ = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        error_ = QString::fromLocal8Bit(dlerror());
        return;
    }
    getBmp_ = reinterpret_cast<int (*)(const char *, int)>(dlsym(handle_, "GetBmp"));
    if (!getBmp_)
        error_ = QStringLiteral("libWltRS.so has no GetBmp");
}

PhotoDecoder::~PhotoDecoder()
{
    if (handle_)
        dlclose(handle_);
}

int PhotoDecoder::GetBmp(const QString &wltPath, int type) const
{
    if (!getBmp_)
        return 0;
    return getBmp_(QFile::encodeName(wltPath).constData(), type);
}
