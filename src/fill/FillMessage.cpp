#include "FillMessage.h"


FillMessage FillMessage::warning(const QString &text)
{
    return {text, QStringLiteral("警告信息"), 0x30 /* warning icon, OK */};
}

FillMessage FillMessages::desktopUnavailable(const QString &detail)
{
    QString text = QStringLiteral("无法访问其他程序的窗体：辅助功能总线（AT-SPI）没有运行，不能设置目标，也不能填充。\n"
                                  "请确认已安装 at-spi2-core 并开启桌面的辅助功能。");
    if (!detail.isEmpty())
        text += QStringLiteral("\n（") + detail + QStringLiteral("）");
    return FillMessage::warning(text);
}
