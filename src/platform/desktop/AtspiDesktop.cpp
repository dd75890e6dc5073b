// libatspi pulls in GLib, whose headers use names Qt defines as macros: include it first.
#include <atspi/atspi.h>

#include "AtspiDesktop.h"
#include "X11Stacking.h"

#include <QCoreApplication>

namespace {

constexpr int CallTimeoutMs = 800;
constexpr int UnresponsiveSkipMs = 30000;

// Owns one GLib reference.
template<typename T>
struct Ref {
    T *p = nullptr;
    explicit Ref(T *object = nullptr) : p(object) {}
    ~Ref() { if (p) g_object_unref(p); }
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    T *release() { T *r = p; p = nullptr; return r; }
    explicit operator bool() const { return p != nullptr; }
};

// Takes a GError and returns whether there was one.
bool failed(GError *&error, QString *message = nullptr)
{
    if (!error)
        return false;
    if (message)
        *message = QString::fromUtf8(error->message);
    g_error_free(error);
    error = nullptr;
    return true;
}

QString takeString(gchar *text)
{
    const QString s = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return s;
}

bool isApplicationLevel(AtspiAccessible *object)
{
    GError *error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(object, &error);
    if (failed(error))
        return true;
    return role == ATSPI_ROLE_APPLICATION || role == ATSPI_ROLE_DESKTOP_FRAME;
}

QRect extentsOf(AtspiAccessible *object)
{
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
    if (!component)
        return {};
    GError *error = nullptr;
    // The rectangle is a copy to free even when the call failed.
    AtspiRect *r = atspi_component_get_extents(component.p, ATSPI_COORD_TYPE_SCREEN, &error);
    const bool ok = !failed(error) && r;
    const QRect rect = ok ? QRect(r->x, r->y, r->width, r->height) : QRect();
    g_free(r);
    return rect;
}

bool hasState(AtspiAccessible *object, AtspiStateType state)
{
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return states && atspi_state_set_contains(states.p, state);
}

bool isEditable(AtspiAccessible *object)
{
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(object));
    return bool(editable);
}

// The child of `object` under the screen point, or null.
AtspiAccessible *childAt(AtspiAccessible *object, QPoint pos)
{
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(object));
    if (component) {
        GError *error = nullptr;
        AtspiAccessible *child = atspi_component_get_accessible_at_point(
            component.p, pos.x(), pos.y(), ATSPI_COORD_TYPE_SCREEN, &error);
        if (!failed(error) && child)
            return child;
    }
    // Some toolkits do not answer the point lookup: look through the children.
    GError *error = nullptr;
    const int count = atspi_accessible_get_child_count(object, &error);
    if (failed(error))
        return nullptr;
    for (int i = count - 1; i >= 0; --i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(object, i, &error);
        if (failed(error) || !child)
            continue;
        if (hasState(child, ATSPI_STATE_SHOWING) && extentsOf(child).contains(pos))
            return child;
        g_object_unref(child);
    }
    return nullptr;
}

} // namespace

AtspiDesktop::AtspiDesktop()
    : m_ownPid(QCoreApplication::applicationPid())
{
}

AtspiDesktop::~AtspiDesktop()
{
    for (AtspiAccessible *object : std::as_const(m_objects))
        g_object_unref(object);
}

bool AtspiDesktop::connect(QString *error)
{
    // atspi_init() connects once per process and answers 1 afterwards. A failed
    // connection is undone at once: libatspi would otherwise count itself
    // connected and abort the process at the next call.
    const int init = atspi_init();
    if (init == 0 || init == 1) {
        // Every call waits at most this long, also for programs that started lately.
        atspi_set_timeout(CallTimeoutMs, 0);
        return true;
    }
    atspi_exit();
    if (error)
        *error = QStringLiteral("无法连接辅助功能总线");
    return false;
}

DesktopStatus AtspiDesktop::status()
{
    QString error;
    if (!connect(&error))
        return {false, error};
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return {false, QStringLiteral("辅助功能总线上没有桌面")};
    GError *gerror = nullptr;
    atspi_accessible_get_child_count(desktop.p, &gerror);
    if (failed(gerror, &error))
        return {false, QStringLiteral("辅助功能注册服务没有响应：") + error};
    return {true, QString()};
}

AtspiAccessible *AtspiDesktop::object(WindowHandle window) const
{
    return m_objects.value(window.id, nullptr);
}

WindowHandle AtspiDesktop::adopt(AtspiAccessible *object)
{
    if (!object)
        return {};
    const auto it = m_ids.constFind(object);
    if (it != m_ids.cend()) {
        g_object_unref(object); // already held
        return WindowHandle{*it};
    }
    const quint64 id = m_nextId++;
    m_objects.insert(id, object);
    m_ids.insert(object, id);
    return WindowHandle{id};
}

// Calls fn(window, pid) for each top-level window of the other applications, in
// the bus's order, until fn returns true. fn does not own the window's reference.
template<typename Fn>
void AtspiDesktop::forEachTopLevel(Fn fn)
{
    if (!connect(nullptr))
        return;
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop)
        return;
    // Our calls do not run the event loop that keeps libatspi's cache current.
    atspi_accessible_set_cache_mask(desktop.p, ATSPI_CACHE_NONE);
    GError *error = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop.p, &error);
    if (failed(error))
        return;
    for (int a = 0; a < apps; ++a) {
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.p, a, &error));
        if (failed(error) || !app)
            continue;
        const qint64 pid = atspi_accessible_get_process_id(app.p, &error);
        if (failed(error) || pid == m_ownPid)
            continue;
        const auto unresponsive = m_unresponsive.constFind(pid);
        if (unresponsive != m_unresponsive.cend() && !unresponsive->hasExpired())
            continue;
        atspi_accessible_set_cache_mask(app.p, ATSPI_CACHE_NONE);
        const int windows = atspi_accessible_get_child_count(app.p, &error);
        if (failed(error) || windows < 0) { // a timeout gives -1 without an error
            // A program that does not answer would hold every later lookup as long again.
            m_unresponsive.insert(pid, QDeadlineTimer(UnresponsiveSkipMs));
            ++m_unansweredCalls;
            continue;
        }
        m_unresponsive.remove(pid);
        for (int w = 0; w < windows; ++w) {
            Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.p, w, &error));
            if (failed(error) || !window)
                continue;
            if (fn(window.p, pid))
                return;
        }
    }
}

// Of several windows with the caption, the one the X server stacks highest, which is the
// one the operator sees; without that knowledge, the first one found.
WindowHandle AtspiDesktop::findTopLevelWindow(const QString &caption)
{
    struct Match {
        AtspiAccessible *window;
        qint64 pid;
        QRect rect;
    };
    QList<Match> matches;
    forEachTopLevel([&](AtspiAccessible *window, qint64 pid) {
        GError *error = nullptr;
        const QString name = takeString(atspi_accessible_get_name(window, &error));
        if (failed(error) || name != caption)
            return false;
        matches.append({static_cast<AtspiAccessible *>(g_object_ref(window)), pid, extentsOf(window)});
        return false;
    });
    if (matches.isEmpty())
        return {};

    int chosen = 0;
    if (matches.size() > 1) {
        const QList<X11Window> stacked = x11StackedWindows();
        // A program's windows of one caption are told apart by their place.
        auto rank = [&](const Match &m) {
            int byTitle = -1, byPlace = -1;
            for (const X11Window &x : stacked) {
                if (x.pid != m.pid || x.title != caption)
                    continue;
                byTitle = qMax(byTitle, x.stackIndex);
                if (x.rect == m.rect)
                    byPlace = qMax(byPlace, x.stackIndex);
            }
            return byPlace >= 0 ? byPlace : byTitle;
        };
        int best = -1;
        for (int i = 0; i < matches.size(); ++i) {
            const int r = rank(matches[i]);
            if (r > best) {
                best = r;
                chosen = i;
            }
        }
    }
    for (int i = 0; i < matches.size(); ++i) {
        if (i != chosen)
            g_object_unref(matches[i].window);
    }
    return adopt(matches[chosen].window);
}

// Where top-level windows overlap, the one the X server stacks highest wins; without
// that knowledge the active window, then the first one found.
WindowHandle AtspiDesktop::windowFromPoint(QPoint screenPos)
{
    struct Candidate {
        AtspiAccessible *window;
        qint64 pid;
        QString name;
        bool active;
    };
    QList<Candidate> candidates;
    forEachTopLevel([&](AtspiAccessible *window, qint64 pid) {
        if (!hasState(window, ATSPI_STATE_SHOWING) || !extentsOf(window).contains(screenPos))
            return false;
        GError *error = nullptr;
        const QString name = takeString(atspi_accessible_get_name(window, &error));
        failed(error);
        candidates.append({static_cast<AtspiAccessible *>(g_object_ref(window)), pid, name,
                           hasState(window, ATSPI_STATE_ACTIVE)});
        return false;
    });
    if (candidates.isEmpty())
        return {};

    int chosen = 0;
    if (candidates.size() > 1) {
        const QList<X11Window> stacked = x11StackedWindows();
        auto rank = [&](const Candidate &c) {
            int byTitle = -1, byPid = -1;
            for (const X11Window &x : stacked) {
                if (x.pid != c.pid || !x.rect.contains(screenPos))
                    continue;
                byPid = qMax(byPid, x.stackIndex);
                if (x.title == c.name)
                    byTitle = qMax(byTitle, x.stackIndex);
            }
            return byTitle >= 0 ? byTitle : byPid;
        };
        int best = -1;
        for (int i = 0; i < candidates.size(); ++i) {
            const int r = rank(candidates[i]);
            if (r > best) {
                best = r;
                chosen = i;
            }
        }
        if (best < 0) {
            for (int i = 0; i < candidates.size(); ++i) {
                if (candidates[i].active) {
                    chosen = i;
                    break;
                }
            }
        }
    }
    AtspiAccessible *top = candidates[chosen].window;
    for (int i = 0; i < candidates.size(); ++i) {
        if (i != chosen)
            g_object_unref(candidates[i].window);
    }

    // An input box is one window: its inner parts (a text area's viewport) are not.
    // Some toolkits answer the point lookup with the innermost part at once.
    AtspiAccessible *current = top;
    for (int depth = 0; depth < 64 && !isEditable(current); ++depth) {
        AtspiAccessible *child = childAt(current, screenPos);
        if (!child)
            break;
        if (child == current) {
            g_object_unref(child);
            break;
        }
        g_object_unref(current);
        current = child;
    }
    if (!isEditable(current)) {
        AtspiAccessible *up = current;
        g_object_ref(up);
        for (int depth = 0; depth < 64; ++depth) {
            GError *error = nullptr;
            AtspiAccessible *next = atspi_accessible_get_parent(up, &error);
            g_object_unref(up);
            up = nullptr;
            if (failed(error) || !next)
                break;
            if (isApplicationLevel(next)) {
                g_object_unref(next);
                break;
            }
            up = next;
            if (isEditable(up)) {
                g_object_unref(current);
                current = up;
                up = nullptr;
                break;
            }
        }
        if (up)
            g_object_unref(up);
    }
    return adopt(current);
}

WindowHandle AtspiDesktop::parent(WindowHandle window)
{
    AtspiAccessible *obj = object(window);
    if (!obj)
        return {};
    GError *error = nullptr;
    Ref<AtspiAccessible> up(atspi_accessible_get_parent(obj, &error));
    if (failed(error) || !up || isApplicationLevel(up.p))
        return {};
    return adopt(up.release());
}

QString AtspiDesktop::className(WindowHandle window)
{
    AtspiAccessible *obj = object(window);
    if (!obj)
        return {};
    GError *error = nullptr;
    const QString role = takeString(atspi_accessible_get_role_name(obj, &error));
    return failed(error) ? QString() : role;
}

QString AtspiDesktop::windowText(WindowHandle window)
{
    AtspiAccessible *obj = object(window);
    if (!obj)
        return {};
    GError *error = nullptr;
    const QString name = takeString(atspi_accessible_get_name(obj, &error));
    return failed(error) ? QString() : name;
}

QRect AtspiDesktop::windowRect(WindowHandle window)
{
    AtspiAccessible *obj = object(window);
    return obj ? extentsOf(obj) : QRect();
}

bool AtspiDesktop::setWindowText(WindowHandle window, const QString &text)
{
    AtspiAccessible *obj = object(window);
    if (!obj)
        return false;
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(obj));
    if (!editable)
        return false;
    GError *error = nullptr;
    const gboolean ok = atspi_editable_text_set_text_contents(editable.p, text.toUtf8().constData(), &error);
    return !failed(error) && ok;
}
