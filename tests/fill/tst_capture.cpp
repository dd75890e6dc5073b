#include "Capture.h"
#include "OwnWindows.h"
#include "FakeDesktop.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

Q_DECLARE_METATYPE(OwnWindowKind)

namespace {

const FillComponentInfo Earlier{QStringLiteral("旧程序"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 5, 6};

// Another program: a main window with an edit and a panel holding a second edit,
// an owned dialog with an edit, and a top-level window that is itself an edit.
struct Screen {
    FakeDesktop desktop;
    WindowHandle main, edit, panel, nestedEdit, dialog, dialogEdit, lone;

    Screen()
    {
        main = desktop.addTopLevel(QStringLiteral("客户登记"), QRect(100, 50, 400, 300));
        edit = desktop.addChild(main, QStringLiteral("Edit"), QRect(150, 120, 120, 20));
        panel = desktop.addChild(main, QStringLiteral("Panel"), QRect(110, 160, 300, 120));
        nestedEdit = desktop.addChild(panel, QStringLiteral("Edit"), QRect(130, 200, 100, 20));
        dialog = desktop.addTopLevel(QStringLiteral("选择"), QRect(500, 400, 200, 150),
                                     QStringLiteral("dialog"), main);
        dialogEdit = desktop.addChild(dialog, QStringLiteral("text"), QRect(520, 440, 80, 20));
        lone = desktop.addTopLevel(QString(), QRect(800, 0, 50, 20), QStringLiteral("Edit"));
    }
};

FillComponent profileWithEarlierTargets()
{
    FillComponent profile;
    for (int m = 1; m <= FillComponent::TargetCount; ++m)
        profile.target(m) = Earlier;
    return profile;
}

OwnWindowLocator none()
{
    return [](QPoint) { return OwnWindowKind::None; };
}

} // namespace

class TestCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void acceptsAnotherProgramsBox_data();
    void acceptsAnotherProgramsBox();
    void refusesWithoutTopLevelWindow_data();
    void refusesWithoutTopLevelWindow();
    void refusesOwnWindows_data();
    void refusesOwnWindows();
    void refusesWindowCaptionedWithTitle();
    void refusalOrder_data();
    void refusalOrder();
    void markerSelectsItsTarget_data();
    void markerSelectsItsTarget();
    void englishNameMarkerSelectsItsTarget();
    void otherSenderChangesNothing_data();
    void otherSenderChangesNothing();
    void cutsLongClassName();
    void lastCaptureWins();
    void unreachableDesktop();
    void ownWindowAtFindsStationWindows();
};

void TestCapture::acceptsAnotherProgramsBox_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("className");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");

    QTest::newRow("edit in main window") << QPoint(160, 125) << "客户登记" << "Edit" << 50 << 70;
    QTest::newRow("edit inside a panel") << QPoint(131, 201) << "客户登记" << "Edit" << 30 << 150;
    QTest::newRow("the panel itself") << QPoint(300, 250) << "客户登记" << "Panel" << 10 << 110;
    // The outermost window through the dialog's owner, not the dialog.
    QTest::newRow("edit in owned dialog") << QPoint(530, 450) << "客户登记" << "text" << 420 << 390;
}

void TestCapture::acceptsAnotherProgramsBox()
{
    QFETCH(QPoint, pos);
    QFETCH(QString, program);
    QFETCH(QString, className);
    QFETCH(int, x);
    QFETCH(int, y);

    Screen screen;
    TargetCapture capture(screen.desktop, none());
    FillComponent profile = profileWithEarlierTargets();

    const CaptureResult result = capture.releaseMarker(1, pos, profile);

    QVERIFY(result.accepted);
    const FillComponentInfo expected{program, className, QStringLiteral("OK"), true, x, y};
    QCOMPARE(profile.Name, expected);
    QVERIFY(result.message);
    QCOMPARE(result.message->text, QStringLiteral("程序：%1\n类  ：%2\n状态：OK\n坐标：%3:%4")
                                       .arg(program, className).arg(x).arg(y));
    QCOMPARE(result.message->caption, QStringLiteral("警告信息"));
    QCOMPARE(result.message->flags, 0x30);
    QCOMPARE(profile.Sex, Earlier);
}

void TestCapture::refusesWithoutTopLevelWindow_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("desktop") << QPoint(5, 5);
    QTest::newRow("top-level window that is the box") << QPoint(810, 10);
    QTest::newRow("main window's frame") << QPoint(105, 55);
}

void TestCapture::refusesWithoutTopLevelWindow()
{
    QFETCH(QPoint, pos);
    Screen screen;
    TargetCapture capture(screen.desktop, none());
    FillComponent profile = profileWithEarlierTargets();

    const CaptureResult result = capture.releaseMarker(2, pos, profile);

    QVERIFY(!result.accepted);
    QVERIFY(result.message);
    QVERIFY(result.message->text.contains(QStringLiteral("输入框")));
    QCOMPARE(result.message->caption, QStringLiteral("警告信息"));
    QCOMPARE(result.message->flags, 0x30);
    QCOMPARE(profile, profileWithEarlierTargets()); // unchanged
}

void TestCapture::refusesOwnWindows_data()
{
    QTest::addColumn<OwnWindowKind>("kind");
    QTest::newRow("main window") << OwnWindowKind::MainWindow;
    QTest::newRow("control of the main window") << OwnWindowKind::MainWindowControl;
    QTest::newRow("another station window") << OwnWindowKind::OtherWindow;
}

void TestCapture::refusesOwnWindows()
{
    QFETCH(OwnWindowKind, kind);
    Screen screen;
    // Unreachable desktop: the station's own windows are refused without it.
    screen.desktop.setStatus({false, QStringLiteral("no bus")});
    TargetCapture capture(screen.desktop, [kind](QPoint) { return kind; });
    FillComponent profile = profileWithEarlierTargets();

    const CaptureResult result = capture.releaseMarker(5, QPoint(160, 125), profile);

    QVERIFY(!result.accepted);
    QVERIFY(result.message);
    QCOMPARE(result.message->text, QStringLiteral("不能够设置自己窗体！"));
    QCOMPARE(result.message->caption, QStringLiteral("警告信息"));
    const FillComponentInfo cleared{QString(), QString(), QStringLiteral("OK"), false, 0, 0};
    QCOMPARE(profile.Addr, cleared);
    QCOMPARE(profile.Folk, Earlier);
}

void TestCapture::refusesWindowCaptionedWithTitle()
{
    FakeDesktop desktop;
    const WindowHandle top = desktop.addTopLevel(stationTitle(), QRect(0, 0, 300, 200));
    desktop.addChild(top, QStringLiteral("Edit"), QRect(10, 40, 100, 20));
    TargetCapture capture(desktop, none());
    FillComponent profile = profileWithEarlierTargets();

    const CaptureResult result = capture.releaseMarker(13, QPoint(20, 45), profile);

    QVERIFY(!result.accepted);
    QCOMPARE(result.message->text, QStringLiteral("不能够设置自己窗体！"));
    QCOMPARE(profile.CardDN, (FillComponentInfo{QString(), QString(), QStringLiteral("OK"), false, 0, 0}));
}

void TestCapture::refusalOrder_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("boxIsMain");
    QTest::addColumn<bool>("topIsMain");
    QTest::addColumn<QString>("message");

    const QString own = QStringLiteral("不能够设置自己窗体！");
    const QString ownControl = QStringLiteral("不能够设置自己窗体！！！");
    QTest::newRow("title decides first") << stationTitle() << false << true << own;
    QTest::newRow("main window itself") << "其他" << true << true << own;
    QTest::newRow("inside the main window") << "其他" << false << true << ownControl;
    QTest::newRow("another program") << "其他" << false << false << QString();
    QTest::newRow("title with a space") << stationTitle() + QLatin1Char(' ') << false << false << QString();
}

void TestCapture::refusalOrder()
{
    QFETCH(QString, program);
    QFETCH(bool, boxIsMain);
    QFETCH(bool, topIsMain);
    QFETCH(QString, message);
    const auto refused = TargetCapture::refusal(program, boxIsMain, topIsMain);
    QCOMPARE(refused.value_or(QString()), message);
}

void TestCapture::markerSelectsItsTarget_data()
{
    QTest::addColumn<int>("marker");
    QTest::addColumn<int>("number");
    for (int m = 1; m <= 13; ++m)
        QTest::addRow("marker %d", m) << m << m;
}

void TestCapture::markerSelectsItsTarget()
{
    QFETCH(int, marker);
    QFETCH(int, number);
    Screen screen;
    TargetCapture capture(screen.desktop, none());
    FillComponent profile = profileWithEarlierTargets();

    QVERIFY(capture.releaseMarker(marker, QPoint(160, 125), profile).accepted);

    FillComponent expected = profileWithEarlierTargets();
    FillComponentInfo &target = expected.target(number);
    target = {QStringLiteral("客户登记"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 50, 70};
    QCOMPARE(profile, expected);
}

void TestCapture::englishNameMarkerSelectsItsTarget()
{
    Screen screen;
    TargetCapture capture(screen.desktop, none());
    FillComponent profile = profileWithEarlierTargets();
    QVERIFY(capture.releaseMarker(FillComponent::EnglishNameMarker, QPoint(160, 125), profile).accepted);
    FillComponent expected = profileWithEarlierTargets();
    expected.EnglishName = {QStringLiteral("客户登记"), QStringLiteral("Edit"), QStringLiteral("OK"), true, 50, 70};
    QCOMPARE(profile, expected);
}

void TestCapture::otherSenderChangesNothing_data()
{
    QTest::addColumn<int>("marker");
    QTest::newRow("zero") << 0;
    QTest::newRow("past the last") << 15;
    QTest::newRow("negative") << -1;
}

void TestCapture::otherSenderChangesNothing()
{
    QFETCH(int, marker);
    Screen screen;
    TargetCapture capture(screen.desktop, none());
    FillComponent profile = profileWithEarlierTargets();

    const CaptureResult result = capture.releaseMarker(marker, QPoint(160, 125), profile);

    QVERIFY(!result.accepted);
    QVERIFY(!result.message);
    QCOMPARE(profile, profileWithEarlierTargets());
}

void TestCapture::cutsLongClassName()
{
    FakeDesktop desktop;
    const WindowHandle top = desktop.addTopLevel(QStringLiteral("长类名"), QRect(0, 0, 300, 200));
    desktop.addChild(top, QString(200, QLatin1Char('c')), QRect(10, 40, 100, 20));
    TargetCapture capture(desktop, none());
    FillComponent profile;

    QVERIFY(capture.releaseMarker(6, QPoint(20, 45), profile).accepted);
    QCOMPARE(profile.ID.ClassName, QString(127, QLatin1Char('c')));
}

void TestCapture::lastCaptureWins()
{
    Screen screen;
    TargetCapture capture(screen.desktop, none());
    FillComponent profile;

    QVERIFY(capture.releaseMarker(3, QPoint(160, 125), profile).accepted);
    QVERIFY(capture.releaseMarker(3, QPoint(530, 450), profile).accepted);
    QCOMPARE(profile.Folk, (FillComponentInfo{QStringLiteral("客户登记"), QStringLiteral("text"),
                                              QStringLiteral("OK"), true, 420, 390}));
    // A refusal afterwards clears it.
    TargetCapture own(screen.desktop, [](QPoint) { return OwnWindowKind::MainWindowControl; });
    QVERIFY(!own.releaseMarker(3, QPoint(160, 125), profile).accepted);
    QVERIFY(!profile.Folk.CanFill);
}

void TestCapture::unreachableDesktop()
{
    Screen screen;
    TargetCapture capture(screen.desktop, none());
    QVERIFY(!capture.beginCapture());

    screen.desktop.setStatus({false, QStringLiteral("bus gone")});
    const auto begin = capture.beginCapture();
    QVERIFY(begin);
    QVERIFY(begin->text.contains(QStringLiteral("AT-SPI")));
    QVERIFY(begin->text.contains(QStringLiteral("bus gone")));
    QCOMPARE(begin->caption, QStringLiteral("警告信息"));

    FillComponent profile = profileWithEarlierTargets();
    const CaptureResult result = capture.releaseMarker(1, QPoint(160, 125), profile);
    QVERIFY(!result.accepted);
    QCOMPARE(result.message, begin);
    QCOMPARE(profile, profileWithEarlierTargets());
}

void TestCapture::ownWindowAtFindsStationWindows()
{
    QWidget main;
    main.setWindowTitle(stationTitle());
    main.setGeometry(100, 100, 400, 300);
    auto *edit = new QLineEdit(&main);
    edit->setGeometry(50, 50, 100, 20);
    main.show();

    QDialog owned(&main);
    owned.setGeometry(700, 100, 200, 100);
    owned.show();

    QWidget other;
    other.setGeometry(100, 600, 200, 100);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QVERIFY(QTest::qWaitForWindowExposed(&owned));
    QVERIFY(QTest::qWaitForWindowExposed(&other));

    QCOMPARE(ownWindowAt(&main, main.mapToGlobal(QPoint(300, 250))), OwnWindowKind::MainWindow);
    QCOMPARE(ownWindowAt(&main, edit->mapToGlobal(QPoint(5, 5))), OwnWindowKind::MainWindowControl);
    QCOMPARE(ownWindowAt(&main, owned.mapToGlobal(QPoint(10, 10))), OwnWindowKind::MainWindowControl);
    QCOMPARE(ownWindowAt(&main, other.mapToGlobal(QPoint(10, 10))), OwnWindowKind::OtherWindow);
    QCOMPARE(ownWindowAt(&main, QPoint(1500, 1000)), OwnWindowKind::None);
}

QTEST_MAIN(TestCapture)
#include "tst_capture.moc"
