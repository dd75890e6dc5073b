#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include <functional>

struct FillComponent;
class QCheckBox;
class QFrame;
class QGroupBox;
class QPlainTextEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The settings dialog "参数设置". It edits the fill profile's switches and delays in memory,
// the picture paths (applied by the main window after OK, see ApplyPictureChoice) and,
// behind a hidden 4 × 4 switch, the raw-data setting, which is written at once.
// What belongs to the reading cycle and the main window leaves through signals.
// Each control's objectName is its member name without the "m_" prefix.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `profile` is the station's fill profile; it must outlive the dialog.
    SettingsDialog(QString appDir, FillComponent &profile, QWidget *parent = nullptr);

    // The reader's port number; the baud-rate button shows only for serial ports 1 to 16.
    // Set it before each opening.
    void setReaderPort(int port) { m_readerPort = port; }
    int readerPort() const { return m_readerPort; }

    // Picks a picture file for "..."; returns its full path or an empty text when cancelled.
    // The default runs an open-picture dialog; tests replace it.
    using PictureChooser = std::function<QString(QWidget *parent)>;
    void setPictureChooser(PictureChooser chooser) { m_chooser = std::move(chooser); }

    // The texts of the delay and picture fields as they stand.
    QString hideDelayText() const;
    QString clearDelayText() const;
    QString backgroundPath() const;
    QString logoPath() const;

signals:
    // The reading cycle's delays of the automatic hide and clear take a new value.
    void hideSecondsChanged(int seconds);
    void clearSecondsChanged(int seconds);
    // A pending automatic hide or clear of the reading cycle is dropped.
    void pendingHideDropped();
    void pendingClearDropped();
    // Whether each read keeps its raw data from now on; already written to the settings file.
    void saveRawDataChanged(bool on);
    // The baud-rate button was pressed; the main window runs the change.
    void baudChangeRequested();
    // The web service's settings were written to the settings file; the station applies them.
    void webServiceChanged();
    // A paired browser was removed from the file of paired browsers; the station lets it go.
    void pairedBrowsersChanged();

public slots:
    // Closes with the OK result, unless a picture path typed in cannot be kept in the settings file.
    void accept() override;

public:
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onAutoFillToggled();
    void onAutoStoreToggled();
    void onReadNewAddressToggled();
    void onAutoHideToggled();
    void onAutoClearToggled();
    void onSaveRawDataToggled();
    void chooseBackground();
    void chooseLogo();
    void restoreDefaultBackground();
    void restoreDefaultLogo();
    void toggleRawDataBox();
    void toggleWebServiceGroup();

private:
    // The longest texts the number fields take.
    static constexpr int kHideTimeLength = 3;
    static constexpr int kClearTimeLength = 3;
    static constexpr int kMaxRecordLength = 8;
    static constexpr int kPortLength = 5;

    void buildControls();
    QLabel *addLabel(const QString &text, int x, int y);
    // Each opening: the fields from the profile and the settings file.
    void loadFields();
    // Each closing, whichever way: the switches and delays into the profile.
    void takeFieldsOnClose();
    // Leaving a number field: its number is taken, a wrong one corrected with a message.
    void takeHideDelay();
    void takeClearDelay();
    void takeMaxRecord();
    // Whether the settings file can hold `path` as the picture of `field`; when it cannot,
    // the operator is told which characters are in the way.
    bool storablePath(const QLineEdit *field, const QString &path);
    // The web service's group below the other controls: built hidden, shown on demand.
    void buildWebServiceGroup();
    void showWebServiceGroup(bool shown);
    // The paired browsers as the file holds them; the selected one removed.
    void showPairedBrowsers();
    void removePairedBrowser();
    // Writes the web service's settings when they changed; false when they are wrong (the
    // operator is told) or cannot be written.
    bool takeWebService();

    QString m_appDir;
    FillComponent &m_profile;
    int m_readerPort = 0;
    PictureChooser m_chooser;
    bool m_closing = false;
    // The picture paths as read at opening or set by the buttons since: a path typed
    // in that the settings file cannot hold gives way to them.
    QString m_backgroundPathKept;
    QString m_logoPathKept;

    QFrame *m_frame = nullptr;
    QCheckBox *m_readNewAddressBox = nullptr;
    QToolButton *m_baudRateButton = nullptr;
    QCheckBox *m_autoFillBox = nullptr;
    QCheckBox *m_autoStoreBox = nullptr;
    QCheckBox *m_autoHideBox = nullptr;
    QLineEdit *m_hideDelayField = nullptr;
    QLabel *m_hideDelayLabel = nullptr;
    QCheckBox *m_autoClearBox = nullptr;
    QLineEdit *m_clearDelayField = nullptr;
    QLabel *m_clearDelayLabel = nullptr;
    QCheckBox *m_saveRawDataBox = nullptr;
    QToolButton *m_showRawDataButton = nullptr;
    QLineEdit *m_backgroundPathField = nullptr;
    QLabel *m_backgroundPathLabel = nullptr;
    QToolButton *m_chooseBackgroundButton = nullptr;
    QToolButton *m_defaultBackgroundButton = nullptr;
    QLineEdit *m_logoPathField = nullptr;
    QLabel *m_logoPathLabel = nullptr;
    QToolButton *m_chooseLogoButton = nullptr;
    QToolButton *m_defaultLogoButton = nullptr;
    QLineEdit *m_maxRecordField = nullptr;
    QLabel *m_maxRecordLabel = nullptr;
    QPushButton *m_okButton = nullptr;
    QToolButton *m_webServiceButton = nullptr;
    QGroupBox *m_webServiceGroup = nullptr;
    QCheckBox *m_webServiceBox = nullptr;
    QLineEdit *m_webPortField = nullptr;
    QPlainTextEdit *m_webOriginsField = nullptr;
    class QListWidget *m_pairedBrowsersList = nullptr;
    QPushButton *m_removeBrowserButton = nullptr;
};

// The main window's pictures, set in the settings dialog.
enum class MainPicture { Background, Logo };

// A picture path as the settings file holds it, loaded; a null image when the path names
// no file or the file is not a picture. Relative paths count from the application folder.
QImage LoadSettingsPicture(const QString &appDir, const QString &path);

// Applies one picture chosen in the settings dialog after it closed with OK:
// a path naming a file is loaded and, when it loads, written to "BackGround"/"bkPic" or
// "LogoPic" (a file that fails to load writes nothing); any other path writes an empty
// text and loads the default picture "bkPic.jpg" / "logoPic.bmp" from the application folder.
// Returns the image to show, or a null image to keep the picture shown now (also when the
// default file is missing). A refused write throws IniWriteError.
QImage ApplyPictureChoice(const QString &appDir, MainPicture which, const QString &chosenPath);
