#include "OwnWindows.h"

#include <QApplication>
#include <QWidget>

OwnWindowKind ownWindowAt(const QWidget *mainWindow, QPoint screenPos)
{
    const QWidget *widget = QApplication::widgetAt(screenPos);
    if (!widget)
        return OwnWindowKind::None;
    if (widget == mainWindow)
        return OwnWindowKind::MainWindow;
    // Follow the parent links through owning windows up to the outermost window.
    for (const QWidget *w = widget; w; w = w->window()->parentWidget()) {
        if (w->window() == mainWindow)
            return OwnWindowKind::MainWindowControl;
    }
    return OwnWindowKind::OtherWindow;
}
