#pragma once

#include "CardInfo.h"
#include "Desktop.h"
#include "FillMessage.h"
#include "FillProfile.h"

#include <QString>

#include <array>
#include <optional>

// The texts of the 13 targets, in marker order.
using FillTexts = std::array<QString, FillComponent::TargetCount>;

// The card as the station shows it: the texts of its thirteen fields, in marker order, then
// what only the other kinds of card show. A foreigner's card shows its country in `nation`,
// its card number in `idNumber` and its accepting authority's code in `issuer`.
struct ShownCard {
    QString name, sex, nation, birthDate, address, idNumber, issuer, validFrom, validTo, newAddress,
        cardIin, cardSn, cardDn;
    CardKind kind = CardKind::Resident;
    QString englishName;  // foreigner's card
    QString countryCode;  // foreigner's card: the three-letter code behind `nation`
    QString passNumber;   // residence permit
    QString issueCount;   // residence permit

    bool operator==(const ShownCard &) const = default;
};

// The texts to fill: the shown fields, except the birth date, which is the card's
// "yyyy-mm-dd" date of `card` rather than the displayed text, and the name, which is the
// English name on a foreigner's card without a Chinese one.
FillTexts FillTextsOf(const ShownCard &shown, const CardInfo &card);

// Sends `text` to the target's input box: finds the top-level window captioned
// ProgramName, and sets the text of the window at its top-left corner plus (X, Y).
// False when the target is not set or its window is not found. The text is sent
// whole, whatever its length; whether the window took it is not examined.
bool FillTarget(Desktop &desktop, const FillComponentInfo &target, const QString &text);

// FillTarget for the 13 targets in marker order; returns how many were sent.
int FillAll(Desktop &desktop, const FillComponent &profile, const FillTexts &texts);

// The fills the main window and the reading cycle run. When other programs'
// windows cannot be reached and a target is set, they return a message instead
// of sending nothing silently: the fill button each time it is pressed, the
// automatic fills once until the desktop can be reached again.
class TargetFiller {
public:
    explicit TargetFiller(Desktop &desktop) : m_desktop(desktop) {}

    // The fill button: fill all, whatever AutoFill says. All is the 13 targets, then the
    // English name's target with `englishName`.
    std::optional<FillMessage> fillAll(const FillComponent &profile, const FillTexts &texts,
                                       const QString &englishName = {});
    // After a decoded card: fill all when AutoFill is on and the card's data are complete.
    std::optional<FillMessage> fillAfterRead(const FillComponent &profile, bool cardDataError,
                                             const FillTexts &texts, const QString &englishName = {});
    // After the newest address was read and shown: fill target 10 alone when AutoFill is on.
    std::optional<FillMessage> fillNewAddress(const FillComponent &profile, const QString &newAddress);

private:
    enum class Reach { Ok, Unreachable, Silent };
    Reach reach(bool anyTargetSet, bool automatic, std::optional<FillMessage> *message);

    Desktop &m_desktop;
    bool m_unreachableReported = false;
};
