// The records window's lists on the shared PostgreSQL store give what they give on the station's
// SQLite file: the same holders stored through the same store into both, then the holder list
// (every order, searches, counts, finding a holder's row) and a holder's times compared row by
// row. Several windows of rows are read, out of order, so that continuing from a neighbouring
// window and counting off from either end are both taken.
// And the window itself with the server away: the station's own file, said so and marked.
#include "CardDatabase.h"
#include "CardStore.h"
#include "HolderListModel.h"
#include "MessageBox.h"
#include "PgTestServer.h"
#include "RecordFilter.h"
#include "RecordsWindow.h"
#include "SharedDatabase.h"
#include "SideBySideStores.h"
#include "VerificationTimesModel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr int kHolders = 3 * HolderListModel::kWindowRows + 40;

const char16_t *const kNames[] = {u"样例甲", u"样例乙", u"样例丙", u"样例丁", u"样例戊", u"Ann", u"ann", u"样例己"};
const char16_t *const kFolks[] = {u"汉族", u"回族", u"满族", u"蒙古族"};
const char16_t *const kStations[] = {u"东门", u"西门", u"前台"};

// Holder k: names, nationalities and dates repeat, so that every order has ties; every
// seventh number ends in a lower-case "x".
StoreInput holder(int k)
{
    StoreInput in;
    const QString serial = QStringLiteral("%1").arg(k, 3, 10, QLatin1Char('0'));
    in.idNumber = QStringLiteral("44010119900307") + serial + (k % 7 == 0 ? QStringLiteral("x") : QStringLiteral("1"));
    in.name = QString::fromUtf16(kNames[k % 8]);
    in.sex = k % 3 ? QStringLiteral("男") : QStringLiteral("女");
    in.folk = QString::fromUtf16(kFolks[k % 4]);
    in.birthDay = QStringLiteral("19%1-03-07").arg(60 + k % 13);
    in.address = QStringLiteral("广东省样例市样例路%1号").arg(k % 17);
    in.newAddress = k % 5 ? QString() : QStringLiteral("新址%1").arg(k % 3);
    in.issueOrgan = QStringLiteral("样例市公安局");
    in.availabilityBegin = QStringLiteral("2016-01-%1").arg(1 + k % 9, 2, 10, QLatin1Char('0'));
    in.availabilityEnd = k % 11 ? QStringLiteral("2036-01-01") : QStringLiteral("长期");
    if (k % 23 == 0) {
        in.cardType = QStringLiteral("I");
        in.englishName = QStringLiteral("SAMPLE, PERSON %1").arg(k);
        in.countryCode = QStringLiteral("CAN");
    }
    in.readTime = QDateTime(QDate(2025, 3, 1), QTime(8, 0, 0)).addSecs(60 * k);
    in.station = QString::fromUtf16(kStations[k % 3]);
    return in;
}

// Every row of the list: one in the middle, the last window, then from the first on.
QStringList idNumbers(const HolderListModel &model)
{
    const int n = model.rowCount();
    QStringList out(n);
    // A window in the middle first, with no neighbour at hand: its start is counted off.
    QList<int> rows;
    if (n > 0)
        rows << n / 2;
    for (int r = n - 1; r >= n - HolderListModel::kWindowRows && r >= 0; --r)
        rows << r;
    for (int r = 0; r < n; ++r)
        rows << r;
    for (int r : rows) {
        if (!out[r].isNull())
            continue;
        const Holder h = model.holder(r);
        // The number first (kept upper-cased on the server), then the row's other fields.
        QStringList fields{h.idNumber.toUpper()};
        for (int c = 0; c < HolderListModel::ColumnCount; ++c)
            if (c != HolderListModel::IdNumberColumn)
                fields << model.index(r, c).data().toString();
        fields << h.cardType << h.englishName << h.countryCode;
        out[r] = fields.join(QLatin1Char('|'));
    }
    return out;
}

} // namespace

class TestRecordsWindowShared : public QObject {
    Q_OBJECT

    std::unique_ptr<PgTestServer> m_server;
    QTemporaryDir m_dir;
    SideBySideStores m_stores;

    static QSqlDatabase pg() { return SideBySideStores::pg(); }
    static QSqlDatabase lite() { return SideBySideStores::lite(); }

    // Every holder, then some read again with the other case of "x" and a new name: stored
    // again, and a second time each.
    static QList<SideBySideStores::Read> reads()
    {
        QList<SideBySideStores::Read> out;
        for (int k = 0; k < kHolders; ++k)
            out.append({holder(k), std::nullopt});
        for (int k = 0; k < kHolders; k += 9) {
            StoreInput again = holder(k);
            again.idNumber = again.idNumber.toUpper();
            again.name += QStringLiteral("改");
            again.readTime = again.readTime.addDays(1);
            out.append({again, std::nullopt});
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        m_server = std::make_unique<PgTestServer>();
        PG_TEST_SERVER_START(*m_server);
        const QString error = m_stores.open(*m_server, QStringLiteral("recordswindow"), QDir(m_dir.path()), reads());
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_stores.close();
        m_server.reset();
    }

    // The station's own sessions run each statement in one server process and uncompiled.
    void stationSessionSettings()
    {
        ServerAddress address;
        address.host = m_server->host();
        address.port = m_server->port();
        address.databaseName = QStringLiteral("recordswindow");
        address.user = PgTestServer::superUser();
        {
            SharedDatabase station(address, QStringLiteral("settings"));
            QVERIFY2(station.open(), qPrintable(station.lastError()));
            QSqlQuery q(station.database());
            QVERIFY2(q.exec(QStringLiteral("SELECT current_setting('max_parallel_workers_per_gather'),"
                                           " current_setting('jit')")),
                     qPrintable(q.lastError().text()));
            QVERIFY(q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("0"));
            QCOMPARE(q.value(1).toString(), QStringLiteral("off"));
        }
    }

    void holderList_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<Qt::SortOrder>("order");
        QTest::addColumn<RecordFilter>("filter");
        QTest::addColumn<int>("rows"); // -1: every holder

        const RecordFilter all;
        QTest::newRow("stored order") << -1 << Qt::AscendingOrder << all << -1;
        for (int c = 0; c < HolderListModel::ControlNumColumn; ++c) {
            QTest::addRow("%s ascending", qPrintable(HolderListModel::fieldName(c))) << c << Qt::AscendingOrder << all << -1;
            QTest::addRow("%s descending", qPrintable(HolderListModel::fieldName(c))) << c << Qt::DescendingOrder << all << -1;
        }

        RecordFilter byName;
        byName.name = QStringLiteral("样例乙");
        QTest::newRow("name, by birth date") << int(HolderListModel::BirthDayColumn) << Qt::DescendingOrder << byName
                                             << 0;
        RecordFilter byId;
        byId.idNumber = holder(14).idNumber; // stored with "x"
        QTest::newRow("number with x, as X") << -1 << Qt::AscendingOrder << byId << 1;
        byId.idNumber = holder(14).idNumber.toUpper();
        QTest::newRow("number with X, as x") << -1 << Qt::AscendingOrder << byId << 1;
        RecordFilter several;
        several.sex = QStringLiteral("男");
        several.folk = QStringLiteral("回族");
        QTest::newRow("sex and nationality, by name") << int(HolderListModel::NameColumn) << Qt::AscendingOrder
                                                      << several << 0;
        RecordFilter times;
        times.timeFrom = QStringLiteral("2025-03-01 09:00:00");
        times.timeTo = QStringLiteral("2025-03-01 12:00:00");
        QTest::newRow("time range, by address") << int(HolderListModel::AddressColumn) << Qt::AscendingOrder << times
                                                << 0;
        RecordFilter kind;
        kind.cardType = QStringLiteral("I");
        QTest::newRow("foreigners' cards") << int(HolderListModel::IdNumberColumn) << Qt::DescendingOrder << kind << 0;
        RecordFilter none;
        none.address = QStringLiteral("无此地址");
        QTest::newRow("nothing found") << -1 << Qt::AscendingOrder << none << 0;
    }

    // The same rows in the same order on both engines, however many a window holds.
    void holderList()
    {
        QFETCH(int, column);
        QFETCH(Qt::SortOrder, order);
        QFETCH(RecordFilter, filter);
        QFETCH(int, rows);

        HolderListModel onPg;
        HolderListModel onLite;
        onPg.setDatabase(pg(), filter);
        onLite.setDatabase(lite(), filter);
        QVERIFY(onPg.setOrder(column, order));
        QVERIFY(onLite.setOrder(column, order));
        QVERIFY2(onPg.lastError().isEmpty(), qPrintable(onPg.lastError()));

        if (rows < 0)
            QCOMPARE(onLite.rowCount(), kHolders);
        else if (rows > 0)
            QCOMPARE(onLite.rowCount(), rows);
        else if (filter.address != QStringLiteral("无此地址"))
            QVERIFY(onLite.rowCount() > 1);
        QCOMPARE(onPg.rowCount(), onLite.rowCount());
        QCOMPARE(onPg.holderCount(), onLite.holderCount());

        const QStringList pgIds = idNumbers(onPg);
        QVERIFY2(onPg.lastError().isEmpty(), qPrintable(onPg.lastError()));
        QVERIFY(!pgIds.contains(QString()));
        QCOMPARE(pgIds, idNumbers(onLite));
        if (filter.cardType)
            QVERIFY(pgIds.first().endsWith(QStringLiteral("|I|SAMPLE, PERSON %1|CAN").arg(
                pgIds.first().mid(14, 3).toInt())));

        // Finding a holder's row, asked with the other case of "x".
        for (int row : {0, int(pgIds.size()) / 2, int(pgIds.size()) - 1}) {
            if (row < 0 || row >= pgIds.size())
                continue;
            const QString id = pgIds.at(row).section(QLatin1Char('|'), 0, 0).toLower();
            QCOMPARE(onPg.rowOfIdNumber(id), row);
            QCOMPARE(onLite.rowOfIdNumber(id), row);
        }
    }

    void times_data()
    {
        QTest::addColumn<QString>("idNumber");
        QTest::addColumn<RecordFilter>("filter");
        QTest::addColumn<int>("count");

        QTest::newRow("read twice, asked with x") << holder(63).idNumber.toLower() << RecordFilter() << 2;
        QTest::newRow("read twice, asked with X") << holder(63).idNumber.toUpper() << RecordFilter() << 2;
        QTest::newRow("read once") << holder(5).idNumber << RecordFilter() << 1;
        RecordFilter firstDay;
        firstDay.timeFrom = QStringLiteral("2025-03-01 00:00:00");
        firstDay.timeTo = QStringLiteral("2025-03-01 23:59:59");
        QTest::newRow("read twice, first day only") << holder(63).idNumber << firstDay << 1;
    }

    // A holder's times, newest first, each with its station, alike on both engines.
    void times()
    {
        QFETCH(QString, idNumber);
        QFETCH(RecordFilter, filter);
        QFETCH(int, count);

        VerificationTimesModel onPg;
        VerificationTimesModel onLite;
        for (VerificationTimesModel *m : {&onPg, &onLite}) {
            m->setDatabase(m == &onPg ? pg() : lite());
            m->setFilter(filter);
            m->setIdNumber(idNumber);
            QVERIFY2(m->lastError().isEmpty(), qPrintable(m->lastError()));
            QCOMPARE(m->rowCount(), count);
            QCOMPARE(m->columnCount(), int(VerificationTimesModel::ColumnCount));
        }
        for (int r = 0; r < count; ++r) {
            for (int c = 0; c < VerificationTimesModel::ColumnCount; ++c) {
                const QString pgText = onPg.index(r, c).data().toString();
                QCOMPARE(c == VerificationTimesModel::IdNumberColumn ? pgText.toUpper() : pgText,
                         c == VerificationTimesModel::IdNumberColumn ? onLite.index(r, c).data().toString().toUpper()
                                                                     : onLite.index(r, c).data().toString());
            }
        }
        QCOMPARE(onPg.index(0, VerificationTimesModel::StationColumn).data().toString(),
                 holder(idNumber.mid(14, 3).toInt()).station);
    }

    // The photo by number, whatever the case it is asked with.
    void photo()
    {
        const QByteArray bytes("\xFF\xD8 shared photo \xFF\xD9");
        StoreInput in = holder(7);
        in.readTime = in.readTime.addDays(2);
        CardStore store(pg());
        QVERIFY(store.store(in, &bytes).error.isEmpty());
        QCOMPARE(readHolderPhoto(pg(), in.idNumber.toLower()), bytes);
        QCOMPARE(readHolderPhoto(pg(), in.idNumber.toUpper()), bytes);
    }

    void windowWithServerAway_data()
    {
        QTest::addColumn<bool>("sharedFirst"); // the window was on the shared store before
        QTest::addColumn<bool>("byButton");    // opened again by "缺省" rather than by showing

        QTest::newRow("server away from the start, shown again") << false << false;
        QTest::newRow("server away from the start, 缺省") << false << true;
        QTest::newRow("server gone while open, shown again") << true << false;
        QTest::newRow("server gone while open, 缺省") << true << true;
    }

    // With the server away the window shows the station's own file, tells the operator once
    // why, and says so in its title; opened again with the server back, the shared rows
    // and the plain title return. Kept last: stopping the server ends the connection the
    // functions above read through.
    void windowWithServerAway()
    {
        QFETCH(bool, sharedFirst);
        QFETCH(bool, byButton);
        if (!m_server->isRunning())
            QSKIP("no server");

        QTemporaryDir app;
        {
            QFile ini(QDir(app.path()).filePath(QStringLiteral("FillInfo.ini")));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[Database]\r\nKind=postgresql\r\nHost=%1\r\nPort=%2\r\n"
                                     "DBName=recordswindow\r\nUser=%3\r\n")
                          .arg(m_server->host())
                          .arg(m_server->port())
                          .arg(PgTestServer::superUser())
                          .toUtf8());
        }
        CardDatabase local(QDir(app.path()), QStringLiteral("station-own"));
        QVERIFY2(local.open(), qPrintable(local.lastError()));
        StoreInput own = holder(1);
        own.idNumber = QStringLiteral("11010119800101001X");
        own.name = QStringLiteral("本机样例");
        QVERIFY(CardStore(local.database()).store(own, nullptr).error.isEmpty());

        QStringList told;
        MsgBox::setHandler([&told](const QString &text, const QString &, int) {
            told << text;
            return int(MsgBox::IdOk);
        });
        const auto noHandler = qScopeGuard([] { MsgBox::setHandler({}); });
        const auto serverBack = qScopeGuard([this] { m_server->start(); });

        const QString title = QStringLiteral("数据查询");
        RecordsWindow window;
        auto openAgain = [&] {
            if (byButton) {
                window.attachMainDatabase();
            } else {
                window.hide();
                window.show();
            }
            // A message due is shown once the window is up; let it come.
            QTest::qWait(50);
        };

        if (sharedFirst) {
            window.setCardDatabase(&local);
            window.show();
            QCOMPARE(window.model()->holderCount(), qint64(kHolders));
            QVERIFY(m_server->stop());
            openAgain();
        } else {
            QVERIFY(m_server->stop());
            window.setCardDatabase(&local);
            window.show();
            QTest::qWait(50);
        }

        // The station's own holder, and the operator told why, once.
        QCOMPARE(window.model()->rowCount(), 1);
        QCOMPARE(window.currentIdNumber(), own.idNumber);
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.first().contains(QStringLiteral("未能连接共享数据库")), qPrintable(told.first()));
        QVERIFY2(told.first().contains(QStringLiteral("本机数据文件")), qPrintable(told.first()));
        ServerAddress address;
        address.host = m_server->host();
        address.port = m_server->port();
        address.databaseName = QStringLiteral("recordswindow");
        address.user = PgTestServer::superUser();
        SharedDatabase probe(address, QStringLiteral("probe"));
        QVERIFY(!probe.open());
        const QString reason = probe.lastError().section(QStringLiteral("原因："), 1).trimmed();
        QVERIFY(!reason.isEmpty());
        QVERIFY2(told.first().contains(reason), qPrintable(told.first()));
        // Marked while the own file shows; no wait cursor left behind.
        QVERIFY(window.windowTitle() != title);
        QVERIFY(window.windowTitle().startsWith(title));
        QVERIFY(window.windowTitle().contains(QStringLiteral("本机")));
        QCOMPARE(QApplication::overrideCursor(), nullptr);

        // The server back: the shared rows, the plain title, nothing more said.
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        openAgain();
        QCOMPARE(window.model()->holderCount(), qint64(kHolders));
        QCOMPARE(window.model()->rowCount(), kHolders);
        QCOMPARE(window.windowTitle(), title);
        QCOMPARE(told.size(), 1);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
    }
};

QTEST_MAIN(TestRecordsWindowShared)
#include "tst_recordswindow_shared.moc"
