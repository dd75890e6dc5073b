#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, reached
// through a Unix socket in that folder (no TCP port unless asked, so tests never collide), trusting local
// logins except the role "refused", which the server turns away. The server refuses to run as
// root; when the tests do, the cluster belongs to the unprivileged "postgres" user. Stopped and
// removed with the object.
class PgTestServer {
public:
    PgTestServer();
    ~PgTestServer();
    PgTestServer(const PgTestServer &) = delete;
    PgTestServer &operator=(const PgTestServer &) = delete;

    // The folder holding initdb and pg_ctl of the newest installed version; empty when none.
    static QString binDir();
    // Whether Qt has the PostgreSQL driver.
    static bool driverAvailable();

    // Before start(): the server listens on `address` and `port` over TCP as well (any host
    // logs in as it does locally), the socket's name taking that port; with TLS when a
    // certificate and its key (PEM files) are given, which start() copies into the cluster.
    void listenOn(const QString &address, int port) { m_address = address; m_port = port; }
    void useTls(const QString &certificateFile, const QString &keyFile)
    {
        m_certificate = certificateFile;
        m_key = keyFile;
    }

    // Makes the cluster on first use and starts the server; waits until it accepts logins.
    bool start();
    // Stops the server (fast shutdown: sessions are cut off); the cluster stays for start().
    bool stop();
    bool isRunning() const { return m_running; }

    // What went wrong last (the tool's own output).
    QString error() const { return m_error; }

    // Where clients connect: the socket folder as libpq's host, the port names the socket.
    QString host() const;
    int port() const { return m_port; }
    static QString superUser() { return QStringLiteral("postgres"); }
    // A connection named `connectionName` to `database` as the superuser, not yet opened.
    QSqlDatabase addConnection(const QString &database, const QString &connectionName) const;

    // Makes an empty database `name` (owned by the superuser); false on failure.
    bool createDatabase(const QString &name);
    // Runs `sql` as the superuser in `database`; false with error() on failure.
    bool execute(const QString &database, const QString &sql);

private:
    bool run(const QString &program, const QStringList &arguments, int timeoutMs);
    bool copyForServer(const QString &from, const QString &name);

    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_initialised = false;
    bool m_running = false;
    QString m_error;
    QString m_address;
    int m_port = 5432;
    QString m_certificate;
    QString m_key;
};

// In a test function: skips it when PostgreSQL is not installed here, and starts `server`.
#define PG_TEST_SERVER_START(server)                                                                 \
    do {                                                                                             \
        if (PgTestServer::binDir().isEmpty())                                                        \
            QSKIP("PostgreSQL is not installed (scripts/setup-deps installs it)");                   \
        if (!PgTestServer::driverAvailable())                                                        \
            QSKIP("Qt's PostgreSQL driver is not installed (scripts/setup-deps installs it)");       \
        QVERIFY2((server).start(), qPrintable((server).error()));                                    \
    } while (false)
