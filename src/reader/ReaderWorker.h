#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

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
    // The result of a job that threw.
    static constexpr int kThrew = std::numeric_limits<int>::min();

    explicit ReaderWorker(QObject *parent = nullptr);
    // Lets the job under way finish; jobs not yet begun are dropped.
    ~ReaderWorker() override;

    // Queues `job`; returns its ticket.
    quint64 post(Job job);
    // Waits, without running an event loop, until job `ticket` has finished or `deadline`
    // has passed; true with the job's result when it finished.
    bool wait(quint64 ticket, QDeadlineTimer deadline, int *result);

signals:
    // From the worker's thread; a receiver on another thread gets it queued.
    void finished(quint64 ticket, int result);

private:
    void run(quint64 ticket, const Job &job);

    QThread m_thread;
    QObject *m_runner; // lives on m_thread; the jobs run in its events
    std::mutex m_mutex;
    std::condition_variable m_done;
    quint64 m_posted = 0;
    quint64 m_finished = 0;
    int m_result = 0; // of job m_finished
};
