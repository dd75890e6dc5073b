// Renders the station's windows into PNG files, for review of the artwork and layout.
// Usage: zvid-screenshot OUTDIR [APPDIR]
#include "Umain.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        fprintf(stderr, "usage: zvid-screenshot OUTDIR [APPDIR]\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    QTemporaryDir tmp;
    const QString appDir = argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path();
    TForm1 form(appDir);
    form.show();
    app.processEvents();
    form.grab().save(QDir(out).filePath(QStringLiteral("main-normal.png")));
    return 0;
}
