#pragma once

#include "CardStore.h"

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// Reads waiting for the shared store, kept in the table UploadQueue of a local SQLite file
// (the station's own zvid.mdb), oldest first. Each read is written whole, with its photo and
// its verification time fixed when it was read, so that sending it later stores the same
// read; it leaves the queue only once the server has committed it. A read the server
// refused for its content (not for being away) stays, marked with the reason, and is no
// longer offered. Used from one thread.
class UploadQueue {
public:
    struct Entry {
        qint64 id = 0;
        StoreInput input;                 // readTime and station as read
        std::optional<QByteArray> photo;  // this read's photo, if it had one
        QString photoError;               // why reading the photo failed
    };

    UploadQueue(const QString &path, const QString &connectionName);
    ~UploadQueue();
    UploadQueue(const UploadQueue &) = delete;
    UploadQueue &operator=(const UploadQueue &) = delete;

    // Opens the file (made when missing) and adds the table when missing.
    bool open();
    void close();

    // Appends a read; its time is fixed now when it has none. The id of the new entry, or 0.
    qint64 append(const StoreInput &input, const std::optional<QByteArray> &photo, const QString &photoError);
    // The oldest read still to send; nullopt when there is none or on failure (see lastError).
    std::optional<Entry> first();
    bool remove(qint64 id);
    bool markRefused(qint64 id, const QString &reason);
    // Reads still to send; -1 on failure.
    qint64 pending();
    // Whether the entry `id` is still to send.
    bool contains(qint64 id);

    QString lastError() const { return m_error; }

private:
    bool exec(const QString &sql);

    QString m_path;
    QString m_connection;
    QString m_error;
};

// What became of the reads a station left queued for the shared store once it keeps its
// records in its own file again.
struct QueuedReadsStored {
    int stored = 0;  // now in the local file, and gone from the queue
    qint64 left = 0; // still queued (the first of them could not be stored: `error`)
    QString error;
};

// Stores the reads waiting in the queue of the local file at `path` into that file through
// `store` (on `db`, the file's open connection), oldest first; each leaves the queue in its
// own store's transaction, so that none is stored twice or lost. Stops at the first read
// that cannot be stored, which stays queued with those after it. A file without a queue is
// left alone. Reads the server refused stay where they are.
QueuedReadsStored StoreQueuedReadsLocally(CardStore &store, QSqlDatabase db, const QString &path);
