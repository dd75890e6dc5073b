// Window behaviour of the main window: system commands, tray icon, modes, exit.
#include "Umain.h"

#include <QCloseEvent>
#include <QEvent>

void TForm1::connectBehaviour() {}
void TForm1::trayNotify(int) {}
void TForm1::Image2DblClick() {}
void TForm1::SpeedButton6Click() {}
void TForm1::SpeedButton4Click() {}
void TForm1::N1Click() {}
void TForm1::SpeedButton5Click() {}
void TForm1::Image3Click() {}
void TForm1::SpeedButton10Click() {}
void TForm1::SpeedButton8Click() {}
void TForm1::hideMainWindow() { hide(); }
void TForm1::pin(QWidget *) {}
void TForm1::unpin(QWidget *) {}
bool TForm1::isSimpleMode() const { return width() == ScreenPPI * 415 / 96; }

void TForm1::closeEvent(QCloseEvent *event)
{
    event->accept();
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}
