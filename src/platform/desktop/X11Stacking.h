#pragma once

#include <QList>
#include <QRect>
#include <QString>

// The top-level windows of an X11 display from bottom to top, as the X server
// stacks them (with or without a window manager). Empty without an X display.
struct X11Window {
    qint64 pid = 0;  // _NET_WM_PID, 0 when unknown
    QString title;   // _NET_WM_NAME or WM_NAME
    QRect rect;      // screen rectangle
    int stackIndex = 0; // higher is nearer the top
};

QList<X11Window> x11StackedWindows();
