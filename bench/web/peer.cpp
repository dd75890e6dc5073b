// What the web service's check of a connection's account costs at accept: WebPeer::ownerOf asks
// the kernel for that one socket; the fallback reads the kernel's socket tables, which list
// every TCP socket of the machine, so its cost grows with the sockets open at the time.
//
// Usage: zvid-bench-webpeer [LOOKUPS]   (default 2000 lookups at each table size)
// For 0, 1,000 and 5,000 extra loopback connections (two rows each), the time of one lookup
// for a connection accepted through Qt, as the service makes it, both ways.
#include "WebPeer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// `pairs` loopback connections, both ends kept open; their descriptors go to `fds`.
bool openPairs(int pairs, std::vector<int> &fds)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(listener, 128) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length) != 0)
        return false;
    fds.push_back(listener);
    for (int i = 0; i < pairs; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c < 0 || ::connect(c, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0)
            return false;
        const int a = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (a < 0)
            return false;
        fds.push_back(c);
        fds.push_back(a);
    }
    return true;
}

int tableRows()
{
    int rows = 0;
    for (const char *path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::ReadOnly))
            rows += int(f.readAll().count('\n')) - 1;
    }
    return rows;
}

// The fallback's way: the IPv4 table read whole.
std::optional<uint> fromTable(const QTcpSocket &connection)
{
    QFile f(QStringLiteral("/proc/net/tcp"));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    return WebPeer::ownerIn(f.readAll(), {connection.peerAddress(), connection.peerPort()},
                            {connection.localAddress(), connection.localPort()});
}

// Median and 95th percentile in microseconds of `lookups` calls of `lookup`, and its last answer.
template <typename Lookup>
void measure(const char *way, int extra, int lookups, Lookup lookup)
{
    std::vector<double> us;
    us.reserve(size_t(lookups));
    std::optional<uint> owner;
    for (int i = 0; i < lookups; ++i) {
        const auto start = std::chrono::steady_clock::now();
        owner = lookup();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-8s %-12d %-10d %-14.1f %-14.1f %s\n", way, extra, tableRows(), us[us.size() / 2],
                us[us.size() * 95 / 100], owner ? qPrintable(QString::number(*owner)) : "none");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int lookups = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    if (!client.waitForConnected(10000) || !server.waitForNewConnection(10000)) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }
    QTcpSocket *accepted = server.nextPendingConnection();

    std::printf("%-8s %-12s %-10s %-14s %-14s %s\n", "way", "extra conns", "rows", "median, us", "p95, us", "owner");
    std::vector<int> fds;
    int open = 0;
    for (const int extra : {0, 1000, 5000}) {
        if (!openPairs(extra - open, fds)) {
            std::fprintf(stderr, "cannot open %d connections\n", extra);
            break;
        }
        open = extra;
        measure("kernel", extra, lookups, [accepted] { return WebPeer::ownerOf(*accepted); });
        measure("tables", extra, std::max(1, lookups / 20), [accepted] { return fromTable(*accepted); });
    }
    for (const int fd : fds)
        ::close(fd);
    return 0;
}
