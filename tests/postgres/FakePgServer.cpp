/*
 * Speaks enough of the PostgreSQL version 3 wire protocol over a local socket to let a client
 * connect and ask a few fixed questions. start() launches a ServerThread and blocks on a promise
 * until that thread either listens or reports why it cannot. The thread's event loop then gives
 * each connection a FakePgSession, which buffers incoming bytes, cuts them into messages and
 * answers with Message objects. Sessions add every statement they see through record(), which
 * locks the mutex because statements() is read from another thread. The destructor quits the
 * thread and waits for it.
 */
#include "FakePgServer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMutexLocker>
#include <QThread>
#include <QtEndian>

#include <future>

namespace {

// The first word of a client's opening message after its length: a protocol version or a request.
constexpr quint32 kProtocol3 = 3u << 16;
// These request codes share the word that otherwise holds the protocol version, so startup() tests
// them before it checks the major version.
constexpr quint32 kCancelRequest = 80877102;
constexpr quint32 kSslRequest = 80877103;
constexpr quint32 kGssEncRequest = 80877104;

// Callers check first that four bytes exist at `at`.
quint32 int32At(const QByteArray &bytes, qsizetype at) { return qFromBigEndian<quint32>(bytes.constData() + at); }

// One message from the server: its type byte, then its length (counting itself) and its body.
class Message {
public:
    explicit Message(char type) : m_type(type) {}

    Message &int16(qint16 value)
    {
        char b[2];
        qToBigEndian(value, b);
        m_body.append(b, 2);
        return *this;
    }
    Message &int32(qint32 value)
    {
        char b[4];
        qToBigEndian(value, b);
        m_body.append(b, 4);
        return *this;
    }
    // A string the protocol ends with a zero byte.
    Message &text(const QByteArray &value)
    {
        m_body.append(value).append('\0');
        return *this;
    }
    Message &bytes(const QByteArray &value)
    {
        m_body.append(value);
        return *this;
    }

    // The length word counts its own four bytes and the body, but not the type byte: ready()'s 'Z'
    // message has a 1-byte body, so its length is 5 and it takes 6 bytes on the wire.
    QByteArray encoded() const
    {
        char length[4];
        qToBigEndian(qint32(m_body.size() + 4), length);
        return QByteArray(1, m_type) + QByteArray(length, 4) + m_body;
    }

private:
    char m_type;
    QByteArray m_body;
};

// The server's thread: listens, and serves each client on its event loop until told to quit.
class ServerThread : public QThread {
public:
    // run() sets the promise exactly once on each of its paths, and start() waits on it.
    ServerThread(FakePgServer *server, const QString &path, std::promise<QString> listening)
        : m_server(server), m_path(path), m_listening(std::move(listening))
    {
    }

protected:
    void run() override;

private:
    FakePgServer *m_server;
    QString m_path;
    std::promise<QString> m_listening;
};

} // namespace

// One client's conversation: the opening (with its encryption requests turned down), then
// statements one at a time.
class FakePgSession {
public:
    // The socket is not owned here: it is deleted when it disconnects.
    FakePgSession(FakePgServer *server, QLocalSocket *socket) : m_server(server), m_socket(socket) {}

    // Loops while whole messages are buffered, so several messages arriving in one read are all
    // answered, and stops once a handler has disconnected the socket.
    void receive()
    {
        m_buffer += m_socket->readAll();
        while (m_socket->state() == QLocalSocket::ConnectedState) {
            if (!m_started) {
                // The opening has no type byte, so its length word is at offset 0; the method
                // waits until that many bytes have arrived.
                if (m_buffer.size() < 4 || m_buffer.size() < qsizetype(int32At(m_buffer, 0)))
                    return;
                const qsizetype length = int32At(m_buffer, 0);
                const QByteArray opening = m_buffer.left(length);
                m_buffer.remove(0, length);
                startup(opening);
            } else {
                // After the opening, each message is a type byte and then a length that counts
                // itself: a 'Q' with length 10 takes 11 bytes from the buffer.
                if (m_buffer.size() < 5 || m_buffer.size() < 1 + qsizetype(int32At(m_buffer, 1)))
                    return;
                const qsizetype length = 1 + qsizetype(int32At(m_buffer, 1));
                const char type = m_buffer.at(0);
                // The body leaves out the type byte and the length word.
                const QByteArray body = m_buffer.mid(5, length - 5);
                m_buffer.remove(0, length);
                handle(type, body);
            }
        }
    }

private:
    void startup(const QByteArray &opening)
    {
        // An opening shorter than eight bytes gets 0, which fails the version check below.
        const quint32 code = opening.size() >= 8 ? int32At(opening, 4) : 0;
        // m_started stays false here, so the client's next bytes are parsed again as an opening
        // with no type byte.
        if (code == kSslRequest || code == kGssEncRequest) {
            // No encryption here: the client goes on in the clear.
            m_socket->write("N");
            return;
        }
        // Only the upper 16 bits, the major version, are compared, so any minor version of 3 is
        // accepted; a cancel request is closed without an answer.
        if (code == kCancelRequest || (code >> 16) != (kProtocol3 >> 16)) {
            if (code != kCancelRequest)
                refuse("FATAL", "0A000", "unsupported frontend protocol");
            m_socket->disconnectFromServer();
            return;
        }
        m_started = true;
        send(Message('R').int32(0)); // authentication ok, no password asked
        const QList<std::pair<QByteArray, QByteArray>> parameters{
            {"server_version", m_server->m_versionText.toUtf8()},
            {"server_encoding", "UTF8"},
            {"client_encoding", "UTF8"},
            {"DateStyle", "ISO, MDY"},
            {"TimeZone", "UTC"},
            {"integer_datetimes", "on"},
            {"standard_conforming_strings", "on"},
        };
        for (const auto &[name, value] : parameters)
            send(Message('S').text(name).text(value));
        // BackendKeyData carries fixed numbers that nothing here checks.
        send(Message('K').int32(4242).int32(17));
        ready();
    }

    void handle(char type, const QByteArray &body)
    {
        switch (type) {
        case 'Q':
            // The text ends at the first zero byte; with none, indexOf gives -1 and left(-1) keeps
            // the whole body.
            query(QString::fromUtf8(body.left(body.indexOf('\0'))));
            return;
        case 'X':
            m_socket->disconnectFromServer();
            return;
        case 'P': // a statement to prepare: its name, then its text
            // Skips the statement name and its zero byte and keeps the text up to the next zero
            // byte; it is recorded even though it is refused.
            m_server->record(QString::fromUtf8(body.mid(body.indexOf('\0') + 1).split('\0').value(0)));
            [[fallthrough]];
        case 'B':
        case 'D':
        case 'E':
        case 'C':
            // The extended protocol: turned down, and the rest ignored until the client syncs.
            if (!m_discarding)
                refuse("ERROR", "0A000", "this stand-in server does not prepare statements");
            m_discarding = true;
            return;
        case 'H':
            return;
        // Sync ends the discarding and reports ready again.
        case 'S':
            m_discarding = false;
            ready();
            return;
        // After this the socket is no longer connected, which ends receive()'s loop.
        default:
            refuse("FATAL", "08P01", QByteArray("unexpected message type ") + type);
            m_socket->disconnectFromServer();
        }
    }

    // Every simple query is recorded, answered or not, and then normalised: " SHOW
    // server_version_num;; " becomes "show server_version_num" and is matched exactly.
    void query(const QString &sql)
    {
        m_server->record(sql);
        QString statement = sql.trimmed().toLower();
        while (statement.endsWith(QLatin1Char(';')))
            statement.chop(1);
        if (statement.isEmpty())
            send(Message('I'));
        else if (statement == QLatin1String("show server_version_num"))
            row("server_version_num", m_server->m_versionNumber.toUtf8(), "SHOW");
        else if (statement == QLatin1String("show server_version"))
            row("server_version", m_server->m_versionText.toUtf8(), "SHOW");
        else if (statement == QLatin1String("select version()"))
            row("version", "PostgreSQL " + m_server->m_versionText.toUtf8() + " on x86_64-pc-linux-gnu, 64-bit",
                "SELECT 1");
        else if (statement == QLatin1String("select '\\\\' x")) // the driver's test of backslashes in literals
            row("x", "\\\\", "SELECT 1"); // taken as written: standard_conforming_strings is on
        else if (statement.startsWith(QLatin1String("set ")))
            send(Message('C').text("SET"));
        else
            refuse("ERROR", "0A000", "this stand-in server does not answer: " + sql.toUtf8());
        // Every query, whether answered or refused, ends with ReadyForQuery.
        ready();
    }

    // A result of one text column and one row.
    void row(const QByteArray &column, const QByteArray &value, const QByteArray &tag)
    {
        constexpr qint32 kTextType = 25;
        // RowDescription: one column with no table (0, 0), the text type, size -1, modifier -1 and
        // format 0 for text.
        send(Message('T').int16(1).text(column).int32(0).int16(0).int32(kTextType).int16(-1).int32(-1).int16(0));
        // DataRow: one column, given as its byte length and then its bytes.
        send(Message('D').int16(1).int32(qint32(value.size())).bytes(value));
        send(Message('C').text(tag));
    }

    // Each field is a one-byte code followed by a zero-terminated string, and a final zero byte
    // ends the list; 'V' repeats the severity.
    void refuse(const QByteArray &severity, const QByteArray &code, const QByteArray &message)
    {
        send(Message('E')
                 .bytes("S")
                 .text(severity)
                 .bytes("V")
                 .text(severity)
                 .bytes("C")
                 .text(code)
                 .bytes("M")
                 .text(message)
                 .bytes(QByteArray(1, '\0')));
    }

    // 'I' reports the transaction status as idle.
    void ready() { send(Message('Z').bytes("I")); }

    void send(const Message &message) { m_socket->write(message.encoded()); }

    FakePgServer *m_server;
    QLocalSocket *m_socket;
    QByteArray m_buffer;
    bool m_started = false;
    bool m_discarding = false;
};

// The listener lives on this thread's stack and is destroyed when exec() returns after quit().
void ServerThread::run()
{
    QLocalServer listener;
    // The promise is set even on failure; otherwise start() would wait forever.
    if (!listener.listen(m_path)) {
        m_listening.set_value(listener.errorString());
        return;
    }
    QObject::connect(&listener, &QLocalServer::newConnection, &listener, [this, &listener] {
        while (QLocalSocket *socket = listener.nextPendingConnection()) {
            // The session is owned by the readyRead lambda, whose connection goes away with the
            // socket, so deleteLater on disconnect frees both.
            auto session = std::make_shared<FakePgSession>(m_server, socket);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [session] { session->receive(); });
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // An empty string tells start() that listening succeeded.
    m_listening.set_value(QString());
    exec();
}

FakePgServer::FakePgServer(const QString &versionNumber, const QString &versionText)
    : m_versionNumber(versionNumber), m_versionText(versionText)
{
}

FakePgServer::~FakePgServer()
{
    // m_thread stays empty when start() failed before making the thread.
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
}

bool FakePgServer::start()
{
    if (!m_dir.isValid()) {
        m_error = m_dir.errorString();
        return false;
    }
    std::promise<QString> listening;
    std::future<QString> result = listening.get_future();
    // The socket is named after port() inside the temporary folder, the name libpq builds from
    // host and port.
    m_thread = std::make_unique<ServerThread>(this, m_dir.filePath(QStringLiteral(".s.PGSQL.%1").arg(port())),
                                              std::move(listening));
    m_thread->start();
    // Blocks until run() has listened or failed.
    m_error = result.get();
    return m_error.isEmpty();
}

QStringList FakePgServer::statements() const
{
    QMutexLocker lock(&m_mutex);
    return m_statements;
}

// Called from the server thread, so it locks the mutex that statements() also takes.
void FakePgServer::record(const QString &statement)
{
    QMutexLocker lock(&m_mutex);
    m_statements << statement;
}
