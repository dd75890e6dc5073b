#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <optional>

class QAbstractSocket;

// The account behind the other end of a TCP connection on this machine, as the kernel tells it:
// asked for that one socket (sock_diag), or else from its socket tables (/proc/net/tcp and
// /proc/net/tcp6).
namespace WebPeer {

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// The uid of the live socket in `table` (the text of /proc/net/tcp or /proc/net/tcp6) whose local
// end is `peer` and whose remote end is `ours`; none when the table has no such socket.
std::optional<uint> ownerIn(const QByteArray &table, const Endpoint &peer, const Endpoint &ours);

// The uid of the socket at the other end of `connection`, a connection this process accepted;
// none when the kernel does not show it.
std::optional<uint> ownerOf(const QAbstractSocket &connection);

} // namespace WebPeer
