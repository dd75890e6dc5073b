#pragma once

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QString>

class QWidget;

// Dragging the fill markers. A press on a marker keeps the mouse on it until the
// button is released, wherever the pointer then is, and a left press shows the drag
// cursor; every release restores the cursor and reports the marker's number and the
// pointer's screen position.
class MarkerDrag : public QObject {
    Q_OBJECT
public:
    explicit MarkerDrag(QObject *parent = nullptr);
    ~MarkerDrag() override;

    // Watches `marker`, the marker of target `number`.
    void watch(QWidget *marker, int number);

    // Whether the drag cursor is shown now.
    bool dragCursorShown() const { return m_cursorShown; }

signals:
    void released(int marker, QPoint screenPos);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restoreCursor();

    bool m_cursorShown = false;
    QHash<const QObject *, int> m_numbers;
};
