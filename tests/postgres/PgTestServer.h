#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL server of the test's own: a fresh cluster in a temporary folder, reached only
// through a Unix socket in that folder (no TCP port, so tests never collide), trusting local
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

    // Makes the cluster on first use and starts the server; waits until it accepts logins.
    bool start();
    // Stops the server (fast shutdown: sessions are cut off); the cluster stays for start().
    bool stop();
    bool isRunning() const { return m_running; }

    // What went wrong last (the tool's own output).
    QString error() const { return m_error; }

    // Where clients connect: the socket folder as libpq's host, the port names the socket.
    QString host() const;
    int port() const { return 5432; }
    static QString superUser() { return QStringLiteral("postgres"); }
    // A connection named `connectionName` to `database` as the superuser, not yet opened.
    QSqlDatabase addConnection(const QString &database, const QString &connectionName) const;

    // Makes an empty database `name` (owned by the superuser); false on failure.
    bool createDatabase(const QString &name);
    // Runs `sql` as the superuser in `database`; false with error() on failure.
    bool execute(const QString &database, const QString &sql);

private:
    bool run(const QString &program, const QStringList &arguments, int timeoutMs);

    std::unique_ptr<QTemporaryDir> m_dir;
    bool m_initialised = false;
    bool m_running = false;
    QString m_error;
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
