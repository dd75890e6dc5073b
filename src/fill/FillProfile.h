#pragma once

#include <QString>

#include <array>
#include <cstdint>

// One fill target: the input box of another program's window that receives a card field,
// found again by the caption of its top-level window and its offset from that window.
struct FillComponentInfo {
    QString ProgramName; // caption of the top-level window; empty when refused, "sErr" when never captured
    QString ClassName;   // kind of the input box; shown and stored only
    QString cName;       // "OK" once captured, "sErr" when never captured
    bool CanFill = false;
    std::int32_t X = 0; // input box left minus window left, screen pixels
    std::int32_t Y = 0; // input box top minus window top, screen pixels

    bool operator==(const FillComponentInfo &) const = default;
};

// The fill profile: the 13 targets in marker order and the operator's switches.
// A zeroed value (empty strings, false, 0) until the first load.
struct FillComponent {
    static constexpr int TargetCount = 13;

    bool AutoFill = false;
    bool AutoPushDatabase = false;
    QString ProgramName;
    FillComponentInfo Name, Sex, Folk, Birth, Addr, ID, Issue, Begin, End, NewAddr, CardIIN, CardSN, CardDN;
    bool bAutoHide = false;
    std::int32_t nAutoHideTime = 0;
    bool bAutoClear = false;
    std::int32_t nAutoClearTime = 0;
    bool bReadNewAddr = false;
    std::int32_t CurBAUD = 0;
    std::int32_t MaxRecord = 0;
    // The optional target of marker 14: the English name of a foreigner's card, kept in its
    // own section "EnglishName", which is written once the target was captured. Empty
    // texts until then.
    static constexpr int EnglishNameMarker = 14;
    FillComponentInfo EnglishName;

    // Target of marker 1 ("Name") to 13 ("CardDN"); throws std::out_of_range outside (the
    // English name's target is reached by its member).
    FillComponentInfo &target(int marker);
    const FillComponentInfo &target(int marker) const;

    bool operator==(const FillComponent &) const = default;
};

// Reads every field of `profile` from "FillInfo.ini" in `appDir`, with the file's defaults,
// and, when the file exists, writes "AutoClear"/"nAutoClearTime" back (a stored value of
// 0 or less becomes 15).
// Throws IniWriteError if that write-back is refused, after every field was read.
// Returns true.
bool LoadFillProfile(const QString &appDir, FillComponent &profile);
// The same into a fresh profile.
FillComponent LoadFillProfile(const QString &appDir);

// Writes every field of `profile` to "FillInfo.ini" in `appDir`, booleans as "1"/"0" and
// numbers in decimal. A refused write throws IniWriteError; the keys after it stay unwritten.
// Returns true.
bool SaveFillProfile(const QString &appDir, const FillComponent &profile);
