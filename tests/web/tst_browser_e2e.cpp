// The browser extension in real Chromium against the station (its main window, the real
// reader library and the reader simulator): pairing through the station's code, capture by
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

// One DevTools connection: the browser's, or one page's.
class DevTools {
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
        if (!QTest::qWaitFor([this, id] { return m_replies.contains(id); }, 20000))
            return {{QStringLiteral("error"), QStringLiteral("no answer")}};
        const QJsonObject reply = m_replies.take(id);
        if (reply.contains(QStringLiteral("error")))
            return reply;
        return reply.value(QStringLiteral("result")).toObject();
    }
    // The value of an expression in the page, promises awaited.
    QJsonValue evaluate(const QString &expression)
    {
        return call(QStringLiteral("Runtime.evaluate"),
                    {{QStringLiteral("expression"), expression},
                     {QStringLiteral("returnByValue"), true},
                     {QStringLiteral("awaitPromise"), true}})
            .value(QStringLiteral("result")).toObject().value(QStringLiteral("value"));
    }
    QString text(const QString &expression) { return evaluate(expression).toString(); }
    // A click at the middle of the element `selector` finds, as the mouse gives it.
    bool click(const QString &selector)
    {
        const QJsonObject box = evaluate(QStringLiteral(
            "(() => { const r = document.querySelector(%1).getBoundingClientRect();"
            " return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()")
                                             .arg(quoted(selector)))
                                    .toObject();
        if (box.isEmpty())
            return false;
        const double x = box.value(QStringLiteral("x")).toDouble();
        const double y = box.value(QStringLiteral("y")).toDouble();
        for (const char *type : {"mouseMoved", "mousePressed", "mouseReleased"}) {
            QJsonObject event{{QStringLiteral("type"), QLatin1String(type)}, {QStringLiteral("x"), x}, {QStringLiteral("y"), y}};
            if (qstrcmp(type, "mouseMoved") != 0) {
                event.insert(QStringLiteral("button"), QStringLiteral("left"));
                event.insert(QStringLiteral("clickCount"), 1);
            }
            if (call(QStringLiteral("Input.dispatchMouseEvent"), event).contains(QStringLiteral("error")))
                return false;
        }
        return true;
    }
    static QString quoted(const QString &text)
    {
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    }

private:
    QWebSocket m_socket;
    QHash<int, QJsonObject> m_replies;
    int m_lastId = 0;
};

// Chromium with the unpacked extension, in the new headless mode, with a profile of its own.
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
    QString start(const QString &extension)
    {
        m_process.setProgram(QStringLiteral("chromium"));
        m_process.setArguments({QStringLiteral("--headless=new"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                                QStringLiteral("--disable-dev-shm-usage"), QStringLiteral("--no-first-run"),
                                QStringLiteral("--no-default-browser-check"), QStringLiteral("--user-data-dir=") + m_profile.path(),
                                QStringLiteral("--disable-features=DisableLoadExtensionCommandLineSwitch"),
                                QStringLiteral("--load-extension=") + extension,
                                QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--remote-allow-origins=*"),
                                QStringLiteral("about:blank")});
        m_process.setStandardOutputFile(m_profile.filePath(QStringLiteral("browser.log")));
        m_process.setStandardErrorFile(m_profile.filePath(QStringLiteral("browser.log")));
        m_process.start();
        if (!m_process.waitForStarted(kWaitMs))
            return QStringLiteral("chromium did not start: ") + m_process.errorString();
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
    // A page showing `url` in a window of its own.
    std::unique_ptr<DevTools> open(const QString &url, QString *targetId = nullptr)
    {
        const QJsonObject created = m_browser.call(QStringLiteral("Target.createTarget"),
                                                   {{QStringLiteral("url"), url}, {QStringLiteral("newWindow"), true}});
        const QString id = created.value(QStringLiteral("targetId")).toString();
        if (id.isEmpty())
            return nullptr;
        if (targetId)
            *targetId = id;
        auto page = std::make_unique<DevTools>();
        if (!page->open(QStringLiteral("ws://127.0.0.1:%1/devtools/page/%2").arg(m_port).arg(id)))
            return nullptr;
        return page;
    }
    bool close(const QString &targetId)
    {
        return !m_browser.call(QStringLiteral("Target.closeTarget"), {{QStringLiteral("targetId"), targetId}})
                    .contains(QStringLiteral("error"));
    }
    // Whether the extension's service worker runs.
    bool workerRunning(const QString &extensionId)
    {
        const QJsonArray targets = m_browser.call(QStringLiteral("Target.getTargets")).value(QStringLiteral("targetInfos")).toArray();
        for (const QJsonValue &t : targets) {
            const QJsonObject o = t.toObject();
            if (o.value(QStringLiteral("type")).toString() == QLatin1String("service_worker")
                && o.value(QStringLiteral("url")).toString().startsWith(QStringLiteral("chrome-extension://") + extensionId))
                return true;
        }
        return false;
    }
    QByteArray log() const
    {
        QFile f(m_profile.filePath(QStringLiteral("browser.log")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().right(4000) : QByteArray();
    }

private:
    QTemporaryDir m_profile;
    QProcess m_process;
    DevTools m_browser;
    quint16 m_port = 0;
};

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The extension's ID as Chromium derives it from the manifest's public key: the first 32 hex
// digits of its SHA-256, written with the letters a to p.
QString extensionId(const QString &folder)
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

    void pairCaptureAndFill()
    {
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
        const QString extId = extensionId(extension);
        QCOMPARE(extId.size(), 32);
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

        Browser browser;
        const QString started = browser.start(extension);
        QVERIFY2(started.isEmpty(), qPrintable(started + QLatin1Char('\n') + QString::fromUtf8(browser.log())));
        QVERIFY2(QTest::qWaitFor([&] { return browser.workerRunning(extId); }, kWaitMs), browser.log().constData());
        QString pageTarget;
        std::unique_ptr<DevTools> page = browser.open(site.origin() + QStringLiteral("/app/index.html"), &pageTarget);
        QVERIFY(page);
        QVERIFY(QTest::qWaitFor([&] { return page->text(QStringLiteral("document.readyState")) == QLatin1String("complete"); }, kWaitMs));
        std::unique_ptr<DevTools> popup = browser.open(QStringLiteral("chrome-extension://%1/popup.html").arg(extId));
        QVERIFY(popup);
        const auto popupState = [&] { return popup->text(QStringLiteral("document.getElementById('status').dataset.state")); };
        const auto backgroundState = [&] {
            return popup->evaluate(QStringLiteral("chrome.runtime.sendMessage({ type: 'state' })")).toObject();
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
                 QJsonDocument(backgroundState()).toJson().constData());
        QVERIFY(QTest::qWaitFor([&] {
            return popup->text(QStringLiteral("document.getElementById('page').dataset.site")) == site.origin() + QStringLiteral("/app/");
        }, kWaitMs));

        // Capture: a target chosen in the popup, then a click on the page's box.
        const auto capture = [&](const QString &target, const QString &selector) {
            popup->evaluate(QStringLiteral("document.getElementById('target').value = %1;"
                                           " document.getElementById('capture').click()").arg(DevTools::quoted(target)));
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
        for (const auto &[target, selector] : targets) {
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
        page->call(QStringLiteral("Input.dispatchKeyEvent"), {{QStringLiteral("type"), QStringLiteral("keyDown")},
                                                              {QStringLiteral("key"), QStringLiteral("Escape")},
                                                              {QStringLiteral("windowsVirtualKeyCode"), 27}});
        QVERIFY(page->click(QStringLiteral("#remark")));
        // The box of 有效期起 is hidden by the page before the read: it gets nothing.
        page->evaluate(QStringLiteral("document.getElementById('remark').style.display = 'none'"));
        QVERIFY(!captured().contains(QStringLiteral("newAddress")));

        // Not yet paired: a read reaches the station's pages, not the extension. The station's
        // answer to the popup's 填充 comes after the card would have.
        QVERIFY(sim.command(QStringLiteral("place unpaired.id2")).startsWith(QLatin1String("ok")));
        QVERIFY(QTest::qWaitFor([&] { return bridge.lastCard().has_value(); }, kWaitMs));
        const QJsonObject manual = popup->evaluate(QStringLiteral("chrome.runtime.sendMessage({ type: 'fill' })")).toObject();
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
                                       " document.getElementById('send-code').click()").arg(DevTools::quoted(code)));
        QVERIFY2(QTest::qWaitFor([&] { return popupState() == QLatin1String("paired"); }, kWaitMs), qPrintable(popupState()));
        QVERIFY(QTest::qWaitFor([] { return pairingDialog() == nullptr; }, kWaitMs));
        QCOMPARE(bridge.pairedBrowsers().origins(), QStringList{QStringLiteral("chrome-extension://") + extId});

        // A page of another site in front: the read is not filled there.
        QString otherTarget;
        std::unique_ptr<DevTools> otherPage = browser.open(other.origin() + QStringLiteral("/app/index.html"), &otherTarget);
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
        const QString key = popup->text(QStringLiteral("chrome.storage.local.get('key').then((s) => s.key)"));
        QVERIFY(key.size() >= 40);
        QFile pairs(app.filePath(QString::fromLatin1(PairedBrowsers::kFileName)));
        QVERIFY(pairs.open(QIODevice::ReadOnly));
        QVERIFY(!pairs.readAll().contains(key.toLatin1()));

        // The key taken to another account's program is refused by the peer check, while
        // with this account's it opens.
        const QByteArray origin = "chrome-extension://" + extId.toLatin1();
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
