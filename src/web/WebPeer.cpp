#include "WebPeer.h"

#include <QAbstractSocket>
#include <QFile>
#include <QByteArrayView>
#include <QList>

#include <cstring>

namespace {

// States whose row shows no owner: TIME_WAIT (uid 0), LISTEN, NEW_SYN_RECV.
constexpr uint kTimeWait = 0x06;
constexpr uint kListen = 0x0A;
constexpr uint kNewSynRecv = 0x0C;

// "0100007F:1F90": the address as the kernel prints it (each 32-bit word of the address in
// network order, printed as a number of this machine), then the port.
std::optional<WebPeer::Endpoint> parseEndpoint(const QByteArray &text)
{
    const qsizetype colon = text.indexOf(':');
    if (colon != 8 && colon != 32)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!ok || port > 0xFFFF)
        return std::nullopt;
    quint8 bytes[16];
    for (int word = 0; word < colon / 8; ++word) {
        const quint32 value = text.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return std::nullopt;
        std::memcpy(bytes + word * 4, &value, 4);
    }
    WebPeer::Endpoint endpoint;
    endpoint.port = quint16(port);
    if (colon == 8) {
        endpoint.address = QHostAddress(quint32(bytes[0]) << 24 | quint32(bytes[1]) << 16 | quint32(bytes[2]) << 8 | bytes[3]);
    } else {
        endpoint.address = QHostAddress(bytes);
    }
    return endpoint;
}

bool same(const WebPeer::Endpoint &a, const WebPeer::Endpoint &b)
{
    return a.port == b.port && a.address.isEqual(b.address, QHostAddress::TolerantConversion);
}

std::optional<uint> ownerInFile(const char *path, const WebPeer::Endpoint &peer, const WebPeer::Endpoint &ours)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return WebPeer::ownerIn(file.readAll(), peer, ours);
}

} // namespace

std::optional<uint> WebPeer::ownerIn(const QByteArray &table, const Endpoint &peer, const Endpoint &ours)
{
    // "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid ..."
    // A table may hold many thousand rows: only those with the peer's port are read.
    const QByteArray port = ':' + QByteArray::number(peer.port, 16).toUpper().rightJustified(4, '0') + ' ';
    qsizetype start = table.indexOf('\n') + 1;
    while (start > 0 && start < table.size()) {
        qsizetype end = table.indexOf('\n', start);
        if (end < 0)
            end = table.size();
        const QByteArrayView line = QByteArrayView(table).sliced(start, end - start);
        start = end + 1;
        if (!line.contains(port))
            continue;
        const QList<QByteArray> fields = line.toByteArray().simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const uint state = fields.at(3).toUInt(&ok, 16);
        if (!ok || state == kTimeWait || state == kListen || state == kNewSynRecv)
            continue;
        const std::optional<Endpoint> local = parseEndpoint(fields.at(1));
        const std::optional<Endpoint> remote = parseEndpoint(fields.at(2));
        if (!local || !remote || !same(*local, peer) || !same(*remote, ours))
            continue;
        const uint uid = fields.at(7).toUInt(&ok, 10);
        if (ok)
            return uid;
    }
    return std::nullopt;
}

std::optional<uint> WebPeer::ownerOf(const QAbstractSocket &connection)
{
    const Endpoint peer{connection.peerAddress(), connection.peerPort()};
    const Endpoint ours{connection.localAddress(), connection.localPort()};
    if (peer.address.isNull() || ours.address.isNull())
        return std::nullopt;
    // An IPv4 peer may also stand in the IPv6 table, as an address mapped into IPv6.
    const bool v4 = peer.address.protocol() == QAbstractSocket::IPv4Protocol;
    const char *first = v4 ? "/proc/net/tcp" : "/proc/net/tcp6";
    const char *second = v4 ? "/proc/net/tcp6" : "/proc/net/tcp";
    if (const std::optional<uint> owner = ownerInFile(first, peer, ours))
        return owner;
    return ownerInFile(second, peer, ours);
}
