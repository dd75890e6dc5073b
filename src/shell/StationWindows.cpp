#include "StationWindows.h"

#include "SettingsDialog.h"
#include "BaudRateDialog.h"
#include "MainWindow.h"

StationWindows::StationWindows(MainWindow &form1, const QString &appDir)
{
    comSet = new BaudRateDialog(&form1);
    setup = std::make_unique<SettingsDialog>(appDir, form1.FillProfile, &form1);
    // The port dialog opens from the settings dialog, which stays on top: it belongs above it.
    comSet->setParent(setup.get(), comSet->windowFlags());
    form1.setWindows({&report, &search, comSet, setup.get(), &bakSee});
}

StationWindows::~StationWindows() = default;
