#pragma once

#include "Desktop.h"

#include <QList>
#include <QMap>

// An in-memory desktop for tests: windows with parents, owners, rectangles and
// texts, stacked in the order they were added (the last one on top).
class FakeDesktop : public Desktop {
public:
    struct SetTextCall {
        WindowHandle window;
        QString text;
    };

    // A top-level window; `owner` makes it an owned pop-up window (a dialog).
    WindowHandle addTopLevel(const QString &caption, QRect screenRect,
                             const QString &className = QStringLiteral("frame"),
                             WindowHandle owner = {});
    // A child window; its rectangle is in screen coordinates.
    WindowHandle addChild(WindowHandle parent, const QString &className, QRect screenRect,
                          const QString &text = QString(), bool acceptsText = true);

    // Closes a window and its children.
    void removeWindow(WindowHandle window);
    // Moves a window and its children.
    void moveWindow(WindowHandle window, QPoint offset);
    // Puts a top-level window on top of the others.
    void raise(WindowHandle window);
    void setCaption(WindowHandle window, const QString &caption);
    void setStatus(DesktopStatus status);

    // The text a window holds now (what setWindowText left there).
    QString text(WindowHandle window) const;
    // Every setWindowText call, in order.
    const QList<SetTextCall> &setTextCalls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }

    DesktopStatus status() override;
    WindowHandle findTopLevelWindow(const QString &caption) override;
    WindowHandle windowFromPoint(QPoint screenPos) override;
    WindowHandle parent(WindowHandle window) override;
    QString className(WindowHandle window) override;
    QString windowText(WindowHandle window) override;
    QRect windowRect(WindowHandle window) override;
    bool setWindowText(WindowHandle window, const QString &text) override;

private:
    struct Window {
        WindowHandle parent;
        WindowHandle owner;
        QString className;
        QString text;
        QRect rect;
        bool acceptsText = true;
        quint64 order = 0; // stacking: higher is on top
    };

    WindowHandle add(Window window);
    QList<WindowHandle> topDown(WindowHandle parent) const; // windows with this parent, topmost first
    WindowHandle innermostAt(WindowHandle window, QPoint pos) const;

    QMap<quint64, Window> m_windows;
    QList<SetTextCall> m_calls;
    DesktopStatus m_status{true, QString()};
    quint64 m_nextId = 1;
    quint64 m_nextOrder = 1;
};
