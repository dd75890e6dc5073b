#pragma once

#include "Capture.h"

#include <QPoint>

class QWidget;

// What lies under a screen point among the station's own windows, with `mainWindow`
// as the main window.
OwnWindowKind ownWindowAt(const QWidget *mainWindow, QPoint screenPos);
