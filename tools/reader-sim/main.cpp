// zvid-reader-sim: an ID-card reader on a pseudo terminal, driven by commands on stdin.

#include "PtyLine.h"
#include "SimReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStringList>

#ifdef ZVID_HAVE_CARDGEN
#include "SampleCards.h"
#endif

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sdtframe;
using Clock = std::chrono::steady_clock;

namespace {

const char kUsage[] =
    "usage: zvid-reader-sim --link PATH [--cards DIR] [--baud N]\n"
    "       zvid-reader-sim --make-cards DIR N\n"
    "         (N resident cards; from 4 on also foreigners' cards, residence permits and one\n"
    "          card of a newer layout)\n";

const char kHelp[] =
    "commands, one a line:\n"
    "  place FILE.id2 [newest address]  put a card on the reader (FILE relative to --cards);\n"
    "                                   without a text, FILE.addr beside it gives the address\n"
    "  place next                       put the next card of the deck on the reader\n"
    "  list                             list the deck\n"
    "  remove                           take the card away\n"
    "  unplug | replug                  pull the reader's cable out, put it back\n"
    "  fail sam|select|read [N]         fail the security module, selection or reading\n"
    "                                   (the next N times, or until ok)\n"
    "  fail newaddr [N]                 the card answers that it holds no newest address\n"
    "  garbage | timeout                answer with broken frames, or not at all\n"
    "  ok                               clear every fault\n"
    "  status                           show the reader's state\n"
    "  quit\n";

// Each reply is flushed at once, so a test reading the simulator through a pipe sees it without
// delay.
void say(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct Options {
    QString link;
    QString cards;
    unsigned rate = 115200;
};

class Simulator {
public:
    explicit Simulator(const Options &o) : m_opt(o), m_reader(o.rate) {}

    int run();

private:
    // An answer on its way out, paced as on a real line; the reader's rate changes to rateAfter
    // only once its last byte is written.
    struct Tx {
        Bytes bytes;
        std::size_t sent = 0;
        Clock::time_point start;
        double byteSeconds = 0;
        unsigned rateAfter = 0;
        Clock::time_point progress; // the last time bytes went out
    };

    void command(const QString &line);
    void place(const QString &args);
    QStringList deck() const;
    void readLine();
    void processRx();
    void pump();
    int pollTimeoutMs() const;

    Options m_opt;
    SimReader m_reader;
    PtyLine m_line;
    bool m_plugged = false;
    bool m_quit = false;
    QString m_lastDeckCard;
    // Bytes from the host not yet used up by a frame.
    Bytes m_rx;
    // When an unfinished frame was first seen; reset whenever bytes are consumed.
    std::optional<Clock::time_point> m_rxSince;
    std::optional<Tx> m_tx;
    // Whole frames heard from the host, and find commands among them: a test waits on these
    // for the host's next poll instead of a clock.
    quint64 m_heard = 0;
    quint64 m_finds = 0;
};

// The newest address kept beside a card file: "<base>.addr", UTF-8, its first line.
QString addressBeside(const QString &cardPath)
{
    // completeBaseName drops only the last suffix, so "/cards/x.v2.id2" looks for
    // "/cards/x.v2.addr"; a missing file gives no address.
    const QFileInfo card(cardPath);
    QFile f(card.dir().filePath(card.completeBaseName() + QStringLiteral(".addr")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readLine(4096)).trimmed();
}

QStringList Simulator::deck() const
{
    // Without --cards the deck is empty; otherwise it is the .id2 files there, sorted by name,
    // which fixes the order of "place next" and "list".
    if (m_opt.cards.isEmpty())
        return {};
    return QDir(m_opt.cards).entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name);
}

void Simulator::place(const QString &args)
{
    const QString trimmed = args.trimmed();
    const qsizetype space = trimmed.indexOf(u' ');
    QString file = space < 0 ? trimmed : trimmed.left(space);
    // The file name ends at the first space; everything after it, spaces included, is the address
    // text.
    const QString address = space < 0 ? QString() : trimmed.mid(space + 1).trimmed();
    if (file.isEmpty()) {
        say(QStringLiteral("error: place needs a card file"));
        return;
    }
    if (file == u"next") {
        const QStringList cards = deck();
        if (cards.isEmpty()) {
            say(QStringLiteral("error: the deck is empty (give --cards DIR with .id2 files)"));
            return;
        }
        // The card after the last one placed from the deck, wrapping round: with a, b, c and c
        // last, (2 + 1) % 3 = 0 picks a; with none placed yet, a.
        const qsizetype at = cards.indexOf(m_lastDeckCard);
        file = cards.at(at < 0 ? 0 : (at + 1) % cards.size());
    }
    QString path = file;
    // A relative name is taken from the --cards folder when one was given.
    if (QFileInfo(path).isRelative() && !m_opt.cards.isEmpty())
        path = QDir(m_opt.cards).filePath(file);
    // The suffix is added only when the name as given does not exist, so "place a" finds a.id2.
    if (!QFileInfo::exists(path) && !path.endsWith(QLatin1String(".id2")))
        path += QLatin1String(".id2");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("error: cannot read %1").arg(path));
        return;
    }
    // One byte more than a card is asked for, so a longer file shows up as 1281 bytes and fails
    // the size check.
    const QByteArray data = f.read(SimCard::kFileSize + 1);
    if (data.size() != SimCard::kFileSize) {
        say(QStringLiteral("error: %1 is not a card file of %2 bytes").arg(path).arg(SimCard::kFileSize));
        return;
    }
    SimCard card = SimCard::fromData(QFileInfo(path).fileName(), data);
    // An address typed on the command line wins over the .addr file.
    card.newAddress = SimCard::encodeNewAddress(address.isEmpty() ? addressBeside(path) : address);
    m_reader.place(card);
    // Only a card from the deck folder moves the point that "place next" continues from.
    if (QFileInfo(path).absolutePath() == QFileInfo(m_opt.cards).absoluteFilePath())
        m_lastDeckCard = card.name;
    say(QStringLiteral("ok %1").arg(card.name));
}

void Simulator::command(const QString &raw)
{
    const QString line = raw.trimmed();
    // Blank lines and lines starting with # are ignored without a reply.
    if (line.isEmpty() || line.startsWith(u'#'))
        return;
    const qsizetype space = line.indexOf(u' ');
    // Only the command word is case-insensitive; its arguments are passed on as typed.
    const QString word = (space < 0 ? line : line.left(space)).toLower();
    const QString args = space < 0 ? QString() : line.mid(space + 1).trimmed();

    if (word == u"place") {
        place(args);
    } else if (word == u"remove") {
        m_reader.remove();
        say(QStringLiteral("ok"));
    } else if (word == u"list") {
        const QStringList cards = deck();
        const SimCard *onReader = m_reader.card();
        for (int i = 0; i < cards.size(); ++i) {
            const bool placed = onReader && onReader->name == cards.at(i);
            say(QStringLiteral("%1 %2 %3").arg(placed ? QChar(u'*') : QChar(u' ')).arg(i + 1).arg(cards.at(i)));
        }
        say(QStringLiteral("ok %1 cards").arg(cards.size()));
    } else if (word == u"unplug") {
        // Closing removes the link, and the half-sent answer and unread bytes are dropped, so
        // nothing from before the unplug reaches the host afterwards.
        m_line.close();
        m_plugged = false;
        m_tx.reset();
        m_rx.clear();
        m_rxSince.reset();
        say(QStringLiteral("ok"));
    } else if (word == u"replug") {
        if (!m_plugged) {
            QString error;
            // The line comes back at the reader's current rate, which a baud command may have
            // changed since start-up.
            if (!m_line.open(m_opt.link, m_reader.rate(), &error)) {
                say(QStringLiteral("error: %1").arg(error));
                return;
            }
            m_plugged = true;
            if (const SimCard *c = m_reader.card())
                m_reader.place(*c); // powered up again: the card answers afresh
        }
        say(QStringLiteral("ok"));
    } else if (word == u"fail") {
        const QStringList a = args.split(u' ', Qt::SkipEmptyParts);
        static const QStringList names{QStringLiteral("sam"), QStringLiteral("select"),
                                       QStringLiteral("read"), QStringLiteral("newaddr")};
        const qsizetype which = a.isEmpty() ? -1 : names.indexOf(a.first().toLower());
        bool okCount = true;
        // Without N the count is -1, meaning until ok; an explicit -1 means the same, while 0 and
        // anything below -1 are refused.
        const int count = a.size() > 1 ? a.at(1).toInt(&okCount) : -1;
        if (which < 0 || a.size() > 2 || !okCount || count == 0 || count < -1) {
            say(QStringLiteral("error: fail sam|select|read|newaddr [N]"));
            return;
        }
        // The enum is cast from the index, so names must list the faults in the order the enum
        // declares them.
        m_reader.setFault(SimReader::Fault(which), count);
        say(QStringLiteral("ok"));
    } else if (word == u"garbage") {
        m_reader.setLineMode(SimReader::LineMode::Garbage);
        say(QStringLiteral("ok"));
    } else if (word == u"timeout") {
        m_reader.setLineMode(SimReader::LineMode::Timeout);
        say(QStringLiteral("ok"));
    } else if (word == u"ok") {
        m_reader.clearFaults();
        say(QStringLiteral("ok"));
    } else if (word == u"status") {
        say(QStringLiteral("ok %1 %2 link=%3 heard=%4 finds=%5")
                .arg(m_plugged ? QStringLiteral("plugged") : QStringLiteral("unplugged"), m_reader.describe(), m_opt.link)
                .arg(m_heard)
                .arg(m_finds));
    } else if (word == u"help") {
        std::fputs(kHelp, stdout);
        say(QStringLiteral("ok"));
    } else if (word == u"quit" || word == u"exit") {
        // quit and exit both end the main loop after this reply.
        m_quit = true;
        say(QStringLiteral("ok"));
    } else {
        say(QStringLiteral("error: unknown command %1 (try help)").arg(word));
    }
}

// Frames from the host, one at a time, each answered once the previous answer is out.
void Simulator::processRx()
{
    // While an answer is in flight no further frame is taken, so the host's frames are answered
    // strictly one after another.
    while (!m_tx && !m_rx.empty()) {
        SimReader::Received got = m_reader.receive(m_rx.data(), m_rx.size());
        if (got.incomplete) {
            if (!m_rxSince)
                m_rxSince = Clock::now();
            // An unfinished frame may wait up to a second from when it was first seen; until then
            // only the noise before it is dropped.
            if (Clock::now() - *m_rxSince < std::chrono::seconds(1)) {
                m_rx.erase(m_rx.begin(), m_rx.begin() + std::ptrdiff_t(got.consumed));
                return;
            }
            // After that the whole buffer goes, the unfinished frame with it.
            got.consumed = m_rx.size(); // a frame that never completed
        }
        m_heard += got.complete ? 1 : 0;
        m_finds += got.findsCard ? 1 : 0;
        m_rx.erase(m_rx.begin(), m_rx.begin() + std::ptrdiff_t(got.consumed));
        m_rxSince.reset();
        std::optional<SimReader::Reply> &reply = got.reply;
        // A host at another rate sends only noise: the reader cannot understand it.
        if (reply && !reply->silent && m_line.hostRate() == m_reader.rate()) {
            Tx tx;
            tx.bytes = std::move(reply->bytes);
            tx.start = Clock::now();
            // Ten bit times per byte: at 115200 a byte takes about 86.8 µs, at 9600 about 1.04 ms.
            tx.byteSeconds = 10.0 / double(m_reader.rate());
            tx.rateAfter = reply->rateAfter;
            tx.progress = tx.start;
            m_tx = std::move(tx);
            // With m_tx set the loop ends; any further frames wait until pump has sent this
            // answer.
            pump();
        }
    }
}

// Writes the bytes of the current answer that the line's rate has made due.
void Simulator::pump()
{
    if (!m_tx || !m_plugged)
        return;
    Tx &tx = *m_tx;
    const double elapsed = std::chrono::duration<double>(Clock::now() - tx.start).count();
    // Bytes due are those whose time has passed since the start: 1 ms at 115200 makes 11 due,
    // capped at the answer's length.
    const std::size_t due = std::min(tx.bytes.size(), std::size_t(elapsed / tx.byteSeconds));
    while (tx.sent < due) {
        // write may take only part of what is due; the rest is tried in the next pass.
        const ssize_t n = ::write(m_line.masterFd(), tx.bytes.data() + tx.sent, due - tx.sent);
        if (n <= 0)
            break; // the pty is full; try again on the next turn
        tx.sent += std::size_t(n);
        tx.progress = Clock::now();
    }
    // Nobody has read the line for a long while: the answer is lost, as on a real line.
    if (tx.sent < tx.bytes.size() && Clock::now() - tx.progress > std::chrono::seconds(2)) {
        m_tx.reset();
        return;
    }
    if (tx.sent == tx.bytes.size()) {
        // The new rate takes effect only after the last byte, so the answer to a baud command
        // still goes out at the old rate.
        if (tx.rateAfter)
            m_reader.setRate(tx.rateAfter);
        m_tx.reset();
    }
}

// Sleeps until the next byte of the answer is due (at least 1 ms), for 100 ms while host bytes
// wait so the one-second limit on unfinished frames is checked, and otherwise until something
// happens.
int Simulator::pollTimeoutMs() const
{
    if (m_tx) {
        // At 9600 with 3 bytes sent, byte 4 is due at 4 × 1.0417 ms ≈ 4.17 ms; 2 ms in, the wait
        // rounds up to 3 ms.
        const double next = double(m_tx->sent + 1) * m_tx->byteSeconds;
        const double elapsed = std::chrono::duration<double>(Clock::now() - m_tx->start).count();
        return std::max(1, int(std::ceil((next - elapsed) * 1000.0)));
    }
    if (!m_rx.empty())
        return 100;
    return -1;
}

int Simulator::run()
{
    QString error;
    if (!m_line.open(m_opt.link, m_reader.rate(), &error)) {
        std::fprintf(stderr, "zvid-reader-sim: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    m_plugged = true;

    // The signals are blocked and read through a signalfd, so they wake poll like any input and
    // the loop ends normally, closing the line and removing its link.
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    const int sigFd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    // With SIGPIPE ignored, a write to a closed pipe fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // End of input on a pipe or a terminal ends the simulator; from a file or /dev/null
    // it goes on serving until it is signalled.
    struct stat st {};
    const bool quitOnEof = fstat(STDIN_FILENO, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)
        || isatty(STDIN_FILENO);
    bool stdinOpen = true;
    QByteArray pending;

    say(QStringLiteral("ready"));
    if (isatty(STDIN_FILENO))
        std::fputs("zvid-reader-sim: type help for the commands\n", stderr);

    while (!m_quit) {
        // At most three descriptors; stdin and the line are optional, so their indices are
        // recorded, with -1 for one left out.
        pollfd fds[3];
        int n = 0;
        fds[n++] = {sigFd, POLLIN, 0};
        const int stdinIndex = stdinOpen ? n : -1;
        if (stdinOpen)
            fds[n++] = {STDIN_FILENO, POLLIN, 0};
        const int lineIndex = m_plugged ? n : -1;
        if (m_plugged)
            fds[n++] = {m_line.masterFd(), POLLIN, 0};

        const int r = ::poll(fds, nfds_t(n), pollTimeoutMs());
        if (r < 0 && errno != EINTR)
            break;
        // fds[0] is always the signalfd.
        if (r > 0 && (fds[0].revents & POLLIN))
            break; // signalled

        // Any event, a hang-up included, leads to a read, so end of input is noticed.
        if (stdinIndex >= 0 && fds[stdinIndex].revents) {
            char buf[4096];
            const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
            if (got > 0) {
                pending.append(buf, int(got));
                qsizetype nl;
                // Complete lines are run one by one; after quit the rest are left unrun.
                while ((nl = pending.indexOf('\n')) >= 0 && !m_quit) {
                    command(QString::fromLocal8Bit(pending.left(nl)));
                    pending.remove(0, nl + 1);
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                // A last line without a newline is still run.
                if (!pending.isEmpty() && !m_quit)
                    command(QString::fromLocal8Bit(pending));
                pending.clear();
                stdinOpen = false;
                if (quitOnEof)
                    m_quit = true;
            }
        }
        if (lineIndex >= 0 && m_plugged && (fds[lineIndex].revents & POLLIN)) {
            std::uint8_t buf[1024];
            const ssize_t got = ::read(m_line.masterFd(), buf, sizeof buf);
            // Bytes read while m_rx already holds 65536 or more are discarded.
            if (got > 0 && m_rx.size() < 65536)
                m_rx.insert(m_rx.end(), buf, buf + got);
        }
        // Sending first lets a finished answer clear m_tx, so processRx can take the next frame in
        // the same pass.
        pump();
        processRx();
    }
    m_line.close();
    return 0;
}

// Builds a card deck in dir instead of simulating; count must be a whole number of at least 1.
int makeCards(int argc, char **argv, const QString &dir, const QString &count)
{
    bool ok = false;
    const int n = count.toInt(&ok);
    if (!ok || n < 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
#ifdef ZVID_HAVE_CARDGEN
    // Drawing the portraits needs a GUI application, but no display.
    int guiArgc = 3;
    char arg0[] = "zvid-reader-sim", arg1[] = "-platform", arg2[] = "offscreen";
    char *guiArgv[] = {arg0, arg1, arg2, nullptr};
    // guiArgc and the arrays live as long as app, as QGuiApplication requires; the offscreen
    // platform lets it paint with no display.
    QGuiApplication app(guiArgc, guiArgv);
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    QString error;
    const int written = makeSampleCards(dir, n, &error);
    // Fewer cards than asked for is a failure, reported with how many were written.
    if (written < n) {
        std::fprintf(stderr, "zvid-reader-sim: %d of %d cards written: %s\n", written, n,
                     error.toLocal8Bit().constData());
        return 1;
    }
    // A whole deck (one with faulty cards too) also holds the other kinds of card.
    int others = 0;
    if (n >= 4) {
        others = makeOtherKindCards(dir, &error, QDate::currentDate());
        if (!error.isEmpty()) {
            std::fprintf(stderr, "zvid-reader-sim: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
    }
    // The total counts the resident cards and the other kinds together.
    std::printf("%d cards written to %s\n", written + others, QFile::encodeName(dir).constData());
    return 0;
#else
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    Q_UNUSED(dir);
    std::fputs("zvid-reader-sim: card generation is not available in this build\n", stderr);
    return 1;
#endif
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    Options o;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        const bool hasValue = i + 1 < args.size();
        // --make-cards with two values after it ends parsing at once, whatever follows; with fewer
        // it falls through to the usage message.
        if (a == u"--make-cards" && i + 2 < args.size())
            return makeCards(argc, argv, args.at(i + 1), args.at(i + 2));
        if (a == u"--link" && hasValue) {
            o.link = args.at(++i);
        } else if (a == u"--cards" && hasValue) {
            o.cards = args.at(++i);
        } else if (a == u"--baud" && hasValue) {
            bool ok = false;
            o.rate = args.at(++i).toUInt(&ok);
            // Only rates that rateIndex knows are accepted; it returns a negative index for any
            // other.
            if (!ok || rateIndex(o.rate) < 0) {
                std::fputs("zvid-reader-sim: --baud takes 115200, 57600, 38400, 19200 or 9600\n", stderr);
                return 2;
            }
        } else if (a == u"--help" || a == u"-h") {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else {
            // Any unknown argument, or an option missing its value, prints the usage and exits
            // with 2.
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // --link is the one required option: without it there would be nowhere to publish the line.
    if (o.link.isEmpty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return Simulator(o).run();
}
