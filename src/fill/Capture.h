#pragma once

#include "Desktop.h"
#include "FillMessage.h"
#include "FillProfile.h"

#include <QPoint>
#include <QString>

#include <functional>
#include <optional>

// What lies under a screen point, as far as the station's own windows go.
enum class OwnWindowKind {
    None,              // no window of the station
    MainWindow,        // the main window itself (no control of it)
    MainWindowControl, // a control of the main window, or a window it owns
    OtherWindow,       // another window of the station
};

using OwnWindowLocator = std::function<OwnWindowKind(QPoint screenPos)>;

// The main window's title; a captured window with this caption is refused.
QString stationTitle();

struct CaptureResult {
    bool accepted = false;             // the target now holds the captured input box
    std::optional<FillMessage> message; // to show to the operator
};

// Capturing fill targets: the operator drags a marker of the main window onto an
// input box of another program and releases it there.
class TargetCapture {
public:
    TargetCapture(Desktop &desktop, OwnWindowLocator ownWindowAt);

    // Entering capture mode: a message when other programs' windows cannot be
    // reached (capture mode is then pointless), nothing otherwise.
    std::optional<FillMessage> beginCapture();

    // Marker `marker` (1..13, or 14 for the English name) was released at `screenPos`: captures the window there
    // into the marker's target of `profile`, or refuses it. Another number changes
    // nothing and gives no message.
    CaptureResult releaseMarker(int marker, QPoint screenPos, FillComponent &profile);

    // The refusal for a captured window, in the order the checks run; none when the
    // capture stands. `boxIsMainWindow`: the window under the pointer is the main
    // window itself; `topIsMainWindow`: its top-level window is the main window.
    static std::optional<QString> refusal(const QString &programName, bool boxIsMainWindow,
                                          bool topIsMainWindow);

private:
    Desktop &m_desktop;
    OwnWindowLocator m_ownWindowAt;
};
