#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QtGlobal>

#include <functional>

// A window of another program, as far as this station can see it. The value is
// opaque; 0 is "no window". Handles stay valid for the life of the Desktop that
// returned them.
struct WindowHandle {
    quint64 id = 0;

    bool isNull() const { return id == 0; }
    explicit operator bool() const { return id != 0; }
    friend bool operator==(WindowHandle, WindowHandle) = default;
};

// Whether the desktop's window services can be used, and why not.
struct DesktopStatus {
    bool available = false;
    QString error; // empty when available
};

// The windows of other programs: lookup by caption and by screen point, parent
// links, class names, texts, screen rectangles, and setting an input box's text.
// Screen coordinates are the same as Qt's global coordinates.
class Desktop {
public:
    virtual ~Desktop() = default;

    virtual DesktopStatus status() = 0;

    // The top-level window whose caption equals `caption`, or null; of several, the top-most.
    virtual WindowHandle findTopLevelWindow(const QString &caption) = 0;
    // The innermost window under `screenPos`, or null when there is none.
    virtual WindowHandle windowFromPoint(QPoint screenPos) = 0;
    // The window's parent (or, for an owned pop-up window, its owner); null for a top-level window.
    virtual WindowHandle parent(WindowHandle window) = 0;
    // The window's class name (on the accessibility bus: its role name).
    virtual QString className(WindowHandle window) = 0;
    // The window's text (caption of a top-level window).
    virtual QString windowText(WindowHandle window) = 0;
    // The window's whole rectangle in screen coordinates; an invalid rectangle when unknown.
    virtual QRect windowRect(WindowHandle window) = 0;
    // Sets the window's text and returns once the window has taken it; false when
    // the window cannot take text or did not answer.
    virtual bool setWindowText(WindowHandle window, const QString &text) = 0;
};
