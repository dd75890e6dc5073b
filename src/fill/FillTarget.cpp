#include "FillTarget.h"

FillTexts FillTextsOf(const ShownCard &shown, const CardInfo &card)
{
    const QString name = shown.name.isEmpty() ? shown.englishName : shown.name;
    return {name, shown.sex, shown.nation, card[CardInfo::Birth], shown.address,
            shown.idNumber, shown.issuer, shown.validFrom, shown.validTo, shown.newAddress,
            shown.cardIin, shown.cardSn, shown.cardDn};
}

bool FillTarget(Desktop &desktop, const FillComponentInfo &target, const QString &text)
{
    if (!target.CanFill)
        return false;
    const WindowHandle top = desktop.findTopLevelWindow(target.ProgramName);
    if (!top)
        return false;
    const QRect rect = desktop.windowRect(top);
    const QPoint fillPoint(rect.left() + target.X, rect.top() + target.Y);
    const WindowHandle box = desktop.windowFromPoint(fillPoint);
    if (box)
        desktop.setWindowText(box, text);
    return true;
}

int FillAll(Desktop &desktop, const FillComponent &profile, const FillTexts &texts)
{
    int sent = 0;
    for (int marker = 1; marker <= FillComponent::TargetCount; ++marker) {
        if (FillTarget(desktop, profile.target(marker), texts[marker - 1]))
            ++sent;
    }
    return sent;
}

namespace {

bool anySet(const FillComponent &profile)
{
    if (profile.EnglishName.CanFill)
        return true;
    for (int marker = 1; marker <= FillComponent::TargetCount; ++marker) {
        if (profile.target(marker).CanFill)
            return true;
    }
    return false;
}

} // namespace

TargetFiller::Reach TargetFiller::reach(bool anyTargetSet, bool automatic,
                                        std::optional<FillMessage> *message)
{
    if (!anyTargetSet)
        return Reach::Silent; // nothing would be sent anyway
    const DesktopStatus status = m_desktop.status();
    if (status.available) {
        m_unreachableReported = false;
        return Reach::Ok;
    }
    if (!automatic || !m_unreachableReported)
        *message = FillMessages::desktopUnavailable(status.error);
    if (automatic)
        m_unreachableReported = true;
    return Reach::Unreachable;
}

std::optional<FillMessage> TargetFiller::fillAll(const FillComponent &profile,
                                                           const FillTexts &texts, const QString &englishName)
{
    std::optional<FillMessage> message;
    if (reach(anySet(profile), false, &message) == Reach::Ok) {
        FillAll(m_desktop, profile, texts);
        FillTarget(m_desktop, profile.EnglishName, englishName);
    }
    return message;
}

std::optional<FillMessage> TargetFiller::fillAfterRead(const FillComponent &profile, bool cardDataError,
                                                       const FillTexts &texts, const QString &englishName)
{
    if (!profile.AutoFill || cardDataError)
        return std::nullopt;
    std::optional<FillMessage> message;
    if (reach(anySet(profile), true, &message) == Reach::Ok) {
        FillAll(m_desktop, profile, texts);
        FillTarget(m_desktop, profile.EnglishName, englishName);
    }
    return message;
}

std::optional<FillMessage> TargetFiller::fillNewAddress(const FillComponent &profile,
                                                        const QString &newAddress)
{
    if (!profile.AutoFill)
        return std::nullopt;
    std::optional<FillMessage> message;
    if (reach(profile.NewAddr.CanFill, true, &message) == Reach::Ok)
        FillTarget(m_desktop, profile.NewAddr, newAddress);
    return message;
}
