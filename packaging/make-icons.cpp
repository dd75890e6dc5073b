// Draws the station's icon in the sizes of the hicolor icon theme, from the logo.
// Usage: zvid-make-icons OUTDIR NAME: writes OUTDIR/hicolor/SIZExSIZE/apps/NAME.png.
#include "Artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

namespace {

// The logo drawn large; small icons keep only its emblem, where the maker's name under it
// would be a grey smear.
QImage icon(int size)
{
    const int drawn = std::max(size, 256);
    QImage logo = Artwork::logo(drawn, drawn);
    if (size <= 48) {
        // The emblem is a circle centred at 44% of the height, 40% of the size in radius.
        const int side = int(drawn * 0.84);
        const int top = std::max(0, int(drawn * 0.44) - side / 2);
        logo = logo.copy((drawn - side) / 2, top, side, side);
    }
    return logo.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTDIR NAME\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!QDir().mkpath(dir) || !icon(size).save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
