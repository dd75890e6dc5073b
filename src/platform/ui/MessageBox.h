#pragma once

#include <QString>

#include <functional>

class QWidget;

// The station's message boxes. Flags and answers use the classic values so that
// callers read like the operator's documentation: 0x30 warning, 0x10 error, 0 plain.
namespace MsgBox {

enum Flags : int {
    Ok = 0x00,
    OkCancel = 0x01,
    YesNoCancel = 0x03,
    YesNo = 0x04,
    IconError = 0x10,
    IconQuestion = 0x20,
    IconWarning = 0x30,
    IconInformation = 0x40,
};

enum Answer : int { IdOk = 1, IdCancel = 2, IdYes = 6, IdNo = 7 };

// Receives every message instead of a real box; returns the answer.
using Handler = std::function<int(const QString &text, const QString &caption, int flags)>;

// Routes every message box of the process to `handler` (tests); an empty handler restores real boxes.
void setHandler(Handler handler);

} // namespace MsgBox

// A modal message box owned by `owner`; the station's topmost windows drop their
// stay-on-top flag while it shows. Returns the answer (MsgBox::Answer).
int ShowMessageBox(QWidget *owner, const QString &text, const QString &caption, int flags);
