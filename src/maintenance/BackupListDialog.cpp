/*
 * Sets up the backup viewer as a fixed-size dialog whose only title-bar button closes it.
 */
#include "BackupListDialog.h"

BackupListDialog::BackupListDialog(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("备份查看"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint);
    setFixedSize(445, 248);
}
