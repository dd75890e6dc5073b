/*
 * Runs the settings dialog. Each application-driven show reloads every field from the fill profile
 * and the settings file through loadFields. The switches write into the profile as they are
 * clicked, while the number fields are taken when focus leaves them or, without messages, when the
 * dialog closes in any way. OK refuses picture paths that code page 936 cannot hold and
 * web-service settings that do not parse, keeping the dialog open; valid web settings are written
 * only when they changed. The raw-data switch writes to the file at once, and the free picture
 * functions are used by the main window after OK.
 */
#include "SettingsDialog.h"

#include "Cp936.h"
#include "FillProfile.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PairedBrowsers.h"
#include "Settings.h"
#include "WebOrigin.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QToolButton>

// Loading the fields at each opening, taking them back, and writing what goes to the files.

namespace {

const QString kNotice = QStringLiteral("提示信息");
const QString kWarning = QStringLiteral("警告信息");

// The field's text as a whole number.
bool wholeNumber(const QLineEdit *field, int *value)
{
    bool ok = false;
    const int n = field->text().trimmed().toInt(&ok, 10);
    // On failure `*value` is left alone, so a caller's starting value stays as it was.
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
    // Keys with no text, such as the arrows or Home, pass.
    if (text.isEmpty())
        return true;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    // Selected text is counted as replaced. With "12" and a limit of 3, typing "3" gives 2 - 0 + 1
    // = 3 and passes, and a fourth digit is refused; with "12" selected, typing "9" gives 2 - 2 +
    // 1 = 1.
    return field->text().size() - field->selectedText().size() + text.size() <= maxLength;
}

// The characters of `text` that code page 936 cannot hold, each once, in order of appearance.
QString unstorableCharacters(const QString &text)
{
    QString found;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is tested as one character; a high surrogate at the very end is taken
        // alone.
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        // A character is unstorable when encoding and decoding it does not give it back; a repeat
        // is listed only once.
        if (Cp936::decode(Cp936::encode(character)) != character && !found.contains(character))
            found += character;
        i += length;
    }
    return found;
}

QImage readPicture(const QString &path)
{
    QImageReader reader(path);
    // The format is read from the file's content, so a file with a misleading extension still
    // loads.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

} // namespace

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore after minimising, so they
    // keep the operator's unsaved edits.
    if (!event->spontaneous())
        loadFields();
}

void SettingsDialog::loadFields()
{
    // Cleared so that the focus-out handling in eventFilter works again after an earlier close set
    // it.
    m_closing = false;
    // Hidden at each opening; only toggleRawDataBox shows it.
    m_saveRawDataBox->hide();
    const Settings settings(m_appDir);
    m_backgroundPathKept = settings.bkPic();
    m_logoPathKept = settings.logoPic();
    m_backgroundPathField->setText(m_backgroundPathKept);
    m_logoPathField->setText(m_logoPathKept);
    m_saveRawDataBox->setChecked(settings.saveRawData());
    // Each switch is only turned on here; one already checked stays checked.
    if (m_profile.AutoFill)
        m_autoFillBox->setChecked(true);
    if (m_profile.AutoPushDatabase)
        m_autoStoreBox->setChecked(true);
    if (m_profile.bReadNewAddr)
        m_readNewAddressBox->setChecked(true);
    m_hideDelayField->setText(QString::number(m_profile.nAutoHideTime));
    if (m_profile.bAutoHide) {
        // The reading cycle gets the profile's delay as the dialog opens.
        emit hideSecondsChanged(m_profile.nAutoHideTime);
        m_autoHideBox->setChecked(true);
    }
    m_clearDelayField->setText(QString::number(m_profile.nAutoClearTime));
    if (m_profile.bAutoClear) {
        emit clearSecondsChanged(m_profile.nAutoClearTime);
        m_autoClearBox->setChecked(true);
    }
    // The baud-rate button shows only for serial ports 1 to 16; any other value, including the
    // default 0, hides it.
    m_baudRateButton->setVisible(m_readerPort >= 1 && m_readerPort <= 16);
    m_maxRecordField->setText(QString::number(m_profile.MaxRecord));
    m_webServiceBox->setChecked(settings.webBridgeEnabled());
    m_webPortField->setText(QString::number(settings.webBridgePort()));
    // Origins are shown one per line; takeWebService writes them separated by spaces.
    m_webOriginsField->setPlainText(WebOrigin::parseList(settings.webBridgeOrigins()).join(u'\n'));
    showPairedBrowsers();
    showWebServiceGroup(false);
}

void SettingsDialog::removePairedBrowser()
{
    // Nothing is removed when no item is selected.
    QListWidgetItem *item = m_pairedBrowsersList->currentItem();
    if (!item)
        return;
    // The file is reloaded at each removal, and the item's UserRole data names the entry to
    // remove; a failed load or removal reports paired.error().
    PairedBrowsers paired(QDir(m_appDir).filePath(QString::fromLatin1(PairedBrowsers::kFileName)));
    if (!paired.load() || !paired.remove(item->data(Qt::UserRole).toString())) {
        ShowMessageBox(this, QStringLiteral("无法删除已配对的浏览器扩展：%1").arg(paired.error()), kWarning,
                       MsgBox::IconError);
        return;
    }
    // Only a successful removal refreshes the list and emits the signal.
    showPairedBrowsers();
    emit pairedBrowsersChanged();
}

bool SettingsDialog::takeWebService()
{
    int port = 0;
    // "8080" passes, while "0", "70000" or an empty field are refused; the group is shown first so
    // the focused field is visible.
    if (!IniFile::parseInteger(m_webPortField->text().trimmed(), &port) || port < 1 || port > 65535) {
        showWebServiceGroup(true);
        ShowMessageBox(this, QStringLiteral("网页服务端口应为 1 到 65535 之间的数字。"), kNotice, MsgBox::IconWarning);
        m_webPortField->setFocus();
        return false;
    }
    QStringList invalid;
    // Entries that do not parse are collected in `invalid`, and any of them stops the write.
    const QStringList origins = WebOrigin::parseList(m_webOriginsField->toPlainText(), &invalid);
    if (!invalid.isEmpty()) {
        showWebServiceGroup(true);
        ShowMessageBox(this,
                       QStringLiteral("以下网页来源无法识别：\n%1\n来源写作 http://主机:端口 或 https://主机:端口，不带路径。")
                           .arg(invalid.join(u'\n')),
                       kNotice, MsgBox::IconWarning);
        m_webOriginsField->setFocus();
        return false;
    }
    // Only what changed is written: a file that holds no web settings keeps holding none.
    Settings settings(m_appDir);
    const bool enabled = m_webServiceBox->isChecked();
    const QString originText = origins.join(u' ');
    bool changed = false;
    try {
        if (settings.webBridgeEnabled() != enabled) {
            settings.setWebBridgeEnabled(enabled);
            changed = true;
        }
        if (settings.webBridgePort() != port) {
            settings.setWebBridgePort(port);
            changed = true;
        }
        // Parsed lists are compared, so a change in spacing or line breaks alone writes nothing.
        if (WebOrigin::parseList(settings.webBridgeOrigins()) != origins) {
            settings.setWebBridgeOrigins(originText);
            changed = true;
        }
    } catch (const IniWriteError &e) {
        ShowMessageBox(this, e.message(), QGuiApplication::applicationDisplayName(), MsgBox::IconError);
        return false;
    }
    if (changed)
        emit webServiceChanged();
    return true;
}

void SettingsDialog::onAutoFillToggled() { m_profile.AutoFill = m_autoFillBox->isChecked(); }

void SettingsDialog::onAutoStoreToggled() { m_profile.AutoPushDatabase = m_autoStoreBox->isChecked(); }

void SettingsDialog::onReadNewAddressToggled() { m_profile.bReadNewAddr = m_readNewAddressBox->isChecked(); }

void SettingsDialog::onAutoHideToggled()
{
    if (m_autoHideBox->isChecked()) {
        m_profile.bAutoHide = true;
        // Turning it on drops any pending hide, then resends the delay; turning it off only clears
        // the flag.
        emit pendingHideDropped();
        emit hideSecondsChanged(m_profile.nAutoHideTime);
    } else {
        m_profile.bAutoHide = false;
    }
}

void SettingsDialog::onAutoClearToggled()
{
    if (m_autoClearBox->isChecked()) {
        m_profile.bAutoClear = true;
        emit pendingClearDropped();
        emit clearSecondsChanged(m_profile.nAutoClearTime);
    } else {
        m_profile.bAutoClear = false;
    }
}

void SettingsDialog::takeHideDelay()
{
    int n = 0;
    if (wholeNumber(m_hideDelayField, &n)) {
        m_profile.nAutoHideTime = n;
        emit hideSecondsChanged(n);
        return;
    }
    // Any text that is not a whole number falls back to the settings default, in the profile and
    // in the field.
    ShowMessageBox(parentWidget(), QStringLiteral("自动隐藏时间设置不正确，请重新设置或者使用默认值！"), kNotice,
                   MsgBox::IconWarning);
    m_profile.nAutoHideTime = Settings::DefaultAutoHideTime;
    m_hideDelayField->setText(QString::number(Settings::DefaultAutoHideTime));
}

void SettingsDialog::takeClearDelay()
{
    int n = 0;
    if (wholeNumber(m_clearDelayField, &n)) {
        m_profile.nAutoClearTime = n;
        emit clearSecondsChanged(n);
        // The reading cycle has already been sent n; the correction to the default changes only
        // the profile and the field.
        if (n < 1) {
            ShowMessageBox(this, QStringLiteral("自动清除时间不能为零，请重新设置或者使用默认值！"), kNotice, MsgBox::Ok);
            m_profile.nAutoClearTime = Settings::DefaultAutoClearTime;
            m_clearDelayField->setText(QString::number(Settings::DefaultAutoClearTime));
        }
        return;
    }
    ShowMessageBox(parentWidget(), QStringLiteral("自动清除时间设置不正确，请重新设置或者使用默认值！"), kNotice,
                   MsgBox::IconWarning);
    m_profile.nAutoClearTime = Settings::DefaultAutoClearTime;
    m_clearDelayField->setText(QString::number(Settings::DefaultAutoClearTime));
}

void SettingsDialog::takeMaxRecord()
{
    int n = 0;
    if (wholeNumber(m_maxRecordField, &n)) {
        m_profile.MaxRecord = n;
        return;
    }
    // The correction here is a hundred thousand, unlike the file's default.
    constexpr int corrected = 100000;
    ShowMessageBox(this, QStringLiteral("身份证数提示设置不正确，请重新设置或者使用默认值！"), kNotice,
                   MsgBox::IconWarning);
    m_profile.MaxRecord = corrected;
    m_maxRecordField->setText(QString::number(corrected));
}

void SettingsDialog::chooseBackground()
{
    // With no chooser set or a cancelled choice, nothing changes.
    const QString path = m_chooser ? m_chooser(this) : QString();
    if (path.isEmpty())
        return;
    // A path refused by storablePath leaves both the field and the kept path as they were.
    const QString full = QFileInfo(path).absoluteFilePath();
    if (!storablePath(m_backgroundPathField, full))
        return;
    m_backgroundPathKept = full;
    m_backgroundPathField->setText(full);
}

void SettingsDialog::chooseLogo()
{
    const QString path = m_chooser ? m_chooser(this) : QString();
    if (path.isEmpty())
        return;
    const QString full = QFileInfo(path).absoluteFilePath();
    if (!storablePath(m_logoPathField, full))
        return;
    m_logoPathKept = full;
    m_logoPathField->setText(full);
}

// An empty path brings the default picture back once the dialog closes with OK.
void SettingsDialog::restoreDefaultBackground()
{
    m_backgroundPathKept.clear();
    m_backgroundPathField->clear();
}

void SettingsDialog::restoreDefaultLogo()
{
    m_logoPathKept.clear();
    m_logoPathField->clear();
}

bool SettingsDialog::storablePath(const QLineEdit *field, const QString &path)
{
    // For example, a path holding a character outside code page 936 gets that character quoted in
    // the message, and false is returned.
    const QString unstorable = unstorableCharacters(path);
    if (unstorable.isEmpty())
        return true;
    // The field pointer only picks which picture the message names.
    const QString picture =
        field == m_backgroundPathField ? QStringLiteral("背景图片") : QStringLiteral("Logo图片");
    ShowMessageBox(this,
                   QStringLiteral("%1的路径中含有无法保存的字符“%2”，请把图片放到其他文件夹或改名后重新选择！")
                       .arg(picture, unstorable),
                   kWarning, MsgBox::IconWarning);
    return false;
}

void SettingsDialog::accept()
{
    // A path kept from the settings file passes as it is, even one holding a broken byte.
    bool refused = false;
    for (const auto &[field, kept] : {std::pair{m_backgroundPathField, &m_backgroundPathKept},
                                      std::pair{m_logoPathField, &m_logoPathKept}}) {
        // Only a path that differs from the kept one is checked; a refused one is put back, and
        // both fields are checked before returning, so each refusal shows its own message.
        if (field->text() != *kept && !storablePath(field, field->text())) {
            field->setText(*kept);
            refused = true;
        }
    }
    // The web service is checked only when both picture paths pass; either failure keeps the
    // dialog open.
    if (refused || !takeWebService())
        return;
    QDialog::accept();
}

void SettingsDialog::toggleRawDataBox() { m_saveRawDataBox->setVisible(!m_saveRawDataBox->isVisible()); }

void SettingsDialog::onSaveRawDataToggled()
{
    const bool on = m_saveRawDataBox->isChecked();
    try {
        // Written at once, so it stays even if the dialog is later cancelled; the signal follows
        // only a successful write.
        Settings(m_appDir).setSaveRawData(on);
    } catch (const IniWriteError &e) {
        ShowMessageBox(this, e.message(), QGuiApplication::applicationDisplayName(), MsgBox::IconError);
        return;
    }
    emit saveRawDataChanged(on);
}

void SettingsDialog::done(int result)
{
    // Set before taking the fields so that focus leaving a number field while closing does not run
    // its leave handler and its messages.
    m_closing = true;
    // Runs for OK, cancel and the close box alike.
    takeFieldsOnClose();
    QDialog::done(result);
}

void SettingsDialog::takeFieldsOnClose()
{
    // Unlike takeClearDelay, a clear delay below 1 is taken here as it stands, and a wrong number
    // falls back to the default without a message.
    m_profile.AutoFill = m_autoFillBox->isChecked();
    m_profile.AutoPushDatabase = m_autoStoreBox->isChecked();
    m_profile.bReadNewAddr = m_readNewAddressBox->isChecked();
    int n = 0;
    if (wholeNumber(m_hideDelayField, &n)) {
        m_profile.nAutoHideTime = n;
        emit hideSecondsChanged(n);
    } else {
        m_profile.nAutoHideTime = Settings::DefaultAutoHideTime;
        m_hideDelayField->setText(QString::number(Settings::DefaultAutoHideTime));
    }
    if (wholeNumber(m_clearDelayField, &n)) {
        m_profile.nAutoClearTime = n;
        emit clearSecondsChanged(n);
    } else {
        m_profile.nAutoClearTime = Settings::DefaultAutoClearTime;
        m_clearDelayField->setText(QString::number(Settings::DefaultAutoClearTime));
    }
}

bool SettingsDialog::eventFilter(QObject *watched, QEvent *event)
{
    // The port takes digits only; it is checked when the dialog closes with OK.
    if (watched == m_webPortField && event->type() == QEvent::KeyPress)
        return !digitKeyAllowed(m_webPortField, static_cast<QKeyEvent *>(event), kPortLength);
    // Picks the watched number field's length limit and the handler to run when focus leaves it.
    QLineEdit *field = nullptr;
    int maxLength = 0;
    void (SettingsDialog::*onLeave)() = nullptr;
    if (watched == m_hideDelayField) {
        field = m_hideDelayField;
        maxLength = kHideTimeLength;
        onLeave = &SettingsDialog::takeHideDelay;
    } else if (watched == m_clearDelayField) {
        field = m_clearDelayField;
        maxLength = kClearTimeLength;
        onLeave = &SettingsDialog::takeClearDelay;
    } else if (watched == m_maxRecordField) {
        field = m_maxRecordField;
        maxLength = kMaxRecordLength;
        onLeave = &SettingsDialog::takeMaxRecord;
    }
    if (field) {
        // Returning true swallows the key, so a refused key never reaches the field.
        if (event->type() == QEvent::KeyPress)
            return !digitKeyAllowed(field, static_cast<QKeyEvent *>(event), maxLength);
        if (event->type() == QEvent::FocusOut && !m_closing) {
            // Only a move to another control of the dialog leaves the field; the dialog
            // losing activation (a message box, another window) does not.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // The isVisible check keeps a focus-out during hiding from taking the field.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && isVisible())
                (this->*onLeave)();
        }
    }
    // Every event not swallowed above goes on to the base filter.
    return QDialog::eventFilter(watched, event);
}

QImage LoadSettingsPicture(const QString &appDir, const QString &path)
{
    if (path.isEmpty())
        return {};
    // A relative path resolves against the application folder; an absolute one stays as it is.
    const QString full = QDir(appDir).absoluteFilePath(path);
    if (!QFileInfo(full).isFile())
        return {};
    return readPicture(full);
}

QImage ApplyPictureChoice(const QString &appDir, MainPicture which, const QString &chosenPath)
{
    Settings settings(appDir);
    const bool background = which == MainPicture::Background;
    // The chosen path is written as given, relative or not; it is resolved only to test and load
    // the file.
    const QString full = chosenPath.isEmpty() ? QString() : QDir(appDir).absoluteFilePath(chosenPath);
    if (!full.isEmpty() && QFileInfo(full).isFile()) {
        QImage image = readPicture(full);
        // A file that is not a picture returns a null image and writes nothing, so the main window
        // keeps its current picture.
        if (!image.isNull()) {
            if (background)
                settings.setBkPic(chosenPath);
            else
                settings.setLogoPic(chosenPath);
        }
        return image;
    }
    // An empty path, or one naming no file, clears the setting and loads the default picture.
    if (background)
        settings.setBkPic(QString());
    else
        settings.setLogoPic(QString());
    return LoadSettingsPicture(appDir, background ? QStringLiteral("bkPic.jpg") : QStringLiteral("logoPic.bmp"));
}
