#include "FakeDesktop.h"
#include "FillTarget.h"

#include <QTest>

namespace {

const QString Program = QStringLiteral("客户登记");

// Another program's window at (100, 50) with 13 edits, one under the other.
struct Target {
    FakeDesktop desktop;
    WindowHandle window;
    QList<WindowHandle> boxes; // marker order

    Target()
    {
        window = desktop.addTopLevel(Program, QRect(100, 50, 400, 500));
        for (int i = 0; i < 13; ++i)
            boxes.append(desktop.addChild(window, QStringLiteral("Edit"), QRect(200, 80 + 30 * i, 150, 20)));
    }

    // The target that a capture of box `index` (0-based) records.
    static FillComponentInfo targetFor(int index)
    {
        return {Program, QStringLiteral("Edit"), QStringLiteral("OK"), true, 100, 30 + 30 * index};
    }

    FillComponent profileForAll() const
    {
        FillComponent profile;
        for (int m = 1; m <= 13; ++m)
            profile.target(m) = targetFor(m - 1);
        return profile;
    }
};

FillTexts sampleTexts()
{
    FillTexts texts;
    for (int i = 0; i < 13; ++i)
        texts[i] = QStringLiteral("值%1").arg(i + 1);
    return texts;
}

} // namespace

class TestFillTarget : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fillTarget_data();
    void fillTarget();
    void firstWindowWithCaptionWins();
    void sendsLongTextWhole();
    void fillAllInMarkerOrder();
    void laterTargetOnSameBoxWins();
    void missingWindowSkipped();
    void textsTakeBirthFromCard();
    void nameFallsBackToEnglishName_data();
    void nameFallsBackToEnglishName();
    void englishNameTarget_data();
    void englishNameTarget();
    void fillButtonIgnoresAutoFill();
    void fillAfterRead_data();
    void fillAfterRead();
    void fillNewAddress_data();
    void fillNewAddress();
    void unreachableDesktopIsReported();
};

void TestFillTarget::fillTarget_data()
{
    QTest::addColumn<FillComponentInfo>("target");
    QTest::addColumn<QPoint>("moveBy");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("box"); // -1: none receives the text

    const FillComponentInfo third = Target::targetFor(2);
    FillComponentInfo notSet = third;
    notSet.CanFill = false;
    FillComponentInfo otherCaption = third;
    otherCaption.ProgramName = QStringLiteral("客户");
    FillComponentInfo nothingThere = third;
    nothingThere.X = -500;

    QTest::newRow("set") << third << QPoint() << true << 2;
    QTest::newRow("window moved") << third << QPoint(250, -30) << true << 2;
    QTest::newRow("not set") << notSet << QPoint() << false << -1;
    QTest::newRow("caption not found") << otherCaption << QPoint() << false << -1;
    QTest::newRow("never captured") << FillComponentInfo{QStringLiteral("sErr"), QStringLiteral("sErr"), QStringLiteral("sErr"), false, 0, 0}
                                    << QPoint() << false << -1;
    // The window is found; nothing lies at the fill point.
    QTest::newRow("no window at the fill point") << nothingThere << QPoint() << true << -1;
}

void TestFillTarget::fillTarget()
{
    QFETCH(FillComponentInfo, target);
    QFETCH(QPoint, moveBy);
    QFETCH(bool, sent);
    QFETCH(int, box);

    Target t;
    t.desktop.moveWindow(t.window, moveBy);
    QCOMPARE(FillTarget(t.desktop, target, QStringLiteral("张三")), sent);
    if (box < 0) {
        QVERIFY(t.desktop.setTextCalls().isEmpty());
    } else {
        QCOMPARE(t.desktop.setTextCalls().size(), 1);
        QCOMPARE(t.desktop.setTextCalls().first().window, t.boxes[box]);
        QCOMPARE(t.desktop.text(t.boxes[box]), QStringLiteral("张三"));
    }
}

void TestFillTarget::firstWindowWithCaptionWins()
{
    Target t;
    // A second window with the same caption on top: the platform's first match.
    const WindowHandle second = t.desktop.addTopLevel(Program, QRect(600, 50, 400, 500));
    const WindowHandle secondBox = t.desktop.addChild(second, QStringLiteral("Edit"), QRect(700, 80, 150, 20));
    QVERIFY(FillTarget(t.desktop, Target::targetFor(0), QStringLiteral("李四")));
    QCOMPARE(t.desktop.text(secondBox), QStringLiteral("李四"));
    QCOMPARE(t.desktop.text(t.boxes[0]), QString());

    // Another window covering the fill point receives the text.
    t.desktop.raise(t.window);
    const WindowHandle cover = t.desktop.addTopLevel(QStringLiteral("遮挡"), QRect(150, 60, 300, 300));
    QVERIFY(FillTarget(t.desktop, Target::targetFor(1), QStringLiteral("王五")));
    QCOMPARE(t.desktop.text(cover), QStringLiteral("王五"));
}

void TestFillTarget::sendsLongTextWhole()
{
    Target t;
    const QString text = QString(100, QChar(0x5730)); // 200 bytes in code page 936
    QVERIFY(FillTarget(t.desktop, Target::targetFor(4), text));
    QCOMPARE(t.desktop.text(t.boxes[4]), text);
}

void TestFillTarget::fillAllInMarkerOrder()
{
    Target t;
    // Boxes captured in reverse: marker 1 goes to the last box.
    FillComponent profile;
    for (int m = 1; m <= 13; ++m)
        profile.target(m) = Target::targetFor(13 - m);
    const FillTexts texts = sampleTexts();

    QCOMPARE(FillAll(t.desktop, profile, texts), 13);

    const auto calls = t.desktop.setTextCalls();
    QCOMPARE(calls.size(), 13);
    for (int m = 1; m <= 13; ++m) {
        QCOMPARE(calls[m - 1].window, t.boxes[13 - m]);
        QCOMPARE(calls[m - 1].text, texts[m - 1]);
    }
}

void TestFillTarget::laterTargetOnSameBoxWins()
{
    Target t;
    FillComponent profile;
    profile.Name = Target::targetFor(0);
    profile.ID = Target::targetFor(0);   // marker 6
    profile.Sex = Target::targetFor(0);  // marker 2
    QCOMPARE(FillAll(t.desktop, profile, sampleTexts()), 3);
    QCOMPARE(t.desktop.text(t.boxes[0]), QStringLiteral("值6"));
}

void TestFillTarget::missingWindowSkipped()
{
    Target t;
    FillComponent profile = t.profileForAll();
    const WindowHandle other = t.desktop.addTopLevel(QStringLiteral("另一个"), QRect(600, 600, 300, 100));
    const WindowHandle otherBox = t.desktop.addChild(other, QStringLiteral("Edit"), QRect(610, 630, 100, 20));
    profile.Folk = {QStringLiteral("另一个"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 10, 30};
    profile.Addr.ProgramName = QStringLiteral("已关闭的程序");

    QCOMPARE(FillAll(t.desktop, profile, sampleTexts()), 12);
    QCOMPARE(t.desktop.text(otherBox), QStringLiteral("值3"));
    QCOMPARE(t.desktop.text(t.boxes[4]), QString());
    QCOMPARE(t.desktop.text(t.boxes[5]), QStringLiteral("值6"));

    t.desktop.removeWindow(other); // the other program was closed
    t.desktop.clearCalls();
    QCOMPARE(FillAll(t.desktop, profile, sampleTexts()), 11);
    QCOMPARE(t.desktop.setTextCalls().size(), 11);
}

void TestFillTarget::textsTakeBirthFromCard()
{
    ShownCard shown{"张三", "男", "汉族", "1990年01月02日", "某省某市某路1号", "110101199001020011",
                      "某市公安局", "2010-01-01", "2030-01-01", "新地址", "0A0B0C0D", "SN", "DN"};
    CardInfo card;
    card[CardInfo::Birth] = QStringLiteral("1990-01-02");
    const FillTexts texts = FillTextsOf(shown, card);
    const FillTexts expected{"张三", "男", "汉族", "1990-01-02", "某省某市某路1号", "110101199001020011",
                             "某市公安局", "2010-01-01", "2030-01-01", "新地址", "0A0B0C0D", "SN", "DN"};
    QCOMPARE(texts, expected);
}

void TestFillTarget::nameFallsBackToEnglishName_data()
{
    QTest::addColumn<QString>("chinese");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("filled");
    QTest::newRow("resident card") << "张三" << "" << "张三";
    QTest::newRow("foreigner with a Chinese name") << "欧丽薇" << "EXAMPLE, OLIVIA" << "欧丽薇";
    QTest::newRow("foreigner without one") << "" << "EXAMPLE, OLIVIA" << "EXAMPLE, OLIVIA";
}

void TestFillTarget::nameFallsBackToEnglishName()
{
    QFETCH(QString, chinese);
    QFETCH(QString, english);
    QFETCH(QString, filled);
    ShownCard shown;
    shown.name = chinese;
    shown.englishName = english;
    QCOMPARE(FillTextsOf(shown, CardInfo())[0], filled);
}

// The English name's target (marker 14) is filled after the thirteen, by both fills.
void TestFillTarget::englishNameTarget_data()
{
    QTest::addColumn<bool>("button");
    QTest::newRow("fill button") << true;
    QTest::newRow("after a read") << false;
}

void TestFillTarget::englishNameTarget()
{
    QFETCH(bool, button);
    Target t;
    const WindowHandle englishBox = t.desktop.addChild(t.window, QStringLiteral("Edit"), QRect(200, 480, 150, 20));
    FillComponent profile;
    profile.AutoFill = true;
    profile.EnglishName = {Program, QStringLiteral("Edit"), QStringLiteral("OK"), true, 100, 430};
    TargetFiller filler(t.desktop);
    const QString english = QStringLiteral("EXAMPLE, OLIVIA");
    if (button)
        QVERIFY(!filler.fillAll(profile, sampleTexts(), english));
    else
        QVERIFY(!filler.fillAfterRead(profile, false, sampleTexts(), english));
    QCOMPARE(t.desktop.setTextCalls().size(), 1);
    QCOMPARE(t.desktop.text(englishBox), english);
}

void TestFillTarget::fillButtonIgnoresAutoFill()
{
    Target t;
    FillComponent profile = t.profileForAll();
    profile.AutoFill = false;
    TargetFiller filler(t.desktop);

    QVERIFY(!filler.fillAll(profile, FillTexts{}));
    QCOMPARE(t.desktop.setTextCalls().size(), 13); // empty texts before any card

    // Never captured: nothing is sent.
    t.desktop.clearCalls();
    QVERIFY(!filler.fillAll(FillComponent{}, sampleTexts()));
    QVERIFY(t.desktop.setTextCalls().isEmpty());
}

void TestFillTarget::fillAfterRead_data()
{
    QTest::addColumn<bool>("autoFill");
    QTest::addColumn<bool>("cardDataError");
    QTest::addColumn<int>("sent");
    QTest::newRow("auto fill on") << true << false << 13;
    QTest::newRow("auto fill off") << false << false << 0;
    QTest::newRow("card data error") << true << true << 0;
}

void TestFillTarget::fillAfterRead()
{
    QFETCH(bool, autoFill);
    QFETCH(bool, cardDataError);
    QFETCH(int, sent);

    Target t;
    FillComponent profile = t.profileForAll();
    profile.AutoFill = autoFill;
    TargetFiller filler(t.desktop);
    const FillTexts texts = sampleTexts();

    QVERIFY(!filler.fillAfterRead(profile, cardDataError, texts));
    QCOMPARE(t.desktop.setTextCalls().size(), sent);
    if (sent)
        QCOMPARE(t.desktop.text(t.boxes[12]), texts[12]);
}

void TestFillTarget::fillNewAddress_data()
{
    QTest::addColumn<bool>("autoFill");
    QTest::addColumn<bool>("sent");
    QTest::newRow("auto fill on") << true << true;
    QTest::newRow("auto fill off") << false << false;
}

void TestFillTarget::fillNewAddress()
{
    QFETCH(bool, autoFill);
    QFETCH(bool, sent);

    Target t;
    FillComponent profile = t.profileForAll();
    profile.AutoFill = autoFill;
    TargetFiller filler(t.desktop);

    // First the 13 fields with an empty newest address, then the address alone.
    FillTexts texts = sampleTexts();
    texts[9].clear();
    filler.fillAfterRead(profile, false, texts);
    t.desktop.clearCalls();
    QVERIFY(!filler.fillNewAddress(profile, QStringLiteral("某省某市新路2号")));

    if (sent) {
        QCOMPARE(t.desktop.setTextCalls().size(), 1);
        QCOMPARE(t.desktop.setTextCalls().first().window, t.boxes[9]);
        QCOMPARE(t.desktop.text(t.boxes[9]), QStringLiteral("某省某市新路2号"));
        QCOMPARE(t.desktop.text(t.boxes[0]), texts[0]);
    } else {
        QVERIFY(t.desktop.setTextCalls().isEmpty());
    }
}

void TestFillTarget::unreachableDesktopIsReported()
{
    Target t;
    FillComponent profile = t.profileForAll();
    profile.AutoFill = true;
    TargetFiller filler(t.desktop);
    t.desktop.setStatus({false, QStringLiteral("no bus")});

    // The button says so each time it is pressed.
    for (int i = 0; i < 2; ++i) {
        const auto message = filler.fillAll(profile, sampleTexts());
        QVERIFY(message);
        QVERIFY(message->text.contains(QStringLiteral("AT-SPI")));
        QCOMPARE(message->caption, QStringLiteral("警告信息"));
        QCOMPARE(message->flags, 0x30);
    }
    // The automatic fills say so once.
    QVERIFY(filler.fillAfterRead(profile, false, sampleTexts()));
    QVERIFY(!filler.fillNewAddress(profile, QStringLiteral("新地址")));
    QVERIFY(!filler.fillAfterRead(profile, false, sampleTexts()));
    QVERIFY(t.desktop.setTextCalls().isEmpty());

    // Reachable again: filled; lost again: said once more.
    t.desktop.setStatus({true, QString()});
    QVERIFY(!filler.fillAfterRead(profile, false, sampleTexts()));
    QCOMPARE(t.desktop.setTextCalls().size(), 13);
    t.desktop.setStatus({false, QStringLiteral("no bus")});
    QVERIFY(filler.fillNewAddress(profile, QStringLiteral("新地址")));
    QVERIFY(!filler.fillAfterRead(profile, false, sampleTexts()));

    // Nothing to fill: no message.
    QVERIFY(!filler.fillAll(FillComponent{}, sampleTexts()));
}

QTEST_MAIN(TestFillTarget)
#include "tst_filltarget.moc"
