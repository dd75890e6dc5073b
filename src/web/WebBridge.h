#pragma once

#include "PairedBrowsers.h"
#include "WebCard.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketCorsAuthenticator;
class QWebSocketServer;

// The local WebSocket service: web pages the operator allows receive each card read.
//
// It listens on the loopback addresses only (127.0.0.1 and ::1) and takes connections only from
// the station's own account: a connection whose other end belongs to another account, or to an
// account the kernel's tables do not show, is closed before its handshake. A page whose Origin
// is not on the allow-list is refused at the handshake. A plain HTTP request gets a short "426
// Upgrade Required", so that a refused page can tell a running station from an absent one. Every
// allowed page gets each published card; a page may ask for the last card ({"type":"lastCard"})
// and for the reader's state ({"type":"status"}). The last card is forgotten after forgetAfter()
// seconds and when the service stops. A page that sends too much, or reads too little, is
// closed; the others and the station go on. Card data is never logged.
//
// A browser extension (origin chrome-extension:// or moz-extension://) is let in to pair: it
// asks ({"type":"pair"}), the station shows a six-digit code, the operator types it into the
// extension ({"type":"pairCode","code":"..."}) and the extension receives a key. One pairing
// runs at a time and ends after kPairingSeconds. From then on an extension of that origin that
// presents the key ({"type":"hello","key":"..."}) is treated as an allowed page; one that has
// not is sent nothing but the answers to these requests.
class WebBridge : public QObject {
    Q_OBJECT
public:
    // Largest frame and message a page may send.
    static constexpr quint64 kMaxIncomingBytes = 64 * 1024;
    // Largest backlog of messages a page may leave unread before it is closed.
    static constexpr qint64 kMaxQueuedBytes = 2 * 1024 * 1024;
    // Requests a page may send in one second; a page sending twice as many is closed.
    static constexpr int kMaxRequestsPerSecond = 50;
    // Pages connected at once.
    static constexpr int kMaxPages = 64;
    // Largest request head before the handshake.
    static constexpr qint64 kMaxRequestHeadBytes = 16 * 1024;
    // How long a page may take over its handshake.
    static constexpr int kHandshakeTimeoutMs = 2000;
    // Connections in their handshake at once; more are closed at once.
    static constexpr int kMaxHandshakes = 16;
    // Refused origins remembered, so that each is told once while it keeps coming.
    static constexpr int kRefusalsTold = 8;
    // How long a pairing code holds.
    static constexpr int kPairingSeconds = 120;
    // Wrong codes a pairing takes before it ends.
    static constexpr int kPairingTries = 3;

    struct ReaderStatus {
        bool connected = false;
        int port = 0;
    };
    using StatusSource = std::function<ReaderStatus()>;

    explicit WebBridge(QObject *parent = nullptr);
    ~WebBridge() override;

    // Listens at `port` on 127.0.0.1 and, where the machine has it, ::1; 0 picks a free port
    // (tests). Pages connected before are closed first. False, with errorString(), when the
    // port cannot be had on 127.0.0.1.
    bool listen(quint16 port);
    // Stops listening, closes every page and forgets the last card.
    void close();
    bool isListening() const;
    quint16 port() const;
    QString errorString() const { return m_error; }

    // Origins as WebOrigin::normalized gives them; pages connected from an origin no longer on
    // the list are closed.
    void setAllowedOrigins(const QStringList &origins);
    QStringList allowedOrigins() const { return m_allowed; }
    void setStatusSource(StatusSource source) { m_statusSource = std::move(source); }

    // Sends a read to every page and keeps it as the last card for forgetAfter() seconds.
    void publishCard(const WebCard &card);
    // The last card is forgotten (the station cleared its display).
    void forgetLastCard();
    const std::optional<WebCard> &lastCard() const { return m_lastCard; }
    // Seconds the last card is kept; at least 1.
    void setForgetAfter(int seconds);
    int forgetAfter() const { return m_forgetAfterSeconds; }

    // The file of paired browsers; read now and again by reloadPairedBrowsers().
    void setPairedBrowsersFile(const QString &path);
    // Reads the file again (the operator removed a browser): extensions no longer paired with
    // the key they presented are closed.
    void reloadPairedBrowsers();
    const PairedBrowsers &pairedBrowsers() const { return m_paired; }
    // The pairing under way ends without a pairing (the operator closed its code).
    void cancelPairing();
    bool pairingUnderWay() const { return m_pairing.socket != nullptr; }
    // How long a code holds; kPairingSeconds unless a test shortens it.
    void setPairingTimeout(std::chrono::milliseconds timeout) { m_pairingTimeout = timeout; }

    int pageCount() const { return int(m_pages.size()); }
    // Connections accepted that are not yet pages.
    int handshakeCount() const { return int(m_handshaking.size()); }

signals:
    // A page of `origin` was refused; told once while the origin is among the last few refused.
    void originRefused(const QString &origin);
    void pageCountChanged(int count);
    // An extension of `origin` asks to pair: the operator is shown `code`.
    void pairingStarted(const QString &origin, const QString &code);
    // The pairing is over: `paired` when the extension now has its key.
    void pairingEnded(const QString &origin, bool paired);

private:
    struct Page {
        QWebSocket *socket = nullptr;
        QString origin;
        QElapsedTimer window; // the current second of requests
        int requests = 0;
        bool extension = false;   // a browser extension's page
        QByteArray keyDigest;     // an extension's key, once it presented the paired one
        bool receives() const { return !extension || !keyDigest.isEmpty(); }
    };
    struct Pairing {
        QWebSocket *socket = nullptr;
        QString origin;
        QString code;
        int tries = 0;
    };

    void takeConnections(QTcpServer *server);
    bool admit(QTcpSocket *socket);
    void handshakeDone(QTcpSocket *socket);
    void expireLastCard();
    void sortConnection(QTcpSocket *socket);
    void checkOrigin(QWebSocketCorsAuthenticator *authenticator);
    void acceptPages(QWebSocketServer *server);
    void takeRequest(QWebSocket *socket, const QString &text);
    void send(QWebSocket *socket, const QString &message);
    void drop(QWebSocket *socket, bool abort, const QString &reason = QString());
    Page *pageOf(QWebSocket *socket);
    void removePage(QWebSocket *socket);
    bool admitsOrigin(const QString &origin, bool *extension = nullptr) const;
    void takeExtensionRequest(Page &page, const QString &type, const QJsonObject &request, const QJsonValue &id);
    bool answerCardRequest(QWebSocket *socket, const QString &type, const QJsonValue &id);
    void endPairing(bool paired);

    // The listening sockets hand WebSocket handshakes to m_sockets and answer anything else.
    std::unique_ptr<QTcpServer> m_listen4;
    std::unique_ptr<QTcpServer> m_listen6;
    std::unique_ptr<QWebSocketServer> m_sockets;
    QSet<QTcpSocket *> m_unsorted;    // connections whose request has not fully come
    QSet<QTcpSocket *> m_handshaking; // connections not yet pages, m_unsorted among them
    bool m_busyTold = false;
    QString m_error;
    QStringList m_allowed;
    QStringList m_refusalsTold; // the newest last
    QList<uint> m_ownersTold;   // other accounts refused, the newest last
    std::vector<Page> m_pages;
    std::optional<WebCard> m_lastCard;
    int m_forgetAfterSeconds = 60;
    QTimer *m_forgetTimer = nullptr;
    QElapsedTimer m_lastCardAge;
    StatusSource m_statusSource;
    PairedBrowsers m_paired;
    Pairing m_pairing;
    QTimer *m_pairingTimer = nullptr;
    std::chrono::milliseconds m_pairingTimeout{std::chrono::seconds(kPairingSeconds)};
};
