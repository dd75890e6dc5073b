#include "MarkerDrag.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

MarkerDrag::MarkerDrag(QObject *parent) : QObject(parent) {}

MarkerDrag::~MarkerDrag()
{
    restoreCursor();
}

void MarkerDrag::watch(QWidget *marker, int number)
{
    m_numbers.insert(marker, number);
    marker->installEventFilter(this);
}

void MarkerDrag::restoreCursor()
{
    if (m_cursorShown) {
        QApplication::restoreOverrideCursor();
        m_cursorShown = false;
    }
}

bool MarkerDrag::eventFilter(QObject *watched, QEvent *event)
{
    auto *marker = qobject_cast<QWidget *>(watched);
    if (!marker)
        return QObject::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The marker keeps the mouse while the button is down, so that the release
        // over another program's window still comes here.
        marker->grabMouse();
        if (mouse->button() == Qt::LeftButton && !m_cursorShown) {
            QApplication::setOverrideCursor(Qt::DragMoveCursor);
            m_cursorShown = true;
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->buttons() == Qt::NoButton)
            marker->releaseMouse();
        restoreCursor();
        emit released(m_numbers.value(marker), mouse->globalPosition().toPoint());
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}
