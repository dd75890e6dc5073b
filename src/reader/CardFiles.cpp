#include "CardFiles.h"

#include "BmpToJpeg.h"
#include "CardDecoding.h"
#include "PhotoDecoder.h"
#include "WorkFile.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace {

// Replaces `to` with a copy of `from`; a work file, so without a flush to the disk
// (QFile::copy flushes).
bool replaceCopy(const QString &from, const QString &to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    return writeWorkFile(to, source.readAll());
}

} // namespace

CardFiles::CardFiles(const QString &appDir, const QString &base)
    : m_appDir(appDir), m_base(base), m_wlt(QDir(appDir).filePath(base + QStringLiteral(".wlt"))),
      m_bmp(QDir(appDir).filePath(base + QStringLiteral(".bmp"))),
      m_jpg(QDir(appDir).filePath(base + QStringLiteral(".jpg")))
{
}

bool CardFiles::writePhoto(const QByteArray &wlt)
{
    for (const QString &old : {m_wlt, m_bmp, m_jpg})
        QFile::remove(old);
    return writeWorkFile(m_wlt, wlt);
}

void CardFiles::writeRaw(const QString &idNumber, const QByteArray &card)
{
    const QDir dir(m_appDir);
    const QString name = CardDecoding::rawFileName(idNumber);
    if (!name.isEmpty() && dir.mkpath(QStringLiteral("Data")))
        writeWorkFile(dir.filePath(QStringLiteral("Data/") + name), card);
}

int CardFiles::decodePhoto(const PhotoDecoder &photos, int type)
{
    replaceCopy(m_wlt, QDir(m_appDir).filePath(QStringLiteral("a.wlt")));
    return photos.GetBmp(m_wlt, type);
}

QString CardFiles::decoderMessage(int result)
{
    switch (result) {
    case 0: return QStringLiteral("调用sdtapi.dll错误");
    case -1: return QStringLiteral("相片解码错误");
    case -2: return QStringLiteral("wlt文件后缀错误");
    case -3: return QStringLiteral("wlt文件打开错误");
    case -4: return QStringLiteral("wlt文件格式错误");
    case -6: return QStringLiteral("设备连接错误");
    default: return {};
    }
}

void CardFiles::makeJpeg()
{
    BmpToJpeg(m_bmp, m_jpg);
}

QImage CardFiles::bitmap()
{
    replaceCopy(m_bmp, QDir(m_appDir).filePath(QStringLiteral("b.bmp")));
    const QImage photo(m_bmp);
    if (photo.isNull())
        throw std::runtime_error("photo bitmap cannot be loaded");
    return photo;
}

void CardFiles::removeBitmap()
{
    QFile::remove(m_bmp);
}
