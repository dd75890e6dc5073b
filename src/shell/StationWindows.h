#pragma once

#include "BackupListDialog.h"
#include "RecordsWindow.h"
#include "SearchDialog.h"

#include <QString>

#include <memory>

class BaudRateDialog;
class RecordsMaintenance;
class SettingsDialog;
class MainWindow;

// The five long-lived windows created after the main window, in their order, handed
// to the main window. They live as long as this object.
class StationWindows {
public:
    StationWindows(MainWindow &mainWindow, const QString &appDir);
    ~StationWindows();
    StationWindows(const StationWindows &) = delete;
    StationWindows &operator=(const StationWindows &) = delete;

    RecordsWindow records;
    SearchDialog search{&records};
    BaudRateDialog *baudRate = nullptr; // owned by the settings dialog
    std::unique_ptr<SettingsDialog> settings;
    BackupListDialog backupList{&records};
    // Export, backup, backup viewing and photo export behind the records window's buttons.
    std::unique_ptr<RecordsMaintenance> maintenance;
};
