// A card read from the reader simulator appears in the open records window: the station
// with its windows, the real reader library and photo decoder, a copy of the database.
#include "SimHarness.h"

#include "DetailPanel.h"
#include "HolderListModel.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "RecordsWindow.h"
#include "SampleCards.h"
#include "StationWindows.h"

#include <QLabel>
#include <QtTest>

class RecordsEndToEndTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHarness> m_sim;

    QStringList cards() const
    {
        return QDir(m_sim->cardsDir()).entryList({QStringLiteral("*.id2")}, QDir::Files, QDir::Name);
    }
    static QString idOf(const QString &card) { return QFileInfo(card).completeBaseName().section(QLatin1Char('-'), 1); }

private slots:
    void init()
    {
        MsgBox::setHandler([](const QString &, const QString &, int) { return int(MsgBox::IdOk); });
        m_sim = std::make_unique<SimHarness>();
        QString err = m_sim->start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        m_sim->mapReader(1001);
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(m_sim->appDir()).filePath(f)));
        QCOMPARE(makeSampleCards(m_sim->cardsDir(), 3, &err, QDate(2026, 12, 16)), 3);
    }

    void cleanup()
    {
        m_sim.reset();
        MsgBox::setHandler({});
    }

    void readAppearsInTheOpenWindow()
    {
        MainWindow station(m_sim->appDir());
        StationWindows windows(station, m_sim->appDir());
        RecordsWindow &records = windows.records;
        station.showRecordsWindow();
        QVERIFY(records.isVisible());
        QCOMPARE(records.model()->rowCount(), 0);
        QCOMPARE(records.statusText(1), QStringLiteral("身份证数：0"));
        // Sorted by name, so that the new holder has to be looked for.
        records.sortByColumn(HolderListModel::NameColumn);

        const QStringList deck = cards();
        for (int i = 0; i < 2; ++i) {
            const QString card = QDir(m_sim->cardsDir()).filePath(deck.at(i));
            QVERIFY(m_sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
            QVERIFY2(QTest::qWaitFor([&] { return records.model()->rowCount() == i + 1; }, 20000),
                     qPrintable(records.statusText(1)));
            QVERIFY(QTest::qWaitFor([&] { return records.currentIdNumber() == idOf(card); }, 5000));
            QCOMPARE(records.findChild<QLabel *>(QStringLiteral("idNumberLabel"))->text(), idOf(card));
            QVERIFY(records.findChild<DetailPanel *>()->photoShown());
            QCOMPARE(records.statusText(1), QStringLiteral("身份证数：%1").arg(i + 1));
            QCOMPARE(records.statusText(2), QStringLiteral("当前验证次数：1"));
            QVERIFY(m_sim->command(QStringLiteral("remove")).startsWith(QLatin1String("ok")));
            QTest::qWait(400);
        }
    }
};

QTEST_MAIN(RecordsEndToEndTest)
#include "tst_records_e2e.moc"
