// The web service's delay and losses: from the end of the post-read tick to each connected
// page's receipt of the card, with the whole station core (reader double answering at once,
// photo decoding, storing) and the pages on their own thread, as another program would be.
//
// Usage: zvid-bench-web [READS] [PAGES]   (default 1000 reads, 10 pages)
// Two runs: "paced" waits for every page to have the card before the next read; "back to
// back" reads without waiting and checks that every page still gets every card, in order.
#include "ReaderLibrary.h"
#include "ReadingCycle.h"
#include "SampleCards.h"
#include "Station.h"
#include "WebBridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class InstantReader final : public ReaderLibrary {
public:
    QList<QByteArray> cards;
    int next = 0;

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

// The pages: WebSocket clients on a thread of their own that note when each message came.
class Pages : public QObject {
public:
    struct Receipt {
        qint64 at;
        QString text;
    };
    std::vector<std::vector<Receipt>> received;
    std::atomic<int> open{0};
    std::atomic<qint64> totalReceived{0};
    std::mutex lock;

    void start(int count, quint16 port, const QString &origin)
    {
        received.resize(count);
        for (int i = 0; i < count; ++i) {
            auto *socket = new QWebSocket(origin, QWebSocketProtocol::VersionLatest, this);
            connect(socket, &QWebSocket::connected, this, [this] { ++open; });
            connect(socket, &QWebSocket::textMessageReceived, this, [this, i](const QString &text) {
                const qint64 at = nowNs();
                std::lock_guard<std::mutex> guard(lock);
                received[i].push_back({at, text});
                ++totalReceived;
            });
            socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        }
    }
};

struct Run {
    std::vector<double> delaysMs; // every page's receipt of every card
    std::vector<double> lastPageMs; // per card, the slowest page
    int lost = 0;
    int outOfOrder = 0;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int reads = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int pageCount = argc > 2 ? std::max(1, atoi(argv[2])) : 10;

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
    // Resident cards only ("001-…"): the other kinds follow their own steps.
    const QRegularExpression resident(QStringLiteral("^\\d+-"));
    for (const QString &name : QDir(cardsDir).entryList({QStringLiteral("0*.id2")}, QDir::Files, QDir::Name)) {
        if (!resident.match(name).hasMatch())
            continue;
        QFile f(QDir(cardsDir).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            reader->cards << f.readAll();
    }

    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    const QString origin = QStringLiteral("http://127.0.0.1:8000");
    {
        QFile ini(dir.filePath(QStringLiteral("FillInfo.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[WebBridge]\nEnabled=1\nPort=%1\nOrigins=%2\n").arg(port).arg(origin).toLatin1());
    }

    Station station(dir.path(), std::move(library));
    station.openDatabase();
    station.loadProfile();
    if (!station.webBridge().isListening()) {
        std::fprintf(stderr, "web service not listening: %s\n", qPrintable(station.webBridge().errorString()));
        return 1;
    }
    ReadingCycle &cycle = station.cycle();
    cycle.startupSearch();

    QThread pageThread;
    Pages pages;
    pages.moveToThread(&pageThread);
    pageThread.start();
    QMetaObject::invokeMethod(&pages, [&] { pages.start(pageCount, port, origin); });
    const auto waitFor = [&app](const std::function<bool()> &done, int ms) {
        const qint64 until = nowNs() + qint64(ms) * 1000000;
        while (!done() && nowNs() < until)
            app.processEvents(QEventLoop::AllEvents, 5);
        return done();
    };
    if (!waitFor([&] { return pages.open == pageCount && station.webBridge().pageCount() == pageCount; }, 10000)) {
        std::fprintf(stderr, "pages did not connect\n");
        return 1;
    }

    const auto runReads = [&](bool paced) {
        {
            std::lock_guard<std::mutex> guard(pages.lock);
            for (auto &r : pages.received)
                r.clear();
            pages.totalReceived = 0;
        }
        std::vector<qint64> ends;
        std::vector<QString> ids;
        ends.reserve(reads);
        for (int i = 0; i < reads; ++i) {
            cycle.timer().stop();
            cycle.tick(); // the read
            cycle.tick(); // the post-read tick: newest address, validity, storing
            cycle.timer().stop();
            ends.push_back(nowNs());
            ids.push_back(cycle.shown().idNumber);
            // The service sends once the steps after the read are over: the events that follow.
            if (paced)
                waitFor([&] { return pages.totalReceived == qint64(i + 1) * pageCount; }, 10000);
            else
                app.processEvents();
        }
        waitFor([&] { return pages.totalReceived >= qint64(reads) * pageCount; }, 30000);
        QThread::msleep(200);

        Run run;
        run.lastPageMs.assign(reads, 0);
        std::lock_guard<std::mutex> guard(pages.lock);
        for (const auto &page : pages.received) {
            int seen = 0;
            for (const auto &receipt : page) {
                const QJsonObject m = QJsonDocument::fromJson(receipt.text.toUtf8()).object();
                if (m.value(QStringLiteral("type")).toString() != QLatin1String("card"))
                    continue;
                const QString id = m.value(QStringLiteral("card")).toObject().value(QStringLiteral("idNumber")).toString();
                if (seen >= reads || ids[seen] != id) {
                    ++run.outOfOrder;
                    ++seen;
                    continue;
                }
                const double ms = (receipt.at - ends[seen]) / 1e6;
                run.delaysMs.push_back(ms);
                run.lastPageMs[seen] = std::max(run.lastPageMs[seen], ms);
                ++seen;
            }
            run.lost += std::max(0, reads - seen);
        }
        return run;
    };

    const Run runs[2] = {runReads(true), runReads(false)};
    const std::optional<WebCard> &last = station.webBridge().lastCard();
    if (!last) {
        std::fprintf(stderr, "no card reached the web service (reader connected: %d)\n",
                     int(station.reader().isConnected()));
        return 1;
    }
    std::printf("reads: %d, pages: %d, message size about %lld bytes\n", reads, pageCount,
                static_cast<long long>(WebMessage::card(*last).size()));
    for (const bool paced : {true, false}) {
        const Run run = runs[paced ? 0 : 1];
        std::printf("%s: end of the post-read tick to a page's receipt, ms: median %.3f  p95 %.3f  max %.3f;"
                    " slowest page per card: median %.3f  p95 %.3f;  lost %d, out of order %d, pages still open %d\n",
                    paced ? "paced" : "back to back", percentile(run.delaysMs, 0.5), percentile(run.delaysMs, 0.95),
                    percentile(run.delaysMs, 1.0), percentile(run.lastPageMs, 0.5), percentile(run.lastPageMs, 0.95),
                    run.lost, run.outOfOrder, station.webBridge().pageCount());
    }
    pageThread.quit();
    pageThread.wait();
    return 0;
}
