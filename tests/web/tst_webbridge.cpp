// The web service with real WebSocket clients on the loopback address.
#include "OtherAccount.h"
#include "PairedBrowsers.h"
#include "WebBridge.h"
#include "WebCard.h"
#include "WebOrigin.h"
#include "WebPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <string_view>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kAllowed = QStringLiteral("http://127.0.0.1:8000");
const QString kExtension = QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop");
const QString kOtherExtension = QStringLiteral("moz-extension://0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");

// A page: a WebSocket client that keeps what it receives.
class Page {
public:
    explicit Page(const QString &origin) : m_socket(origin)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            messages.append(QJsonDocument::fromJson(text.toUtf8()).object());
        });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] { closed = true; });
    }
    bool open(quint16 port, const QString &host = QStringLiteral("127.0.0.1"))
    {
        m_socket.open(QUrl(QStringLiteral("ws://%1:%2").arg(host).arg(port)));
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState || closed; }, 10000)
            && m_socket.state() == QAbstractSocket::ConnectedState;
    }
    void send(const QString &text) { m_socket.sendTextMessage(text); }
    // The next message received, waiting for it.
    QJsonObject next()
    {
        if (!QTest::qWaitFor([this] { return m_read < messages.size(); }, 10000))
            return {};
        return messages.at(m_read++);
    }
    QWebSocket &socket() { return m_socket; }

    QList<QJsonObject> messages;
    bool closed = false;

private:
    QWebSocket m_socket;
    qsizetype m_read = 0;
};

WebCard sampleCard(int n = 1)
{
    WebCard c;
    c.name = QStringLiteral("示例%1").arg(n);
    c.sex = QStringLiteral("男");
    c.nation = QStringLiteral("汉");
    c.birthDate = QStringLiteral("1990-01-01");
    c.address = QStringLiteral("演示省演示市演示路1号");
    c.idNumber = QStringLiteral("11010519900101%1").arg(n % 10000, 4, 10, QLatin1Char('0'));
    c.issuer = QStringLiteral("演示市公安局");
    c.validFrom = QStringLiteral("2020-01-01");
    c.validTo = QStringLiteral("长期");
    c.photoJpeg = QByteArray("\xFF\xD8\xFF\xE0 photo", 10);
    c.region = QStringLiteral("北京市西城区");
    c.idCheckCode = QStringLiteral("ok");
    c.readAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 8), QTimeZone(8 * 3600));
    return c;
}

// A child process that runs `body` with the write end of a pipe; what it writes comes back.
// Only plain system calls in `body`: the child is a copy of a process with threads.
class Child {
public:
    template <typename Body>
    explicit Child(Body body)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(fds[0]);
            ::_exit(body(fds[1]));
        }
        ::close(fds[1]);
        m_out = fds[0];
        ::fcntl(m_out, F_SETFL, O_NONBLOCK);
    }
    ~Child()
    {
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool started() const { return m_pid > 0; }
    // Waits, serving events, until the child has closed its end; false when it has not in time.
    bool finish(int timeoutMs = 30000)
    {
        const bool done = QTest::qWaitFor([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(m_out, buffer, sizeof buffer);
                if (n > 0) {
                    output.append(buffer, n);
                    continue;
                }
                return n == 0;
            }
        }, timeoutMs);
        int status = 0;
        if (done && ::waitpid(m_pid, &status, 0) == m_pid) {
            m_pid = -1;
            exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return done && m_pid < 0;
    }

    QByteArray output;
    int exitCode = -1;

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A TCP connection to `address`:`port`, or -errno.
int connectTo(const char *address, quint16 port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(s, reinterpret_cast<const sockaddr *>(&to), sizeof to) != 0) {
        const int error = errno;
        ::close(s);
        return -error;
    }
    return s;
}

// Everything the service logs while a test runs.
QStringList g_log;
void keepLog(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_log.append(text);
}

} // namespace

class TestWebBridge : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_bridge = std::make_unique<WebBridge>();
        m_bridge->setAllowedOrigins({kAllowed});
        QVERIFY2(m_bridge->listen(0), qPrintable(m_bridge->errorString()));
        QVERIFY(m_data.isValid());
        QFile::remove(pairsFile());
        m_bridge->setPairedBrowsersFile(pairsFile());
        g_log.clear();
        qInstallMessageHandler(keepLog);
    }
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        m_bridge.reset();
    }

    void extensionOrigin_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: no extension's origin
        QTest::newRow("chromium") << kExtension << kExtension;
        QTest::newRow("chromium upper case") << kExtension.toUpper() << kExtension;
        QTest::newRow("firefox") << kOtherExtension << kOtherExtension;
        QTest::newRow("chromium id too short") << "chrome-extension://abcdefghijklmnop" << "";
        QTest::newRow("chromium id letter past p") << "chrome-extension://abcdefghijklmnopabcdefghijklmnoz" << "";
        QTest::newRow("chromium with path") << kExtension + "/popup.html" << "";
        QTest::newRow("firefox not a uuid") << "moz-extension://zvid" << "";
        QTest::newRow("web page") << "http://127.0.0.1:8000" << "";
        QTest::newRow("other scheme") << "safari-web-extension://abcdefghijklmnopabcdefghijklmnop" << "";
    }
    void extensionOrigin()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(WebOrigin::extension(text).value_or(QString()), expected);
        // An extension is never an entry of the allow-list.
        if (!expected.isEmpty())
            QVERIFY(!WebOrigin::normalized(text));
    }

    // The operator reads the code off the station and types it into the extension, which gets
    // a key; the station keeps only the key's digest, in a file no other account reads. The
    // extension then receives cards, and does again after reconnecting with its key, also to a
    // station started afresh.
    void extensionPairsWithCode()
    {
        QSignalSpy started(m_bridge.get(), &WebBridge::pairingStarted);
        QSignalSpy ended(m_bridge.get(), &WebBridge::pairingEnded);
        Page ext(kExtension);
        QVERIFY(ext.open(m_bridge->port()));
        m_bridge->publishCard(sampleCard(1));
        ext.send(QStringLiteral(R"({"type":"pair","id":1})"));
        const QJsonObject asked = ext.next();
        QCOMPARE(asked.value("type").toString(), QStringLiteral("pairing"));
        QCOMPARE(asked.value("id").toInt(), 1);
        QVERIFY(asked.value("expiresIn").toInt() > 0);
        QCOMPARE(started.count(), 1);
        QCOMPARE(started.at(0).at(0).toString(), kExtension);
        const QString code = started.at(0).at(1).toString();
        QVERIFY2(QRegularExpression(QStringLiteral("^[0-9]{6}$")).match(code).hasMatch(), qPrintable(code));

        const QString wrong = QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
        ext.send(QStringLiteral(R"({"type":"pairCode","code":"%1"})").arg(wrong));
        QCOMPARE(ext.next().value("error").toString(), QStringLiteral("wrongCode"));
        QVERIFY(m_bridge->pairingUnderWay());
        ext.send(QStringLiteral(R"({"type":"pairCode","code":"%1"})").arg(code));
        const QJsonObject paired = ext.next();
        QCOMPARE(paired.value("type").toString(), QStringLiteral("paired"));
        const QString key = paired.value("key").toString();
        QVERIFY(key.size() >= 40);
        QCOMPARE(ended.count(), 1);
        QCOMPARE(ended.at(0).at(1).toBool(), true);
        QVERIFY(!m_bridge->pairingUnderWay());

        // Cards from now on; the card read before pairing was never sent.
        m_bridge->publishCard(sampleCard(2));
        const QJsonObject card = ext.next();
        QCOMPARE(card.value("type").toString(), QStringLiteral("card"));
        QCOMPARE(card.value("card").toObject().value("name").toString(), QStringLiteral("示例2"));

        QFile file(pairsFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray kept = file.readAll();
        QVERIFY(kept.startsWith(kExtension.toLatin1() + ' '));
        QVERIFY(!kept.contains(key.toLatin1()));
        QVERIFY(kept.contains(PairedBrowsers::digest(key).toHex()));
        QCOMPARE(file.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), QFile::Permissions());

        // Neither the code nor the key reaches the log.
        const QString log = g_log.join(u'\n');
        QVERIFY(!log.contains(code));
        QVERIFY(!log.contains(key));

        for (bool restarted : {false, true}) {
            if (restarted) {
                m_bridge = std::make_unique<WebBridge>();
                m_bridge->setPairedBrowsersFile(pairsFile());
                QVERIFY(m_bridge->listen(0));
            }
            Page again(kExtension);
            QVERIFY(again.open(m_bridge->port()));
            again.send(QStringLiteral(R"({"type":"hello","key":"%1"})").arg(key));
            QCOMPARE(again.next().value("paired"), QJsonValue(true));
            m_bridge->publishCard(sampleCard(3));
            QCOMPARE(again.next().value("card").toObject().value("name").toString(), QStringLiteral("示例3"));
            again.send(QStringLiteral(R"({"type":"lastCard"})"));
            QCOMPARE(again.next().value("card").toObject().value("name").toString(), QStringLiteral("示例3"));
        }
    }

    // An extension that has not paired, or presents another's key or a made-up one, receives
    // no card and may ask for nothing but pairing.
    void unpairedExtensionGetsNothing_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("presented"); // "paired": the key of kExtension
        QTest::newRow("no key") << kExtension << "";
        QTest::newRow("made-up key") << kExtension << "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
        QTest::newRow("another extension's key") << kOtherExtension << "paired";
    }
    void unpairedExtensionGetsNothing()
    {
        QFETCH(QString, origin);
        QFETCH(QString, presented);
        PairedBrowsers pairs(pairsFile());
        QVERIFY(pairs.load());
        const QString key = pairs.pair(kExtension);
        QVERIFY(!key.isEmpty());
        m_bridge->reloadPairedBrowsers();

        Page ext(origin), page(kAllowed);
        QVERIFY(ext.open(m_bridge->port()));
        QVERIFY(page.open(m_bridge->port()));
        if (!presented.isEmpty()) {
            ext.send(QStringLiteral(R"({"type":"hello","key":"%1"})").arg(presented == QLatin1String("paired") ? key : presented));
            QCOMPARE(ext.next().value("paired"), QJsonValue(false));
        }
        m_bridge->publishCard(sampleCard(6));
        // The page gets the card; once it has, the extension would have too.
        QCOMPARE(page.next().value("type").toString(), QStringLiteral("card"));
        for (const char *type : {"lastCard", "status"}) {
            ext.send(QStringLiteral(R"({"type":"%1"})").arg(QLatin1String(type)));
            const QJsonObject answer = ext.next();
            QCOMPARE(answer.value("type").toString(), QStringLiteral("error"));
            QCOMPARE(answer.value("error").toString(), QStringLiteral("notPaired"));
        }
        for (const QJsonObject &m : std::as_const(ext.messages))
            QVERIFY(!m.contains(QStringLiteral("card")));
    }

    // Pages of the allow-list never pair, and without a file to keep pairs in no extension connects.
    void onlyExtensionsPair()
    {
        Page page(kAllowed);
        QVERIFY(page.open(m_bridge->port()));
        page.send(QStringLiteral(R"({"type":"pair"})"));
        QCOMPARE(page.next().value("error").toString(), QStringLiteral("unknownType"));
        QVERIFY(!m_bridge->pairingUnderWay());

        m_bridge->setPairedBrowsersFile(QString());
        Page ext(kExtension);
        QVERIFY(!ext.open(m_bridge->port()));
    }

    // One pairing at a time; it ends when the operator closes its code, after three wrong codes,
    // when its time is up and when its extension goes.
    void pairingEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("operator closed the code") << "cancel";
        QTest::newRow("wrong codes") << "wrong";
        QTest::newRow("time up") << "expired";
        QTest::newRow("extension gone") << "gone";
    }
    void pairingEnds()
    {
        QFETCH(QString, how);
        QSignalSpy started(m_bridge.get(), &WebBridge::pairingStarted);
        QSignalSpy ended(m_bridge.get(), &WebBridge::pairingEnded);
        auto first = std::make_unique<Page>(kExtension);
        Page second(kOtherExtension);
        QVERIFY(first->open(m_bridge->port()));
        QVERIFY(second.open(m_bridge->port()));
        if (how == QLatin1String("expired"))
            m_bridge->setPairingTimeout(std::chrono::milliseconds(200));
        first->send(QStringLiteral(R"({"type":"pair"})"));
        QCOMPARE(first->next().value("type").toString(), QStringLiteral("pairing"));
        const QString code = started.at(0).at(1).toString();
        second.send(QStringLiteral(R"({"type":"pair"})"));
        QCOMPARE(second.next().value("error").toString(), QStringLiteral("pairingBusy"));
        QCOMPARE(started.count(), 1);
        // The other extension cannot answer the code shown for the first.
        second.send(QStringLiteral(R"({"type":"pairCode","code":"%1"})").arg(code));
        QCOMPARE(second.next().value("error").toString(), QStringLiteral("noPairing"));

        if (how == QLatin1String("cancel")) {
            m_bridge->cancelPairing();
        } else if (how == QLatin1String("wrong")) {
            const QString wrong = QStringLiteral("%1").arg((code.toInt() + 1) % 1000000, 6, 10, QLatin1Char('0'));
            for (int i = 1; i < WebBridge::kPairingTries; ++i) {
                first->send(QStringLiteral(R"({"type":"pairCode","code":"%1"})").arg(wrong));
                QCOMPARE(first->next().value("error").toString(), QStringLiteral("wrongCode"));
            }
            first->send(QStringLiteral(R"({"type":"pairCode","code":"%1"})").arg(wrong));
        } else if (how == QLatin1String("gone")) {
            first.reset();
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 20000);
        QCOMPARE(ended.at(0).at(1).toBool(), false);
        QVERIFY(!m_bridge->pairingUnderWay());
        if (first) {
            QCOMPARE(first->next().value("error").toString(), QStringLiteral("pairingEnded"));
            // The code shown before holds no more.
            first->send(QStringLiteral(R"({"type":"pairCode","code":"%1"})").arg(code));
            QCOMPARE(first->next().value("error").toString(), QStringLiteral("noPairing"));
        }
        // The other extension may pair now.
        second.send(QStringLiteral(R"({"type":"pair"})"));
        QCOMPARE(second.next().value("type").toString(), QStringLiteral("pairing"));
        QCOMPARE(started.count(), 2);
        PairedBrowsers pairs(pairsFile());
        QVERIFY(pairs.load());
        QVERIFY(pairs.entries().isEmpty());
    }

    // A browser the operator removed is closed and its key no longer opens.
    void removedBrowserLetGo()
    {
        PairedBrowsers pairs(pairsFile());
        QVERIFY(pairs.load());
        const QString key = pairs.pair(kExtension);
        const QString otherKey = pairs.pair(kOtherExtension);
        QVERIFY(!key.isEmpty() && !otherKey.isEmpty());
        m_bridge->reloadPairedBrowsers();
        Page ext(kExtension), other(kOtherExtension);
        QVERIFY(ext.open(m_bridge->port()));
        QVERIFY(other.open(m_bridge->port()));
        ext.send(QStringLiteral(R"({"type":"hello","key":"%1"})").arg(key));
        other.send(QStringLiteral(R"({"type":"hello","key":"%1"})").arg(otherKey));
        QCOMPARE(ext.next().value("paired"), QJsonValue(true));
        QCOMPARE(other.next().value("paired"), QJsonValue(true));

        QVERIFY(pairs.remove(kExtension));
        m_bridge->reloadPairedBrowsers();
        QTRY_VERIFY(ext.closed);
        QCOMPARE(m_bridge->pairedBrowsers().origins(), QStringList{kOtherExtension});
        m_bridge->publishCard(sampleCard(7));
        QCOMPARE(other.next().value("card").toObject().value("name").toString(), QStringLiteral("示例7"));

        Page again(kExtension);
        QVERIFY(again.open(m_bridge->port()));
        again.send(QStringLiteral(R"({"type":"hello","key":"%1"})").arg(key));
        QCOMPARE(again.next().value("paired"), QJsonValue(false));
    }

    // A key taken from this account's browser is of no use from another account: the
    // connection is closed before its handshake.
    void stolenKeyFromOtherAccount()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another account");
        PairedBrowsers pairs(pairsFile());
        QVERIFY(pairs.load());
        const QString key = pairs.pair(kExtension);
        m_bridge->reloadPairedBrowsers();
        m_bridge->publishCard(sampleCard(8));
        const quint16 port = m_bridge->port();
        const QByteArray hello = QJsonDocument(QJsonObject{{"type", "hello"}, {"key", key}}).toJson(QJsonDocument::Compact);
        const OtherAccountTalk nobody = talkAsNobody(port, kExtension.toLatin1(), hello);
        QVERIFY(nobody.finished);
        QCOMPARE(nobody.exitCode, 0);
        QVERIFY2(nobody.received.isEmpty(), nobody.received.left(300).constData());
        QCOMPARE(m_bridge->pageCount(), 0);

        // The same key from this account opens.
        Page own(kExtension);
        QVERIFY(own.open(port));
        own.send(QString::fromLatin1(hello));
        QCOMPARE(own.next().value("paired"), QJsonValue(true));
    }

    void normalizedOrigin_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: not an origin
        QTest::newRow("port written") << "http://127.0.0.1:8000" << "http://127.0.0.1:8000";
        QTest::newRow("http default port") << "http://Desk.Example" << "http://desk.example:80";
        QTest::newRow("https default port") << "https://desk.example" << "https://desk.example:443";
        QTest::newRow("https port 443 written") << "HTTPS://desk.example:443" << "https://desk.example:443";
        QTest::newRow("ipv6") << "http://[::1]:8000" << "http://[::1]:8000";
        QTest::newRow("trailing slash") << "http://desk.example/" << "";
        QTest::newRow("path") << "http://desk.example/app" << "";
        QTest::newRow("user info") << "http://me@desk.example" << "";
        QTest::newRow("file page") << "null" << "";
        QTest::newRow("file scheme") << "file://desk" << "";
        QTest::newRow("other scheme") << "ftp://desk.example" << "";
        QTest::newRow("no host") << "http://" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("port out of range") << "http://desk.example:70000" << "";
    }
    void normalizedOrigin()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(WebOrigin::normalized(text).value_or(QString()), expected);
    }

    void originList()
    {
        QStringList invalid;
        const QStringList list = WebOrigin::parseList(
            QStringLiteral("  http://a.example http://a.example:80\thttps://b.example:8443 nonsense http://c/x "), &invalid);
        QCOMPARE(list, (QStringList{QStringLiteral("http://a.example:80"), QStringLiteral("https://b.example:8443")}));
        QCOMPARE(invalid, (QStringList{QStringLiteral("nonsense"), QStringLiteral("http://c/x")}));
    }

    void idCheckCodes_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("code");
        QTest::newRow("ok") << "11010519900101001X" << "11010519900101001X" << "ok";
        QTest::newRow("check digit") << "110105199001010011" << "11010519900101001X" << "checkDigit";
        QTest::newRow("length") << "1101" << "0" << "length";
        QTest::newRow("non-digit") << "1101A5199001010011" << "1" << "nonDigit";
        QTest::newRow("date") << "110105199013010011" << "2" << "badDate";
        QTest::newRow("birth range") << "110105189001010011" << "3" << "birthDateOutOfRange";
    }
    void idCheckCodes()
    {
        QFETCH(QString, number);
        QFETCH(QString, result);
        QFETCH(QString, code);
        QCOMPARE(idCheckCode(number, result), code);
    }

    // Every field a page reads, by name, and the envelope around it.
    void cardMessage()
    {
        const QJsonObject o = QJsonDocument::fromJson(WebMessage::card(sampleCard())).object();
        QCOMPARE(o.value("v").toInt(), 1);
        QCOMPARE(o.value("type").toString(), QStringLiteral("card"));
        const QJsonObject c = o.value("card").toObject();
        QCOMPARE(c.value("kind").toString(), QStringLiteral("resident"));
        QCOMPARE(c.value("name").toString(), QStringLiteral("示例1"));
        QCOMPARE(c.value("sex").toString(), QStringLiteral("男"));
        QCOMPARE(c.value("nation").toString(), QStringLiteral("汉"));
        QCOMPARE(c.value("birthDate").toString(), QStringLiteral("1990-01-01"));
        QCOMPARE(c.value("address").toString(), QStringLiteral("演示省演示市演示路1号"));
        QCOMPARE(c.value("idNumber").toString(), QStringLiteral("110105199001010001"));
        QCOMPARE(c.value("issuer").toString(), QStringLiteral("演示市公安局"));
        QCOMPARE(c.value("validFrom").toString(), QStringLiteral("2020-01-01"));
        QCOMPARE(c.value("validTo").toString(), QStringLiteral("长期"));
        QCOMPARE(c.value("newAddress").toString(), QString());
        for (const char *empty : {"englishName", "countryCode", "passNumber", "issueCount"})
            QCOMPARE(c.value(QLatin1String(empty)), QJsonValue(QString()));
        QCOMPARE(QByteArray::fromBase64(c.value("photo").toString().toLatin1()), QByteArray("\xFF\xD8\xFF\xE0 photo", 10));
        QCOMPARE(c.value("region").toString(), QStringLiteral("北京市西城区"));
        QCOMPARE(c.value("idCheck").toObject().value("code").toString(), QStringLiteral("ok"));
        QCOMPARE(c.value("expired").toBool(true), false);
        QCOMPARE(c.value("readAt").toString(), QStringLiteral("2026-03-04T05:06:07.008+08:00"));
        QCOMPARE(c.value("autoFill"), QJsonValue(false));
        for (const char *empty : {"cardIin", "cardSn", "cardDn"})
            QCOMPARE(c.value(QLatin1String(empty)), QJsonValue(QString()));
        WebCard filled = sampleCard();
        filled.autoFill = true;
        QCOMPARE(QJsonDocument::fromJson(WebMessage::card(filled)).object().value("card").toObject().value("autoFill"),
                 QJsonValue(true));

        WebCard foreigner = sampleCard();
        foreigner.kind = QStringLiteral("foreigner");
        foreigner.englishName = QStringLiteral("SAMPLE, ALEX");
        foreigner.countryCode = QStringLiteral("CAN");
        const QJsonObject f = QJsonDocument::fromJson(WebMessage::card(foreigner)).object().value("card").toObject();
        QCOMPARE(f.value("kind").toString(), QStringLiteral("foreigner"));
        QCOMPARE(f.value("englishName").toString(), QStringLiteral("SAMPLE, ALEX"));
        QCOMPARE(f.value("countryCode").toString(), QStringLiteral("CAN"));

        WebCard noPhoto = sampleCard();
        noPhoto.photoJpeg.clear();
        const QJsonObject n = QJsonDocument::fromJson(WebMessage::card(noPhoto)).object();
        QVERIFY(n.value("card").toObject().value("photo").isNull());
    }

    void allowedPageGetsEachRead()
    {
        Page a(kAllowed), b(kAllowed);
        QVERIFY(a.open(m_bridge->port()));
        QVERIFY(b.open(m_bridge->port()));
        QTRY_COMPARE(m_bridge->pageCount(), 2);
        for (int n = 1; n <= 3; ++n)
            m_bridge->publishCard(sampleCard(n));
        for (Page *p : {&a, &b}) {
            for (int n = 1; n <= 3; ++n)
                QCOMPARE(p->next().value("card").toObject().value("name").toString(), QStringLiteral("示例%1").arg(n));
        }
    }

    // A page of another origin never gets a connection, and the station hears of each origin once.
    void otherOriginRefused_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::newRow("other host") << "http://evil.example";
        QTest::newRow("other port") << "http://127.0.0.1:8001";
        QTest::newRow("other scheme") << "https://127.0.0.1:8000";
        QTest::newRow("file page") << "null";
        QTest::newRow("no origin") << "";
    }
    void otherOriginRefused()
    {
        QFETCH(QString, origin);
        QSignalSpy refused(m_bridge.get(), &WebBridge::originRefused);
        Page allowed(kAllowed);
        QVERIFY(allowed.open(m_bridge->port()));
        for (int attempt = 0; attempt < 2; ++attempt) {
            Page p(origin);
            QVERIFY(!p.open(m_bridge->port()));
            m_bridge->publishCard(sampleCard(attempt + 1));
            // The allowed page has the card: the refused one would have it by now.
            QCOMPARE(allowed.next().value("card").toObject().value("name").toString(), QStringLiteral("示例%1").arg(attempt + 1));
            QVERIFY(p.messages.isEmpty());
        }
        QCOMPARE(refused.count(), 1);
        QCOMPARE(m_bridge->pageCount(), 1);
    }

    // A request that is no WebSocket handshake gets an answer, so that a refused page can tell a
    // running station from an absent one; a head that never ends is cut off.
    void plainRequestAnswered_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("plain GET") << QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n") << QByteArray("HTTP/1.1 426 ");
        QTest::newRow("endless head") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(WebBridge::kMaxRequestHeadBytes + 10, 'a')
                                      << QByteArray();
    }
    void plainRequestAnswered()
    {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, answer);
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_bridge->port());
        QVERIFY(probe.waitForConnected(10000));
        probe.write(request);
        QByteArray got;
        QVERIFY(QTest::qWaitFor([&] {
            got += probe.readAll();
            return probe.state() == QAbstractSocket::UnconnectedState;
        }, 10000));
        got += probe.readAll();
        QVERIFY2(got.startsWith(answer), got.constData());
        QCOMPARE(got.isEmpty(), answer.isEmpty());
        QCOMPARE(m_bridge->pageCount(), 0);
    }

    // Taking an origin off the list closes its pages.
    void originRemovedClosesPage()
    {
        Page p(kAllowed);
        QVERIFY(p.open(m_bridge->port()));
        m_bridge->setAllowedOrigins({QStringLiteral("http://other.example:80")});
        QTRY_VERIFY(p.closed);
        QCOMPARE(m_bridge->pageCount(), 0);
    }

    void requests_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QJsonValue>("id");
        QTest::newRow("status") << R"({"type":"status","id":7})" << "status" << "" << QJsonValue(7);
        QTest::newRow("last card") << R"({"type":"lastCard","id":"a"})" << "lastCard" << "" << QJsonValue("a");
        QTest::newRow("unknown type") << R"({"type":"format","id":3})" << "error" << "unknownType" << QJsonValue(3);
        QTest::newRow("no type") << R"({})" << "error" << "unknownType" << QJsonValue();
        QTest::newRow("malformed") << R"({"type":)" << "error" << "malformed" << QJsonValue();
        QTest::newRow("array") << R"(["status"])" << "error" << "malformed" << QJsonValue();
        QTest::newRow("object id not echoed") << R"({"type":"status","id":{"x":1}})" << "status" << "" << QJsonValue();
    }
    void requests()
    {
        QFETCH(QString, request);
        QFETCH(QString, type);
        QFETCH(QString, error);
        QFETCH(QJsonValue, id);
        Page p(kAllowed);
        QVERIFY(p.open(m_bridge->port()));
        p.send(request);
        const QJsonObject answer = p.next();
        QCOMPARE(answer.value("v").toInt(), 1);
        QCOMPARE(answer.value("type").toString(), type);
        QCOMPARE(answer.value("error").toString(), error);
        QCOMPARE(answer.value("id"), id.isNull() ? QJsonValue(QJsonValue::Undefined) : id);
        QVERIFY(!p.closed);
    }

    void binaryMessageAnsweredAsMalformed()
    {
        Page p(kAllowed);
        QVERIFY(p.open(m_bridge->port()));
        p.socket().sendBinaryMessage(QByteArray("{\"type\":\"status\"}"));
        QCOMPARE(p.next().value("error").toString(), QStringLiteral("malformed"));
    }

    void status()
    {
        m_bridge->setStatusSource([] { return WebBridge::ReaderStatus{true, 1001}; });
        Page p(kAllowed);
        QVERIFY(p.open(m_bridge->port()));
        p.send(QStringLiteral(R"({"type":"status"})"));
        QJsonObject s = p.next();
        QCOMPARE(s.value("reader").toObject().value("connected").toBool(), true);
        QCOMPARE(s.value("reader").toObject().value("port").toInt(), 1001);
        QCOMPARE(s.value("lastCard").toBool(true), false);
        m_bridge->setStatusSource([] { return WebBridge::ReaderStatus{false, 1001}; });
        m_bridge->publishCard(sampleCard());
        p.next();
        p.send(QStringLiteral(R"({"type":"status"})"));
        s = p.next();
        QCOMPARE(s.value("reader").toObject().value("connected").toBool(true), false);
        QCOMPARE(s.value("lastCard").toBool(), true);
    }

    // The last card until the station forgets it.
    void lastCard()
    {
        Page p(kAllowed);
        QVERIFY(p.open(m_bridge->port()));
        const auto ask = [&p] {
            p.send(QStringLiteral(R"({"type":"lastCard"})"));
            return p.next();
        };
        QVERIFY(ask().value("card").isNull());
        m_bridge->publishCard(sampleCard(5));
        QCOMPARE(p.next().value("type").toString(), QStringLiteral("card"));
        QCOMPARE(ask().value("card").toObject().value("name").toString(), QStringLiteral("示例5"));
        m_bridge->forgetLastCard();
        QVERIFY(ask().value("card").isNull());
    }

    // A frame over 64 KB closes that page; another page goes on.
    void oversizedFrameClosesPage()
    {
        Page big(kAllowed), other(kAllowed);
        QVERIFY(big.open(m_bridge->port()));
        QVERIFY(other.open(m_bridge->port()));
        big.send(QString(int(WebBridge::kMaxIncomingBytes) + 1, u'x'));
        QTRY_VERIFY_WITH_TIMEOUT(big.closed, 10000);
        QCOMPARE(big.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        m_bridge->publishCard(sampleCard());
        QCOMPARE(other.next().value("type").toString(), QStringLiteral("card"));
        QVERIFY(!other.closed);
    }

    // Up to the limit a second, requests are answered; past it, refused; far past it, the page is closed.
    void floodedPageAnsweredThenClosed()
    {
        Page flood(kAllowed), other(kAllowed);
        QVERIFY(flood.open(m_bridge->port()));
        QVERIFY(other.open(m_bridge->port()));
        for (int i = 0; i < 5 * WebBridge::kMaxRequestsPerSecond; ++i)
            flood.send(QStringLiteral(R"({"type":"status"})"));
        QTRY_VERIFY_WITH_TIMEOUT(flood.closed, 10000);
        int answered = 0, refused = 0;
        for (const QJsonObject &m : std::as_const(flood.messages)) {
            answered += m.value("type").toString() == QLatin1String("status");
            refused += m.value("error").toString() == QLatin1String("tooManyRequests");
        }
        QVERIFY2(answered >= 1 && answered <= WebBridge::kMaxRequestsPerSecond, qPrintable(QString::number(answered)));
        QVERIFY(refused >= 1);
        other.send(QStringLiteral(R"({"type":"status"})"));
        QCOMPARE(other.next().value("type").toString(), QStringLiteral("status"));
    }

    // A page that never reads is closed once its backlog passes the bound; a reading page misses nothing.
    void pageThatNeverReadsIsClosed()
    {
        // A raw client whose handshake is written by hand, then reads no more.
        QTcpSocket idle;
        idle.connectToHost(QHostAddress::LocalHost, m_bridge->port());
        QVERIFY(idle.waitForConnected(10000));
        idle.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                   "Origin: http://127.0.0.1:8000\r\n\r\n");
        QVERIFY(QTest::qWaitFor([&] { return idle.bytesAvailable() > 0 && m_bridge->pageCount() == 1; }, 10000));
        QVERIFY(idle.readAll().startsWith("HTTP/1.1 101"));
        idle.setReadBufferSize(1);
        Page reader(kAllowed);
        QVERIFY(reader.open(m_bridge->port()));
        QTRY_COMPARE(m_bridge->pageCount(), 2);

        WebCard card = sampleCard();
        card.photoJpeg = QByteArray(48 * 1024, 'p');
        int sent = 0;
        while (m_bridge->pageCount() == 2 && sent < 2000) {
            m_bridge->publishCard(card);
            ++sent;
            QTest::qWait(1);
        }
        QCOMPARE(m_bridge->pageCount(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(reader.messages.size(), qsizetype(sent), 20000);
        QVERIFY(!reader.closed);
    }

    // Nothing of a card reaches the log, whatever happens to the pages.
    void cardDataNeverLogged()
    {
        Page p(kAllowed), refused(QStringLiteral("http://evil.example"));
        QVERIFY(p.open(m_bridge->port()));
        QVERIFY(!refused.open(m_bridge->port()));
        const WebCard card = sampleCard(9);
        m_bridge->publishCard(card);
        p.send(QStringLiteral(R"({"type":"lastCard"})"));
        p.send(QStringLiteral("not json"));
        p.next();
        p.next();
        p.next();
        p.send(QString(int(WebBridge::kMaxIncomingBytes) + 1, u'x'));
        QTRY_VERIFY(p.closed);
        m_bridge->close();
        QVERIFY(!g_log.isEmpty()); // the refusal was logged: the check below looks at real lines
        for (const QString &line : std::as_const(g_log)) {
            for (const QString &value : {card.name, card.idNumber, card.address, card.region})
                QVERIFY2(!line.contains(value), qPrintable(line));
        }
    }

    // The owner of the other end, from rows as the kernel prints them: the row whose local end
    // is the peer and whose remote end is the service, alive.
    void peerTable_data()
    {
        // 127.0.0.1:54321 -> 127.0.0.1:24417; ::1:54321 -> ::1:24417; ::ffff:127.0.0.1:54321 -> 127.0.0.1:24417.
        const QByteArray head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        const QByteArray head6 = "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        const QByteArray listen = "   0: 0100007F:5F61 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 100 1 0 100 0 0 10 0\n";
        const QByteArray ours = "   1: 0100007F:5F61 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 101 1 0 20 4 30 10 -1\n";
        const QByteArray peer = "   2: 0100007F:D431 0100007F:5F61 01 00000000:00000000 00:00000000 00000000  1000        0 102 1 0 20 4 30 10 -1\n";
        const QByteArray otherPort = "   3: 0100007F:D432 0100007F:5F61 01 00000000:00000000 00:00000000 00000000  1001        0 103 1 0 20 4 30 10 -1\n";
        const QByteArray timeWait = "   2: 0100007F:D431 0100007F:5F61 06 00000000:00000000 03:00001770 00000000     0        0 0 3 0000000000000000\n";
        const QByteArray peer6 = "   0: 00000000000000000000000001000000:D431 00000000000000000000000001000000:5F61 01 00000000:00000000 00:00000000 00000000    33        0 104 1 0 20 4 30 10 -1\n";
        const QByteArray mapped = "   0: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:5F61 01 00000000:00000000 00:00000000 00000000    34        0 105 1 0 20 4 30 10 -1\n";
        QTest::addColumn<QByteArray>("table");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("owner"); // -1: none
        QTest::newRow("peer row") << head + listen + ours + otherPort + peer << "127.0.0.1" << 1000;
        QTest::newRow("only the service's own end") << head + listen + ours + otherPort << "127.0.0.1" << -1;
        QTest::newRow("closed peer shows no owner") << head + ours + timeWait << "127.0.0.1" << -1;
        QTest::newRow("ipv6") << head6 + peer6 << "::1" << 33;
        QTest::newRow("ipv4 mapped into ipv6") << head6 + mapped << "127.0.0.1" << 34;
        QTest::newRow("malformed rows") << head + "   2: 0100007F:D431 garbage\n   2: 0100007F:D431 0100007F:5F61 01 x x x x\n" << "127.0.0.1" << -1;
        QTest::newRow("empty") << QByteArray() << "127.0.0.1" << -1;
    }
    void peerTable()
    {
        QFETCH(QByteArray, table);
        QFETCH(QString, address);
        QFETCH(int, owner);
        const QHostAddress at(address);
        const std::optional<uint> found = WebPeer::ownerIn(table, {at, 54321}, {at, 24417});
        QCOMPARE(found ? int(*found) : -1, owner);
    }

    // The kernel's own tables name this account for a connection of this process.
    void peerOfOwnConnection()
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_bridge->port());
        QVERIFY(probe.waitForConnected(10000));
        // The service's end of it.
        const std::optional<uint> owner = WebPeer::ownerIn(
            [] {
                QFile f(QStringLiteral("/proc/net/tcp"));
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            }(),
            {probe.localAddress(), probe.localPort()}, {probe.peerAddress(), probe.peerPort()});
        QVERIFY(owner.has_value());
        QCOMPARE(*owner, uint(::getuid()));
    }

    // A page of this account over IPv6 is let in.
    void ownPageOverIpv6()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("no ::1 on this machine");
        Page p(kAllowed);
        QVERIFY(p.open(m_bridge->port(), QStringLiteral("[::1]")));
        QCOMPARE(p.socket().peerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
        p.send(QStringLiteral(R"({"type":"status"})"));
        QCOMPARE(p.next().value("type").toString(), QStringLiteral("status"));
    }

    // A program of another account gets nothing, not even the handshake's answer, though its
    // Origin is allowed; a page of this account goes on.
    void otherAccountRefused()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another account");
        m_bridge->publishCard(sampleCard(3));
        const quint16 port = m_bridge->port();
        const QByteArray handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                                     "Origin: " + kAllowed.toLatin1() + "\r\n\r\n";
        // {"type":"lastCard"}, masked with a zero key.
        const QByteArray ask = QByteArray("\x81\x93\0\0\0\0", 6) + QByteArray(R"({"type":"lastCard"})");
        Child nobody([&](int out) {
            const gid_t gid = 65534;
            if (::setgroups(1, &gid) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                return 2;
            const int s = connectTo("127.0.0.1", port);
            if (s < 0)
                return 3;
            if (!writeAll(s, handshake.constData(), size_t(handshake.size())))
                return 0; // closed already
            bool asked = false;
            char buffer[8192];
            pollfd p{s, POLLIN, 0};
            while (::poll(&p, 1, 20000) > 0) {
                const ssize_t n = ::read(s, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                writeAll(out, buffer, size_t(n));
                if (asked)
                    break;
                if (std::string_view(buffer, size_t(n)).find("101") != std::string_view::npos) {
                    writeAll(s, ask.constData(), size_t(ask.size()));
                    asked = true;
                }
            }
            return 0;
        });
        QVERIFY(nobody.started());
        QVERIFY(nobody.finish());
        QCOMPARE(nobody.exitCode, 0);
        QVERIFY2(nobody.output.isEmpty(), nobody.output.left(300).constData());
        QCOMPARE(m_bridge->pageCount(), 0);
        QVERIFY(g_log.join(u'\n').contains(QStringLiteral("another account (uid 65534)")));

        Page own(kAllowed);
        QVERIFY(own.open(port));
        own.send(QStringLiteral(R"({"type":"lastCard"})"));
        QCOMPARE(own.next().value("card").toObject().value("name").toString(), QStringLiteral("示例3"));
        // Once a page, a connection no longer counts among those in their handshake.
        QTRY_COMPARE(m_bridge->handshakeCount(), 0);
    }

    // Connections that never send their request hold at most kMaxHandshakes places, the rest
    // closed at once; the places free again after the handshake's wait.
    void handshakesBounded()
    {
        const int extra = 4;
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        int closed = 0;
        for (int i = 0; i < WebBridge::kMaxHandshakes + extra; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            QObject::connect(idle.back().get(), &QTcpSocket::disconnected, [&closed] { ++closed; });
            idle.back()->connectToHost(QHostAddress::LocalHost, m_bridge->port());
        }
        QTRY_COMPARE_WITH_TIMEOUT(closed, extra, 20000);
        QCOMPARE(m_bridge->handshakeCount(), WebBridge::kMaxHandshakes);
        QTRY_COMPARE_WITH_TIMEOUT(closed, WebBridge::kMaxHandshakes + extra, 20000);
        QCOMPARE(m_bridge->handshakeCount(), 0);
        Page p(kAllowed);
        QVERIFY(p.open(m_bridge->port()));
    }

    // The service listens on the loopback addresses only: at another address of the machine
    // (one added in a network namespace of the test's own) nothing answers at its port.
    void loopbackOnly()
    {
        if (::geteuid() != 0)
            QSKIP("needs root for a network namespace of its own");
        struct Result {
            int setup = 0;   // 0, or the step that failed
            int other = 0;   // the connect at 10.200.0.1, the service's port: -errno, or 1 when it connected
            int control = 0; // the same at a socket listening there: 1 when it connected
            int loopback = 0;
        };
        Child inside([](int out) {
            Result r;
            const auto report = [&] { return writeAll(out, reinterpret_cast<const char *>(&r), sizeof r) ? 0 : 1; };
            if (::unshare(CLONE_NEWNET) != 0) {
                r.setup = 1;
                return report();
            }
            const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq up{};
            std::strncpy(up.ifr_name, "lo", IFNAMSIZ - 1);
            if (s < 0 || ::ioctl(s, SIOCGIFFLAGS, &up) != 0) {
                r.setup = 2;
                return report();
            }
            up.ifr_flags |= IFF_UP;
            ifreq other{};
            std::strncpy(other.ifr_name, "lo:1", IFNAMSIZ - 1);
            auto *in = reinterpret_cast<sockaddr_in *>(&other.ifr_addr);
            in->sin_family = AF_INET;
            ::inet_pton(AF_INET, "10.200.0.1", &in->sin_addr);
            if (::ioctl(s, SIOCSIFFLAGS, &up) != 0 || ::ioctl(s, SIOCSIFADDR, &other) != 0) {
                r.setup = 3;
                return report();
            }
            WebBridge bridge;
            if (!bridge.listen(0)) {
                r.setup = 4;
                return report();
            }
            const auto attempt = [](const char *address, quint16 port) {
                const int c = connectTo(address, port);
                if (c >= 0)
                    ::close(c);
                return c >= 0 ? 1 : c;
            };
            r.other = attempt("10.200.0.1", bridge.port());
            r.loopback = attempt("127.0.0.1", bridge.port());
            // The address itself takes connections.
            const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at = *in;
            at.sin_port = 0;
            socklen_t length = sizeof at;
            if (::bind(l, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(l, 1) != 0
                || ::getsockname(l, reinterpret_cast<sockaddr *>(&at), &length) != 0) {
                r.setup = 5;
                return report();
            }
            r.control = attempt("10.200.0.1", ntohs(at.sin_port));
            return report();
        });
        QVERIFY(inside.started());
        QVERIFY(inside.finish());
        QCOMPARE(inside.output.size(), qsizetype(sizeof(Result)));
        Result r;
        std::memcpy(&r, inside.output.constData(), sizeof r);
        if (r.setup == 1)
            QSKIP("this machine gives no network namespace of its own, even to root");
        QCOMPARE(r.setup, 0);
        QCOMPARE(r.control, 1);
        QCOMPARE(r.loopback, 1);
        QCOMPARE(r.other, -ECONNREFUSED);
    }

    // The last card is forgotten after its time, and when the service stops.
    void lastCardForgotten()
    {
        Page p(kAllowed);
        QVERIFY(p.open(m_bridge->port()));
        m_bridge->setForgetAfter(1);
        m_bridge->publishCard(sampleCard(4));
        QCOMPARE(p.next().value("type").toString(), QStringLiteral("card"));
        QTRY_VERIFY_WITH_TIMEOUT(!m_bridge->lastCard().has_value(), 20000);
        p.send(QStringLiteral(R"({"type":"lastCard"})"));
        QVERIFY(p.next().value("card").isNull());

        m_bridge->setForgetAfter(3600);
        m_bridge->publishCard(sampleCard(5));
        m_bridge->close();
        QVERIFY(!m_bridge->lastCard().has_value());
    }

    // Refused origins are told again once they are no longer among the last few.
    void refusedOriginsBounded()
    {
        QSignalSpy refused(m_bridge.get(), &WebBridge::originRefused);
        QStringList origins{QStringLiteral("http://first.example")};
        for (int i = 0; i < WebBridge::kRefusalsTold; ++i)
            origins.append(QStringLiteral("http://other%1.example").arg(i));
        origins.append(QStringLiteral("http://first.example"));
        origins.append(QStringLiteral("http://other7.example")); // among the last: not told again
        for (const QString &origin : std::as_const(origins)) {
            Page p(origin);
            QVERIFY(!p.open(m_bridge->port()));
        }
        QStringList told;
        for (const QList<QVariant> &signal : std::as_const(refused))
            told.append(signal.value(0).toString());
        QCOMPARE(told, origins.mid(0, origins.size() - 1));
    }

    // Listening again at another port closes the pages of the old one; a port in use is reported.
    void relistenAndPortInUse()
    {
        Page p(kAllowed);
        QVERIFY(p.open(m_bridge->port()));
        const quint16 first = m_bridge->port();
        QVERIFY(m_bridge->listen(0));
        QTRY_VERIFY(p.closed);
        QVERIFY(m_bridge->port() != 0);

        WebBridge second;
        QVERIFY(!second.listen(m_bridge->port()));
        QVERIFY(!second.errorString().isEmpty());
        QVERIFY(!second.isListening());
        Q_UNUSED(first);
    }

private:
    QString pairsFile() const { return m_data.filePath(QStringLiteral("zvid.browsers")); }

    QTemporaryDir m_data;
    std::unique_ptr<WebBridge> m_bridge;
};

QTEST_GUILESS_MAIN(TestWebBridge)
#include "tst_webbridge.moc"
