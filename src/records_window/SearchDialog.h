#pragma once

#include <QDialog>

// The search dialog of the records window.
class SearchDialog : public QDialog {
    Q_OBJECT
public:
    explicit SearchDialog(QWidget *parent = nullptr);
};
