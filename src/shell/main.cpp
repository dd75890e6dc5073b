#include "Fetup.h"
#include "SingleInstance.h"
#include "UComSet.h"
#include "Umain.h"
#include "Ubaksee.h"
#include "Ureport.h"
#include "Usee.h"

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
    TForm1 form1(appDir);
    TFreport freport;
    TFDlgSee dlgSee(&freport);
    auto *comSet = new TFComSet(&form1);
    TFSetup setup(appDir, form1.FillProfile, &form1);
    // The port dialog opens from the settings dialog, which stays on top: it belongs above it.
    comSet->setParent(&setup, comSet->windowFlags());
    TBakSee bakSee(&freport);
    form1.setWindows({&freport, &dlgSee, comSet, &setup, &bakSee});

    // The exit command chosen from the tray menu during a startup message.
    if (form1.exitRequested())
        return 0;
    form1.show();
    return app.exec();
}
