// zvid-bench-crash [CYCLES [SEED]]: the station killed with SIGKILL CYCLES times (default
// 1000) at random moments while it stores reads from the simulator, the card database checked
// after every kill. Prints the figures; exits non-zero at the first failed check.
#include "CrashLoop.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int cycles = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const quint32 seed = argc > 2 ? QByteArray(argv[2]).toUInt() : quint32(QDateTime::currentMSecsSinceEpoch());
    QRandomGenerator random(seed);
    CrashLoop loop;
    if (const QString err = loop.prepare(); !err.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(err));
        return 1;
    }
    std::printf("seed %u, %d cycles\n", seed, cycles);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < cycles; ++i) {
        // From before the window is up to several reads into storing.
        const int killAfter = 300 + int(random.bounded(4200));
        if (const QString failure = loop.cycle(killAfter); !failure.isEmpty()) {
            std::printf("kill %d after %d ms: %s\n", i + 1, killAfter, qPrintable(failure));
            return 1;
        }
        if ((i + 1) % 50 == 0 || i + 1 == cycles) {
            const auto &f = loop.figures();
            std::printf("%d kills, %d after stored reads, %lld verification times, %lld holders, %.0f s\n", f.cycles,
                        f.killsAfterStoring, f.reads, f.holders, clock.elapsed() / 1000.0);
            std::fflush(stdout);
        }
    }
    std::printf("integrity ok after every kill; no read lost or half stored\n");
    return 0;
}
