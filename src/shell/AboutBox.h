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

    // Whether the description scrolls now (it stops while the pointer is over it).
    bool isScrolling() const { return m_scrolling; }
    // Stops the scrolling with the description at the top of its panel (pictures of the box).
    void holdScrollingText();

public slots:
    // One step of the scrolling text.
    void scrollText();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *m_programIcon = nullptr;
    QLabel *m_productName = nullptr;
    QLabel *m_versionLabel = nullptr;
    QLabel *m_buildLabel = nullptr;
    QLabel *m_copyright = nullptr;
    QFrame *m_descriptionPanel = nullptr;
    QLabel *m_descriptionText = nullptr; // scrolls inside the panel
    QPushButton *m_okButton = nullptr;
    QTimer *m_scrollTimer = nullptr;
    bool m_scrolling = false;
};
