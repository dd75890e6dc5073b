#include "ReaderWorker.h"

#include <QMetaObject>

#include <algorithm>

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
