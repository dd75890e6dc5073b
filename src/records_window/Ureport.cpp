/*
 * Opens as its own top-level window, titled and sized 800 by 600.
 */
#include "Ureport.h"

TFreport::TFreport(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("数据查询"));
    resize(800, 600);
}
