#include "BmpToJpeg.h"

#include "WorkFile.h"

#include <QFile>
#include <QImage>
#include <QImageReader>

#include <turbojpeg.h>

#include <memory>

namespace {

struct TjDeleter {
    void operator()(void *h) const { tjDestroy(h); }
};
struct TjBufferDeleter {
    void operator()(unsigned char *b) const { tjFree(b); }
};

// An uncompressed bitmap must hold all its rows; Qt would load a cut-off file without complaint.
bool uncompressedBitmapComplete(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return true; // the reader reports it
    const QByteArray h = f.read(54);
    if (h.size() < 54 || !h.startsWith("BM"))
        return true;
    auto le = [&](int at, int n) {
        quint32 v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | quint8(h[at + i]);
        return v;
    };
    const quint32 compression = le(30, 4);
    if (le(14, 4) < 40 || (compression != 0 && compression != 3))
        return true;
    const qint64 width = qint32(le(18, 4));
    const qint64 height = qAbs(qint64(qint32(le(22, 4))));
    const qint64 stride = ((width * le(28, 2) + 31) / 32) * 4;
    return f.size() >= qint64(le(10, 4)) + stride * height;
}

} // namespace

int BmpToJpeg(const QString &bmpPath, const QString &jpgPath)
{
    QImageReader reader(bmpPath, "bmp");
    reader.setDecideFormatFromContent(false);
    QImage bmp = reader.read();
    if (bmp.isNull())
        throw JpegError("cannot load bitmap " + bmpPath.toStdString() + ": " + reader.errorString().toStdString());
    if (!uncompressedBitmapComplete(bmpPath))
        throw JpegError("bitmap " + bmpPath.toStdString() + " is cut off");
    bmp = bmp.convertToFormat(QImage::Format_RGB888);

    std::unique_ptr<void, TjDeleter> tj(tjInitCompress());
    if (!tj)
        throw JpegError("cannot start the JPEG encoder");
    unsigned char *raw = nullptr;
    unsigned long size = 0;
    // Flags 0: baseline (not progressive); the encoder writes the JFIF APP0 marker for YCbCr.
    const int rc = tjCompress2(tj.get(), bmp.constBits(), bmp.width(), int(bmp.bytesPerLine()), bmp.height(),
                               TJPF_RGB, &raw, &size, TJSAMP_420, 90, 0);
    std::unique_ptr<unsigned char, TjBufferDeleter> jpeg(raw);
    if (rc != 0)
        throw JpegError(std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.get()));

    // The JPEG is a work file: whole or not at all, without a flush to the disk.
    QString error;
    if (!writeWorkFile(jpgPath, QByteArray::fromRawData(reinterpret_cast<const char *>(jpeg.get()), qsizetype(size)),
                       &error))
        throw JpegError("cannot write " + jpgPath.toStdString() + ": " + error.toStdString());
    return 1;
}
