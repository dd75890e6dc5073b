/*
 * Tests the frame helpers of sdtframe. build and build_data compare the output of buildCommand and
 * buildAnswer byte for byte with fixed hex frames. scan and scan_data feed byte runs with noise,
 * truncation, a damaged final byte or a bad length to scan and check the verdict, the count of
 * bytes to skip and, for a complete frame, where its body lies. rates checks which baud rates
 * rateIndex accepts.
 */
#include "SdtFrame.h"

#include <QtTest>

using namespace sdtframe;

// Declaring Scan::Kind as a metatype lets QTest::addColumn and QFETCH carry it as a column of test
// data.
Q_DECLARE_METATYPE(sdtframe::Scan::Kind)

class TestSdtFrame : public QObject {
    Q_OBJECT

private:
    // Copies a Bytes value, through its data() and size(), into a QByteArray so that QtTest can
    // compare and print it.
    static QByteArray bytes(const Bytes &b) { return QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size())); }

private slots:
    void build_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("expected");
        // QByteArray::fromHex skips characters that are not hex digits, so the spaces in these
        // literals only group bytes for the reader.
        QTest::newRow("find card") << bytes(buildCommand(0x20, 0x01)) << QByteArray::fromHex("AAAAAA9669000320 0122");
        QTest::newRow("module status") << bytes(buildCommand(0x11, 0xFF)) << QByteArray::fromHex("AAAAAA966900031 1FFED");
        QTest::newRow("answer without data") << bytes(buildAnswer(0x90)) << QByteArray::fromHex("AAAAAA96690004000090 94");
        const std::uint8_t iin[4] = {1, 2, 3, 4};
        QTest::newRow("answer with data") << bytes(buildAnswer(0x9F, iin, 4))
                                          << QByteArray::fromHex("AAAAAA96690008 00009F 01020304 93");
    }
    void build()
    {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, expected);
        // Comparing the space-separated hex forms rather than the raw arrays makes a failing row
        // print readable bytes.
        QCOMPARE(frame.toHex(' '), expected.toHex(' '));
    }

    void scan_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<Scan::Kind>("kind");
        QTest::addColumn<int>("skip");
        QTest::addColumn<QByteArray>("body");

        // The expected body of a complete answer is the three bytes placed ahead of "abc" in the
        // row literals, followed by the data itself, 6 bytes in all.
        const QByteArray ok = bytes(buildAnswer(0x90, reinterpret_cast<const std::uint8_t *>("abc"), 3));
        QTest::newRow("whole") << ok << Scan::Complete << 0 << QByteArray("\x00\x00\x90" "abc", 6);
        // Each expected skip counts the bytes before the frame: three noise bytes give 3, one
        // stray 0xAA gives 1.
        QTest::newRow("noise first") << QByteArray("\x01\x02\x69", 3) + ok << Scan::Complete << 3
                                     << QByteArray("\x00\x00\x90" "abc", 6);
        QTest::newRow("extra AA before preamble") << QByteArray("\xAA", 1) + ok << Scan::Complete << 1
                                                  << QByteArray("\x00\x00\x90" "abc", 6);
        QTest::newRow("noise only") << QByteArray("\x01\x02\x03", 3) << Scan::Garbage << 3 << QByteArray();
        // The leading 0x05 is skipped but the two 0xAA bytes are kept, since more input could turn
        // them into the start of a frame.
        QTest::newRow("preamble cut") << QByteArray("\x05\xAA\xAA", 3) << Scan::Incomplete << 1 << QByteArray();
        QTest::newRow("body cut") << ok.left(ok.size() - 1) << Scan::Incomplete << 0 << QByteArray();
        QByteArray bad = ok;
        // Flipping the lowest bit of the final byte must be reported as BadChecksum.
        bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 1);
        QTest::newRow("checksum wrong") << bad << Scan::BadChecksum << 0 << QByteArray();
        QTest::newRow("length too large") << QByteArray::fromHex("AAAAAA9669FFFF00") << Scan::BadLength << 0 << QByteArray();
        QTest::newRow("length too small") << QByteArray::fromHex("AAAAAA9669000101") << Scan::BadLength << 0 << QByteArray();
    }
    void scan()
    {
        QFETCH(QByteArray, input);
        QFETCH(Scan::Kind, kind);
        QFETCH(int, skip);
        QFETCH(QByteArray, body);
        const auto *p = reinterpret_cast<const std::uint8_t *>(input.constData());
        const Scan s = sdtframe::scan(p, std::size_t(input.size()), 4, 4100);
        QCOMPARE(s.kind, kind);
        QCOMPARE(int(s.skip), skip);
        if (kind == Scan::Complete) {
            QCOMPARE(QByteArray(input.constData() + s.bodyOffset, int(s.bodySize)), body);
            // In every Complete row the frame runs to the end of the input, so its size is the
            // input length minus the skipped bytes.
            QCOMPARE(int(s.size), input.size() - skip);
        }
    }

    void rates()
    {
        // Only these three results are checked: 115200 gives index 0, 9600 gives 4, and 4800 is
        // refused with -1.
        QCOMPARE(rateIndex(115200), 0);
        QCOMPARE(rateIndex(9600), 4);
        QCOMPARE(rateIndex(4800), -1);
    }
};

QTEST_GUILESS_MAIN(TestSdtFrame)
#include "tst_sdtframe.moc"
