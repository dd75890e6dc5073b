#pragma once

#include <QWidget>

// The records window: browses, searches, prints and exports the stored holders.
class RecordsWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecordsWindow(QWidget *parent = nullptr);
};
