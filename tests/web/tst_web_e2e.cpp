// The sample registration page in headless Chromium, served from a local origin, receives a
// card from the real station reading the reader simulator; a page of an origin not on the
// station's allow-list gets nothing and says it was refused.
#include "SimHarness.h"

#include "SampleCards.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 60000;

// Serves the files of one folder over HTTP on 127.0.0.1, as a web server would the page.
class StaticSite : public QObject {
public:
    explicit StaticSite(QString root) : m_root(std::move(root))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, this, [this, s] { answer(s); });
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    void answer(QTcpSocket *s)
    {
        QByteArray &request = m_requests[s];
        request += s->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        QByteArray path = request.split(' ').value(1).split('?').value(0);
        m_requests.remove(s);
        if (path == "/")
            path = "/index.html";
        QFile file(m_root + QString::fromUtf8(path));
        QByteArray head;
        QByteArray body;
        if (path.contains("..") || !file.open(QIODevice::ReadOnly)) {
            head = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n";
            body = "not found";
        } else {
            body = file.readAll();
            const QByteArray type = path.endsWith(".js") ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8";
            head = "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\n";
        }
        s->write(head + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        s->disconnectFromHost();
    }

    QString m_root;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

// One tab of the browser, driven through the DevTools protocol.
class Tab {
public:
    bool open(const QString &debuggerUrl)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.contains(QStringLiteral("id")))
                m_replies.insert(o.value(QStringLiteral("id")).toInt(), o);
        });
        m_socket.open(QUrl(debuggerUrl));
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, kWaitMs);
    }
    // The value of a JavaScript expression in the page; undefined when it does not answer.
    QJsonValue evaluate(const QString &expression)
    {
        const int id = ++m_lastId;
        const QJsonObject call{{QStringLiteral("id"), id},
                               {QStringLiteral("method"), QStringLiteral("Runtime.evaluate")},
                               {QStringLiteral("params"), QJsonObject{{QStringLiteral("expression"), expression},
                                                                      {QStringLiteral("returnByValue"), true}}}};
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact)));
        if (!QTest::qWaitFor([this, id] { return m_replies.contains(id); }, 10000))
            return QJsonValue::Undefined;
        return m_replies.take(id)
            .value(QStringLiteral("result")).toObject()
            .value(QStringLiteral("result")).toObject()
            .value(QStringLiteral("value"));
    }
    QString text(const QString &expression) { return evaluate(expression).toString(); }
    QString state() { return text(QStringLiteral("document.getElementById('station-state').dataset.state")); }
    QString field(const QString &id) { return text(QStringLiteral("document.getElementById('%1').value").arg(id)); }

private:
    QWebSocket m_socket;
    QHash<int, QJsonObject> m_replies;
    int m_lastId = 0;
};

// Headless Chromium with a profile of its own.
class Browser {
public:
    ~Browser()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    QString start()
    {
        m_process.setProgram(QStringLiteral("chromium"));
        m_process.setArguments({QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                                QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--no-first-run"),
                                QStringLiteral("--no-default-browser-check"), QStringLiteral("--user-data-dir=") + m_profile.path(),
                                QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--remote-allow-origins=*"),
                                QStringLiteral("about:blank")});
        m_process.setStandardOutputFile(m_profile.filePath(QStringLiteral("browser.log")));
        m_process.setStandardErrorFile(m_profile.filePath(QStringLiteral("browser.log")));
        m_process.start();
        if (!m_process.waitForStarted(kWaitMs))
            return QStringLiteral("chromium did not start: ") + m_process.errorString();
        // The browser writes its DevTools port here once it listens.
        QFile active(m_profile.filePath(QStringLiteral("DevToolsActivePort")));
        if (!QTest::qWaitFor([&] { return active.exists() && active.size() > 0; }, kWaitMs))
            return QStringLiteral("chromium did not open its DevTools port");
        if (!active.open(QIODevice::ReadOnly))
            return QStringLiteral("DevToolsActivePort unreadable");
        m_port = active.readLine().trimmed().toUShort();
        return m_port ? QString() : QStringLiteral("no DevTools port");
    }
    // A new tab showing `url`; null when the browser does not open one.
    std::unique_ptr<Tab> open(const QString &url)
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/json/new?%2").arg(m_port).arg(url)));
        QNetworkReply *reply = m_network.sendCustomRequest(request, "PUT");
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, kWaitMs))
            return nullptr;
        const QString debuggerUrl =
            QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("webSocketDebuggerUrl")).toString();
        reply->deleteLater();
        auto tab = std::make_unique<Tab>();
        if (debuggerUrl.isEmpty() || !tab->open(debuggerUrl))
            return nullptr;
        return tab;
    }
    QByteArray log() const
    {
        QFile f(m_profile.filePath(QStringLiteral("browser.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().right(4000) : QByteArray();
    }

private:
    QTemporaryDir m_profile;
    QProcess m_process;
    QNetworkAccessManager m_network;
    quint16 m_port = 0;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The holder's name on a sample card file: the first 15 UCS-2 characters, trimmed.
QString cardName(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = f.read(30);
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(text.constData()), 15).trimmed();
}

} // namespace

class TestWebEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void allowedPageFilledOtherPageRefused()
    {
        SimHarness sim;
        const QString err = sim.start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        sim.mapReader(1001);
        const QDir app(sim.appDir());
        for (const QString &f : {QStringLiteral("zvid"), QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, app.filePath(f)));
        QFile::setPermissions(app.filePath(QStringLiteral("zvid")), QFile::ExeOwner | QFile::ReadOwner | QFile::WriteOwner);
        QString error;
        QCOMPARE(makeSampleCards(sim.cardsDir(), 2, &error), 2);
        const QString card = QDir(sim.cardsDir()).entryList({QStringLiteral("001-*.id2")}).value(0);
        QVERIFY(!card.isEmpty());
        const QString id = card.mid(4, 18);
        const QString name = cardName(QDir(sim.cardsDir()).filePath(card));
        QVERIFY(!name.isEmpty());

        const QString site = QStringLiteral(ZVID_SOURCE_DIR "/examples/web-register");
        StaticSite allowed(site), other(site);
        QVERIFY(allowed.listen());
        QVERIFY(other.listen());
        const quint16 port = freePort();
        QVERIFY(port != 0);
        {
            QFile ini(app.filePath(QStringLiteral("FillInfo.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[WebBridge]\nEnabled=1\nPort=%1\nOrigins=%2\n").arg(port).arg(allowed.origin()).toLatin1());
        }

        QTemporaryDir runtime;
        QProcess station;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        station.setProcessEnvironment(env);
        station.setProcessChannelMode(QProcess::MergedChannels);
        station.start(app.filePath(QStringLiteral("zvid")), {});
        QVERIFY(station.waitForStarted(kWaitMs));
        const auto stop = qScopeGuard([&station] {
            station.terminate();
            if (!station.waitForFinished(10000)) {
                station.kill();
                station.waitForFinished(10000);
            }
        });
        QByteArray stationLog;
        const auto readLog = [&] { stationLog += station.readAll(); return stationLog; };
        const bool listening = QTest::qWaitFor([port] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(1000);
        }, kWaitMs);
        QVERIFY2(listening, readLog().constData());

        Browser browser;
        const QString started = browser.start();
        QVERIFY2(started.isEmpty(), qPrintable(started + QLatin1Char('\n') + QString::fromUtf8(browser.log())));
        const QString query = QStringLiteral("/index.html?port=%1").arg(port);
        std::unique_ptr<Tab> page = browser.open(allowed.origin() + query);
        std::unique_ptr<Tab> refused = browser.open(other.origin() + query);
        QVERIFY2(page && refused, browser.log().constData());

        QVERIFY2(QTest::qWaitFor([&] { return page->state() == QLatin1String("ready"); }, kWaitMs),
                 qPrintable(page->state() + QLatin1Char('\n') + QString::fromUtf8(readLog())));
        QVERIFY2(QTest::qWaitFor([&] { return refused->state() == QLatin1String("refused"); }, kWaitMs),
                 qPrintable(refused->state()));

        QVERIFY(sim.command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
        QVERIFY2(QTest::qWaitFor([&] { return page->field(QStringLiteral("name")) == name; }, kWaitMs),
                 qPrintable(page->state() + QLatin1Char('\n') + QString::fromUtf8(readLog())));
        QCOMPARE(page->field(QStringLiteral("idNumber")), id);
        QCOMPARE(page->state(), QStringLiteral("card"));
        // The photo is the station's JPEG of the card's portrait.
        QVERIFY(page->text(QStringLiteral("document.getElementById('photo').src")).startsWith(QLatin1String("data:image/jpeg;base64,/9j/")));
        QVERIFY(QTest::qWaitFor([&] { return page->evaluate(QStringLiteral("document.getElementById('photo').naturalWidth")).toInt() == 102; }, kWaitMs));
        QCOMPARE(page->evaluate(QStringLiteral("document.getElementById('photo').naturalHeight")).toInt(), 126);

        // The refused page got nothing, and still says why.
        QCOMPARE(refused->field(QStringLiteral("name")), QString());
        QCOMPARE(refused->field(QStringLiteral("idNumber")), QString());
        QCOMPARE(refused->state(), QStringLiteral("refused"));

        // The station logged the refusal once, however often the page retried, and no card data.
        QVERIFY(QTest::qWaitFor([&] { return readLog().count("refused a page from origin " + other.origin().toLatin1()) >= 1; }, kWaitMs));
        QTest::qWait(0);
        const QByteArray log = readLog();
        QCOMPARE(log.count("refused a page from origin"), qsizetype(1));
        QVERIFY(!log.contains(id.toLatin1()));
        QVERIFY(!log.contains(name.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestWebEndToEnd)
#include "tst_web_e2e.moc"
