/*
 * Runs a real PostgreSQL cluster for tests. The first start() picks the newest installed server
 * tools, makes a temporary folder, runs initdb in it, rewrites pg_hba.conf and can copy in a
 * certificate and key; each start() then launches the server with pg_ctl on a Unix socket in that
 * folder. Every tool goes through run(), which runs it as the postgres user when the process is
 * root and turns a timeout or failure into m_error. A start() after stop() reuses the same
 * cluster, and the destructor stops a server still running. execute() and addConnection() reach
 * the server through the QPSQL driver as superUser().
 */
#include "PgTestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVersionNumber>

#include <pwd.h>
#include <unistd.h>

namespace {

const char *const kServerUser = "postgres";

// Checks the effective user.
bool runningAsRoot() { return ::geteuid() == 0; }

} // namespace

PgTestServer::PgTestServer() = default;

PgTestServer::~PgTestServer()
{
    if (m_running)
        stop();
}

// Keeps the highest version folder that has both initdb and pg_ctl; with "14" and "9.6",
// QVersionNumber puts 14 above 9.6 and 14 is chosen. Returns empty when there is none.
QString PgTestServer::binDir()
{
    const QDir base(QStringLiteral("/usr/lib/postgresql"));
    QVersionNumber best;
    QString found;
    for (const QString &version : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString bin = base.filePath(version + QStringLiteral("/bin"));
        const QVersionNumber v = QVersionNumber::fromString(version);
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl"))
            && (found.isEmpty() || v > best)) {
            best = v;
            found = bin;
        }
    }
    return found;
}

bool PgTestServer::driverAvailable() { return QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")); }

// Empty until start() has made the folder.
QString PgTestServer::host() const { return m_dir ? m_dir->path() : QString(); }

// Only sets up the connection: the caller opens it and removes it later.
QSqlDatabase PgTestServer::addConnection(const QString &database, const QString &connectionName) const
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
    db.setHostName(host());
    db.setPort(port());
    db.setUserName(superUser());
    db.setDatabaseName(database);
    return db;
}

bool PgTestServer::run(const QString &program, const QStringList &arguments, int timeoutMs)
{
    QProcess p;
    // Merged channels let m_error include what the tool wrote to stderr.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The server's tools refuse root: as root they run as the unprivileged server user.
    if (runningAsRoot())
        p.start(QStringLiteral("runuser"),
                QStringList{QStringLiteral("-u"), QString::fromLatin1(kServerUser), QStringLiteral("--"), program}
                    + arguments);
    else
        p.start(program, arguments);
    // Also taken when the program could not be started. Killing and waiting ensures no tool
    // outlives the QProcess.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        m_error = QStringLiteral("%1 did not finish: %2").arg(program, QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    // A crash counts as a failure just as a non-zero exit does.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed (%2): %3")
                      .arg(program)
                      .arg(p.exitCode())
                      .arg(QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

bool PgTestServer::start()
{
    if (m_running)
        return true;
    const QString bin = binDir();
    if (bin.isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server under /usr/lib/postgresql");
        return false;
    }
    // A failure here leaves m_initialised false, so the next start() tries again in a new
    // temporary folder.
    if (!m_initialised) {
        // Short path: the socket's full name must stay within the system's limit.
        m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/zvid-pg-XXXXXX"));
        if (!m_dir->isValid()) {
            m_error = QStringLiteral("cannot make a temporary folder");
            return false;
        }
        // The tools run as the server user, so that user must own the folder to create the data
        // directory in it.
        if (runningAsRoot()) {
            const passwd *pw = ::getpwnam(kServerUser);
            if (!pw) {
                m_error = QStringLiteral("no user %1 to run the server").arg(QLatin1String(kServerUser));
                return false;
            }
            if (::chown(QFile::encodeName(m_dir->path()).constData(), pw->pw_uid, pw->pw_gid) != 0) {
                m_error = QStringLiteral("cannot give %1 to the server user").arg(m_dir->path());
                return false;
            }
        }
        // Local logins are trusted, except the role kept for the refused-login case.
        if (!run(bin + QStringLiteral("/initdb"),
                 {QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")), QStringLiteral("-U"), superUser(),
                  QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                 120000))
            return false;
        QFile hba(m_dir->filePath(QStringLiteral("data/pg_hba.conf")));
        if (!hba.open(QIODevice::ReadOnly)) {
            m_error = hba.errorString();
            return false;
        }
        // Over TCP (when listening there) any address logs in like a local one.
        const QByteArray rules = "local all refused reject\nhost all refused all reject\n" + hba.readAll()
            + "host all all 0.0.0.0/0 trust\nhost all all ::/0 trust\n";
        hba.close();
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) || hba.write(rules) != rules.size()) {
            m_error = hba.errorString();
            return false;
        }
        hba.close();
        if (!m_certificate.isEmpty()
            && (!copyForServer(m_certificate, QStringLiteral("data/server.crt"))
                || !copyForServer(m_key, QStringLiteral("data/server.key"))))
            return false;
        m_initialised = true;
    }
    // arg() fills the lowest placeholder first, so host() goes to %1, port() to %2 and m_address
    // to %3.
    QString options = QStringLiteral("-k %1 -c listen_addresses=%3 -c fsync=off -p %2").arg(host()).arg(port()).arg(m_address);
    if (!m_certificate.isEmpty())
        options += QStringLiteral(" -c ssl=on -c ssl_cert_file=server.crt -c ssl_key_file=server.key");
    // -w waits up to 60 s for the server to accept connections, and run()'s 90 s limit leaves room
    // for that.
    if (!run(bin + QStringLiteral("/pg_ctl"),
             {QStringLiteral("start"), QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
              QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data")), QStringLiteral("-l"),
              m_dir->filePath(QStringLiteral("server.log")), QStringLiteral("-o"), options},
             90000)) {
        QFile log(m_dir->filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly))
            m_error += QStringLiteral("\n") + QString::fromLocal8Bit(log.readAll().right(2000));
        return false;
    }
    m_running = true;
    return true;
}

bool PgTestServer::copyForServer(const QString &from, const QString &name)
{
    // The server takes a key only when no one else may read it.
    const QString to = m_dir->filePath(name);
    // QFile::copy will not overwrite an existing file, so any earlier copy is removed first.
    QFile::remove(to);
    if (!QFile::copy(from, to)
        || !QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        m_error = QStringLiteral("cannot copy %1 into the cluster").arg(from);
        return false;
    }
    if (runningAsRoot()) {
        const passwd *pw = ::getpwnam(kServerUser);
        if (!pw || ::chown(QFile::encodeName(to).constData(), pw->pw_uid, pw->pw_gid) != 0) {
            m_error = QStringLiteral("cannot give %1 to the server user").arg(to);
            return false;
        }
    }
    return true;
}

// m_running stays true if pg_ctl fails, so the destructor tries again.
bool PgTestServer::stop()
{
    if (!m_running)
        return true;
    const bool stopped = run(binDir() + QStringLiteral("/pg_ctl"),
                             {QStringLiteral("stop"), QStringLiteral("-w"), QStringLiteral("-m"), QStringLiteral("fast"),
                              QStringLiteral("-D"), m_dir->filePath(QStringLiteral("data"))},
                             60000);
    if (stopped)
        m_running = false;
    return stopped;
}

bool PgTestServer::createDatabase(const QString &name)
{
    // Connects to the postgres database, since the new one does not exist yet.
    return execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
}

bool PgTestServer::execute(const QString &database, const QString &sql)
{
    // A unique name keeps this connection apart from the ones added through addConnection().
    const QString connection = QStringLiteral("pgtest-admin-") + QUuid::createUuid().toString(QUuid::Id128);
    bool good = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(host());
        db.setPort(port());
        db.setUserName(superUser());
        db.setDatabaseName(database);
        if (db.open()) {
            QSqlQuery q(db);
            good = q.exec(sql);
            if (!good)
                m_error = q.lastError().text();
        } else {
            m_error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return good;
}
