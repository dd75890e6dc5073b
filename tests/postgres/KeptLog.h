#pragma once

// Every message of the process, from any thread, while a KeptLog lives; each is passed on to
// the handler before it too. One at a time.

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

class KeptLog {
public:
    KeptLog() { s_previous = qInstallMessageHandler(keep); }
    ~KeptLog()
    {
        qInstallMessageHandler(s_previous);
        clear();
    }
    KeptLog(const KeptLog &) = delete;
    KeptLog &operator=(const KeptLog &) = delete;

    // The messages kept so far, those holding `part` when given.
    QStringList lines(const QString &part = {}) const
    {
        QMutexLocker lock(&s_lock);
        return part.isEmpty() ? s_lines : s_lines.filter(part);
    }
    void clear()
    {
        QMutexLocker lock(&s_lock);
        s_lines.clear();
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        {
            QMutexLocker lock(&s_lock);
            s_lines << text;
        }
        if (s_previous)
            s_previous(type, context, text);
    }

    static inline QMutex s_lock;
    static inline QStringList s_lines;
    static inline QtMessageHandler s_previous = nullptr;
};
