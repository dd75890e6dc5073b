// The reader connection with the real library and the simulator on a pseudo terminal.

#include "ReaderConnection.h"
#include "SdtApi.h"
#include "SimHarness.h"

#include <QtTest>

#include <memory>

namespace {

// Forwards to the real library and notes each call with its code.
class Recorder final : public ReaderLibrary {
public:
    // Holds the library by reference only, so the wrapped library must outlive the recorder; the
    // fixture's cleanup resets them in that order.
    explicit Recorder(ReaderLibrary &lib) : m_lib(lib) {}
    // One entry per library call, in call order, as "label port=code"; the tests compare it whole,
    // so a new or reordered call changes every expected list.
    QStringList log;

    QString errorString() const override { return m_lib.errorString(); }
    int OpenPort(int p) override { return note(QStringLiteral("open %1").arg(p), m_lib.OpenPort(p)); }
    int ClosePort(int p) override { return note(QStringLiteral("close %1").arg(p), m_lib.ClosePort(p)); }
    int GetSAMStatus(int p, int f) override { return note(QStringLiteral("sam %1").arg(p), m_lib.GetSAMStatus(p, f)); }
    int ResetSAM(int p, int f) override { return note(QStringLiteral("reset %1").arg(p), m_lib.ResetSAM(p, f)); }
    int StartFindIDCard(int p, unsigned char *b, int f) override
    {
        return note(QStringLiteral("find %1").arg(p), m_lib.StartFindIDCard(p, b, f));
    }
    int SelectIDCard(int p, unsigned char *b, int f) override
    {
        return note(QStringLiteral("select %1").arg(p), m_lib.SelectIDCard(p, b, f));
    }
    int ReadBaseMsg(int p, unsigned char *t, unsigned *tl, unsigned char *ph, unsigned *pl, int f) override
    {
        return note(QStringLiteral("base %1").arg(p), m_lib.ReadBaseMsg(p, t, tl, ph, pl, f));
    }
    int ReadNewAppMsg(int p, unsigned char *b, unsigned *l, int f) override
    {
        // Logged under the label "newaddr" for the new-address read.
        return note(QStringLiteral("newaddr %1").arg(p), m_lib.ReadNewAppMsg(p, b, l, f));
    }
    int ReadMngInfo(int p, unsigned char *b, int f) override
    {
        return note(QStringLiteral("mng %1").arg(p), m_lib.ReadMngInfo(p, b, f));
    }
    int GetCOMBaud(int p, unsigned *b) override { return note(QStringLiteral("getbaud %1").arg(p), m_lib.GetCOMBaud(p, b)); }
    int SetCOMBaud(int p, unsigned c, unsigned n) override
    {
        return note(QStringLiteral("setbaud %1").arg(p), m_lib.SetCOMBaud(p, c, n));
    }

private:
    // Appends the entry and hands the code back unchanged, so recording never alters what the
    // connection sees.
    int note(const QString &what, int code)
    {
        log << QStringLiteral("%1=%2").arg(what).arg(code);
        return code;
    }
    ReaderLibrary &m_lib;
};

// Expected log for ports from..to inclusive that each refuse to open with code 1;
// failedOpens(1001, 1002) gives "open 1001=1" and "open 1002=1".
QStringList failedOpens(int from, int to)
{
    QStringList out;
    for (int p = from; p <= to; ++p)
        out << QStringLiteral("open %1=1").arg(p);
    return out;
}

// Expected log of a port the search accepts: an open and two security-module status calls, each
// answering 144.
QStringList accepted(int port)
{
    return {QStringLiteral("open %1=144").arg(port), QStringLiteral("sam %1=144").arg(port),
            QStringLiteral("sam %1=144").arg(port)};
}

// Copies n raw bytes so buffer regions can be compared with QCOMPARE.
QByteArray bytes(const unsigned char *p, int n) { return QByteArray(reinterpret_cast<const char *>(p), n); }

// sdtapi.ports in `dir`: the ports named to their devices, every other one to a missing device.
void writePorts(const QString &dir, const QMap<int, QString> &devices)
{
    // The port map is written into the directory the library is then loaded from, so a library
    // built on that directory finds its ports there.
    QFile f(QDir(dir).filePath(QStringLiteral("sdtapi.ports")));
    // In a void helper QVERIFY only returns from the helper; the calling test still carries the
    // failure.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QList<int> ports;
    // Port order of the map: USB ports 1001 to 1016 first, then serial 1 to 16 and 21 to 24, with
    // 17 to 20 left out.
    for (int p = 1001; p <= 1016; ++p)
        ports << p;
    for (int p = 1; p <= 24; ++p)
        if (p <= 16 || p >= 21)
            ports << p;
    for (int p : ports)
        f.write(QStringLiteral("%1=%2\n").arg(p).arg(devices.value(p, QDir(dir).filePath(QStringLiteral("absent%1").arg(p)))).toUtf8());
}

} // namespace

// Each test builds the simulator, library, recorder and connection anew through start(), and
// cleanup() tears them down before the next test.
class TestReaderConnectionSim : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHarness> m_sim;
    std::unique_ptr<SdtApi> m_api;
    std::unique_ptr<Recorder> m_rec;
    // The connection gets only the recorder's raw pointer, so it must be destroyed before m_rec.
    std::unique_ptr<ReaderConnection> m_conn;

    // Starts the simulator, maps the reader onto readerPorts, loads the library from the
    // simulator's app directory and routes every connection call through the recorder; false if
    // the simulator fails to start or the library does not load.
    bool start(const QList<int> &readerPorts, const QStringList &simArgs = {})
    {
        m_sim = std::make_unique<SimHarness>();
        const QString error = m_sim->start(simArgs);
        if (!error.isEmpty()) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        m_sim->mapReader(readerPorts);
        m_api = std::make_unique<SdtApi>(m_sim->appDir());
        m_rec = std::make_unique<Recorder>(*m_api);
        m_conn = std::make_unique<ReaderConnection>(m_rec.get());
        return m_api->isLoaded();
    }

private slots:
    void cleanup()
    {
        // Reverse of the build order: connection, then the recorder it points to, then the library
        // it wraps, then the simulator whose directory the library came from.
        m_conn.reset();
        m_rec.reset();
        m_api.reset();
        m_sim.reset();
    }

    // startup chooses the startup search or the button's toggle; port is the ReaderPort left
    // afterwards and calls the exact recorded log.
    void search_data()
    {
        QTest::addColumn<QList<int>>("readerPorts");
        QTest::addColumn<bool>("startup");
        QTest::addColumn<int>("port");
        QTest::addColumn<QStringList>("calls");
        // The startup search stops at the first accepted port: 1001 and 1002 fail, 1003 is
        // accepted.
        QTest::newRow("USB 1003") << QList<int>{1003} << true << 1003 << (failedOpens(1001, 1002) + accepted(1003));
        QTest::newRow("serial 5 after the sixteen USB ports")
            << QList<int>{5} << true << 5 << (failedOpens(1001, 1016) + failedOpens(1, 4) + accepted(5));
        // With no reader the button search tries all 36 ports (16 USB, 16 serial, 21 to 24) and
        // ReaderPort is left at the last one tried, 24.
        QTest::newRow("none from the button ends on 24")
            << QList<int>{} << false << 24 << (failedOpens(1001, 1016) + failedOpens(1, 16) + failedOpens(21, 24));
        QTest::newRow("23 from the button") << QList<int>{23} << false << 23
                                            << (failedOpens(1001, 1016) + failedOpens(1, 16) + failedOpens(21, 22) + accepted(23));
    }
    void search()
    {
        QFETCH(QList<int>, readerPorts);
        QFETCH(bool, startup);
        QFETCH(int, port);
        QFETCH(QStringList, calls);
        QVERIFY(start(readerPorts));
        // Connection, timer start and ReaderPort are checked the same way whichever search ran.
        const ReaderButtonResult r = startup ? m_conn->startupSearch() : m_conn->toggle();
        QCOMPARE(m_rec->log, calls);
        QCOMPARE(m_conn->state().ReaderPort, port);
        QCOMPARE(m_conn->isConnected(), !readerPorts.isEmpty());
        QCOMPARE(r.startTimer, !readerPorts.isEmpty());
        // Only a failed search carries a message box, captioned as a communication error.
        if (readerPorts.isEmpty()) {
            QVERIFY(r.message);
            QCOMPARE(r.message->caption, QStringLiteral("通讯出错"));
        }
    }

    void readThroughCommands()
    {
        QVERIFY(start({1001}));
        QVERIFY(m_conn->startupSearch().startTimer);
        // The card image places the text part before the photo part; the checks below split it at
        // byte 256.
        const QByteArray card = SimHarness::makeCard(42);
        m_sim->writeCard(QStringLiteral("c.id2"), card);
        QCOMPARE(m_sim->command(QStringLiteral("place c.id2 演示省演示市新地址1号")), QStringLiteral("ok c.id2"));

        unsigned char buf[ReaderConnection::kCommandBufferSize] = {};
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::FindCard, buf), 1);
        // After a find, the first four bytes of ManageBuffer are kept to match what the
        // management-info read returns at buf+10.
        const QByteArray iin = bytes(m_conn->state().ManageBuffer.data(), 4);
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::SelectCard, buf), 1);
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::ReadManageInfo, buf), 1);
        QCOMPARE(bytes(buf + 10, 4), iin);
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::ReadBaseMessage, buf), 1);
        // The base message puts a four-byte header at buf+10, the first 256 card bytes at buf+14
        // and the following 1024 in BasePhotoBuffer.
        QCOMPARE(bytes(buf + 10, 4), QByteArray::fromHex("01000400"));
        QCOMPARE(bytes(buf + 14, 256), card.left(256));
        QCOMPARE(bytes(m_conn->state().BasePhotoBuffer.data(), 1024), card.mid(256));
        QCOMPARE(m_conn->state().LastReaderResult, 144);

        std::fill(std::begin(buf), std::end(buf), 0);
        // The 70 matches the 35 UTF-16 units read back from buf for the placed address.
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::ReadNewAddress, buf), 70);
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(buf), 35).trimmed(),
                 QStringLiteral("演示省演示市新地址1号"));

        // The card was read: it is not found again until placed again.
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::FindCard, buf), 0);
        // A find with no card returns 0 and leaves 0x80 as the last result, as lostReader and
        // baudRate also check.
        QCOMPARE(m_conn->state().LastReaderResult, 0x80);
        QCOMPARE(m_sim->command(QStringLiteral("place c.id2")), QStringLiteral("ok c.id2"));
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::FindCard, buf), 1);
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::SelectCard, buf), 1);
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::ReadNewAddress, buf), 1); // none this time
    }

    void readFaults_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QList<int>>("results"); // find, select, base message
        QTest::newRow("select fails") << "fail select" << QList<int>{1, 0, 0};
        QTest::newRow("read fails") << "fail read" << QList<int>{1, 1, 0};
        // Garbled simulator answers make the find return -10 and the later commands 0.
        QTest::newRow("broken answers") << "garbage" << QList<int>{-10, 0, 0};
    }
    void readFaults()
    {
        QFETCH(QString, fault);
        QFETCH(QList<int>, results);
        QVERIFY(start({1001}));
        QVERIFY(m_conn->startupSearch().startTimer);
        // The wait is replaced by one that returns at once.
        m_conn->setWait([](int) {});
        m_sim->writeCard(QStringLiteral("c.id2"), SimHarness::makeCard(1));
        QCOMPARE(m_sim->command(QStringLiteral("place c.id2")), QStringLiteral("ok c.id2"));
        QCOMPARE(m_sim->command(fault), QStringLiteral("ok"));
        unsigned char buf[ReaderConnection::kCommandBufferSize] = {};
        QList<int> got;
        // Raw command numbers 0, 1, 2 stand for find, select and base message, matching the
        // results column.
        got << m_conn->ReaderCommand(0, buf) << m_conn->ReaderCommand(1, buf) << m_conn->ReaderCommand(2, buf);
        QCOMPARE(got, results);
    }

    void lostReader()
    {
        QVERIFY(start({1001}));
        QVERIFY(m_conn->startupSearch().startTimer);
        unsigned char buf[ReaderConnection::kCommandBufferSize] = {};
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::FindCard, buf), 0);

        QCOMPARE(m_sim->command(QStringLiteral("unplug")), QStringLiteral("ok"));
        // Cleared so the log holds only the calls made after the unplug.
        m_rec->log.clear();
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::FindCard, buf), -10);
        // After the unplug a failed find (code 2) is followed by a status call and a reset, both
        // also failing with 2, and the command reports -10.
        QCOMPARE(m_rec->log, (QStringList{"find 1001=2", "sam 1001=2", "reset 1001=2"}));
        // closeAfterLoss succeeds and leaves the connection disconnected.
        QVERIFY(m_conn->closeAfterLoss());
        QVERIFY(!m_conn->isConnected());

        // Restarting with the reader still away fails; once it is back, it succeeds.
        ReaderButtonResult r = m_conn->toggle();
        QVERIFY(!m_conn->isConnected());
        QVERIFY(r.message);
        // The first toggle ran with the reader unplugged and failed with a message; after
        // replugging, the same toggle connects on 1001.
        QCOMPARE(m_sim->command(QStringLiteral("replug")), QStringLiteral("ok"));
        r = m_conn->toggle();
        QVERIFY(m_conn->isConnected());
        QCOMPARE(r.caption, ReaderButtonResult::Caption::Stop);
        QCOMPARE(m_conn->state().ReaderPort, 1001);
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::FindCard, buf), 0);
        QCOMPARE(m_conn->state().LastReaderResult, 0x80);
    }

    void securityModule_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("accepted");
        // "fail sam" makes both status calls answer 96; "fail sam 1" only the first.
        QTest::newRow("fails both status calls") << "fail sam" << false;
        QTest::newRow("fails the first only") << "fail sam 1" << true;
    }
    void securityModule()
    {
        QFETCH(QString, fault);
        QFETCH(bool, accepted);
        QVERIFY(start({1001}));
        QCOMPARE(m_sim->command(fault), QStringLiteral("ok"));
        const ReaderButtonResult r = m_conn->startupSearch();
        QCOMPARE(m_conn->isConnected(), accepted);
        QCOMPARE(r.message.has_value(), !accepted);
        // A port is accepted only when its second status call answers 144, whatever the first
        // gave.
        QCOMPARE(m_rec->log.mid(0, 3),
                 (QStringList{"open 1001=144", "sam 1001=96", accepted ? "sam 1001=144" : "sam 1001=96"}));
        // A rejected port is closed right after its second status call.
        if (!accepted)
            QCOMPARE(m_rec->log.at(3), QStringLiteral("close 1001=144"));
    }

    // With the real library the ports are probed side by side: sixteen serial ports that
    // stay silent cost about the time of one (in turn they would take about 3 s), and the
    // reader behind them is found.
    void silentPortsAreProbedSideBySide()
    {
        SimHarness silent, reader;
        QVERIFY(silent.start().isEmpty());
        QVERIFY(reader.start().isEmpty());
        QCOMPARE(silent.command(QStringLiteral("timeout")), QStringLiteral("ok"));
        QMap<int, QString> devices;
        // All sixteen serial ports lead to the one silent simulator, which the timeout command
        // made stop answering.
        for (int p = 1; p <= 16; ++p)
            devices[p] = silent.link();
        devices[23] = reader.link();
        // The map goes into the reader simulator's directory, which the library below is loaded
        // from.
        writePorts(reader.appDir(), devices);
        SdtApi api(reader.appDir());
        // The side-by-side behaviour belongs to the library, so the test first confirms it is in
        // effect.
        QVERIFY(api.portsSideBySide());
        ReaderConnection conn(&api);

        const ReaderButtonResult r = conn.toggle(); // the button's search, 21-24 included
        QVERIFY(conn.isConnected());
        QCOMPARE(conn.state().ReaderPort, 23);
        QCOMPARE(r.caption, ReaderButtonResult::Caption::Stop);
        QCOMPARE(conn.state().LastReaderResult, 144);
        // The silent ports were closed again.
        for (int p = 1; p <= 16; ++p)
            QCOMPARE(api.GetSAMStatus(p, 1), 1);
    }

    // Of two readers probed side by side, the first port in the order wins; the other is
    // closed again.
    void firstPortInOrderWins_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("USB before serial") << 1003 << 5;
        QTest::newRow("lower serial port first") << 2 << 9;
    }
    void firstPortInOrderWins()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        SimHarness a, b;
        QVERIFY(a.start().isEmpty());
        QVERIFY(b.start().isEmpty());
        // Both simulators are mapped into a's directory; writePorts orders USB before serial and
        // serial ports ascending, which decides which is first.
        writePorts(a.appDir(), {{first, a.link()}, {second, b.link()}});
        SdtApi api(a.appDir());
        ReaderConnection conn(&api);
        QVERIFY(conn.startupSearch().startTimer);
        QCOMPARE(conn.state().ReaderPort, first);
        QCOMPARE(api.GetSAMStatus(first, 1), 144);
        // Code 1 is what a port that is not open answers, as startStop also shows.
        QCOMPARE(api.GetSAMStatus(second, 1), 1); // not open
    }

    void startStop()
    {
        QVERIFY(start({1002}));
        ReaderButtonResult r = m_conn->toggle();
        QVERIFY(m_conn->isConnected());
        QCOMPARE(r.status, ReaderButtonResult::Status::Connected);
        r = m_conn->toggle();
        QVERIFY(!m_conn->isConnected());
        QCOMPARE(r.caption, ReaderButtonResult::Caption::Start);
        // Stopping stops the timer and does not restart it.
        QVERIFY(r.stopTimer);
        QVERIFY(!r.startTimer);
        QCOMPARE(m_rec->log.last(), QStringLiteral("close 1002=144"));
        // The port is closed: the library refuses commands on it.
        unsigned char buf[ReaderConnection::kCommandBufferSize] = {};
        m_conn->ReaderCommand(ReaderConnection::SelectCard, buf);
        // Even with its return ignored, the refusal from the closed port is recorded as the last
        // result, 1.
        QCOMPARE(m_conn->state().LastReaderResult, 1);
    }

    void baudRate()
    {
        // Serial port 3, since the baud-rate calls are checked on a serial port.
        QVERIFY(start({3}));
        QVERIFY(m_conn->startupSearch().startTimer);
        unsigned baud = 0;
        QCOMPARE(m_conn->GetCOMBaud(&baud), 144);
        QCOMPARE(baud, 115200u);
        QCOMPARE(m_conn->SetCOMBaud(baud, 19200), 144);
        // A rate of 12345 is refused with 33, which is also stored as the last result; the
        // simulator's status still shows 19200 afterwards.
        QCOMPARE(m_conn->SetCOMBaud(19200, 12345), 33);
        QCOMPARE(m_conn->state().LastReaderResult, 33);
        QVERIFY(m_sim->command(QStringLiteral("status")).contains(QLatin1String("rate=19200")));
        unsigned char buf[ReaderConnection::kCommandBufferSize] = {};
        QCOMPARE(m_conn->ReaderCommand(ReaderConnection::FindCard, buf), 0);
        // A find after the change still gets the no-card code, so the link works at the new rate.
        QCOMPARE(m_conn->state().LastReaderResult, 0x80); // still talking, at the new rate
    }
};

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestReaderConnectionSim)
#include "tst_readerconnection_sim.moc"
