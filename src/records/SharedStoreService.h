#pragma once

#include "CardStore.h"
#include "SharedDatabase.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class SharedStoreWorker;

// Storing reads into the shared PostgreSQL store without the window ever waiting for the
// network: submit() returns at once and the store runs on a thread of its own. Every read
// is first written to the local queue (UploadQueue in the station's SQLite file), then sent
// in order; it leaves the queue only after the server committed it. While the server cannot
// be reached, or cannot take a read for now (its tables held past the statement timeout), the
// reads stay queued (queued() tells, for the status line) and the queue is
// tried again every retry interval; a queue left at close is sent after the next start.
// Its signals come in the thread that owns it.
// A resent read lands once (the server keeps one time per ID number, time and station).
class SharedStoreService : public QObject {
    Q_OBJECT
public:
    struct Options {
        ServerAddress server;
        QString queuePath;     // the local SQLite file that holds the queue
        int retryMs = 5000;    // how soon a queue is tried again while the server is away
    };

    explicit SharedStoreService(const Options &options, QObject *parent = nullptr);
    ~SharedStoreService() override;

    // Starts the thread; a queue left from before is sent as soon as the server answers.
    void start();
    // Hands a read over. Its photo work file (when this read decoded one) is read and
    // deleted here; the rest happens on the store's thread.
    void submit(const StoreInput &input);

    // Reads waiting in the queue, as last counted.
    int pending() const { return m_pending; }

    // The status line while reads wait for the server.
    static QString queuedStatus() { return QStringLiteral("已存本地，待上传"); }

signals:
    // A read reached the server (result.error empty), or the server refused it (the read
    // stays in the local file with the reason).
    void stored(const QString &idNumber, const StoreResult &result);
    // The server could not be reached: the read waits in the queue with `pending` others.
    void queued(const QString &idNumber, int pending);
    void pendingChanged(int pending);
    // The server went away or came back; `error` says why it could not be reached.
    void serverStateChanged(bool reachable, const QString &error);
    void recordLimitReached(int maxRecord);
    void recordsChanged(const QString &idNumber);

private:
    std::unique_ptr<QThread> m_thread;
    SharedStoreWorker *m_worker = nullptr; // lives in m_thread
    std::atomic<int> m_pending{0};
    friend class SharedStoreWorker;
};
