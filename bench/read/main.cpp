// The station's own work per card: from the end of the base-message answer to the end of
// the post-read tick (decoding, files, photo, ID check, storing), with the line time
// left out. The reader is a library double that answers at once with sample cards.
//
// Usage: zvid-bench-read [READS]   (default 300)
#include "MessageBox.h"
#include "ReaderLibrary.h"
#include "SampleCards.h"
#include "MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

class InstantReader final : public ReaderLibrary {
public:
    QList<QByteArray> cards;
    int next = 0;
    QElapsedTimer clock;
    qint64 answeredAt = 0; // ns, end of the base-message answer

    int OpenPort(int) override { return 144; }
    int ClosePort(int) override { return 144; }
    int GetSAMStatus(int, int) override { return 144; }
    int ResetSAM(int, int) override { return 144; }
    int StartFindIDCard(int, unsigned char *, int) override { return 159; }
    int SelectIDCard(int, unsigned char *, int) override { return 144; }
    int ReadBaseMsg(int, unsigned char *text, unsigned int *textLen, unsigned char *photo,
                    unsigned int *photoLen, int) override
    {
        const QByteArray &card = cards.at(next++ % cards.size());
        std::memcpy(text, card.constData(), 256);
        std::memcpy(photo, card.constData() + 256, 1024);
        *textLen = 256;
        *photoLen = 1024;
        answeredAt = clock.nsecsElapsed();
        return 144;
    }
    int ReadNewAppMsg(int, unsigned char *, unsigned int *, int) override { return 145; }
    int ReadMngInfo(int, unsigned char *, int) override { return 144; }
    int GetCOMBaud(int, unsigned int *baud) override
    {
        *baud = 115200;
        return 144;
    }
    int SetCOMBaud(int, unsigned int, unsigned int) override { return 144; }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(1, atoi(argv[1])) : 300;
    MsgBox::setHandler([](const QString &, const QString &, int) { return int(MsgBox::IdOk); });

    QTemporaryDir dir;
    for (const char *f : {"libWltRS.so", "zvid.mdb"})
        QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + QLatin1String(f), dir.filePath(QLatin1String(f)));
    const QString cardsDir = dir.filePath(QStringLiteral("cards"));
    QDir().mkpath(cardsDir);
    QString error;
    if (makeSampleCards(cardsDir, 40, &error) <= 0) {
        std::fprintf(stderr, "cannot make sample cards: %s\n", qPrintable(error));
        return 1;
    }

    auto library = std::make_unique<InstantReader>();
    InstantReader *reader = library.get();
    for (const QString &name : QDir(cardsDir).entryList({QStringLiteral("0*.id2")}, QDir::Files, QDir::Name)) {
        QFile f(QDir(cardsDir).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            reader->cards << f.readAll();
    }
    reader->clock.start();

    // The whole station, window included: what the operator waits for after the reader answered.
    MainWindow window(dir.path(), std::move(library));
    ReadingCycle &cycle = window.cycle();
    cycle.timer().stop();
    std::vector<double> ms;
    ms.reserve(reads);
    for (int i = 0; i < reads; ++i) {
        cycle.tick(); // the read
        cycle.tick(); // the post-read tick: newest address, validity, storing
        const qint64 end = reader->clock.nsecsElapsed();
        cycle.timer().stop();
        ms.push_back((end - reader->answeredAt) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    std::printf("reads: %d (sample cards with photos, storing on)\n", reads);
    std::printf("station work per card, ms: median %.2f  mean %.2f  p95 %.2f  max %.2f\n",
                ms[ms.size() / 2], sum / ms.size(), ms[ms.size() * 95 / 100], ms.back());
    std::printf("line time of the base message (1295 bytes, 10 bits a byte): %.1f ms at 115200 baud, %.0f ms at 9600\n",
                1295 * 10 * 1000.0 / 115200, 1295 * 10 * 1000.0 / 9600);
    return 0;
}
