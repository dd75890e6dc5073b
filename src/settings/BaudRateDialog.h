#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

// The port dialog "端口设置": the operator picks or types the reader's new baud rate.
// OK closes the dialog only when the text is a whole number; otherwise it says so and
// stays open. exec() gives QDialog::Accepted (OK) or QDialog::Rejected (cancel, close box).
class BaudRateDialog : public QDialog {
    Q_OBJECT
public:
    explicit BaudRateDialog(QWidget *parent = nullptr);

    // The text of ComboBox1 as a whole number, or nothing when it is not one.
    std::optional<int> baudRate() const;
    static std::optional<int> parseBaudRate(const QString &text);

    QLabel *Label1 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QPushButton *BitBtn1 = nullptr; // "确 定"
    QPushButton *BitBtn2 = nullptr; // "取 消"

public slots:
    void BitBtn1Click();
};

// Messages of the baud-rate change for the reader library's result codes (caption
// "警告信息", warning icon); an empty text means the code shows nothing.
namespace BaudChange {
// After SDT_GetCOMBaud failed.
QString getBaudErrorText(int result);
// After SDT_SetCOMBaud failed.
QString setBaudErrorText(int result);
// The reader library's success code.
constexpr int Success = 0x90;
} // namespace BaudChange
