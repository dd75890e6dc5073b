#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

class PhotoDecoder;

// The files a card read leaves in the application folder: the run's photo work files (the
// compressed photo .wlt, the decoder's bitmap .bmp and the JPEG .jpg that storing takes),
// copies of the last photo as a.wlt and b.bmp, and the raw card file in Data/. Work files are
// written whole or not at all, and never flushed to the disk: the database's one flush a read
// is what keeps the read.
class CardFiles {
public:
    // `base` names this run's work files, so that two stations sharing a folder do not share
    // them.
    CardFiles(const QString &appDir, const QString &base);

    QString base() const { return m_base; }
    // The JPEG work file a store takes the photo from.
    QString jpegPath() const { return m_jpg; }

    // The previous card's work files go, then the compressed photo is written to the work file
    // the decoder reads: a file this read did not write is never decoded. False when it could
    // not be written.
    bool writePhoto(const QByteArray &wlt);
    // The raw card file named after `idNumber`; a number that cannot name a file writes none,
    // and an earlier copy stays whole when this one cannot be written.
    void writeRaw(const QString &idNumber, const QByteArray &card);
    // Decodes the photo written into the bitmap (`type`: the decoder's reader kind), keeping
    // a copy as a.wlt; the decoder's result, 1 when decoded.
    int decodePhoto(const PhotoDecoder &photos, int type);
    // The decoder's message for a result other than 1; empty when it has none.
    static QString decoderMessage(int result);
    // The bitmap kept as the run's JPEG; throws when the JPEG cannot be made.
    void makeJpeg();
    // The bitmap, copied as b.bmp; throws when it cannot be loaded.
    QImage bitmap();
    void removeBitmap();

private:
    QString m_appDir;
    QString m_base;
    QString m_wlt, m_bmp, m_jpg;
};
