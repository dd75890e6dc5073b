#pragma once

#include "ReadingCycle.h"
#include "Station.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class AboutBox;
class BackupListDialog;
class BaudRateDialog;
class CardDatabase;
class Desktop;
class ImageBox;
class ReaderLibrary;
class RecordsWindow;
class SearchDialog;
class SettingsDialog;
struct FillComponent;
struct FillMessage;
class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QToolButton;

// The main window: the card-shaped face of the station. It shows what the station's core
// reports and forwards the operator's commands to it.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(const QString &appDir, QWidget *parent = nullptr);
    // An installed program: its code and its data in folders of their own.
    explicit MainWindow(const StationFolders &folders, QWidget *parent = nullptr);
    // With another reader library than the application folder's libsdtapi.so (benchmarks, tests).
    MainWindow(const QString &appDir, std::unique_ptr<ReaderLibrary> library, QWidget *parent = nullptr);
    MainWindow(const StationFolders &folders, std::unique_ptr<ReaderLibrary> library, QWidget *parent = nullptr);
    ~MainWindow() override;

    QString appDir() const;
    Station &station() const { return *m_station; }
    ReadingCycle &cycle() const;
    ReaderConnection &reader() const;
    CardDatabase *database() const;
    FillComponent &fillProfile() const;
    Desktop &desktop() const;
    // Replaces the access to other programs' windows (tests use a fake).
    void setDesktop(std::unique_ptr<Desktop> desktop);
    // Injectable clock (tests drive countdowns and "today" with it).
    void setClock(ReadingCycle::Clock clock);

    int showMessageBox(const QString &text, const QString &caption, int flags);
    // The general error report: an error box captioned with the application title.
    void reportError(const QString &text);

    // The other long-lived windows, set by the program entry right after they are created.
    struct Windows {
        RecordsWindow *records = nullptr;
        SearchDialog *search = nullptr;
        BaudRateDialog *baudRate = nullptr;
        SettingsDialog *settings = nullptr;
        BackupListDialog *backupList = nullptr;
    };
    void setWindows(const Windows &windows) { m_windows = windows; }
    const Windows &windows() const { return m_windows; }

    // Screen resolution in dots per inch; sizes of the window modes scale with it.
    int screenPpi() const { return m_screenPpi; }
    // Another resolution or notification area than the screen's (tests of the window modes).
    void setScreenPpi(int ppi) { m_screenPpi = ppi; }
    void setTrayAvailable(bool available) { m_trayAvailable = available; }
    // Whether the desktop has a notification area. Without one, closing or minimising
    // minimises the window instead of hiding it.
    bool trayAvailable() const { return m_trayAvailable; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    QString rareFontName() const { return m_rareFontName; }
    bool isSimpleMode() const;
    // The exit command has run; also when it ran before the message loop started
    // (during a startup message), where ending the loop does nothing.
    bool exitRequested() const { return m_closingForExit; }

    // The thirteen card fields in the order of the fill markers.
    std::array<QWidget *, 13> cardFields() const;

public slots:
    void toggleReading();
    void toggleTargetCapture();
    void fillTargets();
    void showRecordsWindow();
    void showSettings();
    void showAbout();
    void changeBaudRate();
    void toggleSimpleMode();
    void toggleManagementNumbers();
    void exitStation();
    // The tray icon was clicked with this button.
    void onTrayClick(Qt::MouseButton button);
    // Hides the main window as the minimise command does.
    void hideMainWindow();
    void pin(QWidget *window);
    void unpin(QWidget *window);

signals:
    // A read was stored: the records window refreshes and moves to the holder when showing.
    void recordsChanged(const QString &idNumber);
    // The status line took a new text.
    void statusChanged(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    // Building and starting (MainWindow.cpp).
    void buildControls();
    void startUp();
    void loadDesignPictures();
    void applyRareFont();
    void createTrayIcon();
    void readStartupSettings();
    void openDatabase();
    void loadProfile();
    void connectReading();
    void connectTargets();
    void connectCommands();
    void connectSettingsDialog();
    void startupReaderSearch();

    // Showing what the core reports.
    void setStatus(const QString &text);
    void showStatus(ReadingCycle::Status status);
    void showReaderResult(const ReaderButtonResult &result);
    void showCard(const ShownCard &card);
    // The captions of the card face for a kind of card; the resident card's by default.
    void showCardCaptions(CardKind kind);
    void clearCard();
    void showPhoto(const QImage &photo);
    void onReaderLost(bool closed);
    void showRecordLimit(int maxRecord);
    void showFillMessage(const FillMessage &message);
    void onMarkerReleased(int marker, QPoint screenPos);

    // Window behaviour (MainWindowCommands.cpp).
    void minimiseCommand();
    void restoreCommand();
    void showFromTray();
    void placed();
    void setCommandButtonsEnabled(bool enabled);
    // A browser extension asks to pair: its code in a window of its own, which does not block
    // the station; it goes when the pairing ends.
    void showPairingCode(const QString &origin, const QString &code);

    std::unique_ptr<Station> m_station;
    class QDialog *m_pairingDialog = nullptr;
    Windows m_windows;

    int m_screenPpi = 96;
    bool m_trayAvailable = false;
    QString m_rareFontName;
    QString m_backgroundPath, m_logoPath;

    bool m_closingForExit = false;
    bool m_quietRestore = false;
    bool m_photoDragging = false;
    QPoint m_photoDragOffset;
    QObject *m_settingsConnectedTo = nullptr;
    // Where this program last placed the window; a move elsewhere is the operator's.
    QPoint m_placedAt;
    bool m_settling = false;

    ImageBox *m_photoView = nullptr;
    ImageBox *m_cardFace = nullptr;
    ImageBox *m_background = nullptr;
    ImageBox *m_logoView = nullptr;
    ImageBox *m_smallPicture = nullptr;
    QFrame *m_cardFrame = nullptr;
    QLabel *m_countryTitle = nullptr, *m_cardTitle = nullptr, *m_systemTitle = nullptr;
    QLabel *m_companyName = nullptr, *m_companyNameEnglish = nullptr;
    QLabel *m_versionCaption = nullptr, *m_versionLabel = nullptr, *m_buildCaption = nullptr, *m_buildLabel = nullptr;
    QLabel *m_nameCaption = nullptr, *m_sexCaption = nullptr, *m_nationCaption = nullptr, *m_birthCaption = nullptr,
           *m_addressCaption = nullptr, *m_idNumberCaption = nullptr, *m_issuerCaption = nullptr,
           *m_newAddressCaption = nullptr, *m_validFromCaption = nullptr, *m_validToCaption = nullptr,
           *m_regionCaption = nullptr, *m_regionLine = nullptr;
    QLabel *m_cardIinCaption = nullptr, *m_cardSnCaption = nullptr, *m_cardDnCaption = nullptr,
           *m_readTimeLabel = nullptr;
    QLineEdit *m_nameField = nullptr, *m_sexField = nullptr, *m_nationField = nullptr, *m_birthField = nullptr,
              *m_idNumberField = nullptr, *m_issuerField = nullptr, *m_validFromField = nullptr,
              *m_validToField = nullptr, *m_cardIinField = nullptr, *m_cardSnField = nullptr,
              *m_cardDnField = nullptr;
    QPlainTextEdit *m_addressField = nullptr, *m_newAddressField = nullptr;
    // A residence permit's pass number, on the card face above the name; hidden for the other kinds.
    QLabel *m_passNumberCaption = nullptr;
    QLineEdit *m_passNumberField = nullptr;
    std::array<QLabel *, 13> m_fillMarkers{};
    // Marker 14, the English name of a foreigner's card, at the left of the address field
    // (which shows that name for such a card); on the card face, so that it follows it.
    QLabel *m_englishNameMarker = nullptr;
    QLabel *m_statusLine = nullptr;
    QToolButton *m_startStopButton = nullptr, *m_settingsButton = nullptr, *m_targetsButton = nullptr,
                *m_fillButton = nullptr, *m_recordsButton = nullptr, *m_exitButton = nullptr,
                *m_managementSwitch = nullptr;
    QPushButton *m_selfTestButton = nullptr;
    QListWidget *m_tableList = nullptr;
    QMenu *m_trayMenu = nullptr;
    QAction *m_recordsAction = nullptr, *m_modeAction = nullptr, *m_aboutAction = nullptr, *m_exitAction = nullptr;
    QSystemTrayIcon *m_trayIcon = nullptr;
};
