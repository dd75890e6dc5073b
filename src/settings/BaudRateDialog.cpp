/*
 * Builds the fixed-size port dialog in code, each widget at a set position, and checks the chosen
 * rate before closing. OK runs BitBtn1Click, which accepts only when the combo text parses as a
 * whole number, while cancel rejects at once. The BaudChange functions map the reader library's
 * failure codes to warning texts.
 */
#include "BaudRateDialog.h"

#include "MessageBox.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

BaudRateDialog::BaudRateDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FComSet"));
    setWindowTitle(QStringLiteral("端口设置"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    QFont f(QStringLiteral("宋体"));
    f.setPixelSize(12);
    setFont(f);
    setFixedSize(246, 117);

    Label1 = new QLabel(QStringLiteral("选择波特率"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(24, 28, 72, 16);

    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    // The box is editable so a rate outside the list can be typed, and NoInsert keeps typed text
    // out of the list items.
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->addItems({QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("38400"),
                         QStringLiteral("57600"), QStringLiteral("115200")});
    ComboBox1->setCurrentText(QStringLiteral("115200"));
    ComboBox1->setGeometry(100, 24, 121, 22);

    BitBtn1 = new QPushButton(QStringLiteral("确 定"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setGeometry(32, 76, 75, 25);
    // OK is the default button, so Enter runs the same check; cancel does not take Enter over when
    // it has the focus.
    BitBtn1->setDefault(true);
    BitBtn2 = new QPushButton(QStringLiteral("取 消"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    BitBtn2->setGeometry(140, 76, 75, 25);
    BitBtn2->setAutoDefault(false);

    connect(BitBtn1, &QPushButton::clicked, this, &BaudRateDialog::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<int> BaudRateDialog::parseBaudRate(const QString &text)
{
    bool ok = false;
    // Spaces around the number are ignored: " 9600 " gives 9600, while "9600bd" or a value beyond
    // int range gives nothing.
    const int rate = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return rate;
}

std::optional<int> BaudRateDialog::baudRate() const { return parseBaudRate(ComboBox1->currentText()); }

void BaudRateDialog::BitBtn1Click()
{
    // On failure the dialog stays open with the text as typed.
    if (!baudRate()) {
        ShowMessageBox(this, QStringLiteral("波特率必须是整数，请重新选择或输入！"), QStringLiteral("警告信息"),
                       MsgBox::IconWarning);
        return;
    }
    accept();
}

namespace BaudChange {

QString getBaudErrorText(int result)
{
    switch (result) {
    // Code 1 has the same text here and in setBaudErrorText.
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
