#include "MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <utility>
#include <vector>

namespace {

// Changes the layer of a shown window in place: re-applying window flags would hide it,
// which ends a modal dialog's loop.
void setStaysOnTop(QWidget *w, bool on)
{
    Qt::WindowFlags flags = w->windowFlags();
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow *handle = w->windowHandle()) {
        w->overrideWindowFlags(flags);
        handle->setFlags(flags);
    } else {
        w->setWindowFlags(flags);
    }
}

} // namespace

namespace MsgBox {
namespace {
Handler &handlerSlot()
{
    static Handler h;
    return h;
}
} // namespace

void setHandler(Handler handler)
{
    handlerSlot() = std::move(handler);
}

} // namespace MsgBox

int ShowMessageBox(QWidget *owner, const QString &text, const QString &caption, int flags)
{
    if (const MsgBox::Handler &h = MsgBox::handlerSlot())
        return h(text, caption, flags);

    // Our topmost windows would hide the box; lower them for its duration.
    std::vector<QPointer<QWidget>> lowered;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && (w->windowFlags() & Qt::WindowStaysOnTopHint)) {
            setStaysOnTop(w, false);
            lowered.emplace_back(w);
        }
    }

    QMessageBox box(owner);
    box.setWindowTitle(caption);
    box.setText(text);
    switch (flags & 0xF0) {
    case MsgBox::IconError: box.setIcon(QMessageBox::Critical); break;
    case MsgBox::IconQuestion: box.setIcon(QMessageBox::Question); break;
    case MsgBox::IconWarning: box.setIcon(QMessageBox::Warning); break;
    case MsgBox::IconInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    switch (flags & 0x0F) {
    case MsgBox::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MsgBox::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MsgBox::YesNoCancel:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        break;
    default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    const int pressed = box.exec();

    for (const QPointer<QWidget> &w : lowered) {
        if (w)
            setStaysOnTop(w, true);
    }

    switch (pressed) {
    case QMessageBox::Cancel: return MsgBox::IdCancel;
    case QMessageBox::Yes: return MsgBox::IdYes;
    case QMessageBox::No: return MsgBox::IdNo;
    default: return MsgBox::IdOk;
    }
}
