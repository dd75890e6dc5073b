// zvid-mkdb CSV OUTPUT: makes the card database OUTPUT with AllID filled from
// the region table CSV ("code,name" lines, UTF-8), names scrambled.
#include "CardDatabase.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: zvid-mkdb REGIONS.csv OUTPUT.mdb\n");
        return 2;
    }
    QFile csv(args.at(1));
    if (!csv.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zvid-mkdb: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    QString error;
    if (!CardDatabase::createFile(args.at(2), csv.readAll(), &error)) {
        std::fprintf(stderr, "zvid-mkdb: %s\n", qPrintable(error));
        return 1;
    }
    return 0;
}
