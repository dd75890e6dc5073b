#pragma once

#include <QString>

// Keeps the station to one running instance: a lock file named "QZ417" in `folder`, the
// user's runtime folder (one station per user) or the machine's shared data folder (one
// station per machine). The lock is the system's lock on the open file, held as long as
// this object lives, so a station that crashed holds none. The file is opened without
// following a link at its name: in a folder other accounts may write, a planted link is
// removed (the link itself) and never leads to another file.
class SingleInstance {
public:
    explicit SingleInstance(const QString &folder);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this process now holds the lock.
    bool acquire();
    // The user's runtime folder.
    static QString defaultFolder();

private:
    QString m_path;
    int m_fd = -1;
};
