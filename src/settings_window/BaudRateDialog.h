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

    // The text of the rate box as a whole number, or nothing when it is not one.
    std::optional<int> baudRate() const;
    static std::optional<int> parseBaudRate(const QString &text);

public slots:
    // Closes with the OK result only when the rate is a whole number; otherwise says so.
    void accept() override;

private:
    // Each control's objectName is its member name without the "m_" prefix.
    QLabel *m_promptLabel = nullptr;
    QComboBox *m_baudRateBox = nullptr;
    QPushButton *m_okButton = nullptr;     // "确 定"
    QPushButton *m_cancelButton = nullptr; // "取 消"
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
