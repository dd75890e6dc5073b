#pragma once

#include <QDateTime>

#include <array>

// The reading cycle's state, owned by the main window.
struct CycleState {
    bool CycleBusy = false;
    int CycleState = 0; // 0 polling after start, 1 card read (post-read steps due), 2 polling
    bool PromptForCard = true;
    bool Exiting = false;
    bool AutoHideArmed = false;
    QDateTime ShownAt;
    bool AutoClearArmed = false;
    QDateTime ReadAt;
    int HideSeconds = 5;
    int ClearSeconds = 15;
    bool CardDataError = false;
    std::array<unsigned char, 70> NewAddressRaw{};
    // Whether the read being stored produced the run's JPEG work file.
    bool PhotoFromThisRead = false;
};

// Milliseconds of the reading timer.
namespace CycleInterval {
constexpr int Design = 100;
constexpr int AfterRead = 10;
constexpr int AfterPostRead = 300;
constexpr int Polling = 50;
} // namespace CycleInterval
