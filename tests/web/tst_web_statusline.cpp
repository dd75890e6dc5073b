// The main window's status line tells of a refused web page once, and of a web service that
// cannot have its port.
#include "MainWindow.h"
#include "MessageBox.h"
#include "ReaderLibrary.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

namespace {

// No reader on any port.
class NoReader final : public ReaderLibrary {
public:
    int OpenPort(int) override { return 1; }
    int ClosePort(int) override { return 1; }
    int GetSAMStatus(int, int) override { return 1; }
    int ResetSAM(int, int) override { return 1; }
    int StartFindIDCard(int, unsigned char *, int) override { return 1; }
    int SelectIDCard(int, unsigned char *, int) override { return 1; }
    int ReadBaseMsg(int, unsigned char *, unsigned int *, unsigned char *, unsigned int *, int) override { return 1; }
    int ReadNewAppMsg(int, unsigned char *, unsigned int *, int) override { return 1; }
    int ReadMngInfo(int, unsigned char *, int) override { return 1; }
    int GetCOMBaud(int, unsigned int *) override { return 1; }
    int SetCOMBaud(int, unsigned int, unsigned int) override { return 1; }
};

void writeSettings(const QString &dir, quint16 port)
{
    QFile ini(QDir(dir).filePath(QStringLiteral("FillInfo.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[WebBridge]\nEnabled=1\nPort=%1\nOrigins=http://127.0.0.1:8000\n").arg(port).toLatin1());
}

} // namespace

class TestWebStatusLine : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        MsgBox::setHandler([](const QString &, const QString &, int) { return int(MsgBox::IdOk); });
    }
    void cleanup() { MsgBox::setHandler({}); }

    void refusedPageToldOnce()
    {
        QTemporaryDir dir;
        quint16 port = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        writeSettings(dir.path(), port);
        MainWindow window(dir.path(), std::make_unique<NoReader>());
        QSignalSpy statuses(&window, &MainWindow::statusChanged);
        const QString told = QStringLiteral("已拒绝网页 http://evil.example 的连接：它不在允许的网页来源中");
        for (int i = 0; i < 3; ++i) {
            QWebSocket page(QStringLiteral("http://evil.example"));
            page.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
            QTRY_VERIFY(statuses.count() >= 1);
            QTRY_COMPARE(page.state(), QAbstractSocket::UnconnectedState);
        }
        int count = 0;
        for (const QList<QVariant> &s : std::as_const(statuses))
            count += s.value(0).toString() == told;
        QCOMPARE(count, 1);
    }

    void portInUseTold()
    {
        QTemporaryDir dir;
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost, 0));
        writeSettings(dir.path(), taken.serverPort());
        MainWindow window(dir.path(), std::make_unique<NoReader>());
        QTRY_VERIFY(window.findChild<QLabel *>(QStringLiteral("statusLine"))->text().startsWith(QStringLiteral("网页服务未能启动：")));
    }
};

QTEST_MAIN(TestWebStatusLine)
#include "tst_web_statusline.moc"
