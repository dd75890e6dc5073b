#include "RecordsWindow.h"

RecordsWindow::RecordsWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("数据查询"));
    resize(800, 600);
}
