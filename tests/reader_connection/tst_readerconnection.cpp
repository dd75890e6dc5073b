// Reader connection logic against a scripted library.

#include "FakeLibrary.h"
#include "ReaderConnection.h"
#include "SdtApi.h"

#include <QtTest>

namespace {

// "open A; open A+1; ..." for ports that do not open.
QStringList opens(int from, int to)
{
    QStringList out;
    // Inclusive range; the list is empty when from is greater than to.
    for (int p = from; p <= to; ++p)
        out << QStringLiteral("open %1").arg(p);
    return out;
}

// Calls expected for a port that opens: the open followed by samCalls status queries. A port that
// then fails adds its close separately.
QStringList probe(int port, int samCalls = 2)
{
    QStringList out{QStringLiteral("open %1").arg(port)};
    for (int i = 0; i < samCalls; ++i)
        out << QStringLiteral("sam %1").arg(port);
    return out;
}

// Expected failure texts for the button and for the startup search; they differ only in the last
// sentence.
const QString kStartFail = QStringLiteral("ZelvanQZ417--第二代居民身份证验证终端连接失败！\n请检查原因后重试！");
const QString kStartupFail = QStringLiteral("ZelvanQZ417--第二代居民身份证验证终端连接失败！\n请检查原因后手动连接！");

} // namespace

using Caption = ReaderButtonResult::Caption;
using Status = ReaderButtonResult::Status;

class TestReaderConnection : public QObject {
    Q_OBJECT

private slots:
    void findReader_data()
    {
        QTest::addColumn<QString>("ports");
        QTest::addColumn<bool>("extraRange");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("readerPort");
        QTest::addColumn<QStringList>("calls");

        // Ports are tried USB 1001–1016 first, then serial 1–16, then 21–24 only when extraRange
        // is set. A port that opens is kept if either of its two status calls gives 144, and is
        // otherwise closed before the search moves on. Here 1001 gets 60 twice and is closed, 1002
        // does not open, and 1003 passes.
        QTest::newRow("USB 1003, 1001 opens without a module")
            << "1001=open:60,60 1003=open:144,144" << false << true << 1003
            << (probe(1001) + QStringList{"close 1001", "open 1002"} + probe(1003));
        QTest::newRow("second status call passes") << "1001=open:60,144" << false << true << 1001 << probe(1001);
        // Both status calls are made even when the first one already gives 144.
        QTest::newRow("both status calls are made") << "1001=open:144,60" << false << true << 1001 << probe(1001);
        QTest::newRow("serial after all sixteen USB ports")
            << "5=open:144,144" << false << true << 5 << (opens(1001, 1016) + opens(1, 4) + probe(5));
        // Without a reader, ReaderPort is left on the last port tried: 16 without the extra range,
        // 24 with it.
        QTest::newRow("none at startup ends on 16")
            << "" << false << false << 16 << (opens(1001, 1016) + opens(1, 16));
        QTest::newRow("none from the button ends on 24")
            << "" << true << false << 24 << (opens(1001, 1016) + opens(1, 16) + opens(21, 24));
        QTest::newRow("extra range from the button")
            << "22=open:144,144" << true << true << 22 << (opens(1001, 1016) + opens(1, 16) + opens(21, 21) + probe(22));
        QTest::newRow("extra range not at startup")
            << "22=open:144,144" << false << false << 16 << (opens(1001, 1016) + opens(1, 16));
        // A throwing open is logged by the fake, but the port is neither queried nor closed.
        QTest::newRow("open throws: port skipped")
            << "1001=throw 1002=open:144,144" << false << true << 1002 << (opens(1001, 1001) + probe(1002));
        // When the status call throws, only one status call is logged, and the port is still
        // closed.
        QTest::newRow("status throws: port closed and skipped")
            << "1001=open:throw 1002=open:144,144" << false << true << 1002
            << (probe(1001, 1) + QStringList{"close 1001"} + probe(1002));
        // A throwing close does not end the search.
        QTest::newRow("failed close ignored")
            << "1001=open:60,60:closethrow 1002=open:144,144" << false << true << 1002
            << (probe(1001) + QStringList{"close 1001"} + probe(1002));
    }
    void findReader()
    {
        QFETCH(QString, ports);
        QFETCH(bool, extraRange);
        QFETCH(bool, found);
        QFETCH(int, readerPort);
        QFETCH(QStringList, calls);
        FakeLibrary lib;
        lib.configure(ports);
        ReaderConnection conn(&lib);
        // Cleared first, so the checks after the search show that FindReader set it to 1 and
        // passed 1 to each library call.
        conn.state().IfOpen = 0;
        QCOMPARE(conn.FindReader(extraRange), found);
        QCOMPARE(conn.state().ReaderPort, readerPort);
        QCOMPARE(lib.log, calls);
        QCOMPARE(conn.state().IfOpen, 1);
        for (int f : lib.ifOpenSeen)
            QCOMPARE(f, 1);
    }

    void checkSam_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("reset");
        QTest::addColumn<bool>("passes");
        QTest::addColumn<QList<int>>("waits");
        QTest::addColumn<QStringList>("calls");
        // A status of 144 passes without a reset. Otherwise ResetSAM is called: 144 passes after a
        // 1000 ms wait, 1 or 2 fails, and other codes such as 96 pass without waiting.
        QTest::newRow("module answers") << 144 << 0 << true << QList<int>{} << QStringList{"sam 7"};
        QTest::newRow("reset succeeds, then waits") << 96 << 144 << true << QList<int>{1000} << QStringList{"sam 7", "reset 7"};
        QTest::newRow("reset: port cannot be opened") << 96 << 1 << false << QList<int>{} << QStringList{"sam 7", "reset 7"};
        QTest::newRow("reset: no answer") << 2 << 2 << false << QList<int>{} << QStringList{"sam 7", "reset 7"};
        QTest::newRow("reset: other code passes") << 2 << 96 << true << QList<int>{} << QStringList{"sam 7", "reset 7"};
    }
    void checkSam()
    {
        QFETCH(int, status);
        QFETCH(int, reset);
        QFETCH(bool, passes);
        QFETCH(QList<int>, waits);
        QFETCH(QStringList, calls);
        FakeLibrary lib;
        lib.samCodes[7] = {status};
        lib.resetCodes = {reset};
        ReaderConnection conn(&lib);
        QList<int> waited;
        // The wait is injected, so the test records the requested delays instead of sleeping.
        conn.setWait([&](int ms) { waited << ms; });
        conn.state().ReaderPort = 7;
        QCOMPARE(conn.CheckSAM(), passes);
        QCOMPARE(waited, waits);
        QCOMPARE(lib.log, calls);
        // LastReaderResult holds the code of the last library call: the status when no reset
        // followed, otherwise the reset code.
        QCOMPARE(conn.state().LastReaderResult, calls.size() == 1 ? status : reset);
    }

    void command_data()
    {
        QTest::addColumn<int>("cmd");
        QTest::addColumn<QString>("codes"); // find sam reset select base newaddr mng
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("last");

        const QString p = QStringLiteral(" 1001");
        // Command 0 searches for a card. 159 gives 1, while 128 and other codes such as 96 give 0.
        // Codes 1 or 2 make it check the module as in checkSam, giving 1 when that passes and -10
        // when it fails.
        QTest::newRow("find: card") << 0 << "159" << 1 << QStringList{"find" + p} << 159;
        QTest::newRow("find: no card") << 0 << "128" << 0 << QStringList{"find" + p} << 128;
        QTest::newRow("find: code 2, module answers") << 0 << "2 144" << 1 << QStringList{"find" + p, "sam" + p} << 144;
        QTest::newRow("find: code 1, reset answers 1") << 0 << "1 96 1" << -10
                                                       << QStringList{"find" + p, "sam" + p, "reset" + p} << 1;
        QTest::newRow("find: code 2, reset answers 2") << 0 << "2 2 2" << -10
                                                       << QStringList{"find" + p, "sam" + p, "reset" + p} << 2;
        QTest::newRow("find: code 1, reset succeeds") << 0 << "1 96 144" << 1
                                                      << QStringList{"find" + p, "sam" + p, "reset" + p} << 144;
        QTest::newRow("find: module failed otherwise") << 0 << "96" << 0 << QStringList{"find" + p} << 96;
        // Commands are taken modulo 256, so 256 acts as 0 and 257 as 1.
        QTest::newRow("find, command taken modulo 256") << 256 << "159" << 1 << QStringList{"find" + p} << 159;
        QTest::newRow("select") << 1 << "0 0 0 144" << 1 << QStringList{"select" + p} << 144;
        QTest::newRow("select fails") << 1 << "0 0 0 129" << 0 << QStringList{"select" + p} << 129;
        QTest::newRow("select, 257") << 257 << "0 0 0 144" << 1 << QStringList{"select" + p} << 144;
        QTest::newRow("base message") << 2 << "0 0 0 0 144" << 1 << QStringList{"base" + p} << 144;
        QTest::newRow("base message fails") << 2 << "0 0 0 0 65" << 0 << QStringList{"base" + p} << 65;
        // Reading the newest address returns its length on 144 (70 from the fake), 1 on 145 and 0
        // otherwise.
        QTest::newRow("newest address") << 3 << "0 0 0 0 0 144" << 70 << QStringList{"newaddr" + p} << 144;
        QTest::newRow("no newest address") << 3 << "0 0 0 0 0 145" << 1 << QStringList{"newaddr" + p} << 145;
        QTest::newRow("newest address fails") << 3 << "0 0 0 0 0 2" << 0 << QStringList{"newaddr" + p} << 2;
        QTest::newRow("management information") << 4 << "0 0 0 0 0 0 144" << 1 << QStringList{"mng" + p} << 144;
        QTest::newRow("management information fails") << 4 << "0 0 0 0 0 0 65" << 0 << QStringList{"mng" + p} << 65;
        // Commands outside 0–4 return 0 without calling the library and leave LastReaderResult at
        // the preset -7.
        QTest::newRow("unknown command") << 5 << "" << 0 << QStringList{} << -7;
        QTest::newRow("negative command") << -1 << "" << 0 << QStringList{} << -7;
    }
    void command()
    {
        QFETCH(int, cmd);
        QFETCH(QString, codes);
        QFETCH(int, result);
        QFETCH(QStringList, calls);
        QFETCH(int, last);
        // Missing positions read as empty strings, whose toInt() is 0.
        const QStringList c = codes.split(u' ', Qt::SkipEmptyParts);
        FakeLibrary lib;
        lib.findCode = c.value(0).toInt();
        // The status and reset queues are filled only when the row names them; otherwise the
        // fake's empty queues answer 1.
        if (c.size() > 1)
            lib.samCodes[1001] = {c.value(1).toInt()};
        if (c.size() > 2)
            lib.resetCodes = {c.value(2).toInt()};
        lib.selectCode = c.value(3).toInt();
        lib.baseCode = c.value(4).toInt();
        lib.newAddressCode = c.value(5).toInt();
        lib.manageCode = c.value(6).toInt();
        ReaderConnection conn(&lib);
        // A no-op wait keeps the 1000 ms wait after a successful reset from slowing the test.
        conn.setWait([](int) {});
        conn.state().ReaderPort = 1001;
        conn.state().IfOpen = 0;
        // A preset that no library call returns, so rows without calls show that nothing overwrote
        // it.
        conn.state().LastReaderResult = -7;
        unsigned char buffer[ReaderConnection::kCommandBufferSize] = {};
        QCOMPARE(conn.ReaderCommand(cmd, buffer), result);
        QCOMPARE(lib.log, calls);
        QCOMPARE(conn.state().LastReaderResult, last);
        QCOMPARE(conn.state().IfOpen, 1);
        for (int f : lib.ifOpenSeen)
            QCOMPARE(f, 1);
    }

    // Guard bytes around the 2048-byte command buffer show writes outside it.
    void baseMessageLayout_data()
    {
        QTest::addColumn<unsigned>("textLength");
        QTest::addColumn<unsigned>("photoLength");
        QTest::addColumn<bool>("filled");
        QTest::newRow("256 text bytes") << 256u << 1024u << true;
        QTest::newRow("odd photo length") << 256u << 1000u << true;
        QTest::newRow("short text") << 200u << 1024u << false;
        QTest::newRow("long text") << 300u << 1024u << false;
        QTest::newRow("no text") << 0u << 0u << false;
    }
    void baseMessageLayout()
    {
        QFETCH(unsigned, textLength);
        QFETCH(unsigned, photoLength);
        QFETCH(bool, filled);
        FakeLibrary lib;
        lib.textLength = textLength;
        lib.photoLength = photoLength;
        ReaderConnection conn(&lib);
        // The 2048-byte buffer starts 32 bytes into an area filled with 0xEE, which leaves 32
        // guard bytes on each side.
        QByteArray area(2048 + 64, char(0xEE));
        auto *buffer = reinterpret_cast<unsigned char *>(area.data()) + 32;
        QCOMPARE(conn.ReaderCommand(ReaderConnection::ReadBaseMessage, buffer), 1);
        QCOMPARE(conn.state().BaseTextLength, textLength);
        QCOMPARE(conn.state().BasePhotoLength, photoLength);
        // The photo is kept in the connection's own buffer, whatever the reported lengths are.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(conn.state().BasePhotoBuffer.data()), 1024), lib.photo);
        QByteArray expected(2048 + 64, char(0xEE));
        // The buffer is filled only when the text length is exactly 256. Bytes 10 and 11 are 1 and
        // 0, bytes 12 and 13 hold the photo length high byte first (1000 gives 3 and 232), and the
        // 256 text bytes follow from byte 14. Other lengths leave the whole area untouched,
        // although the command still returns 1.
        if (filled) {
            expected[32 + 10] = 1;
            expected[32 + 11] = 0;
            expected[32 + 12] = char(photoLength >> 8);
            expected[32 + 13] = char(photoLength & 0xFF);
            expected.replace(32 + 14, 256, lib.text);
        }
        QCOMPARE(area.toHex(), expected.toHex());
    }

    void lengthsBoundedByBuffers()
    {
        FakeLibrary lib;
        // Lengths above 2048 are clamped to 2048, both in the state and in the returned length.
        // The new-address copy stops at the buffer's end, so both guard regions stay intact.
        lib.photoLength = 5000;
        lib.newAddressLength = 5000;
        lib.newAddress = FakeLibrary::pattern(2048, 5);
        ReaderConnection conn(&lib);
        QByteArray area(2048 + 64, char(0xEE));
        auto *buffer = reinterpret_cast<unsigned char *>(area.data()) + 32;
        QCOMPARE(conn.ReaderCommand(ReaderConnection::ReadBaseMessage, buffer), 1);
        QCOMPARE(conn.state().BasePhotoLength, 2048u);
        QCOMPARE(conn.ReaderCommand(ReaderConnection::ReadNewAddress, buffer), 2048);
        QCOMPARE(conn.state().NewAddressLength, 2048u);
        QCOMPARE(area.mid(32, 2048), lib.newAddress);
        QCOMPARE(area.left(32), QByteArray(32, char(0xEE)));
        QCOMPARE(area.right(32), QByteArray(32, char(0xEE)));
    }

    void newAddressAndManageLayout()
    {
        FakeLibrary lib;
        ReaderConnection conn(&lib);
        QByteArray area(2048, char(0xEE));
        auto *buffer = reinterpret_cast<unsigned char *>(area.data());
        // The new address goes to offset 0, and only its 70 reported bytes are written.
        QCOMPARE(conn.ReaderCommand(ReaderConnection::ReadNewAddress, buffer), 70);
        QCOMPARE(area.left(70), lib.newAddress);
        QCOMPARE(area.at(70), char(0xEE));

        area.fill(char(0xEE));
        // Management information goes to bytes 10 to 37, and the bytes before and after stay
        // untouched.
        QCOMPARE(conn.ReaderCommand(ReaderConnection::ReadManageInfo, buffer), 1);
        QCOMPARE(area.mid(10, 28), lib.manage);
        QCOMPARE(area.left(10), QByteArray(10, char(0xEE)));
        QCOMPARE(area.mid(38, 10), QByteArray(10, char(0xEE)));

        // Nothing is copied on failure.
        area.fill(char(0xEE));
        lib.manageCode = 65;
        lib.newAddressCode = 145;
        QCOMPARE(conn.ReaderCommand(ReaderConnection::ReadManageInfo, buffer), 0);
        // Code 145 returns 1 for no newest address and, like the failing read, copies nothing.
        QCOMPARE(conn.ReaderCommand(ReaderConnection::ReadNewAddress, buffer), 1);
        QCOMPARE(area, QByteArray(2048, char(0xEE)));
    }

    void toggle_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("ports");
        QTest::addColumn<int>("closeCode");
        QTest::addColumn<bool>("connectedAfter");
        QTest::addColumn<Caption>("caption");
        QTest::addColumn<Status>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("stopTimer");
        QTest::addColumn<bool>("enabledAndTimer");
        QTest::addColumn<int>("readerPort");

        // Starting searches all ranges including 21–24. Success gives the Stop caption, Connected
        // status, enabled buttons and a started timer.
        QTest::newRow("start, reader found") << false << "1003=open:144,144" << 144 << true << Caption::Stop
                                             << Status::Connected << "" << false << true << 1003;
        QTest::newRow("start, reader on 24") << false << "24=open:144,144" << 144 << true << Caption::Stop
                                             << Status::Connected << "" << false << true << 24;
        // A failed start leaves caption and status alone, shows kStartFail, and leaves ReaderPort
        // on 24, the last port tried.
        QTest::newRow("start, no reader") << false << "" << 144 << false << Caption::Unchanged << Status::Unchanged
                                          << kStartFail << false << false << 24;
        QTest::newRow("stop") << true << "" << 144 << false << Caption::Start << Status::Stopped << "" << true
                              << false << 1003;
        // Stopping always stops the timer. When the close code is not 144 the connection stays up,
        // so the buttons stay enabled and the timer is started again.
        QTest::newRow("stop, close fails") << true << "" << 2 << true << Caption::Unchanged << Status::Unchanged
                                           << "" << true << true << 1003;
    }
    void toggle()
    {
        QFETCH(bool, connected);
        QFETCH(QString, ports);
        QFETCH(int, closeCode);
        QFETCH(bool, connectedAfter);
        QFETCH(Caption, caption);
        QFETCH(Status, status);
        QFETCH(QString, message);
        QFETCH(bool, stopTimer);
        QFETCH(bool, enabledAndTimer);
        QFETCH(int, readerPort);
        FakeLibrary lib;
        lib.configure(ports);
        lib.closeCode = closeCode;
        ReaderConnection conn(&lib);
        conn.state().ReaderConnected = connected;
        // Port 1003 matches the single close that the stop rows expect.
        conn.state().ReaderPort = connected ? 1003 : 0;
        QSignalSpy changed(&conn, &ReaderConnection::connectedChanged);

        const ReaderButtonResult r = conn.toggle();
        QCOMPARE(conn.state().ReaderConnected, connectedAfter);
        QCOMPARE(conn.state().ReaderPort, readerPort);
        QCOMPARE(r.caption, caption);
        QCOMPARE(r.status, status);
        QCOMPARE(r.message.has_value(), !message.isEmpty());
        if (r.message) {
            QCOMPARE(r.message->text, message);
            QCOMPARE(r.message->caption, QStringLiteral("通讯出错"));
            QCOMPARE(r.message->flags, 0x30);
        }
        QCOMPARE(r.stopTimer, stopTimer);
        QCOMPARE(r.buttonsEnabled, enabledAndTimer);
        QCOMPARE(r.startTimer, enabledAndTimer);
        // The card prompt is expected only on a change from disconnected to connected.
        QCOMPARE(r.promptForCard, !connected && connectedAfter);
        if (connected)
            QCOMPARE(lib.log, QStringList{"close 1003"});
        // connectedChanged fires once, carrying the new state, and only when the connection state
        // actually changes.
        QCOMPARE(changed.size(), connected == connectedAfter ? 0 : 1);
        if (!changed.isEmpty())
            QCOMPARE(changed.first().at(0).toBool(), connectedAfter);
    }

    void startupSearch_data()
    {
        QTest::addColumn<QString>("ports");
        QTest::addColumn<bool>("found");
        QTest::addColumn<int>("readerPort");
        QTest::newRow("USB reader") << "1016=open:144,144" << true << 1016;
        QTest::newRow("serial reader after the USB ports") << "3=open:144,144" << true << 3;
        // The startup search covers only the USB and serial ranges. On failure ReaderPort ends at
        // 0, unlike FindReader, which leaves the last port tried.
        QTest::newRow("reader on 21 is not looked for") << "21=open:144,144" << false << 0;
        QTest::newRow("no reader") << "" << false << 0;
    }
    void startupSearch()
    {
        QFETCH(QString, ports);
        QFETCH(bool, found);
        QFETCH(int, readerPort);
        FakeLibrary lib;
        lib.configure(ports);
        ReaderConnection conn(&lib);
        const ReaderButtonResult r = conn.startupSearch();
        QCOMPARE(conn.state().ReaderConnected, found);
        QCOMPARE(conn.state().ReaderPort, readerPort);
        QCOMPARE(r.caption, found ? Caption::Stop : Caption::Unchanged);
        QCOMPARE(r.buttonsEnabled, found);
        QCOMPARE(r.startTimer, found);
        QCOMPARE(r.stopTimer, false);
        QCOMPARE(r.promptForCard, false);
        QCOMPARE(r.status, Status::Unchanged);
        // On failure the startup search shows kStartupFail; it never stops the timer, prompts for
        // a card or changes the status.
        QCOMPARE(r.message.has_value(), !found);
        if (r.message) {
            QCOMPARE(r.message->text, kStartupFail);
            QCOMPARE(r.message->caption, QStringLiteral("警告信息"));
            QCOMPARE(r.message->flags, 0x30);
        }
        QVERIFY(!lib.log.contains(QStringLiteral("open 21")));
    }

    void lossThenRestart()
    {
        FakeLibrary lib;
        lib.configure(QStringLiteral("1001=open:144,144 1002=open:144,144"));
        ReaderConnection conn(&lib);
        // The startup search takes 1001 and uses up both of its scripted status codes.
        QVERIFY(conn.startupSearch().startTimer);

        // A close that fails by code still counts; one that throws keeps the state.
        lib.closeCode = 2;
        lib.throwing << QStringLiteral("close 1001");
        // With close 1001 throwing, closeAfterLoss returns false and the connection state is kept.
        QVERIFY(!conn.closeAfterLoss());
        QVERIFY(conn.isConnected());
        lib.throwing.clear();
        QVERIFY(conn.closeAfterLoss());
        QVERIFY(!conn.isConnected());

        // The button ("建立连接") now starts: the search runs again.
        lib.log.clear();
        // Port 1001 still opens, but its status queue is now empty and answers 1. The renewed
        // search starts at 1001, moves on, and settles on 1002.
        const ReaderButtonResult r = conn.toggle();
        QVERIFY(conn.isConnected());
        QCOMPARE(r.caption, Caption::Stop);
        QCOMPARE(conn.state().ReaderPort, 1002);
        QCOMPARE(lib.log.first(), QStringLiteral("open 1001"));
    }

    void baudPassThrough()
    {
        FakeLibrary lib;
        lib.baud = 9600;
        lib.setBaudCode = 33;
        ReaderConnection conn(&lib);
        conn.state().ReaderPort = 4;
        unsigned baud = 0;
        // The baud calls go to the port from the state and return the library code unchanged; the
        // set call also records that code as LastReaderResult.
        QCOMPARE(conn.GetCOMBaud(&baud), 144);
        QCOMPARE(baud, 9600u);
        QCOMPARE(conn.SetCOMBaud(9600, 1234), 33);
        QCOMPARE(conn.state().LastReaderResult, 33);
        QCOMPARE(lib.log, (QStringList{"getbaud 4", "setbaud 4 9600 1234"}));
    }

    void missingLibrary()
    {
        QTemporaryDir empty;
        // Loading from an empty directory fails. The startup search then reports a library error
        // naming the expected file and leaves the buttons disabled.
        SdtApi api(empty.path());
        QVERIFY(!api.isLoaded());
        ReaderConnection conn(&api);
        const ReaderButtonResult r = conn.startupSearch();
        QVERIFY(!conn.isConnected());
        QCOMPARE(conn.state().ReaderPort, 0);
        QVERIFY(r.message);
        QCOMPARE(r.status, Status::LibraryError);
        QVERIFY(r.libraryError.contains(QStringLiteral("libsdtapi.so")));
        QVERIFY(!r.buttonsEnabled);

        // A connection without any library also reports a library error from the button.
        ReaderConnection none(nullptr);
        const ReaderButtonResult noLibrary = none.toggle();
        QCOMPARE(noLibrary.status, Status::LibraryError);
        QVERIFY(!noLibrary.libraryError.isEmpty());
        QVERIFY(!none.isConnected());
    }

    void libraryLackingACall()
    {
        QTemporaryDir dir;
        // The copied library lacks SDT_ClosePort, so loading fails and the error names that call.
        QVERIFY(QFile::copy(QStringLiteral(PARTIAL_LIBRARY), dir.filePath(QStringLiteral("libsdtapi.so"))));
        SdtApi api(dir.path());
        QVERIFY(!api.isLoaded());
        QVERIFY2(api.errorString().contains(QStringLiteral("SDT_ClosePort")), qPrintable(api.errorString()));
        // Even with SDT_OpenPort present in the file, the unloaded SdtApi answers OpenPort with 1.
        QCOMPARE(api.OpenPort(1001), 1);
    }

    void libraryNotALibrary()
    {
        QTemporaryDir dir;
        QFile f(dir.filePath(QStringLiteral("libsdtapi.so")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Text contents make the dynamic loader reject the file, and the resulting error must not
        // be empty.
        f.write("not a shared object");
        f.close();
        SdtApi api(dir.path());
        QVERIFY(!api.isLoaded());
        QVERIFY(!api.errorString().isEmpty());
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestReaderConnection)
#include "tst_readerconnection.moc"
