#include "SingleInstance.h"
#include "StationWindows.h"
#include "MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The lock is taken before the application name changes: the lock file records the
    // program's name, and a lock is taken over only when no live process of that name holds it.
    SingleInstance instance(SingleInstance::defaultFolder());
    if (!instance.acquire())
        return 0;

    // The application title. No display name: the platform would append it to every
    // window caption.
    app.setApplicationName(QStringLiteral("Zelvan第二代居民身份证验证软件"));
    // The program lives in the notification area; only the exit command ends it.
    app.setQuitOnLastWindowClosed(false);

    const QString appDir = QCoreApplication::applicationDirPath();
    MainWindow mainWindow(appDir);
    StationWindows windows(mainWindow, appDir);

    // The exit command chosen from the tray menu during a startup message.
    if (mainWindow.exitRequested())
        return 0;
    mainWindow.show();
    return app.exec();
}
