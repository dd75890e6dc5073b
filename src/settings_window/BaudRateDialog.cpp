/*
 * Builds the fixed-size port dialog, whose editable rate box offers five rates and starts at
 * 115200, and maps the reader library's failure codes to warning texts. OK goes through accept,
 * which parses the box's text with parseBaudRate and keeps the dialog open with a warning when the
 * text is not a whole number; cancel rejects directly. The two text functions stand apart from the
 * dialog: a caller that got a failure code looks it up, and an empty text means nothing is shown.
 */
#include "BaudRateDialog.h"

#include "MessageBox.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

BaudRateDialog::BaudRateDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("baudRateDialog"));
    setWindowTitle(QStringLiteral("端口设置"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    setFixedSize(246, 117);

    m_promptLabel = new QLabel(QStringLiteral("选择波特率"), this);
    m_promptLabel->setObjectName(QStringLiteral("promptLabel"));
    m_promptLabel->setGeometry(24, 28, 72, 16);

    m_baudRateBox = new QComboBox(this);
    m_baudRateBox->setObjectName(QStringLiteral("baudRateBox"));
    // Editable so a rate outside the list can be typed; NoInsert keeps Enter from adding the typed
    // text as a sixth item.
    m_baudRateBox->setEditable(true);
    m_baudRateBox->setInsertPolicy(QComboBox::NoInsert);
    m_baudRateBox->addItems({QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                             QStringLiteral("57600"), QStringLiteral("115200")});
    m_baudRateBox->setCurrentText(QStringLiteral("115200"));
    m_baudRateBox->setGeometry(100, 24, 121, 22);

    m_okButton = new QPushButton(QStringLiteral("确 定"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setGeometry(32, 76, 75, 25);
    m_okButton->setDefault(true);
    m_cancelButton = new QPushButton(QStringLiteral("取 消"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_cancelButton->setGeometry(140, 76, 75, 25);
    // Without this, Cancel would become the default while it has focus, and Enter would then
    // cancel instead of going through accept.
    m_cancelButton->setAutoDefault(false);

    connect(m_okButton, &QPushButton::clicked, this, &BaudRateDialog::accept);
    connect(m_cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<int> BaudRateDialog::parseBaudRate(const QString &text)
{
    bool ok = false;
    // Only the form is checked: " 9600 " gives 9600, while "" or "9600bps" give nothing; a sign
    // passes, so "-1" parses, and no range is checked here.
    const int rate = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return rate;
}

std::optional<int> BaudRateDialog::baudRate() const { return parseBaudRate(m_baudRateBox->currentText()); }

void BaudRateDialog::accept()
{
    if (!baudRate()) {
        ShowMessageBox(this, QStringLiteral("波特率必须是整数，请重新选择或输入！"), QStringLiteral("警告信息"),
                       MsgBox::IconWarning);
        return;
    }
    QDialog::accept();
}

namespace BaudChange {

QString getBaudErrorText(int result)
{
    // Codes not listed give an empty text.
    switch (result) {
    case 1: return QStringLiteral("端口打开失败/端口号不合法");
    case 5: return QStringLiteral("无法获得该SAM_V的波特率，该SAM_V串口不可用。");
    default: return {};
    }
}

QString setBaudErrorText(int result)
{
    switch (result) {
    case 1: return QStringLiteral("端口打开失败/端口号不合法");
    case 2: return QStringLiteral("超时，设置不成功。");
    case 33: return QStringLiteral("输入参数数值错误。");
    default: return {};
    }
}

} // namespace BaudChange
