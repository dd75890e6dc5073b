#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QThread;

// A stand-in PostgreSQL server that claims whichever version it is given, for the versions no
// real server here can be. It listens on a Unix socket in a temporary folder (where libpq looks
// for "<host>/.s.PGSQL.<port>"), lets any login in without a password, answers the statements a
// client sends while connecting and the version query, and turns every other statement down
// with an error. It runs on a thread of its own: the driver's open() blocks the thread calling
// it. Stopped with the object.
class FakePgServer {
public:
    // `versionNumber` as SHOW server_version_num answers ("90624"), `versionText` as the
    // server_version parameter says it ("9.6.24").
    FakePgServer(const QString &versionNumber, const QString &versionText);
    ~FakePgServer();
    FakePgServer(const FakePgServer &) = delete;
    FakePgServer &operator=(const FakePgServer &) = delete;

    // Starts listening; false with error() when the socket cannot be made.
    bool start();
    QString error() const { return m_error; }

    // Where clients connect: the socket folder as libpq's host, the port names the socket.
    QString host() const { return m_dir.path(); }
    int port() const { return 5432; }

    // Every statement clients sent, in the order they came.
    QStringList statements() const;

private:
    friend class FakePgSession;
    void record(const QString &statement);

    const QString m_versionNumber;
    const QString m_versionText;
    QTemporaryDir m_dir;
    std::unique_ptr<QThread> m_thread;
    QString m_error;
    mutable QMutex m_mutex;
    QStringList m_statements;
};
