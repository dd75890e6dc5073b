#pragma once

#include "Ubaksee.h"
#include "Ureport.h"
#include "Usee.h"

#include <QString>

#include <memory>

class TFComSet;
class TFSetup;
class TForm1;

// The five long-lived windows created after the main window, in their order, handed
// to the main window. They live as long as this object.
class StationWindows {
public:
    StationWindows(TForm1 &form1, const QString &appDir);
    ~StationWindows();
    StationWindows(const StationWindows &) = delete;
    StationWindows &operator=(const StationWindows &) = delete;

    TFreport report;
    TFDlgSee search{&report};
    TFComSet *comSet = nullptr; // owned by the settings dialog
    std::unique_ptr<TFSetup> setup;
    TBakSee bakSee{&report};
};
