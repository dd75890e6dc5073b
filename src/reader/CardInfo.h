#pragma once

#include <QString>

#include <array>

// The card read last, in sixteen text slots numbered 1 to 16.
// 1 name, 2 sex code, 3 nationality code, 4 birth date "yyyy-mm-dd", 5 address,
// 6 ID number, 7 issuing authority, 8 validity start "yyyy-mm-dd",
// 9 validity end "yyyy-mm-dd" or "长期", 10 newest address, 11–13 unused,
// 14 card IIN, 15 card SN, 16 card DN (upper-case hexadecimal).
struct CardInfo {
    enum Slot {
        Name = 1, Sex, Nation, Birth, Address, IdNumber, Issuer, ValidFrom, ValidTo,
        NewAddress, CardIIN = 14, CardSN, CardDN
    };

    QString &operator[](int slot) { return values.at(slot - 1); }
    const QString &operator[](int slot) const { return values.at(slot - 1); }

    std::array<QString, 16> values;
};
