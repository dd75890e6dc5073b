/*
 * A single test points AT_SPI_BUS_ADDRESS at a socket path that does not exist and builds an
 * AtspiDesktop. It checks that status, lookups, capture and fill all refuse, and that the
 * operator's message carries the status error. When ZVID_ATSPI_SESSION is set, it then clears the
 * variable and expects the same desktop object to reach the real bus.
 */
#include "AtspiDesktop.h"
#include "Capture.h"
#include "FillTarget.h"

#include <QTest>

// Without an accessibility bus: the desktop says so, finds nothing, and capture
// and fill give the operator a message. Run inside atspi-session.sh, the bus then
// appears and the same desktop uses it.
class TestAtspiNoBus : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void missingBusThenBus()
    {
        // Set before the desktop is built, so that its first status call meets the missing bus.
        qputenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/zvid-no-bus");
        AtspiDesktop desktop;
        const DesktopStatus status = desktop.status();
        QVERIFY(!status.available);
        QVERIFY(!status.error.isEmpty());
        QVERIFY(!desktop.findTopLevelWindow(QStringLiteral("zvid fill target")));
        QVERIFY(!desktop.windowFromPoint(QPoint(10, 10)));

        TargetCapture capture(desktop, [](QPoint) { return OwnWindowKind::None; });
        const auto begin = capture.beginCapture();
        QVERIFY(begin);
        QVERIFY(begin->text.contains(status.error));

        FillComponent profile;
        profile.Name = {QStringLiteral("客户登记"), QStringLiteral("text"), QStringLiteral("OK"), true, 10, 10};
        const FillComponent before = profile;
        QVERIFY(!capture.releaseMarker(1, QPoint(20, 20), profile).accepted);
        // A refused marker must leave the profile exactly as it was.
        QCOMPARE(profile, before);

        TargetFiller filler(desktop);
        // fillAll must give the same message beginCapture gave.
        QCOMPARE(filler.fillAll(profile, FillTexts{}), begin);

        if (qEnvironmentVariableIsEmpty("ZVID_ATSPI_SESSION"))
            return;
        qunsetenv("AT_SPI_BUS_ADDRESS");
        // The same object is reused, so status must look for the bus again instead of keeping the
        // first failure.
        const DesktopStatus later = desktop.status();
        QVERIFY2(later.available, qPrintable(later.error));
        QVERIFY(!capture.beginCapture());
        QVERIFY(!desktop.findTopLevelWindow(QStringLiteral("no such window")));
        QVERIFY(!FillTarget(desktop, profile.Name, QStringLiteral("张三")));
    }
};

QTEST_GUILESS_MAIN(TestAtspiNoBus)
#include "tst_atspinobus.moc"
