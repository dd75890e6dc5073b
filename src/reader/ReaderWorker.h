#pragma once

#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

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

// How the cycle asks the worker for reader work and takes its answers. Each library call is a
// job posted to the worker; the step that follows it runs on the owner's thread with the
// job's result, and may ask for the next job. One piece of work (a poll with its read, a
// command) is under way at a time; work asked for meanwhile waits its turn. The steps go on
// when the answers come, or wait for them here while a Waiting says so.
class ReaderJobs {
public:
    using Then = std::function<void(int)>;
    // No limit to a wait.
    static constexpr std::chrono::milliseconds kForever{-1};

    // The answers are delivered in `owner`'s thread while it lives.
    explicit ReaderJobs(QObject *owner);
    ReaderJobs(const ReaderJobs &) = delete;
    ReaderJobs &operator=(const ReaderJobs &) = delete;

    // While it lives, the steps wait here for the worker's answers, for as much of the
    // reader's time as `patience` (kForever: as long as it takes); without patience, they go
    // on when the answers come.
    class Waiting {
    public:
        Waiting(ReaderJobs &jobs, std::optional<std::chrono::milliseconds> patience);
        ~Waiting();
        Waiting(const Waiting &) = delete;
        Waiting &operator=(const Waiting &) = delete;

    private:
        ReaderJobs &m_jobs;
        bool m_wasWaiting;
        std::chrono::milliseconds m_wasPatience;
    };

    // Posts `job`; `then` runs here with its result, at once when the steps wait for it.
    void ask(ReaderWorker::Job job, Then then);
    // Starts `work` once the work under way has finished; waits for that, and for the answers
    // of `work` itself, for as much of the reader's time as `patience`.
    void perform(std::chrono::milliseconds patience, std::function<void()> work);
    // Finishes the work under way here, as patience allows. False when some is left: its job
    // is still out, or its step is showing a message box further up.
    bool settle();
    // A piece of work begins; it ends, and the work waiting its turn begins.
    void beginWork() { m_working = true; }
    void endWork();
    bool working() const { return m_working; }
    // Lets the job under way finish; the jobs not yet begun are dropped.
    void stop() { m_worker.reset(); }

private:
    void deliver(quint64 ticket, int result);
    bool collect();

    std::unique_ptr<ReaderWorker> m_worker;
    quint64 m_ticket = 0; // the job out on the worker, 0 when none
    Then m_then;          // what follows it here
    bool m_working = false;
    bool m_waiting = false; // the steps wait here for the worker's answers...
    std::chrono::milliseconds m_patience = kForever; // ...for this much more of its time
    std::deque<std::function<void()>> m_queuedWork; // asked for while other work was under way
};
