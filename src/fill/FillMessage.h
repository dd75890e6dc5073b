#pragma once

#include <QString>

class QWidget;

// A message of target capture or filling, for ShowMessageBox.
struct FillMessage {
    QString text;
    QString caption;
    int flags = 0;

    bool operator==(const FillMessage &) const = default;

    // A warning box with a single OK button, captioned "警告信息".
    static FillMessage warning(const QString &text);
    // Shows the message through ShowMessageBox, owned by `owner`.
    int show(QWidget *owner) const;
};

namespace FillMessages {
// The accessibility bus cannot be reached: capture and fill cannot work.
FillMessage desktopUnavailable(const QString &detail);
}
