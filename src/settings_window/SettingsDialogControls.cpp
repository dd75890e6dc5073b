/*
 * Builds the settings dialog's controls at fixed pixel positions, plus a web-service group that
 * stays hidden until asked for. The constructor sets the window and font, then runs buildControls
 * before buildWebServiceGroup, because the group's tab chain continues from the OK button made in
 * the first. Check boxes and buttons are wired to the dialog's slots; number fields get a
 * LengthLimit validator and the dialog as their event filter. The four text getters read the
 * fields directly. showPairedBrowsers refills the browser list from a file in the application
 * directory, and showWebServiceGroup switches the dialog between its two fixed sizes.
 */
#include "SettingsDialog.h"

#include "FileDialogs.h"
#include "PairedBrowsers.h"

#include <QCheckBox>
#include <QDir>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QValidator>

// The dialog's controls, built once; the web service's group, shown on demand.

namespace {

// The dialog's size without and with the web service's group.
constexpr QSize kDialogSize(290, 230);
// The group sits at y 230 with height 228, so it ends at 458 and fits inside the 462-pixel height
// with 4 pixels to spare; the width stays 290 either way.
constexpr QSize kDialogWithWebSize(290, 462);

// Refuses an edit (pasting, dropping, an input method) that would make the text longer
// than the field's limit; typed keys are held to it by digitKeyAllowed. Texts the dialog
// puts into the field itself are not edits and show whole, however long.
class LengthLimit : public QValidator {
public:
    // maxLength is compared with QString::size, which counts UTF-16 code units; the field passed
    // as parent owns the validator.
    LengthLimit(int maxLength, QObject *parent) : QValidator(parent), m_maxLength(maxLength) {}

    State validate(QString &input, int &) const override
    {
        // Only the length is judged, never the characters: with a limit of 3, an edit giving
        // "1234" returns Invalid and the field keeps its old text, while "12" or an empty field is
        // Acceptable; Intermediate is never returned.
        return input.size() > m_maxLength ? Invalid : Acceptable;
    }

private:
    int m_maxLength;
};

QString defaultPictureChooser(QWidget *parent)
{
    return chooseFileToOpen(parent, QStringLiteral("打开"),
                            QStringLiteral("图片文件 (*.jpg *.jpeg *.bmp *.png *.gif *.ico);;所有文件 (*)"));
}

} // namespace

// profile is held by reference, so the FillComponent must outlive the dialog; m_chooser starts as
// defaultPictureChooser.
SettingsDialog::SettingsDialog(QString appDir, FillComponent &profile, QWidget *parent)
    : QDialog(parent), m_appDir(std::move(appDir)), m_profile(profile), m_chooser(defaultPictureChooser)
{
    setObjectName(QStringLiteral("settingsDialog"));
    setWindowTitle(QStringLiteral("参数设置"));
    // CustomizeWindowHint limits the frame to the listed hints (title, system menu and close
    // button), and the dialog stays above other windows.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    // Every control below is placed at absolute pixel coordinates, so a fixed 12-pixel font keeps
    // the texts inside those boxes; the dialog's size is fixed too.
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    setFixedSize(kDialogSize);
    // Order matters: buildWebServiceGroup links its tab order from m_okButton, which buildControls
    // creates.
    buildControls();
    buildWebServiceGroup();
}

QString SettingsDialog::hideDelayText() const { return m_hideDelayField->text(); }
QString SettingsDialog::clearDelayText() const { return m_clearDelayField->text(); }
QString SettingsDialog::backgroundPath() const { return m_backgroundPathField->text(); }
QString SettingsDialog::logoPath() const { return m_logoPathField->text(); }

QLabel *SettingsDialog::addLabel(const QString &text, int x, int y)
{
    auto *label = new QLabel(text, this);
    // adjustSize before the move gives the label its text's size, which the left and right label
    // lambdas read to place it.
    label->adjustSize();
    label->move(x, y);
    return label;
}

void SettingsDialog::buildControls()
{
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame"));
    m_frame->setFrameStyle(QFrame::Box | QFrame::Raised);
    // The frame lies behind the controls above the OK button: 3 + 190 ends at y 193, clear of the
    // button at y 200.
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
    // Number fields turn off input methods so composed text cannot reach them, cap their length
    // with a LengthLimit owned by the field, and pass their events to the dialog's eventFilter
    // first.
    const auto numberField = [this](const QString &name, int x, int y, int w, int h, int maxLength) {
        auto *field = new QLineEdit(this);
        field->setObjectName(name);
        field->setGeometry(x, y, w, h);
        field->setAttribute(Qt::WA_InputMethodEnabled, false);
        field->setValidator(new LengthLimit(maxLength, field));
        field->installEventFilter(this);
        return field;
    };
    // Unlike number fields, path fields keep input methods and have no length limit or event
    // filter.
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
        // Worked case: the background field is at x 72, y 120, height 20; a label 48 wide and 14
        // high goes to x 72 - 3 - 48 = 21 and y 120 + (20 - 14) / 2 = 123. Integer division drops
        // the half pixel when the heights differ by an odd number.
        label->move(field->x() - 3 - label->width(), field->y() + (field->height() - label->height()) / 2);
        return label;
    };
    const auto rightLabel = [this](const QString &name, const QString &text, const QWidget *field) {
        QLabel *label = addLabel(text, 0, 0);
        label->setObjectName(name);
        // Mirror of leftLabel: the label starts 3 pixels past the field's right edge, so for the
        // hide-delay field at x 36 and width 25 it is placed at x 64.
        label->move(field->x() + field->width() + 3, field->y() + (field->height() - label->height()) / 2);
        return label;
    };

    m_readNewAddressBox = checkBox(QStringLiteral("readNewAddressBox"), QStringLiteral("读最新地址"), 20, 8, 101, 15);
    m_baudRateButton =
        toolButton(QStringLiteral("baudRateButton"), QStringLiteral("波特率更改"), 209, 8, 74, 22, true);
    m_autoFillBox = checkBox(QStringLiteral("autoFillBox"), QStringLiteral("自动填充"), 20, 31, 101, 14);
    m_autoStoreBox = checkBox(QStringLiteral("autoStoreBox"), QStringLiteral("信息保存"), 20, 54, 109, 15);
    // This box and the clear box below have no text; the number field to their right and the label
    // after it complete each line.
    m_autoHideBox = checkBox(QStringLiteral("autoHideBox"), QString(), 20, 77, 13, 13);
    m_hideDelayField = numberField(QStringLiteral("hideDelayField"), 36, 76, 25, 17, kHideTimeLength);
    m_hideDelayLabel = rightLabel(QStringLiteral("hideDelayLabel"), QStringLiteral("秒后自动隐藏"), m_hideDelayField);
    m_autoClearBox = checkBox(QStringLiteral("autoClearBox"), QString(), 20, 100, 13, 13);
    m_clearDelayField = numberField(QStringLiteral("clearDelayField"), 36, 98, 25, 17, kClearTimeLength);
    m_clearDelayLabel =
        rightLabel(QStringLiteral("clearDelayLabel"), QStringLiteral("秒后清除显示"), m_clearDelayField);
    m_saveRawDataBox = checkBox(QStringLiteral("saveRawDataBox"), QStringLiteral("保存原始数据"), 156, 99, 109, 15);
    // The raw-data box starts hidden; the 4-by-4 flat button placed near it calls toggleRawDataBox
    // when clicked.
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
    // Turned off so that taking focus alone never makes this button the dialog's default button.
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
    connect(m_baudRateButton, &QToolButton::clicked, this, &SettingsDialog::baudChangeRequested);
    connect(m_okButton, &QPushButton::clicked, this, &SettingsDialog::accept);

    // Tool buttons have NoFocus and stay out of the chain; it runs through the check boxes, fields
    // and OK button in screen order, and buildWebServiceGroup extends it past OK.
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

void SettingsDialog::buildWebServiceGroup()
{
    m_webServiceButton = new QToolButton(this);
    m_webServiceButton->setObjectName(QStringLiteral("webServiceButton"));
    m_webServiceButton->setText(QStringLiteral("网页服务 >>"));
    m_webServiceButton->setGeometry(201, 202, 82, 21);
    // Like the other tool buttons it takes no focus, so it stays out of the tab chain.
    m_webServiceButton->setFocusPolicy(Qt::NoFocus);
    connect(m_webServiceButton, &QToolButton::clicked, this, &SettingsDialog::toggleWebServiceGroup);

    // Every widget in the group has the group as parent, so hiding the group hides them all and
    // their coordinates are relative to it.
    m_webServiceGroup = new QGroupBox(QStringLiteral("网页服务"), this);
    m_webServiceGroup->setObjectName(QStringLiteral("webServiceGroup"));
    m_webServiceGroup->setGeometry(1, 230, 288, 228);
    m_webServiceBox = new QCheckBox(QStringLiteral("允许网页读取身份证信息"), m_webServiceGroup);
    m_webServiceBox->setObjectName(QStringLiteral("webServiceBox"));
    m_webServiceBox->setGeometry(10, 18, 170, 16);
    auto *portLabel = new QLabel(QStringLiteral("端口"), m_webServiceGroup);
    portLabel->setObjectName(QStringLiteral("webPortLabel"));
    portLabel->setGeometry(190, 18, 26, 16);
    // Built by hand because the numberField lambda parents to the dialog; it follows the same
    // rules: no input method, a LengthLimit of kPortLength, and the dialog as event filter.
    m_webPortField = new QLineEdit(m_webServiceGroup);
    m_webPortField->setObjectName(QStringLiteral("webPortField"));
    m_webPortField->setGeometry(218, 16, 60, 20);
    m_webPortField->setAttribute(Qt::WA_InputMethodEnabled, false);
    m_webPortField->setValidator(new LengthLimit(kPortLength, m_webPortField));
    m_webPortField->installEventFilter(this);
    auto *originsLabel = new QLabel(QStringLiteral("允许的网页来源（每行一个，如 http://127.0.0.1:8000）"), m_webServiceGroup);
    originsLabel->setObjectName(QStringLiteral("webOriginsLabel"));
    originsLabel->setGeometry(10, 40, 270, 16);
    m_webOriginsField = new QPlainTextEdit(m_webServiceGroup);
    m_webOriginsField->setObjectName(QStringLiteral("webOriginsField"));
    m_webOriginsField->setGeometry(10, 58, 268, 72);
    // Tab leaves the box instead of inserting a tab character, which keeps the tab chain intact;
    // no wrapping keeps each origin on one visual line.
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
    // Disabled until a row is current; the connection below enables it for any row and disables it
    // when the current row becomes -1, as with an empty list.
    m_removeBrowserButton->setEnabled(false);
    connect(m_pairedBrowsersList, &QListWidget::currentRowChanged, this,
            [this](int row) { m_removeBrowserButton->setEnabled(row >= 0); });
    connect(m_removeBrowserButton, &QPushButton::clicked, this, &SettingsDialog::removePairedBrowser);
    // Hidden at the start, which matches the kDialogSize the constructor set; showWebServiceGroup
    // reveals it.
    m_webServiceGroup->hide();

    setTabOrder(m_okButton, m_webServiceBox);
    setTabOrder(m_webServiceBox, m_webPortField);
    setTabOrder(m_webPortField, m_webOriginsField);
    setTabOrder(m_webOriginsField, m_pairedBrowsersList);
    setTabOrder(m_pairedBrowsersList, m_removeBrowserButton);
}

void SettingsDialog::showPairedBrowsers()
{
    // The file under the application directory is reread on each call, so the list shows what the
    // file holds now.
    PairedBrowsers paired(QDir(m_appDir).filePath(QString::fromLatin1(PairedBrowsers::kFileName)));
    paired.load();
    m_pairedBrowsersList->clear();
    for (const PairedBrowsers::Entry &e : paired.entries()) {
        // Each item shows the origin and also stores it under Qt::UserRole, apart from the display
        // text; entries whose pairing time is invalid get no tool tip.
        auto *item = new QListWidgetItem(e.origin, m_pairedBrowsersList);
        item->setData(Qt::UserRole, e.origin);
        if (e.pairedAt.isValid())
            item->setToolTip(QStringLiteral("配对于 %1").arg(e.pairedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    }
    // Rechecking after the refill keeps the button in line with the list's current row, which
    // clearing the list may have reset.
    m_removeBrowserButton->setEnabled(m_pairedBrowsersList->currentRow() >= 0);
}

// isHidden is true while the group is hidden, so each click flips it: hidden becomes shown and
// shown becomes hidden.
void SettingsDialog::toggleWebServiceGroup() { showWebServiceGroup(m_webServiceGroup->isHidden()); }

void SettingsDialog::showWebServiceGroup(bool shown)
{
    m_webServiceGroup->setVisible(shown);
    // The arrows show which way the next click goes; setFixedSize both resizes the dialog and
    // stops the operator from resizing it.
    m_webServiceButton->setText(shown ? QStringLiteral("网页服务 <<") : QStringLiteral("网页服务 >>"));
    setFixedSize(shown ? kDialogWithWebSize : kDialogSize);
}
