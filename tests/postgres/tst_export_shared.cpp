// The export and the photo export on the shared PostgreSQL store write what they write from the
// station's SQLite file: the same holders stored through the same store into both, then the XML
// and CSV files of every holder and of several searches, and the photo files, compared byte for
// byte.
#include "SideBySideStores.h"

#include "PhotoExport.h"
#include "RecordExport.h"
#include "RecordFilter.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The names and nationalities cycle by k % 5 and k % 3. With 130 holders, each name falls to
// exactly 26 of them, which is the kHolders / 5 that the by-name rows expect.
constexpr int kHolders = 130;

// Index 3 holds a comma and double quotes, so the CSV export has to quote this name.
const char16_t *const kNames[] = {u"样例甲", u"样例乙", u"样例丙", u"Ann, \"Jr\"", u"样例丁"};
const char16_t *const kFolks[] = {u"汉族", u"回族", u"满族"};

// Holder k, numbered out of storing order; every seventh number ends in "X". Some fields hold
// what the CSV has to quote, a character code page 936 lacks, or nothing at all.
StoreInput holder(int k)
{
    StoreInput in;
    // The serial is (k * 37) % 1000, padded to three digits. Since 37 and 1000 share no factor and
    // k stays below 1000, the serials are all distinct but out of storing order. For example, k =
    // 3 gives "111" and k = 27 gives "999".
    const QString serial = QStringLiteral("%1").arg((k * 37) % 1000, 3, 10, QLatin1Char('0'));
    // Holder 14 gets serial 518 and, as 14 % 7 == 0, the number "44010119900307518X". byId asks
    // for it in lower case.
    in.idNumber = QStringLiteral("44010119900307") + serial + (k % 7 == 0 ? QStringLiteral("X") : QStringLiteral("1"));
    in.name = QString::fromUtf16(kNames[k % 5]);
    in.sex = k % 3 ? QStringLiteral("男") : QStringLiteral("女");
    in.folk = QString::fromUtf16(kFolks[k % 3]);
    in.birthDay = QStringLiteral("19%1-03-07").arg(60 + k % 13);
    in.address = k % 6 ? QStringLiteral("广东省样例市样例路%1号").arg(k % 17)
                       : QStringLiteral("样例路%1号,\n二楼 \u20AC").arg(k % 17);
    // The new address stays empty unless k % 5 == 0, so most holders have a field with nothing in
    // it.
    in.newAddress = k % 5 ? QString() : QStringLiteral("新址%1").arg(k % 3);
    in.issueOrgan = QStringLiteral("样例市公安局");
    in.availabilityBegin = QStringLiteral("2016-01-%1").arg(1 + k % 9, 2, 10, QLatin1Char('0'));
    in.availabilityEnd = k % 11 ? QStringLiteral("2036-01-01") : QStringLiteral("长期");
    // This picks k = 0, 23, 46, 69, 92 and 115, six cards of type "I", which is why the
    // foreigners' row expects more than one.
    if (k % 23 == 0) {
        in.cardType = QStringLiteral("I");
        in.englishName = QStringLiteral("SAMPLE, PERSON %1").arg(k);
        in.countryCode = QStringLiteral("CAN");
    }
    // Each holder is read k minutes after 08:00 on 1 March. So k = 60 is read at 09:00, and the
    // times filter catches those first reads and every reread on the next day.
    in.readTime = QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0)).addSecs(60 * k);
    in.station = QStringLiteral("东门");
    return in;
}

// Holder k's photo; every tenth holder has none.
QByteArray photo(int k)
{
    // The photo is the marker bytes around "photo k", plus k % 4 zero bytes. Lengths therefore
    // differ between holders, and embedded zero bytes must come back intact from both engines.
    return QByteArray("\xFF\xD8 photo ") + QByteArray::number(k) + QByteArray(k % 4, '\0') + QByteArray("\xFF\xD9");
}

// An unreadable or missing file yields an empty array, which is why records() checks that the
// SQLite output is not empty.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestExportShared : public QObject {
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    // This folder holds the SQLite file and the two export outputs, which every data row
    // overwrites.
    QTemporaryDir m_dir;
    // These connections are closed in cleanupTestCase before the server object is destroyed.
    SideBySideStores m_stores;

    static QSqlDatabase pg() { return SideBySideStores::pg(); }
    static QSqlDatabase lite() { return SideBySideStores::lite(); }

    // Every holder with its photo, then some read again a day later: the latest time is the
    // export's.
    static QList<SideBySideStores::Read> reads()
    {
        // The first 130 reads come in holder order. Then the 15 holders k = 0, 9, …, 126 are read
        // again a day later without a photo. photos() still expects their earlier photo.
        QList<SideBySideStores::Read> out;
        for (int k = 0; k < kHolders; ++k)
            out.append({holder(k), k % 10 ? std::optional<QByteArray>(photo(k)) : std::nullopt});
        for (int k = 0; k < kHolders; k += 9) {
            StoreInput again = holder(k);
            again.readTime = again.readTime.addDays(1);
            out.append({again, std::nullopt});
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<PgTestServer>();
        // A skip here, when PostgreSQL or its Qt driver is absent, skips every test function of
        // the class.
        PG_TEST_SERVER_START(*m_server);
        const QString error = m_stores.open(*m_server, QStringLiteral("export"), QDir(m_dir.path()), reads());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_stores.close();
        // Destroying the server stops it and removes its cluster folder.
        m_server.reset();
    }

    void records_data()
    {
        QTest::addColumn<RecordExport::Format>("format");
        QTest::addColumn<RecordFilter>("filter");
        QTest::addColumn<int>("rows"); // -1: more than one

        RecordFilter byName;
        byName.name = QStringLiteral("样例乙");
        RecordFilter quotedName;
        quotedName.name = QString::fromUtf16(kNames[3]);
        RecordFilter byId;
        // The stored number ends in "X", and the filter asks with "x". Exactly one row is expected
        // from each engine.
        byId.idNumber = holder(14).idNumber.toLower();
        RecordFilter times;
        times.timeFrom = QStringLiteral("2025-03-01 09:00:00");
        times.timeTo = QStringLiteral("2025-03-02 12:00:00");
        RecordFilter kind;
        kind.cardType = QStringLiteral("I");
        RecordFilter several;
        several.sex = QStringLiteral("男");
        several.folk = QStringLiteral("回族");
        RecordFilter none;
        none.address = QStringLiteral("无此地址");

        // Every filter runs once per format, giving 16 data rows.
        for (const auto format : {RecordExport::Format::Xml, RecordExport::Format::Csv}) {
            const char *f = format == RecordExport::Format::Xml ? "xml" : "csv";
            QTest::addRow("%s, every holder", f) << format << RecordFilter() << kHolders;
            // Rereads keep the name, and the row count is of holders rather than reads, so this
            // stays at 26.
            QTest::addRow("%s, by name", f) << format << byName << kHolders / 5;
            QTest::addRow("%s, name to quote", f) << format << quotedName << kHolders / 5;
            QTest::addRow("%s, number with X asked with x", f) << format << byId << 1;
            QTest::addRow("%s, time range", f) << format << times << -1;
            QTest::addRow("%s, foreigners' cards", f) << format << kind << -1;
            QTest::addRow("%s, sex and nationality", f) << format << several << -1;
            QTest::addRow("%s, nothing found", f) << format << none << 0;
        }
    }

    // The same bytes from either engine, the rows in the same order.
    void records()
    {
        QFETCH(RecordExport::Format, format);
        QFETCH(RecordFilter, filter);
        QFETCH(int, rows);

        const QString pgPath = m_dir.filePath(QStringLiteral("PG.OUT"));
        const QString litePath = m_dir.filePath(QStringLiteral("LITE.OUT"));
        const RecordExport::Result onPg = RecordExport::exportRecords(pg(), filter, format, pgPath);
        const RecordExport::Result onLite = RecordExport::exportRecords(lite(), filter, format, litePath);
        QVERIFY2(onPg.status == RecordExport::Result::Done, qPrintable(onPg.error));
        QVERIFY2(onLite.status == RecordExport::Result::Done, qPrintable(onLite.error));
        if (rows < 0)
            QVERIFY(onLite.rows > 1);
        else
            QCOMPARE(onLite.rows, qint64(rows));
        // SQLite is checked against the expected count first, then PostgreSQL against SQLite.
        QCOMPARE(onPg.rows, onLite.rows);

        const QByteArray liteBytes = contents(litePath);
        // Without this check, two failed or empty exports would compare equal.
        QVERIFY(!liteBytes.isEmpty());
        // Line by line first, so that a difference shows where it is.
        const QList<QByteArray> pgLines = contents(pgPath).split('\n');
        const QList<QByteArray> liteLines = liteBytes.split('\n');
        // Only the shared lines are compared here. A difference in line count is caught by the
        // whole-file comparison that follows.
        for (qsizetype i = 0; i < qMin(pgLines.size(), liteLines.size()); ++i)
            QCOMPARE(pgLines.at(i), liteLines.at(i));
        QCOMPARE(contents(pgPath), liteBytes);
    }

    // Every holder's photo file, asked for with the number in either case: the same files.
    void photos_data()
    {
        QTest::addColumn<bool>("lowerCase");
        QTest::newRow("numbers as stored") << false;
        QTest::newRow("numbers with x") << true;
    }

    void photos()
    {
        QFETCH(bool, lowerCase);

        // Lower-casing changes only the numbers ending in "X", every seventh holder.
        QStringList ids;
        for (int k = 0; k < kHolders; ++k)
            ids << (lowerCase ? holder(k).idNumber.toLower() : holder(k).idNumber);
        // Index 0 is PostgreSQL and index 1 is SQLite; each maps a file name to its bytes.
        QMap<QString, QByteArray> written[2];
        const QSqlDatabase engines[2] = {pg(), lite()};
        for (int e = 0; e < 2; ++e) {
            // A fresh folder for each engine keeps the two sets of files apart.
            QTemporaryDir folder;
            QVERIFY(folder.isValid());
            PhotoExport::PhotoReader reader(engines[e]);
            PhotoExport::Holders holders;
            holders.count = ids.size();
            // Both lambdas capture by reference and are used only inside this iteration.
            holders.idNumberAt = [&ids](qint64 row) { return ids.at(row); };
            holders.photoOf = [&reader](const QString &id) { return reader.photoOf(id); };
            const PhotoExport::Result r =
                PhotoExport::exportAll(holders, folder.path(), [](const QString &) { return PhotoExport::Answer::Cancel; });
            QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
            QCOMPARE(r.written, qint64(kHolders));
            const QDir dir(folder.path());
            for (const QString &name : dir.entryList(QDir::Files))
                written[e].insert(name, contents(dir.filePath(name)));
        }
        QCOMPARE(written[1].size(), kHolders);
        for (int k = 0; k < kHolders; ++k)
            QCOMPARE(written[1].value(ids.at(k) + QStringLiteral(".jpg")), k % 10 ? photo(k) : QByteArray());
        QCOMPARE(written[0].keys(), written[1].keys());
        for (auto it = written[1].cbegin(); it != written[1].cend(); ++it)
            QCOMPARE(written[0].value(it.key()), it.value());
    }
};

// The tests need no GUI application object.
QTEST_GUILESS_MAIN(TestExportShared)
#include "tst_export_shared.moc"
