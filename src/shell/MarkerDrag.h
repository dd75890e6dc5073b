#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

class QWidget;

// Dragging the fill markers. A press on a marker keeps the mouse on it until the
// button is released, wherever the pointer then is, and a left press shows the drag
// cursor; every release restores the cursor and reports the marker's name and the
// pointer's screen position.
class MarkerDrag : public QObject {
    Q_OBJECT
public:
    explicit MarkerDrag(QObject *parent = nullptr);
    ~MarkerDrag() override;

    // Watches `marker`, whose object name ("S1" … "S13") names its target.
    void watch(QWidget *marker);

    // Whether the drag cursor is shown now.
    bool dragCursorShown() const { return m_cursorShown; }

signals:
    void released(const QString &markerName, QPoint screenPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restoreCursor();

    bool m_cursorShown = false;
};
