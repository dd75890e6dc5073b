#pragma once

// Shared pieces of the main-window behaviour tests: the six windows of the station,
// message boxes captured, and steps run from inside modal loops.

#include "SettingsDialog.h"
#include "MessageBox.h"
#include "BaudRateDialog.h"
#include "BackupListDialog.h"
#include "MainWindow.h"
#include "RecordsWindow.h"
#include "SearchDialog.h"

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

// The windows in the program entry's order, the port dialog owned by the settings dialog.
struct Station {
    std::unique_ptr<MainWindow> form;
    std::unique_ptr<RecordsWindow> report;
    std::unique_ptr<SearchDialog> search;
    std::unique_ptr<SettingsDialog> setup;
    BaudRateDialog *comSet = nullptr;
    std::unique_ptr<BackupListDialog> bakSee;

    explicit Station(const QString &appDir)
    {
        form = std::make_unique<MainWindow>(appDir);
        report = std::make_unique<RecordsWindow>();
        search = std::make_unique<SearchDialog>(report.get());
        comSet = new BaudRateDialog(form.get());
        setup = std::make_unique<SettingsDialog>(appDir, form->FillProfile, form.get());
        comSet->setParent(setup.get(), comSet->windowFlags());
        bakSee = std::make_unique<BackupListDialog>(report.get());
        form->setWindows({report.get(), search.get(), comSet, setup.get(), bakSee.get()});
    }
    ~Station()
    {
        bakSee.reset();
        setup.reset();
        search.reset();
        report.reset();
        form.reset();
    }
};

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
