#include "PendingStores.h"

#include <QFile>

#include <utility>

PendingStores::PendingStores(QObject *parent) : QObject(parent)
{
    m_retry.setInterval(kRetryInterval);
    // A retry waits for the lock hardly at all: the clearing may hold it for seconds more.
    connect(&m_retry, &QTimer::timeout, this, [this] { storeKept(kRetryWait); });
}

void PendingStores::keep(const StoreInput &input)
{
    Kept kept{input, std::nullopt, {}};
    if (input.photoFromThisRead) {
        QByteArray bytes;
        if (CardStore::readPhoto(input.photoPath, &bytes, &kept.photoError))
            kept.photo = std::move(bytes);
    }
    if (!input.photoPath.isEmpty())
        QFile::remove(input.photoPath);
    m_kept.push_back(std::move(kept));
    if (!m_retry.isActive())
        m_retry.start();
}

void PendingStores::storeKept(std::optional<std::chrono::milliseconds> lockWait)
{
    // What a stored read sets off (a message box) may let the timer in again.
    if (m_storing || !m_store)
        return;
    m_storing = true;
    CardStore *const store = m_store; // what a stored read sets off may replace it
    const std::chrono::milliseconds usual = store->lockWait();
    if (lockWait)
        store->setLockWait(*lockWait);
    while (m_store == store && !m_kept.empty()) {
        const Kept &next = m_kept.front();
        const StoreResult result = store->store(next.input, next.photo ? &*next.photo : nullptr, next.photoError);
        if (result.busy)
            break;
        const StoreInput input = next.input;
        m_kept.pop_front();
        emit stored(input, result);
    }
    if (m_store == store)
        store->setLockWait(usual);
    m_storing = false;
    if (m_kept.empty()) {
        m_retry.stop();
        emit allStored();
    }
}

int PendingStores::storeLast()
{
    if (m_kept.empty())
        return 0;
    storeKept(kLastWait);
    const int dropped = count();
    if (dropped) // the reason and a count only
        qWarning("zvid: %d read(s) not stored: %s", dropped, qPrintable(droppedReason()));
    m_kept.clear();
    m_retry.stop();
    return dropped;
}
