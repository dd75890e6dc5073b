#include "StationWindows.h"

#include "BaudRateDialog.h"
#include "MainWindow.h"
#include "RecordsMaintenance.h"
#include "SettingsDialog.h"

StationWindows::StationWindows(MainWindow &mainWindow, const QString &appDir)
{
    baudRate = new BaudRateDialog(&mainWindow);
    settings = std::make_unique<SettingsDialog>(appDir, mainWindow.fillProfile(), &mainWindow);
    // The port dialog opens from the settings dialog, which stays on top: it belongs above it.
    baudRate->setParent(settings.get(), baudRate->windowFlags());
    mainWindow.setWindows({&records, &search, baudRate, settings.get(), &backupList});
    // The records window browses the station's database; a stored read moves it to its holder.
    records.setSearchDialog(&search);
    records.setRareFontName(mainWindow.rareFontName());
    records.setCardDatabase(mainWindow.database());
    QObject::connect(&mainWindow, &MainWindow::recordsChanged, &records, &RecordsWindow::showStoredHolder);
    maintenance = std::make_unique<RecordsMaintenance>(&records, &backupList, mainWindow.database(), appDir);
}

StationWindows::~StationWindows() = default;
