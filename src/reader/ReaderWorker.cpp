#include "ReaderWorker.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

ReaderWorker::ReaderWorker(QObject *parent) : QObject(parent), m_runner(new QObject)
{
    m_thread.setObjectName(QStringLiteral("reader"));
    m_runner->moveToThread(&m_thread);
    m_thread.start();
}

ReaderWorker::~ReaderWorker()
{
    m_thread.quit();
    m_thread.wait();
    delete m_runner; // with the jobs not yet begun
}

quint64 ReaderWorker::post(Job job)
{
    const quint64 ticket = ++m_posted;
    QMetaObject::invokeMethod(m_runner, [this, ticket, job = std::move(job)] { run(ticket, job); },
                              Qt::QueuedConnection);
    return ticket;
}

void ReaderWorker::run(quint64 ticket, const Job &job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_started = ticket;
        m_startedAt = Clock::now();
    }
    m_changed.notify_all();
    int result = kThrew;
    try {
        result = job();
    } catch (...) {
        // the owner hears of it through kThrew
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = ticket;
        m_finishedAt = Clock::now();
        m_result = result;
    }
    m_changed.notify_all();
    emit finished(ticket, result);
}

bool ReaderWorker::wait(quint64 ticket, std::chrono::milliseconds patience, int *result,
                        std::chrono::nanoseconds *spent)
{
    using std::chrono::nanoseconds;
    std::unique_lock<std::mutex> lock(m_mutex);
    const Clock::time_point began = Clock::now();
    const bool noLimit = patience.count() < 0;
    while (m_finished < ticket) {
        if (noLimit || m_started < ticket) {
            m_changed.wait(lock);
            continue;
        }
        const Clock::time_point until = std::max(began, m_startedAt) + patience;
        if (Clock::now() >= until) {
            if (spent)
                *spent = patience;
            return false;
        }
        m_changed.wait_until(lock, until);
    }
    if (m_finished != ticket)
        return false; // a later job has finished since: this one's result is gone
    if (spent)
        *spent = std::max(nanoseconds(0), std::chrono::duration_cast<nanoseconds>(m_finishedAt - std::max(began, m_startedAt)));
    if (result)
        *result = m_result;
    return true;
}

ReaderJobs::Waiting::Waiting(ReaderJobs &jobs, std::optional<std::chrono::milliseconds> patience)
    : m_jobs(jobs), m_wasWaiting(jobs.m_waiting), m_wasPatience(jobs.m_patience)
{
    m_jobs.m_waiting = patience.has_value();
    m_jobs.m_patience = patience.value_or(kForever);
}

ReaderJobs::Waiting::~Waiting()
{
    m_jobs.m_waiting = m_wasWaiting;
    m_jobs.m_patience = m_wasPatience;
}

ReaderJobs::ReaderJobs(QObject *owner) : m_worker(std::make_unique<ReaderWorker>())
{
    QObject::connect(m_worker.get(), &ReaderWorker::finished, owner,
                     [this](quint64 ticket, int result) { deliver(ticket, result); });
}

void ReaderJobs::ask(ReaderWorker::Job job, Then then)
{
    m_then = std::move(then);
    m_ticket = m_worker->post(std::move(job));
    if (m_waiting)
        collect();
}

// The step that follows job `ticket`, unless it already ran (the answer was waited for).
void ReaderJobs::deliver(quint64 ticket, int result)
{
    if (ticket != m_ticket)
        return;
    m_ticket = 0;
    const Then then = std::exchange(m_then, Then());
    then(result);
}

// Waits for the job out on the worker, as patience allows, and runs the step that follows it
// here.
bool ReaderJobs::collect()
{
    const quint64 ticket = m_ticket;
    int result = 0;
    std::chrono::nanoseconds spent{0};
    if (!ticket)
        return false;
    const bool done = m_worker->wait(ticket, m_patience, &result, &spent);
    if (m_patience >= std::chrono::milliseconds(0))
        m_patience = std::max(std::chrono::milliseconds(0), m_patience - std::chrono::ceil<std::chrono::milliseconds>(spent));
    if (!done)
        return false;
    deliver(ticket, result);
    return true;
}

bool ReaderJobs::settle()
{
    while (m_working && m_ticket) {
        if (!collect())
            break;
    }
    return !m_working;
}

void ReaderJobs::perform(std::chrono::milliseconds patience, std::function<void()> work)
{
    Waiting here(*this, patience);
    if (m_working && !settle()) {
        m_queuedWork.push_back(std::move(work));
        return;
    }
    work();
}

void ReaderJobs::endWork()
{
    m_working = false;
    if (!m_queuedWork.empty()) {
        const std::function<void()> next = std::move(m_queuedWork.front());
        m_queuedWork.pop_front();
        next();
    }
}
