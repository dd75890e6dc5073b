#pragma once

#include <QDialog>

// The backup viewer: lists earlier backups of the card database.
class TBakSee : public QDialog {
    Q_OBJECT
public:
    explicit TBakSee(QWidget *parent = nullptr);
};
