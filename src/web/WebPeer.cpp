#include "WebPeer.h"

#include <QAbstractSocket>
#include <QFile>
#include <QByteArrayView>
#include <QList>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

// The kernel's answer for one socket, by its addresses and ports (sock_diag): its owner,
// NotFound, or Failed when the kernel could not be asked (the tables are read instead).
enum class Lookup { Found, NotFound, Failed };

Lookup askKernel(const WebPeer::Endpoint &peer, const WebPeer::Endpoint &ours, uint *owner)
{
    const bool v4 = peer.address.protocol() == QAbstractSocket::IPv4Protocol
        && ours.address.protocol() == QAbstractSocket::IPv4Protocol;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = v4 ? AF_INET : AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0U;
    // The socket wanted is the peer's: its own end is the peer, its other end is ours.
    inet_diag_sockid &id = message.request.id;
    id.idiag_sport = htons(peer.port);
    id.idiag_dport = htons(ours.port);
    const auto put = [v4](const QHostAddress &address, __be32 *into) {
        if (v4) {
            into[0] = htonl(address.toIPv4Address());
        } else {
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(into, bytes.c, 16);
        }
    };
    put(peer.address, id.idiag_src);
    put(ours.address, id.idiag_dst);
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int s = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (s < 0)
        return Lookup::Failed;
    // The kernel answers at once; a second is a generous bound.
    const timeval wait{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    Lookup result = Lookup::Failed;
    alignas(nlmsghdr) char answer[8192];
    if (::sendto(s, &message, sizeof message, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel)
        == ssize_t(sizeof message)) {
        const ssize_t n = ::recv(s, answer, sizeof answer, 0);
        const auto *header = reinterpret_cast<const nlmsghdr *>(answer);
        if (n >= ssize_t(sizeof(nlmsghdr)) && NLMSG_OK(header, size_t(n))) {
            if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY
                && header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                const auto *found = static_cast<const inet_diag_msg *>(NLMSG_DATA(header));
                *owner = found->idiag_uid;
                result = Lookup::Found;
            } else if (header->nlmsg_type == NLMSG_ERROR
                       && header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))
                       && static_cast<const nlmsgerr *>(NLMSG_DATA(header))->error == -ENOENT) {
                result = Lookup::NotFound;
            }
        }
    }
    ::close(s);
    return result;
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
    // The kernel's answer for this one socket costs the same however many the machine has; the
    // tables list them all. "Not found" is final once the kernel has found a socket before: a
    // kernel without the lookup says "not found" to every question.
    static std::atomic<bool> kernelAnswers{false};
    uint owner = 0;
    switch (askKernel(peer, ours, &owner)) {
    case Lookup::Found:
        kernelAnswers = true;
        return owner;
    case Lookup::NotFound:
        if (kernelAnswers)
            return std::nullopt;
        break;
    case Lookup::Failed:
        break;
    }
    // An IPv4 peer may also stand in the IPv6 table, as an address mapped into IPv6.
    const bool v4 = peer.address.protocol() == QAbstractSocket::IPv4Protocol;
    const char *first = v4 ? "/proc/net/tcp" : "/proc/net/tcp6";
    const char *second = v4 ? "/proc/net/tcp6" : "/proc/net/tcp";
    if (const std::optional<uint> owner = ownerInFile(first, peer, ours))
        return owner;
    return ownerInFile(second, peer, ours);
}
