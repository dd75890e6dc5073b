#pragma once

#include "CardDecoding.h"
#include "CardInfo.h"
#include "CycleState.h"
#include "FillProfile.h"
#include "FillTarget.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class CardDatabase;
class ReaderConnection;
class ReaderLibrary;
class BackupListDialog;
class BaudRateDialog;
class SearchDialog;
class RecordsWindow;
class SettingsDialog;
struct ReaderButtonResult;
class CardStore;
class Desktop;
class ImageBox;
class PhotoDecoder;
class TargetFiller;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QToolButton;

// The main window: the card-shaped face of the station. It owns the state the
// whole program shares: the card read last, the reader connection, the reading
// cycle's state and the fill profile.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const QString &appDir, QWidget *parent = nullptr);
    // With another reader library than the application folder's libsdtapi.so (benchmarks, tests).
    MainWindow(const QString &appDir, std::unique_ptr<ReaderLibrary> library, QWidget *parent = nullptr);
    ~MainWindow() override;

    QString appDir() const { return appDir_; }

    // Injectable clock (tests drive countdowns and "today" with it).
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }
    QDateTime now() const { return clock_ ? clock_() : QDateTime::currentDateTime(); }

    int ShowMessageBox(const QString &text, const QString &caption, int flags);
    // The general error report: an error box captioned with the application title.
    void reportError(const QString &text);

    // --- controls (names as the operator's documentation uses them) ---
    ImageBox *Image1 = nullptr; // card photo
    ImageBox *Image2 = nullptr; // card face
    ImageBox *Image3 = nullptr; // background
    ImageBox *Image4 = nullptr; // logo
    ImageBox *Image5 = nullptr; // small picture
    QFrame *Bevel1 = nullptr;
    QLabel *Label1 = nullptr, *Label2 = nullptr, *Label3 = nullptr, *Label4 = nullptr, *Label5 = nullptr,
           *Label6 = nullptr, *Label7 = nullptr, *Label8 = nullptr, *Label9 = nullptr, *Label10 = nullptr,
           *Label11 = nullptr, *Label12 = nullptr, *Label13 = nullptr, *Label14 = nullptr, *Label15 = nullptr,
           *Label16 = nullptr, *Label17 = nullptr, *Label18 = nullptr, *Label19 = nullptr, *Label23 = nullptr,
           *Label24 = nullptr, *Label25 = nullptr, *Label26 = nullptr, *Ver = nullptr, *Build = nullptr;
    QLineEdit *esName = nullptr, *esSex = nullptr, *esFolk = nullptr, *esBirth = nullptr, *esID = nullptr,
              *esIssue = nullptr, *esBegin = nullptr, *esEnd = nullptr, *esCardGL = nullptr,
              *esCardSN = nullptr, *esCardDN = nullptr;
    QPlainTextEdit *esAddr = nullptr, *esNewAddr = nullptr;
    std::array<QLabel *, 13> S{}; // fill markers "1" … "13" (S[0] is S1)
    QLabel *txtCard = nullptr;
    QToolButton *SpeedButton1 = nullptr, *SpeedButton3 = nullptr, *SpeedButton4 = nullptr,
                *SpeedButton5 = nullptr, *SpeedButton6 = nullptr, *SpeedButton7 = nullptr,
                *SpeedButton10 = nullptr;
    QPushButton *Button1 = nullptr;
    QListWidget *ListBox1 = nullptr;
    QTimer *Timer1 = nullptr;
    QMenu *Pop1 = nullptr;
    QAction *N2 = nullptr, *N3 = nullptr, *N1 = nullptr, *aaa1 = nullptr;
    QSystemTrayIcon *trayIcon = nullptr;

    // --- startup values ---
    int ScreenPPI = 96;
    // Whether the desktop has a notification area (set with the tray icon). Without one,
    // closing or minimising minimises the window instead of hiding it.
    bool TrayAvailable = false;
    QString RareFontName;
    bool SaveRawData = true;
    QString PhotoFileBase;
    QString BackgroundPath, LogoPath;

    // --- card read last and main-window state ---
    CardInfo strInfo;
    bool MngInfoMode = false;
    CardDecoding::NationTable NationNames;
    FillComponent FillProfile;
    CycleState cycle;

    CardDatabase *database() const { return database_.get(); }
    Desktop &desktop() const { return *desktop_; }
    // Replaces the access to other programs' windows (tests use a fake).
    void setDesktop(std::unique_ptr<Desktop> desktop);

    // The other long-lived windows, set by the program entry right after they are created.
    struct Windows {
        RecordsWindow *report = nullptr;
        SearchDialog *search = nullptr;
        BaudRateDialog *comSet = nullptr;
        SettingsDialog *setup = nullptr;
        BackupListDialog *bakSee = nullptr;
    };
    void setWindows(const Windows &windows);
    Windows windows;

    ReaderConnection &reader() const { return *reader_; }

    // --- reading (MainWindowReading.cpp) ---
    void SpeedButton1Click();
    int ReadCard();
    void Timer1Timer();
    // Startup search for the reader and the enabling that follows it.
    void startupReaderSearch();
    void applyReaderResult(const ReaderButtonResult &result);
    void storeCard();
    // The texts of the thirteen fill targets as the card fields show them now.
    FillTexts currentFillTexts() const;

signals:
    // A read was stored: the records window refreshes and moves to the holder when showing.
    void recordsChanged(const QString &idNumber);
    // The status line txtCard took a new text.
    void statusChanged(const QString &text);

public:

    // --- target capture and fill (MainWindowTargets.cpp) ---
    void SpeedButton3Click();
    void SpeedButton7Click();
    // A marker ("S1" … "S13") was released with the pointer at `screenPos`: captures the window there.
    void S1MouseUp(const QString &markerName, QPoint screenPos);

    // --- window behaviour (MainWindowCommands.cpp) ---
    // The tray icon's notification: 0x0201 left button down, 0x0204 right button down.
    void trayNotify(int mouseMessage);
    void Image2DblClick();
    void SpeedButton6Click();
    void SpeedButton4Click();
    void N1Click();
    void SpeedButton5Click();
    void Image3Click();
    void SpeedButton10Click();
    void SpeedButton8Click();
    // Hides the main window as the minimise command does.
    void hideMainWindow();
    void pin(QWidget *window);
    void unpin(QWidget *window);
    bool isSimpleMode() const;
    // Tray menu "退出": the exit button's command.
    void aaa1Click();
    // The exit command has run; also when it ran before the message loop started
    // (during a startup message), where ending the loop does nothing.
    bool exitRequested() const { return closingForExit_; }

    // Texts of a card field, whichever kind of control shows it.
    static QString fieldText(const QWidget *field);
    // The thirteen card fields in the order of the fill markers.
    std::array<QWidget *, 13> cardFields() const;
    void clearCardFields();
    void setStatus(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void FormCreate();
    void loadDesignPictures();
    void applyRareFont();
    void createTrayIcon();
    void readStartupSettings();
    void PrepareStoredQueries();
    void loadProfile();
    void connectReading();
    void connectFill();
    void connectBehaviour();
    // Behaviour state (MainWindowCommands.cpp).
    void connectDialogs();
    void minimiseCommand();
    void restoreCommand();
    void leftButtonDown();
    bool closingForExit_ = false;
    bool quietRestore_ = false;
    bool photoDragging_ = false;
    QPoint photoDragOffset_;
    QObject *dialogsConnectedTo_ = nullptr;
    // Where this program last placed the window; a move elsewhere is the operator's.
    void placed();
    QPoint placedAt_;
    bool settling_ = false;

    QString appDir_;
    Clock clock_;
    std::unique_ptr<CardDatabase> database_;
    std::unique_ptr<CardStore> cardStore_;
    std::unique_ptr<Desktop> desktop_;
    std::unique_ptr<TargetFiller> filler_;
    std::unique_ptr<PhotoDecoder> photoDecoder_;
    std::unique_ptr<ReaderLibrary> readerLibrary_;
    std::unique_ptr<ReaderConnection> reader_;
};
