#include "WebBridge.h"

#include "WebOrigin.h"
#include "WebPeer.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace {

const QString kServerName = QStringLiteral("zvid");

// A request's "id" comes back only when it is a number or a short text.
QJsonValue requestId(const QJsonObject &request)
{
    const QJsonValue id = request.value(QStringLiteral("id"));
    if (id.isDouble() || (id.isString() && id.toString().size() <= 64))
        return id;
    return QJsonValue::Undefined;
}

// Keeps `value` among the last `count` in `told`, the newest last; false when it was there.
template <typename T>
bool remember(QList<T> &told, const T &value, int count)
{
    const qsizetype at = told.indexOf(value);
    if (at >= 0) {
        told.move(at, told.size() - 1);
        return false;
    }
    told.append(value);
    while (told.size() > count)
        told.removeFirst();
    return true;
}

} // namespace

WebBridge::WebBridge(QObject *parent)
    : QObject(parent), m_forgetTimer(new QTimer(this)), m_pairingTimer(new QTimer(this))
{
    m_forgetTimer->setSingleShot(true);
    connect(m_forgetTimer, &QTimer::timeout, this, &WebBridge::forgetLastCard);
    m_pairingTimer->setSingleShot(true);
    connect(m_pairingTimer, &QTimer::timeout, this, [this] {
        if (QWebSocket *socket = m_pairing.socket) {
            const QJsonValue none = QJsonValue::Undefined;
            endPairing(false);
            send(socket, QString::fromUtf8(WebMessage::error(QStringLiteral("pairingEnded"),
                                                             QStringLiteral("the pairing code has expired"), none)));
        }
    });
}

WebBridge::~WebBridge()
{
    close();
}

bool WebBridge::listen(quint16 port)
{
    close();
    m_error.clear();
    m_refusalsTold.clear();
    m_ownersTold.clear();
    m_busyTold = false;
    m_sockets = std::make_unique<QWebSocketServer>(kServerName, QWebSocketServer::NonSecureMode);
    m_sockets->setHandshakeTimeout(kHandshakeTimeoutMs);
    m_sockets->setMaxPendingConnections(kMaxPages);
    connect(m_sockets.get(), &QWebSocketServer::originAuthenticationRequired, this, &WebBridge::checkOrigin,
            Qt::DirectConnection);
    connect(m_sockets.get(), &QWebSocketServer::newConnection, this, [this] { acceptPages(m_sockets.get()); });

    const auto listenOn = [this](const QHostAddress &address, quint16 at) {
        auto server = std::make_unique<QTcpServer>();
        server->setMaxPendingConnections(kMaxPages);
        connect(server.get(), &QTcpServer::newConnection, this, [this, s = server.get()] { takeConnections(s); });
        // Out of descriptors the listening socket stops taking connections; it takes them again
        // a moment later.
        connect(server.get(), &QTcpServer::acceptError, this, [s = server.get()](QAbstractSocket::SocketError) {
            qInfo("zvid: web service: %s; taking connections again in a second", qPrintable(s->errorString()));
            QTimer::singleShot(1000, s, [s] { s->resumeAccepting(); });
        });
        if (!server->listen(address, at)) {
            m_error = server->errorString();
            server.reset();
        }
        return server;
    };
    m_listen4 = listenOn(QHostAddress(QHostAddress::LocalHost), port);
    if (!m_listen4) {
        m_sockets.reset();
        return false;
    }
    // ::1 is a convenience: a machine without IPv6 still serves pages on 127.0.0.1.
    m_listen6 = listenOn(QHostAddress(QHostAddress::LocalHostIPv6), m_listen4->serverPort());
    if (!m_listen6) {
        qInfo("zvid: web service: not on ::1: %s", qPrintable(m_error));
        m_error.clear();
    }
    qInfo("zvid: web service listening on port %u", unsigned(m_listen4->serverPort()));
    return true;
}

void WebBridge::takeConnections(QTcpServer *server)
{
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        if (!admit(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // The connection outlives a listening socket closed for another port; it goes when the
        // page has gone, whether it became a page or not.
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { handshakeDone(socket); });
        connect(socket, &QObject::destroyed, this, [this, socket] {
            m_unsorted.remove(socket);
            m_handshaking.remove(socket);
        });
        m_unsorted.insert(socket);
        m_handshaking.insert(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { sortConnection(socket); });
        // A connection that never finishes its handshake is not kept waiting on.
        QTimer::singleShot(kHandshakeTimeoutMs, socket, [this, socket] {
            if (m_handshaking.contains(socket))
                socket->abort();
        });
        if (socket->bytesAvailable())
            sortConnection(socket);
    }
}

// A connection goes on to its handshake while fewer than kMaxHandshakes are in theirs, and
// only when its other end belongs to this account.
bool WebBridge::admit(QTcpSocket *socket)
{
    if (m_handshaking.size() >= kMaxHandshakes) {
        if (!m_busyTold)
            qInfo("zvid: web service: %d connections in their handshake; closing new ones", kMaxHandshakes);
        m_busyTold = true;
        return false;
    }
    m_busyTold = false;
    const std::optional<uint> owner = WebPeer::ownerOf(*socket);
    if (owner && *owner == uint(::getuid()))
        return true;
    // An account the tables do not show is told as the largest uid, which no account has.
    if (remember(m_ownersTold, owner.value_or(uint(-1)), kRefusalsTold)) {
        if (owner)
            qInfo("zvid: web service refused a connection from another account (uid %u)", *owner);
        else
            qInfo("zvid: web service refused a connection whose account it cannot tell");
    }
    return false;
}

void WebBridge::handshakeDone(QTcpSocket *socket)
{
    m_unsorted.remove(socket);
    m_handshaking.remove(socket);
}

// Once the request's head has come: a WebSocket handshake goes on to the WebSocket server,
// anything else is told that this port speaks WebSocket only.
void WebBridge::sortConnection(QTcpSocket *socket)
{
    if (!m_unsorted.contains(socket))
        return;
    const QByteArray head = socket->peek(kMaxRequestHeadBytes + 1);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxRequestHeadBytes)
            socket->abort();
        return;
    }
    m_unsorted.remove(socket);
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    static const QRegularExpression upgrade(QStringLiteral("^upgrade:\\s*websocket\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption
                                                | QRegularExpression::MultilineOption);
    if (upgrade.match(QString::fromLatin1(head.left(end).replace('\r', ""))).hasMatch()) {
        m_sockets->handleConnection(socket);
        return;
    }
    socket->write("HTTP/1.1 426 Upgrade Required\r\nUpgrade: websocket\r\nConnection: close\r\n"
                  "Content-Length: 0\r\n\r\n");
    socket->disconnectFromHost();
}

void WebBridge::close()
{
    endPairing(false);
    forgetLastCard();
    std::vector<QWebSocket *> sockets;
    for (const Page &p : m_pages)
        sockets.push_back(p.socket);
    for (QWebSocket *s : sockets)
        drop(s, false, QStringLiteral("the station stopped its web service"));
    const QList<QTcpSocket *> handshaking = m_handshaking.values();
    m_unsorted.clear();
    m_handshaking.clear();
    for (QTcpSocket *s : handshaking)
        s->abort();
    for (QTcpServer *server : {m_listen4.get(), m_listen6.get()}) {
        if (server) {
            server->disconnect(this);
            server->close();
        }
    }
    if (m_sockets)
        m_sockets->disconnect(this);
    m_listen4.reset();
    m_listen6.reset();
    m_sockets.reset();
}

bool WebBridge::isListening() const
{
    return m_listen4 && m_listen4->isListening();
}

quint16 WebBridge::port() const
{
    return isListening() ? m_listen4->serverPort() : 0;
}

void WebBridge::setAllowedOrigins(const QStringList &origins)
{
    m_allowed = origins;
    std::vector<QWebSocket *> refused;
    for (const Page &p : m_pages) {
        if (!p.extension && !m_allowed.contains(p.origin))
            refused.push_back(p.socket);
    }
    for (QWebSocket *s : refused)
        drop(s, false, QStringLiteral("origin not allowed"));
}

void WebBridge::setPairedBrowsersFile(const QString &path)
{
    m_paired = PairedBrowsers(path);
    reloadPairedBrowsers();
}

void WebBridge::reloadPairedBrowsers()
{
    if (!m_paired.load())
        qInfo("zvid: web service: the paired browsers cannot be read: %s", qPrintable(m_paired.error()));
    std::vector<QWebSocket *> unpaired;
    for (const Page &p : m_pages) {
        if (!p.extension)
            continue;
        if (m_paired.path().isEmpty()) {
            unpaired.push_back(p.socket);
            continue;
        }
        if (p.keyDigest.isEmpty())
            continue;
        const QList<PairedBrowsers::Entry> &entries = m_paired.entries();
        const bool kept = std::any_of(entries.cbegin(), entries.cend(), [&p](const PairedBrowsers::Entry &e) {
            return e.origin == p.origin && e.keyDigest == p.keyDigest;
        });
        if (!kept)
            unpaired.push_back(p.socket);
    }
    for (QWebSocket *s : unpaired)
        drop(s, false, QStringLiteral("no longer paired"));
}

// Pages of the allow-list, and browser extensions, which must pair or present their key.
bool WebBridge::admitsOrigin(const QString &origin, bool *extension) const
{
    if (extension)
        *extension = false;
    const std::optional<QString> normalized = WebOrigin::normalized(origin);
    if (normalized)
        return m_allowed.contains(*normalized);
    if (!m_paired.path().isEmpty() && WebOrigin::extension(origin)) {
        if (extension)
            *extension = true;
        return true;
    }
    return false;
}

void WebBridge::checkOrigin(QWebSocketCorsAuthenticator *authenticator)
{
    const QString origin = authenticator->origin();
    const bool allowed = admitsOrigin(origin);
    authenticator->setAllowed(allowed);
    if (allowed)
        return;
    const QString told = origin.isEmpty() ? QStringLiteral("(none)") : origin.left(200);
    if (remember(m_refusalsTold, told, kRefusalsTold)) {
        qInfo("zvid: web service refused a page from origin %s", qPrintable(told));
        emit originRefused(told);
    }
}

void WebBridge::acceptPages(QWebSocketServer *server)
{
    while (server->hasPendingConnections()) {
        QWebSocket *socket = server->nextPendingConnection();
        if (!socket)
            break;
        // Its handshake is over: the connection no longer counts among those in theirs.
        const auto handshaken = std::find_if(m_handshaking.cbegin(), m_handshaking.cend(), [socket](QTcpSocket *s) {
            return s->peerPort() == socket->peerPort() && s->peerAddress() == socket->peerAddress();
        });
        if (handshaken != m_handshaking.cend())
            handshakeDone(*handshaken);
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(kMaxIncomingBytes);
        socket->setMaxAllowedIncomingMessageSize(kMaxIncomingBytes);
        bool extension = false;
        if (int(m_pages.size()) >= kMaxPages || !admitsOrigin(socket->origin(), &extension)) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not accepted"));
            socket->deleteLater();
            continue;
        }
        Page page;
        page.socket = socket;
        page.origin = extension ? *WebOrigin::extension(socket->origin()) : *WebOrigin::normalized(socket->origin());
        page.extension = extension;
        page.window.start();
        m_pages.push_back(page);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { takeRequest(socket, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, socket](const QByteArray &) {
            takeRequest(socket, QString());
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            removePage(socket);
            socket->deleteLater();
        });
        emit pageCountChanged(pageCount());
    }
}

WebBridge::Page *WebBridge::pageOf(QWebSocket *socket)
{
    const auto it = std::find_if(m_pages.begin(), m_pages.end(), [socket](const Page &p) { return p.socket == socket; });
    return it == m_pages.end() ? nullptr : &*it;
}

void WebBridge::removePage(QWebSocket *socket)
{
    const auto it = std::find_if(m_pages.begin(), m_pages.end(), [socket](const Page &p) { return p.socket == socket; });
    if (it == m_pages.end())
        return;
    m_pages.erase(it);
    if (m_pairing.socket == socket)
        endPairing(false);
    emit pageCountChanged(pageCount());
}

void WebBridge::drop(QWebSocket *socket, bool abort, const QString &reason)
{
    removePage(socket);
    socket->disconnect(this);
    if (abort)
        socket->abort();
    else
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
    socket->deleteLater();
}

void WebBridge::send(QWebSocket *socket, const QString &message)
{
    // A page that leaves its messages unread is closed rather than kept waiting on: the
    // station's memory and the other pages do not wait for it.
    if (socket->bytesToWrite() + message.size() > kMaxQueuedBytes) {
        qInfo("zvid: web service closed a page that does not read its messages");
        drop(socket, true);
        return;
    }
    socket->sendTextMessage(message);
}

void WebBridge::takeRequest(QWebSocket *socket, const QString &text)
{
    Page *page = pageOf(socket);
    if (!page)
        return;
    if (page->window.elapsed() >= 1000) {
        page->window.restart();
        page->requests = 0;
    }
    ++page->requests;
    if (page->requests > 2 * kMaxRequestsPerSecond) {
        drop(socket, false, QStringLiteral("too many requests"));
        return;
    }
    if (page->requests > kMaxRequestsPerSecond) {
        send(socket, QString::fromUtf8(WebMessage::error(QStringLiteral("tooManyRequests"),
                                                         QStringLiteral("too many requests; wait a second"),
                                                         QJsonValue::Undefined)));
        return;
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (text.isNull() || parseError.error != QJsonParseError::NoError || !document.isObject()) {
        send(socket, QString::fromUtf8(WebMessage::error(QStringLiteral("malformed"),
                                                         QStringLiteral("a request is one JSON object as text"),
                                                         QJsonValue::Undefined)));
        return;
    }
    const QJsonObject request = document.object();
    const QJsonValue id = requestId(request);
    const QString type = request.value(QStringLiteral("type")).toString();
    if (page->extension) {
        takeExtensionRequest(*page, type, request, id);
        return;
    }
    if (!answerCardRequest(socket, type, id)) {
        send(socket, QString::fromUtf8(WebMessage::error(QStringLiteral("unknownType"),
                                                         QStringLiteral("known requests: lastCard, status"), id)));
    }
}

// The requests a page and a paired extension both make; false for any other.
bool WebBridge::answerCardRequest(QWebSocket *socket, const QString &type, const QJsonValue &id)
{
    expireLastCard();
    if (type == QLatin1String("lastCard")) {
        send(socket, QString::fromUtf8(WebMessage::lastCard(m_lastCard, id)));
        return true;
    }
    if (type == QLatin1String("status")) {
        const ReaderStatus reader = m_statusSource ? m_statusSource() : ReaderStatus();
        send(socket, QString::fromUtf8(WebMessage::status(reader.connected, reader.port, m_lastCard.has_value(), id)));
        return true;
    }
    return false;
}

void WebBridge::publishCard(const WebCard &card)
{
    m_lastCard = card;
    m_lastCardAge.start();
    m_forgetTimer->start(std::chrono::seconds(m_forgetAfterSeconds));
    const QString message = QString::fromUtf8(WebMessage::card(card));
    std::vector<QWebSocket *> sockets;
    for (const Page &p : m_pages) {
        if (p.receives())
            sockets.push_back(p.socket);
    }
    for (QWebSocket *s : sockets)
        send(s, message);
}

void WebBridge::forgetLastCard()
{
    m_lastCard.reset();
    m_forgetTimer->stop();
}

void WebBridge::setForgetAfter(int seconds)
{
    m_forgetAfterSeconds = std::max(seconds, 1);
    if (!m_lastCard)
        return;
    const qint64 left = qint64(m_forgetAfterSeconds) * 1000 - m_lastCardAge.elapsed();
    m_forgetTimer->start(std::chrono::milliseconds(std::max<qint64>(left, 0)));
}

// The timer may come late on a busy machine; a request never gets a card kept too long.
void WebBridge::expireLastCard()
{
    if (m_lastCard && m_lastCardAge.elapsed() >= qint64(m_forgetAfterSeconds) * 1000)
        forgetLastCard();
}

// An extension pairs, presents its key, and once it has, asks what a page may.
void WebBridge::takeExtensionRequest(Page &page, const QString &type, const QJsonObject &request, const QJsonValue &id)
{
    QWebSocket *socket = page.socket;
    const auto reply = [this, socket, &id](const QString &answerType, const QJsonObject &fields) {
        send(socket, QString::fromUtf8(WebMessage::answer(answerType, fields, id)));
    };
    const auto refuse = [this, socket, &id](const QString &code, const QString &text) {
        send(socket, QString::fromUtf8(WebMessage::error(code, text, id)));
    };
    if (type == QLatin1String("hello")) {
        const QString key = request.value(QStringLiteral("key")).toString();
        if (m_paired.accepts(page.origin, key))
            page.keyDigest = PairedBrowsers::digest(key);
        else
            page.keyDigest.clear();
        reply(QStringLiteral("hello"), {{QStringLiteral("paired"), !page.keyDigest.isEmpty()}});
        return;
    }
    if (type == QLatin1String("pair")) {
        if (m_pairing.socket && m_pairing.socket != socket) {
            refuse(QStringLiteral("pairingBusy"), QStringLiteral("another browser is pairing; try again later"));
            return;
        }
        if (!m_pairing.socket) {
            m_pairing.socket = socket;
            m_pairing.origin = page.origin;
            m_pairing.code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
            m_pairing.tries = 0;
            m_pairingTimer->start(m_pairingTimeout);
            qInfo("zvid: web service: browser extension %s asks to pair", qPrintable(page.origin));
            emit pairingStarted(m_pairing.origin, m_pairing.code);
        }
        reply(QStringLiteral("pairing"),
              {{QStringLiteral("expiresIn"), int(std::chrono::duration_cast<std::chrono::seconds>(
                                                     m_pairingTimer->remainingTimeAsDuration()).count())}});
        return;
    }
    if (type == QLatin1String("pairCode")) {
        if (m_pairing.socket != socket) {
            refuse(QStringLiteral("noPairing"), QStringLiteral("ask to pair first"));
            return;
        }
        const QString code = request.value(QStringLiteral("code")).toString().trimmed();
        if (code != m_pairing.code) {
            if (++m_pairing.tries >= kPairingTries) {
                endPairing(false);
                refuse(QStringLiteral("pairingEnded"), QStringLiteral("wrong code; the pairing has ended"));
            } else {
                refuse(QStringLiteral("wrongCode"), QStringLiteral("wrong code"));
            }
            return;
        }
        const QString key = m_paired.pair(page.origin);
        if (key.isEmpty()) {
            qWarning("zvid: web service: the paired browsers cannot be written: %s", qPrintable(m_paired.error()));
            endPairing(false);
            refuse(QStringLiteral("pairingFailed"), QStringLiteral("the station cannot keep the pairing"));
            return;
        }
        page.keyDigest = PairedBrowsers::digest(key);
        qInfo("zvid: web service: browser extension %s paired", qPrintable(page.origin));
        endPairing(true);
        reply(QStringLiteral("paired"), {{QStringLiteral("key"), key}});
        return;
    }
    if (page.keyDigest.isEmpty()) {
        refuse(QStringLiteral("notPaired"), QStringLiteral("this browser is not paired with the station"));
        return;
    }
    if (!answerCardRequest(socket, type, id))
        refuse(QStringLiteral("unknownType"), QStringLiteral("known requests: hello, pair, pairCode, lastCard, status"));
}

void WebBridge::cancelPairing()
{
    if (QWebSocket *socket = m_pairing.socket) {
        endPairing(false);
        send(socket, QString::fromUtf8(WebMessage::error(QStringLiteral("pairingEnded"),
                                                         QStringLiteral("the operator closed the pairing code"),
                                                         QJsonValue::Undefined)));
    }
}

void WebBridge::endPairing(bool paired)
{
    if (!m_pairing.socket)
        return;
    const QString origin = m_pairing.origin;
    m_pairing = Pairing();
    m_pairingTimer->stop();
    emit pairingEnded(origin, paired);
}
