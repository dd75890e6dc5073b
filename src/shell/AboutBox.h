#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

// The about box "关于Zelvan": product, version and build, the maker, and the maker's
// description scrolling upward in a panel. Created on demand and shown modally.
class AboutBox : public QDialog {
    Q_OBJECT
public:
    explicit AboutBox(QWidget *parent = nullptr);

    QLabel *ProgramIcon = nullptr;
    QLabel *ProductName = nullptr;
    QLabel *Version = nullptr;
    QLabel *Build = nullptr;
    QLabel *Copyright = nullptr;
    QFrame *Panel1 = nullptr;
    QLabel *Comments = nullptr; // scrolls inside Panel1
    QPushButton *OKButton = nullptr;
    QTimer *Timer1 = nullptr;
    bool Scrolling = false;

public slots:
    // One step of the scrolling text.
    void Timer1Timer();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
