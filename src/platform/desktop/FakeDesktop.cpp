/*
 * An in-memory Desktop for tests that keeps every window in a map keyed by its handle's id. Two
 * counters hand out the ids and the stacking orders. topDown lists the windows that share one
 * parent, top-most first, and lookups by caption or point, removal and moves all go through it.
 * Only findTopLevelWindow and windowFromPoint look at the status, and setWindowText records every
 * call on a known window, whether or not the window takes the text.
 */
#include "FakeDesktop.h"

#include <algorithm>

WindowHandle FakeDesktop::add(Window window)
{
    // Each added window gets a higher order than any before it, so the last one added is on top.
    // raise draws from the same counter, so a raised window outranks every earlier one.
    window.order = m_nextOrder++;
    const WindowHandle handle{m_nextId++};
    m_windows.insert(handle.id, window);
    return handle;
}

WindowHandle FakeDesktop::addTopLevel(const QString &caption, QRect screenRect,
                                      const QString &className, WindowHandle owner)
{
    Window w;
    w.owner = owner;
    w.className = className;
    w.text = caption;
    w.rect = screenRect;
    return add(w);
}

WindowHandle FakeDesktop::addChild(WindowHandle parent, const QString &className, QRect screenRect,
                                   const QString &text, bool acceptsText)
{
    // The parent must already exist. Without assertions the child is added anyway, under a parent
    // that lookups never reach.
    Q_ASSERT(m_windows.contains(parent.id));
    Window w;
    w.parent = parent;
    w.className = className;
    w.text = text;
    w.rect = screenRect;
    w.acceptsText = acceptsText;
    return add(w);
}

void FakeDesktop::removeWindow(WindowHandle window)
{
    // Children go first, recursively, so descendants at every depth are removed. Owned pop-ups
    // have a null parent and stay.
    for (const WindowHandle child : topDown(window))
        removeWindow(child);
    m_windows.remove(window.id);
}

void FakeDesktop::moveWindow(WindowHandle window, QPoint offset)
{
    auto it = m_windows.find(window.id);
    if (it == m_windows.end())
        return;
    it->rect.translate(offset);
    // Child rectangles are in screen coordinates, so each descendant is shifted by the same offset
    // rather than following its parent's origin.
    for (const WindowHandle child : topDown(window))
        moveWindow(child, offset);
}

void FakeDesktop::raise(WindowHandle window)
{
    auto it = m_windows.find(window.id);
    if (it != m_windows.end())
        it->order = m_nextOrder++;
}

void FakeDesktop::setCaption(WindowHandle window, const QString &caption)
{
    auto it = m_windows.find(window.id);
    if (it != m_windows.end())
        it->text = caption;
}

void FakeDesktop::setStatus(DesktopStatus status)
{
    m_status = status;
}

QString FakeDesktop::text(WindowHandle window) const
{
    return m_windows.value(window.id).text;
}

DesktopStatus FakeDesktop::status()
{
    return m_status;
}

QList<WindowHandle> FakeDesktop::topDown(WindowHandle parent) const
{
    // Sorting the (order, id) pairs with greater<> puts the highest order first; orders are
    // unique, so ties never fall to the id. Orders 1, 3, 2 come out as 3, 2, 1.
    QList<std::pair<quint64, quint64>> found; // (order, id)
    for (auto it = m_windows.cbegin(); it != m_windows.cend(); ++it) {
        if (it->parent == parent)
            found.append({it->order, it.key()});
    }
    std::sort(found.begin(), found.end(), std::greater<>());
    QList<WindowHandle> result;
    for (const auto &[order, id] : found)
        result.append(WindowHandle{id});
    return result;
}

WindowHandle FakeDesktop::findTopLevelWindow(const QString &caption)
{
    if (!m_status.available)
        return {};
    // topDown({}) lists the windows with a null parent, owned pop-ups included, so the first
    // caption match is the top-most.
    for (const WindowHandle w : topDown({})) {
        if (m_windows.value(w.id).text == caption)
            return w;
    }
    return {};
}

WindowHandle FakeDesktop::innermostAt(WindowHandle window, QPoint pos) const
{
    // Descends into the top-most child that contains the point. A frame whose input box holds the
    // point yields the box; a point in no child yields the window itself.
    for (const WindowHandle child : topDown(window)) {
        if (m_windows.value(child.id).rect.contains(pos))
            return innermostAt(child, pos);
    }
    return window;
}

WindowHandle FakeDesktop::windowFromPoint(QPoint screenPos)
{
    if (!m_status.available)
        return {};
    for (const WindowHandle w : topDown({})) {
        if (m_windows.value(w.id).rect.contains(screenPos))
            return innermostAt(w, screenPos);
    }
    return {};
}

WindowHandle FakeDesktop::parent(WindowHandle window)
{
    const auto it = m_windows.constFind(window.id);
    if (it == m_windows.cend())
        return {};
    // The parent wins; the owner is returned only for a top-level window.
    return it->parent ? it->parent : it->owner;
}

QString FakeDesktop::className(WindowHandle window)
{
    return m_windows.value(window.id).className;
}

QString FakeDesktop::windowText(WindowHandle window)
{
    return m_windows.value(window.id).text;
}

QRect FakeDesktop::windowRect(WindowHandle window)
{
    const auto it = m_windows.constFind(window.id);
    return it == m_windows.cend() ? QRect() : it->rect;
}

bool FakeDesktop::setWindowText(WindowHandle window, const QString &text)
{
    auto it = m_windows.find(window.id);
    if (it == m_windows.end())
        return false;
    // Recorded before the acceptsText check, so refused calls appear too; a call on an unknown
    // window is not recorded.
    m_calls.append({window, text});
    if (!it->acceptsText)
        return false;
    it->text = text;
    return true;
}
