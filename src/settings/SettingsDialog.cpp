#include "SettingsDialog.h"

#include "FillProfile.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Settings.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>

namespace {

const QString kNotice = QStringLiteral("提示信息");

constexpr int kHideTimeLength = 3;
constexpr int kClearTimeLength = 3;
constexpr int kMaxRecordLength = 8;

// The field's text as a whole number.
bool wholeNumber(const QLineEdit *field, int *value)
{
    bool ok = false;
    const int n = field->text().trimmed().toInt(&ok, 10);
    if (ok)
        *value = n;
    return ok;
}

// Number fields take digits only: any other typed character is dropped, Backspace too.
// Delete, moving the cursor, Tab and the dialog keys pass; a digit that would make the
// text longer than `maxLength` is dropped.
bool digitKeyAllowed(const QLineEdit *field, const QKeyEvent *key, int maxLength)
{
    switch (key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Delete:
        return true;
    case Qt::Key_Backspace:
        return false;
    default:
        break;
    }
    const QString text = key->text();
    if (text.isEmpty())
        return true;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return field->text().size() - field->selectedText().size() + text.size() <= maxLength;
}

QString defaultPictureChooser(QWidget *parent)
{
    return QFileDialog::getOpenFileName(parent, QStringLiteral("打开"), QString(),
                                        QStringLiteral("图片文件 (*.jpg *.jpeg *.bmp *.png *.gif *.ico);;所有文件 (*)"));
}

QImage readPicture(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

} // namespace

SettingsDialog::SettingsDialog(QString appDir, FillComponent &profile, QWidget *parent)
    : QDialog(parent), appDir_(std::move(appDir)), profile_(profile), chooser_(defaultPictureChooser)
{
    setObjectName(QStringLiteral("FSetup"));
    setWindowTitle(QStringLiteral("参数设置"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    setFixedSize(290, 230);
    buildControls();
}

QLabel *SettingsDialog::addLabel(const QString &text, int x, int y)
{
    auto *label = new QLabel(text, this);
    label->adjustSize();
    label->move(x, y);
    return label;
}

void SettingsDialog::buildControls()
{
    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Box | QFrame::Raised);
    Bevel1->setGeometry(1, 3, 288, 190);

    const auto checkBox = [this](const QString &name, const QString &text, int x, int y, int w, int h) {
        auto *box = new QCheckBox(text, this);
        box->setObjectName(name);
        box->setGeometry(x, y, w, h);
        return box;
    };
    const auto speedButton = [this](const QString &name, const QString &text, int x, int y, int w, int h,
                                    bool flat) {
        auto *button = new QToolButton(this);
        button->setObjectName(name);
        button->setText(text);
        button->setGeometry(x, y, w, h);
        button->setAutoRaise(flat);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    const auto numberEdit = [this](const QString &name, int x, int y, int w, int h) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setGeometry(x, y, w, h);
        edit->setAttribute(Qt::WA_InputMethodEnabled, false);
        edit->installEventFilter(this);
        return edit;
    };
    const auto pathEdit = [this](const QString &name, int x, int y, int w, int h) {
        auto *edit = new QLineEdit(this);
        edit->setObjectName(name);
        edit->setGeometry(x, y, w, h);
        return edit;
    };
    // A label left of a field, its right edge 3 pixels from the field, centred on it.
    const auto leftLabel = [this](const QString &text, const QWidget *field) {
        QLabel *label = addLabel(text, 0, 0);
        label->move(field->x() - 3 - label->width(), field->y() + (field->height() - label->height()) / 2);
        return label;
    };
    const auto rightLabel = [this](const QString &text, const QWidget *field) {
        QLabel *label = addLabel(text, 0, 0);
        label->move(field->x() + field->width() + 3, field->y() + (field->height() - label->height()) / 2);
        return label;
    };

    ReadAdd = checkBox(QStringLiteral("ReadAdd"), QStringLiteral("读最新地址"), 20, 8, 101, 15);
    SpeedButton8 = speedButton(QStringLiteral("SpeedButton8"), QStringLiteral("波特率更改"), 209, 8, 74, 22, true);
    AutoFillCheckBox = checkBox(QStringLiteral("AutoFillCheckBox"), QStringLiteral("自动填充"), 20, 31, 101, 14);
    AutoPushDatabaseCheckBox =
        checkBox(QStringLiteral("AutoPushDatabaseCheckBox"), QStringLiteral("信息保存"), 20, 54, 109, 15);
    AutoHideCheckBox = checkBox(QStringLiteral("AutoHideCheckBox"), QString(), 20, 77, 13, 13);
    esHideTime = numberEdit(QStringLiteral("esHideTime"), 36, 76, 25, 17);
    esHideTimeLabel = rightLabel(QStringLiteral("秒后自动隐藏"), esHideTime);
    AutoClearCheckBox = checkBox(QStringLiteral("AutoClearCheckBox"), QString(), 20, 100, 13, 13);
    esClear = numberEdit(QStringLiteral("esClear"), 36, 98, 25, 17);
    esClearLabel = rightLabel(QStringLiteral("秒后清除显示"), esClear);
    CheckBox1 = checkBox(QStringLiteral("CheckBox1"), QStringLiteral("保存原始数据"), 156, 99, 109, 15);
    CheckBox1->hide();
    SpeedButton5 = speedButton(QStringLiteral("SpeedButton5"), QString(), 278, 114, 4, 4, true);
    bkPic = pathEdit(QStringLiteral("bkPic"), 72, 120, 136, 20);
    bkPicLabel = leftLabel(QStringLiteral("背景图片"), bkPic);
    SpeedButton1 = speedButton(QStringLiteral("SpeedButton1"), QStringLiteral("..."), 208, 120, 20, 20, false);
    SpeedButton3 = speedButton(QStringLiteral("SpeedButton3"), QStringLiteral("清  除"), 232, 120, 51, 20, false);
    LogoPic = pathEdit(QStringLiteral("LogoPic"), 72, 142, 136, 20);
    LogoPicLabel = leftLabel(QStringLiteral("Logo图片"), LogoPic);
    SpeedButton2 = speedButton(QStringLiteral("SpeedButton2"), QStringLiteral("..."), 208, 142, 20, 20, false);
    SpeedButton4 = speedButton(QStringLiteral("SpeedButton4"), QStringLiteral("清  除"), 232, 142, 51, 20, false);
    MaxRecord = numberEdit(QStringLiteral("MaxRecord"), 168, 166, 73, 20);
    MaxRecordLabel = leftLabel(QStringLiteral("提示备份数据的身份证数量"), MaxRecord);
    OKbtn = new QPushButton(QStringLiteral("确 定"), this);
    OKbtn->setObjectName(QStringLiteral("OKbtn"));
    OKbtn->setGeometry(97, 200, 88, 25);
    OKbtn->setAutoDefault(false);

    // A check box's handler runs on every change of its state, by the operator or by FormShow.
    connect(AutoFillCheckBox, &QCheckBox::toggled, this, &SettingsDialog::AutoFillCheckBoxClick);
    connect(AutoPushDatabaseCheckBox, &QCheckBox::toggled, this, &SettingsDialog::AutoPushDatabaseCheckBoxClick);
    connect(ReadAdd, &QCheckBox::toggled, this, &SettingsDialog::ReadAddClick);
    connect(AutoHideCheckBox, &QCheckBox::toggled, this, &SettingsDialog::AutoHideCheckBoxClick);
    connect(AutoClearCheckBox, &QCheckBox::toggled, this, &SettingsDialog::AutoClearCheckBoxClick);
    connect(CheckBox1, &QCheckBox::toggled, this, &SettingsDialog::CheckBox1Click);
    connect(SpeedButton1, &QToolButton::clicked, this, &SettingsDialog::SpeedButton1Click);
    connect(SpeedButton2, &QToolButton::clicked, this, &SettingsDialog::SpeedButton2Click);
    connect(SpeedButton3, &QToolButton::clicked, this, &SettingsDialog::SpeedButton3Click);
    connect(SpeedButton4, &QToolButton::clicked, this, &SettingsDialog::SpeedButton4Click);
    connect(SpeedButton5, &QToolButton::clicked, this, &SettingsDialog::SpeedButton5Click);
    connect(SpeedButton8, &QToolButton::clicked, this, &SettingsDialog::SpeedButton8Click);
    connect(OKbtn, &QPushButton::clicked, this, &SettingsDialog::OKbtnClick);

    setTabOrder(ReadAdd, AutoFillCheckBox);
    setTabOrder(AutoFillCheckBox, AutoPushDatabaseCheckBox);
    setTabOrder(AutoPushDatabaseCheckBox, AutoHideCheckBox);
    setTabOrder(AutoHideCheckBox, esHideTime);
    setTabOrder(esHideTime, AutoClearCheckBox);
    setTabOrder(AutoClearCheckBox, esClear);
    setTabOrder(esClear, CheckBox1);
    setTabOrder(CheckBox1, bkPic);
    setTabOrder(bkPic, LogoPic);
    setTabOrder(LogoPic, MaxRecord);
    setTabOrder(MaxRecord, OKbtn);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void SettingsDialog::FormShow()
{
    closing_ = false;
    CheckBox1->hide();
    const Settings settings(appDir_);
    bkPic->setText(settings.bkPic());
    LogoPic->setText(settings.logoPic());
    CheckBox1->setChecked(settings.saveRawData());
    if (profile_.AutoFill)
        AutoFillCheckBox->setChecked(true);
    if (profile_.AutoPushDatabase)
        AutoPushDatabaseCheckBox->setChecked(true);
    if (profile_.bReadNewAddr)
        ReadAdd->setChecked(true);
    esHideTime->setText(QString::number(profile_.nAutoHideTime));
    if (profile_.bAutoHide) {
        emit hideSecondsChanged(profile_.nAutoHideTime);
        AutoHideCheckBox->setChecked(true);
    }
    esClear->setText(QString::number(profile_.nAutoClearTime));
    if (profile_.bAutoClear) {
        emit clearSecondsChanged(profile_.nAutoClearTime);
        AutoClearCheckBox->setChecked(true);
    }
    SpeedButton8->setVisible(readerPort_ >= 1 && readerPort_ <= 16);
    MaxRecord->setText(QString::number(profile_.MaxRecord));
}

void SettingsDialog::AutoFillCheckBoxClick() { profile_.AutoFill = AutoFillCheckBox->isChecked(); }

void SettingsDialog::AutoPushDatabaseCheckBoxClick() { profile_.AutoPushDatabase = AutoPushDatabaseCheckBox->isChecked(); }

void SettingsDialog::ReadAddClick() { profile_.bReadNewAddr = ReadAdd->isChecked(); }

void SettingsDialog::AutoHideCheckBoxClick()
{
    if (AutoHideCheckBox->isChecked()) {
        profile_.bAutoHide = true;
        emit pendingHideDropped();
        emit hideSecondsChanged(profile_.nAutoHideTime);
    } else {
        profile_.bAutoHide = false;
    }
}

void SettingsDialog::AutoClearCheckBoxClick()
{
    if (AutoClearCheckBox->isChecked()) {
        profile_.bAutoClear = true;
        emit pendingClearDropped();
        emit clearSecondsChanged(profile_.nAutoClearTime);
    } else {
        profile_.bAutoClear = false;
    }
}

void SettingsDialog::esHideTimeExit()
{
    int n = 0;
    if (wholeNumber(esHideTime, &n)) {
        profile_.nAutoHideTime = n;
        emit hideSecondsChanged(n);
        return;
    }
    ShowMessageBox(parentWidget(), QStringLiteral("自动隐藏时间设置不正确，请重新设置或者使用默认值！"), kNotice,
                   MsgBox::IconWarning);
    profile_.nAutoHideTime = Settings::DefaultAutoHideTime;
    esHideTime->setText(QString::number(Settings::DefaultAutoHideTime));
}

void SettingsDialog::esClearExit()
{
    int n = 0;
    if (wholeNumber(esClear, &n)) {
        profile_.nAutoClearTime = n;
        emit clearSecondsChanged(n);
        if (n < 1) {
            ShowMessageBox(this, QStringLiteral("自动清除时间不能为零，请重新设置或者使用默认值！"), kNotice, MsgBox::Ok);
            profile_.nAutoClearTime = Settings::DefaultAutoClearTime;
            esClear->setText(QString::number(Settings::DefaultAutoClearTime));
        }
        return;
    }
    ShowMessageBox(parentWidget(), QStringLiteral("自动清除时间设置不正确，请重新设置或者使用默认值！"), kNotice,
                   MsgBox::IconWarning);
    profile_.nAutoClearTime = Settings::DefaultAutoClearTime;
    esClear->setText(QString::number(Settings::DefaultAutoClearTime));
}

void SettingsDialog::MaxRecordExit()
{
    int n = 0;
    if (wholeNumber(MaxRecord, &n)) {
        profile_.MaxRecord = n;
        return;
    }
    // The correction here is a hundred thousand, unlike the file's default.
    constexpr int corrected = 100000;
    ShowMessageBox(this, QStringLiteral("身份证数提示设置不正确，请重新设置或者使用默认值！"), kNotice,
                   MsgBox::IconWarning);
    profile_.MaxRecord = corrected;
    MaxRecord->setText(QString::number(corrected));
}

void SettingsDialog::SpeedButton1Click()
{
    const QString path = chooser_ ? chooser_(this) : QString();
    if (!path.isEmpty())
        bkPic->setText(QFileInfo(path).absoluteFilePath());
}

void SettingsDialog::SpeedButton2Click()
{
    const QString path = chooser_ ? chooser_(this) : QString();
    if (!path.isEmpty())
        LogoPic->setText(QFileInfo(path).absoluteFilePath());
}

void SettingsDialog::SpeedButton3Click() { bkPic->clear(); }

void SettingsDialog::SpeedButton4Click() { LogoPic->clear(); }

void SettingsDialog::SpeedButton5Click() { CheckBox1->setVisible(!CheckBox1->isVisible()); }

void SettingsDialog::CheckBox1Click()
{
    const bool on = CheckBox1->isChecked();
    try {
        Settings(appDir_).setSaveRawData(on);
    } catch (const IniWriteError &e) {
        ShowMessageBox(this, e.message(), QGuiApplication::applicationDisplayName(), MsgBox::IconError);
        return;
    }
    emit saveRawDataChanged(on);
}

void SettingsDialog::OKbtnClick() { accept(); }

void SettingsDialog::SpeedButton8Click() { emit baudChangeRequested(); }

void SettingsDialog::done(int result)
{
    closing_ = true;
    FormClose();
    QDialog::done(result);
}

void SettingsDialog::FormClose()
{
    profile_.AutoFill = AutoFillCheckBox->isChecked();
    profile_.AutoPushDatabase = AutoPushDatabaseCheckBox->isChecked();
    profile_.bReadNewAddr = ReadAdd->isChecked();
    int n = 0;
    if (wholeNumber(esHideTime, &n)) {
        profile_.nAutoHideTime = n;
        emit hideSecondsChanged(n);
    } else {
        profile_.nAutoHideTime = Settings::DefaultAutoHideTime;
        esHideTime->setText(QString::number(Settings::DefaultAutoHideTime));
    }
    if (wholeNumber(esClear, &n)) {
        profile_.nAutoClearTime = n;
        emit clearSecondsChanged(n);
    } else {
        profile_.nAutoClearTime = Settings::DefaultAutoClearTime;
        esClear->setText(QString::number(Settings::DefaultAutoClearTime));
    }
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    QLineEdit *field = nullptr;
    int maxLength = 0;
    void (SettingsDialog::*onExit)() = nullptr;
    if (watched == esHideTime) {
        field = esHideTime;
        maxLength = kHideTimeLength;
        onExit = &SettingsDialog::esHideTimeExit;
    } else if (watched == esClear) {
        field = esClear;
        maxLength = kClearTimeLength;
        onExit = &SettingsDialog::esClearExit;
    } else if (watched == MaxRecord) {
        field = MaxRecord;
        maxLength = kMaxRecordLength;
        onExit = &SettingsDialog::MaxRecordExit;
    }
    if (field) {
        if (event->type() == QEvent::KeyPress)
            return !digitKeyAllowed(field, static_cast<QKeyEvent *>(event), maxLength);
        if (event->type() == QEvent::FocusOut && !closing_) {
            // Only a move to another control of the dialog leaves the field; the dialog
            // losing activation (a message box, another window) does not.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && isVisible())
                (this->*onExit)();
        }
    }
    return QDialog::eventFilter(watched, event);
}

QImage LoadSettingsPicture(const QString &appDir, const QString &path)
{
    if (path.isEmpty())
        return {};
    const QString full = QDir(appDir).absoluteFilePath(path);
    if (!QFileInfo(full).isFile())
        return {};
    return readPicture(full);
}

QImage ApplyPictureChoice(const QString &appDir, MainPicture which, const QString &chosenPath)
{
    Settings settings(appDir);
    const bool background = which == MainPicture::Background;
    const QString full = chosenPath.isEmpty() ? QString() : QDir(appDir).absoluteFilePath(chosenPath);
    if (!full.isEmpty() && QFileInfo(full).isFile()) {
        QImage image = readPicture(full);
        if (!image.isNull()) {
            if (background)
                settings.setBkPic(chosenPath);
            else
                settings.setLogoPic(chosenPath);
        }
        return image;
    }
    if (background)
        settings.setBkPic(QString());
    else
        settings.setLogoPic(QString());
    return LoadSettingsPicture(appDir, background ? QStringLiteral("bkPic.jpg") : QStringLiteral("logoPic.bmp"));
}
