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

    // A foreigner's card and a residence permit read from the simulator are shown on the
    // records window's card with their own captions and region line.
    void otherKindsShownWithTheirCaptions_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("folkCaption");
        QTest::addColumn<QString>("folk");
        QTest::addColumn<QString>("addressCaption");
        QTest::addColumn<QString>("idCaption");
        QTest::addColumn<QString>("passNumber");
        QTest::addColumn<QString>("status");
        QTest::newRow("foreigner's card") << "002I-" << QStringLiteral("欧丽薇") << QStringLiteral("国籍") << QStringLiteral("美国")
                                          << QStringLiteral("英文姓名") << QStringLiteral("证件号码") << QString()
                                          << QStringLiteral("证件类别：外国人永久居留身份证");
        QTest::newRow("residence permit") << "003J-" << QStringLiteral("陈嘉怡") << QStringLiteral("签发次数") << "00"
                                          << QStringLiteral("住址") << QStringLiteral("公民身份号码") << "H60218347"
                                          << QStringLiteral("初次编号户口所在地：香港特别行政区");
    }

    void otherKindsShownWithTheirCaptions()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, name);
        QFETCH(QString, folkCaption);
        QFETCH(QString, folk);
        QFETCH(QString, addressCaption);
        QFETCH(QString, idCaption);
        QFETCH(QString, passNumber);
        QFETCH(QString, status);
        QString err;
        QVERIFY(makeOtherKindCards(m_sim->cardsDir(), &err, QDate(2026, 12, 16)) > 0);
        QVERIFY2(err.isEmpty(), qPrintable(err));
        const QStringList found = QDir(m_sim->cardsDir()).entryList({prefix + QStringLiteral("*.id2")}, QDir::Files);
        QCOMPARE(found.size(), 1);
        const QString card = QDir(m_sim->cardsDir()).filePath(found.first());

        MainWindow station(m_sim->appDir());
        StationWindows windows(station, m_sim->appDir());
        RecordsWindow &records = windows.records;
        station.showRecordsWindow();
        QVERIFY(m_sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
        QVERIFY(QTest::qWaitFor([&] { return records.currentIdNumber() == idOf(card); }, 20000));
        auto text = [&records](const char *name) { return records.findChild<QLabel *>(QLatin1String(name))->text(); };
        QCOMPARE(text("nameLabel"), name);
        QCOMPARE(text("folkCaption"), folkCaption);
        QCOMPARE(text("folkLabel"), folk);
        QCOMPARE(text("addressCaption"), addressCaption);
        QCOMPARE(text("idNumberCaption"), idCaption);
        QCOMPARE(text("idNumberLabel"), idOf(card));
        QCOMPARE(text("passNumberLabel"), passNumber);
        QCOMPARE(records.findChild<QLabel *>(QStringLiteral("passNumberLabel"))->isVisibleTo(&records), !passNumber.isEmpty());
        QCOMPARE(records.statusText(0), status);
        QVERIFY(records.findChild<DetailPanel *>()->photoShown());
    }
};

QTEST_MAIN(RecordsEndToEndTest)
#include "tst_records_e2e.moc"
