#pragma once

#include <QString>

#include <array>

// The kinds of card the readers return; the type character at byte 248 of the text part
// tells them apart.
enum class CardKind {
    Resident,  // blank or NUL: the resident identity card
    Foreigner, // "I": the foreigner's permanent residence identity card (2017 layout)
    Permit,    // "J": the residence permit for Hong Kong, Macao and Taiwan residents
};

// The card read last, in sixteen text slots numbered 1 to 16.
// 1 name, 2 sex code, 3 nationality code, 4 birth date "yyyy-mm-dd", 5 address,
// 6 ID number, 7 issuing authority, 8 validity start "yyyy-mm-dd",
// 9 validity end "yyyy-mm-dd" or "长期", 10 newest address, 11–13 unused,
// 14 card IIN, 15 card SN, 16 card DN (upper-case hexadecimal).
//
// The other kinds use the same slots where their fields mean the same: a foreigner's card
// puts its Chinese name in 1, its three-letter country code in 3, its card number in 6 and
// the code of the accepting authority in 7 (it has no address); a residence permit has no
// nationality. What only they carry has fields of its own.
struct CardInfo {
    enum Slot {
        Name = 1, Sex, Nation, Birth, Address, IdNumber, Issuer, ValidFrom, ValidTo,
        NewAddress, CardIIN = 14, CardSN, CardDN
    };

    QString &operator[](int slot) { return values.at(slot - 1); }
    const QString &operator[](int slot) const { return values.at(slot - 1); }

    std::array<QString, 16> values;

    CardKind kind = CardKind::Resident;
    QString englishName;   // foreigner's card
    QString cardVersion;   // foreigner's card, two digits
    QString passNumber;    // residence permit: the pass for travel to the mainland, 9 characters
    QString issueCount;    // residence permit: times issued, two digits
};
