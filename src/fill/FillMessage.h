#pragma once

#include <QString>

// A message of target capture or filling for the operator (text, caption, message box flags).
struct FillMessage {
    QString text;
    QString caption;
    int flags = 0;

    bool operator==(const FillMessage &) const = default;

    // A warning box with a single OK button, captioned "警告信息".
    static FillMessage warning(const QString &text);
};

namespace FillMessages {
// The accessibility bus cannot be reached: capture and fill cannot work.
FillMessage desktopUnavailable(const QString &detail);
}
