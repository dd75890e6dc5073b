#pragma once

#include "CardStore.h"

#include <QByteArray>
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
