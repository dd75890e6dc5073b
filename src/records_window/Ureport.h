#pragma once

#include <QWidget>

// The records window: browses, searches, prints and exports the stored holders.
class TFreport : public QWidget {
    Q_OBJECT
public:
    explicit TFreport(QWidget *parent = nullptr);
};
