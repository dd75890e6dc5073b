// zvid-bench-soak-core [READS [SEED [UNPLUG_EVERY]]]: the station's core over many reads in one
// process, as fast as the work allows. The reading cycle, the reader library (libsdtapi.so, its
// frames built and parsed), the card database in a fresh station folder on disk and the web
// service with one page, against the reader simulator on a pseudo terminal in this process,
// which answers at once (no line pacing). The soak calls the cycle's tick itself and keeps the
// cycle's clock: each tick sees the time the station would see, the work before it plus the
// timer's waits it skipped (50 ms polls, 300 ms after a read's steps), so the verification times
// are as far apart as at the station.
//
// Faults as in the station's soak: before about 1 % of the reads a failed select, before 1 % a
// failed read of the base message, now and then a burst of broken answers (0.3-1 s of the
// cycle's time), and every UNPLUG_EVERY reads (default READS/10) the cable pulled out; once the
// cycle has given the reader up, the cable goes back and the operator's start command runs.
//
// After one warm-up pass of the deck: READS reads (default 100000). Every read is checked in the
// database (its verification time there, the count of times one more) and at the web page (the
// card published and received, in order). Prints the figures every 10,000 reads and at the end,
// the longest step and why each read not stored was not. Exits non-zero when a stored read was
// lost, the counts disagree, the database fails its check or a read was not stored for no reason.
#include "ProcessStatus.h"
#include "ReaderLibrary.h"
#include "PtyLine.h"
#include "ReaderConnection.h"
#include "ReadingCycle.h"
#include "SampleCards.h"
#include "Settings.h"
#include "SimReader.h"
#include "Station.h"
#include "WebBridge.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMetaEnum>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <poll.h>
#include <sqlite3.h>
#include <sys/eventfd.h>
#include <unistd.h>

using namespace sdtframe;
using SteadyClock = std::chrono::steady_clock;

namespace {

int openFiles()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// The reader on a pseudo terminal, served from a thread of this process. Frames are handled as
// the simulator program handles them, but each answer is written at once. Commands (placing a
// card, faults, the cable) run on the reader's thread between two frames.
class InProcessReader {
public:
    ~InProcessReader() { stop(); }

    bool start(const QString &link, QString *error)
    {
        m_link = link;
        if (!m_line.open(link, m_reader.rate(), error))
            return false;
        m_plugged = true;
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0) {
            *error = QStringLiteral("eventfd failed");
            return false;
        }
        m_thread = std::thread([this] { loop(); });
        return true;
    }

    void stop()
    {
        if (!m_thread.joinable())
            return;
        run([this] { m_quit = true; });
        m_thread.join();
        m_line.close();
        ::close(m_wake);
    }

    // Runs `command` on the reader's thread and waits for it.
    void run(std::function<void()> command)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const quint64 ticket = ++m_asked;
        m_commands.push_back(std::move(command));
        const std::uint64_t one = 1;
        (void)::write(m_wake, &one, sizeof one);
        m_done.wait(lock, [&] { return m_ran >= ticket; });
    }

    void place(const SimCard &card) { run([this, card] { m_reader.place(card); }); }
    void remove() { run([this] { m_reader.remove(); }); }
    void fail(SimReader::Fault fault) { run([this, fault] { m_reader.setFault(fault, 1); }); }
    void garbage() { run([this] { m_reader.setLineMode(SimReader::LineMode::Garbage); }); }
    void ok() { run([this] { m_reader.clearFaults(); }); }
    void unplug()
    {
        run([this] {
            m_line.close();
            m_plugged = false;
            m_rx.clear();
            m_rxSince.reset();
        });
    }
    bool replug(QString *error)
    {
        bool done = false;
        run([&] {
            if (m_plugged) {
                done = true;
                return;
            }
            done = m_line.open(m_link, m_reader.rate(), error);
            m_plugged = done;
            if (const SimCard *c = m_reader.card())
                m_reader.place(*c); // powered up again: the card answers afresh
        });
        return done;
    }
    quint64 framesHeard() const { return m_heard; }

private:
    void loop()
    {
        while (!m_quit) {
            pollfd fds[2] = {{m_wake, POLLIN, 0}, {m_plugged ? m_line.masterFd() : -1, POLLIN, 0}};
            const int r = ::poll(fds, 2, m_rx.empty() ? -1 : 100);
            if (r < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN) {
                std::uint64_t n = 0;
                (void)::read(m_wake, &n, sizeof n);
                std::deque<std::function<void()>> commands;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    commands.swap(m_commands);
                }
                for (auto &c : commands) {
                    c();
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_ran;
                }
                m_done.notify_all();
            }
            if (m_plugged && (fds[1].revents & POLLIN)) {
                std::uint8_t buf[1024];
                const ssize_t got = ::read(m_line.masterFd(), buf, sizeof buf);
                if (got > 0 && m_rx.size() < 65536)
                    m_rx.insert(m_rx.end(), buf, buf + got);
            }
            processRx();
        }
    }

    // Host frames, each answered at once.
    void processRx()
    {
        while (m_plugged && !m_rx.empty()) {
            SimReader::Received got = m_reader.receive(m_rx.data(), m_rx.size());
            if (got.incomplete) {
                if (!m_rxSince)
                    m_rxSince = SteadyClock::now();
                if (SteadyClock::now() - *m_rxSince < std::chrono::seconds(1)) {
                    m_rx.erase(m_rx.begin(), m_rx.begin() + std::ptrdiff_t(got.consumed));
                    return;
                }
                got.consumed = m_rx.size(); // a frame that never completed
            }
            m_heard += got.complete ? 1 : 0;
            m_rx.erase(m_rx.begin(), m_rx.begin() + std::ptrdiff_t(got.consumed));
            m_rxSince.reset();
            const std::optional<SimReader::Reply> &reply = got.reply;
            // A host at another rate sends only noise: the reader cannot understand it.
            if (reply && !reply->silent && m_line.hostRate() == m_reader.rate()) {
                writeAll(reply->bytes);
                if (reply->rateAfter)
                    m_reader.setRate(reply->rateAfter);
            }
        }
    }

    void writeAll(const Bytes &bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::write(m_line.masterFd(), bytes.data() + sent, bytes.size() - sent);
            if (n > 0) {
                sent += std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            pollfd p{m_line.masterFd(), POLLOUT, 0};
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && ::poll(&p, 1, 2000) > 0)
                continue;
            return; // nobody reads the line: the answer is lost, as on a real line
        }
    }

    SimReader m_reader;
    PtyLine m_line;
    QString m_link;
    bool m_plugged = false;
    bool m_quit = false;
    Bytes m_rx;
    std::optional<SteadyClock::time_point> m_rxSince;
    std::atomic<quint64> m_heard{0};

    std::thread m_thread;
    int m_wake = -1;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_commands;
    quint64 m_asked = 0;
    quint64 m_ran = 0;
};

// A web page of an allowed origin on a thread of its own. It checks each card it receives
// against the ones the station published, in order.
class Page : public QObject {
public:
    std::mutex lock;
    std::deque<QString> expected; // published, not yet received
    std::atomic<qint64> received{0};
    std::atomic<qint64> wrong{0};
    std::atomic<bool> open{false};
    std::atomic<bool> closed{false};

    void start(quint16 port, const QString &origin)
    {
        auto *socket = new QWebSocket(origin, QWebSocketProtocol::VersionLatest, this);
        connect(socket, &QWebSocket::connected, this, [this] { open = true; });
        connect(socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            const QJsonObject m = QJsonDocument::fromJson(text.toUtf8()).object();
            if (m.value(QStringLiteral("type")).toString() != QLatin1String("card"))
                return;
            const QString id = m.value(QStringLiteral("card")).toObject().value(QStringLiteral("idNumber")).toString();
            std::lock_guard<std::mutex> guard(lock);
            if (expected.empty() || expected.front() != id)
                ++wrong;
            if (!expected.empty())
                expected.pop_front();
            ++received;
        });
        socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    void expect(const QString &id)
    {
        std::lock_guard<std::mutex> guard(lock);
        expected.push_back(id);
    }
    std::size_t behind()
    {
        std::lock_guard<std::mutex> guard(lock);
        return expected.size();
    }
};

// Wall times of one kind of step: count, longest, and a histogram in steps of 1/8 of a power of
// two microseconds, so that no memory is taken while the soak runs.
struct StepTimes {
    static constexpr int kBuckets = 8 * 32;
    const char *name = "";
    qint64 count = 0;
    qint64 longestNs = 0;
    qint64 longestAt = 0; // the read it came in
    std::array<qint64, kBuckets> buckets{};

    static int bucketOf(qint64 ns)
    {
        const double us = std::max(1.0, double(ns) / 1000.0);
        return std::clamp(int(std::log2(us) * 8.0), 0, kBuckets - 1);
    }
    void add(qint64 ns, qint64 read)
    {
        ++count;
        if (ns > longestNs) {
            longestNs = ns;
            longestAt = read;
        }
        ++buckets[std::size_t(bucketOf(ns))];
    }
    // The upper edge of the bucket holding the fraction `p`, in ms.
    double percentileMs(double p) const
    {
        qint64 seen = 0;
        const qint64 want = std::max<qint64>(1, qint64(std::ceil(p * double(count))));
        for (int i = 0; i < kBuckets; ++i) {
            seen += buckets[std::size_t(i)];
            if (seen >= want)
                return std::exp2(double(i + 1) / 8.0) / 1000.0;
        }
        return 0;
    }
};

QString statusName(ReadingCycle::Status status)
{
    return QString::fromLatin1(QMetaEnum::fromType<ReadingCycle::Status>().valueToKey(int(status)));
}

} // namespace

int main(int argc, char **argv)
{
    // The sample deck's portraits are drawn: a GUI application, no display.
    int guiArgc = 3;
    char arg0[] = "zvid-bench-soak-core", arg1[] = "-platform", arg2[] = "offscreen";
    char *guiArgv[] = {arg0, arg1, arg2, nullptr};
    QGuiApplication app(guiArgc, guiArgv);

    const qint64 rssProcessStart = residentKb();
    const int fdsProcessStart = openFiles();
    const int reads = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 100000;
    const quint32 seed = argc > 2 ? QByteArray(argv[2]).toUInt() : quint32(QDateTime::currentMSecsSinceEpoch());
    const int plugEvery = argc > 3 ? std::max(1, QByteArray(argv[3]).toInt()) : std::max(1, reads / 10);
    QElapsedTimer total;
    total.start();

    // A fresh station folder on disk: the reader library with its port map, the photo decoder,
    // the empty card database, settings with the newest address read and the web service on.
    QTemporaryDir dir(QDir::temp().filePath(QStringLiteral("zvid-soakcore-XXXXXX")));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    for (const char *f : {"libsdtapi.so", "libWltRS.so", "zvid.mdb"}) {
        if (!QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + QLatin1String(f), dir.filePath(QLatin1String(f)))) {
            std::fprintf(stderr, "cannot copy %s from %s\n", f, ZVID_APP_DIR);
            return 1;
        }
    }
    const QString link = dir.filePath(QStringLiteral("reader"));
    {
        // The reader on USB port 1001; every other port names a device that does not exist, so
        // that the machine's own serial ports never answer.
        QFile ports(dir.filePath(QStringLiteral("sdtapi.ports")));
        ports.open(QIODevice::WriteOnly);
        QList<int> all;
        for (int p = 1001; p <= 1016; ++p)
            all << p;
        for (int p = 1; p <= 16; ++p)
            all << p;
        for (int p = 21; p <= 24; ++p)
            all << p;
        for (int p : all)
            ports.write(QStringLiteral("%1=%2\n").arg(p).arg(p == 1001 ? link : dir.filePath(QStringLiteral("absent%1").arg(p))).toUtf8());
    }
    quint16 webPort = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        webPort = probe.serverPort();
    }
    const QString origin = QStringLiteral("http://127.0.0.1:8000");
    {
        QFile ini(dir.filePath(QStringLiteral("FillInfo.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral("[NewAddr]\nbReadNewAddr=1\n[WebBridge]\nEnabled=1\nPort=%1\nOrigins=%2\n")
                      .arg(webPort)
                      .arg(origin)
                      .toLatin1());
    }

    // The deck: the station's soak's 24 sample cards, in name order, with their newest addresses.
    const QString cardsDir = dir.filePath(QStringLiteral("cards"));
    QString error;
    if (makeSampleCards(cardsDir, 24, &error) <= 0) {
        std::fprintf(stderr, "cannot make the sample cards: %s\n", qPrintable(error));
        return 1;
    }
    std::vector<SimCard> deck;
    for (const QString &name : QDir(cardsDir).entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name)) {
        QFile f(QDir(cardsDir).filePath(name));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        SimCard card = SimCard::fromData(name, f.read(SimCard::kFileSize));
        QFile addr(QDir(cardsDir).filePath(QFileInfo(name).completeBaseName() + QStringLiteral(".addr")));
        if (addr.open(QIODevice::ReadOnly))
            card.newAddress = SimCard::encodeNewAddress(QString::fromUtf8(addr.readLine(4096)).trimmed());
        deck.push_back(card);
    }

    InProcessReader reader;
    if (!reader.start(link, &error)) {
        std::fprintf(stderr, "the reader: %s\n", qPrintable(error));
        return 1;
    }

    std::optional<Station> stationHolder(std::in_place, dir.path());
    Station &station = *stationHolder;
    if (!station.openDatabase()) {
        std::fprintf(stderr, "card database: %s\n", qPrintable(station.databaseError()));
        return 1;
    }
    station.loadProfile();
    ReadingCycle &cycle = station.cycle();
    cycle.setSaveRawData(Settings(dir.path()).saveRawData());
    if (!station.webBridge().isListening()) {
        std::fprintf(stderr, "web service not listening: %s\n", qPrintable(station.webBridge().errorString()));
        return 1;
    }

    // The cycle's clock: it moves only between ticks, by the tick's own time and the wait the
    // timer would have made before the next one.
    QDateTime cycleNow = QDateTime::currentDateTime();
    cycle.setClock([&cycleNow] { return cycleNow; });
    QMap<QString, int> messages; // message boxes the operator would have seen
    cycle.setPrompt([&messages](const QString &text, const QString &, int) {
        ++messages[text.section(QLatin1Char('\n'), 0, 0)];
        return 1;
    });
    ReadingCycle::Status lastStatus = ReadingCycle::Status::PlaceCard;
    QObject::connect(&cycle, &ReadingCycle::statusChanged, [&](ReadingCycle::Status s) { lastStatus = s; });
    bool lost = false;
    QObject::connect(&cycle, &ReadingCycle::readerLost, [&](bool) { lost = true; });
    std::optional<ReaderButtonResult> commandResult;
    QObject::connect(&cycle, &ReadingCycle::readerResult, [&](const ReaderButtonResult &r) { commandResult = r; });
    qint64 storeFailures = 0;
    QObject::connect(&cycle, &ReadingCycle::storeFailed, [&](const QString &) { ++storeFailures; });

    const auto waitFor = [&app](const std::function<bool()> &done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            app.processEvents(QEventLoop::AllEvents, 5);
        return done();
    };

    // The operator's start command (or the startup search), waited for as the window would.
    StepTimes commands;
    commands.name = "start command";
    const auto connectReader = [&](bool startup, qint64 at) {
        commandResult.reset();
        QElapsedTimer t;
        t.start();
        if (startup)
            cycle.startupSearch();
        else
            cycle.toggleReading();
        waitFor([&] { return commandResult.has_value(); }, 60000);
        commands.add(t.nsecsElapsed(), at);
        cycle.timer().stop();
        cycleNow = cycleNow.addMSecs(t.elapsed() + 1000); // the operator's second
        return commandResult && station.reader().isConnected();
    };
    if (!connectReader(true, 0)) {
        std::fprintf(stderr, "the station did not find the reader\n");
        return 1;
    }

    // The page.
    QThread pageThread;
    Page page;
    page.moveToThread(&pageThread);
    pageThread.start();
    QMetaObject::invokeMethod(&page, [&] { page.start(webPort, origin); });
    if (!waitFor([&] { return page.open && station.webBridge().pageCount() == 1; }, 20000)) {
        std::fprintf(stderr, "the page did not connect\n");
        return 1;
    }

    // The database as another reader of it sees it.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("soakcore"));
    db.setDatabaseName(dir.filePath(QStringLiteral("zvid.mdb")));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        std::fprintf(stderr, "cannot open the database to check it\n");
        return 1;
    }
    // A small cache of its own, so that the memory figures are the station's.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA cache_size = -256"));
    const auto countTimes = [&db] {
        QSqlQuery q(db);
        return q.exec(QStringLiteral("SELECT COUNT(*) FROM CardTime")) && q.next() ? q.value(0).toLongLong() : -1;
    };
    QSqlQuery counted(db);
    counted.prepare(QStringLiteral("SELECT n FROM CardTimeCount"));
    QSqlQuery timeOf(db);
    timeOf.prepare(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ? AND CardTime = ?"));
    const auto timesNow = [&] {
        qint64 n = -1;
        if (counted.exec() && counted.next())
            n = counted.value(0).toLongLong();
        counted.finish();
        return n;
    };
    const auto timeStored = [&](const QString &id, const QDateTime &at) {
        timeOf.addBindValue(id);
        timeOf.addBindValue(at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        qint64 n = -1;
        if (timeOf.exec() && timeOf.next())
            n = timeOf.value(0).toLongLong();
        timeOf.finish();
        return n;
    };

    StepTimes readTicks, postReadTicks, pollTicks, brokenTicks, events;
    readTicks.name = "tick that reads a card";
    postReadTicks.name = "tick after a read (newest address, storing)";
    pollTicks.name = "other tick (no card, a failed read)";
    brokenTicks.name = "tick during broken answers or unplugged";
    events.name = "events between ticks (web service, signals)";
    qint64 readNo = 0;
    const auto tick = [&](StepTimes *kind) {
        QElapsedTimer t;
        t.start();
        cycle.tick();
        const qint64 ns = t.nsecsElapsed();
        cycle.timer().stop();
        const int wait = cycle.timer().interval();
        StepTimes *k = kind ? kind
            : cycle.state().CycleState == 1 && lastStatus == ReadingCycle::Status::ReadOk ? &readTicks
                                                                                          : &pollTicks;
        k->add(ns, readNo);
        QElapsedTimer e;
        e.start();
        app.processEvents();
        events.add(e.nsecsElapsed(), readNo);
        cycleNow = cycleNow.addMSecs((ns + e.nsecsElapsed()) / 1000000 + wait);
    };

    std::size_t nextCard = 0;
    qint64 published = 0;
    // One read: the card placed, the cycle's ticks while it lies there, the card taken away, a
    // tick without it. Returns the read's verification time when the station stored it.
    struct ReadOutcome {
        QString card;
        QString id;
        bool published = false;
        bool stored = false;
        qint64 timesAfter = 0;
        QString status;
    };
    const auto readOnce = [&](qint64 timesBefore) {
        ReadOutcome out;
        const SimCard &card = deck[nextCard++ % deck.size()];
        out.card = card.name;
        reader.place(card);
        tick(nullptr); // finds and reads it
        std::optional<QDateTime> storedAt;
        if (cycle.state().CycleState == 1 && !cycle.state().CycleBusy) {
            storedAt = cycleNow; // the post-read tick's time is the verification time
            tick(&postReadTicks);
        }
        out.status = statusName(lastStatus);
        out.id = cycle.shown().idNumber;
        const std::optional<WebCard> &last = station.webBridge().lastCard();
        if (storedAt && last && last->idNumber == out.id && last->readAt == cycle.state().ReadAt) {
            out.published = true;
            ++published;
            page.expect(out.id);
        }
        tick(nullptr); // the card still lies there: it does not answer again
        reader.remove();
        reader.ok();
        tick(nullptr);
        out.timesAfter = timesNow();
        out.stored = storedAt && out.timesAfter == timesBefore + 1 && timeStored(out.id, *storedAt) == 1;
        return out;
    };

    // Warm-up: one pass of the deck without faults.
    qint64 times = timesNow();
    const qint64 warmupStart = times;
    for (std::size_t i = 0; i < deck.size(); ++i)
        times = readOnce(times).timesAfter;
    const qint64 warmup = times - warmupStart;
    waitFor([&] { return page.behind() == 0; }, 10000);

    const qint64 rssStart = residentKb();
    const int fdsStart = openFiles();
    std::printf("seed %u, %d reads, unplugged every %d, deck of %zu cards, station folder %s\n", seed, reads, plugEvery,
                deck.size(), qPrintable(dir.path()));
    std::printf("process start: RSS %lld kB, %d open files; after the warm-up (%zu reads, %lld stored): RSS %lld kB, "
                "%d open files, %.1f s\n",
                rssProcessStart, fdsProcessStart, deck.size(), warmup, rssStart, fdsStart, total.elapsed() / 1000.0);
    std::fflush(stdout);

    QRandomGenerator random(seed);
    qint64 placed = 0, stored = 0, notStored = 0, faults = 0, reconnects = 0, unexplained = 0, lostReads = 0;
    qint64 highest = times;
    QMap<QString, int> whyNotStored;
    struct Sample {
        qint64 reads, rss;
        int fds;
        double seconds;
        qint64 sqliteKb, fileKb;
    };
    const QString dbFile = dir.filePath(QStringLiteral("zvid.mdb"));
    const auto sample = [&](qint64 at) {
        return Sample{at, residentKb(), openFiles(), total.elapsed() / 1000.0, qint64(sqlite3_memory_used() / 1024),
                      (QFileInfo(dbFile).size() + QFileInfo(dbFile + QStringLiteral("-wal")).size()) / 1024};
    };
    std::vector<Sample> samples;
    samples.reserve(std::size_t(reads / 10000 + 2));
    samples.push_back(sample(0));
    samples.back().rss = rssStart;
    samples.back().fds = fdsStart;
    const qint64 publishedWarmup = published;
    published = 0;
    const QDateTime cycleStart = cycleNow;
    QElapsedTimer soak;
    soak.start();
    bool failed = false;

    // The operator's reconnect after the station gave the reader up.
    const auto reconnect = [&] {
        QString err;
        if (!reader.replug(&err))
            std::printf("cannot put the cable back: %s\n", qPrintable(err));
        lost = false;
        ++reconnects;
        if (!connectReader(false, readNo)) {
            std::printf("the start command did not find the reader after read %lld\n", readNo);
            return false;
        }
        return true;
    };

    for (int i = 1; i <= reads && !failed; ++i) {
        readNo = i;
        const int dice = int(random.bounded(100));
        QStringList fault; // the faults placed before this read, in order
        if (dice == 0) {
            reader.fail(SimReader::Fault::Select);
            ++faults;
            fault << QStringLiteral("failed select");
        } else if (dice == 1) {
            reader.fail(SimReader::Fault::Read);
            ++faults;
            fault << QStringLiteral("failed base read");
        } else if (dice == 2 && random.bounded(5) == 0) {
            // Broken answers for 0.3-1 s of the cycle's time, with no card on the reader.
            reader.garbage();
            const QDateTime until = cycleNow.addMSecs(300 + random.bounded(700));
            while (cycleNow < until && !lost)
                tick(&brokenTicks);
            reader.ok();
            ++faults;
            fault << QStringLiteral("broken answers");
            if (lost) {
                fault << QStringLiteral("reconnect");
                if (!reconnect()) {
                    failed = true;
                    break;
                }
            }
        }
        if (i % plugEvery == 0) {
            reader.unplug();
            // The station gives the line up after its failed polls.
            for (int t = 0; t < 1000 && !lost; ++t)
                tick(&brokenTicks);
            if (!lost) {
                std::printf("the station did not give the reader up after read %d\n", i);
                failed = true;
                break;
            }
            if (!reconnect()) {
                failed = true;
                break;
            }
            ++faults;
            fault << QStringLiteral("unplug and reconnect");
        }

        const ReadOutcome r = readOnce(times);
        ++placed;
        if (r.timesAfter < highest) {
            std::printf("stored reads went missing: %lld verification times after %lld\n", r.timesAfter, highest);
            lostReads += highest - r.timesAfter;
            failed = true;
        }
        highest = std::max(highest, r.timesAfter);
        if (r.stored) {
            ++stored;
            if (!r.published) {
                std::printf("read %d stored but not published to the web page\n", i);
                failed = true;
            }
        } else {
            ++notStored;
            if (r.timesAfter != times) {
                std::printf("read %d: verification times went from %lld to %lld, its own not among them\n", i, times,
                            r.timesAfter);
                failed = true;
            }
            // The deck's sound cards are named NNN-<ID number>.id2, its broken ones bad-<what>-<ID number>.id2.
            const bool broken = r.card.startsWith(QLatin1String("bad-"));
            const QString kind = broken ? r.card.section(QLatin1Char('-'), 0, -2) : QStringLiteral("sound card");
            const bool neverStored = r.card.startsWith(QLatin1String("bad-empty-name")) || r.card.startsWith(QLatin1String("bad-nation-00"));
            const bool faultBefore =
                fault.contains(QLatin1String("failed select")) || fault.contains(QLatin1String("failed base read"));
            const QString key = (fault.isEmpty() ? QStringLiteral("no fault") : fault.join(QStringLiteral(", "))) + QStringLiteral(" | ") + kind + QStringLiteral(" | ") + r.status;
            ++whyNotStored[key];
            if (!neverStored && !faultBefore) {
                ++unexplained;
                std::printf("read %d not stored without a reason: %s\n", i, qPrintable(key));
            }
        }
        times = r.timesAfter;

        // The page keeps up; a page far behind would be closed by the service.
        if (page.behind() > 50)
            waitFor([&] { return page.behind() < 5; }, 10000);

        if (i % 10000 == 0 || i == reads) {
            waitFor([&] { return page.behind() == 0; }, 10000);
            samples.push_back(sample(i));
            const qint64 counted = countTimes();
            std::printf("%d placed, %lld stored, %lld not stored, %lld faults, %lld reconnects; verification times %lld "
                        "(counted %lld); page received %lld; RSS %lld kB, %d files, %.0f s\n",
                        i, stored, notStored, faults, reconnects, times, counted, qint64(page.received), samples.back().rss,
                        samples.back().fds, soak.elapsed() / 1000.0);
            std::fflush(stdout);
            if (counted != times) {
                std::printf("the count of verification times (%lld) differs from the counter (%lld)\n", counted, times);
                failed = true;
            }
        } else if (i % std::clamp(reads / 20, 1, 2500) == 0) {
            std::printf("%d placed, %lld stored, RSS %lld kB, SQLite's heap %lld kB, %d files, %.0f s\n", i, stored,
                        residentKb(), qint64(sqlite3_memory_used() / 1024), openFiles(), soak.elapsed() / 1000.0);
            std::fflush(stdout);
        }
    }
    const double soakSeconds = soak.elapsed() / 1000.0;
    waitFor([&] { return page.behind() == 0; }, 10000);
    const qint64 rssEnd = residentKb();
    const int fdsEnd = openFiles();
    const qint64 pageReceived = page.received, pageWrong = page.wrong;
    const bool pageClosed = page.closed;
    pageThread.quit();
    pageThread.wait();

    // The station ends as it would at exit; the file is then checked as it was left.
    counted.clear();
    timeOf.clear();
    stationHolder.reset();
    reader.stop();
    QSqlQuery q(db);
    const QString integrity = q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString() : QString();
    q.finish();
    const qint64 totalTimes = countTimes();
    q.clear();
    db.close();
    lostReads = std::max(lostReads, highest - totalTimes);

    std::printf("\nreads placed %lld, stored %lld, not stored %lld; verification times in the database %lld (the reads "
                "stored and %lld of the warm-up); lost %lld; integrity_check %s\n",
                placed, stored, notStored, totalTimes, warmup, lostReads, qPrintable(integrity));
    std::printf("web: %lld reads published (and %lld of the warm-up), the page received %lld, %lld out of order, page %s\n",
                published, publishedWarmup, pageReceived, pageWrong, pageClosed ? "closed" : "still open");
    std::printf("faults placed %lld (reconnects %lld), store failures %lld, frames the reader heard %llu\n", faults,
                reconnects, storeFailures, reader.framesHeard());
    std::printf("memory and files: process start %lld kB / %d; after the warm-up %lld kB / %d, SQLite's heap %lld kB, "
                "database and log %lld kB\n",
                rssProcessStart, fdsProcessStart, rssStart, fdsStart, samples.front().sqliteKb, samples.front().fileKb);
    for (std::size_t s = 1; s < samples.size(); ++s)
        std::printf("  after %6lld reads: RSS %lld kB (%+lld kB since the warm-up, %+lld kB since the sample before), "
                    "SQLite's heap %lld kB, database and log %lld kB, %d open files, %.0f s\n",
                    samples[s].reads, samples[s].rss, samples[s].rss - rssStart, samples[s].rss - samples[s - 1].rss,
                    samples[s].sqliteKb, samples[s].fileKb, samples[s].fds, samples[s].seconds);
    std::printf("  at the end: RSS %lld kB, %d open files\n", rssEnd, fdsEnd);
    std::printf("steps (wall time): count, median, p99, p99.9 (histogram upper edges), longest (at read)\n");
    for (const StepTimes *k : {&readTicks, &postReadTicks, &pollTicks, &brokenTicks, &events, &commands})
        std::printf("  %-46s %8lld  %7.2f ms  %7.2f ms  %7.2f ms  %8.2f ms (%lld)\n", k->name, k->count,
                    k->percentileMs(0.5), k->percentileMs(0.99), k->percentileMs(0.999), k->longestNs / 1e6, k->longestAt);
    const double cycleSeconds = double(cycleStart.msecsTo(cycleNow)) / 1000.0;
    std::printf("the cycle's clock moved %.0f s (%.1f h) over the soak's %.0f s\n", cycleSeconds, cycleSeconds / 3600.0,
                soakSeconds);
    std::printf("not stored, by the fault before, the card and the status the read ended with:\n");
    for (auto it = whyNotStored.cbegin(); it != whyNotStored.cend(); ++it)
        std::printf("  %6d  %s\n", it.value(), qPrintable(it.key()));
    std::printf("message boxes the operator would have seen:\n");
    for (auto it = messages.cbegin(); it != messages.cend(); ++it)
        std::printf("  %6d  %s\n", it.value(), qPrintable(it.key()));
    std::printf("reads not stored without a reason: %lld\n", unexplained);
    std::printf("total %.0f s (soak %.0f s, %.2f ms a read)\n", total.elapsed() / 1000.0, soakSeconds,
                placed ? soakSeconds * 1000.0 / double(placed) : 0.0);
    std::fflush(stdout);

    const bool ok = !failed && lostReads == 0 && integrity == QLatin1String("ok") && totalTimes == stored + warmup
        && publishedWarmup == warmup && published == stored && pageReceived == published + publishedWarmup && pageWrong == 0 && !pageClosed && unexplained == 0;
    if (!ok)
        std::printf("FAILED\n");
    return ok ? 0 : 1;
}
