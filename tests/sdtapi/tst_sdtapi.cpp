// The reader library against the simulator over a real pseudo terminal.

#include "SdtApi.h"
#include "SimHarness.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>

#include <unistd.h>

namespace {
// The library's return codes as these tests expect them; 144 is also the success code the probe
// program checks for.
constexpr int kOk = 144, kNoContent = 145, kFound = 159, kNoCard = 0x80, kSelectFailed = 0x81,
              kReadFailed = 0x41, kSamFailed = 0x60, kPortError = 1, kLineError = 2, kNoBaud = 5,
              kBadArgument = 33;
// The port that startSim maps to the simulator unless a test asks for another.
constexpr int kPort = 1001;

// The machine's USB serial devices (ports 1001 on): /dev/ttyUSB<n> and /dev/ttyACM<n>.
int usbSerialDevices()
{
    // Matches device names such as ttyUSB0 or ttyACM12, but not ttyS0 or a bare ttyUSB.
    static const QRegularExpression name(QStringLiteral("^tty(USB|ACM)[0-9]+$"));
    int n = 0;
    // QDir::System is needed for device nodes to be listed at all.
    for (const QString &entry : QDir(QStringLiteral("/dev")).entryList(QDir::System | QDir::AllEntries))
        n += name.match(entry).hasMatch() ? 1 : 0;
    return n;
}
}

// Every test calls startSim for a fresh simulator and a freshly loaded library, and cleanup drops
// both after each test, library first.
class TestSdtApi : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHarness> m_sim;
    std::unique_ptr<SdtApi> m_api;
    // Scratch output for calls whose results a test does not inspect; ReadBaseMsg calls use the
    // two 2048-byte halves for text and photo.
    unsigned char m_buf[4096];

    // Starts a simulator mapped to `port` and loads a private copy of the library.
    bool startSim(const QStringList &args = {}, int port = kPort)
    {
        // Assigning a new harness drops any simulator left from before.
        m_sim = std::make_unique<SimHarness>();
        const QString error = m_sim->start(args);
        if (!error.isEmpty()) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        m_sim->mapReader(port);
        // Loads the copy of the library in the simulator's folder, where the port map is also
        // written; a failure to start or to load prints its reason and returns false, so
        // QVERIFY(startSim()) fails with it shown.
        m_api = std::make_unique<SdtApi>(m_sim->appDir());
        if (!m_api->isLoaded())
            qWarning("%s", qPrintable(m_api->errorString()));
        return m_api->isLoaded();
    }

    QString placeCard(int seed, const QString &address = {})
    {
        m_sim->writeCard(QStringLiteral("c%1.id2").arg(seed), SimHarness::makeCard(seed));
        // With no address the command ends in a space that trimmed() drops, e.g. "place c7.id2 "
        // becomes "place c7.id2".
        return m_sim->command(QStringLiteral("place c%1.id2 %2").arg(seed).arg(address).trimmed());
    }

    // Status, reset, find, select, management information, base message, newest address.
    QList<int> cardSequence()
    {
        // The seven calls all pass the if-open flag 1, so the port must be open already; a braced
        // list evaluates its elements left to right, so the calls reach the reader in the listed
        // order.
        unsigned tl = 0, pl = 0, nl = 0;
        unsigned char text[2048], photo[2048];
        return {m_api->GetSAMStatus(kPort, 1),
                m_api->ResetSAM(kPort, 1),
                m_api->StartFindIDCard(kPort, m_buf, 1),
                m_api->SelectIDCard(kPort, m_buf, 1),
                m_api->ReadMngInfo(kPort, m_buf, 1),
                m_api->ReadBaseMsg(kPort, text, &tl, photo, &pl, 1),
                m_api->ReadNewAppMsg(kPort, m_buf, &nl, 1)};
    }

private slots:
    // Qt calls this after every test function; the library is dropped before the simulator it
    // talks to.
    void cleanup()
    {
        m_api.reset();
        m_sim.reset();
    }

    void invalidPorts_data()
    {
        QTest::addColumn<int>("port");
        // Each port here must be refused with kPortError by every call, open or not.
        for (int p : {0, -1, 17, 20, 25, 1000, 1017, 99999})
            QTest::newRow(qPrintable(QString::number(p))) << p;
    }
    void invalidPorts()
    {
        QFETCH(int, port);
        QVERIFY(startSim());
        unsigned tl = 0, pl = 0, n = 0, baud = 0;
        QCOMPARE(m_api->OpenPort(port), kPortError);
        QCOMPARE(m_api->ClosePort(port), kPortError);
        // Both values of the if-open flag must give the same refusal.
        for (int ifOpen : {0, 1}) {
            QCOMPARE(m_api->GetSAMStatus(port, ifOpen), kPortError);
            QCOMPARE(m_api->ResetSAM(port, ifOpen), kPortError);
            QCOMPARE(m_api->StartFindIDCard(port, m_buf, ifOpen), kPortError);
            QCOMPARE(m_api->SelectIDCard(port, m_buf, ifOpen), kPortError);
            QCOMPARE(m_api->ReadBaseMsg(port, m_buf, &tl, m_buf + 2048, &pl, ifOpen), kPortError);
            QCOMPARE(m_api->ReadNewAppMsg(port, m_buf, &n, ifOpen), kPortError);
            QCOMPARE(m_api->ReadMngInfo(port, m_buf, ifOpen), kPortError);
        }
        QCOMPARE(m_api->GetCOMBaud(port, &baud), kPortError);
        QCOMPARE(m_api->SetCOMBaud(port, 115200, 9600), kPortError);
    }

    void portNotOpen()
    {
        QVERIFY(startSim());
        // A port with no device behind it.
        QCOMPARE(m_api->OpenPort(1002), kPortError);
        QCOMPARE(m_api->GetSAMStatus(1002, 0), kPortError);
        unsigned baud = 0;
        QCOMPARE(m_api->GetCOMBaud(1002, &baud), kPortError);
        // The reader's port, not opened: with the if-open flag the call refuses, without it
        // the call opens the port for itself.
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kPortError);
        // With flag 0 the call opens the port itself and succeeds.
        QCOMPARE(m_api->GetSAMStatus(kPort, 0), kOk);
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
        // A second OpenPort on an open port succeeds too.
        QCOMPARE(m_api->OpenPort(kPort), kOk); // opening again starts afresh
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
        QCOMPARE(m_api->ClosePort(kPort), kOk);
        // After ClosePort the flag-1 call refuses again, as before the first open.
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kPortError);
    }

    void codes_data()
    {
        // Console commands sent to the simulator before the port is opened.
        QTest::addColumn<QStringList>("setup");
        // The seven codes cardSequence must return, in its order.
        QTest::addColumn<QList<int>>("codes");
        // With no card, status and reset work, the find reports kNoCard and the select and every
        // read fail.
        QTest::newRow("no card") << QStringList{}
                                 << QList<int>{kOk, kOk, kNoCard, kSelectFailed, kReadFailed, kReadFailed, kReadFailed};
        QTest::newRow("card with newest address") << QStringList{QStringLiteral("place c1.id2 新地址")}
                                                  << QList<int>{kOk, kOk, kFound, kOk, kOk, kOk, kOk};
        // A card placed without an address gives kNoContent only for the newest-address read.
        QTest::newRow("card without newest address") << QStringList{QStringLiteral("place c1.id2")}
                                                     << QList<int>{kOk, kOk, kFound, kOk, kOk, kOk, kNoContent};
        QTest::newRow("select fails") << QStringList{QStringLiteral("place c1.id2"), QStringLiteral("fail select")}
                                      << QList<int>{kOk, kOk, kFound, kSelectFailed, kReadFailed, kReadFailed, kReadFailed};
        // The read fault breaks only the base message: management information and newest address
        // still succeed.
        QTest::newRow("read fails") << QStringList{QStringLiteral("place c1.id2 地址"), QStringLiteral("fail read")}
                                    << QList<int>{kOk, kOk, kFound, kOk, kOk, kReadFailed, kOk};
        QTest::newRow("no newest address") << QStringList{QStringLiteral("place c1.id2 地址"), QStringLiteral("fail newaddr")}
                                           << QList<int>{kOk, kOk, kFound, kOk, kOk, kOk, kNoContent};
        // A failing module makes all seven calls report kSamFailed; with a count of 1 only the
        // first call does.
        QTest::newRow("module fails") << QStringList{QStringLiteral("place c1.id2"), QStringLiteral("fail sam")}
                                      << QList<int>(7, kSamFailed);
        QTest::newRow("module fails once") << QStringList{QStringLiteral("place c1.id2"), QStringLiteral("fail sam 1")}
                                           << QList<int>{kSamFailed, kOk, kFound, kOk, kOk, kOk, kNoContent};
        // Broken answers make every call report kLineError.
        QTest::newRow("garbage") << QStringList{QStringLiteral("place c1.id2"), QStringLiteral("garbage")}
                                 << QList<int>(7, kLineError);
    }
    void codes()
    {
        QFETCH(QStringList, setup);
        QFETCH(QList<int>, codes);
        QVERIFY(startSim());
        // The card file must exist before the setup commands place it.
        m_sim->writeCard(QStringLiteral("c1.id2"), SimHarness::makeCard(1));
        for (const QString &c : setup)
            QVERIFY2(m_sim->command(c).startsWith(QLatin1String("ok")), qPrintable(c));
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(cardSequence(), codes);
    }

    void cardData()
    {
        QVERIFY(startSim());
        // Compared with what the library reads back, so makeCard must give placeCard the same
        // bytes for the same seed.
        const QByteArray card = SimHarness::makeCard(7);
        QVERIFY(placeCard(7, QStringLiteral("北京市东城区演示胡同8号")).startsWith(QLatin1String("ok")));
        QCOMPARE(m_api->OpenPort(kPort), kOk);

        // iin and sn are zeroed so bytes left unwritten would not match the management information
        // by chance.
        unsigned char iin[2048] = {}, sn[2048] = {}, text[2048], photo[2048], addr[2048], mng[2048];
        unsigned tl = 0, pl = 0, nl = 0;
        QCOMPARE(m_api->StartFindIDCard(kPort, iin, 1), kFound);
        QCOMPARE(m_api->SelectIDCard(kPort, sn, 1), kOk);
        QCOMPARE(m_api->ReadMngInfo(kPort, mng, 1), kOk);
        QCOMPARE(m_api->ReadBaseMsg(kPort, text, &tl, photo, &pl, 1), kOk);
        // The base message is 256 text bytes and 1024 photo bytes, the card file in that order.
        QCOMPARE(tl, 256u);
        QCOMPARE(pl, 1024u);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(text), 256), card.left(256));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(photo), 1024), card.mid(256));
        QCOMPARE(m_api->ReadNewAppMsg(kPort, addr, &nl, 1), kOk);
        // 70 bytes are 35 UTF-16 units; past the address's 12 characters the rest must be
        // whitespace for trimmed() to match.
        QCOMPARE(nl, 70u);
        const QString address = QString::fromUtf16(reinterpret_cast<const char16_t *>(addr), 35);
        QCOMPARE(address.trimmed(), QStringLiteral("北京市东城区演示胡同8号"));

        // IIN of the find, SN of the select, then the DN, the same at every read.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(mng), 4), QByteArray(reinterpret_cast<char *>(iin), 4));
        // The management information is 28 bytes: 4 of IIN as the find gave it, 8 of SN as the
        // select gave it, then 16 of DN.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(mng + 4), 8), QByteArray(reinterpret_cast<char *>(sn), 8));
        const QByteArray dn(reinterpret_cast<char *>(mng + 12), 16);
        // The DN must be filled, not left at zero.
        QVERIFY(dn != QByteArray(16, '\0'));
        unsigned char again[2048];
        QCOMPARE(m_api->ReadMngInfo(kPort, again, 1), kOk);
        // A second read gives the same 28 bytes, DN included.
        QCOMPARE(QByteArray(reinterpret_cast<char *>(again), 28), QByteArray(reinterpret_cast<char *>(mng), 28));

        // A card once read is found again only after it was placed again.
        QCOMPARE(m_api->StartFindIDCard(kPort, iin, 1), kNoCard);
        // Placing the same card again makes it findable again.
        QVERIFY(placeCard(7).startsWith(QLatin1String("ok")));
        QCOMPARE(m_api->StartFindIDCard(kPort, iin, 1), kFound);
        // A card removed is gone.
        QCOMPARE(m_sim->command(QStringLiteral("remove")), QStringLiteral("ok"));
        // After "remove" the find reports no card.
        QCOMPARE(m_api->StartFindIDCard(kPort, iin, 1), kNoCard);
    }

    // A find whose answer is lost (the reader saw the card, the answer came broken) leaves no
    // management numbers: never the card before's with this card's fields.
    void managementNumbersOnlyOfTheCardFound()
    {
        QVERIFY(startSim());
        QVERIFY(placeCard(7).startsWith(QLatin1String("ok")));
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        unsigned char mng[2048];
        QCOMPARE(m_api->StartFindIDCard(kPort, m_buf, 1), kFound);
        QCOMPARE(m_api->SelectIDCard(kPort, m_buf, 1), kOk);
        QCOMPARE(m_api->ReadMngInfo(kPort, mng, 1), kOk);

        // Card 8 is placed while garbage mode breaks the find's answer.
        QVERIFY(placeCard(8).startsWith(QLatin1String("ok")));
        QCOMPARE(m_sim->command(QStringLiteral("garbage")), QStringLiteral("ok"));
        QCOMPARE(m_api->StartFindIDCard(kPort, m_buf, 1), kLineError);
        QCOMPARE(m_sim->command(QStringLiteral("ok")), QStringLiteral("ok"));
        // The select still succeeds, but without a find answer the management read is refused with
        // kLineError rather than giving card 7's IIN and SN.
        QCOMPARE(m_api->SelectIDCard(kPort, m_buf, 1), kOk);
        QCOMPARE(m_api->ReadMngInfo(kPort, mng, 1), kLineError);

        // Found and selected again, the numbers are this card's.
        QVERIFY(placeCard(8).startsWith(QLatin1String("ok")));
        unsigned char iin[2048], sn[2048];
        // After a clean find and select the numbers match card 8's own answers.
        QCOMPARE(m_api->StartFindIDCard(kPort, iin, 1), kFound);
        QCOMPARE(m_api->SelectIDCard(kPort, sn, 1), kOk);
        QCOMPARE(m_api->ReadMngInfo(kPort, mng, 1), kOk);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(mng), 4), QByteArray(reinterpret_cast<char *>(iin), 4));
        QCOMPARE(QByteArray(reinterpret_cast<char *>(mng + 4), 8), QByteArray(reinterpret_cast<char *>(sn), 8));
    }

    void newestAddressSources_data()
    {
        QTest::addColumn<QString>("placeArgs");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("address");
        // c9.addr beside the card supplies its newest address; an address given in the place
        // command takes precedence; c8 has neither, so the read gives kNoContent and an empty
        // text.
        QTest::newRow("from the file beside the card") << "c9.id2" << kOk << "文件中的新地址9号";
        QTest::newRow("the command's text wins") << "c9.id2 命令中的地址" << kOk << "命令中的地址";
        QTest::newRow("no file, no text") << "c8.id2" << kNoContent << "";
    }
    void newestAddressSources()
    {
        QFETCH(QString, placeArgs);
        QFETCH(int, code);
        QFETCH(QString, address);
        QVERIFY(startSim());
        m_sim->writeCard(QStringLiteral("c8.id2"), SimHarness::makeCard(8));
        m_sim->writeCard(QStringLiteral("c9.id2"), SimHarness::makeCard(9));
        // The address file ends in a newline that the trimmed comparison ignores.
        m_sim->writeCard(QStringLiteral("c9.addr"), QStringLiteral("文件中的新地址9号\n").toUtf8());
        QVERIFY(m_sim->command(QStringLiteral("place ") + placeArgs).startsWith(QLatin1String("ok")));
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(m_api->StartFindIDCard(kPort, m_buf, 1), kFound);
        QCOMPARE(m_api->SelectIDCard(kPort, m_buf, 1), kOk);
        unsigned len = 0;
        QCOMPARE(m_api->ReadNewAppMsg(kPort, m_buf, &len, 1), code);
        // len counts bytes, so len / 2 UTF-16 units are read back.
        QCOMPARE(QString::fromUtf16(reinterpret_cast<const char16_t *>(m_buf), int(len / 2)).trimmed(), address);
    }

    void brokenAnswersThenRecovery()
    {
        QVERIFY(startSim());
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        // Ten failing calls, twice the five kinds of broken answer named below.
        QCOMPARE(m_sim->command(QStringLiteral("garbage")), QStringLiteral("ok"));
        // Every kind of broken answer in turn: bad checksum, noise, oversized length, cut
        // short, undersized length.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(m_api->GetSAMStatus(kPort, 1), kLineError);
        // After "ok" the very next call succeeds; nothing is left to resynchronise.
        QCOMPARE(m_sim->command(QStringLiteral("ok")), QStringLiteral("ok"));
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
    }

    void silence()
    {
        QVERIFY(startSim());
        QVERIFY(placeCard(3, QStringLiteral("地址")).startsWith(QLatin1String("ok")));
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        // In timeout mode the simulator stops answering.
        QCOMPARE(m_sim->command(QStringLiteral("timeout")), QStringLiteral("ok"));
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kLineError);
        QCOMPARE(m_api->StartFindIDCard(kPort, m_buf, 1), kLineError);
        unsigned baud = 0;
        // A silent reader makes GetCOMBaud report kNoBaud, while the other calls report
        // kLineError.
        QCOMPARE(m_api->GetCOMBaud(kPort, &baud), kNoBaud);
        QCOMPARE(m_api->SetCOMBaud(kPort, 115200, 9600), kLineError);
        // Once answers resume, the card placed before is found.
        QCOMPARE(m_sim->command(QStringLiteral("ok")), QStringLiteral("ok"));
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
        QCOMPARE(m_api->StartFindIDCard(kPort, m_buf, 1), kFound);
    }

    // A silent or garbled line costs each call one request on the line, not a round of
    // attempts; the time each call then waits is bench/start's to measure (a silent port's
    // status call in the startup search).
    void failuresTakeTheirLineTime_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<unsigned>("rate");
        // Rounds of three failing calls, each round in the order find, status, reset.
        QTest::addColumn<int>("polls");  // failed polls: find, status, reset
        QTest::newRow("silent at 115200") << "timeout" << 115200u << 3;
        QTest::newRow("silent at 9600") << "timeout" << 9600u << 3;
        QTest::newRow("garbled at 115200") << "garbage" << 115200u << 5;
        QTest::newRow("garbled at 9600") << "garbage" << 9600u << 5;
    }
    void failuresTakeTheirLineTime()
    {
        QFETCH(QString, mode);
        QFETCH(unsigned, rate);
        QFETCH(int, polls);
        // The simulator runs at the row's rate, and a rates file like "1001=9600\n" written before
        // OpenPort tells the library to start at it.
        QVERIFY(startSim({QStringLiteral("--baud"), QString::number(rate)}));
        QFile rates(m_sim->appDir() + QStringLiteral("/sdtapi.rates"));
        QVERIFY(rates.open(QIODevice::WriteOnly));
        rates.write(QStringLiteral("%1=%2\n").arg(kPort).arg(rate).toUtf8());
        rates.close();
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk); // the library talks at the reader's rate
        QCOMPARE(m_sim->command(mode), QStringLiteral("ok"));
        // Requests heard so far; a negative count would mean the count could not be read.
        const qint64 heard = m_sim->count(QStringLiteral("heard"));
        QVERIFY(heard >= 0);

        QList<int> codes;
        for (int i = 0; i < polls; ++i)
            codes << m_api->StartFindIDCard(kPort, m_buf, 1) << m_api->GetSAMStatus(kPort, 1) << m_api->ResetSAM(kPort, 1);
        QCOMPARE(codes, QList<int>(3 * polls, kLineError));

        // The reader answers again: the next calls get their answers at once.
        QCOMPARE(m_sim->command(QStringLiteral("ok")), QStringLiteral("ok"));
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
        // Answered in turn, so every request before it has been heard: one for each call.
        QCOMPARE(m_sim->count(QStringLiteral("heard")) - heard, qint64(3 * polls + 1));
        // No card was placed, so the find reports kNoCard.
        QCOMPARE(m_api->StartFindIDCard(kPort, m_buf, 1), kNoCard);
    }

    // Calls on different ports run side by side: a silent port does not hold up another.
    void portsWorkSideBySide()
    {
        QVERIFY(startSim());
        QFile ports(m_sim->appDir() + QStringLiteral("/sdtapi.ports"));
        QVERIFY(ports.open(QIODevice::Append));
        // Append keeps the existing mapping of kPort and adds 1002 on the same link.
        ports.write(QStringLiteral("1002=%1\n").arg(m_sim->link()).toUtf8());
        ports.close();
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(m_sim->command(QStringLiteral("timeout")), QStringLiteral("ok"));
        const qint64 heard = m_sim->count(QStringLiteral("heard"));
        QVERIFY(heard >= 0);
        // silentCode and otherDoneFirst are plain variables, read only after join(), which orders
        // them after the thread's writes.
        std::atomic<bool> silentBack{false}, otherDone{false};
        bool otherDoneFirst = false;
        int silentCode = 0;
        std::thread silent([&] {
            unsigned tl = 0, pl = 0;
            unsigned char text[2048], photo[2048];
            silentCode = m_api->ReadBaseMsg(kPort, text, &tl, photo, &pl, 1); // waits about a second
            otherDoneFirst = otherDone;
            silentBack = true;
        });
        // The request is out: the call holds its port while it waits for the answer.
        QVERIFY(QTest::qWaitFor([&] { return m_sim->count(QStringLiteral("heard")) > heard || silentBack; }, 30000));
        const bool heardWhileWaiting = !silentBack;
        // Another port, opened and closed while the first one waits for its answer. Held up
        // by it, it would get its turn only once the silent call has returned, and the
        // returned call would see these calls unfinished.
        for (int i = 0; i < 20; ++i) {
            QCOMPARE(m_api->OpenPort(1002), kOk);
            QCOMPARE(m_api->ClosePort(1002), kOk);
        }
        // Set before join; the silent thread reads it after its call returns, so it is true there
        // only if all 20 pairs finished while that call was still waiting.
        otherDone = true;
        silent.join();
        QCOMPARE(silentCode, kLineError);
        QVERIFY2(heardWhileWaiting, "the silent call came back before the simulator heard it");
        QVERIFY2(otherDoneFirst, "the other port waited for the silent call");
    }

    void unplugAndReplug()
    {
        QVERIFY(startSim());
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(m_sim->command(QStringLiteral("unplug")), QStringLiteral("ok"));
        // Unplug removes the link, so the open port's calls fail with kLineError.
        QVERIFY(!QFileInfo::exists(m_sim->link()));
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kLineError);
        QCOMPARE(m_api->StartFindIDCard(kPort, m_buf, 1), kLineError);
        QCOMPARE(m_api->ResetSAM(kPort, 1), kLineError);
        // ClosePort still succeeds on the vanished device, but opening again fails until replug
        // restores the link.
        QCOMPARE(m_api->ClosePort(kPort), kOk);
        QCOMPARE(m_api->OpenPort(kPort), kPortError);
        QCOMPARE(m_sim->command(QStringLiteral("replug")), QStringLiteral("ok"));
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
    }

    void baudChange()
    {
        QVERIFY(startSim());
        QVERIFY(placeCard(5).startsWith(QLatin1String("ok")));
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        unsigned baud = 0;
        QCOMPARE(m_api->GetCOMBaud(kPort, &baud), kOk);
        // An unchanged reader runs at 115200.
        QCOMPARE(baud, 115200u);
        QCOMPARE(m_api->SetCOMBaud(kPort, 115200, 9600), kOk);
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
        // The simulator's status shows that the reader itself switched to 9600.
        QVERIFY(m_sim->command(QStringLiteral("status")).contains(QLatin1String("rate=9600")));
        baud = 0;
        QCOMPARE(m_api->GetCOMBaud(kPort, &baud), kOk);
        QCOMPARE(baud, 9600u);

        // The simulator paces its answers at the line's rate: a base message (1295 bytes)
        // takes about 1.35 s at 9600 baud.
        unsigned tl = 0, pl = 0;
        QCOMPARE(m_api->StartFindIDCard(kPort, m_buf, 1), kFound);
        QCOMPARE(m_api->SelectIDCard(kPort, m_buf, 1), kOk);
        QElapsedTimer t;
        t.start();
        QCOMPARE(m_api->ReadBaseMsg(kPort, m_buf, &tl, m_buf + 2048, &pl, 1), kOk);
        QVERIFY2(t.elapsed() >= 1000, qPrintable(QString::number(t.elapsed())));

        // The rate survives closing and opening the port again.
        QCOMPARE(m_api->ClosePort(kPort), kOk);
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
        // After reopening, the library still talks at 9600, so switching back passes 9600 as the
        // current rate.
        QCOMPARE(m_api->SetCOMBaud(kPort, 9600, 115200), kOk);
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
    }

    // A program started again finds the reader at the rate it was switched to: the rate is
    // kept in sdtapi.rates beside the library. (The loaded library cannot be unloaded within a
    // process, so the restarted program is a second copy in a folder with the same files.)
    void changedRateSurvivesARestart()
    {
        QVERIFY(startSim());
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(m_api->SetCOMBaud(kPort, 115200, 19200), kOk);
        QCOMPARE(m_api->ClosePort(kPort), kOk);
        QFile rates(m_sim->appDir() + QStringLiteral("/sdtapi.rates"));
        QVERIFY(rates.open(QIODevice::ReadOnly));
        // The rates file holds just the one line for the switched port.
        QCOMPARE(rates.readAll(), QStringLiteral("%1=19200\n").arg(kPort).toUtf8());
        rates.close();

        QTemporaryDir again;
        // The copied sdtapi.rates gives the second library instance 19200, the rate the reader was
        // left at.
        for (const QString &f : {QStringLiteral("libsdtapi.so"), QStringLiteral("sdtapi.ports"), QStringLiteral("sdtapi.rates")})
            QVERIFY(QFile::copy(m_sim->appDir() + QLatin1Char('/') + f, again.filePath(f)));
        SdtApi restarted(again.path());
        QVERIFY(restarted.isLoaded());
        QCOMPARE(restarted.OpenPort(kPort), kOk);
        QCOMPARE(restarted.GetSAMStatus(kPort, 1), kOk);
        QCOMPARE(restarted.ClosePort(kPort), kOk);
    }

    // An installed library (the marker zvid.datafolder beside it names the data folder) takes
    // its port map from the administrator's /etc/zvid alone, never from a file beside it or in
    // the data folder, which every operator may write; it keeps the rates in the data folder.
    // Run in a mount namespace of the test's own, with an overlay over /etc.
    void installedLibraryKeepsItsFilesApart_data()
    {
        // Whether /etc/zvid holds the map, or only the decoy maps beside the library and in the
        // data folder hold it.
        QTest::addColumn<bool>("administratorsMap");
        QTest::newRow("the administrator's map") << true;
        QTest::newRow("only maps others may write") << false;
    }
    void installedLibraryKeepsItsFilesApart()
    {
        QFETCH(bool, administratorsMap);
        // Creating a mount namespace and an overlay needs root.
        if (geteuid() != 0)
            QSKIP("needs root for a mount namespace");
        QVERIFY(startSim());
        QTemporaryDir root;
        const QDir top(root.path());
        // upper and work are the overlay's writable layer and scratch folder.
        for (const char *d : {"program", "data", "upper", "work"})
            QVERIFY(top.mkpath(QLatin1String(d)));
        const QString program = top.filePath(QStringLiteral("program"));
        const QString data = top.filePath(QStringLiteral("data"));
        QVERIFY(QFile::copy(SimHarness::builtLibrary(), program + QStringLiteral("/libsdtapi.so")));
        const auto write = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        QVERIFY(write(program + QStringLiteral("/zvid.datafolder"), QFile::encodeName(data) + '\n'));
        const QByteArray map = "1003=" + QFile::encodeName(m_sim->link()) + '\n';
        // The same map is written in the program and data folders; the library must ignore both.
        for (const QString &decoy : {program, data})
            QVERIFY(write(decoy + QStringLiteral("/sdtapi.ports"), map));
        QVERIFY(write(top.filePath(QStringLiteral("admin.ports")), map));

        // The overlay makes every change to /etc visible only inside the namespace; a failed mount
        // exits with 3.
        QString script = QStringLiteral("mount -t overlay overlay -o lowerdir=/etc,upperdir=%1,workdir=%2 /etc || exit 3\n")
                             .arg(top.filePath(QStringLiteral("upper")), top.filePath(QStringLiteral("work")));
        // Removing /etc/zvid inside the overlay keeps the machine's own map out of the result.
        script += QStringLiteral("rm -rf /etc/zvid\n");
        if (administratorsMap)
            script += QStringLiteral("mkdir /etc/zvid && cp %1 /etc/zvid/sdtapi.ports || exit 3\n").arg(top.filePath(QStringLiteral("admin.ports")));
        // The probe opens port 1003, switches the line from 115200 to 19200 and asks the module's
        // status, one printed code per call.
        script += QStringLiteral("exec %1 %2/libsdtapi.so 1003 19200\n").arg(QStringLiteral(SDTAPI_PROBE), program);
        QProcess probe;
        // Private propagation keeps the namespace's mounts from reaching the machine's other mount
        // points.
        probe.start(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                                                QStringLiteral("sh"), QStringLiteral("-c"), script});
        QVERIFY(probe.waitForFinished(30000));
        // Exit codes 3 and 1 are taken as the namespace or overlay not being available here.
        if (probe.exitCode() == 3 || probe.exitCode() == 1)
            QSKIP(qPrintable(QStringLiteral("no overlay in a mount namespace here: ") + QString::fromLocal8Bit(probe.readAllStandardError())));
        QVERIFY2(probe.exitCode() == 0, probe.readAllStandardError().constData());
        const QByteArray said = probe.readAllStandardOutput();
        if (administratorsMap) {
            // Open, baud switch and status all returned 144.
            QCOMPARE(said, QByteArray("open 144\nbaud 144\nsam 144\n"));
            QFile rates(data + QStringLiteral("/sdtapi.rates"));
            QVERIFY(rates.open(QIODevice::ReadOnly));
            QCOMPARE(rates.readAll(), QByteArray("1003=19200\n"));
            // The rates file in the data folder must be neither readable nor writable by others.
            QVERIFY(!(QFileInfo(rates).permissions() & (QFile::ReadOther | QFile::WriteOther)));
            QVERIFY(!QFileInfo::exists(program + QStringLiteral("/sdtapi.rates")));
        } else {
            // Three successes here would mean a decoy map was used; that check comes before the
            // skip below.
            if (said == "open 144\nbaud 144\nsam 144\n")
                QFAIL("the library took a port map that others may write");
            // A device of the machine's own at port 1003 would make the outcome depend on it.
            if (QFileInfo::exists(QStringLiteral("/dev/ttyUSB2")) || QFileInfo::exists(QStringLiteral("/dev/ttyACM2")))
                QSKIP("this machine has a USB serial device of its own at port 1003");
            // The probe prints only the open line when the open fails.
            QCOMPARE(said, QByteArray("open %1\n").replace("%1", QByteArray::number(kPortError)));
        }
        // Only files the probe made here: none left beside the library.
        QCOMPARE(QDir(program).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{QStringLiteral("libsdtapi.so"), QStringLiteral("sdtapi.ports"), QStringLiteral("zvid.datafolder")}));
    }

    void baudArguments_data()
    {
        QTest::addColumn<unsigned>("cur");
        QTest::addColumn<unsigned>("next");
        // Rates outside the accepted set and zero are refused with kBadArgument, and the line
        // still works at 115200 afterwards.
        QTest::newRow("new rate outside") << 115200u << 4800u;
        QTest::newRow("current rate outside") << 1200u << 9600u;
        QTest::newRow("zero") << 0u << 0u;
    }
    void baudArguments()
    {
        QFETCH(unsigned, cur);
        QFETCH(unsigned, next);
        QVERIFY(startSim());
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        QCOMPARE(m_api->SetCOMBaud(kPort, cur, next), kBadArgument);
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
    }

    void readerAtAnotherRate()
    {
        QVERIFY(startSim({QStringLiteral("--baud"), QStringLiteral("38400")}));
        QCOMPARE(m_api->OpenPort(kPort), kOk);
        // The reader is at 38400 while the library starts at 115200, so the first status call gets
        // no valid answer.
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kLineError); // the library starts at 115200
        unsigned baud = 0;
        // GetCOMBaud finds the reader's rate and leaves the line at it, so the next status call
        // succeeds.
        QCOMPARE(m_api->GetCOMBaud(kPort, &baud), kOk);
        QCOMPARE(baud, 38400u);
        QCOMPARE(m_api->GetSAMStatus(kPort, 1), kOk);
    }

    void portsFile_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("expected");
        // Rows where the file leaves 1003 unmapped, so the port falls back to the machine's
        // devices.
        QTest::addColumn<bool>("machineDefault"); // 1003 left to the machine's own devices
        QTest::newRow("plain") << QStringLiteral("1003=LINK\n") << kOk << false;
        // Spaces around "=" and trailing "#" comments are ignored.
        QTest::newRow("spaces and comments") << QStringLiteral("# readers\n  1003 =  LINK   # the simulator\n\n") << kOk << false;
        QTest::newRow("commented out") << QStringLiteral("#1003=LINK\n") << kPortError << true;
        // The later line for 1003 replaces the first and points to a missing path, so opening
        // fails.
        QTest::newRow("later line wins") << QStringLiteral("1003=LINK\n1003=/nonexistent/reader\n") << kPortError << false;
        QTest::newRow("other port") << QStringLiteral("1004=LINK\n") << kPortError << true;
        // The malformed lines are skipped and the last well-formed line maps 1003.
        QTest::newRow("malformed lines") << QStringLiteral("1003\n=LINK\nx=LINK\n1003=LINK\n") << kOk << false;
    }
    void portsFile()
    {
        QFETCH(QString, content);
        QFETCH(int, expected);
        QFETCH(bool, machineDefault);
        // Without an override, 1003 is the machine's third USB serial device.
        if (machineDefault && usbSerialDevices() >= 3)
            QSKIP("this machine has a USB serial device of its own at port 1003");
        QVERIFY(startSim());
        QFile f(m_sim->appDir() + QStringLiteral("/sdtapi.ports"));
        // Truncate replaces the map startSim wrote, so only the row's lines apply.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // LINK stands in each row for the simulator's link path.
        f.write(content.replace(QStringLiteral("LINK"), m_sim->link()).toUtf8());
        f.close();
        QCOMPARE(m_api->OpenPort(1003), expected);
    }

    void missingLibrary()
    {
        QTemporaryDir empty;
        // The empty folder holds no library; loading fails, the message names the folder, and
        // calls return kPortError.
        SdtApi api(empty.path());
        QVERIFY(!api.isLoaded());
        QVERIFY(api.errorString().contains(empty.path()));
        QCOMPARE(api.OpenPort(kPort), kPortError);
        unsigned baud = 0;
        QCOMPARE(api.GetCOMBaud(kPort, &baud), kPortError);
    }
};

// Runs the tests without a GUI event loop.
QTEST_GUILESS_MAIN(TestSdtApi)
#include "tst_sdtapi.moc"
