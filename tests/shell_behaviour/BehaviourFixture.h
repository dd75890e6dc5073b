#pragma once

// Shared pieces of the main-window behaviour tests: the six windows of the station,
// controls found by name, message boxes captured, and steps run from inside modal loops.

#include "BaudRateDialog.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "SettingsDialog.h"
#include "StationWindows.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <memory>

struct Shown {
    QString text, caption;
    int flags = 0;
    bool operator==(const Shown &) const = default;
};

inline char *toString(const Shown &s)
{
    return qstrdup(QStringLiteral("(%1 | %2 | 0x%3)").arg(s.text, s.caption).arg(s.flags, 0, 16).toUtf8().constData());
}

// The main window and the windows the program entry creates after it, in its order.
// The other windows go first on the way out: the settings dialog is the main window's child.
class StationUnderTest {
public:
    explicit StationUnderTest(const QString &appDir)
        : m_mainWindow(std::make_unique<MainWindow>(appDir)),
          m_windows(std::make_unique<StationWindows>(*m_mainWindow, appDir))
    {
    }

    MainWindow *mainWindow() const { return m_mainWindow.get(); }
    RecordsWindow *records() const { return &m_windows->records; }
    SearchDialog *search() const { return &m_windows->search; }
    SettingsDialog *settings() const { return m_windows->settings.get(); }
    BaudRateDialog *baudRate() const { return m_windows->baudRate; }
    BackupListDialog *backupList() const { return &m_windows->backupList; }

private:
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<StationWindows> m_windows;
};

// The control called `name` inside `parent`. A missing one is a broken test, not a finding.
template <typename T>
T *named(const QObject *parent, const QString &name)
{
    T *child = parent->findChild<T *>(name);
    if (!child)
        qFatal("%s has no %s called \"%s\"", parent->metaObject()->className(), T::staticMetaObject.className(),
               qPrintable(name));
    return child;
}

inline bool pinned(const QWidget *w) { return w->windowFlags().testFlag(Qt::WindowStaysOnTopHint); }

// Runs `action` once, as soon as `ready` holds, also from inside a modal loop.
inline void when(QObject *owner, std::function<bool()> ready, std::function<void()> action)
{
    auto *timer = new QTimer(owner);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, owner, [timer, ready = std::move(ready), action = std::move(action)] {
        if (!ready())
            return;
        timer->stop();
        timer->deleteLater();
        action();
    });
    timer->start();
}

// Counts the hide events a widget receives.
class HideCounter : public QObject {
public:
    explicit HideCounter(QWidget *w) : QObject(w) { w->installEventFilter(this); }
    int hides = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            ++hides;
        return false;
    }
};

// The visible top-level window with this caption.
inline QWidget *windowCalled(const QString &caption)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == caption)
            return w;
    return nullptr;
}
