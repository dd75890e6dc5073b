#pragma once

#include <QSqlDatabase>
#include <QString>

// Where the shared record store is: a libpq service name (from the standard service file),
// or host, port, database and user. Fields left empty are libpq's to choose (the service
// file, then its defaults). There is never a password here: libpq's password file holds it.
// sslMode, when given, overrides the service file's and PGSSLMODE.
class Settings;

struct ServerAddress {
    QString service;
    QString host;
    int port = 5432; // used with a host
    QString databaseName;
    QString user;
    QString sslMode;

    // The shared store as the settings file's Database section names it.
    static ServerAddress fromSettings(const Settings &settings);
};

// One connection to the shared PostgreSQL record store, for the thread that opens it.
// Connecting gives up after a short time and every statement after a few seconds, so that a
// server that has gone away (or a network that swallows packets) costs a bounded wait. On
// open the server's version is checked and the schema made where it is missing (see
// SqlDialect).
class SharedDatabase {
public:
    // Why open() failed.
    enum class Failure {
        None,
        NoDriver,      // Qt's PostgreSQL driver is not installed
        WrongService,  // the service name is not in the service file
        LoginRefused,  // the server answered and turned the login away
        NoDatabase,    // the server has no such database
        Unreachable,   // no server answered in time
        OldServer,     // a server too old for the store's statements
        NoSchema,      // our tables are missing and this login may not make them
        BadSslMode,    // the settings' SslMode is none of libpq's values
        NotSecure,     // the sslmode asks for encryption or a certificate the server fails
    };
    // How far the connection in use keeps the records from others on the way.
    enum class Transport {
        Protected,   // this machine (a Unix socket, a loopback address), or encrypted to a verified server
        Unverified,  // encrypted, but the server's certificate was not checked
        Plain,       // not encrypted
    };
    static constexpr int kMinimumServerVersion = 140000;
    static constexpr int kConnectTimeoutSeconds = 2; // libpq's smallest
    static constexpr int kStatementTimeoutMs = 5000;

    SharedDatabase(const ServerAddress &address, const QString &connectionName);
    ~SharedDatabase();
    SharedDatabase(const SharedDatabase &) = delete;
    SharedDatabase &operator=(const SharedDatabase &) = delete;

    bool open();
    void close();
    bool isOpen() const;
    // Whether the server still answers on this connection.
    bool ping();

    QSqlDatabase database() const;
    QString connectionName() const { return m_connection; }
    Failure failure() const { return m_failure; }
    // The operator's text for the last failure, with the driver's own words.
    QString lastError() const { return m_error; }
    QString errorDetail() const { return m_detail; }
    static QString failureText(Failure failure, const QString &detail);
    // The last failure for the log: its kind and the driver's words without the server's
    // DETAIL, HINT or CONTEXT, which may repeat a card's fields.
    QString logError() const;
    // A driver's error text cut down for the log: its first line and each further error's
    // SQLSTATE and driver text, quoted values other than names and addresses masked.
    static QString brief(const QString &error);

    // Once open: how the connection travels, which host it reached, and the effective
    // sslmode (empty when libpq could not be asked).
    Transport transport() const { return m_transport; }
    QString peer() const { return m_peer; }
    QString effectiveSslMode() const { return m_sslMode; }
    // The log's line on a connection that is not Protected; empty when it is.
    QString transportWarning() const;

    // The libpq options Qt passes beside host, port, database and user.
    static QString connectOptions(const ServerAddress &address);

private:
    bool fail(Failure failure, const QString &detail);
    void learnTransport(const QSqlDatabase &db);

    ServerAddress m_address;
    QString m_connection;
    Failure m_failure = Failure::None;
    QString m_error;
    QString m_detail;
    Transport m_transport = Transport::Protected;
    QString m_peer;
    QString m_sslMode;
};
