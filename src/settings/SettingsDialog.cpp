/*
 * Shows and edits the reader's settings; the dialog changes the caller's FillComponent as the
 * operator works, and also writes some keys of the settings file. Each show made by the program
 * calls loadFields, which fills the controls from the profile and the file. Check boxes change the
 * profile at once. The delay and record fields are taken when focus leaves them, and again when
 * the dialog closes. The save-raw-data box writes the file on each toggle, and the web service
 * keys are written only when OK passes accept's checks. The picture paths stay in the fields for
 * the caller, who uses ApplyPictureChoice to store them and LoadSettingsPicture to load them.
 */
#include "SettingsDialog.h"

#include "Cp936.h"
#include "FileDialogs.h"
#include "FillProfile.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "Settings.h"
#include "PairedBrowsers.h"
#include "WebOrigin.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QToolButton>
#include <QValidator>

namespace {

// Message box titles: kNotice for bad numbers or web entries, kWarning for refused picture paths
// and failed browser removals.
const QString kNotice = QStringLiteral("提示信息");
const QString kWarning = QStringLiteral("警告信息");

// Most digits each number field takes by typing; both LengthLimit and digitKeyAllowed use these,
// so a typed delay reaches at most 999 seconds.
constexpr int kHideTimeLength = 3;
constexpr int kClearTimeLength = 3;
constexpr int kMaxRecordLength = 8;
constexpr int kPortLength = 5;

// The dialog's size without and with the web service's group.
constexpr QSize kDialogSize(290, 230);
// The 232 extra pixels of height hold the web service group, which is placed at y 230 with height
// 228.
constexpr QSize kDialogWithWebSize(290, 462);

// The field's text as a whole number.
bool wholeNumber(const QLineEdit *field, int *value)
{
    // toInt in base 10 on the trimmed text: " 12 " gives 12, "-3" gives -3, and "" or "1a" fail
    // with *value left alone, so callers start with 0.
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
    // Navigation and dialog keys are let through before the digit test, so Return and Escape still
    // reach the dialog.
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
    // Keys that carry no text (arrows, Home, modifiers) pass, which is how cursor moves get
    // through.
    const QString text = key->text();
    if (text.isEmpty())
        return true;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    // Selected text is replaced by the typed digits, so its length is subtracted: "12" with one
    // digit selected, plus "5", gives 2 - 1 + 1 = 2 <= 3 and passes; "123" with nothing selected,
    // plus "4", gives 4 > 3 and is dropped.
    return field->text().size() - field->selectedText().size() + text.size() <= maxLength;
}

// Refuses an edit (pasting, dropping, an input method) that would make the text longer
// than the field's limit; typed keys are held to it by digitKeyAllowed. Texts the dialog
// puts into the field itself are not edits and show whole, however long.
class LengthLimit : public QValidator {
public:
    LengthLimit(int maxLength, QObject *parent) : QValidator(parent), m_maxLength(maxLength) {}

    State validate(QString &input, int &) const override
    {
        // Only length is judged here: empty text, or text that is not digits, within the limit is
        // Acceptable.
        return input.size() > m_maxLength ? Invalid : Acceptable;
    }

private:
    int m_maxLength;
};

// The characters of `text` that code page 936 cannot hold, each once, in order of appearance.
QString unstorableCharacters(const QString &text)
{
    QString found;
    for (qsizetype i = 0; i < text.size();) {
        // A high surrogate with another unit after it is taken as one character of two units, so a
        // character outside the basic plane is tested whole; a high surrogate at the end is tested
        // alone.
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        // A character that does not survive an encode and decode round trip through code page 936
        // cannot be written to the settings file; the contains test keeps each such character
        // once.
        if (Cp936::decode(Cp936::encode(character)) != character && !found.contains(character))
            found += character;
        i += length;
    }
    return found;
}

QString defaultPictureChooser(QWidget *parent)
{
    // Callers treat an empty result as a cancelled choice.
    return chooseFileToOpen(parent, QStringLiteral("打开"),
                            QStringLiteral("图片文件 (*.jpg *.jpeg *.bmp *.png *.gif *.ico);;所有文件 (*)"));
}

QImage readPicture(const QString &path)
{
    QImageReader reader(path);
    // The format comes from the file's bytes, not its suffix, so a PNG saved as .jpg still loads;
    // read returns a null image when decoding fails.
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

} // namespace

// buildControls must run before buildWebServiceGroup, because the group's tab order continues from
// m_okButton.
SettingsDialog::SettingsDialog(QString appDir, FillComponent &profile, QWidget *parent)
    : QDialog(parent), m_appDir(std::move(appDir)), m_profile(profile), m_chooser(defaultPictureChooser)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("参数设置"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    // The size is fixed; only showWebServiceGroup switches it between the two sizes.
    setFixedSize(kDialogSize);
    buildControls();
    buildWebServiceGroup();
}

// These return the text as it stands, unchecked: a delay may be empty, and a path may not have
// been stored yet.
QString SettingsDialog::hideDelayText() const { return m_hideDelayField->text(); }
QString SettingsDialog::clearDelayText() const { return m_clearDelayField->text(); }
QString SettingsDialog::backgroundPath() const { return m_backgroundPathField->text(); }
QString SettingsDialog::logoPath() const { return m_logoPathField->text(); }

QLabel *SettingsDialog::addLabel(const QString &text, int x, int y)
{
    auto *label = new QLabel(text, this);
    // adjustSize runs before the label is placed, so the leftLabel and rightLabel lambdas can use
    // its width.
    label->adjustSize();
    label->move(x, y);
    return label;
}

void SettingsDialog::buildControls()
{
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame"));
    m_frame->setFrameStyle(QFrame::Box | QFrame::Raised);
    m_frame->setGeometry(1, 3, 288, 190);

    const auto checkBox = [this](const QString &name, const QString &text, int x, int y, int w, int h) {
        auto *box = new QCheckBox(text, this);
        box->setObjectName(name);
        box->setGeometry(x, y, w, h);
        return box;
    };
    const auto toolButton = [this](const QString &name, const QString &text, int x, int y, int w, int h,
                                   bool flat) {
        auto *button = new QToolButton(this);
        button->setObjectName(name);
        button->setText(text);
        button->setGeometry(x, y, w, h);
        button->setAutoRaise(flat);
        button->setFocusPolicy(Qt::NoFocus);
        return button;
    };
    // Input methods are off so composed text cannot go around the key filter; the validator limits
    // pasted text; the event filter sends keys and focus loss to eventFilter.
    const auto numberField = [this](const QString &name, int x, int y, int w, int h, int maxLength) {
        auto *field = new QLineEdit(this);
        field->setObjectName(name);
        field->setGeometry(x, y, w, h);
        field->setAttribute(Qt::WA_InputMethodEnabled, false);
        field->setValidator(new LengthLimit(maxLength, field));
        field->installEventFilter(this);
        return field;
    };
    const auto pathField = [this](const QString &name, int x, int y, int w, int h) {
        auto *field = new QLineEdit(this);
        field->setObjectName(name);
        field->setGeometry(x, y, w, h);
        return field;
    };
    // A label left of a field, its right edge 3 pixels from the field, centred on it.
    const auto leftLabel = [this](const QString &name, const QString &text, const QWidget *field) {
        QLabel *label = addLabel(text, 0, 0);
        label->setObjectName(name);
        // Example: a label 60 pixels wide and 14 high beside a field at x 72, y 120, height 20
        // lands at x 9, y 123.
        label->move(field->x() - 3 - label->width(), field->y() + (field->height() - label->height()) / 2);
        return label;
    };
    const auto rightLabel = [this](const QString &name, const QString &text, const QWidget *field) {
        QLabel *label = addLabel(text, 0, 0);
        label->setObjectName(name);
        label->move(field->x() + field->width() + 3, field->y() + (field->height() - label->height()) / 2);
        return label;
    };

    m_readNewAddressBox = checkBox(QStringLiteral("readNewAddressBox"), QStringLiteral("读最新地址"), 20, 8, 101, 15);
    m_baudRateButton =
        toolButton(QStringLiteral("baudRateButton"), QStringLiteral("波特率更改"), 209, 8, 74, 22, true);
    m_autoFillBox = checkBox(QStringLiteral("autoFillBox"), QStringLiteral("自动填充"), 20, 31, 101, 14);
    m_autoStoreBox = checkBox(QStringLiteral("autoStoreBox"), QStringLiteral("信息保存"), 20, 54, 109, 15);
    // The box has no text; the rightLabel after the delay field reads as its caption.
    m_autoHideBox = checkBox(QStringLiteral("autoHideBox"), QString(), 20, 77, 13, 13);
    m_hideDelayField = numberField(QStringLiteral("hideDelayField"), 36, 76, 25, 17, kHideTimeLength);
    m_hideDelayLabel = rightLabel(QStringLiteral("hideDelayLabel"), QStringLiteral("秒后自动隐藏"), m_hideDelayField);
    m_autoClearBox = checkBox(QStringLiteral("autoClearBox"), QString(), 20, 100, 13, 13);
    m_clearDelayField = numberField(QStringLiteral("clearDelayField"), 36, 98, 25, 17, kClearTimeLength);
    m_clearDelayLabel =
        rightLabel(QStringLiteral("clearDelayLabel"), QStringLiteral("秒后清除显示"), m_clearDelayField);
    m_saveRawDataBox = checkBox(QStringLiteral("saveRawDataBox"), QStringLiteral("保存原始数据"), 156, 99, 109, 15);
    // Hidden from the start; the 4×4 flat button below toggles it, and loadFields hides it again
    // on each show.
    m_saveRawDataBox->hide();
    m_showRawDataButton = toolButton(QStringLiteral("showRawDataButton"), QString(), 278, 114, 4, 4, true);
    m_backgroundPathField = pathField(QStringLiteral("backgroundPathField"), 72, 120, 136, 20);
    m_backgroundPathLabel =
        leftLabel(QStringLiteral("backgroundPathLabel"), QStringLiteral("背景图片"), m_backgroundPathField);
    m_chooseBackgroundButton =
        toolButton(QStringLiteral("chooseBackgroundButton"), QStringLiteral("..."), 208, 120, 20, 20, false);
    m_defaultBackgroundButton =
        toolButton(QStringLiteral("defaultBackgroundButton"), QStringLiteral("清  除"), 232, 120, 51, 20, false);
    m_logoPathField = pathField(QStringLiteral("logoPathField"), 72, 142, 136, 20);
    m_logoPathLabel = leftLabel(QStringLiteral("logoPathLabel"), QStringLiteral("Logo图片"), m_logoPathField);
    m_chooseLogoButton =
        toolButton(QStringLiteral("chooseLogoButton"), QStringLiteral("..."), 208, 142, 20, 20, false);
    m_defaultLogoButton =
        toolButton(QStringLiteral("defaultLogoButton"), QStringLiteral("清  除"), 232, 142, 51, 20, false);
    m_maxRecordField = numberField(QStringLiteral("maxRecordField"), 168, 166, 73, 20, kMaxRecordLength);
    m_maxRecordLabel =
        leftLabel(QStringLiteral("maxRecordLabel"), QStringLiteral("提示备份数据的身份证数量"), m_maxRecordField);
    m_okButton = new QPushButton(QStringLiteral("确 定"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setGeometry(97, 200, 88, 25);
    m_okButton->setAutoDefault(false);

    // A check box's handler runs on every change of its state, by the operator or by loadFields.
    connect(m_autoFillBox, &QCheckBox::toggled, this, &SettingsDialog::onAutoFillToggled);
    connect(m_autoStoreBox, &QCheckBox::toggled, this, &SettingsDialog::onAutoStoreToggled);
    connect(m_readNewAddressBox, &QCheckBox::toggled, this, &SettingsDialog::onReadNewAddressToggled);
    connect(m_autoHideBox, &QCheckBox::toggled, this, &SettingsDialog::onAutoHideToggled);
    connect(m_autoClearBox, &QCheckBox::toggled, this, &SettingsDialog::onAutoClearToggled);
    connect(m_saveRawDataBox, &QCheckBox::toggled, this, &SettingsDialog::onSaveRawDataToggled);
    connect(m_chooseBackgroundButton, &QToolButton::clicked, this, &SettingsDialog::chooseBackground);
    connect(m_chooseLogoButton, &QToolButton::clicked, this, &SettingsDialog::chooseLogo);
    connect(m_defaultBackgroundButton, &QToolButton::clicked, this, &SettingsDialog::restoreDefaultBackground);
    connect(m_defaultLogoButton, &QToolButton::clicked, this, &SettingsDialog::restoreDefaultLogo);
    connect(m_showRawDataButton, &QToolButton::clicked, this, &SettingsDialog::toggleRawDataBox);
    // The dialog does not change the baud rate itself; it only passes the click on as a signal.
    connect(m_baudRateButton, &QToolButton::clicked, this, &SettingsDialog::baudChangeRequested);
    // OK goes through the overridden accept, which can keep the dialog open.
    connect(m_okButton, &QPushButton::clicked, this, &SettingsDialog::accept);

    // The tool buttons take no focus, so Tab skips them.
    setTabOrder(m_readNewAddressBox, m_autoFillBox);
    setTabOrder(m_autoFillBox, m_autoStoreBox);
    setTabOrder(m_autoStoreBox, m_autoHideBox);
    setTabOrder(m_autoHideBox, m_hideDelayField);
    setTabOrder(m_hideDelayField, m_autoClearBox);
    setTabOrder(m_autoClearBox, m_clearDelayField);
    setTabOrder(m_clearDelayField, m_saveRawDataBox);
    setTabOrder(m_saveRawDataBox, m_backgroundPathField);
    setTabOrder(m_backgroundPathField, m_logoPathField);
    setTabOrder(m_logoPathField, m_maxRecordField);
    setTabOrder(m_maxRecordField, m_okButton);
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Non-spontaneous shows come from the program (show or exec). A window system restore is
    // spontaneous, so reopening from minimized keeps the operator's unsaved edits.
    if (!event->spontaneous())
        loadFields();
}

void SettingsDialog::loadFields()
{
    // Reset so that leaving a field runs its handler again after an earlier close set m_closing.
    m_closing = false;
    m_saveRawDataBox->hide();
    const Settings settings(m_appDir);
    // The kept paths let accept tell paths typed by the operator from paths read from the file.
    m_backgroundPathKept = settings.bkPic();
    m_logoPathKept = settings.logoPic();
    m_backgroundPathField->setText(m_backgroundPathKept);
    m_logoPathField->setText(m_logoPathKept);
    // If this changes the box's state, onSaveRawDataToggled runs and writes the same value back to
    // the file.
    m_saveRawDataBox->setChecked(settings.saveRawData());
    // Boxes are only ever checked here; the toggled handler then writes the same flag back to the
    // profile.
    if (m_profile.AutoFill)
        m_autoFillBox->setChecked(true);
    if (m_profile.AutoPushDatabase)
        m_autoStoreBox->setChecked(true);
    if (m_profile.bReadNewAddr)
        m_readNewAddressBox->setChecked(true);
    m_hideDelayField->setText(QString::number(m_profile.nAutoHideTime));
    if (m_profile.bAutoHide) {
        // The seconds are signalled first; if the box was unchecked, setChecked then runs
        // onAutoHideToggled, which drops the pending hide and signals the seconds again.
        emit hideSecondsChanged(m_profile.nAutoHideTime);
        m_autoHideBox->setChecked(true);
    }
    m_clearDelayField->setText(QString::number(m_profile.nAutoClearTime));
    if (m_profile.bAutoClear) {
        emit clearSecondsChanged(m_profile.nAutoClearTime);
        m_autoClearBox->setChecked(true);
    }
    // The baud button shows only while m_readerPort is between 1 and 16.
    m_baudRateButton->setVisible(m_readerPort >= 1 && m_readerPort <= 16);
    m_maxRecordField->setText(QString::number(m_profile.MaxRecord));
    m_webServiceBox->setChecked(settings.webBridgeEnabled());
    m_webPortField->setText(QString::number(settings.webBridgePort()));
    // The file keeps the origins separated by spaces; the field shows them one per line.
    m_webOriginsField->setPlainText(WebOrigin::parseList(settings.webBridgeOrigins()).join(u'\n'));
    showPairedBrowsers();
    // The web group starts collapsed on each load.
    showWebServiceGroup(false);
}

void SettingsDialog::buildWebServiceGroup()
{
    m_webServiceButton = new QToolButton(this);
    m_webServiceButton->setObjectName(QStringLiteral("webServiceButton"));
    m_webServiceButton->setText(QStringLiteral("网页服务 >>"));
    m_webServiceButton->setGeometry(201, 202, 82, 21);
    m_webServiceButton->setFocusPolicy(Qt::NoFocus);
    connect(m_webServiceButton, &QToolButton::clicked, this, &SettingsDialog::toggleWebServiceGroup);

    m_webServiceGroup = new QGroupBox(QStringLiteral("网页服务"), this);
    m_webServiceGroup->setObjectName(QStringLiteral("webServiceGroup"));
    m_webServiceGroup->setGeometry(1, 230, 288, 228);
    m_webServiceBox = new QCheckBox(QStringLiteral("允许网页读取身份证信息"), m_webServiceGroup);
    m_webServiceBox->setObjectName(QStringLiteral("webServiceBox"));
    m_webServiceBox->setGeometry(10, 18, 170, 16);
    auto *portLabel = new QLabel(QStringLiteral("端口"), m_webServiceGroup);
    portLabel->setObjectName(QStringLiteral("webPortLabel"));
    portLabel->setGeometry(190, 18, 26, 16);
    m_webPortField = new QLineEdit(m_webServiceGroup);
    m_webPortField->setObjectName(QStringLiteral("webPortField"));
    m_webPortField->setGeometry(218, 16, 60, 20);
    m_webPortField->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_webPortField->setValidator(new LengthLimit(kPortLength, m_webPortField));
    // The port field uses the same length limit and key filter as the number fields, but it is
    // checked only in takeWebService.
    m_webPortField->installEventFilter(this);
    auto *originsLabel = new QLabel(QStringLiteral("允许的网页来源（每行一个，如 http://127.0.0.1:8000）"), m_webServiceGroup);
    originsLabel->setObjectName(QStringLiteral("webOriginsLabel"));
    originsLabel->setGeometry(10, 40, 270, 16);
    m_webOriginsField = new QPlainTextEdit(m_webServiceGroup);
    m_webOriginsField->setObjectName(QStringLiteral("webOriginsField"));
    m_webOriginsField->setGeometry(10, 58, 268, 72);
    // Tab moves focus on instead of inserting a tab, so the chain set below works.
    m_webOriginsField->setTabChangesFocus(true);
    m_webOriginsField->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto *browsersLabel = new QLabel(QStringLiteral("已配对的浏览器扩展"), m_webServiceGroup);
    browsersLabel->setObjectName(QStringLiteral("pairedBrowsersLabel"));
    browsersLabel->setGeometry(10, 134, 200, 16);
    m_pairedBrowsersList = new QListWidget(m_webServiceGroup);
    m_pairedBrowsersList->setObjectName(QStringLiteral("pairedBrowsersList"));
    m_pairedBrowsersList->setGeometry(10, 152, 210, 68);
    m_removeBrowserButton = new QPushButton(QStringLiteral("删除"), m_webServiceGroup);
    m_removeBrowserButton->setObjectName(QStringLiteral("removeBrowserButton"));
    m_removeBrowserButton->setGeometry(226, 152, 52, 22);
    m_removeBrowserButton->setEnabled(false);
    // Remove is enabled only while a row is current.
    connect(m_pairedBrowsersList, &QListWidget::currentRowChanged, this,
            [this](int row) { m_removeBrowserButton->setEnabled(row >= 0); });
    connect(m_removeBrowserButton, &QPushButton::clicked, this, &SettingsDialog::removePairedBrowser);
    m_webServiceGroup->hide();

    setTabOrder(m_okButton, m_webServiceBox);
    setTabOrder(m_webServiceBox, m_webPortField);
    setTabOrder(m_webPortField, m_webOriginsField);
    setTabOrder(m_webOriginsField, m_pairedBrowsersList);
    setTabOrder(m_pairedBrowsersList, m_removeBrowserButton);
}

void SettingsDialog::showPairedBrowsers()
{
    // The list is read from the file beside the program on each call, so it shows what is on disk.
    PairedBrowsers paired(QDir(m_appDir).filePath(QString::fromLatin1(PairedBrowsers::kFileName)));
    paired.load();
    m_pairedBrowsersList->clear();
    for (const PairedBrowsers::Entry &e : paired.entries()) {
        auto *item = new QListWidgetItem(e.origin, m_pairedBrowsersList);
        // removePairedBrowser takes the origin from UserRole, not from the shown text.
        item->setData(Qt::UserRole, e.origin);
        if (e.pairedAt.isValid())
            item->setToolTip(QStringLiteral("配对于 %1").arg(e.pairedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    }
    // clear leaves no row current, so this normally disables Remove again.
    m_removeBrowserButton->setEnabled(m_pairedBrowsersList->currentRow() >= 0);
}

void SettingsDialog::removePairedBrowser()
{
    QListWidgetItem *item = m_pairedBrowsersList->currentItem();
    if (!item)
        return;
    PairedBrowsers paired(QDir(m_appDir).filePath(QString::fromLatin1(PairedBrowsers::kFileName)));
    // If the load or the removal fails, paired.error() is shown and the list is left as it was.
    if (!paired.load() || !paired.remove(item->data(Qt::UserRole).toString())) {
        ShowMessageBox(this, QStringLiteral("无法删除已配对的浏览器扩展：%1").arg(paired.error()), kWarning,
                       MsgBox::IconError);
        return;
    }
    showPairedBrowsers();
    // Sent only after the file has changed.
    emit pairedBrowsersChanged();
}

void SettingsDialog::toggleWebServiceGroup() { showWebServiceGroup(m_webServiceGroup->isHidden()); }

void SettingsDialog::showWebServiceGroup(bool shown)
{
    m_webServiceGroup->setVisible(shown);
    m_webServiceButton->setText(shown ? QStringLiteral("网页服务 <<") : QStringLiteral("网页服务 >>"));
    setFixedSize(shown ? kDialogWithWebSize : kDialogSize);
}

bool SettingsDialog::takeWebService()
{
    int port = 0;
    // The port must parse and lie in 1..65535: "", "0" and "70000" are refused. The group is
    // opened first so the field can be seen before it takes focus.
    if (!IniFile::parseInteger(m_webPortField->text().trimmed(), &port) || port < 1 || port > 65535) {
        showWebServiceGroup(true);
        ShowMessageBox(this, QStringLiteral("网页服务端口应为 1 到 65535 之间的数字。"), kNotice, MsgBox::IconWarning);
        m_webPortField->setFocus();
        return false;
    }
    QStringList invalid;
    // Lines that cannot be parsed are collected in invalid; any such line refuses the whole list.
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
    // Stored separated by spaces, the form loadFields splits again.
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
        // Parsed lists are compared, so changing only the line layout does not rewrite the key.
        if (WebOrigin::parseList(settings.webBridgeOrigins()) != origins) {
            settings.setWebBridgeOrigins(originText);
            changed = true;
        }
    } catch (const IniWriteError &e) {
        ShowMessageBox(this, e.message(), QGuiApplication::applicationDisplayName(), MsgBox::IconError);
        return false;
    }
    // Emitted only when at least one key was written.
    if (changed)
        emit webServiceChanged();
    return true;
}

// The check box handlers change the profile at once, whether the dialog then closes with OK or
// not.
void SettingsDialog::onAutoFillToggled() { m_profile.AutoFill = m_autoFillBox->isChecked(); }

void SettingsDialog::onAutoStoreToggled() { m_profile.AutoPushDatabase = m_autoStoreBox->isChecked(); }

void SettingsDialog::onReadNewAddressToggled() { m_profile.bReadNewAddr = m_readNewAddressBox->isChecked(); }

void SettingsDialog::onAutoHideToggled()
{
    if (m_autoHideBox->isChecked()) {
        m_profile.bAutoHide = true;
        // Checking the box drops any pending hide before the seconds are signalled; unchecking
        // emits nothing.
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
        // Same order as auto hide: the pending clear is dropped, then the seconds are signalled.
        emit pendingClearDropped();
        emit clearSecondsChanged(m_profile.nAutoClearTime);
    } else {
        m_profile.bAutoClear = false;
    }
}

// Runs when focus leaves the hide field; any whole number is taken and signalled.
void SettingsDialog::takeHideDelay()
{
    int n = 0;
    if (wholeNumber(m_hideDelayField, &n)) {
        m_profile.nAutoHideTime = n;
        emit hideSecondsChanged(n);
        return;
    }
    ShowMessageBox(parentWidget(), QStringLiteral("自动隐藏时间设置不正确，请重新设置或者使用默认值！"), kNotice,
                   MsgBox::IconWarning);
    // Example: a cleared field fails wholeNumber, so the profile and the field both get 5.
    m_profile.nAutoHideTime = Settings::DefaultAutoHideTime;
    m_hideDelayField->setText(QString::number(Settings::DefaultAutoHideTime));
}

void SettingsDialog::takeClearDelay()
{
    int n = 0;
    if (wholeNumber(m_clearDelayField, &n)) {
        m_profile.nAutoClearTime = n;
        emit clearSecondsChanged(n);
        // Example: 0 is stored and signalled, then replaced by 15 in the profile and the field; no
        // second signal is sent.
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
    // m_chooser can be replaced or set to nothing; an empty path means no choice, and the field
    // stays as it was.
    const QString path = m_chooser ? m_chooser(this) : QString();
    if (path.isEmpty())
        return;
    // The absolute path is checked and then kept, so accept sees field and kept path equal and
    // does not ask again.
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
    const QString unstorable = unstorableCharacters(path);
    if (unstorable.isEmpty())
        return true;
    // The picture is named from which field is passed.
    const QString picture =
        field == m_backgroundPathField ? QStringLiteral("背景图片") : QStringLiteral("Logo图片");
    ShowMessageBox(this,
                   QStringLiteral("%1的路径中含有无法保存的字符“%2”，请把图片放到其他文件夹或改名后重新选择！")
                       .arg(picture, unstorable),
                   kWarning, MsgBox::IconWarning);
    return false;
}

// OK is refused, and the dialog stays open, when a typed path cannot be stored or the web settings
// fail their checks or their write.
void SettingsDialog::accept()
{
    // A path kept from the settings file passes as it is, even one holding a broken byte.
    bool refused = false;
    for (const auto &[field, kept] : {std::pair{m_backgroundPathField, &m_backgroundPathKept},
                                      std::pair{m_logoPathField, &m_logoPathKept}}) {
        // Example: an operator types a path that holds a character code page 936 lacks; the
        // warning names it and the field goes back to the kept path.
        if (field->text() != *kept && !storablePath(field, field->text())) {
            field->setText(*kept);
            refused = true;
        }
    }
    // Short-circuit: when a path is refused, the web settings are neither checked nor written.
    if (refused || !takeWebService())
        return;
    QDialog::accept();
}

void SettingsDialog::toggleRawDataBox() { m_saveRawDataBox->setVisible(!m_saveRawDataBox->isVisible()); }

void SettingsDialog::onSaveRawDataToggled()
{
    const bool on = m_saveRawDataBox->isChecked();
    try {
        // Written at once, not on OK; on a write failure no signal is sent and the box stays as
        // toggled.
        Settings(m_appDir).setSaveRawData(on);
    } catch (const IniWriteError &e) {
        ShowMessageBox(this, e.message(), QGuiApplication::applicationDisplayName(), MsgBox::IconError);
        return;
    }
    emit saveRawDataChanged(on);
}

void SettingsDialog::done(int result)
{
    // Set before the fields are taken, so focus leaving a field during the close does not run its
    // handler and its message boxes. This path runs for OK, Escape and the close button alike.
    m_closing = true;
    takeFieldsOnClose();
    QDialog::done(result);
}

// Takes the boxes and both delays without message boxes: an unparsable delay silently becomes 5 or
// 15 seconds.
void SettingsDialog::takeFieldsOnClose()
{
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
    QLineEdit *field = nullptr;
    int maxLength = 0;
    // Pointer to the member that takes the field's value when focus leaves it.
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
        if (event->type() == QEvent::KeyPress)
            return !digitKeyAllowed(field, static_cast<QKeyEvent *>(event), maxLength);
        if (event->type() == QEvent::FocusOut && !m_closing) {
            // Only a move to another control of the dialog leaves the field; the dialog
            // losing activation (a message box, another window) does not.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // A hidden dialog's focus loss is ignored too, so hiding it runs no handler.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && isVisible())
                (this->*onLeave)();
        }
    }
    // Events that are not filtered go on to the base class, so the fields still get focus and
    // paint events.
    return QDialog::eventFilter(watched, event);
}

// A relative path is taken from appDir; an empty path, a missing file or a directory gives a null
// image.
QImage LoadSettingsPicture(const QString &appDir, const QString &path)
{
    if (path.isEmpty())
        return {};
    const QString full = QDir(appDir).absoluteFilePath(path);
    if (!QFileInfo(full).isFile())
        return {};
    return readPicture(full);
}

// chosenPath is stored as given, relative or absolute, and only when it decodes to a picture; an
// unreadable file returns a null image and leaves the key alone. An empty or missing path clears
// the key and loads the default picture from appDir. IniWriteError from a setter is not caught
// here.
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
    // The default pictures are fixed files in the application folder, and may be missing, which
    // gives a null image.
    return LoadSettingsPicture(appDir, background ? QStringLiteral("bkPic.jpg") : QStringLiteral("logoPic.bmp"));
}
