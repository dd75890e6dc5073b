#pragma once

#include <QDialog>
#include <QImage>
#include <QString>

#include <functional>

struct FillComponent;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The settings dialog "参数设置". It edits the fill profile's switches and delays in memory,
// the picture paths (applied by the main window after OK, see ApplyPictureChoice) and,
// behind a hidden 4 × 4 switch, the raw-data setting, which is written at once.
// What belongs to the reading cycle and the main window leaves through signals.
class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `profile` is the station's fill profile; it must outlive the dialog.
    SettingsDialog(QString appDir, FillComponent &profile, QWidget *parent = nullptr);

    // The reader's port number; the baud-rate button shows only for serial ports 1 to 16.
    // Set it before each opening.
    void setReaderPort(int port) { readerPort_ = port; }
    int readerPort() const { return readerPort_; }

    // Picks a picture file for "..."; returns its full path or an empty text when cancelled.
    // The default runs an open-picture dialog; tests replace it.
    using PictureChooser = std::function<QString(QWidget *parent)>;
    void setPictureChooser(PictureChooser chooser) { chooser_ = std::move(chooser); }

    QFrame *Bevel1 = nullptr;
    QCheckBox *ReadAdd = nullptr;
    QToolButton *SpeedButton8 = nullptr;
    QCheckBox *AutoFillCheckBox = nullptr;
    QCheckBox *AutoPushDatabaseCheckBox = nullptr;
    QCheckBox *AutoHideCheckBox = nullptr;
    QLineEdit *esHideTime = nullptr;
    QCheckBox *AutoClearCheckBox = nullptr;
    QLineEdit *esClear = nullptr;
    QCheckBox *CheckBox1 = nullptr;
    QToolButton *SpeedButton5 = nullptr;
    QLineEdit *bkPic = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QToolButton *SpeedButton3 = nullptr;
    QLineEdit *LogoPic = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QToolButton *SpeedButton4 = nullptr;
    QLineEdit *MaxRecord = nullptr;
    QPushButton *OKbtn = nullptr;
    QLabel *esHideTimeLabel = nullptr, *esClearLabel = nullptr, *bkPicLabel = nullptr, *LogoPicLabel = nullptr,
           *MaxRecordLabel = nullptr;

signals:
    // HideSeconds / ClearSeconds of the reading cycle take a new value.
    void hideSecondsChanged(int seconds);
    void clearSecondsChanged(int seconds);
    // A pending automatic hide or clear is dropped (AutoHideArmed / AutoClearArmed become false).
    void pendingHideDropped();
    void pendingClearDropped();
    // The main window's SaveRawData takes this value.
    void saveRawDataChanged(bool on);
    // The baud-rate button was pressed; the main window runs the change.
    void baudChangeRequested();

public slots:
    void FormShow();
    void FormClose();
    void AutoFillCheckBoxClick();
    void AutoPushDatabaseCheckBoxClick();
    void ReadAddClick();
    void AutoHideCheckBoxClick();
    void AutoClearCheckBoxClick();
    void esHideTimeExit();
    void esClearExit();
    void MaxRecordExit();
    void SpeedButton1Click();
    void SpeedButton2Click();
    void SpeedButton3Click();
    void SpeedButton4Click();
    void SpeedButton5Click();
    void CheckBox1Click();
    void OKbtnClick();
    void SpeedButton8Click();

public:
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    QLabel *addLabel(const QString &text, int x, int y);

    QString appDir_;
    FillComponent &profile_;
    int readerPort_ = 0;
    PictureChooser chooser_;
    bool closing_ = false;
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
