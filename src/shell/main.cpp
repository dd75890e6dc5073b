#include "DataFolder.h"
#include "MainWindow.h"
#include "MessageBox.h"
#include "QtLanguage.h"
#include "SingleInstance.h"
#include "StationWindows.h"

#include <QApplication>

#include <sys/stat.h>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    loadQtLanguage(app);

    // Beside the program as always, or for an installed program the machine's shared folder.
    const DataFolder data(QCoreApplication::applicationDirPath());
    // Card data are for the operators alone: nothing the station creates is open to other
    // accounts, whatever the umask.
    umask(umask(0) | S_IRWXO);
    if (data.isShared()) {
        // Every account of the folder's group reads and writes what any of them wrote.
        umask(S_IRWXO);
        QString error;
        if (!data.prepare(&error)) {
            ShowMessageBox(nullptr, error, QStringLiteral("警告信息"), MsgBox::IconWarning);
            return 1;
        }
    }

    // The lock is taken before the application name changes: the lock file names the program
    // for a person looking at it. A station that ended, even by a crash, holds no lock.
    // Shared data allow one station on the machine, whichever account starts it.
    SingleInstance instance(data.isShared() ? data.path() : SingleInstance::defaultFolder());
    if (!instance.acquire())
        return 0;

    // The application title. No display name: the platform would append it to every
    // window caption.
    app.setApplicationName(QStringLiteral("Zelvan第二代居民身份证验证软件"));
    // The program lives in the notification area; only the exit command ends it.
    app.setQuitOnLastWindowClosed(false);

    const QString dataDir = data.path();
    // Code only from the program's own folder: the shared data folder is writable by others.
    MainWindow mainWindow(StationFolders{data.programDir(), dataDir});
    StationWindows windows(mainWindow, dataDir);

    // The exit command chosen from the tray menu during a startup message.
    if (mainWindow.exitRequested())
        return 0;
    mainWindow.show();
    return app.exec();
}
