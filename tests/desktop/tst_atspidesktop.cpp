/*
 * Tests AtspiDesktop against a real program, zvid-fill-target, started as a child process on the X
 * display with accessibility on. The test drives it through stdin with one-line commands, and the
 * program answers with lines ended by a lone ".". initTestCase starts one target at 120,90, waits
 * until the bus lists its window and the X server shows it placed, and keeps the rectangles of its
 * window and boxes. The tests then check the desktop's lookups, text writes, captures and fills
 * against those rectangles and against the target's own "dump". Tests that start a second program
 * stop or kill it through a scope guard, and tests that run after the window is moved read its
 * geometry again.
 */
#include "AtspiDesktop.h"
#include "Capture.h"
#include "FillTarget.h"
#include "X11Stacking.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QTest>
#include <QScopeGuard>
#include <QThread>

namespace {

// The target's default window title. The overlap and hung tests append a suffix to it, while the
// same-caption test starts a second program that keeps it unchanged.
const QString Caption = QStringLiteral("zvid fill target");

// Box names of zvid-fill-target, in marker order.
const QStringList BoxNames{"name", "sex", "folk", "birth", "addr", "id", "issue",
                           "begin", "end", "newaddr", "cardiin", "cardsn", "carddn"};

// Reads "x,y,w,h" as the target prints it, so "120,90,400,300" gives QRect(120, 90, 400, 300). Any
// other field count gives a null QRect, which fails isValid() in placedGeometry.
QRect parseRect(const QString &text)
{
    const QStringList n = text.split(QLatin1Char(','));
    return n.size() == 4 ? QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()) : QRect();
}

} // namespace

// m_target is the target started once for all slots, and m_geometry holds the 14 rectangles taken
// at start: the window and the 13 boxes of BoxNames.
class TestAtspiDesktop : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void findsWindowByCaption();
    void findsBoxUnderPoint_data();
    void findsBoxUnderPoint();
    void setsText();
    void capturesAndFillsAll();
    void nothingOutsideWindows();
    void topmostOfOverlappingWindowsWins();
    void sameCaptionFillsTheTopmostWindow();
    void hungProgramDoesNotHoldLookups();

private:
    // Sends a command to the target program and returns its answer lines.
    QStringList command(const QString &line) { return command(m_target, line); }
    // The static overloads take the process as an argument, so tests can talk to a second program
    // as well as to m_target.
    static QStringList command(QProcess &target, const QString &line);
    QMap<QString, QString> keyValues(const QString &line) { return keyValues(m_target, line); }
    // For commands whose answer lines are key=value, such as "issue=某市公安局". Each key maps to
    // everything after the first '=', so a value may itself contain '='.
    static QMap<QString, QString> keyValues(QProcess &target, const QString &line);
    static QMap<QString, QRect> geometry(QProcess &target);
    static QMap<QString, QRect> placedGeometry(QProcess &target, const QRect &leaving = {});
    static bool start(QProcess &target, const QStringList &arguments);
    static void stop(QProcess &target);
    WindowHandle waitForWindow(const QString &caption);

    QProcess m_target;
    AtspiDesktop m_desktop;
    // Taken before capturesAndFillsAll moves the window. After that move it describes the old
    // place, so later tests ask the target for its geometry again.
    QMap<QString, QRect> m_geometry;
};

// Collects answer lines until the "." terminator. After 30 s without it, the method warns and
// returns what arrived, so a test fails on a partial or empty answer instead of hanging.
QStringList TestAtspiDesktop::command(QProcess &target, const QString &line)
{
    target.write((line + QLatin1Char('\n')).toUtf8());
    QStringList answer;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        while (target.canReadLine()) {
            // canReadLine guarantees a whole line, so chopped(1) removes exactly its newline.
            const QString l = QString::fromUtf8(target.readLine()).chopped(1);
            if (l == QLatin1String("."))
                return answer;
            answer << l;
        }
        // Waits at most 200 ms, so the deadline is checked again even when nothing arrives.
        target.waitForReadyRead(200);
    }
    qWarning() << "no answer to" << line;
    return answer;
}

QMap<QString, QString> TestAtspiDesktop::keyValues(QProcess &target, const QString &line)
{
    QMap<QString, QString> values;
    for (const QString &l : command(target, line))
        values.insert(l.section(QLatin1Char('='), 0, 0), l.section(QLatin1Char('='), 1));
    return values;
}

QMap<QString, QRect> TestAtspiDesktop::geometry(QProcess &target)
{
    QMap<QString, QRect> rects;
    // The key "window" holds the window rectangle and each box name holds that box's rectangle.
    const auto values = keyValues(target, QStringLiteral("geometry"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        rects.insert(it.key(), parseRect(it.value()));
    return rects;
}

// The program's window and boxes once the X server shows its window where the program
// says it is, and, after a move, no longer at `leaving`: with a window manager, after the
// manager has framed and placed it. Empty when that does not happen within 10 s.
QMap<QString, QRect> TestAtspiDesktop::placedGeometry(QProcess &target, const QRect &leaving)
{
    QDeadlineTimer deadline(10000);
    do {
        const QMap<QString, QRect> rects = geometry(target);
        const QRect window = rects.value(QStringLiteral("window"));
        // With no `leaving` given, the default null QRect never equals a valid window, so the
        // first valid answer counts.
        if (window.isValid() && window != leaving) {
            // The program's report is accepted only once the X stacking list shows a window of the
            // same process at exactly that rectangle.
            for (const X11Window &x : x11StackedWindows()) {
                if (x.pid == target.processId() && x.rect == window)
                    return rects;
            }
        }
        // Polls every 100 ms until the 10 s deadline.
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return {};
}

// Starts zvid-fill-target on the X display, on the accessibility bus.
bool TestAtspiDesktop::start(QProcess &target, const QStringList &arguments)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // xcb puts the window on the X display, where placedGeometry looks for it through
    // x11StackedWindows.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Makes Qt expose the program's widgets on the accessibility bus even when no assistive tool
    // is running.
    env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    target.setProcessEnvironment(env);
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.start(QStringLiteral(ZVID_FILL_TARGET), arguments);
    if (!target.waitForStarted(30000))
        return false;
    QDeadlineTimer deadline(30000);
    while (!target.canReadLine() && !deadline.hasExpired())
        target.waitForReadyRead(200);
    // The first line must be "ready". If no line arrives within 30 s, readLine returns empty and
    // the start counts as failed.
    return QString::fromUtf8(target.readLine()).trimmed() == QLatin1String("ready");
}

void TestAtspiDesktop::stop(QProcess &target)
{
    // A process that never started or has already ended is left alone.
    if (target.state() == QProcess::NotRunning)
        return;
    target.write("quit\n");
    // Killed only when it has not quit on request within 10 s.
    if (!target.waitForFinished(10000)) {
        target.kill();
        target.waitForFinished(10000);
    }
}

WindowHandle TestAtspiDesktop::waitForWindow(const QString &caption)
{
    // The program registers on the bus shortly after it starts.
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // Polls every 200 ms, because a window is found only once the program has registered on
        // the bus. A null handle after 30 s means the caption never appeared.
        if (const WindowHandle w = m_desktop.findTopLevelWindow(caption))
            return w;
        QThread::msleep(200);
    }
    return {};
}

void TestAtspiDesktop::initTestCase()
{
    // Skipped rather than failed outside the session script, since no bus would be there.
    if (qEnvironmentVariableIsEmpty("ZVID_ATSPI_SESSION"))
        QSKIP("needs the accessibility bus that atspi-session.sh starts");

    const DesktopStatus status = m_desktop.status();
    QVERIFY2(status.available, qPrintable(status.error));

    QVERIFY(start(m_target, {QStringLiteral("--pos"), QStringLiteral("120,90")}));
    QVERIFY(waitForWindow(Caption));
    m_geometry = placedGeometry(m_target);
    // An empty map here means the window was never seen placed, and every later test would compare
    // against nothing.
    QCOMPARE(m_geometry.size(), 14);
}

void TestAtspiDesktop::cleanupTestCase()
{
    stop(m_target);
}

void TestAtspiDesktop::findsWindowByCaption()
{
    const WindowHandle window = m_desktop.findTopLevelWindow(Caption);
    QVERIFY(window);
    QCOMPARE(m_desktop.windowText(window), Caption);
    QCOMPARE(m_desktop.windowRect(window), m_geometry.value("window"));
    // A top-level window has no parent.
    QVERIFY(!m_desktop.parent(window));
    QCOMPARE(m_desktop.findTopLevelWindow(Caption), window); // the same handle again
    // Matching takes the whole caption, so one extra character finds nothing.
    QVERIFY(!m_desktop.findTopLevelWindow(Caption + QLatin1Char('x')));
}

void TestAtspiDesktop::findsBoxUnderPoint_data()
{
    QTest::addColumn<QString>("box");
    for (const QString &name : BoxNames)
        QTest::newRow(qPrintable(name)) << name;
}

void TestAtspiDesktop::findsBoxUnderPoint()
{
    QFETCH(QString, box);
    const QRect rect = m_geometry.value(box);
    // 3 px inside the box's top-left corner, so the point lies on the box and not on its border.
    const WindowHandle found = m_desktop.windowFromPoint(rect.topLeft() + QPoint(3, 3));
    QVERIFY(found);
    // A multi-line box shows its text area, inside the frame.
    const QRect foundRect = m_desktop.windowRect(found);
    // The found widget must lie within the box and overlap its interior. The 1 px inset keeps a
    // rectangle that only touches the border from passing.
    QVERIFY2(rect.contains(foundRect) && rect.adjusted(1, 1, -1, -1).intersects(foundRect),
             qPrintable(QStringLiteral("found %1,%2 %3x%4").arg(foundRect.x()).arg(foundRect.y())
                            .arg(foundRect.width()).arg(foundRect.height())));
    // Every box but the two address boxes must report exactly the rectangle the target gave.
    if (box != QLatin1String("addr") && box != QLatin1String("newaddr"))
        QCOMPARE(foundRect, rect);
    QVERIFY(!m_desktop.className(found).isEmpty());

    // Parent links lead to the window found by caption.
    WindowHandle top = m_desktop.parent(found);
    // Checked before the walk, so the box itself is never taken for the top-level window.
    QVERIFY(top);
    for (WindowHandle up = m_desktop.parent(top); up; up = m_desktop.parent(up))
        top = up;
    QCOMPARE(top, m_desktop.findTopLevelWindow(Caption));
}

void TestAtspiDesktop::setsText()
{
    // The text is written through the desktop and read back through the target's own dump, so the
    // check is what the program holds. The empty string afterwards checks that clearing works too.
    const WindowHandle box = m_desktop.windowFromPoint(m_geometry.value("issue").center());
    QVERIFY(box);
    QVERIFY(m_desktop.setWindowText(box, QStringLiteral("某市公安局")));
    QCOMPARE(keyValues(QStringLiteral("dump")).value("issue"), QStringLiteral("某市公安局"));
    QVERIFY(m_desktop.setWindowText(box, QString()));
    QCOMPARE(keyValues(QStringLiteral("dump")).value("issue"), QString());
}

void TestAtspiDesktop::capturesAndFillsAll()
{
    // The callback reports no point as one of the station's own windows, so each marker is free to
    // land on the target.
    TargetCapture capture(m_desktop, [](QPoint) { return OwnWindowKind::None; });
    // A null result means capture may begin; a message would explain why not.
    QVERIFY(!capture.beginCapture());
    FillComponent profile;
    const QRect window = m_geometry.value("window");
    // Markers are numbered 1 to 13 and follow BoxNames, so marker m belongs to BoxNames[m - 1].
    for (int m = 1; m <= 13; ++m) {
        const QRect box = m_geometry.value(BoxNames[m - 1]);
        const CaptureResult result =
            capture.releaseMarker(m, box.center(), profile);
        QVERIFY2(result.accepted, qPrintable(result.message ? result.message->text : QString()));
        const FillComponentInfo &target = profile.target(m);
        QCOMPARE(target.ProgramName, Caption);
        // The fill point, the box's corner relative to the window, lies in the box.
        const QPoint corner = window.topLeft() + QPoint(target.X, target.Y);
        QVERIFY(box.contains(corner));
        // The stored point must be within 2 px of the box's top-left corner.
        QVERIFY(qAbs(corner.x() - box.left()) <= 2 && qAbs(corner.y() - box.top()) <= 2);
        QVERIFY(target.CanFill);
    }

    // One text per marker in BoxNames order. The tenth, for newaddr, is empty.
    FillTexts texts{QStringLiteral("张三"), QStringLiteral("男"), QStringLiteral("\uE26F家人"),
                    QStringLiteral("1990-01-02"), QStringLiteral("某省某市某区某路1号"),
                    QStringLiteral("11010119900102001X"), QStringLiteral("某市公安局某分局"),
                    QStringLiteral("2010-01-01"), QStringLiteral("长期"), QString(),
                    QStringLiteral("0A0B0C0D"), QStringLiteral("0102030405060708"),
                    QStringLiteral("000102030405060708090A0B0C0D0E0F")};
    TargetFiller filler(m_desktop);
    // Like beginCapture, a null result means every marker was filled.
    QVERIFY(!filler.fillAll(profile, texts));
    auto dump = keyValues(QStringLiteral("dump"));
    for (int i = 0; i < 13; ++i)
        QCOMPARE(dump.value(BoxNames[i]), texts[i]);

    // The window moved: the fill follows it; the newest address alone goes to its box.
    // A window manager puts the frame where the window was moved, the window inside it.
    command(QStringLiteral("move 300 200"));
    // Passing the old window rectangle makes placedGeometry wait until the window has left it.
    const QMap<QString, QRect> moved = placedGeometry(m_target, window);
    QVERIFY2(!moved.isEmpty(), "the window did not reach its new place");
    const QPoint movedTo = moved.value("window").topLeft();
    // Lets the window's corner lie up to 39 px right of and 79 px below 300,200, where the frame
    // may push it.
    QVERIFY2(QRect(300, 200, 40, 80).contains(movedTo),
             qPrintable(QStringLiteral("moved to %1,%2").arg(movedTo.x()).arg(movedTo.y())));
    // The new newaddr box must not overlap the old one, so a fill aimed at the old place could not
    // reach it.
    QVERIFY(!moved.value("newaddr").intersects(m_geometry.value("newaddr")));
    // Waits until the bus also reports the new place, before filling.
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.windowRect(m_desktop.findTopLevelWindow(Caption)),
                              moved.value("window"), 10000);
    profile.AutoFill = true;
    QVERIFY(!filler.fillNewAddress(profile, QStringLiteral("某省某市新路2号")));
    dump = keyValues(QStringLiteral("dump"));
    QCOMPARE(dump.value("newaddr"), QStringLiteral("某省某市新路2号"));
    // The name box keeps its earlier text, which shows that fillNewAddress wrote only the address.
    QCOMPARE(dump.value("name"), texts[0]);
}

void TestAtspiDesktop::nothingOutsideWindows()
{
    QVERIFY(!m_desktop.windowFromPoint(QPoint(1270, 1010)));
}

void TestAtspiDesktop::topmostOfOverlappingWindowsWins()
{
    // A second program over the first one; the X server stacks the newer on top.
    const QString secondCaption = Caption + QStringLiteral(" 2");
    QProcess second;
    const auto cleanup = qScopeGuard([&] { stop(second); });
    // Read afresh, because capturesAndFillsAll has moved the window since initTestCase.
    const QMap<QString, QRect> firstRects = geometry(m_target);
    // 80 px right of and 10 px below the first window's corner, so the second window covers part
    // of the first.
    const QPoint secondPos = firstRects.value("window").topLeft() + QPoint(80, 10);
    QVERIFY(start(second, {QStringLiteral("--caption"), secondCaption, QStringLiteral("--pos"),
                           QStringLiteral("%1,%2").arg(secondPos.x()).arg(secondPos.y())}));
    QVERIFY(waitForWindow(secondCaption));
    const QMap<QString, QRect> secondRects = placedGeometry(second);
    QVERIFY(!secondRects.isEmpty());
    const QRect secondBox = secondRects.value("name");
    const QPoint point = secondBox.center();
    const QRect firstBox = std::as_const(firstRects).value("name");
    // The point lies in the first window and, where it falls on the first name box, the two name
    // boxes differ, so the two answers can be told apart.
    QVERIFY(firstRects.value("window").contains(point));
    QVERIFY(!firstBox.contains(point) || firstBox != secondBox);

    auto boxAt = [&] { return m_desktop.windowRect(m_desktop.windowFromPoint(point)); };
    // Stacking changes take time to reach the lookups, so the check is retried for up to 10 s.
    QTRY_COMPARE_WITH_TIMEOUT(boxAt(), secondBox, 10000);

    command(QStringLiteral("raise"));
    QRect firstAt;
    // Finds the first program's box under the point, leaving the window itself out. With several
    // matches, the last in key order is kept.
    for (const QRect &r : firstRects) {
        if (r.contains(point) && r != firstRects.value("window"))
            firstAt = r;
    }
    QVERIFY(firstAt.isValid());
    QTRY_COMPARE_WITH_TIMEOUT(boxAt(), firstAt, 10000);

    // Raising the second program again must give its box back, which shows the answer follows
    // stacking both ways.
    command(second, QStringLiteral("raise"));
    QTRY_COMPARE_WITH_TIMEOUT(boxAt(), secondBox, 10000);
}

// Two programs with one caption, side by side: the fill goes to the window on top, which
// the bus alone cannot tell (it lists the programs in the order they started).
void TestAtspiDesktop::sameCaptionFillsTheTopmostWindow()
{
    // Read afresh, for the same reason as in the overlap test.
    const QMap<QString, QRect> firstRects = placedGeometry(m_target);
    QVERIFY(!firstRects.isEmpty());
    QProcess second;
    const auto cleanup = qScopeGuard([&] { stop(second); });
    // 60 px past the first window's right edge, so the two windows do not overlap, as the next
    // checks confirm.
    const QPoint secondPos = firstRects.value("window").topRight() + QPoint(60, 0);
    QVERIFY(start(second, {QStringLiteral("--pos"), QStringLiteral("%1,%2").arg(secondPos.x()).arg(secondPos.y())}));
    const QMap<QString, QRect> secondRects = placedGeometry(second);
    QVERIFY(!secondRects.isEmpty());
    QVERIFY(!secondRects.value("window").intersects(firstRects.value("window")));

    // Marker 1 on the name box, relative to the window, as a capture leaves it.
    FillComponent profile;
    FillComponentInfo &target = profile.target(1);
    target.ProgramName = Caption;
    target.CanFill = true;
    const QPoint offset = firstRects.value("name").topLeft() - firstRects.value("window").topLeft();
    target.X = offset.x();
    target.Y = offset.y();
    // Both programs lay out their boxes alike, so the one offset fits either window and only
    // stacking can choose between them.
    QCOMPARE(secondRects.value("name").topLeft() - secondRects.value("window").topLeft(), offset);

    // Fills marker 1; answers the name boxes of the first and the second program.
    auto fillName = [&](const QString &text) {
        // A false result, meaning no window was filled, shows as a single "<no window>" entry, so
        // the comparison below fails visibly.
        if (!FillTarget(m_desktop, target, text))
            return QStringList{QStringLiteral("<no window>")};
        return QStringList{keyValues(m_target, QStringLiteral("dump")).value("name"),
                           keyValues(second, QStringLiteral("dump")).value("name")};
    };
    command(QStringLiteral("set name"));

    // The newer program is on top.
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.windowRect(m_desktop.findTopLevelWindow(Caption)),
                              secondRects.value("window"), 10000);
    // With the second program on top, only its name box gets the text and the first stays empty.
    QCOMPARE(fillName(QStringLiteral("李四")), (QStringList{QString(), QStringLiteral("李四")}));

    command(QStringLiteral("raise"));
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.windowRect(m_desktop.findTopLevelWindow(Caption)),
                              firstRects.value("window"), 10000);
    // After the first program is raised, it gets the new text and the second keeps "李四".
    QCOMPARE(fillName(QStringLiteral("王五")), (QStringList{QStringLiteral("王五"), QStringLiteral("李四")}));
}

void TestAtspiDesktop::hungProgramDoesNotHoldLookups()
{
    const QString hungCaption = Caption + QStringLiteral(" hung");
    QProcess hung;
    // Killed rather than stopped, because a hung program would not read "quit".
    const auto cleanup = qScopeGuard([&] {
        hung.kill();
        hung.waitForFinished(10000);
    });
    QVERIFY(start(hung, {QStringLiteral("--caption"), hungCaption, QStringLiteral("--pos"),
                         QStringLiteral("700,500")}));
    QVERIFY(waitForWindow(hungCaption));
    command(hung, QStringLiteral("hang 60"));

    // Each call to the hung program waits for the bus's timeout; it is asked once,
    // not on every lookup.
    const int before = m_desktop.unansweredCalls();
    // 200 lookups in all. Asking the hung program each time would add one unanswered call per
    // lookup.
    for (int i = 0; i < 100; ++i) {
        QVERIFY(m_desktop.findTopLevelWindow(Caption));
        QVERIFY(!m_desktop.findTopLevelWindow(hungCaption));
    }
    // Exactly one more unanswered call than before.
    QCOMPARE(m_desktop.unansweredCalls() - before, 1);
}

QTEST_GUILESS_MAIN(TestAtspiDesktop)
#include "tst_atspidesktop.moc"
