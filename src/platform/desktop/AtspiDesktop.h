#pragma once

#include "Desktop.h"

#include <QDeadlineTimer>
#include <QHash>

#include <cstdint>

typedef struct _AtspiAccessible AtspiAccessible;

// Other programs' windows through the Linux accessibility bus (AT-SPI 2).
// Top-level windows are the children of each application on the bus; role names
// stand in for window class names; an input box's text is set through its
// EditableText interface; an input box counts as one window with its inner parts.
// Where top-level windows overlap, the X server's stacking decides which one lies
// under a point, and it picks the top-most of several windows with one caption.
// The applications of this process are never looked at: this process cannot answer
// its own bus calls while it waits for them, and the station recognises its own
// windows through Qt. A program that does not answer is left out of lookups for a
// while, so that it cannot hold every fill.
class AtspiDesktop : public Desktop {
public:
    AtspiDesktop();
    ~AtspiDesktop() override;
    AtspiDesktop(const AtspiDesktop &) = delete;
    AtspiDesktop &operator=(const AtspiDesktop &) = delete;

    DesktopStatus status() override;
    WindowHandle findTopLevelWindow(const QString &caption) override;
    WindowHandle windowFromPoint(QPoint screenPos) override;
    WindowHandle parent(WindowHandle window) override;
    QString className(WindowHandle window) override;
    QString windowText(WindowHandle window) override;
    QRect windowRect(WindowHandle window) override;
    bool setWindowText(WindowHandle window, const QString &text) override;

    // How many times a program has left a lookup waiting for the bus's timeout.
    int unansweredCalls() const { return m_unansweredCalls; }

private:
    bool connect(QString *error);
    AtspiAccessible *object(WindowHandle window) const;
    WindowHandle adopt(AtspiAccessible *object); // takes over one reference
    template<typename Fn> void forEachTopLevel(Fn fn);

    QHash<quint64, AtspiAccessible *> m_objects;
    QHash<AtspiAccessible *, quint64> m_ids;
    QHash<qint64, QDeadlineTimer> m_unresponsive; // by process id
    quint64 m_nextId = 1;
    int m_unansweredCalls = 0;
    qint64 m_ownPid = 0;
};
