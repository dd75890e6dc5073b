// Storing a read card: holder replacement with its photo, verification times,
// the record-count warning, skipped stores and failures.
#include "CardDatabase.h"
#include "CardStore.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>

#include <csignal>
#include <memory>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Bytes laid out like a JFIF file, `size` long, distinct per seed.
QByteArray fakeJpeg(int seed, int size = 6000)
{
    // The header takes the first 11 bytes, so the 4 bytes at offset 6 are the "JFIF" that
    // firstRead checks on the stored photo.
    QByteArray b("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
    // Filling stops at size - 2 so that the 2 trailing bytes make the total exactly size. For size
    // 6000, the filler covers indexes 11 to 5997. Each filler byte is (index*31 + seed*7) & 0xFF,
    // so index 11 gives 92 for seed 1 and 99 for seed 2. Photos of different seeds therefore
    // differ at every filler position, and a stored photo shows by its bytes which read it came
    // from.
    while (b.size() < size - 2)
        b.append(char((b.size() * 31 + seed * 7) & 0xFF));
    b.append("\xFF\xD9", 2);
    return b;
}

// One row of the citizen/citizenPhoto join, all as text. Aggregate initialisation fills the fields
// in declaration order, so this order must match the SELECT column order in holders(). photoNull
// keeps apart a missing photo row from an empty photo.
struct Holder {
    QString id, name, sex, folk, birth, address, newAddress, issuer, begin, end;
    QByteArray photo;
    bool photoNull = true;
};

} // namespace

class TestCardStore : public QObject {
    Q_OBJECT

private:
    // A fresh temporary folder for each test row holds the database file and the JPEG work file.
    // cleanup() removes it last.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<CardDatabase> cdb_;
    std::unique_ptr<CardStore> store_;
    // Raised in each init(), so every test row opens its CardDatabase under its own connection
    // name: store1, store2 and so on. heldWriteLockLeavesTheReadUntouched reuses it for its second
    // connection's name.
    int connection_ = 0;

    // The photo work file: every StoreInput built by input() points here. Tests check whether a
    // store removed this file or left it.
    QString jpegPath() const { return dir_->filePath(QStringLiteral("061502123.jpg")); }

    // Truncate keeps a shorter photo from leaving the tail of a longer earlier one. A failing
    // QVERIFY here only returns from this helper, but QTest still records the failure.
    void writeJpeg(const QByteArray &bytes)
    {
        QFile f(jpegPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }

    // Baseline read of a resident card. The photo flag becomes photoFromThisRead, and the fixed
    // readTime is why stored times compare to "2024-05-20 09:30:15". Fields not set here, such as
    // station, cardType, storingOn and maxRecord, keep their StoreInput defaults.
    StoreInput input(const QString &id, const QString &name, bool photo)
    {
        StoreInput in;
        in.idNumber = id;
        in.name = name;
        in.sex = QStringLiteral("女");
        in.folk = QStringLiteral("汉族");
        in.birthDay = QStringLiteral("1985-06-15");
        in.address = QStringLiteral("北京市东城区样例路1号");
        // Left as a null string, so firstRead expects NewAddress to read back as QString().
        in.newAddress = QString();
        in.issueOrgan = QStringLiteral("北京市公安局东城分局");
        in.availabilityBegin = QStringLiteral("2015-01-01");
        in.availabilityEnd = QStringLiteral("2035-01-01");
        in.photoPath = jpegPath();
        in.photoFromThisRead = photo;
        in.readTime = QDateTime(QDate(2024, 5, 20), QTime(9, 30, 15));
        return in;
    }

    // The helpers query through the store's own connection, so they see exactly what the store
    // committed.
    QSqlDatabase db() const { return cdb_->database(); }

    // Returns -1 when the query fails or yields no row, so a dropped table shows as a count
    // mismatch rather than a crash.
    int count(const QString &sql)
    {
        QSqlQuery q(db());
        if (!q.exec(sql) || !q.next())
            return -1;
        return q.value(0).toInt();
    }

    // The LEFT JOIN still returns a holder that has no photo row, with a null photo. Every
    // matching row is returned, so tests can assert that a number has exactly one row.
    QList<Holder> holders(const QString &id)
    {
        QList<Holder> out;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress,"
                                 " IssueOrgan, AvailabilityBegin, AvailabilityEnd, citizenPhoto.Photo FROM citizen"
                                 " LEFT JOIN citizenPhoto USING (IDCardNum) WHERE IDCardNum = ?"));
        q.addBindValue(id);
        // A failing query just leaves the list empty, which the callers' size checks then catch.
        q.exec();
        while (q.next()) {
            // Column 10 is read twice: once for its bytes and once for whether it is NULL.
            Holder h{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                     q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                     q.value(6).toString(), q.value(7).toString(), q.value(8).toString(),
                     q.value(9).toString(), q.value(10).toByteArray(), q.value(10).isNull()};
            out << h;
        }
        return out;
    }

    // Ordering by ID lists the times in the order they were stored, so a repeat read appends after
    // the first.
    QStringList times(const QString &id)
    {
        QStringList out;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT CardTime FROM CardTime WHERE IDCardNum = ? ORDER BY ID"));
        q.addBindValue(id);
        q.exec();
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

private slots:
    // QTest runs init() before every test function and every data row, so each row starts with an
    // empty database. The store is built only after open() succeeds, on that same connection.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        cdb_ = std::make_unique<CardDatabase>(QDir(dir_->path()),
                                              QStringLiteral("store%1").arg(++connection_));
        QVERIFY2(cdb_->open(), qPrintable(cdb_->lastError()));
        store_ = std::make_unique<CardStore>(cdb_->database());
    }

    // Teardown runs in reverse order of construction: the store goes before its connection, and
    // the folder goes only after the database file is closed.
    void cleanup()
    {
        store_.reset();
        cdb_.reset();
        dir_.reset();
    }

    // A first read with a decoded photo stores every part, moves the photo bytes into the
    // database, deletes the work file and emits one change carrying the ID number.
    void firstRead()
    {
        QSignalSpy changed(store_.get(), &CardStore::recordsChanged);
        QSignalSpy limit(store_.get(), &CardStore::recordLimitReached);
        const QByteArray photo = fakeJpeg(1);
        writeJpeg(photo);
        StoreInput in = input(QStringLiteral("110101198506150019"), QStringLiteral("样例甲"), true);
        // The end date need not be a date: the text is stored verbatim.
        in.availabilityEnd = QStringLiteral("长期");

        const StoreResult r = store_->store(in);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        QVERIFY(!r.skipped);
        QVERIFY(r.holderStored);
        QVERIFY(r.photoStored);
        QVERIFY(r.timeStored);
        QVERIFY(!r.showRecordWarning);
        QCOMPARE(r.holderCount, 1);

        const QList<Holder> h = holders(in.idNumber);
        QCOMPARE(h.size(), 1);
        QCOMPARE(h[0].name, QStringLiteral("样例甲"));
        QCOMPARE(h[0].sex, QStringLiteral("女"));
        QCOMPARE(h[0].folk, QStringLiteral("汉族"));
        QCOMPARE(h[0].birth, QStringLiteral("1985-06-15"));
        QCOMPARE(h[0].address, in.address);
        QCOMPARE(h[0].newAddress, QString());
        QCOMPARE(h[0].issuer, in.issueOrgan);
        QCOMPARE(h[0].begin, QStringLiteral("2015-01-01"));
        QCOMPARE(h[0].end, QStringLiteral("长期"));
        QCOMPARE(h[0].photo, photo);
        QCOMPARE(h[0].photo.mid(6, 4), QByteArray("JFIF"));
        // The stored time is readTime formatted as "yyyy-MM-dd HH:mm:ss".
        QCOMPARE(times(in.idNumber), QStringList{QStringLiteral("2024-05-20 09:30:15")});
        // After its photo is stored, the work file is gone.
        QVERIFY(!QFile::exists(jpegPath()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), in.idNumber);
        // With a single holder, the default limit is not reached, so no limit signal fires.
        QCOMPARE(limit.count(), 0);
    }

    // A second read of the same number replaces the holder row's values and photo, and appends a
    // second time row.
    void repeatedRead()
    {
        writeJpeg(fakeJpeg(1));
        StoreInput first = input(QStringLiteral("32058319930202001X"), QStringLiteral("样例乙"), true);
        QVERIFY(store_->store(first).holderStored);

        // A different seed and size make photo2 differ from the first photo in both content and
        // length.
        const QByteArray photo2 = fakeJpeg(2, 7000);
        writeJpeg(photo2);
        // Copied from the first read so that only the fields changed below differ.
        StoreInput again = first;
        again.name = QStringLiteral("样例乙改");
        again.newAddress = QStringLiteral("上海市样例区新路2号");
        again.photoFromThisRead = true;
        again.readTime = QDateTime(QDate(2024, 5, 21), QTime(10, 0, 0));
        const StoreResult r = store_->store(again);
        QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        // holderCount counts holders, not reads, so a repeat read leaves it at 1.
        QCOMPARE(r.holderCount, 1);

        const QList<Holder> h = holders(first.idNumber);
        QCOMPARE(h.size(), 1);
        QCOMPARE(h[0].name, QStringLiteral("样例乙改"));
        QCOMPARE(h[0].newAddress, QStringLiteral("上海市样例区新路2号"));
        QCOMPARE(h[0].photo, photo2);
        QCOMPARE(times(first.idNumber),
                 (QStringList{QStringLiteral("2024-05-20 09:30:15"), QStringLiteral("2024-05-21 10:00:00")}));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM citizen")), 1);
    }

    // A step taken with the read is kept with it or, when it fails, neither is: the holder
    // stored before stays as it was.
    void stepAlongsideTheRead_data()
    {
        // Both outcomes of the callback passed as store's fourth argument.
        QTest::addColumn<bool>("stepSucceeds");
        QTest::newRow("step done") << true;
        QTest::newRow("step failed") << false;
    }
    void stepAlongsideTheRead()
    {
        QFETCH(bool, stepSucceeds);
        // Step is created on the store's own connection, so the callback's insert shares the
        // store's transaction. The Step count shows whether that insert was committed or rolled
        // back.
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("CREATE TABLE Step (Done INTEGER)")));
        // The first read has no photo, so photoNull shows whether the photo bytes passed to the
        // second store landed.
        const StoreInput before = input(QStringLiteral("110101198506150019"), QStringLiteral("样例甲"), false);
        QVERIFY(store_->store(before).holderStored);
        StoreInput again = before;
        again.name = QStringLiteral("样例甲改");
        // Sixty seconds later, so the two time rows are distinct.
        again.readTime = before.readTime.addSecs(60);
        const QByteArray photo = fakeJpeg(3);
        // The photo is handed over as bytes, and photoFromThisRead stays false as copied from
        // before. photoStored is still expected when the step succeeds, so the passed bytes are
        // what get stored.
        const StoreResult r = store_->store(again, &photo, QString(), [&](QString *error) {
            QSqlQuery step(db());
            // The insert runs even in the failing row, so a Step count of 0 proves that the
            // rollback undid it.
            if (step.exec(QStringLiteral("INSERT INTO Step VALUES (1)")) && stepSucceeds)
                return true;
            *error = QStringLiteral("the step failed");
            return false;
        });
        QCOMPARE(r.holderStored, stepSucceeds);
        QCOMPARE(r.timeStored, stepSucceeds);
        QCOMPARE(r.photoStored, stepSucceeds);
        QCOMPARE(r.error.contains(QStringLiteral("the step failed")), !stepSucceeds);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM Step")), stepSucceeds ? 1 : 0);
        // A failed step also drops the new time: only the first read's time remains.
        QCOMPARE(times(before.idNumber).size(), stepSucceeds ? 2 : 1);
        const QList<Holder> h = holders(before.idNumber);
        QCOMPARE(h.size(), 1);
        QCOMPARE(h[0].name, stepSucceeds ? again.name : before.name);
        QCOMPARE(h[0].photoNull, !stepSucceeds);
    }

    // Numbers that differ only in the case of the trailing check character are one holder. The row
    // keeps the number as written by the latest read.
    void checkCharacterCaseIsOneHolder()
    {
        StoreInput lower = input(QStringLiteral("32058319930202001x"), QStringLiteral("甲"), false);
        StoreInput upper = input(QStringLiteral("32058319930202001X"), QStringLiteral("乙"), false);
        QVERIFY(store_->store(lower).holderStored);
        QVERIFY(store_->store(upper).holderStored);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM citizen")), 1);
        // value(0) gives a default Holder on an empty list, so a missing row fails the compare
        // instead of indexing out of range.
        QCOMPARE(holders(upper.idNumber).value(0).id, upper.idNumber);
    }

    // A read whose photo was not decoded is stored without photo, even when an
    // earlier read left its JPEG file behind; the stale file is removed.
    // Each time names the station that stored it; without a name the column stays null.
    void timeNamesItsStation_data()
    {
        // An empty QString stands for a read with no station name.
        QTest::addColumn<QString>("station");
        QTest::newRow("named") << QStringLiteral("东门");
        QTest::newRow("unnamed") << QString();
    }
    void timeNamesItsStation()
    {
        QFETCH(QString, station);
        StoreInput in = input(QStringLiteral("110101198506150019"), QStringLiteral("样例甲"), false);
        in.station = station;
        QVERIFY(store_->store(in).timeStored);
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("SELECT Station FROM CardTime")) && q.next());
        // Both checks are needed: toString() of a NULL value is also empty, so only isNull() tells
        // NULL apart from empty text.
        QCOMPARE(q.value(0).isNull(), station.isEmpty());
        QCOMPARE(q.value(0).toString(), station);
    }

    // A skipped read leaves its JPEG behind. The next read, which decoded no photo, must not take
    // that file as its own, and removes it.
    void stalePhotoIsNeverStored()
    {
        writeJpeg(fakeJpeg(1));
        StoreInput off = input(QStringLiteral("110101198506150019"), QStringLiteral("甲"), true);
        // With storingOn false the whole read is skipped, photo file included.
        off.storingOn = false;
        QVERIFY(store_->store(off).skipped);
        QVERIFY(QFile::exists(jpegPath()));

        StoreInput other = input(QStringLiteral("130102199001010023"), QStringLiteral("乙"), false);
        const StoreResult r = store_->store(other);
        QVERIFY(r.holderStored);
        QVERIFY(!r.photoStored);
        const QList<Holder> h = holders(other.idNumber);
        QCOMPARE(h.size(), 1);
        QVERIFY(h[0].photoNull);
        QVERIFY(!QFile::exists(jpegPath()));
    }

    // One holder row per card number, with the type and own fields of the kind read last.
    void otherKindsOfCard_data()
    {
        // Each row is a card kind. An empty cell means the kind has no such field, so that column
        // must be NULL. The resident card row has all five empty.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("issued");
        QTest::newRow("resident card") << "" << "" << "" << "" << "";
        QTest::newRow("foreigner's card") << "I" << "SAMPLE, ALEX" << "USA" << "" << "";
        QTest::newRow("residence permit") << "J" << "" << "" << "H12345678" << "01";
    }
    void otherKindsOfCard()
    {
        QFETCH(QString, type);
        QFETCH(QString, english);
        QFETCH(QString, country);
        QFETCH(QString, pass);
        QFETCH(QString, issued);
        const QString id = QStringLiteral("810000199507200046");
        // An earlier read of the same number as another kind leaves nothing of its own behind.
        StoreInput earlier = input(id, QStringLiteral("甲"), false);
        earlier.cardType = QStringLiteral("I");
        earlier.englishName = QStringLiteral("EARLIER, READ");
        earlier.countryCode = QStringLiteral("DEU");
        earlier.passNumber = QStringLiteral("M00000000");
        earlier.issueCount = QStringLiteral("09");
        QVERIFY(store_->store(earlier).holderStored);

        StoreInput in = input(id, QStringLiteral("乙"), false);
        in.cardType = type;
        in.englishName = english;
        in.countryCode = country;
        in.passNumber = pass;
        in.issueCount = issued;
        QVERIFY(store_->store(in).holderStored);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM citizen")), 1);
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("SELECT CardType, EnglishName, CountryCode, PassNumber, IssueCount, Name FROM citizen")));
        QVERIFY(q.next());
        // Same order as the first five SELECT columns. Column 5 is Name.
        const QString expected[] = {type, english, country, pass, issued};
        for (int i = 0; i < 5; ++i) {
            // A field the kind does not carry is null, not an empty text.
            QCOMPARE(q.value(i).isNull(), expected[i].isEmpty());
            QCOMPARE(q.value(i).toString(), expected[i]);
        }
        QCOMPARE(q.value(5).toString(), QStringLiteral("乙"));
    }

    void skipped_data()
    {
        // Either flag alone skips the read, and so do both together.
        QTest::addColumn<bool>("storingOn");
        QTest::addColumn<bool>("cardDataError");
        QTest::newRow("storing off") << false << false;
        QTest::newRow("card data error") << true << true;
        QTest::newRow("both") << false << true;
    }

    void skipped()
    {
        QFETCH(bool, storingOn);
        QFETCH(bool, cardDataError);
        // One holder and one time row stored first give the counts below a baseline of 1.
        QVERIFY(store_->store(input(QStringLiteral("130102199001010023"), QStringLiteral("乙"), false)).holderStored);
        QSignalSpy changed(store_.get(), &CardStore::recordsChanged);
        const QByteArray photo = fakeJpeg(3);
        writeJpeg(photo);
        StoreInput in = input(QStringLiteral("110101198506150019"), QStringLiteral("甲"), true);
        in.storingOn = storingOn;
        in.cardDataError = cardDataError;
        // With a limit of 0, any stored read would warn, so showRecordWarning being false shows
        // the skip comes before the limit check.
        in.maxRecord = 0;
        const StoreResult r = store_->store(in);
        QVERIFY(r.skipped);
        QVERIFY(!r.holderStored && !r.timeStored && !r.showRecordWarning);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM citizen")), 1);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM CardTime")), 1);
        // A skipped read emits no recordsChanged.
        QCOMPARE(changed.count(), 0);
        // The JPEG file stays until the next read replaces it.
        QFile f(jpegPath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), photo);
    }

    // A warning comes when the holder count reaches maxRecord. Counts 1, 2 and 3 against a limit
    // of 2 give false, true, true.
    void recordWarning()
    {
        QSignalSpy limit(store_.get(), &CardStore::recordLimitReached);
        QSignalSpy changed(store_.get(), &CardStore::recordsChanged);
        QStringList order;
        // The spies count each signal separately. These lambdas run directly in the emitting
        // thread, so order records the emission order across both signals.
        connect(store_.get(), &CardStore::recordLimitReached, this, [&order] { order << "limit"; });
        connect(store_.get(), &CardStore::recordsChanged, this, [&order] { order << "changed"; });

        const QStringList ids{QStringLiteral("110101198506150019"), QStringLiteral("130102199001010023"),
                              QStringLiteral("32058319930202001X")};
        const QList<bool> expected{false, true, true};
        for (int i = 0; i < ids.size(); ++i) {
            StoreInput in = input(ids[i], QStringLiteral("甲"), false);
            in.maxRecord = 2;
            const StoreResult r = store_->store(in);
            // Each ID is new, so the holder count grows by one per read.
            QCOMPARE(r.holderCount, i + 1);
            QCOMPARE(r.showRecordWarning, expected[i]);
        }
        // A repeated read at the limit warns again: holders count, not reads.
        StoreInput again = input(ids[0], QStringLiteral("甲"), false);
        again.maxRecord = 2;
        QVERIFY(store_->store(again).showRecordWarning);
        // Three warnings: the second and third reads, and the repeat.
        QCOMPARE(limit.count(), 3);
        // The signal carries the limit, here 2.
        QCOMPARE(limit.at(0).at(0).toInt(), 2);
        // All four stores emit recordsChanged, warning or not.
        QCOMPARE(changed.count(), 4);
        // The first store only changes records. The second emits recordsChanged before
        // recordLimitReached.
        QCOMPARE(order.mid(0, 3), (QStringList{"changed", "limit", "changed"}));

        // Emptying the table ends the warnings.
        QVERIFY(QSqlQuery(db()).exec(QStringLiteral("Delete From Citizen")));
        QVERIFY(!store_->store(again).showRecordWarning);
    }

    void warningTexts_data()
    {
        // The limit is inserted into fixed texts. Two limits show the number is not fixed in the
        // text, and only the dialog text has a line break.
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("status");
        QTest::newRow("default") << 10000
            << "身份证数据已经超过10000条,\n请备份数据然后清空数据表，以保证验证身份证的速度！"
            << "身份证数已经超过10000条,请备份数据然后清空数据表，以保证验证速度！";
        QTest::newRow("two") << 2
            << "身份证数据已经超过2条,\n请备份数据然后清空数据表，以保证验证身份证的速度！"
            << "身份证数已经超过2条,请备份数据然后清空数据表，以保证验证速度！";
    }

    void warningTexts()
    {
        QFETCH(int, max);
        QFETCH(QString, text);
        QFETCH(QString, status);
        QCOMPARE(CardStore::recordWarningText(max), text);
        QCOMPARE(CardStore::recordWarningStatus(max), status);
        QCOMPARE(CardStore::recordWarningCaption(), QStringLiteral("警告信息"));
    }

    // A failure between the delete and the insert leaves the old row whole;
    // the verification time is still written and the window still refreshed.
    void failedReplaceKeepsOldRow()
    {
        // The first read stores holder 甲 with photo seed 1. That photo must survive the failed
        // replacement.
        const QByteArray photo = fakeJpeg(1);
        writeJpeg(photo);
        StoreInput in = input(QStringLiteral("110101198506150019"), QStringLiteral("甲"), true);
        QVERIFY(store_->store(in).photoStored);
        // The trigger refuses only rows named 坏, so the reads named 甲, before and after, insert
        // normally.
        QVERIFY(QSqlQuery(db()).exec(QStringLiteral(
            "CREATE TRIGGER fail_insert BEFORE INSERT ON citizen WHEN NEW.Name = '坏'"
            " BEGIN SELECT RAISE(ABORT, 'insert refused'); END")));

        QSignalSpy changed(store_.get(), &CardStore::recordsChanged);
        // The failing read has its own photo file, and the row must still carry the first photo.
        writeJpeg(fakeJpeg(2));
        StoreInput bad = in;
        bad.name = QStringLiteral("坏");
        bad.readTime = bad.readTime.addDays(1);
        // A limit of 1 with one holder would warn had the holder been stored, so no warning ties
        // the warning to a successful holder store.
        bad.maxRecord = 1;
        const StoreResult r = store_->store(bad);
        QVERIFY(!r.holderStored);
        QVERIFY(!r.showRecordWarning);
        // The message of SQLite's RAISE is passed on into r.error.
        QVERIFY(r.error.contains(QLatin1String("insert refused")));
        QVERIFY(r.timeStored);
        QCOMPARE(changed.count(), 1);

        const QList<Holder> h = holders(in.idNumber);
        QCOMPARE(h.size(), 1);
        QCOMPARE(h[0].name, QStringLiteral("甲"));
        QCOMPARE(h[0].photo, photo);
        QCOMPARE(times(in.idNumber).size(), 2);
        QCOMPARE(HolderCount(db()), 1);
        // The work file is removed even though the holder replacement failed.
        QVERIFY(!QFile::exists(jpegPath()));
        // The connection is usable afterwards: no transaction left open.
        in.photoFromThisRead = false;
        QVERIFY(store_->store(in).holderStored);
    }

    // A process killed at any moment of its stores leaves the holder's row
    // whole: one row, whose values and photo come from one and the same read.
    void killedMidStoreKeepsHolderWhole()
    {
        // The folder is taken before forking. Each child and each check then opens its own
        // connection on the same database file.
        const QString folder = dir_->path();
        const QString id = QStringLiteral("110101198506150019");
        writeJpeg(fakeJpeg(0));
        StoreInput first = input(id, QStringLiteral("读0"), true);
        QVERIFY(store_->store(first).photoStored);
        // The parent closes its store and connection, so no open SQLite connection is carried
        // across fork.
        store_.reset();
        cdb_.reset();

        int progressed = 0;
        // Ten rounds, each killing a child after a random delay, so the kills land at different
        // points of a store.
        for (int round = 0; round < 10; ++round) {
            // The child says when its first store is done, so that even a slow build kills it
            // in the midst of storing rather than before.
            int stored[2];
            QVERIFY(::pipe(stored) == 0);
            const pid_t pid = fork();
            QVERIFY(pid >= 0);
            // The child stores reads forever, named 读1, 读2 and so on, each with photo fakeJpeg(i).
            // The number in a stored name thus identifies the photo that must come with it.
            if (pid == 0) {
                ::close(stored[0]);
                CardDatabase db(QDir(folder), QStringLiteral("child"));
                // A child that cannot open exits normally with code 3, which the WIFSIGNALED check
                // below reports.
                if (!db.open())
                    _exit(3);
                CardStore store(db.database());
                StoreInput in = first;
                // The child uses its own work file, child.jpg, next to the database.
                in.photoPath = QDir(folder).filePath(QStringLiteral("child.jpg"));
                for (int i = 1;; ++i) {
                    // The file is rewritten on every pass, since a stored photo's file is removed
                    // by the store.
                    QFile f(in.photoPath);
                    if (f.open(QIODevice::WriteOnly))
                        f.write(fakeJpeg(i));
                    f.close();
                    in.name = QStringLiteral("读%1").arg(i);
                    // The byte is sent once only: stored[1] becomes -1 after the first successful
                    // store.
                    if (store.store(in).holderStored && stored[1] >= 0) {
                        (void)!::write(stored[1], "s", 1);
                        ::close(stored[1]);
                        stored[1] = -1;
                    }
                }
            }
            ::close(stored[1]);
            // Waits up to 60 s for the child's first store. On timeout the child is still killed,
            // just without the random delay.
            pollfd first{stored[0], POLLIN, 0};
            const bool started = ::poll(&first, 1, 60000) == 1;
            ::close(stored[0]);
            if (started)
                QThread::msleep(QRandomGenerator::global()->bounded(200));
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            QVERIFY(WIFSIGNALED(status));

            // A fresh connection opens the file left by the killed process. It goes out of scope
            // at the end of the round, before the next fork.
            CardDatabase check(QDir(folder), QStringLiteral("check"));
            QVERIFY2(check.open(), qPrintable(check.lastError()));
            QSqlQuery q(check.database());
            QVERIFY(q.prepare(QStringLiteral("SELECT Name, citizenPhoto.Photo FROM citizen LEFT JOIN citizenPhoto USING (IDCardNum)"
                                             " WHERE IDCardNum = ?")));
            q.addBindValue(id);
            QVERIFY(q.exec());
            QVERIFY2(q.next(), "the holder lost its row");
            const QString name = q.value(0).toString();
            QVERIFY(name.startsWith(QStringLiteral("读")));
            // The number after the one-character prefix is the photo's seed. For example, a row
            // named 读17 must carry fakeJpeg(17), so values and photo come from the same read.
            QCOMPARE(q.value(1).toByteArray(), fakeJpeg(name.mid(1).toInt()));
            // Counts the rounds in which a child replaced the original 读0 row.
            if (name != QStringLiteral("读0"))
                ++progressed;
            QVERIFY(!q.next());
            // The statement is released before HolderCount runs and before the check connection
            // closes.
            q.finish();
            QCOMPARE(HolderCount(check.database()), 1);
        }
        QVERIFY(progressed > 0); // the killed processes did store
    }

    // A read without a usable photo still stores its holder and its time. The
    // row keeps the photo its holder had (same ID number, in either case of
    // the check character); a photo never passes to another holder. A photo
    // that was decoded but cannot be read is reported.
    void readWithoutPhoto_data()
    {
        // Columns: which holder was stored earlier, whether it had a photo, how this read's photo
        // fails, and whether the row should end with the earlier photo.
        QTest::addColumn<QString>("earlierId");   // holder stored before, empty for none
        QTest::addColumn<bool>("earlierPhoto");   // ... with a photo
        QTest::addColumn<QString>("photoState");  // "not decoded", "missing", "unreadable"
        QTest::addColumn<bool>("photoKept");      // the row carries the earlier photo

        const QString id = QStringLiteral("32058319930202001X");
        QTest::newRow("first read, photo not decoded") << QString() << false << "not decoded" << false;
        QTest::newRow("first read, photo file missing") << QString() << false << "missing" << false;
        QTest::newRow("first read, photo file unreadable") << QString() << false << "unreadable" << false;
        QTest::newRow("same holder, photo not decoded") << id << true << "not decoded" << true;
        QTest::newRow("same holder, photo file missing") << id << true << "missing" << true;
        QTest::newRow("same holder, photo file unreadable") << id << true << "unreadable" << true;
        QTest::newRow("same holder, check character in other case")
            << QStringLiteral("32058319930202001x") << true << "missing" << true;
        // The same holder stored without a photo has nothing to keep, so the photo stays NULL.
        QTest::newRow("same holder, stored without photo") << id << false << "missing" << false;
        // A different number: its photo must stay on its own row and not pass to the new holder.
        QTest::newRow("other holder's photo") << QStringLiteral("110101198506150019") << true << "missing"
                                              << false;
    }

    void readWithoutPhoto()
    {
        QFETCH(QString, earlierId);
        QFETCH(bool, earlierPhoto);
        QFETCH(QString, photoState);
        QFETCH(bool, photoKept);

        // The earlier photo uses seed 1. The "not decoded" case writes seed 9, so a stale file
        // taken by mistake would show as the wrong bytes.
        const QByteArray earlier = fakeJpeg(1);
        if (!earlierId.isEmpty()) {
            writeJpeg(earlier);
            const StoreResult r = store_->store(input(earlierId, QStringLiteral("旧"), earlierPhoto));
            QVERIFY(r.holderStored);
            QCOMPARE(r.photoStored, earlierPhoto);
            // The earlier store may already have removed the work file, so either removing it or
            // finding it absent passes. The read below then starts with no file, which is the
            // "missing" case.
            QVERIFY(QFile::remove(jpegPath()) || !QFile::exists(jpegPath()));
        }

        // photoFromThisRead starts true. "missing" leaves no file at the path, and "unreadable"
        // puts a folder there.
        StoreInput in = input(QStringLiteral("32058319930202001X"), QStringLiteral("新"), true);
        in.readTime = QDateTime(QDate(2024, 6, 1), QTime(8, 0, 0));
        if (photoState == QLatin1String("not decoded")) {
            // A file left behind by another read must not be taken for this one.
            writeJpeg(fakeJpeg(9));
            in.photoFromThisRead = false;
        } else if (photoState == QLatin1String("unreadable")) {
            // A folder with the JPEG's name makes the path exist without being a readable file.
            QVERIFY(QDir(dir_->path()).mkdir(QFileInfo(jpegPath()).fileName()));
        }

        const StoreResult r = store_->store(in);
        QVERIFY(r.holderStored);
        QVERIFY(r.timeStored);
        QVERIFY(!r.photoStored);
        QCOMPARE(r.photoKept, photoKept);
        if (photoState == QLatin1String("not decoded")) {
            QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
        } else {
            // A decoded photo that cannot be read is reported with its path in r.error.
            QVERIFY2(r.error.contains(jpegPath()), qPrintable(r.error));
        }

        const QList<Holder> h = holders(in.idNumber);
        QCOMPARE(h.size(), 1);
        QCOMPARE(h[0].id, in.idNumber);
        QCOMPARE(h[0].name, QStringLiteral("新"));
        // With a kept photo, the row's photo is the earlier holder's seed-1 bytes; otherwise it is
        // NULL.
        QCOMPARE(h[0].photoNull, !photoKept);
        if (photoKept)
            QCOMPARE(h[0].photo, earlier);
        QVERIFY(times(in.idNumber).contains(QStringLiteral("2024-06-01 08:00:00")));
        // Two holders only when the earlier number differs from this one beyond the case of the
        // check character.
        QCOMPARE(HolderCount(db()), earlierId.isEmpty() || earlierId.compare(in.idNumber, Qt::CaseInsensitive) == 0 ? 1 : 2);
        if (photoState == QLatin1String("not decoded"))
            QVERIFY(!QFile::exists(jpegPath()));
        // Another holder's row is left as it was.
        if (!earlierId.isEmpty() && earlierId.compare(in.idNumber, Qt::CaseInsensitive) != 0) {
            const QList<Holder> other = holders(earlierId);
            QCOMPARE(other.size(), 1);
            QCOMPARE(other[0].photo, earlier);
        }
    }

    // Another program writing into the file at the same time (the file is
    // shared) is waited for: every store goes through whole.
    void storesWaitForAnotherWriter()
    {
        const QString folder = dir_->path();
        // The child writes one byte after its first commit, so the stores start only once the
        // other writer is running.
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t pid = fork();
        QVERIFY(pid >= 0);
        // The child takes SQLite's write lock with BEGIN IMMEDIATE, adds a time row for 'other',
        // commits and sleeps 2 ms, forever. It exits with code 4 if it cannot signal after its
        // first commit.
        if (pid == 0) {
            ::close(ready[0]);
            CardDatabase other(QDir(folder), QStringLiteral("other"));
            if (!other.open())
                _exit(3);
            QSqlQuery q(other.database());
            for (int i = 0;; ++i) {
                q.exec(QStringLiteral("BEGIN IMMEDIATE"));
                q.exec(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES ('other', '2024-01-01 00:00:00')"));
                if (q.exec(QStringLiteral("COMMIT")) && i == 0 && ::write(ready[1], "x", 1) != 1)
                    _exit(4);
                QThread::usleep(2000);
            }
        }
        ::close(ready[1]);
        char c = 0;
        // Blocks until that first commit.
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        ::close(ready[0]);
        // A baseline of the other writer's rows, to prove it kept writing while the stores ran.
        const int otherBefore = count(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = 'other'"));
        QVERIFY(otherBefore > 0);

        int stored = 0;
        QString firstError;
        for (int i = 0; i < 200; ++i) {
            // Half of them without a photo: their store reads the holder's
            // earlier photo before it writes.
            const bool photo = i % 2 == 0;
            writeJpeg(fakeJpeg(i));
            // Seven holders in turn: i % 7 padded to four digits, so i = 9 gives 0002 and the
            // number 110101198506150002. Each holder is read both with and without a photo.
            StoreInput in = input(QStringLiteral("11010119850615%1").arg(i % 7, 4, 10, QLatin1Char('0')),
                                  QStringLiteral("甲"), photo);
            StoreResult r = store_->store(in);
            // A writer held up on a starved machine can keep the lock past the store's short
            // wait: the store then touches nothing and the read is tried again, as the station does.
            for (int tries = 1; r.busy && tries < 20; ++tries) {
                QThread::msleep(50);
                r = store_->store(in);
            }
            // A store counts only if holder, time and photo outcome all match and no error was
            // reported.
            if (r.holderStored && r.timeStored && r.photoStored == photo && r.error.isEmpty())
                ++stored;
            else if (firstError.isEmpty())
                firstError = r.error;
            QThread::usleep(500); // room for the other program between reads
        }
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        QVERIFY2(WIFSIGNALED(status), "the other writer did not run");
        // The other program wrote while the stores ran.
        QVERIFY(count(QStringLiteral("SELECT COUNT(*) FROM CardTime WHERE IDCardNum = 'other'")) > otherBefore);
        QVERIFY2(stored == 200, qPrintable(QStringLiteral("%1 of 200 stored; %2").arg(stored).arg(firstError)));
    }

    // A clearing on another connection holds the write lock for seconds: the store gives up
    // soon, touches nothing (the work file neither) and says so; once the lock is free the
    // same read stores whole.
    void heldWriteLockLeavesTheReadUntouched_data()
    {
        QTest::addColumn<bool>("photo");
        QTest::addColumn<bool>("earlierHolder");
        QTest::newRow("new holder with photo") << true << false;
        QTest::newRow("known holder without photo") << false << true;
    }
    void heldWriteLockLeavesTheReadUntouched()
    {
        QFETCH(bool, photo);
        QFETCH(bool, earlierHolder);
        const QString id = QStringLiteral("110101198506150019");
        if (earlierHolder) {
            writeJpeg(fakeJpeg(1));
            QVERIFY(store_->store(input(id, QStringLiteral("甲"), true)).holderStored);
        }
        const int timesBefore = count(QStringLiteral("SELECT COUNT(*) FROM CardTime"));
        const QList<Holder> before = holders(id);

        const QString connection = QStringLiteral("clearing%1").arg(connection_);
        {
            QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            other.setDatabaseName(cdb_->filePath());
            QVERIFY(other.open());
            QSqlQuery hold(other);
            // BEGIN IMMEDIATE takes the write lock, and the DELETE holds it until the ROLLBACK
            // below undoes it.
            QVERIFY2(hold.exec(QStringLiteral("BEGIN IMMEDIATE")), qPrintable(hold.lastError().text()));
            QVERIFY(hold.exec(QStringLiteral("DELETE FROM CardTime")));

            const QByteArray bytes = fakeJpeg(2);
            // The work file is written before the store; its survival shows the busy store left it
            // alone.
            writeJpeg(bytes);
            QSignalSpy changed(store_.get(), &CardStore::recordsChanged);
            const StoreInput in = input(id, QStringLiteral("乙"), photo);
            // The connection's usual wait made long: only the store's own short wait for the
            // lock brings it back within the bound, and the usual one holds again after it.
            QSqlQuery usual(cdb_->database());
            // The connection's wait is read first so the guard below can restore it.
            QVERIFY(usual.exec(QStringLiteral("PRAGMA busy_timeout")) && usual.next());
            const int usualWait = usual.value(0).toInt();
            usual.finish();
            // Thirty seconds, so only the store's own shorter wait can bring it back quickly.
            QVERIFY(usual.exec(QStringLiteral("PRAGMA busy_timeout = 30000")));
            usual.finish();
            // The guard restores the wait on every exit, including a failed QVERIFY returning
            // early.
            const auto restore = qScopeGuard([&] { QSqlQuery(cdb_->database()).exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(usualWait)); });
            QElapsedTimer took;
            took.start();
            const StoreResult r = store_->store(in);
            const qint64 ms = took.elapsed();
            // Only a hang: the short wait is store_->lockWait(), 200 ms.
            QVERIFY2(ms < 15000, qPrintable(QStringLiteral("the store held the thread for %1 ms").arg(ms)));
            QVERIFY(usual.exec(QStringLiteral("PRAGMA busy_timeout")) && usual.next());
            // After its own wait, the store put the connection's 30000 back.
            QCOMPARE(usual.value(0).toInt(), 30000);
            usual.finish();
            QVERIFY(r.busy);
            QVERIFY(!r.holderStored);
            QVERIFY(!r.timeStored);
            QVERIFY(!r.error.isEmpty());
            QCOMPARE(changed.count(), 0);
            QVERIFY(QFile::exists(jpegPath()));

            // Rolling back releases the lock and undoes the DELETE, so the time count returns to
            // its baseline.
            QVERIFY(hold.exec(QStringLiteral("ROLLBACK")));
            hold.finish();
            QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM CardTime")), timesBefore);
            const QList<Holder> untouched = holders(id);
            QCOMPARE(untouched.size(), before.size());
            if (earlierHolder)
                QCOMPARE(untouched[0].name, QStringLiteral("甲"));

            // The same input, once the lock is free, now stores in full.
            const StoreResult again = store_->store(in);
            QVERIFY(!again.busy);
            QVERIFY2(again.holderStored && again.timeStored, qPrintable(again.error));
            QCOMPARE(again.photoStored, photo);
            // The earlier photo is kept only when this read has none and the holder had one.
            QCOMPARE(again.photoKept, !photo && earlierHolder);
            QCOMPARE(changed.count(), 1);
            const QList<Holder> after = holders(id);
            QCOMPARE(after.size(), 1);
            QCOMPARE(after[0].name, QStringLiteral("乙"));
            // Without a photo, the row keeps the seed-1 photo from the earlier store.
            QCOMPARE(after[0].photo, photo ? bytes : fakeJpeg(1));
            QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM CardTime")), timesBefore + 1);
            QVERIFY(!QFile::exists(jpegPath()));
        }
        QSqlDatabase::removeDatabase(connection);
    }

    // The short wait at the start is the store's own: the connection's wait is as before.
    void lockWaitLeavesTheConnectionsWait()
    {
        writeJpeg(fakeJpeg(1));
        QVERIFY(store_->store(input(QStringLiteral("110101198506150019"), QStringLiteral("甲"), true)).holderStored);
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("PRAGMA busy_timeout")) && q.next());
        // After a store, the connection's busy_timeout reads 5000 ms, so the store's short wait
        // did not stay on it.
        QCOMPARE(q.value(0).toInt(), 5000);
    }

    void brokenDatabaseDoesNotThrow()
    {
        // With the time and holder tables gone, every write the store tries fails.
        QVERIFY(QSqlQuery(db()).exec(QStringLiteral("DROP TABLE CardTime")));
        QVERIFY(QSqlQuery(db()).exec(QStringLiteral("DROP VIEW SeekOut")));
        QVERIFY(QSqlQuery(db()).exec(QStringLiteral("DROP TABLE citizen")));
        writeJpeg(fakeJpeg(1));
        QSignalSpy changed(store_.get(), &CardStore::recordsChanged);
        const StoreResult r = store_->store(input(QStringLiteral("110101198506150019"), QStringLiteral("甲"), true));
        QVERIFY(!r.holderStored);
        QVERIFY(!r.timeStored);
        QVERIFY(!r.error.isEmpty());
        // recordsChanged is still emitted once, and the work file is still removed, though nothing
        // was stored.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!QFile::exists(jpegPath()));
    }

    void loadFieldFromStream()
    {
        // A QByteArray field that LoadFieldFromStream fills from a device.
        QSqlField field(QStringLiteral("Photo"), QMetaType(QMetaType::QByteArray));
        QByteArray data = fakeJpeg(5, 3000);
        QBuffer buffer(&data);
        // A null device or null field is refused, and so is an unopened device.
        QVERIFY(!LoadFieldFromStream(nullptr, &field));
        QVERIFY(!LoadFieldFromStream(&buffer, nullptr));
        QVERIFY(!LoadFieldFromStream(&buffer, &field)); // not open
        // A refused load leaves the field's value null.
        QVERIFY(field.value().isNull());
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        buffer.seek(1234); // read from the start whatever the position
        QVERIFY(LoadFieldFromStream(&buffer, &field));
        QCOMPARE(field.value().toByteArray(), data);

        // A device open only for writing is refused, and the field keeps the value it already had.
        QBuffer writeOnly;
        QVERIFY(writeOnly.open(QIODevice::WriteOnly));
        QVERIFY(!LoadFieldFromStream(&writeOnly, &field));
        QCOMPARE(field.value().toByteArray(), data);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. The moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCardStore)
#include "tst_cardstore.moc"
