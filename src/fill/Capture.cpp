#include "Capture.h"

namespace {

constexpr int MaxClassNameLength = 127;

QString noTargetWindowText()
{
    return QStringLiteral("请将标记拖到其他程序窗体中的输入框上！\n（这里没有可以设置的输入框，目标没有改变。）");
}

} // namespace

QString stationTitle()
{
    return QStringLiteral("Zelvan第二代居民身份证验证软件");
}

TargetCapture::TargetCapture(Desktop &desktop, OwnWindowLocator ownWindowAt)
    : m_desktop(desktop), m_ownWindowAt(std::move(ownWindowAt))
{
}

std::optional<FillMessage> TargetCapture::beginCapture()
{
    const DesktopStatus status = m_desktop.status();
    if (!status.available)
        return FillMessages::desktopUnavailable(status.error);
    return std::nullopt;
}

std::optional<QString> TargetCapture::refusal(const QString &programName, bool boxIsMainWindow,
                                              bool topIsMainWindow)
{
    if (programName == stationTitle())
        return QStringLiteral("不能够设置自己窗体！");
    if (boxIsMainWindow)
        return QStringLiteral("不能够设置自己窗体！");
    if (topIsMainWindow)
        return QStringLiteral("不能够设置自己窗体！！！");
    return std::nullopt;
}

CaptureResult TargetCapture::releaseMarker(int marker, QPoint screenPos, FillComponent &profile)
{
    if (marker < 1 || marker > FillComponent::EnglishNameMarker)
        return {};
    FillComponentInfo &target =
        marker == FillComponent::EnglishNameMarker ? profile.EnglishName : profile.target(marker);

    FillComponentInfo captured;
    bool boxIsMainWindow = false;
    bool topIsMainWindow = false;
    const OwnWindowKind own = m_ownWindowAt ? m_ownWindowAt(screenPos) : OwnWindowKind::None;
    if (own != OwnWindowKind::None) {
        // Every window of the station belongs to the application, whose caption is the
        // title; the station's own windows are never looked up on the desktop.
        captured.ProgramName = stationTitle();
        boxIsMainWindow = own == OwnWindowKind::MainWindow;
        topIsMainWindow = own == OwnWindowKind::MainWindow || own == OwnWindowKind::MainWindowControl;
    } else {
        const DesktopStatus status = m_desktop.status();
        if (!status.available)
            return {false, FillMessages::desktopUnavailable(status.error)};

        const WindowHandle box = m_desktop.windowFromPoint(screenPos);
        WindowHandle top = box ? m_desktop.parent(box) : WindowHandle{};
        if (!top) // the desktop, or a top-level window that is itself the box
            return {false, FillMessage::warning(noTargetWindowText())};
        for (WindowHandle up = m_desktop.parent(top); up; up = m_desktop.parent(up))
            top = up;

        const QRect boxRect = m_desktop.windowRect(box);
        const QRect topRect = m_desktop.windowRect(top);
        if (!boxRect.isValid() || !topRect.isValid()) // the window went away meanwhile
            return {false, FillMessage::warning(noTargetWindowText())};

        captured.ClassName = m_desktop.className(box).left(MaxClassNameLength);
        captured.ProgramName = m_desktop.windowText(top);
        captured.X = boxRect.left() - topRect.left();
        captured.Y = boxRect.top() - topRect.top();
    }
    captured.CanFill = true;
    captured.cName = QStringLiteral("OK");

    if (const auto refused = refusal(captured.ProgramName, boxIsMainWindow, topIsMainWindow)) {
        target.ProgramName.clear();
        target.ClassName.clear();
        target.cName = captured.cName;
        target.X = 0;
        target.Y = 0;
        target.CanFill = false;
        return {false, FillMessage::warning(*refused)};
    }

    target = captured;
    const QString text = QStringLiteral("程序：") + target.ProgramName + QLatin1Char('\n')
        + QStringLiteral("类  ：") + target.ClassName + QLatin1Char('\n')
        + QStringLiteral("状态：") + target.cName + QLatin1Char('\n')
        + QStringLiteral("坐标：") + QString::number(target.X) + QLatin1Char(':')
        + QString::number(target.Y);
    return {true, FillMessage::warning(text)};
}
