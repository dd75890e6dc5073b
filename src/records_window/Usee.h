#pragma once

#include <QDialog>

// The search dialog of the records window.
class TFDlgSee : public QDialog {
    Q_OBJECT
public:
    explicit TFDlgSee(QWidget *parent = nullptr);
};
