// The browser extension in real Chromium (over its DevTools protocol) and in Firefox ESR (over
// WebDriver BiDi) against the station (its main window, the real reader library and the reader
// simulator): pairing through the station's code, capture by
// clicks in a page served from loopback, and the fill of a read into that page, which posts
// what it holds back to the test. A page of another site, and the extension before it paired,
// get nothing.
#include "SimHarness.h"

#include "CardDatabase.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "OtherAccount.h"
#include "PairedBrowsers.h"
#include "ReadingCycle.h"
#include "SampleCards.h"
#include "Station.h"
#include "WebBridge.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 60000;

// Serves one folder over HTTP on 127.0.0.1 and keeps what pages post to /submit.
class Site : public QObject {
public:
    explicit Site(QString root) : m_root(std::move(root))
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

    QList<QJsonObject> posts;

private:
    void answer(QTcpSocket *s)
    {
        QByteArray &request = m_requests[s];
        request += s->readAll();
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QByteArray head = request.left(headEnd);
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (request.size() < headEnd + 4 + length)
            return;
        const QByteArray body = request.mid(headEnd + 4, length);
        QByteArray path = head.split(' ').value(1).split('?').value(0);
        m_requests.remove(s);
        QByteArray reply;
        QByteArray type = "text/plain";
        if (head.startsWith("POST ") && path == "/app/submit") {
            posts.append(QJsonDocument::fromJson(body).object());
            reply = "ok";
        } else {
            if (path == "/app/")
                path = "/app/index.html";
            QFile file(m_root + QString::fromUtf8(path.mid(4)));
            if (!path.startsWith("/app/") || path.contains("..") || !file.open(QIODevice::ReadOnly)) {
                s->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                s->disconnectFromHost();
                return;
            }
            reply = file.readAll();
            type = path.endsWith(".js") ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8";
        }
        s->write("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nCache-Control: no-store\r\nContent-Length: "
                 + QByteArray::number(reply.size()) + "\r\nConnection: close\r\n\r\n" + reply);
        s->disconnectFromHost();
    }

    QString m_root;
    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_requests;
};

// A JSON command channel over a WebSocket: Chromium's DevTools protocol and WebDriver BiDi
// both send {id, method, params} and answer with the same id.
class Connection {
public:
    bool open(const QString &url)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.contains(QStringLiteral("id")))
                m_replies.insert(o.value(QStringLiteral("id")).toInt(), o);
        });
        m_socket.open(QUrl(url));
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, kWaitMs);
    }
    // The result of a command; an object with "error" when it failed or did not answer.
    QJsonObject call(const QString &method, const QJsonObject &params = {})
    {
        const int id = ++m_lastId;
        const QJsonObject command{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                                  {QStringLiteral("params"), params}};
        m_socket.sendTextMessage(QString::fromUtf8(QJsonDocument(command).toJson(QJsonDocument::Compact)));
        if (!QTest::qWaitFor([this, id] { return m_replies.contains(id); }, kWaitMs))
            return {{QStringLiteral("error"), QStringLiteral("no answer")}};
        const QJsonObject reply = m_replies.take(id);
        if (reply.contains(QStringLiteral("error")))
            return reply;
        return reply.value(QStringLiteral("result")).toObject();
    }

private:
    QWebSocket m_socket;
    QHash<int, QJsonObject> m_replies;
    int m_lastId = 0;
};

// A page open in the browser, as the test drives it.
class Page {
public:
    virtual ~Page() = default;
    // The value of an expression in the page, promises awaited.
    virtual QJsonValue evaluate(const QString &expression) = 0;
    // A left click at a point of the page's viewport, as the mouse gives it.
    virtual bool clickAt(double x, double y) = 0;
    virtual bool pressEscape() = 0;

    QString text(const QString &expression) { return evaluate(expression).toString(); }
    // A click at the middle of the element `selector` finds.
    bool click(const QString &selector)
    {
        const QJsonObject box = evaluate(QStringLiteral(
            "(() => { const r = document.querySelector(%1).getBoundingClientRect();"
            " return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()")
                                             .arg(quoted(selector)))
                                    .toObject();
        if (box.isEmpty())
            return false;
        return clickAt(box.value(QStringLiteral("x")).toDouble(), box.value(QStringLiteral("y")).toDouble());
    }
    static QString quoted(const QString &text)
    {
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }
};

// The browser, started with a profile of its own and the unpacked extension.
class Browser {
public:
    virtual ~Browser()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    // An empty text, or why the browser cannot be driven.
    virtual QString start(const QString &extension) = 0;
    // Whether the extension's background runs.
    virtual bool extensionReady() = 0;
    // The origin the extension's pages and WebSockets have.
    virtual QString extensionOrigin() const = 0;
    // A page showing `url` in a window of its own; `handle` names it for close().
    virtual std::unique_ptr<Page> open(const QString &url, QString *handle = nullptr) = 0;
    virtual bool close(const QString &handle) = 0;

    QByteArray log() const
    {
        QFile f(m_profile.filePath(QStringLiteral("browser.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().right(4000) : QByteArray();
    }

protected:
    QString launch(const QString &program, const QStringList &arguments)
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setStandardOutputFile(m_profile.filePath(QStringLiteral("browser.log")));
        m_process.setStandardErrorFile(m_profile.filePath(QStringLiteral("browser.log")));
        m_process.start();
        if (!m_process.waitForStarted(kWaitMs))
            return program + QStringLiteral(" did not start: ") + m_process.errorString();
        return QString();
    }

    QTemporaryDir m_profile;
    QProcess m_process;
};

// One page of Chromium over its own DevTools connection.
class ChromiumPage : public Page {
public:
    bool open(const QString &url) { return m_devTools.open(url); }
    QJsonValue evaluate(const QString &expression) override
    {
        return m_devTools.call(QStringLiteral("Runtime.evaluate"),
                               {{QStringLiteral("expression"), expression},
                                {QStringLiteral("returnByValue"), true},
                                {QStringLiteral("awaitPromise"), true}})
            .value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }
    bool clickAt(double x, double y) override
    {
        for (const char *type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
            QJsonObject event{{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
            if (qstrcmp(type, "mouseMoved") != 0) {
                event.insert(QStringLiteral("button"), QStringLiteral("left"));
                event.insert(QStringLiteral("clickCount"), 1);
            }
            if (m_devTools.call(QStringLiteral("Input.dispatchMouseEvent"), event).contains(QStringLiteral("error")))
                return false;
        }
        return true;
    }
    bool pressEscape() override
    {
        return !m_devTools.call(QStringLiteral("Input.dispatchKeyEvent"), {{QStringLiteral("type"), QStringLiteral("keyDown")},
                                                                          {QStringLiteral("key"), QStringLiteral("Escape")},
                                                                          {QStringLiteral("windowsVirtualKeyCode"), 27}})
                    .contains(QStringLiteral("error"));
    }

private:
    Connection m_devTools;
};

// The extension's ID as Chromium derives it from the manifest's public key: the first 32 hex
// digits of its SHA-256, written with the letters a to p.
QString chromiumExtensionId(const QString &folder)
{
    QFile manifest(folder + QStringLiteral("/manifest.json"));
    if (!manifest.open(QIODevice::ReadOnly))
        return {};
    const QByteArray key = QByteArray::fromBase64(
        QJsonDocument::fromJson(manifest.readAll()).object().value(QStringLiteral("key")).toString().toLatin1());
    const QByteArray hex = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32);
    QString id;
    for (const char c : hex)
        id += QLatin1Char(char('a' + QByteArray(1, c).toInt(nullptr, 16)));
    return id;
}

// Chromium in the new headless mode, driven over the DevTools protocol.
class Chromium : public Browser {
public:
    QString start(const QString &extension) override
    {
        m_extensionId = chromiumExtensionId(extension);
        if (m_extensionId.size() != 32)
            return QStringLiteral("no extension ID from the manifest's key");
        const QString launched = launch(
            QStringLiteral("chromium"),
            {QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
             QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--no-first-run"),
             QStringLiteral("--no-default-browser-check"), QStringLiteral("--user-data-dir=") + m_profile.path(),
             QStringLiteral("--disable-features=DisableLoadExtensionCommandLineSwitch"),
             QStringLiteral("--load-extension=") + extension,
             QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--remote-allow-origins=*"),
             QStringLiteral("about:blank")});
        if (!launched.isEmpty())
            return launched;
        QFile active(m_profile.filePath(QStringLiteral("DevToolsActivePort")));
        if (!QTest::qWaitFor([&] { return active.exists() && active.size() > 0; }, kWaitMs))
            return QStringLiteral("chromium did not open its DevTools port");
        if (!active.open(QIODevice::ReadOnly))
            return QStringLiteral("DevToolsActivePort unreadable");
        m_port = active.readLine().trimmed().toUShort();
        const QByteArray path = active.readLine().trimmed();
        if (!m_port || path.isEmpty() || !m_browser.open(QStringLiteral("ws://127.0.0.1:%1%2").arg(m_port).arg(QString::fromLatin1(path))))
            return QStringLiteral("no DevTools connection");
        return QString();
    }
    bool extensionReady() override
    {
        // The extension's service worker among the browser's targets.
        const QJsonArray targets = m_browser.call(QStringLiteral("Target.getTargets")).value(QStringLiteral("targetInfos")).toArray();
        for (const QJsonValue &t : targets) {
            const QJsonObject o = t.toObject();
            if (o.value(QStringLiteral("type")).toString() == QLatin1String("service_worker")
                && o.value(QStringLiteral("url")).toString().startsWith(extensionOrigin()))
                return true;
        }
        return false;
    }
    QString extensionOrigin() const override { return QStringLiteral("chrome-extension://") + m_extensionId; }
    std::unique_ptr<Page> open(const QString &url, QString *handle) override
    {
        const QJsonObject created = m_browser.call(QStringLiteral("Target.createTarget"),
                                                   {{QStringLiteral("url"), url}, {QStringLiteral("newWindow"), true}});
        const QString id = created.value(QStringLiteral("targetId")).toString();
        if (id.isEmpty())
            return nullptr;
        if (handle)
            *handle = id;
        auto page = std::make_unique<ChromiumPage>();
        if (!page->open(QStringLiteral("ws://127.0.0.1:%1/devtools/page/%2").arg(m_port).arg(id)))
            return nullptr;
        return page;
    }
    bool close(const QString &handle) override
    {
        return !m_browser.call(QStringLiteral("Target.closeTarget"), {{QStringLiteral("targetId"), handle}})
                    .contains(QStringLiteral("error"));
    }

private:
    Connection m_browser;
    QString m_extensionId;
    quint16 m_port = 0;
};

// A value as WebDriver BiDi serializes it, as plain JSON.
QJsonValue fromRemoteValue(const QJsonObject &remote)
{
    const QString type = remote.value(QStringLiteral("type")).toString();
    const QJsonValue value = remote.value(QStringLiteral("value"));
    if (type == QLatin1String("array")) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(fromRemoteValue(v.toObject()));
        return out;
    }
    if (type == QLatin1String("object")) {
        QJsonObject out;
        for (const QJsonValue &pair : value.toArray()) {
            const QJsonArray kv = pair.toArray();
            const QJsonValue key = kv.at(0);
            out.insert(key.isString() ? key.toString() : fromRemoteValue(key.toObject()).toString(),
                       fromRemoteValue(kv.at(1).toObject()));
        }
        return out;
    }
    if (type == QLatin1String("string") || type == QLatin1String("number") || type == QLatin1String("boolean"))
        return value;
    return QJsonValue(QJsonValue::Undefined);
}

// One browsing context of Firefox, over the browser's WebDriver BiDi session.
class FirefoxPage : public Page {
public:
    FirefoxPage(Connection &bidi, QString context) : m_bidi(bidi), m_context(std::move(context)) {}
    QJsonValue evaluate(const QString &expression) override
    {
        const QJsonObject result = m_bidi.call(QStringLiteral("script.evaluate"),
                                               {{QStringLiteral("expression"), expression},
                                                {QStringLiteral("target"), QJsonObject{{QStringLiteral("context"), m_context}}},
                                                {QStringLiteral("awaitPromise"), true},
                                                {QStringLiteral("resultOwnership"), QStringLiteral("none")}});
        if (result.value(QStringLiteral("type")).toString() != QLatin1String("success"))
            return QJsonValue(QJsonValue::Undefined);
        return fromRemoteValue(result.value(QStringLiteral("result")).toObject());
    }
    bool clickAt(double x, double y) override
    {
        const QJsonArray steps{
            QJsonObject{{QStringLiteral("type"), QStringLiteral("pointerMove")}, {QStringLiteral("x"), qRound(x)}, {QStringLiteral("y"), qRound(y)}},
            QJsonObject{{QStringLiteral("type"), QStringLiteral("pointerDown")}, {QStringLiteral("button"), 0}},
            QJsonObject{{QStringLiteral("type"), QStringLiteral("pointerUp")}, {QStringLiteral("button"), 0}},
        };
        return perform(QJsonObject{{QStringLiteral("type"), QStringLiteral("pointer")}, {QStringLiteral("id"), QStringLiteral("mouse")},
                                   {QStringLiteral("parameters"), QJsonObject{{QStringLiteral("pointerType"), QStringLiteral("mouse")}}},
                                   {QStringLiteral("actions"), steps}});
    }
    bool pressEscape() override
    {
        const QString escape(QChar(0xE00C));
        const QJsonArray steps{QJsonObject{{QStringLiteral("type"), QStringLiteral("keyDown")}, {QStringLiteral("value"), escape}},
                               QJsonObject{{QStringLiteral("type"), QStringLiteral("keyUp")}, {QStringLiteral("value"), escape}}};
        return perform(QJsonObject{{QStringLiteral("type"), QStringLiteral("key")}, {QStringLiteral("id"), QStringLiteral("keyboard")},
                                   {QStringLiteral("actions"), steps}});
    }

private:
    bool perform(const QJsonObject &source)
    {
        return !m_bidi.call(QStringLiteral("input.performActions"),
                            {{QStringLiteral("context"), m_context}, {QStringLiteral("actions"), QJsonArray{source}}})
                    .contains(QStringLiteral("error"));
    }

    Connection &m_bidi;
    QString m_context;
};

// Firefox ESR headless, driven over WebDriver BiDi. The extension is installed as a temporary
// add-on; the profile fixes its UUID (so its origin is known) and lets its host permissions be
// granted at install, as the add-on manager does when the operator allows them.
class Firefox : public Browser {
public:
    static constexpr const char *kAddonId = "webfill@zvid.zelvan.cn";
    static constexpr const char *kUuid = "6c0f1a2e-9b4d-4f3a-8e51-2d7c9a0b4e16";

    QString start(const QString &extension) override
    {
        QFile prefs(m_profile.filePath(QStringLiteral("user.js")));
        if (!prefs.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the profile's user.js");
        prefs.write(QByteArrayLiteral("user_pref(\"extensions.webextensions.uuids\", \"{\\\"") + kAddonId
                    + QByteArrayLiteral("\\\":\\\"") + kUuid + QByteArrayLiteral("\\\"}\");\n")
                    + "user_pref(\"extensions.originControls.grantByDefault\", true);\n"
                      "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                      "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                      "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n");
        prefs.close();
        const QString launched = launch(QStringLiteral("firefox-esr"),
                                        {QStringLiteral("--headless"), QStringLiteral("--no-remote"),
                                         QStringLiteral("--profile"), m_profile.path(),
                                         QStringLiteral("--remote-debugging-port=0"),
                                         // lets the session open the extension's popup (a moz-extension: page) in a tab
                                         QStringLiteral("--remote-allow-system-access"), QStringLiteral("about:blank")});
        if (!launched.isEmpty())
            return launched;
        // Firefox writes the port it took into the profile.
        QFile server(m_profile.filePath(QStringLiteral("WebDriverBiDiServer.json")));
        int port = 0;
        if (!QTest::qWaitFor([&] {
                if (!server.open(QIODevice::ReadOnly))
                    return false;
                port = QJsonDocument::fromJson(server.readAll()).object().value(QStringLiteral("ws_port")).toInt();
                server.close();
                return port > 0;
            }, kWaitMs))
            return QStringLiteral("firefox did not open its WebDriver BiDi port");
        if (!m_bidi.open(QStringLiteral("ws://127.0.0.1:%1/session").arg(port)))
            return QStringLiteral("no WebDriver BiDi connection");
        const QJsonObject session = m_bidi.call(QStringLiteral("session.new"), {{QStringLiteral("capabilities"), QJsonObject{}}});
        if (session.contains(QStringLiteral("error")))
            return QStringLiteral("session.new: ") + QString::fromUtf8(QJsonDocument(session).toJson(QJsonDocument::Compact));
        const QJsonObject installed = m_bidi.call(
            QStringLiteral("webExtension.install"),
            {{QStringLiteral("extensionData"), QJsonObject{{QStringLiteral("type"), QStringLiteral("path")}, {QStringLiteral("path"), extension}}}});
        if (installed.value(QStringLiteral("extension")).toString() != QLatin1String(kAddonId))
            return QStringLiteral("webExtension.install: ") + QString::fromUtf8(QJsonDocument(installed).toJson(QJsonDocument::Compact));
        return QString();
    }
    // The install answers once the add-on has started, its background page with it.
    bool extensionReady() override { return true; }
    QString extensionOrigin() const override { return QStringLiteral("moz-extension://") + QLatin1String(kUuid); }
    std::unique_ptr<Page> open(const QString &url, QString *handle) override
    {
        const QString context = m_bidi.call(QStringLiteral("browsingContext.create"), {{QStringLiteral("type"), QStringLiteral("window")}})
                                    .value(QStringLiteral("context")).toString();
        if (context.isEmpty())
            return nullptr;
        const QJsonObject navigated = m_bidi.call(QStringLiteral("browsingContext.navigate"),
                                                  {{QStringLiteral("context"), context}, {QStringLiteral("url"), url},
                                                   {QStringLiteral("wait"), QStringLiteral("complete")}});
        if (navigated.contains(QStringLiteral("error"))) {
            qWarning("browsingContext.navigate: %s", QJsonDocument(navigated).toJson(QJsonDocument::Compact).constData());
            return nullptr;
        }
        if (handle)
            *handle = context;
        return std::make_unique<FirefoxPage>(m_bidi, context);
    }
    bool close(const QString &handle) override
    {
        return !m_bidi.call(QStringLiteral("browsingContext.close"), {{QStringLiteral("context"), handle}})
                    .contains(QStringLiteral("error"));
    }

private:
    Connection m_bidi;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

QDialog *pairingDialog()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("pairingDialog") && w->isVisible())
            return qobject_cast<QDialog *>(w);
    }
    return nullptr;
}

} // namespace

class TestBrowserEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        MsgBox::setHandler([](const QString &, const QString &, int) { return int(MsgBox::IdOk); });
    }
    void cleanup() { MsgBox::setHandler({}); }

    void pairCaptureAndFill_data()
    {
        QTest::addColumn<QString>("browserName");
        QTest::newRow("chromium") << QStringLiteral("chromium");
        QTest::newRow("firefox-esr") << QStringLiteral("firefox-esr");
    }
    void pairCaptureAndFill()
    {
        QFETCH(QString, browserName);
        SimHarness sim;
        QString err = sim.start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        sim.mapReader(1001);
        const QDir app(sim.appDir());
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, app.filePath(f)));

        // Cards of known holders, each with a sample card's portrait.
        QTemporaryDir samples;
        QCOMPARE(makeSampleCards(samples.path(), 1, &err), 1);
        QFile sample(QDir(samples.path()).filePath(QDir(samples.path()).entryList({QStringLiteral("*.id2")}).value(0)));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QByteArray portrait = sample.readAll().mid(256, 1024);
        QCOMPARE(portrait.size(), 1024);
        const auto writeCard = [&](const QString &file, const QString &name, const QString &first17) {
            const QString id = first17 + idNumberCheckCharacter(first17);
            sim.writeCard(file, residentCardText(name, id) + portrait);
            return id;
        };
        writeCard(QStringLiteral("unpaired.id2"), QStringLiteral("未配对"), QStringLiteral("11010119900101001"));
        writeCard(QStringLiteral("other.id2"), QStringLiteral("别的网站"), QStringLiteral("11010119900101002"));
        const QString id = writeCard(QStringLiteral("guest.id2"), QStringLiteral("浏览器测试"), QStringLiteral("11010119900101003"));

        const QString extension = QStringLiteral(ZVID_SOURCE_DIR "/browser");
        const quint16 port = freePort();
        {
            QFile ini(app.filePath(QStringLiteral("FillInfo.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[Program]\nAutoFill=1\n[WebBridge]\nEnabled=1\nPort=%1\nOrigins=\n").arg(port).toLatin1());
        }
        MainWindow station(sim.appDir());
        WebBridge &bridge = station.station().webBridge();
        QVERIFY2(bridge.isListening(), qPrintable(bridge.errorString()));

        Site site(QStringLiteral(ZVID_SOURCE_DIR "/tests/web/browser-site")), other(QStringLiteral(ZVID_SOURCE_DIR "/tests/web/browser-site"));
        QVERIFY(site.listen());
        QVERIFY(other.listen());

        std::unique_ptr<Browser> browserOwner;
        if (browserName == QLatin1String("firefox-esr"))
            browserOwner = std::make_unique<Firefox>();
        else
            browserOwner = std::make_unique<Chromium>();
        Browser &browser = *browserOwner;
        const QString started = browser.start(extension);
        QVERIFY2(started.isEmpty(), qPrintable(started + QLatin1Char('\n') + QString::fromUtf8(browser.log())));
        QVERIFY2(QTest::qWaitFor([&] { return browser.extensionReady(); }, kWaitMs), browser.log().constData());
        // The extension's API in its pages, under either browser's name.
        const QString api = QStringLiteral("(globalThis.browser || globalThis.chrome)");
        QString pageTarget;
        std::unique_ptr<Page> page = browser.open(site.origin() + QStringLiteral("/app/index.html"), &pageTarget);
        QVERIFY(page);
        QVERIFY(QTest::qWaitFor([&] { return page->text(QStringLiteral("document.readyState")) == QLatin1String("complete"); }, kWaitMs));
        std::unique_ptr<Page> popup = browser.open(browser.extensionOrigin() + QStringLiteral("/popup.html"));
        QVERIFY(popup);
        const auto popupState = [&] { return popup->text(QStringLiteral("document.getElementById('status').dataset.state")); };
        const auto backgroundState = [&] {
            return popup->evaluate(api + QStringLiteral(".runtime.sendMessage({ type: 'state' })")).toObject();
        };
        // The number of the last fill the extension finished (none: 0).
        const auto lastFillSeq = [&] {
            return backgroundState().value(QStringLiteral("lastFill")).toObject().value(QStringLiteral("seq")).toInt();
        };
        QVERIFY(QTest::qWaitFor([&] { return popup->text(QStringLiteral("document.body.dataset.ready")) == QLatin1String("true"); }, kWaitMs));
        // The station's port, set in the popup's settings.
        popup->evaluate(QStringLiteral("document.getElementById('port').value = '%1';"
                                       " document.getElementById('save-port').click()").arg(port));
        QVERIFY2(QTest::qWaitFor([&] { return popupState() == QLatin1String("unpaired"); }, kWaitMs),
                 QJsonDocument(backgroundState()).toJson() + browser.log());
        QVERIFY(QTest::qWaitFor([&] {
            return popup->text(QStringLiteral("document.getElementById('page').dataset.site")) == site.origin() + QStringLiteral("/app/");
        }, kWaitMs));

        // Capture: a target chosen in the popup, then a click on the page's box.
        const auto capture = [&](const QString &target, const QString &selector) {
            popup->evaluate(QStringLiteral("document.getElementById('target').value = %1;"
                                           " document.getElementById('capture').click()").arg(Page::quoted(target)));
            return page->click(selector);
        };
        const auto captured = [&] {
            QStringList keys;
            for (const QJsonValue &k : popup->evaluate(QStringLiteral(
                     "Array.from(document.querySelectorAll('#captured li')).map((li) => li.dataset.key)")).toArray())
                keys.append(k.toString());
            return keys;
        };
        const QList<std::pair<QString, QString>> targets{
            {QStringLiteral("name"), QStringLiteral("#guest-name")},
            {QStringLiteral("sex"), QStringLiteral("[name=gender]")},
            {QStringLiteral("nation"), QStringLiteral("#ethnic")},
            {QStringLiteral("birthDate"), QStringLiteral("#born")},
            {QStringLiteral("address"), QStringLiteral("#addr")},
            {QStringLiteral("idNumber"), QStringLiteral("#doc-number")},
            {QStringLiteral("validTo"), QStringLiteral("#to")},
            {QStringLiteral("validFrom"), QStringLiteral("#remark")},
            {QStringLiteral("photo"), QStringLiteral("#portrait")},
        };
        QStringList expectedKeys;
        for (const auto &pair : targets) {
            const QString target = pair.first, selector = pair.second;
            QVERIFY2(capture(target, selector), qPrintable(target));
            expectedKeys.append(target);
            QVERIFY2(QTest::qWaitFor([&] { return captured().contains(target); }, kWaitMs), qPrintable(target));
        }
        // A password box is not taken; capture goes on to the next click.
        QVERIFY(capture(QStringLiteral("issuer"), QStringLiteral("#secret")));
        QVERIFY(page->click(QStringLiteral("[name=authority]")));
        QVERIFY(QTest::qWaitFor([&] { return captured().contains(QStringLiteral("issuer")); }, kWaitMs));
        QCOMPARE(captured().size(), targets.size() + 1);
        // Esc ends capture mode: the next click is the page's own.
        popup->evaluate(QStringLiteral("document.getElementById('target').value = 'newAddress';"
                                       " document.getElementById('capture').click()"));
        QVERIFY(page->pressEscape());
        QVERIFY(page->click(QStringLiteral("#remark")));
        // The box of 有效期起 is hidden by the page before the read: it gets nothing.
        page->evaluate(QStringLiteral("document.getElementById('remark').style.display = 'none'"));
        QVERIFY(!captured().contains(QStringLiteral("newAddress")));

        // Not yet paired: a read reaches the station's pages, not the extension. The station's
        // answer to the popup's 填充 comes after the card would have.
        QVERIFY(sim.command(QStringLiteral("place unpaired.id2")).startsWith(QLatin1String("ok")));
        QVERIFY(QTest::qWaitFor([&] { return bridge.lastCard().has_value(); }, kWaitMs));
        const QJsonObject manual = popup->evaluate(api + QStringLiteral(".runtime.sendMessage({ type: 'fill' })")).toObject();
        QCOMPARE(manual.value(QStringLiteral("ok")).toBool(true), false);
        QCOMPARE(backgroundState().value(QStringLiteral("hasCard")).toBool(true), false);
        QCOMPARE(page->text(QStringLiteral("document.getElementById('guest-name').value")), QString());
        QVERIFY(sim.command(QStringLiteral("remove")).startsWith(QLatin1String("ok")));

        // Pairing as the operator does it: 配对 in the popup, the code read off the station.
        popup->evaluate(QStringLiteral("document.getElementById('pair').click()"));
        QVERIFY(QTest::qWaitFor([] { return pairingDialog() != nullptr; }, kWaitMs));
        const QString code = pairingDialog()->findChild<QLabel *>(QStringLiteral("pairingCodeLabel"))->text();
        QCOMPARE(code.size(), 6);
        QVERIFY(QTest::qWaitFor([&] { return popupState() == QLatin1String("pairing"); }, kWaitMs));
        popup->evaluate(QStringLiteral("document.getElementById('code').value = %1;"
                                       " document.getElementById('send-code').click()").arg(Page::quoted(code)));
        QVERIFY2(QTest::qWaitFor([&] { return popupState() == QLatin1String("paired"); }, kWaitMs), qPrintable(popupState()));
        QVERIFY(QTest::qWaitFor([] { return pairingDialog() == nullptr; }, kWaitMs));
        QCOMPARE(bridge.pairedBrowsers().origins(), QStringList{browser.extensionOrigin()});

        // A page of another site in front: the read is not filled there.
        QString otherTarget;
        std::unique_ptr<Page> otherPage = browser.open(other.origin() + QStringLiteral("/app/index.html"), &otherTarget);
        QVERIFY(otherPage);
        QVERIFY(QTest::qWaitFor([&] { return otherPage->text(QStringLiteral("document.readyState")) == QLatin1String("complete"); }, kWaitMs));
        int fills = lastFillSeq();
        QVERIFY(sim.command(QStringLiteral("place other.id2")).startsWith(QLatin1String("ok")));
        QVERIFY2(QTest::qWaitFor([&] { return lastFillSeq() > fills; }, kWaitMs),
                 browser.log().constData());
        const QJsonObject otherFill = backgroundState().value(QStringLiteral("lastFill")).toObject();
        QCOMPARE(otherFill.value(QStringLiteral("count")).toInt(), 0);
        for (const char *box : {"guest-name", "doc-number", "addr", "born"})
            QCOMPARE(otherPage->text(QStringLiteral("document.getElementById('%1').value").arg(QLatin1String(box))), QString());
        QCOMPARE(page->text(QStringLiteral("document.getElementById('guest-name').value")), QString());
        QVERIFY(browser.close(otherTarget));
        otherPage.reset();
        QVERIFY(sim.command(QStringLiteral("remove")).startsWith(QLatin1String("ok")));

        // The guest's card: filled into the page, which posts what it holds.
        fills = lastFillSeq();
        QVERIFY(sim.command(QStringLiteral("place guest.id2")).startsWith(QLatin1String("ok")));
        QVERIFY2(QTest::qWaitFor([&] { return lastFillSeq() > fills; }, kWaitMs),
                 browser.log().constData());
        const QJsonObject guestFill = backgroundState().value(QStringLiteral("lastFill")).toObject();
        QVERIFY2(guestFill.value(QStringLiteral("count")).toInt() == 9, QJsonDocument(guestFill).toJson().constData());
        page->evaluate(QStringLiteral("document.getElementById('send').click()"));
        QVERIFY(QTest::qWaitFor([&] { return site.posts.size() == 1; }, kWaitMs));
        const QJsonObject held = site.posts.first();
        QCOMPARE(held.value("name").toString(), QStringLiteral("浏览器测试"));
        QCOMPARE(held.value("gender").toString(), QStringLiteral("M"));
        QCOMPARE(held.value("ethnic").toString(), QStringLiteral("01"));
        QCOMPARE(held.value("born").toString(), QStringLiteral("1990-01-01"));
        QCOMPARE(held.value("addr").toString(), QStringLiteral("北京市东城区测试路1号"));
        QCOMPARE(held.value("docNumber").toString(), id);
        QCOMPARE(held.value("authority").toString(), QStringLiteral("北京市公安局东城分局"));
        QCOMPARE(held.value("to").toString(), QStringLiteral("2040-01-01"));
        QCOMPARE(held.value("from").toString(), QString());
        QCOMPARE(held.value("remark").toString(), QString());
        QCOMPARE(held.value("secret").toString(), QString());
        QCOMPARE(held.value("token").toString(), QString());
        QCOMPARE(held.value("photoName").toString(), QStringLiteral("photo.jpg"));
        QCOMPARE(held.value("photoType").toString(), QStringLiteral("image/jpeg"));
        // The photo is the JPEG the station stored with the read.
        QSqlQuery stored(station.database()->database());
        QVERIFY(stored.prepare(QStringLiteral("SELECT Photo FROM citizenPhoto WHERE IDCardNum = ?")));
        stored.addBindValue(id);
        QVERIFY(stored.exec() && stored.next());
        const QByteArray jpeg = stored.value(0).toByteArray();
        QVERIFY(jpeg.startsWith("\xFF\xD8\xFF"));
        QCOMPARE(QByteArray::fromBase64(held.value("photo").toString().toLatin1()), jpeg);

        // The key stays in the browser's storage, and a digest of it at the station.
        const QString key = popup->text(api + QStringLiteral(".storage.local.get('key').then((s) => s.key)"));
        QVERIFY(key.size() >= 40);
        QFile pairs(app.filePath(QString::fromLatin1(PairedBrowsers::kFileName)));
        QVERIFY(pairs.open(QIODevice::ReadOnly));
        QVERIFY(!pairs.readAll().contains(key.toLatin1()));

        // The key taken to another account's program is refused by the peer check, while
        // with this account's it opens.
        const QByteArray origin = browser.extensionOrigin().toLatin1();
        const QByteArray hello = QJsonDocument(QJsonObject{{"type", "hello"}, {"key", key}}).toJson(QJsonDocument::Compact);
        if (::geteuid() == 0) {
            const OtherAccountTalk stolen = talkAsNobody(port, origin, hello);
            QVERIFY(stolen.finished);
            QCOMPARE(stolen.exitCode, 0);
            QVERIFY2(stolen.received.isEmpty(), stolen.received.left(300).constData());
        }
        QWebSocket own(QString::fromLatin1(origin));
        QStringList answers;
        connect(&own, &QWebSocket::textMessageReceived, this, [&answers](const QString &m) { answers.append(m); });
        own.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        QVERIFY(QTest::qWaitFor([&] { return own.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
        own.sendTextMessage(QString::fromLatin1(hello));
        QVERIFY(QTest::qWaitFor([&] { return !answers.isEmpty(); }, kWaitMs));
        QCOMPARE(QJsonDocument::fromJson(answers.first().toUtf8()).object().value("paired"), QJsonValue(true));
    }
};

QTEST_MAIN(TestBrowserEndToEnd)
#include "tst_browser_e2e.moc"
