#include "SharedDatabase.h"

#include "CardDatabase.h"
#include "Settings.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

ServerAddress ServerAddress::fromSettings(const Settings &settings)
{
    ServerAddress address;
    address.service = settings.databaseService();
    address.host = settings.databaseHost();
    address.port = settings.databasePort();
    address.databaseName = settings.databaseName();
    address.user = settings.databaseUser();
    return address;
}

namespace {

// A value in libpq's connection string: quoted, with quotes and backslashes escaped.
QString quoted(QString value)
{
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

SharedDatabase::Failure classify(const QString &text)
{
    using F = SharedDatabase::Failure;
    if (text.contains(QLatin1String("definition of service")) || text.contains(QLatin1String("service file")))
        return F::WrongService;
    if (text.contains(QLatin1String("database \"")) && text.contains(QLatin1String("does not exist")))
        return F::NoDatabase;
    if (text.contains(QLatin1String("pg_hba.conf")) || text.contains(QLatin1String("authentication failed"))
        || text.contains(QLatin1String("no password supplied")) || text.contains(QLatin1String("role \""))
        || text.contains(QLatin1String("permission denied")))
        return F::LoginRefused;
    return F::Unreachable;
}

} // namespace

SharedDatabase::SharedDatabase(const ServerAddress &address, const QString &connectionName)
    : m_address(address), m_connection(connectionName)
{
}

SharedDatabase::~SharedDatabase() { close(); }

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
    return options.join(QLatin1Char(';'));
}

QSqlDatabase SharedDatabase::database() const { return QSqlDatabase::database(m_connection, false); }

bool SharedDatabase::isOpen() const { return QSqlDatabase::contains(m_connection) && database().isOpen(); }

void SharedDatabase::close()
{
    if (!QSqlDatabase::contains(m_connection))
        return;
    database().close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool SharedDatabase::ping()
{
    if (!isOpen())
        return false;
    QSqlQuery q(database());
    return q.exec(QStringLiteral("SELECT 1")) && q.next();
}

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
    close();
    m_failure = Failure::None;
    m_error.clear();
    m_detail.clear();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return fail(Failure::NoDriver, QStringLiteral("QPSQL"));
    Failure failure = Failure::None;
    QString detail;
    // Every handle of the connection ends with this block, so that fail() may remove it.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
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
        } else {
            q.finish();
            bool allIdCreated = false;
            if (!CardDatabase::ensureSchema(db, &allIdCreated, &detail)
                || (allIdCreated && !CardDatabase::fillRegions(db, CardDatabase::bundledRegionsCsv(), &detail)))
                failure = Failure::NoSchema;
            else
                CardDatabase::prepareStoredQueries(db);
        }
    }
    return failure == Failure::None || fail(failure, detail);
}

QString SharedDatabase::failureText(Failure failure, const QString &detail)
{
    QString text;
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
    }
    return text + QStringLiteral("\n原因：") + detail;
}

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
            masked += name.match(m.captured(1)).hasMatch() ? m.captured(0) : QStringLiteral("\"…\"");
            from = m.capturedEnd();
        }
        masked += line.mid(from);
        masked.replace(idNumber, QStringLiteral("…"));
        kept << masked;
    }
    return kept.join(QLatin1Char(' '));
}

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
    }
    return QLatin1String(kind) + QStringLiteral(": ") + brief(m_detail);
}
