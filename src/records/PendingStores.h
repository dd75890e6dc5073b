#pragma once

#include "CardStore.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <optional>

// Reads the local database was too busy for (another connection held its lock, a clearing),
// kept in the order they came, each with its photo as it was read then, until the database
// is free. They are tried again from a timer, each try waiting for the lock hardly at all,
// and a last time, waiting longer, before the store is replaced or the program ends.
class PendingStores : public QObject {
    Q_OBJECT
public:
    // How often kept reads are tried again and how long each try waits for the database; and
    // how long the last attempt waits.
    static constexpr std::chrono::milliseconds kRetryInterval{500};
    static constexpr std::chrono::milliseconds kRetryWait{20};
    static constexpr std::chrono::milliseconds kLastWait{10000};

    explicit PendingStores(QObject *parent = nullptr);

    // Where the kept reads go; null: nowhere for now. The store must outlive its use here.
    void setStore(CardStore *store) { m_store = store; }
    int count() const { return int(m_kept.size()); }
    bool isEmpty() const { return m_kept.empty(); }

    // Keeps `input` behind the reads kept before it. Its photo is read now and the work file
    // removed, as a store would: the next read's photo is never taken for this one.
    void keep(const StoreInput &input);
    // Stores kept reads, oldest first, until the database is busy again or the store is
    // replaced; each waits for the lock `lockWait` (none: as long as the store's own wait).
    void storeKept(std::optional<std::chrono::milliseconds> lockWait = std::nullopt);
    // The last attempt: stores what it can within kLastWait, then drops the rest with a count in
    // the log (card data never reach it). Returns how many were dropped.
    int storeLast();
    // Why a dropped read was not stored.
    static QString droppedReason() { return QStringLiteral("the database stayed busy"); }

signals:
    // A kept read was stored (or failed for a reason other than a busy database).
    void stored(const StoreInput &input, const StoreResult &result);
    // The last kept read was stored: none are kept now.
    void allStored();

private:
    struct Kept {
        StoreInput input;
        std::optional<QByteArray> photo;
        QString photoError;
    };

    std::deque<Kept> m_kept; // oldest first
    CardStore *m_store = nullptr;
    QTimer m_retry;
    bool m_storing = false; // a kept read's store is under way (its message box may be open)
};
