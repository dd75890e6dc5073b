// Writes the station's default pictures into a folder: "bkPic.jpg" and "logoPic.bmp".
// Usage: zvid-artwork FOLDER
#include "Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zvid-artwork FOLDER\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // Pictures meant as files are opaque: the logo sits on the background's colour.
    QImage logo(Artwork::logo().size(), QImage::Format_RGB32);
    logo.fill(QColor(226, 236, 247));
    {
        QPainter p(&logo);
        p.drawImage(0, 0, Artwork::logo());
    }
    const bool ok = Artwork::background().convertToFormat(QImage::Format_RGB32)
                        .save(dir.filePath(QStringLiteral("bkPic.jpg")), "JPG", 90)
        && logo.save(dir.filePath(QStringLiteral("logoPic.bmp")), "BMP");
    if (!ok) {
        std::fprintf(stderr, "zvid-artwork: cannot write the pictures into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
