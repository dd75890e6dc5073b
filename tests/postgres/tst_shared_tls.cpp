// The shared store over TLS, with a CA and a server certificate made here: verify-full connects,
// a certificate from another CA is refused with a clear message while the read waits in the
// queue, the settings' SslMode overrides the service file while PGSSLMODE rules without it, and
// a connection that others on the way could read or change is told once a start, in the log
// and in the records window's title. As root the test runs in a network of its own, where the
// server has an address that is not loopback, as another machine's would be; otherwise it
// listens on 127.0.0.1 and the cases that need another machine are skipped.
#include "CardDatabase.h"
#include "CardStore.h"
#include "KeptLog.h"
#include "PgTestServer.h"
#include "RecordsWindow.h"
#include "SharedDatabase.h"
#include "SharedStoreService.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const char *const kRemote = "10.77.0.1";
const QString kService = QStringLiteral("zvidtls");
const QString kDatabase = QStringLiteral("tls");

// A network namespace of the process's own, made before any thread: loopback up, and kRemote
// on it. The server and every connection of the test live there. False when not root or not
// allowed here.
bool enterOwnNetwork()
{
    // Unless the effective user is root, this returns false without touching any namespace, and
    // the test falls back to 127.0.0.1.
    if (::geteuid() != 0)
        return false;
    // The machine's network, to go back to when the new one cannot be set up.
    const int machine = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    // This handle to the current namespace is the only way back. setns uses it when the new
    // namespace cannot be set up.
    if (machine < 0)
        return false;
    // unshare moves the calling thread into a new, empty network namespace. Its loopback device
    // starts down and holds no address, so the steps below are needed before anything can listen.
    if (::unshare(CLONE_NEWNET) != 0) {
        ::close(machine);
        return false;
    }
    // The datagram socket serves only as a handle for the interface ioctls. It never sends
    // anything.
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
    // The flags are read first so that adding IFF_UP keeps the others. Each later step is chained
    // with &&, so once one fails the remaining ioctls are skipped.
    bool good = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &lo) == 0;
    lo.ifr_flags |= IFF_UP;
    good = good && ::ioctl(s, SIOCSIFFLAGS, &lo) == 0;
    ifreq alias{};
    // The label lo:1 adds kRemote as a second address on the same loopback device. The server can
    // then listen on it, and this process reaches it without any real network.
    std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
    auto *address = reinterpret_cast<sockaddr_in *>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    good = good && ::inet_pton(AF_INET, kRemote, &address->sin_addr) == 1 && ::ioctl(s, SIOCSIFADDR, &alias) == 0;
    if (s >= 0)
        ::close(s);
    // On failure the thread goes back to the machine's network. If even that fails, the process
    // would be left with no usable network, so it aborts.
    if (!good && ::setns(machine, CLONE_NEWNET) != 0)
        qFatal("cannot return to the machine's network");
    ::close(machine);
    return good;
}

// Builds one card read that differs by n. The ID number ends in n padded to four digits, and the
// read time is n seconds after 08:00. For example, n = 10 gives an ID ending 0010 and the time
// 08:00:10.
StoreInput read(int n)
{
    StoreInput in;
    in.idNumber = QStringLiteral("44010119900307%1").arg(n, 4, 10, QLatin1Char('0'));
    in.name = QStringLiteral("样例%1").arg(n);
    in.sex = QStringLiteral("女");
    in.folk = QStringLiteral("汉族");
    in.birthDay = QStringLiteral("1990-03-07");
    in.address = QStringLiteral("广东省样例市样例路%1号").arg(n);
    in.issueOrgan = QStringLiteral("样例市公安局");
    in.availabilityBegin = QStringLiteral("2016-01-01");
    in.availabilityEnd = QStringLiteral("2036-01-01");
    in.readTime = QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0)).addSecs(n);
    in.station = QStringLiteral("东门");
    return in;
}

} // namespace

// Shares one TLS server, its CA files and the kept log across every test function. initTestCase
// makes them once. Each case then rewrites pg_service.conf to choose the host, sslmode and root
// certificate it needs.
class TestSharedTls : public QObject {
    Q_OBJECT
public:
    // ownNetwork is decided in main, before QApplication starts any thread.
    explicit TestSharedTls(bool ownNetwork) : m_ownNetwork(ownNetwork) {}

private:
    const bool m_ownNetwork;
    // Holds both CAs, the server key and certificate, server.ext and pg_service.conf. All of them
    // are removed with the test object.
    QTemporaryDir m_dir;
    std::unique_ptr<PgTestServer> m_server;
    std::unique_ptr<KeptLog> m_log;
    // The address the server listens on and the one its certificate names. Under verify-full,
    // libpq checks the host in the service file against it.
    QString m_host;
    int m_port = 5432;

    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Runs openssl with stdout and stderr merged, so a failure's warning carries openssl's own
    // message. It returns true only on a normal exit with code 0 within 60 seconds.
    bool openssl(const QStringList &arguments)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("openssl"), arguments);
        if (p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
            return true;
        qWarning("openssl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), p.readAll().constData());
        return false;
    }

    // A self-signed CA `name`.crt with its key.
    bool makeCa(const QString &name)
    {
        // Makes an unencrypted P-256 key and a two-day certificate marked as a CA that may sign
        // certificates. ourca and otherca are both made this way, so a server certificate signed
        // by ourca fails the check when otherca is the root.
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                        QStringLiteral("-keyout"), file(name + QStringLiteral(".key")), QStringLiteral("-out"),
                        file(name + QStringLiteral(".crt")), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                        QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                        QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    }

    // The service file the station's Service names: `sslMode` and `rootCert` only when given.
    void writeServiceFile(const QString &host, const QString &sslMode, const QString &rootCert)
    {
        // The file is truncated, so each call replaces the whole service. Because PGSERVICEFILE
        // points here, rewriting it between attempts changes what the next connection uses.
        QFile f(file(QStringLiteral("pg_service.conf")));
        // A failing QVERIFY returns only from this helper, so the calling test goes on running.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QString text = QStringLiteral("[%1]\nhost=%2\nport=%3\ndbname=%4\nuser=%5\n")
                           .arg(kService, host)
                           .arg(m_port)
                           .arg(kDatabase, PgTestServer::superUser());
        if (!sslMode.isEmpty())
            text += QStringLiteral("sslmode=%1\n").arg(sslMode);
        if (!rootCert.isEmpty())
            text += QStringLiteral("sslrootcert=%1\n").arg(file(rootCert + QStringLiteral(".crt")));
        QVERIFY(f.write(text.toUtf8()) > 0);
    }

    // An address that names only the service, with sslMode as the station's setting. An empty
    // sslMode means no setting, which leaves the choice to the service file or PGSSLMODE.
    static ServerAddress service(const QString &sslMode = QString())
    {
        ServerAddress a;
        a.service = kService;
        a.sslMode = sslMode;
        return a;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            QSKIP("openssl is not installed (scripts/setup-deps installs it)");
        // libpq's only: the station sets none of them.
        for (const char *name : {"PGSSLMODE", "PGSSLROOTCERT", "PGHOST", "PGPORT", "PGSERVICE"})
            qunsetenv(name);
        // Every connection in the test, including the check connections, reads its service from
        // the file in m_dir.
        qputenv("PGSERVICEFILE", QFile::encodeName(file(QStringLiteral("pg_service.conf"))));
        m_host = m_ownNetwork ? QString::fromLatin1(kRemote) : QStringLiteral("127.0.0.1");
        if (!m_ownNetwork) {
            // Listening on port 0 picks a free local port. The probe closes at the end of this
            // block, which frees that port for the server.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            m_port = probe.serverPort();
        }

        QVERIFY(makeCa(QStringLiteral("ourca")));
        QVERIFY(makeCa(QStringLiteral("otherca")));
        {
            // The subjectAltName is an IP entry equal to m_host, which is what verify-full
            // matches.
            QFile ext(file(QStringLiteral("server.ext")));
            QVERIFY(ext.open(QIODevice::WriteOnly));
            ext.write(QStringLiteral("subjectAltName=IP:%1\n").arg(m_host).toLatin1());
        }
        QVERIFY(openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                         file(QStringLiteral("server.key")), QStringLiteral("-out"), file(QStringLiteral("server.csr")),
                         QStringLiteral("-subj"), QStringLiteral("/CN=") + m_host}));
        // Only ourca signs the server certificate. This is why otherca in the service file
        // produces NotSecure.
        QVERIFY(openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), file(QStringLiteral("server.csr")),
                         QStringLiteral("-CA"), file(QStringLiteral("ourca.crt")), QStringLiteral("-CAkey"),
                         file(QStringLiteral("ourca.key")), QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                         QStringLiteral("2"), QStringLiteral("-extfile"), file(QStringLiteral("server.ext")),
                         QStringLiteral("-out"), file(QStringLiteral("server.crt"))}));

        // The server listens only on m_host:m_port and only with TLS files from m_dir. The log is
        // made after the server has started and is cleared before each case by init.
        m_server = std::make_unique<PgTestServer>();
        m_server->listenOn(m_host, m_port);
        m_server->useTls(file(QStringLiteral("server.crt")), file(QStringLiteral("server.key")));
        PG_TEST_SERVER_START(*m_server);
        QVERIFY2(m_server->createDatabase(kDatabase), qPrintable(m_server->error()));
        m_log = std::make_unique<KeptLog>();
    }

    void cleanupTestCase()
    {
        // The log is released before the server is stopped.
        m_log.reset();
        m_server.reset();
    }

    void init() { m_log->clear(); }

    // Unsetting PGSSLMODE after each case keeps one row's environment from reaching the next.
    void cleanup() { qunsetenv("PGSSLMODE"); }

    // What each sslmode gives against the server, and who decides it.
    void connection_data()
    {
        using F = SharedDatabase::Failure;
        using T = SharedDatabase::Transport;
        // When true, the service file's host is the server's own host(). The rows expect that
        // connection to be unencrypted yet told as Protected.
        QTest::addColumn<bool>("overSocket");
        QTest::addColumn<QString>("serviceMode");
        QTest::addColumn<QString>("rootCert");
        QTest::addColumn<QString>("settingMode");
        QTest::addColumn<QString>("environmentMode");
        QTest::addColumn<int>("failureValue");
        QTest::addColumn<int>("transportValue"); // to another machine's address
        QTest::addColumn<QString>("effective");
        // Each row gives the sslmode from the service file, the root CA, the station setting and
        // PGSSLMODE. It then gives the expected failure, the transport and the mode reported as
        // effective, which stays empty when the open fails.
        QTest::newRow("verify-full, our CA") << false << u"verify-full"_s << u"ourca"_s << u""_s << u""_s << int(F::None) << int(T::Protected)
                                             << u"verify-full"_s;
        QTest::newRow("verify-ca, our CA") << false << u"verify-ca"_s << u"ourca"_s << u""_s << u""_s << int(F::None) << int(T::Protected)
                                           << u"verify-ca"_s;
        // The certificate chains to ourca while the root is otherca, so the open fails with
        // NotSecure. The transport column is not checked on failure.
        QTest::newRow("verify-full, another CA") << false << u"verify-full"_s << u"otherca"_s << u""_s << u""_s << int(F::NotSecure)
                                                 << int(T::Protected) << u""_s;
        // No root certificate: "require" encrypts without checking the server.
        QTest::newRow("the setting over the service file")
            << false << u"verify-full"_s << u""_s << u"require"_s << u""_s << int(F::None) << int(T::Unverified) << u"require"_s;
        // With one, libpq checks the certificate's CA under "require" too.
        QTest::newRow("require with a root certificate") << false << u""_s << u"ourca"_s << u"require"_s << u""_s
                                                         << int(F::None) << int(T::Protected) << u"require"_s;
        QTest::newRow("require with another CA's") << false << u""_s << u"otherca"_s << u"require"_s << u""_s
                                                   << int(F::NotSecure) << int(T::Protected) << u""_s;
        // The setting is matched without case. DISABLE is reported back as "disable".
        QTest::newRow("the setting, upper case") << false << u""_s << u""_s << u"DISABLE"_s << u""_s << int(F::None) << int(T::Plain)
                                                 << u"disable"_s;
        QTest::newRow("nothing: libpq's prefer") << false << u""_s << u""_s << u""_s << u""_s << int(F::None) << int(T::Unverified) << u"prefer"_s;
        QTest::newRow("PGSSLMODE without the setting") << false << u""_s << u""_s << u""_s << u"disable"_s << int(F::None) << int(T::Plain)
                                                       << u"disable"_s;
        QTest::newRow("the setting over PGSSLMODE") << false << u""_s << u"ourca"_s << u"verify-full"_s << u"disable"_s << int(F::None)
                                                    << int(T::Protected) << u"verify-full"_s;
        // "verify" is not a libpq mode. The open fails with BadSslMode, and lastError must mention
        // SslMode.
        QTest::newRow("unknown setting") << false << u""_s << u""_s << u"verify"_s << u""_s << int(F::BadSslMode) << int(T::Protected) << u""_s;
        QTest::newRow("Unix socket, plain") << true << u"disable"_s << u""_s << u""_s << u""_s << int(F::None) << int(T::Protected)
                                            << u"disable"_s;
    }

    void connection()
    {
        QFETCH(bool, overSocket);
        QFETCH(QString, serviceMode);
        QFETCH(QString, rootCert);
        QFETCH(QString, settingMode);
        QFETCH(QString, environmentMode);
        QFETCH(int, failureValue);
        QFETCH(int, transportValue);
        const auto failure = SharedDatabase::Failure(failureValue);
        // Kept mutable because, outside the test's own namespace, the expected transport is
        // overwritten for TCP rows.
        auto transport = SharedDatabase::Transport(transportValue);
        QFETCH(QString, effective);
        writeServiceFile(overSocket ? m_server->host() : m_host, serviceMode, rootCert);
        if (!environmentMode.isEmpty())
            qputenv("PGSSLMODE", environmentMode.toLatin1());
        // 127.0.0.1 is this machine: told as safe whatever travels.
        if (!m_ownNetwork && !overSocket)
            transport = SharedDatabase::Transport::Protected;

        // The station's setting from the row goes into the address. The service file and the
        // environment were set just before.
        SharedDatabase db(service(settingMode), QStringLiteral("tls"));
        const bool opened = db.open();
        QCOMPARE(int(db.failure()), failureValue);
        QCOMPARE(opened, failure == SharedDatabase::Failure::None);
        if (!opened) {
            // The operator reads what to check; the log holds the kind too.
            const QString expected = failure == SharedDatabase::Failure::NotSecure ? QStringLiteral("sslrootcert")
                                                                                    : QStringLiteral("SslMode");
            // The expected hint depends on the failure: NotSecure points the operator at
            // sslrootcert, and anything else points at SslMode.
            QVERIFY2(db.lastError().contains(expected), qPrintable(db.lastError()));
            QVERIFY(!db.logError().isEmpty());
            return;
        }
        QCOMPARE(db.effectiveSslMode(), effective);
        QCOMPARE(int(db.transport()), int(transport));
        QSqlQuery q(db.database());
        // pg_stat_ssl for this session's own backend shows whether the server sees the connection
        // as encrypted.
        QVERIFY(q.exec(QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")) && q.next());
        const bool encrypted = q.value(0).toBool();
        // For example, "require" over TCP is encrypted, while "disable" or the Unix socket is not.
        QCOMPARE(encrypted, !overSocket && effective != QLatin1String("disable"));
        if (transport == SharedDatabase::Transport::Protected) {
            QVERIFY(db.transportWarning().isEmpty());
        } else {
            // The warning names the host and says whether the connection is unverified or
            // unencrypted. The query result decides which.
            QVERIFY2(db.transportWarning().contains(m_host), qPrintable(db.transportWarning()));
            QVERIFY2(db.transportWarning().contains(QLatin1String(encrypted ? "not verified" : "not encrypted")),
                     qPrintable(db.transportWarning()));
        }
    }

    // A server whose certificate the station cannot trust: the read waits in the local queue,
    // the operator learns why; with the right CA it arrives.
    void wrongCaKeepsTheRead()
    {
        // Starts with the wrong root CA, so every attempt the store makes fails the certificate
        // check.
        writeServiceFile(m_host, QStringLiteral("verify-full"), QStringLiteral("otherca"));
        QTemporaryDir station;
        SharedStoreService::Options options{service(), QDir(station.path()).filePath(QStringLiteral("zvid.mdb")), 100};
        SharedStoreService store(options);
        QSignalSpy queued(&store, &SharedStoreService::queued);
        QSignalSpy stored(&store, &SharedStoreService::stored);
        // Each serverStateChanged carries whether the server is usable and, as the second
        // argument, a message for the operator.
        QSignalSpy state(&store, &SharedStoreService::serverStateChanged);
        store.start();
        const StoreInput in = read(1);
        store.submit(in);
        QTRY_COMPARE_WITH_TIMEOUT(queued.count(), 1, 30000);
        QCOMPARE(stored.count(), 0);
        // The read stays in the local queue file and is not dropped.
        QCOMPARE(store.pending(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isEmpty(), 30000);
        QCOMPARE(state.first().at(0).toBool(), false);
        const QString told = state.first().at(1).toString();
        QVERIFY2(told.contains(QStringLiteral("证书")) && told.contains(QStringLiteral("sslrootcert")), qPrintable(told));
        QTRY_VERIFY_WITH_TIMEOUT(!m_log->lines(QStringLiteral("no verified encrypted connection")).isEmpty(), 30000);

        // The file is rewritten while the store keeps running. The queued read must then arrive
        // without being submitted again.
        writeServiceFile(m_host, QStringLiteral("verify-full"), QStringLiteral("ourca"));
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 30000);
        // The second argument of stored is the StoreResult. Both the holder and the time must have
        // been written.
        const StoreResult r = stored.first().at(1).value<StoreResult>();
        QVERIFY2(r.holderStored && r.timeStored, qPrintable(r.error));
        QTRY_COMPARE(store.pending(), 0);
        // The last state reported is true once a verified connection has stored the read.
        QCOMPARE(state.last().at(0).toBool(), true);
        // A separate connection, with the now-correct CA, counts the read's rows: exactly one.
        SharedDatabase check(service(), QStringLiteral("check"));
        QVERIFY2(check.open(), qPrintable(check.lastError()));
        QSqlQuery q(check.database());
        QVERIFY(q.prepare(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = ?")));
        q.addBindValue(in.idNumber);
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }

    void toldOncePerStart_data()
    {
        QTest::addColumn<QString>("sslMode");
        QTest::addColumn<QString>("warning"); // empty: none
        QTest::newRow("plain") << u"disable"_s << u"not encrypted"_s;
        QTest::newRow("encrypted, not verified") << u"require"_s << u"not verified"_s;
        // Under verify-full the log must hold no sslmode line at all.
        QTest::newRow("verified") << u"verify-full"_s << u""_s;
    }

    // The station's store tells an unprotected connection once, though it connects again
    // after the server came back.
    void toldOncePerStart()
    {
        QFETCH(QString, sslMode);
        QFETCH(QString, warning);
        if (!m_ownNetwork)
            QSKIP("needs an address of another machine: a network of the test's own, as root");
        // A root certificate only where asked: with one, "require" checks the CA.
        writeServiceFile(m_host, sslMode, sslMode == QLatin1String("verify-full") ? u"ourca"_s : QString());
        QTemporaryDir station;
        SharedStoreService store({service(), QDir(station.path()).filePath(QStringLiteral("zvid.mdb")), 100});
        QSignalSpy stored(&store, &SharedStoreService::stored);
        QSignalSpy queued(&store, &SharedStoreService::queued);
        store.start();
        store.submit(read(10));
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 1, 30000);
        // Stopping the server makes the next read queue up. Restarting it makes the store connect
        // again, and that second connection must not be told a second time.
        QVERIFY2(m_server->stop(), qPrintable(m_server->error()));
        store.submit(read(11));
        QTRY_COMPARE_WITH_TIMEOUT(queued.count(), 1, 30000);
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        QTRY_COMPARE_WITH_TIMEOUT(stored.count(), 2, 30000);

        // Log lines mentioning sslmode, gathered across both connections of this start.
        const QStringList told = m_log->lines(QStringLiteral("sslmode"));
        if (warning.isEmpty()) {
            QVERIFY2(told.isEmpty(), qPrintable(told.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(told.size(), 1);
            QVERIFY2(told.first().contains(warning) && told.first().contains(m_host), qPrintable(told.first()));
        }
    }

    void windowTitle_data()
    {
        QTest::addColumn<QString>("sslMode");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << u"disable"_s << u"数据查询（未加密连接）"_s;
        QTest::newRow("encrypted, not verified") << u"require"_s << u"数据查询（未加密连接）"_s;
        QTest::newRow("verified") << u"verify-full"_s << u"数据查询"_s;
    }

    // The records window on the shared store says when others may read the connection.
    void windowTitle()
    {
        QFETCH(QString, sslMode);
        QFETCH(QString, title);
        if (!m_ownNetwork)
            QSKIP("needs an address of another machine: a network of the test's own, as root");
        // The service file is given no sslmode, so the SslMode in FillInfo.ini decides the mode.
        writeServiceFile(m_host, QString(), sslMode == QLatin1String("verify-full") ? u"ourca"_s : QString());
        QTemporaryDir app;
        {
            QFile ini(QDir(app.path()).filePath(QStringLiteral("FillInfo.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            // The ini uses CRLF line ends and selects the postgresql kind with the same service.
            ini.write(QStringLiteral("[Database]\r\nKind=postgresql\r\nService=%1\r\nSslMode=%2\r\n")
                          .arg(kService, sslMode)
                          .toUtf8());
        }
        // The window is given a database opened from the app directory that holds the ini. It must
        // be showing the main database before the title is compared.
        CardDatabase local(QDir(app.path()), QStringLiteral("station-own"));
        QVERIFY2(local.open(), qPrintable(local.lastError()));
        RecordsWindow window;
        window.setCardDatabase(&local);
        window.show();
        QVERIFY(window.viewingMainDatabase());
        QCOMPARE(window.windowTitle(), title);
    }
};

int main(int argc, char **argv)
{
    // Before any thread: the namespace is the calling thread's and its children's.
    const bool ownNetwork = enterOwnNetwork();
    // QApplication is created only after the namespace is entered, so every thread it or the tests
    // start lives in that network.
    QApplication app(argc, argv);
    TestSharedTls test(ownNetwork);
    // argc and argv reach qExec, so test functions and rows can be chosen from the command line.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_shared_tls.moc"
