#pragma once

#include <QDialog>

// The backup viewer: lists earlier backups of the card database.
class BackupListDialog : public QDialog {
    Q_OBJECT
public:
    explicit BackupListDialog(QWidget *parent = nullptr);
};
