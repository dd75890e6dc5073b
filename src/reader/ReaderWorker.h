#pragma once

#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>

// Runs the reader library's calls on a thread of their own, so that a reader that is slow,
// silent or garbled never holds up the windows. Jobs run one after another in the order they
// were posted. The owner hears of a finished job through `finished`, delivered on its own
// thread, or waits for it with wait() when it needs the answer at once; it has one job out
// at a time.
class ReaderWorker : public QObject {
    Q_OBJECT
public:
    using Job = std::function<int()>;
    using Clock = std::chrono::steady_clock;
    // The result of a job that threw.
    static constexpr int kThrew = std::numeric_limits<int>::min();

    explicit ReaderWorker(QObject *parent = nullptr);
    // Lets the job under way finish; jobs not yet begun are dropped.
    ~ReaderWorker() override;

    // Queues `job`; returns its ticket.
    quint64 post(Job job);
    // Waits, without running an event loop, until job `ticket` has finished, as long as it
    // has not been running for more than `patience` of this wait (negative: no limit). The
    // time before the job begins does not count: that is the thread being scheduled, never
    // the reader. True with the job's result when it finished; `spent` gets the running time
    // this wait counted.
    bool wait(quint64 ticket, std::chrono::milliseconds patience, int *result,
              std::chrono::nanoseconds *spent = nullptr);

signals:
    // From the worker's thread; a receiver on another thread gets it queued.
    void finished(quint64 ticket, int result);

private:
    void run(quint64 ticket, const Job &job);

    QThread m_thread;
    QObject *m_runner; // lives on m_thread; the jobs run in its events
    std::mutex m_mutex;
    std::condition_variable m_changed; // a job began or finished
    quint64 m_posted = 0;
    quint64 m_started = 0;  // the job begun last
    quint64 m_finished = 0; // the job finished last
    Clock::time_point m_startedAt, m_finishedAt;
    int m_result = 0; // of job m_finished
};
