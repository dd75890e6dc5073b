// The records window and the search dialog under the offscreen platform.
#include "CardDatabase.h"
#include "CardStore.h"
#include "DetailPanel.h"
#include "HolderListModel.h"
#include "RecordsWindow.h"
#include "SearchDialog.h"
#include "VerificationTimesModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QWheelEvent>

#include <memory>

namespace {

QByteArray encoded(const QImage &img, const char *format)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // Quality 90; the format is whatever name the caller passes.
    img.save(&buf, format, 90);
    return bytes;
}

// A small photo: a blue square on a background of `ground`.
QImage photo(QColor ground)
{
    // 40 by 50 pixels; the blue rectangle covers x 10 to 29 and y 10 to 39, so the corners and
    // pixel (2, 2) keep the background colour while (15, 15) is blue.
    QImage img(40, 50, QImage::Format_RGB32);
    img.fill(ground);
    QPainter p(&img);
    p.fillRect(10, 10, 20, 30, Qt::blue);
    return img;
}

} // namespace

// Each test opens its own card database in a temporary folder, with a window and a search dialog
// over it; showWindow attaches the database and shows the window.
class RecordsWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<CardDatabase> m_cdb;
    std::unique_ptr<RecordsWindow> m_window;
    std::unique_ptr<SearchDialog> m_search;

    // The open database of the card database, used for direct inserts and updates.
    QSqlDatabase db() const { return m_cdb->database(); }

    void addHolder(const QString &id, const QString &name, const QString &sex, const QString &folk,
                   const QString &birth, const QStringList &times = {}, const QByteArray &photoBytes = {})
    {
        QSqlQuery q(db());
        QVERIFY(q.prepare(QStringLiteral(
            "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
            " AvailabilityBegin, AvailabilityEnd) VALUES (?, ?, ?, ?, ?, ?, '', '', '', '')")));
        // The address is a fixed prefix followed by the name, so each holder's address is
        // different.
        for (const QString &v : {id, name, sex, folk, birth, QStringLiteral("北京市东城区样例路") + name})
            q.addBindValue(v);
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        for (const QString &t : times) {
            QSqlQuery tq(db());
            tq.prepare(QStringLiteral("INSERT INTO CardTime (IDCardNum, CardTime) VALUES (?, ?)"));
            tq.addBindValue(id);
            tq.addBindValue(t);
            QVERIFY(tq.exec());
        }
        // Only a null array skips the photo: the default {} inserts no photo row, while
        // QByteArray("") inserts an empty one.
        if (!photoBytes.isNull()) {
            QSqlQuery pq(db());
            pq.prepare(QStringLiteral("INSERT INTO citizenPhoto (IDCardNum, Photo) VALUES (?, ?)"));
            pq.addBindValue(id);
            pq.addBindValue(photoBytes);
            QVERIFY(pq.exec());
        }
    }

    // In stored order the holders are 丙, 甲, 乙, 丁 with 1, 2, 0 and 1 read times, 4 in all.
    void addFour()
    {
        addHolder(QStringLiteral("11010119800101001X"), QStringLiteral("丙"), QStringLiteral("男"), QStringLiteral("汉族"),
                  QStringLiteral("1980-01-01"), {QStringLiteral("2025-03-04 08:00:00")});
        addHolder(QStringLiteral("110101198202020022"), QStringLiteral("甲"), QStringLiteral("女"), QStringLiteral("回族"),
                  QStringLiteral("1982-02-02"), {QStringLiteral("2025-03-04 09:00:00"), QStringLiteral("2025-01-01 09:00:00")});
        addHolder(QStringLiteral("110101197003030031"), QStringLiteral("乙"), QStringLiteral("女"), QStringLiteral("汉族"),
                  QStringLiteral("1970-03-03"));
        addHolder(QStringLiteral("110101199004040040"), QStringLiteral("丁"), QStringLiteral("男"), QStringLiteral("回族"),
                  QStringLiteral("1990-04-04"), {QStringLiteral("2025-03-05 00:00:00")});
    }

    // A holder of another kind of card, with its own columns ("I" or "J").
    void addOtherKind(const QString &id, const QString &name, const QString &folk, const QString &address,
                      const QString &type, const QString &english, const QString &country, const QString &pass,
                      const QString &issued)
    {
        QSqlQuery q(db());
        QVERIFY(q.prepare(QStringLiteral(
            "INSERT INTO citizen (IDCardNum, Name, sex, Folk, BirthDay, Address, NewAddress, IssueOrgan,"
            " AvailabilityBegin, AvailabilityEnd, CardType, EnglishName, CountryCode, PassNumber, IssueCount)"
            " VALUES (?, ?, '女', ?, '1990-05-17', ?, '', '1100', '2024-12-16', '2034-12-16', ?, ?, ?, ?, ?)")));
        for (const QString &v : {id, name, folk, address, type})
            q.addBindValue(v);
        // Empty optional fields are bound as null strings, so the columns hold NULL rather than
        // empty text.
        for (const QString &v : {english, country, pass, issued})
            q.addBindValue(v.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(v));
        QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
    }

    // A resident, a foreigner's card and a residence permit of Hong Kong, in that order.
    void addThreeKinds()
    {
        // Rows 0, 1 and 2 in stored order: the resident, the foreigner's card and the permit.
        addHolder(QStringLiteral("11010119800101001X"), QStringLiteral("丙"), QStringLiteral("男"), QStringLiteral("汉族"),
                  QStringLiteral("1980-01-01"));
        addOtherKind(QStringLiteral("USA110190051700"), QStringLiteral("欧丽薇"), QStringLiteral("美国"), QString(),
                     QStringLiteral("I"), QStringLiteral("EXAMPLE, OLIVIA GRACE"), QStringLiteral("USA"), {}, {});
        addOtherKind(QStringLiteral("810000199001011230"), QStringLiteral("陈嘉怡"), QString(),
                     QStringLiteral("香港特别行政区样例道一号"), QStringLiteral("J"), {}, {}, QStringLiteral("H60218347"),
                     QStringLiteral("01"));
    }

    // Null if no QLabel has that object name.
    QLabel *panelLabel(const char *name) { return m_window->findChild<QLabel *>(QLatin1String(name)); }

    RecordsWindow &window() { return *m_window; }
    QTableView *grid(const char *name) { return m_window->findChild<QTableView *>(QLatin1String(name)); }
    // Dereferences the found label directly, so a missing name crashes the test instead of failing
    // it.
    QString label(const char *name) { return m_window->findChild<QLabel *>(QLatin1String(name))->text(); }
    QString title(int column) { return m_window->model()->headerData(column, Qt::Horizontal).toString(); }
    // The name on row 0 of the list, as currently sorted and filtered.
    QString firstName() { return m_window->model()->holder(0).name; }

    void showWindow()
    {
        // The database is attached before showing, and the wait for exposure makes the sizes and
        // positions checked afterwards final.
        m_window->setCardDatabase(m_cdb.get());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // Each test gets a new database in a new temporary folder.
        m_cdb = std::make_unique<CardDatabase>(QDir(m_dir->path()), QStringLiteral("window"));
        QVERIFY2(m_cdb->open(), qPrintable(m_cdb->lastError()));
        m_window = std::make_unique<RecordsWindow>();
        // The dialog is parented to the window and is therefore reset before it in cleanup, so the
        // window does not delete it first.
        m_search = std::make_unique<SearchDialog>(m_window.get());
        m_window->setSearchDialog(m_search.get());
    }

    void cleanup()
    {
        // Reset in reverse order of creation: dialog, window, database, then its folder.
        m_search.reset();
        m_window.reset();
        m_cdb.reset();
        m_dir.reset();
    }

    void layout()
    {
        showWindow();
        const QStringList captions = {QStringLiteral("查询"), QStringLiteral("全部"), QStringLiteral("报表"), QStringLiteral("导出"),
                                      QStringLiteral("备份"), QStringLiteral("查看"), QStringLiteral("缺省"), QStringLiteral("照片")};
        // The button enumeration's values 0 to 7 follow the caption order above.
        for (int i = 0; i < 8; ++i) {
            QAbstractButton *b = window().button(RecordsWindow::Button(i));
            QCOMPARE(b->text(), captions.at(i));
            // Every button is 39 by 51 with a 32 by 32 icon and a tooltip.
            QCOMPARE(b->size(), QSize(39, 51));
            QVERIFY(!b->toolTip().isEmpty());
            QCOMPARE(b->icon().actualSize(QSize(32, 32)), QSize(32, 32));
        }
        // Showing offers backup, not the return to the working database.
        QVERIFY(window().button(RecordsWindow::Button::Backup)->isEnabled());
        QVERIFY(!window().button(RecordsWindow::Button::MainDatabase)->isEnabled());
        // The resident layout's 11 columns.
        QCOMPARE(window().model()->columnCount(), 11);
        QCOMPARE(grid("holderGrid")->columnWidth(0), 121);
        QCOMPARE(grid("timeGrid")->columnWidth(1), 160);
        // The card stays centred in its area.
        auto *panel = window().findChild<QWidget *>(QStringLiteral("detailPanel"));
        auto *area = window().findChild<QWidget *>(QStringLiteral("detailArea"));
        QCOMPARE(panel->size(), QSize(315, 197));
        area->resize(400, 260);
        // Centred by integer halves: (400 - 315) / 2 = 42 and (260 - 197) / 2 = 31.
        QCOMPARE(panel->pos(), QPoint((400 - 315) / 2, (260 - 197) / 2));
    }

    // The buttons whose work lies elsewhere say that they were pressed.
    void buttonsSignal_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QByteArray>("signal");
        // The SIGNAL macro gives the signature text that the string form of QSignalSpy needs.
        QTest::newRow("report") << int(RecordsWindow::Button::Report) << QByteArray(SIGNAL(reportRequested()));
        QTest::newRow("export") << int(RecordsWindow::Button::Export) << QByteArray(SIGNAL(exportRequested()));
        QTest::newRow("backup") << int(RecordsWindow::Button::Backup) << QByteArray(SIGNAL(backupRequested()));
        QTest::newRow("view") << int(RecordsWindow::Button::ViewBackup) << QByteArray(SIGNAL(backupViewRequested()));
        QTest::newRow("photos") << int(RecordsWindow::Button::PhotoExport) << QByteArray(SIGNAL(photoExportRequested()));
    }

    void buttonsSignal()
    {
        QFETCH(int, button);
        QFETCH(QByteArray, signal);
        showWindow();
        QSignalSpy spy(m_window.get(), signal.constData());
        // Each button emits its signal exactly once per click.
        window().button(RecordsWindow::Button(button))->click();
        QCOMPARE(spy.count(), 1);
    }

    void emptyTable()
    {
        // The spy is set before showing, so the rebuild request emitted by showing is caught:
        // once.
        QSignalSpy rebuild(m_window.get(), &RecordsWindow::reportRebuildDue);
        showWindow();
        QCOMPARE(rebuild.count(), 1);
        for (const char *name : {"nameLabel", "sexLabel", "folkLabel", "birthdayLabel", "addressLabel", "idNumberLabel"})
            QVERIFY2(label(name).isEmpty(), name);
        // With no holders every label is empty, no photo is shown and the count is 0.
        QVERIFY(!window().findChild<DetailPanel *>()->photoShown());
        QCOMPARE(window().statusText(1), QStringLiteral("身份证数：0"));
        QVERIFY(window().currentIdNumber().isEmpty());
    }

    void detailOfTheCurrentHolder()
    {
        addFour();
        showWindow();
        // Row 0 after showing is the first holder in stored order.
        QCOMPARE(window().currentIdNumber(), QStringLiteral("11010119800101001X"));
        QCOMPARE(label("nameLabel"), QStringLiteral("丙"));
        // The stored birthday is shown in the card's date form.
        QCOMPARE(label("birthdayLabel"), QStringLiteral("1980年01月01日"));
        QCOMPARE(label("idNumberLabel"), QStringLiteral("11010119800101001X"));
        // The status texts count all holders, the current holder's times and all times: 4, 1 and
        // 4.
        QCOMPARE(window().statusText(1), QStringLiteral("身份证数：4"));
        QCOMPARE(window().statusText(2), QStringLiteral("当前验证次数：1"));
        QCOMPARE(window().statusText(3), QStringLiteral("验证总次数：4"));
        QVERIFY(window().statusText(0).startsWith(QStringLiteral("初次编号户口所在地：北京市")));
        // The region line is the fixed caption followed by the same text the report uses.
        QCOMPARE(window().statusText(0), QStringLiteral("初次编号户口所在地：") + window().regionReportText());
        window().setCurrentRow(1);
        QCOMPARE(label("nameLabel"), QStringLiteral("甲"));
        // Row 1 is 甲, with two times.
        QCOMPARE(window().statusText(2), QStringLiteral("当前验证次数：2"));
        // Newest first.
        QCOMPARE(window().timesModel()->times().at(0).time, QStringLiteral("2025-03-04 09:00:00"));
    }

    // Each kind of card on the detail panel with its own captions, fields and region line; the
    // next resident card gets the resident card's captions back.
    void cardKindsOnTheDetailPanel_data()
    {
        // Row index within addThreeKinds, then the four captions and values in the order name,
        // nationality, address, number.
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("captions"); // name, nationality, address, number
        QTest::addColumn<QStringList>("values");   // the labels beside them
        QTest::addColumn<QString>("passNumber");   // empty: no pass number line
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("reportText");
        QTest::newRow("resident card")
            << 0 << QStringList{"姓名", "民族", "住址", "公民身份号码"}
            << QStringList{"丙", "汉族", "北京市东城区样例路丙", "11010119800101001X"} << QString()
            << QStringLiteral("初次编号户口所在地：北京市") << QStringLiteral("北京市");
        QTest::newRow("foreigner's card")
            << 1 << QStringList{"中文姓名", "国籍", "英文姓名", "证件号码"}
            << QStringList{"欧丽薇", "美国", "EXAMPLE, OLIVIA GRACE", "USA110190051700"} << QString()
            << QStringLiteral("证件类别：外国人永久居留身份证") << QStringLiteral("外国人永久居留身份证");
        QTest::newRow("residence permit")
            << 2 << QStringList{"姓名", "签发次数", "住址", "公民身份号码"}
            << QStringList{"陈嘉怡", "01", "香港特别行政区样例道一号", "810000199001011230"} << QStringLiteral("H60218347")
            << QStringLiteral("初次编号户口所在地：香港特别行政区") << QStringLiteral("香港特别行政区");
    }

    void cardKindsOnTheDetailPanel()
    {
        QFETCH(int, row);
        QFETCH(QStringList, captions);
        QFETCH(QStringList, values);
        QFETCH(QString, passNumber);
        QFETCH(QString, status);
        QFETCH(QString, reportText);
        addThreeKinds();
        showWindow();
        window().setCurrentRow(row);
        const char *captionNames[] = {"nameCaption", "folkCaption", "addressCaption", "idNumberCaption"};
        const char *valueNames[] = {"nameLabel", "folkLabel", "addressLabel", "idNumberLabel"};
        for (int i = 0; i < 4; ++i) {
            QLabel *caption = panelLabel(captionNames[i]);
            QLabel *value = panelLabel(valueNames[i]);
            QCOMPARE(caption->text(), captions.at(i));
            QCOMPARE(value->text(), values.at(i));
            // A longer caption pushes its value aside instead of running under it.
            QVERIFY2(value->x() > caption->x() + caption->width(), captionNames[i]);
        }
        QCOMPARE(label("sexLabel"), row == 0 ? QStringLiteral("男") : QStringLiteral("女"));
        // Only the residence permit shows its pass number line.
        QCOMPARE(panelLabel("passNumberCaption")->isVisibleTo(m_window.get()), !passNumber.isEmpty());
        QCOMPARE(panelLabel("passNumberLabel")->isVisibleTo(m_window.get()), !passNumber.isEmpty());
        QCOMPARE(label("passNumberLabel"), passNumber);
        // The resident's region is the region table's; the other kinds' lines are whole.
        if (row == 0) {
            QVERIFY(window().statusText(0).startsWith(status));
            QVERIFY(window().regionReportText().startsWith(reportText));
        } else {
            QCOMPARE(window().statusText(0), status);
            QCOMPARE(window().regionReportText(), reportText);
        }

        // Going back to the resident restores the captions, the value's x of 53 and the hidden
        // pass number line, so nothing of the other kinds is left behind.
        window().setCurrentRow(0);
        QCOMPARE(panelLabel("nameCaption")->text(), QStringLiteral("姓名"));
        QCOMPARE(panelLabel("folkCaption")->text(), QStringLiteral("民族"));
        QCOMPARE(panelLabel("addressCaption")->text(), QStringLiteral("住址"));
        QCOMPARE(panelLabel("idNumberCaption")->text(), QStringLiteral("公民身份号码"));
        QCOMPARE(panelLabel("nameLabel")->x(), 53);
        QVERIFY(!panelLabel("passNumberLabel")->isVisibleTo(m_window.get()));
        QVERIFY(window().statusText(0).startsWith(QStringLiteral("初次编号户口所在地：北京市")));
    }

    // Over a foreigner's card the list's titles name its captions too, and its rows tell their
    // kind; a list of resident cards keeps the resident card's titles.
    void listTitlesOverOtherKinds()
    {
        addThreeKinds();
        // With every card type cleared, all three rows count as resident cards, so the plain
        // titles are expected.
        QSqlQuery(db()).exec(QStringLiteral("UPDATE citizen SET CardType = NULL"));
        showWindow();
        QCoreApplication::processEvents();
        QCOMPARE(title(HolderListModel::FolkColumn), QStringLiteral("民族"));
        QCOMPARE(title(HolderListModel::IdNumberColumn), QStringLiteral("公民身份号码"));

        QVERIFY(QSqlQuery(db()).exec(QStringLiteral("UPDATE citizen SET CardType = 'I' WHERE IDCardNum = 'USA110190051700'")));
        QVERIFY(QSqlQuery(db()).exec(QStringLiteral("UPDATE citizen SET CardType = 'J' WHERE IDCardNum = '810000199001011230'")));
        window().refresh();
        // QTRY waits, since the titles may change only after events are processed.
        QTRY_COMPARE(title(HolderListModel::FolkColumn), QStringLiteral("民族/国籍"));
        QCOMPARE(title(HolderListModel::IdNumberColumn), QStringLiteral("公民身份号码/证件号码"));
        QCOMPARE(title(HolderListModel::IssueOrganColumn), QStringLiteral("签发机关/受理机关"));
        QCOMPARE(title(HolderListModel::NameColumn), QStringLiteral("姓名"));
        const int foreigner = window().model()->rowOfIdNumber(QStringLiteral("USA110190051700"));
        const int permit = window().model()->rowOfIdNumber(QStringLiteral("810000199001011230"));
        const int resident = window().model()->rowOfIdNumber(QStringLiteral("11010119800101001X"));
        QVERIFY(foreigner >= 0 && permit >= 0 && resident >= 0);
        // The nationality column's tooltip carries the details of the other kinds of card; for a
        // resident it is the plain nationality.
        auto tip = [this](int row) {
            return window().model()->data(window().model()->index(row, HolderListModel::FolkColumn), Qt::ToolTipRole).toString();
        };
        QCOMPARE(tip(foreigner), QStringLiteral("外国人永久居留身份证\n中文姓名：欧丽薇\n英文姓名：EXAMPLE, OLIVIA GRACE\n"
                                                "国籍：美国（USA）\n证件号码：USA110190051700\n受理机关：1100"));
        QVERIFY(tip(permit).startsWith(QStringLiteral("港澳台居民居住证\n")));
        QVERIFY(tip(permit).contains(QStringLiteral("通行证号码：H60218347")));
        QCOMPARE(tip(resident), QStringLiteral("汉族"));
        // The sort mark follows the longer title.
        window().sortByColumn(HolderListModel::FolkColumn);
        // The sort mark is appended after the combined title.
        QTRY_COMPARE(title(HolderListModel::FolkColumn), QStringLiteral("民族/国籍△"));

        // "全部" after a search for resident cards only: read afresh, the plain titles again.
        RecordFilter residents;
        residents.cardType = QString();
        // With an empty card type the filter leaves the one resident, and the titles return to the
        // plain ones.
        window().applyFilter(residents);
        QCoreApplication::processEvents();
        QCOMPARE(window().model()->rowCount(), 1);
        QCOMPARE(title(HolderListModel::IdNumberColumn), QStringLiteral("公民身份号码"));
    }

    // The search finds holders by kind of card and by English name, as typed.
    void searchByCardKindAndEnglishName_data()
    {
        // Kind -1 leaves the kind unticked; a null English name leaves that box unticked, while an
        // empty one ticks it with no text.
        QTest::addColumn<int>("kind"); // item of the kind list, -1 not ticked
        QTest::addColumn<QString>("english"); // null: not ticked
        QTest::addColumn<QStringList>("found");
        QTest::newRow("resident cards") << 0 << QString() << QStringList{"11010119800101001X", "110101199004040040"};
        QTest::newRow("foreigners' cards") << 1 << QString() << QStringList{"USA110190051700", "GBR110185020300"};
        QTest::newRow("residence permits") << 2 << QString() << QStringList{"810000199001011230"};
        QTest::newRow("English name") << -1 << QStringLiteral("EXAMPLE, OLIVIA GRACE") << QStringList{"USA110190051700"};
        // Typed in lower case, the name matches nothing, so the match is case-sensitive.
        QTest::newRow("English name in other letters") << -1 << QStringLiteral("example, olivia grace") << QStringList{};
        QTest::newRow("English name with apostrophe") << -1 << QStringLiteral("O'NEIL, SEAN") << QStringList{"GBR110185020300"};
        // An empty English name finds the rows whose English name is NULL, in stored order.
        QTest::newRow("empty English name") << -1 << QStringLiteral("") << QStringList{"11010119800101001X",
            "810000199001011230", "110101199004040040"};
        // Both criteria must hold: a permit never has this foreign name, so nothing is found.
        QTest::newRow("kind and English name") << 2 << QStringLiteral("EXAMPLE, OLIVIA GRACE") << QStringList{};
    }

    void searchByCardKindAndEnglishName()
    {
        QFETCH(int, kind);
        QFETCH(QString, english);
        QFETCH(QStringList, found);
        addThreeKinds();
        addHolder(QStringLiteral("110101199004040040"), QStringLiteral("丁"), QStringLiteral("男"), QStringLiteral("回族"),
                  QStringLiteral("1990-04-04"));
        addOtherKind(QStringLiteral("GBR110185020300"), QString(), QStringLiteral("英国"), QString(), QStringLiteral("I"),
                     QStringLiteral("O'NEIL, SEAN"), QStringLiteral("GBR"), {}, {});
        showWindow();
        // The lambda captures the fetched values by reference; it runs while the search button's
        // click still has the dialog open, so the locals are still alive.
        QTimer::singleShot(0, this, [&] {
            if (kind >= 0) {
                m_search->findChild<QCheckBox *>(QStringLiteral("cardKindCheck"))->setChecked(true);
                m_search->findChild<QComboBox *>(QStringLiteral("cardKindChoice"))->setCurrentIndex(kind);
            }
            if (!english.isNull()) {
                m_search->findChild<QCheckBox *>(QStringLiteral("englishNameCheck"))->setChecked(true);
                m_search->findChild<QLineEdit *>(QStringLiteral("englishNameField"))->setText(english);
            }
            m_search->findChild<QAbstractButton *>(QStringLiteral("confirmButton"))->click();
        });
        window().button(RecordsWindow::Button::Search)->click();
        QStringList ids;
        for (int row = 0; row < window().model()->rowCount(); ++row)
            ids << window().model()->holder(row).idNumber;
        QCOMPARE(ids, found);
        // The export reads the same criteria through its own view.
        const RecordFilter::Sql cond = window().filter().seekOutConditions();
        QSqlQuery q(db());
        QVERIFY(q.prepare(QStringLiteral("SELECT COUNT(*) FROM SeekOut") + cond.whereClause()));
        for (const QVariant &v : cond.values)
            q.addBindValue(v);
        QVERIFY2(q.exec() && q.next(), qPrintable(q.lastError().text()));
        QCOMPARE(q.value(0).toInt(), found.size());
    }

    // A backup of a build before the other kinds of card lacks their columns: its holders are
    // listed as resident cards.
    void backupWithoutKindColumns()
    {
        addFour();
        showWindow();
        QTemporaryDir other;
        {
            QSqlDatabase old = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("oldBackup"));
            old.setDatabaseName(other.filePath(QStringLiteral("old.mdb")));
            QVERIFY(old.open());
            QSqlQuery q(old);
            // A layout without the card-kind columns and without a photo table.
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE citizen (IDCardNum TEXT, Name TEXT, sex TEXT, Folk TEXT,"
                                          " BirthDay TEXT, Address TEXT, NewAddress TEXT, IssueOrgan TEXT,"
                                          " AvailabilityBegin TEXT, AvailabilityEnd TEXT)")));
            QVERIFY(q.exec(QStringLiteral("CREATE TABLE CardTime (ID INTEGER PRIMARY KEY, IDCardNum TEXT, CardTime TEXT)")));
            QVERIFY(q.exec(QStringLiteral("INSERT INTO citizen (IDCardNum, Name, Folk) VALUES ('9', '备', '汉族')")));
            window().attachDatabase(old);
            QCOMPARE(window().model()->rowCount(), 1);
            // No holder counter either: the holders are counted.
            QCOMPARE(window().statusText(1), QStringLiteral("身份证数：1"));
            QCOMPARE(label("nameLabel"), QStringLiteral("备"));
            QCOMPARE(panelLabel("folkCaption")->text(), QStringLiteral("民族"));
            // Without a CardType column the holder's card type is empty, so it is treated as a
            // resident card.
            QVERIFY(window().model()->holder(0).cardType.isEmpty());
            window().attachMainDatabase();
            old.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("oldBackup"));
        // After attachMainDatabase the four holders of the working database are back.
        QCOMPARE(window().model()->rowCount(), 4);
    }

    // A damaged row shows as stored, without breaking the step.
    void damagedRowShowsAsStored()
    {
        // A number and a birthday that fit no expected format.
        addHolder(QStringLiteral("12"), QStringLiteral("坏"), QString(), QString(), QStringLiteral("1980/1/1"));
        showWindow();
        // Both are shown exactly as stored, and the region line reports the number's format error.
        QCOMPARE(label("birthdayLabel"), QStringLiteral("1980/1/1"));
        QCOMPARE(label("idNumberLabel"), QStringLiteral("12"));
        QVERIFY(window().statusText(0).contains(QStringLiteral("----身份证号码格式错")));
    }

    void photos_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("shown");
        QTest::newRow("JPEG") << encoded(photo(Qt::white), "JPEG") << true;
        QTest::newRow("bitmap") << encoded(photo(Qt::white), "BMP") << true;
        QTest::newRow("empty") << QByteArray("") << false;
        // The length is given because the literal contains a zero byte that would otherwise end
        // it.
        QTest::newRow("broken JPEG") << QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00garbage", 19) << false;
        // PNG is not among the shown formats, so a valid PNG shows no photo.
        QTest::newRow("PNG") << encoded(photo(Qt::white), "PNG") << false;
    }

    void photos()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, shown);
        // The first holder, with a valid red JPEG, is shown on row 0; row 1 then shows the case
        // under test.
        addHolder(QStringLiteral("110101199004040040"), QStringLiteral("丁"), QStringLiteral("男"), QStringLiteral("汉族"),
                  QStringLiteral("1990-04-04"), {}, encoded(photo(Qt::red), "JPEG"));
        addHolder(QStringLiteral("110101197003030031"), QStringLiteral("乙"), QStringLiteral("女"), QStringLiteral("汉族"),
                  QStringLiteral("1970-03-03"), {}, bytes);
        showWindow();
        QVERIFY(window().findChild<DetailPanel *>()->photoShown());
        window().setCurrentRow(1);
        QCOMPARE(window().findChild<DetailPanel *>()->photoShown(), shown);
    }

    // A holder without any photo shows none, not the one shown before.
    void holderWithoutPhotoShowsNone()
    {
        addHolder(QStringLiteral("1"), QStringLiteral("甲"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1990-04-04"),
                  {}, encoded(photo(Qt::red), "JPEG"));
        addHolder(QStringLiteral("2"), QStringLiteral("乙"), QStringLiteral("男"), QStringLiteral("汉族"), QStringLiteral("1990-04-04"));
        showWindow();
        // The first holder's photo is shown, so row 1 must clear it and not keep it.
        QVERIFY(window().findChild<DetailPanel *>()->photoShown());
        window().setCurrentRow(1);
        QVERIFY(!window().findChild<DetailPanel *>()->photoShown());
    }

    // A bitmap's colour at (2, 2) becomes transparent, so the card shows through.
    void bitmapCornerColourIsTransparent()
    {
        const QColor ground(10, 200, 30);
        const QImage shown = DetailPanel::photoImage(encoded(photo(ground), "BMP"));
        QVERIFY(!shown.isNull());
        // Pixel (2, 2) gives the colour made transparent; the corners have that same background,
        // so they turn transparent too while the blue inside keeps its colour.
        QCOMPARE(qAlpha(shown.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(shown.pixel(2, 2)), 0);
        QCOMPARE(qAlpha(shown.pixel(39, 49)), 0);
        QCOMPARE(shown.pixelColor(15, 15), QColor(Qt::blue));
        // A JPEG keeps every pixel.
        const QImage jpeg = DetailPanel::photoImage(encoded(photo(ground), "JPEG"));
        // A JPEG keeps full alpha even on its background.
        QCOMPARE(qAlpha(jpeg.pixel(0, 0)), 255);
    }

    // The direction alternates with every click, whichever column; only one title carries a mark.
    void sortAlternatesAcrossColumns()
    {
        addFour();
        showWindow();
        // Clicks in order: name ascending, name descending, birthday ascending, number descending,
        // nationality ascending, control column descending.
        window().sortByColumn(HolderListModel::NameColumn);
        QCOMPARE(title(0), QStringLiteral("姓名△"));
        QCOMPARE(firstName(), QStringLiteral("丁")); // 丁 U+4E01 < 丙 U+4E19 < 乙 U+4E59 < 甲 U+7532
        window().sortByColumn(HolderListModel::NameColumn);
        QCOMPARE(title(0), QStringLiteral("姓名▽"));
        QCOMPARE(firstName(), QStringLiteral("甲"));
        window().sortByColumn(HolderListModel::BirthDayColumn);
        QCOMPARE(title(0), QStringLiteral("姓名"));
        QCOMPARE(title(4), QStringLiteral("出生△"));
        QCOMPARE(window().model()->holder(0).birthDay, QStringLiteral("1970-03-03"));
        // Another column after an ascending sort: descending.
        window().sortByColumn(HolderListModel::IdNumberColumn);
        QCOMPARE(title(4), QStringLiteral("出生"));
        QCOMPARE(title(2), QStringLiteral("公民身份号码▽"));
        // Descending by number puts 丁's number, the largest of the four, first.
        QCOMPARE(window().model()->holder(0).idNumber, QStringLiteral("110101199004040040"));
        // The header's click does the same.
        QTest::mouseClick(grid("holderGrid")->horizontalHeader()->viewport(), Qt::LeftButton, {},
                          QPoint(grid("holderGrid")->horizontalHeader()->sectionViewportPosition(3) + 5, 5));
        QCOMPARE(title(3), QStringLiteral("民族△"));
        // The column the list cannot sort by: stored order, the mark still moves.
        window().sortByColumn(HolderListModel::ControlNumColumn);
        QCOMPARE(title(10), QStringLiteral("控制数据▽"));
        // This column cannot be sorted by, so orderColumn reports -1 and the stored order stays,
        // with 丙 first.
        QCOMPARE(window().model()->orderColumn(), -1);
        QCOMPARE(firstName(), QStringLiteral("丙"));
    }

    void showAllAfterSearchAndSort()
    {
        addFour();
        showWindow();
        RecordFilter f;
        // Two of the four holders, 甲 and 乙, are women.
        f.sex = QStringLiteral("女");
        window().applyFilter(f);
        QCOMPARE(window().model()->rowCount(), 2);
        window().sortByColumn(HolderListModel::NameColumn);
        // The sort keeps the narrowing.
        QCOMPARE(window().model()->rowCount(), 2);
        // Ascending by name puts 乙 before 甲 among the two left.
        QCOMPARE(firstName(), QStringLiteral("乙"));
        window().button(RecordsWindow::Button::ShowAll)->click();
        QCOMPARE(window().model()->rowCount(), 4);
        // Showing all drops the narrowing and the sort mark and returns to the stored order.
        QCOMPARE(firstName(), QStringLiteral("丙"));
        QCOMPARE(title(0), QStringLiteral("姓名"));
        QVERIFY(window().filter().isEmpty());
        // The sort column stays: the next click on any column sorts ascending.
        window().sortByColumn(HolderListModel::SexColumn);
        QCOMPARE(title(1), QStringLiteral("性别△"));
    }

    // Showing again removes the narrowing and keeps the order.
    void showingAgainKeepsTheOrder()
    {
        addFour();
        showWindow();
        window().sortByColumn(HolderListModel::NameColumn);
        RecordFilter f;
        f.sex = QStringLiteral("女");
        window().applyFilter(f);
        // Closing and showing again drops the narrowing but keeps the name sort, so 丁 leads all
        // four.
        window().close();
        window().show();
        QCOMPARE(window().model()->rowCount(), 4);
        QCOMPARE(firstName(), QStringLiteral("丁"));
        QCOMPARE(title(0), QStringLiteral("姓名△"));
    }

    void wheel_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("delta");
        // Expected rows after the wheel; -1 means no current time row.
        QTest::addColumn<int>("holderRow");
        QTest::addColumn<int>("timeRow");
        // Starting on row 1: one notch towards the user moves to row 2 (乙), which has no times.
        QTest::newRow("holders, towards the user") << "holderGrid" << -120 << 2 << -1; // 乙 has no times
        QTest::newRow("holders, away") << "holderGrid" << 120 << 0 << 0;
        // Three notches from row 1 would reach row 4, but the list ends at row 3, so the move
        // stops there.
        QTest::newRow("holders, three steps") << "holderGrid" << -360 << 3 << 0;
        // Over the time grid the wheel moves the time row from 0 to 1 and leaves the holder alone.
        QTest::newRow("times, towards the user") << "timeGrid" << -120 << 1 << 1;
        // Over the detail panel the wheel moves nothing.
        QTest::newRow("elsewhere") << "detailPanel" << -120 << 1 << 0;
    }

    void wheel()
    {
        QFETCH(QString, target);
        QFETCH(int, delta);
        QFETCH(int, holderRow);
        QFETCH(int, timeRow);
        addFour();
        showWindow();
        window().setCurrentRow(1); // 甲, two times
        // Time row 0 is made current so the expected time rows can be compared.
        grid("timeGrid")->setCurrentIndex(window().timesModel()->index(0, 0));
        QWidget *w = window().findChild<QWidget *>(target);
        // Table views receive wheel events on their viewport, so the event is sent there.
        if (auto *view = qobject_cast<QTableView *>(w))
            w = view->viewport();
        const QPointF at(5, 5);
        QWheelEvent event(at, w->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &event);
        QCOMPARE(window().currentRow(), holderRow);
        QCOMPARE(grid("timeGrid")->currentIndex().row(), timeRow);
    }

    // Colours follow record numbers: a row keeps its colour wherever it is scrolled to.
    void rowColoursFollowRecordNumbers()
    {
        // One transaction, so the 200 inserts are committed together.
        db().transaction();
        for (int i = 0; i < 200; ++i)
            addHolder(QString::number(1000 + i), QStringLiteral("某%1").arg(i), QStringLiteral("男"), QStringLiteral("汉族"),
                      QStringLiteral("1990-01-01"));
        db().commit();
        showWindow();
        QTableView *view = grid("holderGrid");
        // No current cell or selection, so no highlight covers the sampled colour.
        view->setCurrentIndex({});
        view->clearSelection();
        auto colourAt = [view](int row) {
            const QRect cell = view->visualRect(view->model()->index(row, 1));
            // Sampled 2 pixels inside the right edge of column 1, at mid-height.
            return view->viewport()->grab().toImage().pixelColor(cell.right() - 2, cell.center().y());
        };
        // The first colour comes from the view's palette, the second is fixed.
        const QColor odd = view->palette().toolTipBase().color();
        const QColor even(192, 220, 192);
        view->scrollToTop();
        QCOMPARE(colourAt(0), odd);
        QCOMPARE(colourAt(1), even);
        // With row 101 at the top it sits where row 0 was; if colours followed screen position it
        // would take the first row's colour, but it keeps the colour of its record.
        view->scrollTo(view->model()->index(101, 0), QAbstractItemView::PositionAtTop);
        QCOMPARE(colourAt(101), even);
        QCOMPARE(colourAt(102), odd);
    }

    // A read stored while the window shows: the list is read again and moves to its holder.
    void storedReadAppears()
    {
        addFour();
        showWindow();
        window().sortByColumn(HolderListModel::NameColumn);
        CardStore store(db());
        // Every stored record triggers showStoredHolder on the window.
        connect(&store, &CardStore::recordsChanged, m_window.get(), &RecordsWindow::showStoredHolder);
        StoreInput in;
        in.idNumber = QStringLiteral("110101200001010016");
        in.name = QStringLiteral("丘");
        in.sex = QStringLiteral("男");
        in.folk = QStringLiteral("汉族");
        in.birthDay = QStringLiteral("2000-01-01");
        QVERIFY(store.store(in).holderStored);
        // The list is read again: five holders, the new one current.
        QCOMPARE(window().model()->rowCount(), 5);
        QCOMPARE(window().currentIdNumber(), in.idNumber);
        QCOMPARE(label("nameLabel"), QStringLiteral("丘"));
        QCOMPARE(window().statusText(1), QStringLiteral("身份证数：5"));
        // The new read adds one time to the four earlier ones.
        QCOMPARE(window().statusText(3), QStringLiteral("验证总次数：5"));
        // Hidden, nothing moves.
        window().hide();
        in.idNumber = QStringLiteral("110101200101010012");
        QVERIFY(store.store(in).holderStored);
        // While hidden, the list is not read again and keeps its five rows.
        QCOMPARE(window().model()->rowCount(), 5);
    }

    // The holder shown is read again: its new time is listed and counted at once, also when
    // the list read afresh has it on the same row.
    void readAgainShowsItsNewTime()
    {
        addFour();
        showWindow();
        // Ascending by number puts 乙, with no times, on the current row.
        window().sortByColumn(HolderListModel::IdNumberColumn);
        const QString id = QStringLiteral("110101197003030031");
        QCOMPARE(window().currentIdNumber(), id);
        QCOMPARE(window().statusText(2), QStringLiteral("当前验证次数：0"));
        CardStore store(db());
        connect(&store, &CardStore::recordsChanged, m_window.get(), &RecordsWindow::showStoredHolder);
        StoreInput in;
        in.idNumber = id;
        in.name = QStringLiteral("乙");
        in.sex = QStringLiteral("女");
        in.folk = QStringLiteral("汉族");
        in.birthDay = QStringLiteral("1970-03-03");
        for (const QString &time : {QStringLiteral("2025-06-01 10:00:00"), QStringLiteral("2025-06-02 11:00:00")}) {
            in.readTime = QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            QVERIFY(store.store(in).timeStored);
            QCOMPARE(window().currentIdNumber(), id);
            QVERIFY(!window().timesModel()->times().isEmpty());
            // After each store the newest time is first in the times list.
            QCOMPARE(window().timesModel()->times().first().time, time);
        }
        QCOMPARE(window().statusText(2), QStringLiteral("当前验证次数：2"));
        // Two new times for 乙, and 4 + 2 = 6 in all.
        QCOMPARE(window().statusText(3), QStringLiteral("验证总次数：6"));
    }

    void photoExportKeepsTheCard()
    {
        addFour();
        showWindow();
        // While busy, changing rows leaves the card showing its holder, so row 2's 乙 is never
        // shown and 丙 stays.
        window().setPhotoExportBusy(true);
        window().setCurrentRow(2);
        QCOMPARE(label("nameLabel"), QStringLiteral("丙"));
        window().setPhotoExportBusy(false);
        // Once no longer busy, changing rows updates the card again.
        window().setCurrentRow(3);
        QCOMPARE(label("nameLabel"), QStringLiteral("丁"));
    }

    void previewHooks()
    {
        showWindow();
        // previewAction reads the value of the dynamic property set here.
        window().setProperty("PreviewAction", 3);
        QCOMPARE(window().previewAction(), 3);
        auto *preview = new QLabel(QStringLiteral("preview"));
        window().setPreview(preview);
        // setPreview moves the widget into the preview area.
        QCOMPARE(preview->parentWidget(), window().findChild<QWidget *>(QStringLiteral("previewArea")));
        QVERIFY(window().previewToolBar());
        QSignalSpy cleared(m_window.get(), &RecordsWindow::reportCleared);
        window().close();
        // Closing the window emits reportCleared once.
        QCOMPARE(cleared.count(), 1);
    }

    // --- the search dialog ---

    void dialogStartsAfreshOnShow()
    {
        m_search->setToday([] { return QDate(2025, 3, 4); });
        auto *sex = m_search->findChild<QComboBox *>(QStringLiteral("sexChoice"));
        auto *folk = m_search->findChild<QComboBox *>(QStringLiteral("folkChoice"));
        auto *name = m_search->findChild<QLineEdit *>(QStringLiteral("nameField"));
        auto *nameCheck = m_search->findChild<QCheckBox *>(QStringLiteral("nameCheck"));
        // The nationality list has 60 items, with fixed first, 58th and last entries.
        QCOMPARE(folk->count(), 60);
        QCOMPARE(folk->itemText(0), QStringLiteral("汉族"));
        QCOMPARE(folk->itemText(57), QString(QChar(0xE26F)) + QStringLiteral("家人"));
        QCOMPARE(folk->itemText(59), QStringLiteral("外国血统"));
        QCOMPARE(sex->currentText(), QStringLiteral("男"));
        sex->setCurrentIndex(1);
        folk->setCurrentIndex(2);
        name->setText(QStringLiteral("x"));
        nameCheck->setChecked(true);
        // Showing clears the name field and the ticks but keeps the sex and nationality chosen
        // before.
        m_search->show();
        QVERIFY(name->text().isEmpty());
        QVERIFY(!nameCheck->isChecked());
        QCOMPARE(sex->currentText(), QStringLiteral("女"));
        QCOMPARE(folk->currentText(), QStringLiteral("回族"));
        // The from date is today by the injected clock, and the to time is the last second of the
        // day.
        QCOMPARE(m_search->findChild<QDateEdit *>(QStringLiteral("fromDate"))->date(), QDate(2025, 3, 4));
        QCOMPARE(m_search->findChild<QTimeEdit *>(QStringLiteral("toTime"))->time(), QTime(23, 59, 59));
        // With nothing ticked the dialog's filter is empty.
        QVERIFY(m_search->filter().isEmpty());
        m_search->hide();
    }

    // Ticking only the verification time with today's defaults lists the holders verified
    // today, each with only today's times.
    void searchTodaysVerifications()
    {
        addFour();
        showWindow();
        m_search->setToday([] { return QDate(2025, 3, 4); });
        // Ticking only the time uses the default range of the injected day; 丙 and one read of 甲
        // fall on it.
        QTimer::singleShot(0, this, [this] {
            m_search->findChild<QCheckBox *>(QStringLiteral("timeCheck"))->setChecked(true);
            m_search->findChild<QAbstractButton *>(QStringLiteral("confirmButton"))->click();
        });
        window().button(RecordsWindow::Button::Search)->click();
        QCOMPARE(window().model()->rowCount(), 2);
        QCOMPARE(window().currentIdNumber(), QStringLiteral("11010119800101001X"));
        window().setCurrentRow(1);
        QCOMPARE(window().currentIdNumber(), QStringLiteral("110101198202020022"));
        // 甲's other read lies outside the range, so one time is listed.
        QCOMPARE(window().statusText(2), QStringLiteral("当前验证次数：1"));
        // A cancelled search changes nothing.
        QTimer::singleShot(0, this, [this] {
            // A cancelled search leaves the two-row result.
            m_search->findChild<QAbstractButton *>(QStringLiteral("cancelButton"))->click();
        });
        window().button(RecordsWindow::Button::Search)->click();
        QCOMPARE(window().model()->rowCount(), 2);
        // Nothing ticked: the whole list.
        QTimer::singleShot(0, this, [this] {
            m_search->findChild<QAbstractButton *>(QStringLiteral("confirmButton"))->click();
        });
        window().button(RecordsWindow::Button::Search)->click();
        QCOMPARE(window().model()->rowCount(), 4);
    }

    void searchSexAndNationality()
    {
        addFour();
        showWindow();
        QTimer::singleShot(0, this, [this] {
            m_search->findChild<QCheckBox *>(QStringLiteral("sexCheck"))->setChecked(true);
            // Index 1 of the sex list, combined with the nationality: only 甲 has both.
            m_search->findChild<QComboBox *>(QStringLiteral("sexChoice"))->setCurrentIndex(1);
            m_search->findChild<QCheckBox *>(QStringLiteral("folkCheck"))->setChecked(true);
            m_search->findChild<QComboBox *>(QStringLiteral("folkChoice"))->setCurrentText(QStringLiteral("回族"));
            m_search->findChild<QAbstractButton *>(QStringLiteral("confirmButton"))->click();
        });
        window().button(RecordsWindow::Button::Search)->click();
        QCOMPARE(window().model()->rowCount(), 1);
        QCOMPARE(window().currentIdNumber(), QStringLiteral("110101198202020022"));
    }

    void searchNameWithApostrophe()
    {
        addFour();
        addHolder(QStringLiteral("5"), QStringLiteral("D'Arcy"), QStringLiteral("男"), QStringLiteral("外国血统"), QStringLiteral("1990-01-01"));
        showWindow();
        QTimer::singleShot(0, this, [this] {
            m_search->findChild<QCheckBox *>(QStringLiteral("nameCheck"))->setChecked(true);
            // The quote inside the name must not break the query: exactly one holder is found.
            m_search->findChild<QLineEdit *>(QStringLiteral("nameField"))->setText(QStringLiteral("D'Arcy"));
            m_search->findChild<QAbstractButton *>(QStringLiteral("confirmButton"))->click();
        });
        window().button(RecordsWindow::Button::Search)->click();
        QCOMPARE(window().model()->rowCount(), 1);
        QCOMPARE(window().currentIdNumber(), QStringLiteral("5"));
    }

    // Viewing another database (a backup) and coming back.
    void attachAnotherDatabase()
    {
        addFour();
        showWindow();
        QTemporaryDir other;
        CardDatabase backup(QDir(other.path()), QStringLiteral("backup"));
        QVERIFY(backup.open());
        // The backup's own database gets one holder, so its count differs from the working
        // database's four.
        QSqlQuery(backup.database()).exec(QStringLiteral("INSERT INTO citizen (IDCardNum, Name) VALUES ('9', '备')"));
        window().attachDatabase(backup.database());
        QVERIFY(!window().viewingMainDatabase());
        QCOMPARE(window().model()->rowCount(), 1);
        QCOMPARE(label("nameLabel"), QStringLiteral("备"));
        // Coming back reads the working database's four holders again.
        window().attachMainDatabase();
        QVERIFY(window().viewingMainDatabase());
        QCOMPARE(window().model()->rowCount(), 4);
    }
};

QTEST_MAIN(RecordsWindowTest)
#include "tst_recordswindow.moc"
