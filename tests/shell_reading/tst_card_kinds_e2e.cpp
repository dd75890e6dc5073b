// Foreigners' permanent residence cards and residence permits end to end: the simulator's
// sample deck read by the main window with the real reader and photo libraries, shown with
// their own captions, filled into another program and stored with their own fields; a card
// of a newer layout neither shown, filled nor stored.
#include "SimHarness.h"

#include "CardDatabase.h"
#include "FakeDesktop.h"
#include "FillProfile.h"
#include "HolderListModel.h"
#include "ImageBox.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "SampleCards.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QtTest>

namespace {

// One fixed day, given both to the card generator and to the window's clock, so that the deck's
// validity dates and the station's idea of "now" always agree.
const QDate kToday(2026, 12, 16);

} // namespace

class TestCardKindsE2E : public QObject {
    Q_OBJECT

    std::unique_ptr<SimHarness> sim;
    // Destroyed in cleanup before the simulator, so the window shuts down while its reader is
    // still there.
    std::unique_ptr<MainWindow> form;
    // Not owning: the FakeDesktop is handed to the window in init, and this pointer is kept only
    // to inspect what was typed into its boxes.
    FakeDesktop *screen = nullptr;
    // Handle of the edit box that the Name target points at; its text shows what automatic fill
    // wrote.
    WindowHandle nameBox;
    // Texts of every message box raised. The handler set in init records them instead of showing
    // them.
    QStringList boxes;
    // Status texts in the order the window emitted them.
    QStringList statuses;

    // First file, in name order, whose name starts with the prefix and ends in .id2. It is empty
    // when none matches, which each test checks before placing the card.
    QString cardPath(const QString &prefix) const
    {
        const QStringList files = QDir(sim->cardsDir()).entryList({prefix + QStringLiteral("*.id2")}, QDir::Files, QDir::Name);
        return files.isEmpty() ? QString() : QDir(sim->cardsDir()).filePath(files.first());
    }

    // Stops the whole run with qFatal when no widget has that name, so a renamed control is
    // reported by name rather than crashing on null.
    template <typename T = QWidget>
    T *control(const char *name) const
    {
        T *w = form->findChild<T *>(QLatin1String(name));
        if (!w)
            qFatal("no control %s", name);
        return w;
    }
    // A multi-line field is a QPlainTextEdit and a single-line one a QLineEdit. The memo lookup
    // comes first so that one call serves both kinds.
    QString field(const char *name) const
    {
        if (auto *memo = form->findChild<QPlainTextEdit *>(QLatin1String(name)))
            return memo->toPlainText();
        return control<QLineEdit>(name)->text();
    }
    QString caption(const char *name) const { return control<QLabel>(name)->text(); }

    // Waits until the station has polled the reader `polls` more times: whatever a read set
    // going has run by then, so that what it must not have done can be checked.
    bool waitForPolls(int polls = 3)
    {
        // The baseline is taken before waiting. A negative count means the simulator could not
        // answer and fails at once; from 10 finds with polls 3, it waits until 13.
        const qint64 from = sim->count(QStringLiteral("finds"));
        return from >= 0 && QTest::qWaitFor([&] { return sim->count(QStringLiteral("finds")) >= from + polls; }, 30000);
    }

    // Counts CardTime rows through the window's own connection. It gives -1 when the query fails,
    // which never equals the counts the tests wait for.
    int timesStored()
    {
        QSqlQuery q(QStringLiteral("SELECT COUNT(*) FROM CardTime"), form->database()->database());
        return q.next() ? q.value(0).toInt() : -1;
    }

private slots:
    // The message handler answers OK at once, so no box blocks the event loop; the window itself
    // is built last, after the deck and files exist.
    void init()
    {
        boxes.clear();
        statuses.clear();
        MsgBox::setHandler([this](const QString &t, const QString &, int) {
            boxes << t;
            return int(MsgBox::IdOk);
        });
        sim = std::make_unique<SimHarness>();
        QString err = sim->start();
        QVERIFY2(err.isEmpty(), qPrintable(err));
        sim->mapReader(1001);
        // The real photo library and database go into a fresh application directory, so each test
        // reads with them and stores into its own copy.
        for (const QString &f : {QStringLiteral("libWltRS.so"), QStringLiteral("zvid.mdb")})
            QVERIFY(QFile::copy(QStringLiteral(ZVID_APP_DIR "/") + f, QDir(sim->appDir()).filePath(f)));
        // The generator reports failure through err even when it returns a count, so both are
        // checked.
        QVERIFY(makeOtherKindCards(sim->cardsDir(), &err, kToday) > 0);
        QVERIFY2(err.isEmpty(), qPrintable(err));

        form = std::make_unique<MainWindow>(sim->appDir());
        // The clock is fixed at 10:00 on kToday, so dates derived from "now" do not depend on when
        // the test runs.
        form->setClock([] { return QDateTime(kToday, QTime(10, 0)); });
        connect(form.get(), &MainWindow::statusChanged, this, [this](const QString &t) { statuses << t; });
        // The name target is set on another program's box, with automatic fill on.
        auto desktop = std::make_unique<FakeDesktop>();
        screen = desktop.get();
        // A top-level window at (0,0), 600×400, with an Edit child whose top-left corner is
        // (50,70). The Name target below gives the same title, class and point, so the fill lands
        // in this box.
        const WindowHandle top = screen->addTopLevel(QStringLiteral("客户登记"), QRect(0, 0, 600, 400));
        nameBox = screen->addChild(top, QStringLiteral("Edit"), QRect(50, 70, 200, 20));
        form->setDesktop(std::move(desktop));
        FillComponent &profile = form->fillProfile();
        // Automatic fill and automatic storing are both on, so one read exercises display, fill
        // and database together.
        profile.AutoFill = true;
        profile.AutoPushDatabase = true;
        profile.Name = {QStringLiteral("客户登记"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 50, 70};
    }

    void cleanup()
    {
        // Window first, then simulator; the handler is cleared last, so a later test never calls
        // into this object's lambda.
        form.reset();
        sim.reset();
        MsgBox::setHandler({});
    }

    // The country code is expected both at the start of the card number and in CountryCode.
    // countryName is what the screen and the Folk column show; for a code the table lacks, the
    // code itself is shown ("XKX" → "XKX").
    void foreignersCardIsShownFilledAndStored_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("chinese");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("country");
        QTest::addColumn<QString>("countryName");
        QTest::addColumn<QString>("sex");
        QTest::addColumn<QString>("validTo");
        QTest::newRow("with a Chinese name") << "002I-" << QStringLiteral("欧丽薇") << "EXAMPLE, OLIVIA GRACE" << "USA"
                                             << QStringLiteral("美国") << QStringLiteral("女") << "2034-12-16";
        QTest::newRow("without a Chinese name") << "005I-" << "" << "MUSTERMANN, LUKAS" << "DEU" << QStringLiteral("德国")
                                                << QStringLiteral("男") << "2034-11-09";
        QTest::newRow("country code the table lacks") << "011I-" << QStringLiteral("安娜") << "PLACEHOLDER, ANA" << "XKX"
                                                      << "XKX" << QStringLiteral("女") << "2034-08-27";
    }
    void foreignersCardIsShownFilledAndStored()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, chinese);
        QFETCH(QString, english);
        QFETCH(QString, country);
        QFETCH(QString, countryName);
        QFETCH(QString, sex);
        QFETCH(QString, validTo);
        const QString card = cardPath(prefix);
        QVERIFY(!card.isEmpty());
        // Taken while the resident card's title is still shown, so the foreigner's title can be
        // compared with its place and width.
        const QRect residentTitle = control<QLabel>("cardTitle")->geometry();
        QCOMPARE(caption("cardTitle"), QStringLiteral("第二代居民身份证"));
        // The card number is the part of the file name after the first dash, and its first three
        // characters are the country code, e.g. "USA…".
        const QString number = QFileInfo(card).completeBaseName().section(QLatin1Char('-'), 1);
        QCOMPARE(number.left(3), country);
        QVERIFY(sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
        // A CardTime row appears only once the store is done, so this also waits for display and
        // fill; the limit is 20 s.
        QVERIFY(QTest::qWaitFor([&] { return timesStored() == 1; }, 20000));
        QVERIFY(statuses.contains(QStringLiteral("读卡成功！请放下一张！")));
        // On failure the recorded box texts are joined with '|' into the message.
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));

        // The card face with the foreigner's card's captions.
        QCOMPARE(caption("nameCaption"), QStringLiteral("中文姓名"));
        // For this kind the name and address rows are reused: the Chinese name goes in the name
        // field and the English name in the address field.
        QCOMPARE(caption("addressCaption"), QStringLiteral("英文姓名"));
        QCOMPARE(caption("nationCaption"), QStringLiteral("国  籍"));
        QCOMPARE(caption("idNumberCaption"), QStringLiteral("证件号码"));
        QCOMPARE(field("nameField"), chinese);
        QCOMPARE(field("addressField"), english);
        QCOMPARE(field("nationField"), countryName);
        QCOMPARE(field("sexField"), sex);
        QCOMPARE(field("idNumberField"), number);
        // The issuer field shows the same fixed value for every row of this data set.
        QCOMPARE(field("issuerField"), QStringLiteral("1100"));
        QCOMPARE(field("validToField"), validTo);
        // No ID check: the region line names the kind of card.
        QCOMPARE(control<QLabel>("regionLine")->text(), QStringLiteral("外国人永久居留身份证"));
        // The big title names it too, in the resident title's place and no wider.
        QCOMPARE(caption("cardTitle"), QStringLiteral("外国人永久居留身份证"));
        // Same top-left corner as the resident title, and the right edge no further right.
        QCOMPARE(control<QLabel>("cardTitle")->pos(), residentTitle.topLeft());
        QVERIFY(control<QLabel>("cardTitle")->geometry().right() <= residentTitle.right());
        // The pass-number field belongs only to residence permits and stays hidden here.
        QVERIFY(!control<QLineEdit>("passNumberField")->isVisibleTo(form.get()));
        QVERIFY(control<ImageBox>("photoView")->hasPicture());
        // The name target gets the Chinese name, or the English one without it.
        QCOMPARE(screen->text(nameBox), chinese.isEmpty() ? english : chinese);
        // The raw copy is named by the card number.
        QVERIFY(QFileInfo::exists(QDir(sim->appDir()).filePath(QStringLiteral("Data/") + number + QStringLiteral(".id2"))));

        // Checks the stored row, joined with its photo row by card number. A LEFT JOIN keeps the
        // citizen row even without a photo, in which case column 8 is null.
        QSqlQuery q(form->database()->database());
        q.prepare(QStringLiteral("SELECT Name, Folk, sex, CardType, EnglishName, CountryCode, PassNumber, IssueCount,"
                                 " citizenPhoto.Photo FROM citizen LEFT JOIN citizenPhoto USING (IDCardNum)"
                                 " WHERE IDCardNum = ?"));
        q.addBindValue(number);
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toString(), chinese);
        QCOMPARE(q.value(1).toString(), countryName);
        QCOMPARE(q.value(2).toString(), sex);
        QCOMPARE(q.value(3).toString(), QStringLiteral("I"));
        QCOMPARE(q.value(4).toString(), english);
        QCOMPARE(q.value(5).toString(), country);
        // Pass number and issue count are residence-permit fields and stay NULL for this kind.
        QVERIFY(q.value(6).isNull());
        QVERIFY(q.value(7).isNull());
        // Bytes 6 to 9 of a JFIF JPEG hold "JFIF", so the stored photo is the converted JPEG and
        // not the raw picture data.
        QCOMPARE(q.value(8).toByteArray().mid(6, 4), QByteArray("JFIF"));

        // The records window's list holds it under its card number, with its country.
        HolderListModel list;
        // A fresh model over the same connection shows what the records window would list.
        // rowOfIdNumber gives a negative row when the number is absent.
        list.setDatabase(form->database()->database());
        const int row = list.rowOfIdNumber(number);
        QVERIFY(row >= 0);
        QCOMPARE(list.holder(row).name, chinese);
        QCOMPARE(list.holder(row).folk, countryName);
        QCOMPARE(list.data(list.index(row, HolderListModel::FolkColumn)).toString(), countryName);
    }

    // issued is the permit's issue count, shown in the nation field ("00", "01"); pass is the pass
    // number the permit carries.
    void residencePermitIsShownFilledAndStored_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("pass");
        QTest::addColumn<QString>("issued");
        QTest::newRow("Hong Kong") << "003J-" << QStringLiteral("陈嘉怡") << QStringLiteral("香港特别行政区") << "H60218347" << "00";
        QTest::newRow("Macao") << "006J-" << QStringLiteral("梁志明") << QStringLiteral("澳门特别行政区") << "M10457712" << "01";
        QTest::newRow("Taiwan") << "009J-" << QStringLiteral("林雅婷") << QStringLiteral("台湾地区") << "07391845" << "00";
    }
    void residencePermitIsShownFilledAndStored()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, name);
        QFETCH(QString, region);
        QFETCH(QString, pass);
        QFETCH(QString, issued);
        const QString card = cardPath(prefix);
        QVERIFY(!card.isEmpty());
        const QString id = QFileInfo(card).completeBaseName().section(QLatin1Char('-'), 1);
        const QRect residentTitle = control<QLabel>("cardTitle")->geometry();
        QVERIFY(sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
        QVERIFY(QTest::qWaitFor([&] { return timesStored() == 1; }, 20000));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'|')));

        QCOMPARE(caption("nameCaption"), QStringLiteral("姓  名"));
        QCOMPARE(caption("addressCaption"), QStringLiteral("住  址"));
        // On a residence permit the nation row becomes the issue count and the number caption is
        // the resident card's.
        QCOMPARE(caption("nationCaption"), QStringLiteral("签发次数"));
        QCOMPARE(caption("idNumberCaption"), QStringLiteral("公民身份号码"));
        QCOMPARE(field("nameField"), name);
        QCOMPARE(field("nationField"), issued);
        QCOMPARE(field("idNumberField"), id);
        QVERIFY(control<QLabel>("passNumberCaption")->isVisibleTo(form.get()));
        QVERIFY(control<QLineEdit>("passNumberField")->isVisibleTo(form.get()));
        QCOMPARE(field("passNumberField"), pass);
        // The number passes the resident card's check: the region alone, no message.
        QCOMPARE(control<QLabel>("regionLine")->text(), region);
        QCOMPARE(caption("cardTitle"), QStringLiteral("港澳台居民居住证"));
        QCOMPARE(control<QLabel>("cardTitle")->pos(), residentTitle.topLeft());
        QCOMPARE(screen->text(nameBox), name);

        QSqlQuery q(form->database()->database());
        q.prepare(QStringLiteral("SELECT Name, Folk, CardType, EnglishName, CountryCode, PassNumber, IssueCount"
                                 " FROM citizen WHERE IDCardNum = ?"));
        q.addBindValue(id);
        QVERIFY(q.exec() && q.next());
        QCOMPARE(q.value(0).toString(), name);
        // Folk is stored as an empty string, while EnglishName and CountryCode stay NULL.
        QCOMPARE(q.value(1).toString(), QString());
        QCOMPARE(q.value(2).toString(), QStringLiteral("J"));
        QVERIFY(q.value(3).isNull());
        QVERIFY(q.value(4).isNull());
        QCOMPARE(q.value(5).toString(), pass);
        QCOMPARE(q.value(6).toString(), issued);
        HolderListModel list;
        list.setDatabase(form->database()->database());
        const int row = list.rowOfIdNumber(id);
        QVERIFY(row >= 0);
        QCOMPARE(list.holder(row).name, name);
        // The list's address must equal whatever the address field showed, whatever its text.
        QCOMPARE(list.holder(row).address, field("addressField"));

        // The next card of another kind brings the resident card's captions back.
        QVERIFY(sim->command(QStringLiteral("remove")).startsWith(QLatin1String("ok")));
        // The card is removed first, so the next placement is a new read. The "Y" card is refused,
        // yet it still resets the captions.
        QVERIFY(sim->command(QStringLiteral("place ") + cardPath(QStringLiteral("004Y-"))).startsWith(QLatin1String("ok")));
        QVERIFY(QTest::qWaitFor([&] { return statuses.contains(QStringLiteral("不支持的证件类型：Y")); }, 20000));
        QCOMPARE(caption("nationCaption"), QStringLiteral("民  族"));
        QVERIFY(!control<QLineEdit>("passNumberField")->isVisibleTo(form.get()));
        QCOMPARE(caption("cardTitle"), QStringLiteral("第二代居民身份证"));
        // The whole geometry returns, not just the position, so the longer title's resize does not
        // persist.
        QCOMPARE(control<QLabel>("cardTitle")->geometry(), residentTitle);
    }

    void newerLayoutIsNeitherShownFilledNorStored()
    {
        const QString card = cardPath(QStringLiteral("004Y-"));
        QVERIFY(!card.isEmpty());
        QVERIFY(sim->command(QStringLiteral("place ") + card).startsWith(QLatin1String("ok")));
        // The refusal's status text names the kind letter from the card.
        QVERIFY(QTest::qWaitFor([&] { return statuses.contains(QStringLiteral("不支持的证件类型：Y")); }, 20000));
        QVERIFY(waitForPolls()); // the steps after the read would have run by now
        // The refusal is still the last status after three more polls, so no later step of the
        // read emitted another one.
        QCOMPARE(statuses.last(), QStringLiteral("不支持的证件类型：Y"));
        QVERIFY(!statuses.contains(QStringLiteral("读卡成功！请放下一张！")));
        QCOMPARE(timesStored(), 0);
        QSqlQuery q(QStringLiteral("SELECT COUNT(*) FROM citizen"), form->database()->database());
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 0);
        QCOMPARE(field("nameField"), QString());
        QCOMPARE(field("addressField"), QString());
        // No text was set into any box of the fake desktop, not even an empty one.
        QVERIFY(screen->setTextCalls().isEmpty());
        // Data/ may never have been created; either way it holds no raw copy.
        QVERIFY(!QDir(QDir(sim->appDir()).filePath(QStringLiteral("Data"))).exists()
                || QDir(QDir(sim->appDir()).filePath(QStringLiteral("Data"))).isEmpty());
        QVERIFY(boxes.isEmpty());
    }
};

QTEST_MAIN(TestCardKindsE2E)
#include "tst_card_kinds_e2e.moc"
