#pragma once

// The startup search waits only briefly for the reader and, on a busy machine, lets its result
// come later, when the cycle's timer starts too. Tests that go on from a connected reader wait
// for that result instead of reading the connection while the search still runs.

#include "ReadingCycle.h"

#include <QSignalSpy>

// Runs the startup search; true once its result has come, within `ms`.
inline bool runStartupSearch(ReadingCycle &cycle, int ms = 20000)
{
    QSignalSpy searched(&cycle, &ReadingCycle::readerResult);
    cycle.startupSearch();
    return !searched.isEmpty() || searched.wait(ms);
}
