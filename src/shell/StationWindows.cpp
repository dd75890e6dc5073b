#include "StationWindows.h"

#include "Fetup.h"
#include "UComSet.h"
#include "Umain.h"

StationWindows::StationWindows(TForm1 &form1, const QString &appDir)
{
    comSet = new TFComSet(&form1);
    setup = std::make_unique<TFSetup>(appDir, form1.FillProfile, &form1);
    // The port dialog opens from the settings dialog, which stays on top: it belongs above it.
    comSet->setParent(setup.get(), comSet->windowFlags());
    form1.setWindows({&report, &search, comSet, setup.get(), &bakSee});
}

StationWindows::~StationWindows() = default;
