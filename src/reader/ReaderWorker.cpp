#include "ReaderWorker.h"

#include <QMetaObject>

#include <chrono>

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
    int result = kThrew;
    try {
        result = job();
    } catch (...) {
        // the owner hears of it through kThrew
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished = ticket;
        m_result = result;
    }
    m_done.notify_all();
    emit finished(ticket, result);
}

bool ReaderWorker::wait(quint64 ticket, QDeadlineTimer deadline, int *result)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto done = [this, ticket] { return m_finished >= ticket; };
    if (deadline.isForever()) {
        m_done.wait(lock, done);
    } else if (!m_done.wait_for(lock, std::chrono::milliseconds(deadline.remainingTime()), done)) {
        return false;
    }
    if (m_finished != ticket)
        return false; // a later job has finished since: this one's result is gone
    if (result)
        *result = m_result;
    return true;
}
