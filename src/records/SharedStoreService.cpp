#include "SharedStoreService.h"

#include "UploadQueue.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUuid>

namespace {

// Whether the server turned a read down for what it holds (a value it does not take, a rule of
// the tables) rather than for a passing state of its own (a lock held past the statement
// timeout by a clearing, a deadlock, a lack of room, a privilege not yet granted): only such a
// read is set aside, every other one comes again in its place. The driver ends each server
// error with its SQLSTATE in brackets; the first one in the text is the cause. Classes 22 (data
// exception) and 23 (integrity constraint) are about the read itself.
bool refusedForContent(const QString &error)
{
    static const QRegularExpression sqlState(QStringLiteral("\\(([0-9A-Z]{5})\\)\\s*QPSQL:"));
    const QRegularExpressionMatch m = sqlState.match(error);
    if (!m.hasMatch())
        return false;
    const QStringView state = m.capturedView(1);
    return state.startsWith(u"22") || state.startsWith(u"23");
}

} // namespace

// The part that runs on the store's thread: both connections are made, used and closed there.
class SharedStoreWorker : public QObject {
    Q_OBJECT
public:
    SharedStoreWorker(SharedStoreService *service, const SharedStoreService::Options &options)
        : m_service(service), m_options(options)
    {
        const QString tag = QUuid::createUuid().toString(QUuid::Id128);
        m_serverConnection = QStringLiteral("zvid-shared-") + tag;
        m_queueConnection = QStringLiteral("zvid-queue-") + tag;
    }

    void start()
    {
        m_server = std::make_unique<SharedDatabase>(m_options.server, m_serverConnection);
        m_queue = std::make_unique<UploadQueue>(m_options.queuePath, m_queueConnection);
        m_retry = new QTimer(this);
        m_retry->setSingleShot(true);
        m_retry->setInterval(m_options.retryMs);
        connect(m_retry, &QTimer::timeout, this, &SharedStoreWorker::send);
        if (!m_queue->open())
            qWarning("zvid: the local queue cannot be opened: %s", qPrintable(m_queue->lastError()));
        send();
    }

signals:
    void stored(const QString &idNumber, const StoreResult &result);
    void queued(const QString &idNumber, int pending);
    void pendingChanged(int pending);
    void serverStateChanged(bool reachable, const QString &error);
    void recordLimitReached(int maxRecord);
    void recordsChanged(const QString &idNumber);

public:
    void stop()
    {
        delete m_retry;
        m_retry = nullptr;
        m_server.reset();
        m_queue.reset();
    }

    void enqueue(const StoreInput &input, const std::optional<QByteArray> &photo, const QString &photoError)
    {
        const qint64 id = m_queue->append(input, photo, photoError);
        if (id == 0) {
            // The local file does not take it: straight to the server when that answers, so
            // that the read is not lost with the queue.
            const QString queueError = QStringLiteral("cannot queue the read: ") + m_queue->lastError();
            StoreResult r;
            if (m_server->isOpen() || connectServer())
                r = storeOnServer(UploadQueue::Entry{0, input, photo, photoError});
            if (!r.holderStored || !r.timeStored)
                r.error = r.error.isEmpty() ? queueError : queueError + QStringLiteral("; ") + r.error;
            emit stored(input.idNumber, r);
            emit recordsChanged(input.idNumber);
            return;
        }
        // While the server is known to be away the read only joins the queue: a connection
        // attempt per read would keep later reads waiting in memory instead of on disk.
        if (m_retry->isActive())
            updatePending();
        else
            send();
        if (m_queue->contains(id))
            emit queued(input.idNumber, int(m_service->m_pending));
    }

    // Sends the queue in order until it is empty or the server is away.
    void send()
    {
        for (;;) {
            const std::optional<UploadQueue::Entry> entry = m_queue->first();
            if (!entry) {
                updatePending();
                return;
            }
            if (!m_server->isOpen() && !connectServer())
                return;
            const StoreResult r = storeOnServer(*entry);
            const bool arrived = r.skipped || (r.holderStored && r.timeStored);
            if (!arrived && !m_server->ping()) {
                // Gone during the store: the transaction did not commit, the read stays.
                serverAway(r.error, SharedDatabase::brief(r.error));
                return;
            }
            if (!arrived && !refusedForContent(r.error)) {
                // Sent again later, the reads after it behind it; a part the server did keep
                // (the time without the holder) is kept once.
                if (m_warnedEntry != entry->id) {
                    m_warnedEntry = entry->id;
                    qWarning("zvid: shared store: a read waits to be sent again (%d queued): %s",
                             int(qMax<qint64>(0, m_queue->pending())), qPrintable(SharedDatabase::brief(r.error)));
                }
                updatePending();
                m_retry->start();
                return;
            }
            if (arrived ? !m_queue->remove(entry->id) : !m_queue->markRefused(entry->id, r.error)) {
                // The server has it; sending it again stores nothing twice.
                qWarning("zvid: the local queue cannot be updated: %s", qPrintable(m_queue->lastError()));
                updatePending();
                m_retry->start();
                return;
            }
            updatePending();
            if (!arrived) {
                ++m_refused;
                qWarning("zvid: shared store: a read was refused and stays in the local file (%d this run): %s",
                         m_refused, qPrintable(SharedDatabase::brief(r.error)));
            }
            if (r.showRecordWarning)
                emit recordLimitReached(entry->input.maxRecord);
            emit stored(entry->input.idNumber, r);
            emit recordsChanged(entry->input.idNumber);
        }
    }

private:
    StoreResult storeOnServer(const UploadQueue::Entry &entry)
    {
        // The store's handle ends here, so that the connection may be closed after.
        CardStore store(m_server->database());
        return store.store(entry.input, entry.photo ? &*entry.photo : nullptr, entry.photoError);
    }

    bool connectServer()
    {
        if (m_server->open()) {
            if (!m_transportTold && m_server->transport() != SharedDatabase::Transport::Protected) {
                // Once a start: the operator's remedy is the administrator's.
                m_transportTold = true;
                qWarning("zvid: shared store: %s", qPrintable(m_server->transportWarning()));
            }
            if (!m_reachable) {
                m_reachable = true;
                emit serverStateChanged(true, QString());
            }
            return true;
        }
        serverAway(m_server->lastError(), m_server->logError());
        return false;
    }

    // `error` for the operator, `logged` without what the server repeated of the read.
    void serverAway(const QString &error, const QString &logged)
    {
        m_server->close();
        updatePending();
        if (m_reachable) {
            m_reachable = false;
            qWarning("zvid: shared store: %s (%d queued)", qPrintable(logged), int(m_service->m_pending));
            emit serverStateChanged(false, error);
        }
        m_retry->start();
    }

    void updatePending()
    {
        const int n = int(qMax<qint64>(0, m_queue->pending()));
        if (m_service->m_pending.exchange(n) != n)
            emit pendingChanged(n);
    }

    SharedStoreService *m_service;
    SharedStoreService::Options m_options;
    QString m_serverConnection;
    QString m_queueConnection;
    std::unique_ptr<SharedDatabase> m_server;
    std::unique_ptr<UploadQueue> m_queue;
    QTimer *m_retry = nullptr;
    bool m_reachable = true; // until shown otherwise, so that the first failure is told
    qint64 m_warnedEntry = 0; // the queued read whose failure was logged last
    int m_refused = 0;
    bool m_transportTold = false;
};

SharedStoreService::SharedStoreService(const Options &options, QObject *parent)
    : QObject(parent), m_thread(std::make_unique<QThread>()), m_worker(new SharedStoreWorker(this, options))
{
    m_thread->setObjectName(QStringLiteral("zvid shared store"));
    m_worker->moveToThread(m_thread.get());
    connect(m_thread.get(), &QThread::finished, m_worker, &QObject::deleteLater);
    // The worker's news reaches the owner's thread as this object's signals.
    connect(m_worker, &SharedStoreWorker::stored, this, &SharedStoreService::stored, Qt::QueuedConnection);
    connect(m_worker, &SharedStoreWorker::queued, this, &SharedStoreService::queued, Qt::QueuedConnection);
    connect(m_worker, &SharedStoreWorker::pendingChanged, this, &SharedStoreService::pendingChanged,
            Qt::QueuedConnection);
    connect(m_worker, &SharedStoreWorker::serverStateChanged, this, &SharedStoreService::serverStateChanged,
            Qt::QueuedConnection);
    connect(m_worker, &SharedStoreWorker::recordLimitReached, this, &SharedStoreService::recordLimitReached,
            Qt::QueuedConnection);
    connect(m_worker, &SharedStoreWorker::recordsChanged, this, &SharedStoreService::recordsChanged,
            Qt::QueuedConnection);
}

SharedStoreService::~SharedStoreService()
{
    if (m_thread->isRunning()) {
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->stop(); }, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    } else {
        delete m_worker;
    }
}

void SharedStoreService::start()
{
    if (m_thread->isRunning())
        return;
    m_thread->start();
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->start(); }, Qt::QueuedConnection);
}

void SharedStoreService::submit(const StoreInput &input)
{
    if (!input.storingOn || input.cardDataError) {
        StoreResult r;
        r.skipped = true;
        emit stored(input.idNumber, r);
        return;
    }
    // The work file is the next read's too: take this read's photo now.
    std::optional<QByteArray> photo;
    QString photoError;
    if (input.photoFromThisRead) {
        QByteArray bytes;
        if (CardStore::readPhoto(input.photoPath, &bytes, &photoError))
            photo = std::move(bytes);
    }
    if (!input.photoPath.isEmpty())
        QFile::remove(input.photoPath);
    StoreInput in = input;
    if (!in.readTime.isValid())
        in.readTime = QDateTime::currentDateTime();
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker, in, photo, photoError] { w->enqueue(in, photo, photoError); }, Qt::QueuedConnection);
}

#include "SharedStoreService.moc"
