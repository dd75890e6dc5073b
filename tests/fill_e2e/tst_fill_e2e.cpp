// Target fill end to end: the station runs from a copy of the application folder with
// the reader simulator; the operator's pointer (xdotool) drags the markers onto the input
// boxes of zvid-fill-target; a card is read with automatic fill on and the texts that
// arrive in the other program are checked. The station's controls and message boxes are
// found and answered through the accessibility bus, as a screen reader would.

// libatspi pulls in GLib, whose headers use names Qt defines as macros: include it first.
#include <atspi/atspi.h>

#include "SimHarness.h"

#include "FillProfile.h"
#include "SampleCards.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>

namespace {

const QString kTitle = QStringLiteral("Zelvan第二代居民身份证验证软件");
const QString kTargetCaption = QStringLiteral("zvid fill target");
const QDate kToday = QDate::currentDate();

// Box names of zvid-fill-target, in marker order.
const QStringList kBoxes{"name", "sex", "folk", "birth", "addr", "id", "issue",
                         "begin", "end", "newaddr", "cardiin", "cardsn", "carddn"};

QRect parseRect(const QString &text)
{
    const QStringList n = text.split(QLatin1Char(','));
    return n.size() == 4 ? QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()) : QRect();
}

// The card of the fill test as a card holds it: the text part field by field (UCS-2
// little-endian, padded with spaces), then `photoPart`.
QByteArray fillTestCard(const QByteArray &photoPart)
{
    struct Field {
        int offset;
        int chars;
        QString value;
    };
    const Field fields[] = {
        {0, 15, QStringLiteral("阿依古丽·艾力")},
        {30, 1, QStringLiteral("2")},
        {32, 2, QStringLiteral("05")},
        {36, 8, QStringLiteral("19870412")},
        {52, 35, QStringLiteral("演示省演示市和平区幸福路18号3栋2单元501室")},
        {122, 18, QStringLiteral("65010219870412004X")},
        {158, 15, QStringLiteral("演示市公安局和平分局")},
        {188, 8, QStringLiteral("20150301")},
        {204, 8, QStringLiteral("20350301")},
    };
    QByteArray text;
    for (int i = 0; i < 128; ++i)
        text.append(' ').append('\0');
    for (const Field &f : fields) {
        for (int i = 0; i < f.chars; ++i) {
            const char16_t u = i < f.value.size() ? f.value.at(i).unicode() : u' ';
            text[f.offset + 2 * i] = char(u & 0xFF);
            text[f.offset + 2 * i + 1] = char(u >> 8);
        }
    }
    return text + photoPart;
}

QString unescaped(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\\') && i + 1 < text.size()) {
            ++i;
            out += text[i] == QLatin1Char('n') ? QLatin1Char('\n') : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// --- a small view of another process's windows on the accessibility bus ---

struct Node {
    QString window; // name of the top-level window it belongs to
    QString role;
    QString name;
    QRect rect;
    bool showing = false;
};

template<typename T>
struct Ref {
    T *p = nullptr;
    explicit Ref(T *object = nullptr) : p(object) {}
    ~Ref() { if (p) g_object_unref(p); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
};

bool failed(GError *&error)
{
    if (!error)
        return false;
    g_error_free(error);
    error = nullptr;
    return true;
}

QString take(gchar *text)
{
    const QString s = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return s;
}

QRect extents(AtspiAccessible *object)
{
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
    if (!component.p)
        return {};
    GError *error = nullptr;
    // The rectangle is a copy to free even when the call failed.
    AtspiRect *r = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error);
    const bool ok = !failed(error) && r;
    const QRect rect = ok ? QRect(r->x, r->y, r->width, r->height) : QRect();
    g_free(r);
    return rect;
}

bool showing(AtspiAccessible *object)
{
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states.p && atspi_state_set_contains(states.p, ATSPI_STATE_SHOWING);
}

// Calls fn for `object` and its descendants until fn returns true; true when it did.
bool walk(AtspiAccessible *object, const QString &window, int depth,
          const std::function<bool(AtspiAccessible *, const Node &)> &fn)
{
    GError *error = nullptr;
    Node node;
    node.window = window;
    node.role = take(atspi_accessible_get_role_name(object, &error));
    failed(error);
    node.name = take(atspi_accessible_get_name(object, &error));
    failed(error);
    node.rect = extents(object);
    node.showing = showing(object);
    if (fn(object, node))
        return true;
    if (depth > 12)
        return false;
    const int count = atspi_accessible_get_child_count(object, &error);
    if (failed(error))
        return false;
    for (int i = 0; i < count; ++i) {
        Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, &error));
        if (failed(error) || !child.p)
            continue;
        if (walk(child.p, window, depth + 1, fn))
            return true;
    }
    return false;
}

// Walks the top-level windows of the application with process id `pid` whose names start
// with `windowPrefix`: each call over the bus takes its time, and the main window has many.
bool walkApplication(qint64 pid, const QString &windowPrefix,
                     const std::function<bool(AtspiAccessible *, const Node &)> &fn)
{
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop.p)
        return false;
    atspi_accessible_set_cache_mask(desktop.p, ATSPI_CACHE_NONE);
    GError *error = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop.p, &error);
    if (failed(error))
        return false;
    for (int a = 0; a < apps; ++a) {
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, a, &error));
        if (failed(error) || !app.p)
            continue;
        const qint64 appPid = atspi_accessible_get_process_id(app.p, &error);
        if (failed(error) || appPid != pid)
            continue;
        atspi_accessible_set_cache_mask(app.p, ATSPI_CACHE_NONE);
        const int windows = atspi_accessible_get_child_count(app.p, &error);
        if (failed(error))
            return false;
        for (int w = 0; w < windows; ++w) {
            Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.p, w, &error));
            if (failed(error) || !window.p)
                continue;
            const QString name = take(atspi_accessible_get_name(window.p, &error));
            if (failed(error) || !name.startsWith(windowPrefix))
                continue;
            if (walk(window.p, name, 0, fn))
                return true;
        }
    }
    return false;
}

QList<Node> nodesOf(qint64 pid, const QString &windowPrefix = {})
{
    QList<Node> nodes;
    walkApplication(pid, windowPrefix, [&](AtspiAccessible *, const Node &n) {
        nodes << n;
        return false;
    });
    return nodes;
}

// The rectangle of the application's top-level window `name`, as the program gives it.
QRect windowRectOf(qint64 pid, const QString &name)
{
    QRect rect;
    walkApplication(pid, name, [&](AtspiAccessible *, const Node &n) {
        if (n.window != name)
            return false;
        rect = n.rect; // the window itself comes first
        return true;
    });
    return rect;
}

// Runs the first action ("Press") of the showing control named `name` in a window whose
// name starts with `windowPrefix`.
bool press(qint64 pid, const QString &windowPrefix, const QString &name)
{
    bool done = false;
    walkApplication(pid, windowPrefix, [&](AtspiAccessible *object, const Node &n) {
        if (n.name != name || !n.showing
            || !n.role.contains(QLatin1String("button")))
            return false;
        Ref<AtspiAction> action(atspi_accessible_get_action_iface(object));
        if (!action.p)
            return false;
        GError *error = nullptr;
        done = atspi_action_do_action(action.p, 0, &error) && !failed(error);
        return true;
    });
    return done;
}

// The text of the showing text control of window `window` that lies under `pos`.
QString textAt(qint64 pid, const QString &window, QPoint pos)
{
    QString text;
    bool found = false;
    walkApplication(pid, window, [&](AtspiAccessible *object, const Node &n) {
        if (n.window != window || !n.showing || !n.rect.contains(pos))
            return false;
        Ref<AtspiText> iface(atspi_accessible_get_text_iface(object));
        if (!iface.p || n.role == QLatin1String("label"))
            return false;
        GError *error = nullptr;
        text = take(atspi_text_get_text(iface.p, 0, -1, &error));
        found = !failed(error);
        return true;
    });
    return found ? text : QStringLiteral("<no text control>");
}

bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000))
        return false;
    if (output)
        *output = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool xdotool(const QStringList &arguments, QString *output = nullptr)
{
    return run(QStringLiteral("xdotool"), arguments, output);
}

// The X window of program `pid` with the caption, once it is shown.
QString xWindowOf(qint64 pid, const QString &caption)
{
    QString ids;
    QDeadlineTimer deadline(30000);
    do {
        if (xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                     QString::number(pid), QStringLiteral("--name"),
                     QLatin1Char('^') + QRegularExpression::escape(caption) + QLatin1Char('$')},
                    &ids))
            return ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts).value(0);
        QThread::msleep(100);
    } while (!deadline.hasExpired());
    return {};
}

// The window's rectangle on the screen as the X server has it: with a window manager,
// inside its frame. (xdotool counts the frame's offset twice.)
QRect xWindowRect(const QString &window)
{
    QString out;
    if (!run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window}, &out))
        return {};
    auto value = [&out](const QString &key) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^\\s*%1:\\s*(-?\\d+)").arg(key), QRegularExpression::MultilineOption)
                .match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(value(QStringLiteral("Absolute upper-left X")), value(QStringLiteral("Absolute upper-left Y")),
                 value(QStringLiteral("Width")), value(QStringLiteral("Height")));
}

} // namespace

class TestFillE2E : public QObject {
    Q_OBJECT

    SimHarness sim;
    QTemporaryDir runtimeDir; // the station's single-instance lock lives here
    QProcess station;
    QProcess target;
    QString targetXWindow;
    QRect targetWindow;
    QMap<QString, QRect> boxRects;
    QRect stationWindow; // the main window, where the window manager placed it

    // A point of the main window, from its top-left corner.
    QPoint onStation(QPoint pos) const { return stationWindow.topLeft() + pos; }

    QString appDir() const { return sim.appDir(); }

    QProcessEnvironment guiEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
        return env;
    }

    // Sends a command to zvid-fill-target and returns its answer lines.
    QStringList command(const QString &line)
    {
        target.write((line + QLatin1Char('\n')).toUtf8());
        QStringList answer;
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            while (target.canReadLine()) {
                const QString l = QString::fromUtf8(target.readLine()).chopped(1);
                if (l == QLatin1String("."))
                    return answer;
                answer << l;
            }
            target.waitForReadyRead(200);
        }
        qWarning() << "no answer to" << line;
        return answer;
    }

    QMap<QString, QString> keyValues(const QString &line)
    {
        QMap<QString, QString> values;
        for (const QString &l : command(line))
            values.insert(l.section(QLatin1Char('='), 0, 0), l.section(QLatin1Char('='), 1));
        return values;
    }

    // The other program's window and boxes once the X server shows the window where the
    // program says it is and, after a move, no longer at `leaving`: with a window manager,
    // after the manager has framed and placed it. Empty when that does not happen in 10 s.
    QMap<QString, QRect> placedTarget(const QRect &leaving = {})
    {
        QDeadlineTimer deadline(10000);
        do {
            QMap<QString, QRect> rects;
            const auto values = keyValues(QStringLiteral("geometry"));
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                rects.insert(it.key(), parseRect(it.value()));
            const QRect window = rects.value(QStringLiteral("window"));
            if (window.isValid() && window != leaving && xWindowRect(targetXWindow) == window)
                return rects;
            QThread::msleep(100);
        } while (!deadline.hasExpired());
        return {};
    }

    // Moves the other program's window (its frame, under a window manager) and waits until
    // it is placed there; its window rectangle, invalid when it did not get there.
    QRect moveTarget(QPoint to)
    {
        const QRect before = placedTarget().value(QStringLiteral("window"));
        command(QStringLiteral("move %1 %2").arg(to.x()).arg(to.y()));
        const QRect after = placedTarget(before).value(QStringLiteral("window"));
        // A frame adds a few pixels on the left and a title bar above.
        return QRect(to, QSize(40, 80)).contains(after.topLeft()) ? after : QRect();
    }

    QMap<QString, QString> dump()
    {
        QMap<QString, QString> values = keyValues(QStringLiteral("dump"));
        for (auto it = values.begin(); it != values.end(); ++it)
            *it = unescaped(*it);
        return values;
    }

    // Waits until `pred` holds for the station's controls on the bus, of the windows whose
    // names start with `windowPrefix`.
    QList<Node> waitForNodes(const std::function<bool(const QList<Node> &)> &pred, int ms = 30000,
                             const QString &windowPrefix = {})
    {
        QDeadlineTimer deadline(ms);
        QList<Node> nodes;
        do {
            nodes = nodesOf(station.processId(), windowPrefix);
            if (pred(nodes))
                return nodes;
            QThread::msleep(200);
        } while (!deadline.hasExpired());
        return {};
    }

    static const Node *find(const QList<Node> &nodes, const std::function<bool(const Node &)> &pred)
    {
        for (const Node &n : nodes)
            if (pred(n))
                return &n;
        return nullptr;
    }

    static std::function<bool(const Node &)> mainControl(const QString &name)
    {
        return [name](const Node &n) { return n.window == kTitle && n.name == name && n.showing; };
    }

    // Waits for a message box of the station and returns its texts, then answers it with OK
    // (确定: the station shows Qt's buttons in Chinese).
    QString answerMessage()
    {
        QString texts;
        const QString title = QStringLiteral("警告信息");
        const auto box = [&](const Node &n) { return n.window.startsWith(title); };
        const QList<Node> nodes = waitForNodes([&](const QList<Node> &ns) {
            return find(ns, [&](const Node &n) { return box(n) && n.role.contains(QLatin1String("button")) && n.showing; });
        }, 30000, title);
        for (const Node &n : nodes)
            if (box(n) && n.role == QLatin1String("label") && !n.name.isEmpty())
                texts += n.name + QLatin1Char('|');
        if (!press(station.processId(), title, QStringLiteral("确定")))
            return QStringLiteral("<cannot press 确定>");
        QDeadlineTimer deadline(30000);
        bool gone = false;
        while (!(gone = nodesOf(station.processId(), title).isEmpty()) && !deadline.hasExpired())
            QThread::msleep(100);
        return gone ? texts : QStringLiteral("<box stays>");
    }

    // Presses the left button at `from`, moves the pointer in steps to `to` and releases it there.
    static bool dragPointer(QPoint from, QPoint to)
    {
        const auto move = [](QPoint p) {
            const bool ok = xdotool({QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())});
            QThread::msleep(120);
            return ok;
        };
        if (!move(from) || !xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}))
            return false;
        QThread::msleep(200);
        for (int step = 1; step <= 4; ++step)
            if (!move(from + (to - from) * step / 4))
                return false;
        QThread::msleep(200);
        return xdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    }

    static bool click(QPoint at)
    {
        return xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                        QStringLiteral("click"), QStringLiteral("1")});
    }

    QString cardPath(const QString &prefix) const
    {
        const QStringList files =
            QDir(sim.cardsDir()).entryList({prefix + QStringLiteral("*.id2")}, QDir::Files, QDir::Name);
        return files.isEmpty() ? QString() : QDir(sim.cardsDir()).filePath(files.first());
    }

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void capturesTargetsByDragging();
    void capturesOverTheStation();
    void fillsTheReadCard();
};

void TestFillE2E::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("ZVID_ATSPI_SESSION"))
        QSKIP("needs the display and accessibility bus that atspi-session.sh starts");
    for (const QString tool : {QStringLiteral("xdotool"), QStringLiteral("xwininfo")}) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
    }
    QVERIFY(runtimeDir.isValid());
    QVERIFY(atspi_init() <= 1);
    atspi_set_timeout(5000, 0);

    // A copy of the application folder, without any run-time files of the build's own runs.
    const QDir built(QStringLiteral(ZVID_APP_DIR));
    QDirIterator files(built.path(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QFileInfo f(files.next());
        const QString relative = built.relativeFilePath(f.filePath());
        if (relative == QLatin1String("FillInfo.ini") || relative == QLatin1String("sdtapi.ports")
            || relative.startsWith(QLatin1String("Data/")))
            continue;
        const QString copy = QDir(appDir()).filePath(relative);
        QVERIFY(QDir().mkpath(QFileInfo(copy).path()));
        QVERIFY2(QFile::copy(f.filePath(), copy), qPrintable(f.filePath()));
    }
    QVERIFY(QFile::exists(QDir(appDir()).filePath(QStringLiteral("zvid"))));
    QFile(QDir(appDir()).filePath(QStringLiteral("zvid"))).setPermissions(
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QString err;
    QCOMPARE(makeSampleCards(sim.cardsDir(), 1, &err, kToday), 1);
    err = sim.start();
    QVERIFY2(err.isEmpty(), qPrintable(err));
    sim.mapReader(1001);

    // Automatic fill and the newest address on; no target yet.
    {
        QFile ini(QDir(appDir()).filePath(QStringLiteral("FillInfo.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[Program]\r\nAutoFill=1\r\n[NewAddr]\r\nbReadNewAddr=1\r\n");
    }

    // The other program, right of where the station opens.
    target.setProcessEnvironment(guiEnvironment());
    target.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    target.start(QStringLiteral(ZVID_FILL_TARGET), {QStringLiteral("--pos"), QStringLiteral("830,40")});
    QVERIFY(target.waitForStarted(30000));
    QDeadlineTimer ready(30000);
    while (!target.canReadLine() && !ready.hasExpired())
        target.waitForReadyRead(200);
    QCOMPARE(QString::fromUtf8(target.readLine()).trimmed(), QStringLiteral("ready"));
    targetXWindow = xWindowOf(target.processId(), kTargetCaption);
    QVERIFY(!targetXWindow.isEmpty());

    // The station itself, as the operator starts it: no arguments.
    station.setProcessEnvironment(guiEnvironment());
    station.setWorkingDirectory(appDir());
    station.setProcessChannelMode(QProcess::ForwardedChannels);
    station.start(QDir(appDir()).filePath(QStringLiteral("zvid")), {});
    QVERIFY(station.waitForStarted(30000));
    const QList<Node> nodes = waitForNodes([](const QList<Node> &ns) {
        return find(ns, [](const Node &n) { return n.name == QStringLiteral("停止读卡") && n.showing; });
    }, 60000);
    QVERIFY2(!nodes.isEmpty(), "the station did not connect to the simulated reader");

    // The station to the top-left corner (its frame, under a window manager), placed where
    // the station itself sees it: the points below count from its corner.
    const QString stationXWindow = xWindowOf(station.processId(), kTitle);
    QVERIFY(!stationXWindow.isEmpty());
    QVERIFY(xdotool({QStringLiteral("windowmove"), stationXWindow, QStringLiteral("0"), QStringLiteral("0")}));
    QDeadlineTimer placed(10000);
    do {
        stationWindow = windowRectOf(station.processId(), kTitle);
        if (stationWindow.isValid() && stationWindow == xWindowRect(stationXWindow)
            && QRect(0, 0, 40, 80).contains(stationWindow.topLeft()))
            break;
        stationWindow = QRect();
        QThread::msleep(100);
    } while (!placed.hasExpired());
    QVERIFY2(stationWindow.isValid(), "the station's window did not reach the top-left corner");

    // The two windows must not overlap, or the station would cover the fill points.
    const QMap<QString, QRect> rects = placedTarget();
    targetWindow = rects.value(QStringLiteral("window"));
    for (const QString &box : kBoxes)
        boxRects.insert(box, rects.value(box));
    QVERIFY2(targetWindow.isValid(), "the other program's window was not placed");
    QVERIFY(!targetWindow.intersects(stationWindow));
}

void TestFillE2E::cleanupTestCase()
{
    if (station.state() != QProcess::NotRunning) {
        station.terminate();
        if (!station.waitForFinished(10000)) {
            station.kill();
            station.waitForFinished(10000);
        }
    }
    if (target.state() != QProcess::NotRunning) {
        target.write("quit\n");
        if (!target.waitForFinished(10000)) {
            target.kill();
            target.waitForFinished(10000);
        }
    }
    sim.stop();
}

void TestFillE2E::capturesTargetsByDragging()
{
    // The hidden switch beside the logo shows the card's management numbers.
    QVERIFY(click(onStation(QPoint(124, 47))));
    QVERIFY2(!waitForNodes([](const QList<Node> &ns) {
        return find(ns, mainControl(QStringLiteral("卡管理号IIN")));
    }).isEmpty(), "the management numbers did not come up");

    // Capture mode: the markers 1 to 13 come up over their fields.
    QList<Node> nodes = nodesOf(station.processId());
    const Node *button = find(nodes, mainControl(QStringLiteral("设置目标")));
    QVERIFY(button);
    QVERIFY(click(button->rect.center()));
    nodes = waitForNodes([](const QList<Node> &ns) {
        if (!find(ns, mainControl(QStringLiteral("保存设置"))))
            return false;
        for (int m = 1; m <= 13; ++m)
            if (!find(ns, mainControl(QString::number(m))))
                return false;
        return true;
    });
    QVERIFY2(!nodes.isEmpty(), "capture mode did not show the markers");
    QMap<int, QRect> markers;
    for (int m = 1; m <= 13; ++m)
        markers.insert(m, find(nodes, mainControl(QString::number(m)))->rect);

    // Released over the station's own ID field: refused.
    const QPoint idField = onStation(QPoint(480, 365));
    QVERIFY(find(nodes, [&](const Node &n) {
        return n.window == kTitle && n.showing && n.role != QLatin1String("frame") && n.rect.contains(idField);
    }));
    QVERIFY(dragPointer(markers[6].center(), idField));
    QCOMPARE(answerMessage(), QStringLiteral("不能够设置自己窗体！|"));

    // Each marker onto its box of the other program.
    for (int m = 1; m <= 13; ++m) {
        const QRect box = boxRects.value(kBoxes[m - 1]);
        QVERIFY(dragPointer(markers[m].center(), box.topLeft() + QPoint(8, 8)));
        const QString text = answerMessage();
        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral("^程序：zvid fill target\\n类  ：(.+)\\n状态：OK\\n坐标：(-?\\d+):(-?\\d+)\\|$"))
                .match(text);
        QVERIFY2(match.hasMatch(), qPrintable(QStringLiteral("marker %1: %2").arg(m).arg(text)));
        const QPoint corner = targetWindow.topLeft() + QPoint(match.captured(2).toInt(), match.captured(3).toInt());
        QVERIFY2(box.contains(corner), qPrintable(QStringLiteral("marker %1 at %2,%3").arg(m).arg(corner.x()).arg(corner.y())));
        if (kBoxes[m - 1] != QLatin1String("addr") && kBoxes[m - 1] != QLatin1String("newaddr"))
            QCOMPARE(corner, box.topLeft());
    }

    // Leaving capture mode writes the targets to the settings file.
    QVERIFY(click(find(nodes, mainControl(QStringLiteral("保存设置")))->rect.center()));
    QVERIFY(!waitForNodes([](const QList<Node> &ns) {
        return find(ns, mainControl(QStringLiteral("设置目标"))) && !find(ns, mainControl(QStringLiteral("1")));
    }).isEmpty());
    const FillComponent saved = LoadFillProfile(appDir());
    QVERIFY(saved.AutoFill);
    QVERIFY(saved.bReadNewAddr);
    for (int m = 1; m <= 13; ++m) {
        const FillComponentInfo &t = saved.target(m);
        QCOMPARE(t.ProgramName, kTargetCaption);
        QCOMPARE(t.cName, QStringLiteral("OK"));
        QVERIFY(t.CanFill);
        QVERIFY(boxRects.value(kBoxes[m - 1]).contains(targetWindow.topLeft() + QPoint(t.X, t.Y)));
    }
}

// The other program's window lies above the station where the marker is released:
// its box is captured, not the station's field beneath it.
void TestFillE2E::capturesOverTheStation()
{
    QList<Node> nodes = nodesOf(station.processId());
    const Node *button = find(nodes, mainControl(QStringLiteral("设置目标")));
    QVERIFY(button);
    QVERIFY(click(button->rect.center()));
    nodes = waitForNodes([](const QList<Node> &ns) {
        return find(ns, mainControl(QStringLiteral("保存设置"))) && find(ns, mainControl(QStringLiteral("1")));
    });
    QVERIFY(!nodes.isEmpty());
    const QRect marker = find(nodes, mainControl(QStringLiteral("1")))->rect;
    const QRect saveButton = find(nodes, mainControl(QStringLiteral("保存设置")))->rect;

    QVERIFY(moveTarget(onStation(QPoint(520, 60))).isValid());
    command(QStringLiteral("raise"));
    const QMap<QString, QRect> moved = placedTarget();
    const QRect window = moved.value(QStringLiteral("window"));
    const QRect box = moved.value(QStringLiteral("name"));
    QVERIFY(stationWindow.contains(box.topLeft() + QPoint(8, 8))); // over the station's window
    QVERIFY(!window.contains(marker.center()) && !window.contains(saveButton.center()));

    QVERIFY(dragPointer(marker.center(), box.topLeft() + QPoint(8, 8)));
    const QPoint offset = box.topLeft() - window.topLeft();
    const QString text = answerMessage();
    QVERIFY2(QRegularExpression(QStringLiteral("^程序：zvid fill target\\n类  ：.+\\n状态：OK\\n坐标：%1:%2\\|$")
                                    .arg(offset.x()).arg(offset.y()))
                 .match(text).hasMatch(),
             qPrintable(text));

    // Back to its place; the capture holds, being relative to the window.
    QCOMPARE(moveTarget(QPoint(830, 40)), targetWindow);
    QVERIFY(click(saveButton.center()));
    QVERIFY(!waitForNodes([](const QList<Node> &ns) {
        return find(ns, mainControl(QStringLiteral("设置目标")));
    }).isEmpty());
    const FillComponentInfo saved = LoadFillProfile(appDir()).Name;
    QCOMPARE(saved.ProgramName, kTargetCaption);
    QCOMPARE(QPoint(saved.X, saved.Y), offset);
}

void TestFillE2E::fillsTheReadCard()
{
    // The kept photo codestream under the text of this test: the card's bytes, and with them
    // the management numbers the simulator derives from them, never change.
    QFile sample(QStringLiteral(ZVID_SOURCE_DIR "/tests/fixtures/two-bands.wlt"));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    const QByteArray photoPart = sample.readAll();
    QCOMPARE(photoPart.size(), 1024);
    const QString card = QDir(sim.cardsDir()).filePath(QStringLiteral("fill-test.id2"));
    QFile cardFile(card);
    QVERIFY(cardFile.open(QIODevice::WriteOnly));
    QCOMPARE(cardFile.write(fillTestCard(photoPart)), qint64(1280));
    cardFile.close();

    // The texts as the station shows them.
    const QString newAddress = QStringLiteral("演示省新区演示大道1号");
    const QMap<QString, QString> expected{
        {"name", QStringLiteral("阿依古丽·艾力")},
        {"sex", QStringLiteral("女")},
        {"folk", QStringLiteral("维吾尔族")},
        {"birth", QStringLiteral("1987-04-12")},
        {"addr", QStringLiteral("演示省演示市和平区幸福路18号3栋2单元501室")},
        {"id", QStringLiteral("65010219870412004X")},
        {"issue", QStringLiteral("演示市公安局和平分局")},
        {"begin", QStringLiteral("2015-03-01")},
        {"end", QStringLiteral("2035-03-01")},
        {"newaddr", newAddress},
    };

    // The other program's boxes hold old texts that the fill replaces.
    for (const QString &box : kBoxes)
        command(QStringLiteral("set %1 旧").arg(box));

    QVERIFY(sim.command(QStringLiteral("place ") + card + QLatin1Char(' ') + newAddress).startsWith(QLatin1String("ok")));
    QMap<QString, QString> arrived;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        arrived = dump();
        if (arrived.value("newaddr") == newAddress && arrived.value("name") == expected.value("name"))
            break;
        QThread::msleep(300);
    }
    for (const QString &box : kBoxes.mid(0, 10))
        QCOMPARE(arrived.value(box), expected.value(box));

    // The management numbers as the station shows them (hexadecimal from the reader).
    const QMap<QString, QPoint> fields{{"cardiin", onStation(QPoint(160, 562))},
                                       {"cardsn", onStation(QPoint(296, 562))},
                                       {"carddn", onStation(QPoint(457, 562))}};
    // The simulator takes them from the SHA-256 of the card file: bytes 0-3, 4-11 and 12-27.
    const QMap<QString, QString> numbers{{"cardiin", "25344903"},
                                         {"cardsn", "F6AC1BFB3F386587"},
                                         {"carddn", "42EA1FF1ABAA9E9E2DC5CDA411374FA7"}};
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const QString shown = textAt(station.processId(), kTitle, it.value());
        QCOMPARE(shown, numbers.value(it.key()));
        QCOMPARE(arrived.value(it.key()), shown);
    }
}

QTEST_MAIN(TestFillE2E)
#include "tst_fill_e2e.moc"
