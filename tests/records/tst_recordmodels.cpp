// The holder list, the verification times and the search criteria, without windows.
#include "CardDatabase.h"
#include "FarJumpCheck.h"
#include "HolderListModel.h"
#include "RecordFilter.h"
#include "RowBlocks.h"
#include "VerificationTimesModel.h"

#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

struct Row {
    QString id, name, sex, folk, birth, address;
};

QString text(const Holder &h, int column)
{
    const QString values[] = {h.name, h.sex, h.idNumber, h.folk, h.birthDay, h.address, h.newAddress,
                              h.issueOrgan, h.availabilityBegin, h.availabilityEnd};
    return column >= 0 && column < 10 ? values[column] : QString();
}

} // namespace

Q_DECLARE_METATYPE(RecordFilter)

class RecordModelsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CardDatabase> m_cdb;

    QSqlDatabase db() const { return m_cdb->database(); }

    void addHolder(const Row &r, const QStringList &times = {}, const QByteArray *photo = nullptr)
    {
        QSqlQuery q(db());
        QVERIFY(q.prepare(QStringLiteral(
            "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
            " AvailabilityBegin, AvailabilityEnd) VALUES (?, ?, ?, ?, ?, ?, '', '', '', '')")));
        for (const QString &v : {r.id, r.name, r.sex, r.folk, r.birth, r.address})
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        for (const QString &t : times) {
            QSqlQuery tq(db());
            tq.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
            tq.addBindValue(r.id);
            tq.addBindValue(t);
            QVERIFY(tq.exec());
        }
        if (photo) {
            QSqlQuery pq(db());
            pq.prepare(QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) VALUES (?, ?)"));
            pq.addBindValue(r.id);
            pq.addBindValue(*photo);
            QVERIFY(pq.exec());
        }
    }

    // `n` holders with names, sexes and nationalities that repeat, so that
    // orders have ties; returns them in stored order.
    QList<Holder> addMany(int n)
    {
        QList<Holder> all;
        db().transaction();
        QRandomGenerator rng(42);
        const QStringList names = {QStringLiteral("张三"), QStringLiteral("李四"), QStringLiteral("王五"),
                                   QStringLiteral("赵六"), QStringLiteral("孙七")};
        for (int i = 0; i < n; ++i) {
            Row r;
            r.id = QStringLiteral("1101011990%1").arg(i, 8, 10, QLatin1Char('0'));
            r.name = names.at(int(rng.bounded(5))) + QString::number(rng.bounded(40));
            r.sex = rng.bounded(2) ? QStringLiteral("男") : QStringLiteral("女");
            r.folk = rng.bounded(4) ? QStringLiteral("汉族") : QStringLiteral("回族");
            r.birth = QStringLiteral("19%1-0%2-1%3").arg(50 + rng.bounded(40)).arg(1 + rng.bounded(9)).arg(rng.bounded(10));
            r.address = QStringLiteral("地址%1").arg(rng.bounded(100));
            addHolder(r);
            Holder h;
            h.idNumber = r.id;
            h.name = r.name;
            h.sex = r.sex;
            h.folk = r.folk;
            h.birthDay = r.birth;
            h.address = r.address;
            all << h;
        }
        db().commit();
        QSqlQuery q(db());
        q.exec(QStringLiteral("SELECT rowid FROM citizen ORDER BY rowid"));
        for (Holder &h : all) {
            q.next();
            h.rowId = q.value(0).toLongLong();
        }
        return all;
    }

    // The ID numbers of the model's rows, read in the order given.
    static QStringList ids(const HolderListModel &m, const QList<int> &rows)
    {
        QStringList out;
        for (int r : rows)
            out << m.holder(r).idNumber;
        return out;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_cdb = std::make_unique<CardDatabase>(QDir(m_dir->path()), QStringLiteral("models"));
        QVERIFY2(m_cdb->open(), qPrintable(m_cdb->lastError()));
    }

    void cleanup()
    {
        m_cdb.reset();
        m_dir.reset();
    }

    void emptyTable()
    {
        HolderListModel m;
        m.setDatabase(db());
        QCOMPARE(m.rowCount(), 0);
        QCOMPARE(m.holderCount(), 0);
        QVERIFY(!m.holder(0).valid);
        QCOMPARE(m.rowOfIdNumber(QStringLiteral("1")), -1);
    }

    // Rows read in any order, from either end, next to rows already read or far
    // from them, are the rows of the whole ordered statement.
    void windowsMatchTheWholeOrder_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::newRow("stored order") << -1 << false;
        QTest::newRow("stored order descending") << -1 << true;
        for (int c = 0; c < 6; ++c) {
            const QByteArray name = HolderListModel::fieldName(c).toLatin1();
            QTest::newRow(name + " ascending") << c << false;
            QTest::newRow(name + " descending") << c << true;
        }
    }

    void windowsMatchTheWholeOrder()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        QList<Holder> expected = addMany(700);
        if (column >= 0) {
            // The engine compares the stored text byte by byte (UTF-8), the ID number
            // without case; equal texts keep the stored order.
            auto key = [column](const Holder &h) {
                const QString t = text(h, column);
                return (column == HolderListModel::IdNumberColumn ? t.toLower() : t).toUtf8();
            };
            std::stable_sort(expected.begin(), expected.end(), [&](const Holder &a, const Holder &b) {
                const int cmp = key(a).compare(key(b));
                if (cmp != 0)
                    return descending ? cmp > 0 : cmp < 0;
                return descending ? a.rowId > b.rowId : a.rowId < b.rowId;
            });
        } else if (descending) {
            std::reverse(expected.begin(), expected.end());
        }
        HolderListModel m;
        m.setDatabase(db());
        QVERIFY(m.setOrder(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder));
        QCOMPARE(m.rowCount(), 700);

        // The middle, then outwards in both directions, then both ends.
        QList<int> order;
        for (int i = 0; i < 350; ++i)
            order << 350 + i << 349 - i;
        QCOMPARE(ids(m, order), [&] {
            QStringList out;
            for (int r : order)
                out << expected.at(r).idNumber;
            return out;
        }());
        m.reload();
        QList<int> ends = {699, 0, 698, 1, 571, 128, 127, 640};
        QStringList expectedEnds;
        for (int r : ends)
            expectedEnds << expected.at(r).idNumber;
        QCOMPARE(ids(m, ends), expectedEnds);
        QVERIFY(m.lastError().isEmpty());

        // every key of the list at once, in the same order, and holders read by key
        QList<qint64> keys;
        QVERIFY(m.readKeys(&keys));
        QList<qint64> expectedKeys;
        for (const Holder &h : std::as_const(expected))
            expectedKeys << h.rowId;
        QCOMPARE(keys, expectedKeys);
        const QList<Holder> some = HolderListModel::readHolders(db(), m.hasKindColumns(), keys.mid(100, 50));
        QCOMPARE(some.size(), 50);
        for (int i = 0; i < some.size(); ++i)
            QCOMPARE(some.at(i).idNumber, expected.at(100 + i).idNumber);
    }

    // The keys of a narrowed list whose stored keys have gaps; a key no longer there reads as
    // no holder.
    void keysOfNarrowedList()
    {
        addMany(300);
        QSqlQuery q(db());
        QVERIFY(q.exec(QStringLiteral("DELETE FROM citizen WHERE rowid % 3 = 0 OR rowid BETWEEN 100 AND 180")));
        HolderListModel m;
        m.setDatabase(db());
        RecordFilter filter;
        filter.sex = QStringLiteral("男");
        m.setFilter(filter);
        QList<qint64> expected;
        QVERIFY(q.exec(QStringLiteral("SELECT rowid FROM citizen WHERE sex = '男' ORDER BY rowid")));
        while (q.next())
            expected << q.value(0).toLongLong();
        QVERIFY(expected.size() > 50);
        QList<qint64> keys;
        QVERIFY(m.readKeys(&keys));
        QCOMPARE(keys, expected);
        const QList<Holder> read = HolderListModel::readHolders(db(), m.hasKindColumns(), {keys.first(), 3, keys.last()});
        QCOMPARE(read.size(), 3);
        QVERIFY(read.at(0).valid && read.at(2).valid);
        QCOMPARE(read.at(0).rowId, keys.first());
        QVERIFY(!read.at(1).valid);
    }

    // A far jump, with no window at hand, gives the rows the plain OFFSET statement gives, in
    // the stored order and sorted, after stores and a clearing too; the blocks of row keys the
    // stored order jumps by stay as the table is.
    void farJumpsMatchTheOffsetStatement_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::newRow("stored order") << -1 << false;
        QTest::newRow("stored order, descending") << -1 << true;
        QTest::newRow("name") << int(HolderListModel::NameColumn) << false;
        QTest::newRow("ID number, descending") << int(HolderListModel::IdNumberColumn) << true;
    }

    void farJumpsMatchTheOffsetStatement()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        // Row keys far apart spread 1,200 holders over many blocks.
        auto insert = [this](qint64 rowId, int i) {
            QSqlQuery q(db());
            q.prepare(QStringLiteral("INSERT INTO citizen (rowid, IDCardNum, Name, sex) VALUES (?, ?, ?, ?)"));
            q.addBindValue(rowId);
            q.addBindValue(QStringLiteral("1101011990%1").arg(i, 8, 10, QLatin1Char('0')));
            q.addBindValue(QStringLiteral("名%1").arg(i % 97));
            q.addBindValue(i % 2 ? QStringLiteral("男") : QStringLiteral("女"));
            return q.exec();
        };
        auto run = [this](const QString &sql) {
            QSqlQuery q(db());
            return q.exec(sql);
        };
        QVERIFY(db().transaction());
        for (int i = 0; i < 1200; ++i)
            QVERIFY(insert(1 + qint64(i) * 37, i));
        QVERIFY(db().commit());

        HolderListModel m;
        m.setDatabase(db());
        QVERIFY(m.setOrder(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder));
        const QString dir = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
        const QString orderBy = column < 0 ? QStringLiteral(" ORDER BY rowid") + dir
                                           : QStringLiteral(" ORDER BY ") + HolderListModel::fieldName(column) + dir
                                                 + QStringLiteral(", rowid") + dir;
        auto check = [&](const char *when) {
            compareFarJumps(m, db(), orderBy, when);
            if (QTest::currentTestFailed())
                return;
            // The blocks count the table's rows per 4,096 keys.
            QSqlQuery blocks(db());
            QVERIFY(blocks.exec(QStringLiteral(
                "SELECT COUNT(*) FROM (SELECT rowid / 4096 AS b, COUNT(*) AS n FROM citizen GROUP BY 1) t"
                " FULL JOIN (SELECT b, n FROM citizenBlock WHERE n > 0) k USING (b)"
                " WHERE t.n IS NOT k.n")));
            QVERIFY(blocks.next());
            QVERIFY2(blocks.value(0).toInt() == 0, when);
        };
        check("as made");
        // Stores: a holder stored again (deleted, then added at the end), new holders.
        QVERIFY(run(QStringLiteral("DELETE FROM citizen WHERE rowid = %1").arg(1 + 600 * 37)));
        QVERIFY(insert(1 + 1200 * 37, 600));
        for (int i = 1200; i < 1210; ++i)
            QVERIFY(insert(1 + qint64(i + 1) * 37, i));
        check("after stores");
        // A clearing of older rows, then more stores.
        QVERIFY(run(QStringLiteral("DELETE FROM citizen WHERE rowid BETWEEN %1 AND %2").arg(5000).arg(30000)));
        for (int i = 1300; i < 1305; ++i)
            QVERIFY(insert(1 + qint64(i) * 37, i));
        check("after a clearing");
    }

    // A far jump in a sorted order goes by the positions read from the order's index, and gives
    // the plain OFFSET statement's rows while another connection stores, stores a holder again,
    // deletes, gives a freed key out again and clears; where the positions no longer hold they
    // are read again, and the jumps count off meanwhile.
    void sortedJumpsByPositions_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::newRow("name") << int(HolderListModel::NameColumn) << false;
        QTest::newRow("name, descending") << int(HolderListModel::NameColumn) << true;
        QTest::newRow("ID number, descending") << int(HolderListModel::IdNumberColumn) << true;
    }

    void sortedJumpsByPositions()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        CardDatabase other(QDir(m_dir->path()), QStringLiteral("models-other"));
        QVERIFY2(other.open(), qPrintable(other.lastError()));
        auto run = [&other](const QString &sql) {
            QSqlQuery q(other.database());
            return q.exec(sql);
        };
        int next = 0;
        // Names repeat, so that equal keys are ordered by row key; ID numbers differ in case.
        auto insert = [&](qint64 rowId, const QString &name = {}) {
            const int i = next++;
            QSqlQuery q(other.database());
            q.prepare(rowId > 0 ? QStringLiteral("INSERT INTO citizen (rowid, IDCardNum, Name, sex) VALUES (?, ?, ?, '男')")
                                : QStringLiteral("INSERT INTO citizen (IDCardNum, Name, sex) VALUES (?, ?, '男')"));
            if (rowId > 0)
                q.addBindValue(rowId);
            q.addBindValue(QStringLiteral("1101011990%1").arg(i * 7919 % 100000, 7, 10, QLatin1Char('0'))
                           + (i % 3 ? QStringLiteral("x") : QStringLiteral("X")));
            q.addBindValue(name.isEmpty() ? QStringLiteral("名%1").arg(i % 97) : name);
            return q.exec();
        };
        auto lastKey = [&other] {
            QSqlQuery q(other.database());
            return q.exec(QStringLiteral("SELECT MAX(rowid) FROM citizen")) && q.next() ? q.value(0).toLongLong() : -1;
        };
        // Row keys far apart spread the holders over many blocks of row keys.
        QVERIFY(other.database().transaction());
        for (int i = 0; i < 1500; ++i)
            QVERIFY(insert(1 + qint64(i) * 37));
        QVERIFY(other.database().commit());

        HolderListModel m;
        m.setPositionSegmentRows(64);
        m.setDatabase(db());
        QVERIFY(m.setOrder(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder));
        QVERIFY(!m.positionsReady());
        QTRY_VERIFY(m.positionsReady());
        const QString dir = descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
        const QString orderBy = QStringLiteral(" ORDER BY ") + HolderListModel::fieldName(column) + dir
            + QStringLiteral(", rowid") + dir;
        enum Positions { Used, ReadAgain, Either };
        auto check = [&](const char *when, Positions positions) {
            compareFarJumps(m, db(), orderBy, when);
            if (QTest::currentTestFailed())
                return;
            // Where the positions hold, the jumps went by them.
            if (positions != Either)
                QVERIFY2(m.positionsReady() == (positions == Used), when);
        };
        check("as read", Used);

        // The last row read deleted: the file gives out a key at or below it again, here to
        // another name.
        const qint64 last = lastKey();
        QVERIFY(run(QStringLiteral("DELETE FROM citizen WHERE rowid = %1").arg(last)));
        QVERIFY(insert(0, QStringLiteral("阿")));
        QVERIFY(lastKey() <= last);
        check("after a freed key given out again", ReadAgain);
        QTRY_VERIFY(m.positionsReady());
        check("read again after the freed key", Used);

        for (int i = 0; i < 20; ++i)
            QVERIFY(insert(0));
        check("after new holders", Used);
        // Stored again: the row is deleted and comes back at the end with another name.
        QVERIFY(run(QStringLiteral("DELETE FROM citizen WHERE rowid = %1").arg(1 + 700 * 37)));
        QVERIFY(insert(0, QStringLiteral("又来")));
        check("after a holder stored again", Used);
        QVERIFY(run(QStringLiteral("DELETE FROM citizen WHERE rowid % 7 = 3 AND rowid < 40000")));
        check("after deletes across the blocks", Used);

        for (int i = 0; i < 129; ++i)
            QVERIFY(insert(0));
        check("after more stores than the positions take in", ReadAgain);
        QTRY_VERIFY(m.positionsReady());
        check("read again after the stores", Used);

        // A clearing: older holders deleted, the file compacted (which numbers the rows anew)
        // and its blocks counted again.
        QVERIFY(run(QStringLiteral("DELETE FROM citizen WHERE rowid < 20000")));
        QVERIFY(run(QStringLiteral("VACUUM")));
        for (const QString &sql : RowBlocks::rebuild())
            QVERIFY(run(sql));
        check("after a clearing", Either);
        QTRY_VERIFY(m.positionsReady());
        check("read again after the clearing", Used);
    }

    // However many rows were read, only a bounded number of windows is held.
    void memoryStaysBounded()
    {
        const int n = HolderListModel::kWindowRows * (HolderListModel::kWindowsKept + 6);
        addMany(n);
        HolderListModel m;
        m.setDatabase(db());
        QCOMPARE(m.rowCount(), n);
        for (int r = 0; r < n; r += 17)
            QVERIFY(m.holder(r).valid);
        QVERIFY(m.holder(n - 1).valid);
        QCOMPARE(m.windowsHeld(), HolderListModel::kWindowsKept);
    }

    void rowOfIdNumber_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<bool>("descending");
        QTest::newRow("stored") << -1 << false;
        QTest::newRow("stored, descending") << -1 << true;
        QTest::newRow("name") << int(HolderListModel::NameColumn) << false;
        QTest::newRow("birth, descending") << int(HolderListModel::BirthDayColumn) << true;
    }

    void rowOfIdNumber()
    {
        QFETCH(int, column);
        QFETCH(bool, descending);
        const QList<Holder> all = addMany(300);
        HolderListModel m;
        m.setDatabase(db());
        m.setOrder(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        for (int r : {0, 1, 150, 298, 299}) {
            const Holder h = m.holder(r);
            QCOMPARE(m.rowOfIdNumber(h.idNumber), r);
            // The column compares without case: a lower-case "x" finds the holder too.
            QCOMPARE(m.rowOfIdNumber(h.idNumber.toLower()), r);
        }
        QCOMPARE(m.rowOfIdNumber(QStringLiteral("999")), -1);
        // Outside the search it is not in the list.
        RecordFilter f;
        f.folk = QStringLiteral("回族");
        m.setFilter(f);
        const auto han = std::find_if(all.begin(), all.end(), [](const Holder &h) { return h.folk == QStringLiteral("汉族"); });
        QCOMPARE(m.rowOfIdNumber(han->idNumber), -1);
        const Holder first = m.holder(0);
        QCOMPARE(first.folk, QStringLiteral("回族"));
        QCOMPARE(m.rowOfIdNumber(first.idNumber), 0);
    }

    // Values with quotes, percent signs and backslashes are compared as typed, and never
    // become part of the statement's text.
    void searchValuesAsTyped_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("apostrophe") << QStringLiteral("O'Neil");
        QTest::newRow("double quote") << QStringLiteral("say \"hi\"");
        QTest::newRow("percent") << QStringLiteral("100%");
        QTest::newRow("underscore") << QStringLiteral("a_b");
        QTest::newRow("backslash") << QStringLiteral("C:\\x");
        QTest::newRow("statement") << QStringLiteral("x' OR '1'='1");
        QTest::newRow("empty") << QString(QLatin1String(""));
    }

    void searchValuesAsTyped()
    {
        QFETCH(QString, name);
        addHolder({QStringLiteral("1"), name, QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1990-01-01"), QStringLiteral("甲")});
        // Near misses that a pattern or a spliced value would take along.
        addHolder({QStringLiteral("2"), name + QStringLiteral("x"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1990-01-01"), QStringLiteral("甲")});
        addHolder({QStringLiteral("3"), QStringLiteral("100x"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1990-01-01"), QStringLiteral("甲")});
        addHolder({QStringLiteral("4"), QStringLiteral("aXb"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1990-01-01"), QStringLiteral("甲")});
        RecordFilter f;
        f.name = name;
        const RecordFilter::Sql sql = f.holderConditions();
        if (!name.isEmpty())
            QVERIFY(!sql.where.contains(name));
        QCOMPARE(sql.values, QVariantList{name});
        HolderListModel m;
        m.setDatabase(db(), f);
        QCOMPARE(m.rowCount(), 1);
        QCOMPARE(m.holder(0).idNumber, QStringLiteral("1"));
    }

    // Every ticked criterion must hold.
    void criteriaCombine_data()
    {
        QTest::addColumn<RecordFilter>("filter");
        QTest::addColumn<QStringList>("expected");
        RecordFilter sexFolk;
        sexFolk.sex = QStringLiteral("女");
        sexFolk.folk = QStringLiteral("回族");
        QTest::newRow("sex and nationality") << sexFolk << QStringList{QStringLiteral("B")};
        RecordFilter birth;
        birth.birthDay = QStringLiteral("1980-02-03");
        QTest::newRow("birth date") << birth << QStringList{QStringLiteral("A"), QStringLiteral("C")};
        RecordFilter address;
        address.address = QStringLiteral("北京市1号");
        QTest::newRow("address") << address << QStringList{QStringLiteral("A")};
        RecordFilter id;
        id.idNumber = QStringLiteral("c");
        QTest::newRow("ID number without case") << id << QStringList{QStringLiteral("C")};
        RecordFilter none;
        QTest::newRow("nothing ticked") << none << QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")};
    }

    void criteriaCombine()
    {
        QFETCH(RecordFilter, filter);
        QFETCH(QStringList, expected);
        addHolder({QStringLiteral("A"), QStringLiteral("甲"), QStringLiteral("男"), QStringLiteral("回族"), QStringLiteral("1980-02-03"), QStringLiteral("北京市1号")});
        addHolder({QStringLiteral("B"), QStringLiteral("乙"), QStringLiteral("女"), QStringLiteral("回族"), QStringLiteral("1981-02-03"), QStringLiteral("北京市2号")});
        addHolder({QStringLiteral("C"), QStringLiteral("丙"), QStringLiteral("女"), QStringLiteral("汉族"), QStringLiteral("1980-02-03"), QStringLiteral("北京市3号")});
        addHolder({QStringLiteral("D"), QStringLiteral("丁"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1982-02-03"), QStringLiteral("北京市4号")});
        HolderListModel m;
        m.setDatabase(db(), filter);
        QStringList found;
        for (int r = 0; r < m.rowCount(); ++r)
            found << m.holder(r).idNumber;
        QCOMPARE(found, expected);
    }

    // Today's range, 00:00:00 to 23:59:59: the last second is in, the next day's first is not;
    // both lists narrow.
    void timeRangeIncludesBothEnds()
    {
        addHolder({QStringLiteral("A"), QStringLiteral("甲"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1980-02-03"), QStringLiteral("x")},
                  {QStringLiteral("2025-03-04 23:59:59"), QStringLiteral("2025-03-03 12:00:00")});
        addHolder({QStringLiteral("B"), QStringLiteral("乙"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1980-02-03"), QStringLiteral("x")},
                  {QStringLiteral("2025-03-05 00:00:00")});
        addHolder({QStringLiteral("C"), QStringLiteral("丙"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1980-02-03"), QStringLiteral("x")},
                  {QStringLiteral("2025-03-04 00:00:00"), QStringLiteral("2025-03-04 08:30:00")});
        RecordFilter today;
        today.timeFrom = QStringLiteral("2025-03-04 00:00:00");
        today.timeTo = QStringLiteral("2025-03-04 23:59:59");
        HolderListModel m;
        m.setDatabase(db(), today);
        QCOMPARE(ids(m, {0, 1}), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
        QCOMPARE(m.rowCount(), 2);

        VerificationTimesModel times;
        times.setDatabase(db());
        times.setFilter(today);
        times.setIdNumber(QStringLiteral("A"));
        QCOMPARE(times.rowCount(), 1);
        QCOMPARE(times.times().at(0).time, QStringLiteral("2025-03-04 23:59:59"));
        times.setIdNumber(QStringLiteral("C"));
        QCOMPARE(times.rowCount(), 2);
        // Newest first.
        QCOMPARE(times.times().at(0).time, QStringLiteral("2025-03-04 08:30:00"));
        // Without the range every time of the holder.
        times.setFilter(RecordFilter());
        times.setIdNumber(QStringLiteral("A"));
        QCOMPARE(times.rowCount(), 2);
        QCOMPARE(times.times().at(0).time, QStringLiteral("2025-03-04 23:59:59"));
        // A single end does not narrow.
        RecordFilter half;
        half.timeFrom = today.timeFrom;
        QVERIFY(half.isEmpty());
    }

    // An order the database cannot give (the list never reads ControlNum) leaves the stored
    // order, with the search still in force.
    void failedOrderFallsBack()
    {
        addMany(20);
        HolderListModel m;
        RecordFilter f;
        f.folk = QStringLiteral("汉族");
        m.setDatabase(db(), f);
        const int rows = m.rowCount();
        QVERIFY(rows > 0 && rows < 20);
        QVERIFY(!m.setOrder(HolderListModel::ControlNumColumn, Qt::AscendingOrder));
        QCOMPARE(m.orderColumn(), -1);
        QCOMPARE(m.rowCount(), rows);
        QVERIFY(m.holder(0).rowId < m.holder(1).rowId);
    }

    void columns()
    {
        HolderListModel m;
        QCOMPARE(m.columnCount(), 11);
        QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("姓名"));
        QCOMPARE(m.headerData(10, Qt::Horizontal).toString(), QStringLiteral("控制数据"));
        QCOMPARE(HolderListModel::columnWidth(HolderListModel::AddressColumn), 144);
        m.setTitleMark(2, QStringLiteral("△"));
        QCOMPARE(m.headerData(2, Qt::Horizontal).toString(), QStringLiteral("公民身份号码△"));
        QCOMPARE(m.headerData(0, Qt::Horizontal).toString(), QStringLiteral("姓名"));
    }

    // A file without the holder counter (a copy made by another program) is counted instead.
    void fileWithoutCounter()
    {
        QTemporaryDir dir;
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
            raw.setDatabaseName(dir.filePath(QStringLiteral("bare.db")));
            QVERIFY(raw.open());
            QSqlQuery q(raw);
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE citizen (IDCardNum TEXT, Name TEXT, sex TEXT, Folk TEXT,"
                                          " BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT,"
                                          " AvailabilityBegin TEXT, AvailabilityEnd TEXT)")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('1', 'a'), ('2', 'b')")));
            HolderListModel m;
            m.setDatabase(raw);
            QCOMPARE(m.rowCount(), 2);
            QCOMPARE(m.holder(1).name, QStringLiteral("b"));
            raw.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    }

    // The counts come from the trigger-kept counters.
    void counters()
    {
        addHolder({QStringLiteral("A"), QStringLiteral("甲"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1980-02-03"), QStringLiteral("x")},
                  {QStringLiteral("2025-03-04 23:59:59"), QStringLiteral("2025-03-03 12:00:00")});
        QCOMPARE(HolderCount(db()), 1);
        QCOMPARE(VerificationCount(db()), 2);
        QSqlQuery(db()).exec(QStringLiteral("Delete From CardTime"));
        QCOMPARE(VerificationCount(db()), 0);
    }
};

QTEST_GUILESS_MAIN(RecordModelsTest)
#include "tst_recordmodels.moc"
