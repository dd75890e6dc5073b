/*
 * Opens the PostgreSQL store through Qt's QPSQL driver under a named connection, using the address
 * taken from settings. open() resets all state and then connects. It sets session limits, checks
 * the server version, makes sure the schema exists and learns how the connection travels; any
 * failed step ends in fail(), which records the kind and detail and closes the connection. The
 * failure and transport state feed the operator text from failureText() and transportWarning(),
 * and the masked log line from logError(). database() and ping() are useful only after a
 * successful open().
 */
#include "SharedDatabase.h"

#include "CardDatabase.h"
#include "Settings.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <dlfcn.h>
#include <libpq-fe.h>

ServerAddress ServerAddress::fromSettings(const Settings &settings)
{
    ServerAddress address;
    address.service = settings.databaseService();
    address.host = settings.databaseHost();
    address.port = settings.databasePort();
    address.databaseName = settings.databaseName();
    address.user = settings.databaseUser();
    address.sslMode = settings.databaseSslMode();
    return address;
}

namespace {

// A value in libpq's connection string: quoted, with quotes and backslashes escaped.
QString quoted(QString value)
{
    // Backslashes are escaped before quotes, so the backslash added for a quote is not doubled.
    // Example: a'b becomes 'a\'b'.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

const QStringList &sslModes()
{
    // Compared against the lower-cased setting in open(), so "Require" passes and is sent as
    // "require".
    static const QStringList modes{QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
                                   QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    return modes;
}

// The first matching test wins, so the order matters: an SSL certificate text never reaches the
// login tests. Any text that matches nothing is taken as Unreachable.
SharedDatabase::Failure classify(const QString &text)
{
    using F = SharedDatabase::Failure;
    if (text.contains(QLatin1String("invalid sslmode value")))
        return F::BadSslMode;
    // libpq's words when the sslmode asks for more than the server gives.
    if (text.contains(QLatin1String("does not support SSL")) || text.contains(QLatin1String("certificate verify failed"))
        || text.contains(QLatin1String("does not match host name"))
        || text.contains(QLatin1String("root certificate file")))
        return F::NotSecure;
    if (text.contains(QLatin1String("definition of service")) || text.contains(QLatin1String("service file")))
        return F::WrongService;
    // Both parts must appear, so a message about a missing relation or role does not count as a
    // missing database.
    if (text.contains(QLatin1String("database \"")) && text.contains(QLatin1String("does not exist")))
        return F::NoDatabase;
    if (text.contains(QLatin1String("pg_hba.conf")) || text.contains(QLatin1String("authentication failed"))
        || text.contains(QLatin1String("no password supplied")) || text.contains(QLatin1String("role \""))
        || text.contains(QLatin1String("permission denied")))
        return F::LoginRefused;
    return F::Unreachable;
}

// The few libpq functions that tell how a connection travels, taken from the copy Qt's
// driver has loaded: the station itself does not link libpq, which comes with the driver.
struct LibPq {
    decltype(&PQconninfo) conninfo = nullptr;
    decltype(&PQconninfoFree) conninfoFree = nullptr;
    decltype(&PQhost) host = nullptr;
    decltype(&PQhostaddr) hostaddr = nullptr;
    decltype(&PQsslInUse) sslInUse = nullptr;
    decltype(&PQgssEncInUse) gssEncInUse = nullptr; // libpq 12 on

    // hostaddr and gssEncInUse are optional and checked where they are called; without the other
    // four, learnTransport asks the server instead.
    bool usable() const { return conninfo && conninfoFree && host && sslInUse; }
};

const LibPq &libPq()
{
    // Built once, on the first call. With RTLD_NOLOAD, dlopen returns null when libpq is not
    // already loaded, and every pointer then stays null.
    static const LibPq pq = [] {
        LibPq l;
        // Only the copy already in the process: kept open for the program's life.
        void *handle = ::dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
        if (!handle)
            return l;
        auto take = [handle](auto &function, const char *name) {
            // dlsym yields null for a symbol the loaded library lacks, so an older libpq leaves
            // that member unset rather than failing.
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        };
        take(l.conninfo, "PQconninfo");
        take(l.conninfoFree, "PQconninfoFree");
        take(l.host, "PQhost");
        take(l.hostaddr, "PQhostaddr");
        take(l.sslInUse, "PQsslInUse");
        take(l.gssEncInUse, "PQgssEncInUse");
        return l;
    }();
    return pq;
}

// A Unix socket (a folder or an abstract name) or a loopback address.
bool onThisMachine(const QString &host, const QString &address)
{
    // When libpq reports a resolved address, that address decides. Example: host "localhost"
    // resolved to a non-loopback address counts as remote.
    if (host.isEmpty() || host.startsWith(QLatin1Char('/')) || host.startsWith(QLatin1Char('@')))
        return true;
    auto loopback = [](const QString &a) {
        return a.startsWith(QLatin1String("127.")) || a == QLatin1String("::1")
            || a.startsWith(QLatin1String("::ffff:127."), Qt::CaseInsensitive);
    };
    if (!address.isEmpty())
        return loopback(address);
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 || loopback(host);
}

// The station's statements are short and many: on a server shared with other work, starting
// helper processes for one or compiling it costs more than it saves (a count of 300,000 index
// entries of ten million took 140 ms with two helpers, 60 ms alone).
bool setStationSession(QSqlQuery &q)
{
    // Releases any earlier result on the query before it is reused. Both settings must succeed, or
    // the caller classifies the error.
    q.finish();
    return q.exec(QStringLiteral("SET max_parallel_workers_per_gather = 0")) && q.exec(QStringLiteral("SET jit = off"));
}

} // namespace

// Only stores the address and the connection name; nothing is connected until open().
SharedDatabase::SharedDatabase(const ServerAddress &address, const QString &connectionName)
    : m_address(address), m_connection(connectionName)
{
}

// Closing here removes the named connection from Qt's registry, so the name can be used again.
SharedDatabase::~SharedDatabase() { close(); }

// QPSQL takes its options as key=value pairs separated by ';'. tcp_user_timeout reuses the
// statement limit in milliseconds.
QString SharedDatabase::connectOptions(const ServerAddress &address)
{
    // Keep-alives and the TCP user timeout find a silent network within seconds instead of
    // the system's minutes.
    QStringList options{QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutSeconds),
                        QStringLiteral("keepalives_idle=5"), QStringLiteral("keepalives_interval=2"),
                        QStringLiteral("keepalives_count=2"), QStringLiteral("tcp_user_timeout=%1").arg(kStatementTimeoutMs),
                        QStringLiteral("application_name=zvid")};
    if (!address.service.isEmpty())
        options << QStringLiteral("service=") + quoted(address.service);
    // Only when given, so that the service file's or PGSSLMODE decides otherwise.
    if (!address.sslMode.isEmpty())
        options << QStringLiteral("sslmode=") + quoted(address.sslMode.toLower());
    return options.join(QLatin1Char(';'));
}

// Passing false stops Qt from reopening a closed connection. The result is invalid when no
// connection of this name exists.
QSqlDatabase SharedDatabase::database() const { return QSqlDatabase::database(m_connection, false); }

bool SharedDatabase::isOpen() const { return QSqlDatabase::contains(m_connection) && database().isOpen(); }

// database() returns a temporary that is destroyed before removeDatabase runs, so no handle of
// this method is left open at removal.
void SharedDatabase::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    database().close();
    QSqlDatabase::removeDatabase(m_connection);
}

// Runs a real round trip and does not reconnect; it returns false when the connection is closed or
// the query fails.
bool SharedDatabase::ping()
{
    if (!isOpen())
        return false;
    QSqlQuery q(database());
    return q.exec(QStringLiteral("SELECT 1")) && q.next();
}

// Always returns false, so callers can end with return fail(...).
bool SharedDatabase::fail(Failure failure, const QString &detail)
{
    m_failure = failure;
    m_detail = detail;
    m_error = failureText(failure, detail);
    close();
    return false;
}

bool SharedDatabase::open()
{
    // Clearing everything first keeps an earlier failure, transport or peer from outliving this
    // attempt.
    close();
    m_failure = Failure::None;
    m_error.clear();
    m_detail.clear();
    m_transport = Transport::Protected;
    m_peer.clear();
    m_sslMode.clear();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return fail(Failure::NoDriver, QStringLiteral("QPSQL"));
    // Rejected before any connection is tried, so the operator gets BadSslMode rather than a libpq
    // text.
    if (!m_address.sslMode.isEmpty() && !sslModes().contains(m_address.sslMode.toLower()))
        return fail(Failure::BadSslMode, m_address.sslMode);
    Failure failure = Failure::None;
    QString detail;
    // Every handle of the connection ends with this block, so that fail() may remove it.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        // The port is set only together with a host, so a service file can supply both.
        if (!m_address.host.isEmpty()) {
            db.setHostName(m_address.host);
            db.setPort(m_address.port);
        }
        if (!m_address.databaseName.isEmpty())
            db.setDatabaseName(m_address.databaseName);
        if (!m_address.user.isEmpty())
            db.setUserName(m_address.user);
        db.setConnectOptions(connectOptions(m_address));
        QSqlQuery q(db);
        if (!db.open()) {
            detail = db.lastError().text();
            failure = classify(detail);
        } else if (!q.exec(QStringLiteral("SET statement_timeout = %1").arg(kStatementTimeoutMs))
                   || !q.exec(QStringLiteral("SHOW server_version_num")) || !q.next()) {
            detail = q.lastError().text();
            failure = classify(detail);
        } else if (const int version = q.value(0).toInt(); version < kMinimumServerVersion) {
            detail = QString::number(version);
            failure = Failure::OldServer;
        } else if (!setStationSession(q)) {
            detail = q.lastError().text();
            failure = classify(detail);
        } else {
            // Learned only once the session is ready, so a failed open leaves the transport as
            // Protected and transportWarning() empty.
            learnTransport(db);
            bool allIdCreated = false;
            // Region rows are filled only when AllID has just been created, so an existing table
            // keeps its rows. Any failure here, including a refused CREATE, is reported as
            // NoSchema with the detail from the failing call.
            if (!CardDatabase::ensureSchema(db, &allIdCreated, &detail)
                || (allIdCreated && !CardDatabase::fillRegions(db, CardDatabase::bundledRegionsCsv(), &detail)))
                failure = Failure::NoSchema;
            else
                CardDatabase::prepareStoredQueries(db);
        }
    }
    // The query and database handles of the block are gone here, so fail() can remove the
    // connection.
    return failure == Failure::None || fail(failure, detail);
}

QString SharedDatabase::failureText(Failure failure, const QString &detail)
{
    QString text;
    // NoDriver has no detail, and OldServer builds its own reason line, so both return early;
    // every other kind gets the detail appended after "原因".
    switch (failure) {
    case Failure::None:
        return {};
    case Failure::NoDriver:
        return QStringLiteral("本机没有安装 PostgreSQL 数据库驱动（libqt6sql6-psql），无法连接共享数据库。");
    case Failure::WrongService:
        text = QStringLiteral("共享数据库的服务名在服务文件中找不到，请检查 FillInfo.ini 的 [Database] Service。");
        break;
    case Failure::LoginRefused:
        text = QStringLiteral("共享数据库拒绝了登录，请检查用户名和密码文件。");
        break;
    case Failure::NoDatabase:
        text = QStringLiteral("共享数据库服务器上没有设置中的数据库，请检查 [Database] DBName。");
        break;
    case Failure::Unreachable:
        text = QStringLiteral("无法连接共享数据库服务器。");
        break;
    case Failure::OldServer:
    {
        // The detail is the server's version number; the operator knows its release by name:
        // 90624 is 9.6.24, and from 10 on in two parts, 150004 is 15.4.
        bool known = false;
        const int found = detail.toInt(&known);
        QString server = QStringLiteral("无法识别的版本");
        // A number that is not an integer, or not above 0, shows the unrecognised-version label
        // instead of a release number.
        if (known && found >= 100000)
            server = QStringLiteral("PostgreSQL %1.%2").arg(found / 10000).arg(found % 10000);
        else if (known && found > 0)
            server = QStringLiteral("PostgreSQL %1.%2.%3").arg(found / 10000).arg(found / 100 % 100).arg(found % 100);
        return QStringLiteral("共享数据库服务器的版本太旧：服务器是 %1，本程序需要 PostgreSQL %2 或更新的版本。"
                              "\n原因：服务器报告的 server_version_num 为 %3")
            .arg(server, QString::number(kMinimumServerVersion / 10000), detail);
    }
    case Failure::NoSchema:
        text = QStringLiteral("共享数据库缺少本程序的数据表，当前用户又无权建立。");
        break;
    case Failure::BadSslMode:
        text = QStringLiteral("共享数据库的 sslmode 不是可用的值（disable、allow、prefer、require、verify-ca、verify-full），"
                              "请检查 FillInfo.ini 的 [Database] SslMode 或服务文件。");
        break;
    case Failure::NotSecure:
        text = QStringLiteral("共享数据库服务器没有通过加密连接的验证（证书不可信、与主机名不符，或服务器不支持加密），"
                              "连接已拒绝，记录留在本机等待上传。请检查服务文件中的 sslrootcert 和服务器的证书。");
        break;
    }
    return text + QStringLiteral("\n原因：") + detail;
}

// Shortens an error for the log. It keeps the first line and any later line that starts a driver
// error, and drops lines such as server DETAIL text. Quoted text that is not shaped like a name or
// an address becomes "…" in quotes. Digit runs of 15 to 18 characters, the last of which may be X,
// become "…". The kept lines are joined with spaces.
QString SharedDatabase::brief(const QString &error)
{
    // The driver ends each server error with "(SQLSTATE) QPSQL: ..." on a line of its own,
    // where the next error of a joined text begins.
    static const QRegularExpression driverLine(QStringLiteral("^\\([0-9A-Z]{5}\\)\\s*QPSQL:"));
    static const QRegularExpression quotedText(QStringLiteral("\"([^\"]*)\""));
    // Names of tables, constraints, roles and databases, socket folders and addresses.
    static const QRegularExpression name(
        QStringLiteral("^(?:[A-Za-z_/][A-Za-z0-9_./:\\-]*|[0-9A-Fa-f.:]*[.:][0-9A-Fa-f.:]*)$"));
    static const QRegularExpression idNumber(QStringLiteral("[0-9]{14,17}[0-9Xx]"));
    const QStringList lines = error.split(QLatin1Char('\n'));
    QStringList kept;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i).trimmed();
        if (line.isEmpty() || (i > 0 && !driverLine.match(line).hasMatch()))
            continue;
        QString masked;
        qsizetype from = 0;
        for (auto it = quotedText.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            masked += line.mid(from, m.capturedStart() - from);
            // Example: "citizen" or "/run/postgresql" stays as written, while quoted text with a
            // space or non-ASCII letters is masked.
            masked += name.match(m.captured(1)).hasMatch() ? m.captured(0) : QStringLiteral("\"…\"");
            from = m.capturedEnd();
        }
        masked += line.mid(from);
        masked.replace(idNumber, QStringLiteral("…"));
        kept << masked;
    }
    return kept.join(QLatin1Char(' '));
}

// Returns an empty text when the last open succeeded; otherwise an English kind followed by the
// masked detail.
QString SharedDatabase::logError() const
{
    const char *kind = "";
    switch (m_failure) {
    case Failure::None: return {};
    case Failure::NoDriver: kind = "no PostgreSQL driver"; break;
    case Failure::WrongService: kind = "service not in the service file"; break;
    case Failure::LoginRefused: kind = "login refused"; break;
    case Failure::NoDatabase: kind = "no such database"; break;
    case Failure::Unreachable: kind = "unreachable"; break;
    case Failure::OldServer: kind = "server too old"; break;
    case Failure::NoSchema: kind = "tables missing"; break;
    case Failure::BadSslMode: kind = "sslmode not known"; break;
    case Failure::NotSecure: kind = "no verified encrypted connection"; break;
    }
    return QLatin1String(kind) + QStringLiteral(": ") + brief(m_detail);
}

// Sets m_peer, m_sslMode and m_transport. It prefers libpq's own view of the live connection and
// falls back to asking the server, which cannot report the sslmode or GSS encryption.
void SharedDatabase::learnTransport(const QSqlDatabase &db)
{
    QString host;
    QString address;
    bool encrypted = false;
    bool kerberos = false;
    bool verifiedCa = false;
    const LibPq &pq = libPq();
    const QVariant handle = db.driver()->handle();
    PGconn *conn = nullptr;
    // The driver's handle is libpq's connection, its type named for the struct behind PGconn.
    if (handle.isValid() && (qstrcmp(handle.typeName(), "PGconn*") == 0 || qstrcmp(handle.typeName(), "pg_conn*") == 0))
        conn = *static_cast<PGconn *const *>(handle.constData());
    if (conn && pq.usable()) {
        host = QString::fromLocal8Bit(pq.host(conn));
        if (pq.hostaddr)
            address = QString::fromLocal8Bit(pq.hostaddr(conn));
        QString rootCertificate;
        if (PQconninfoOption *options = pq.conninfo(conn)) {
            // The option array ends at the entry whose keyword is null, and it must be released
            // with conninfoFree.
            for (const PQconninfoOption *o = options; o->keyword; ++o) {
                if (qstrcmp(o->keyword, "sslmode") == 0 && o->val)
                    m_sslMode = QString::fromLatin1(o->val);
                else if (qstrcmp(o->keyword, "sslrootcert") == 0 && o->val)
                    rootCertificate = QString::fromLocal8Bit(o->val);
            }
            pq.conninfoFree(options);
        }
        // libpq checks the certificate against a given root certificate file under "require"
        // as under verify-ca.
        if (m_sslMode == QLatin1String("require") && !rootCertificate.isEmpty() && QFile::exists(rootCertificate))
            verifiedCa = true;
        encrypted = pq.sslInUse(conn) != 0;
        // Treated as not in use when the loaded libpq lacks the function.
        kerberos = pq.gssEncInUse && pq.gssEncInUse(conn) != 0;
    } else {
        // Without libpq at hand the server tells whether the session is encrypted and where
        // it was reached (no address: a Unix socket); only a given sslmode is known.
        QSqlQuery q(db);
        encrypted = q.exec(QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")) && q.next()
            && q.value(0).toBool();
        // inet_server_addr() is null over a Unix socket, so host stays empty and onThisMachine()
        // counts the connection as local.
        if (q.exec(QStringLiteral("SELECT host(inet_server_addr())")) && q.next() && !q.value(0).isNull()) {
            address = q.value(0).toString();
            host = m_address.host.isEmpty() ? address : m_address.host;
        }
        m_sslMode = m_address.sslMode.toLower();
    }
    // Example: host "db1" reached at a different address gives "db1 (address)"; a Unix socket
    // gives the socket folder alone.
    m_peer = address.isEmpty() || address == host ? host : QStringLiteral("%1 (%2)").arg(host, address);
    // A local or GSS-encrypted link is Protected; otherwise no encryption means Plain. Encryption
    // counts as Protected only with a verified CA or the verify-ca or verify-full mode. Example:
    // sslmode prefer over TCP with SSL in use gives Unverified.
    if (onThisMachine(host, address) || kerberos)
        m_transport = Transport::Protected;
    else if (!encrypted)
        m_transport = Transport::Plain;
    else if (verifiedCa || m_sslMode == QLatin1String("verify-ca") || m_sslMode == QLatin1String("verify-full"))
        m_transport = Transport::Protected;
    else
        m_transport = Transport::Unverified;
}

QString SharedDatabase::transportWarning() const
{
    // m_sslMode is empty on the server path when no sslmode was set, hence the label "unknown".
    const QString mode = m_sslMode.isEmpty() ? QStringLiteral("unknown") : m_sslMode;
    switch (m_transport) {
    case Transport::Protected:
        return {};
    case Transport::Plain:
        return QStringLiteral("the connection to %1 is not encrypted (sslmode %2): the records cross the network in "
                              "plain text; set sslmode=verify-full and sslrootcert in the service file")
            .arg(m_peer, mode);
    case Transport::Unverified:
        return QStringLiteral("the connection to %1 is encrypted but the server's certificate is not verified "
                              "(sslmode %2); set sslmode=verify-full and sslrootcert in the service file")
            .arg(m_peer, mode);
    }
    // Reached only for a value outside the enumeration.
    return {};
}
