#include "SearchDialog.h"

SearchDialog::SearchDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("数据查询"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    setFixedSize(341, 249);
}
