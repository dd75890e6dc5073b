#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

// How far a piece of long work has come, shared between the thread doing it and the
// window that shows it. The work sets the total and the amount done, calls step() and
// looks at isCancelled() between steps; the window reads the numbers and may cancel.
// Work that runs on the window's own thread gets a step handler that keeps the window
// answering.
class WorkProgress {
public:
    void setTotal(qint64 total) { m_total.store(total, std::memory_order_relaxed); }
    void setDone(qint64 done) { m_done.store(done, std::memory_order_relaxed); }
    void addDone(qint64 step) { m_done.fetch_add(step, std::memory_order_relaxed); }
    qint64 total() const { return m_total.load(std::memory_order_relaxed); }
    qint64 done() const { return m_done.load(std::memory_order_relaxed); }

    // Runs between two steps of the work, on the work's thread.
    void setStepHandler(std::function<void()> handler) { m_stepHandler = std::move(handler); }
    void step()
    {
        if (m_stepHandler)
            m_stepHandler();
    }

    void cancel() { m_cancelled.store(true, std::memory_order_relaxed); }
    bool isCancelled() const { return m_cancelled.load(std::memory_order_relaxed); }

private:
    std::atomic<qint64> m_total{0};
    std::atomic<qint64> m_done{0};
    std::atomic<bool> m_cancelled{false};
    std::function<void()> m_stepHandler;
};
